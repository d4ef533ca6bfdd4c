#pragma once
// The client program: one engine context, the embedded local gate and room server, the frame loop.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/object.h"

namespace engine {
class Context;
}
namespace foundation {
class AppConfig;
}
namespace gate {
class GateServer;
}
namespace roomserver {
class RoomHost;
}

namespace app {

struct ClientOptions {
  enum class Display { Auto, Window, Headless };
  Display display = Display::Auto;
  int64_t frames = -1;     // end after this many frames (< 0: no limit)
  double seconds = -1;     // end after this much real time (< 0: no limit)
  std::string dataDir;     // the client's data folder (settings, device id, embedded servers' data)
  std::string designerData;  // the designer data (config assets, scenes); default: the repo's data/
  std::string screenshot;  // PNG written at exit
  std::string scene;       // a developer scene opened after the first frame ("NetworkTest", "AllObjects")
  std::string gateHost;    // external gate; empty: start the local gate in-process
  int gatePort = 0;
  std::string roomHost;    // external room server; empty: start one in-process
  int roomPort = 0;
  int targetFps = 60;
  bool fpsGiven = false;   // --fps named: the rate holds even when idle
  // Frames per second of a headless client idle at the menu (logged in, not matching, in no
  // room) when neither --fps nor --frames is given: nothing there needs 60.
  int idleFps = 20;
  int width = 1280, height = 720;
  // End once back at the main menu after this many matches (0: no such end).
  int matches = 0;
  bool help = false;
  std::vector<std::string> gameArgs;  // the game's own launch options ("-autorun", "-username=...")
};

// Parses the program's options; the game's own options (one dash, or unknown) pass through.
// False with `error` set on a bad option.
bool ParseClientOptions(const std::vector<std::string>& args, ClientOptions& out, std::string& error);
std::string ClientUsage();

// Registers every module's component types, scenes and services in a fresh context.
void SetUpGameContext(engine::Context& ctx, const std::string& designerData);
// The designer data's picture table ("sprites.json", files relative to the data folder).
void LoadSprites(engine::Context& ctx, const std::string& designerData);

// A whole client context without any server: SetUpGameContext, both gate entries of the
// application config pointed at `gateHost:gatePort`, and the backend's screens. The caller
// picks the room client's transport. Returns the application config in force.
const foundation::AppConfig& ConfigureGameContext(engine::Context& ctx, const std::string& designerData,
                                                  const std::string& gateHost, int gatePort);
// The first scene (login), then the HUD's persistent roots, which wake after the scene's own.
// False (logged) when the scene did not load.
bool EnterFirstScene(engine::Context& ctx, const foundation::AppConfig& config);

class ClientApp {
 public:
  explicit ClientApp(ClientOptions options);
  ~ClientApp();
  ClientApp(const ClientApp&) = delete;
  ClientApp& operator=(const ClientApp&) = delete;

  // Starts the embedded servers, builds the context and loads the first scene.
  bool Start();
  // One frame of `dt` seconds; false once the run should end.
  bool Frame(float dt);
  // Runs frames paced to the target frame rate until a limit, a quit or Stop().
  int Run();
  // Ends the loop from any thread (signal handlers).
  void RequestStop() { stopRequested_ = true; }
  // Saves the settings, closes the window and stops the servers. Idempotent.
  void Shutdown();

  engine::Context& context() { return *ctx_; }
  gate::GateServer* gate() { return gate_.get(); }
  roomserver::RoomHost* roomHost() { return room_.get(); }
  const std::vector<std::string>& sessionLines() const { return sessionLines_; }
  // Non-zero when something the run was asked for failed (the screenshot).
  int exitCode() const { return exitCode_; }

 private:
  void Report(const std::string& line);
  void WatchSession();
  void WatchFailures();
  void WatchRoomService();
  // The road of each match: roster, deaths, the end, the result, the return to the menu.
  void WatchMatch();
  void ReportMatchState();
  // In the match scene a failure ends the match: true when the match error's line is to tell
  // `cause` (kept until then), false when the caller reports it itself.
  bool TellWithMatchError(const std::string& cause);
  // The window of this run, when it has one (client_window.cpp).
  bool OpenWindow();
  bool PumpWindow();
  void PresentWindow();
  void CloseWindow();
  bool HasWindow() const;
  // Whether this frame may be paced at the idle rate (see ClientOptions::idleFps).
  bool IdleHeadless() const;
  void OpenDeveloperScene();
  bool sceneOpened_ = false;

  ClientOptions options_;
  std::unique_ptr<gate::GateServer> gate_;
  std::unique_ptr<roomserver::RoomHost> room_;
  std::unique_ptr<engine::Context> ctx_;
  struct Display;
  std::unique_ptr<Display> display_;
  std::atomic<bool> stopRequested_{false};
  bool shutDown_ = false;
  int64_t frame_ = 0;
  std::vector<std::string> sessionLines_;
  int exitCode_ = 0;
  int logHook_ = -1;
  std::string gateAddress_, roomAddress_;
  std::string mainMenuScene_;
  int matchesEnded_ = 0;
  int matchesBack_ = 0;  // ended matches followed by the main menu
  bool matchEndedSinceMenu_ = false;
  std::string lastResult_;  // the last ended match's result line
  // What the session watcher saw last frame.
  struct Seen {
    bool gateConnected = false;
    bool logined = false;
    std::string scene;
    int matchingState = -1;
    int roomState = -1;
    std::string room;
    int loginAnswers = 0;
    int reconnectFailures = 0;
    std::string lastFailure;  // the same failure again (a retry loop) is not repeated
    engine::Ref<engine::Object> matching;  // the Matching whose errors are reported
    int matchState = -1;
    engine::Ref<engine::Object> matchError;  // the coordinator whose match error was reported
    // What made the match fail, told with the match error's line rather than as a line of its
    // own: a lost room link, a failed matching.
    std::string matchCause;
  } seen_;
};

}  // namespace app
