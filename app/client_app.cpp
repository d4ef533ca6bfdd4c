/*
 * Takes the game client from its command line to its exit: it parses options, starts in-process
 * gate and room servers unless others are named, builds the engine context, and then steps, draws
 * and paces frames. Start, Run and Shutdown belong in that order, as frames need the context that
 * Start builds and Shutdown destroys it before stopping the servers. Much of the rest turns state
 * into session lines. Handlers subscribed during Start report events, while WatchSession polls
 * after each frame and compares with seen_, so that only changes are told. TellWithMatchError
 * links both, holding back a network cause until the match error it belongs to is reported.
 */
#include "app/client_app.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <time.h>

#include "ai/role_ai.h"
#include "app/session_lines.h"
#include "backend/agent.h"
#include "backend/agent_codes.h"
#include "backend/login/login.h"
#include "backend/matching.h"
#include "backend/screens.h"
#include "combat/register_combat.h"
#include "devtools/netsim/network_sim_settings.h"
#include "devtools/dev_access.h"
#include "devtools/register_devtools.h"
#include "engine/audio/audio.h"
#include "engine/core/cli_options.h"
#include "engine/core/context.h"
#include "engine/core/data_folder.h"
#include "engine/core/device.h"
#include "engine/core/load_share.h"
#include "engine/core/loader.h"
#include "engine/core/prefs.h"
#include "engine/net/room_client.h"
#include "engine/render/sprite.h"
#include "foundation/app/app_manager.h"
#include "foundation/app/engine_bindings.h"
#include "foundation/app/register_app.h"
#include "foundation/config/app_config.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/data_root.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "hud/dialogs/confirm_dialog.h"
#include "hud/dialogs/full_screen_message.h"
#include "hud/register_hud.h"
#include "hud/screens/screens.h"
#include "match/game/game_manager.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"
#include "match/tutorial/tutorial_match_manager.h"
#include "match/register_match.h"
#include "world/register_world.h"
#include "server/gate/gate_server.h"
#include "server/room/room_host.h"

#ifndef MC_DATA_DIR
// Applies only if the build does not define the folder. Being relative, it is looked up from the
// working directory.
#define MC_DATA_DIR "data"
#endif

namespace app {

namespace fs = std::filesystem;

namespace {

const char* kAppConfigPath = "config/AppConfig";
constexpr int kLocalRoomConnections = 64;

// The whole text must be the number: "80x" is refused although from_chars reads 80, because the
// end pointer stops short. Leading spaces, a plus sign, an empty text and an overflow are refused
// as well. `out` may have been written even when the result is false.
bool ParseInt(std::string_view s, int64_t& out) {
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool ParseHostPort(const std::string& s, std::string& host, int& port) {
  // The last colon splits, so a host that itself holds colons keeps them: "::1:7000" gives the
  // host "::1" and the port 7000.
  size_t colon = s.rfind(':');
  int64_t p = 0;
  if (colon == std::string::npos || colon == 0 || !ParseInt(std::string_view(s).substr(colon + 1), p) || p <= 0 ||
      p > 65535)
    return false;
  // Written only after every check has passed, so a refused text leaves the caller's host and port
  // as they were.
  host = s.substr(0, colon);
  port = static_cast<int>(p);
  return true;
}

std::string DefaultDesignerData() {
  // A variable that is set but empty counts as not set.
  if (const char* src = std::getenv("MC_SOURCE_DIR"); src && *src) return (fs::path(src) / "data").string();
  return MC_DATA_DIR;
}

// What the player can do about a refused or failed login.
std::string LoginAdvice(int64_t reason) {
  switch (reason) {
    case AgentCodes::ERROR_CONNECT_SERVER_FAILED:
      return "start the gate or name a running one with --gate HOST:PORT";
    case AgentCodes::ERROR_INVLID_USERNAME_OR_PASSWORD:
      return "check the user name and password (-username=NAME -password=...) or register a new account";
    case AgentCodes::ERROR_LOGIN_IN_OTHER_DIVECE:
      return "log out on the other device first; a link silent for 10 s gives the account up";
    case AgentCodes::ERROR_BAD_VERSION:
      return "use a client of the version the gate accepts";
    case AgentCodes::ERROR_LOBBY_IS_FULL:
      return "try again later";
    case AgentCodes::ERROR_TOO_MANY_ATTEMPTS:
      return "too many failed logins of this account from here; wait a few minutes, then log in again"
             " (an unattended client tries again every 10 s)";
    default:
      return "try again; the gate's log says more";
  }
}

const char* MatchingErrorName(backend::Matching::ErrorType e) {
  using E = backend::Matching::ErrorType;
  // Without a default case, a compiler that checks enum switches can point here when an error type
  // is added. The return below the switch covers values outside the enum.
  switch (e) {
    case E::AlreadyInMatching: return "AlreadyInMatching";
    case E::IsNotLogined: return "IsNotLogined";
    case E::MatchingInternalError: return "MatchingInternalError";
    case E::MatchingTimeout: return "MatchingTimeout";
    case E::StarGameTimeout: return "StarGameTimeout";
    case E::AddRobotFailed: return "AddRobotFailed";
  }
  return "";
}

// One absolute-time sleep on the steady clock (CLOCK_MONOTONIC): no clock reads around it, and a
// signal ends it early so that a stop request is seen at once.
void SleepUntil(std::chrono::steady_clock::time_point t) {
#if defined(__linux__)
  // On Linux the steady clock counts from the same origin as CLOCK_MONOTONIC, so its time since
  // the epoch serves directly as the deadline. It is split into seconds and the remaining
  // nanoseconds: 2500000000 becomes 2 and 500000000.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  // The result is not needed: a deadline already past returns at once, and an early wake only
  // brings the next frame sooner.
  clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
#else
  std::this_thread::sleep_until(t);
#endif
}

}  // namespace

std::string ClientUsage() {
  return "usage: client [options] [game options]\n"
         "  --window              open a window (default when a display exists)\n"
         "  --headless            never open a window\n"
         "  --frames N            end after N frames\n"
         "  --seconds S           end after S seconds\n"
         "  --matches N           end once back at the main menu after N matches (exit code 1 when a\n"
         "                        --seconds or --frames limit comes first)\n"
         "  --data-dir DIR        the client's data folder (default: ~/.local/share/matchclient)\n"
         "  --designer-data DIR   config assets and scenes (default: the build's data/)\n"
         "  --gate HOST:PORT      use this backend gate instead of starting the local one\n"
         "  --room HOST:PORT      use this room server instead of starting the local one\n"
         "  --screenshot FILE     save a PNG of the last frame at exit\n"
         "  --scene NAME          open a developer scene (NetworkTest, AllObjects) after the login scene\n"
         "  --fps N               target frame rate (default 60; 20 while headless and idle at the menu)\n"
         "  --size WxH            window size (default 1280x720)\n"
         "  --help                this text\n"
         "game options pass through, e.g. -autorun -autoUsername -username=NAME -matchMode=2 (0 as stored, 1 solo, 2 team, 3 random) -noRecord\n"
         "  (-autorun -stayAtMenu: log in unattended and stay at the main menu)\n";
}

bool ParseClientOptions(const std::vector<std::string>& args, ClientOptions& out, std::string& error) {
  using engine::cli::Option;
  // Builds the handler for an option with a plain text value. The handler keeps a reference to a
  // field of `out`, so the table must not outlive this call.
  auto text = [](const char* name, std::string& field) {
    return [name, &field](const std::string& v, std::string& e) {
      // The comma assigns the message first and then yields false as the handler's result; the
      // handlers below use the same form.
      if (v.empty()) return e = std::string("--") + name + " needs a value", false;
      field = v;
      return true;
    };
  };
  auto hostPort = [](const char* name, std::string& host, int& port) {
    return [name, &host, &port](const std::string& v, std::string& e) {
      if (ParseHostPort(v, host, port)) return true;
      e = std::string("--") + name + " takes HOST:PORT, not '" + v + "'";
      return false;
    };
  };
  // Each row holds the name without its dashes, whether a value follows, and a handler that checks
  // the value and either stores it in `out` or fills the error text and returns false.
  const std::vector<Option> table = {
      {"window", false, [&out](const std::string&, std::string&) {
         out.display = ClientOptions::Display::Window;
         return true;
       }},
      {"headless", false, [&out](const std::string&, std::string&) {
         out.display = ClientOptions::Display::Headless;
         return true;
       }},
      {"frames", true, [&out](const std::string& v, std::string& e) {
         long long n = 0;
         if (!engine::cli::ParseInt(v, 0, INT64_MAX, n)) return e = "--frames takes a whole number, not '" + v + "'", false;
         out.frames = n;
         return true;
       }},
      {"seconds", true, [&out](const std::string& v, std::string& e) {
         if (!engine::cli::ParseNumber(v, 0, 1e9, out.seconds))
           return e = "--seconds takes a number of seconds, not '" + v + "'", false;
         return true;
       }},
      {"matches", true, [&out](const std::string& v, std::string& e) {
         long long n = 0;
         if (!engine::cli::ParseInt(v, 1, 1000000, n)) return e = "--matches takes 1..1000000, not '" + v + "'", false;
         out.matches = static_cast<int>(n);
         return true;
       }},
      {"fps", true, [&out](const std::string& v, std::string& e) {
         long long n = 0;
         if (!engine::cli::ParseInt(v, 1, 1000, n)) return e = "--fps takes 1..1000, not '" + v + "'", false;
         out.targetFps = static_cast<int>(n);
         // Kept apart from the rate itself, because a rate given by hand also turns off the slower
         // idle pace in IdleHeadless, even if it equals the default.
         out.fpsGiven = true;
         return true;
       }},
      {"size", true, [&out](const std::string& v, std::string& e) {
         if (!engine::cli::ParseSize(v, 160, 120, out.width, out.height))
           return e = "--size takes WIDTHxHEIGHT, not '" + v + "'", false;
         return true;
       }},
      {"data-dir", true, text("data-dir", out.dataDir)},
      {"designer-data", true, text("designer-data", out.designerData)},
      {"screenshot", true, text("screenshot", out.screenshot)},
      {"scene", true, text("scene", out.scene)},
      {"gate", true, hostPort("gate", out.gateHost, out.gatePort)},
      {"room", true, hostPort("room", out.roomHost, out.roomPort)},
  };
  // The game's own options (one dash) pass through; an unknown two-dash one is a typo.
  switch (engine::cli::Parse(args, table, error, &out.gameArgs)) {
    case engine::cli::Outcome::Help:
      // Asking for help is no error, so the result is true and the caller has to look at `help`
      // before it starts anything.
      out.help = true;
      return true;
    case engine::cli::Outcome::Error:
      return false;
    case engine::cli::Outcome::Run:
      return true;
  }
  return true;
}

void LoadSprites(engine::Context& ctx, const std::string& designerData) {
  const std::string file = (fs::path(designerData) / "sprites.json").string();
  // The sprite table is optional: a data folder without one is no error.
  if (!fs::exists(file)) return;
  engine::LoadScope scope(ctx, file);
  // Every client of a process reads the same table: parsed once for all of them.
  if (std::shared_ptr<const engine::Json> table = engine::ReadJsonDocument(ctx, file))
    ctx.Service<engine::SpriteLibrary>().Load(*table, scope, designerData);
}

void SetUpGameContext(engine::Context& ctx, const std::string& designerData) {
  // The data root is set before anything below is registered or loaded, so whatever looks for
  // designer data already finds the right folder.
  foundation::SetDesignerDataRoot(ctx, designerData);
  engine::ComponentRegistry& reg = ctx.componentTypes();
  foundation::RegisterAppComponents(reg);
  foundation::RegisterEntityComponents(reg);
  backend::RegisterBackendComponents(reg);
  ai::RegisterAIComponents(reg);
  hud::RegisterHudComponents(reg);
  match::RegisterMatchComponents(reg);
  combat::RegisterCombatComponents(reg);
  world::RegisterWorldComponents(reg);
  devtools::RegisterDevtoolsComponents(reg);
  world::RegisterWorldKinds(ctx);
  combat::RegisterCombatKinds(ctx);
  foundation::InstallEngineBindings(ctx);
  match::InstallMatchServices(ctx);
  ai::InstallAIServices(ctx);
  devtools::NetworkSimSettings::Install(ctx);
  std::string audio = (fs::path(designerData) / "audio" / "events.json").string();
  if (fs::exists(audio)) ctx.Service<engine::AudioSystem>().LoadCatalogue(audio);
  LoadSprites(ctx, designerData);
  std::string templates = (fs::path(designerData) / "templates").string();
  // Templates load only after the component types, kinds and services above are in place, so that
  // what the template data refers to is known by then.
  if (fs::is_directory(templates)) ctx.templates().LoadDirectory(ctx, templates);
  // The kinds were registered further up; their data is loaded last, with sprites and templates
  // already read.
  world::LoadWorldKinds(ctx);
}

const foundation::AppConfig& ConfigureGameContext(engine::Context& ctx, const std::string& designerData,
                                                  const std::string& gateHost, int gatePort) {
  engine::Context::Scope scope(ctx);
  SetUpGameContext(ctx, designerData);
  auto& assets = ctx.Service<foundation::ConfigAssets>();
  const foundation::AppConfig& loaded = assets.Get<foundation::AppConfig>(kAppConfigPath);
  // The loaded config is const and belongs to the asset store, so the addresses go into a copy.
  // Add puts that copy under the same path, and from then on `config` is the one to use, not
  // `loaded`.
  auto patched = std::make_unique<foundation::AppConfig>(loaded);
  // The ordinary and the local gate address get the same value, so either one leads to the gate
  // that the caller settled on.
  patched->gateHost = patched->localGateHost = gateHost;
  patched->gatePort = patched->localGatePort = gatePort;
  const foundation::AppConfig& config = assets.Add(kAppConfigPath, std::move(patched));
  // The screens are given the config, so they are registered after it was patched and see the
  // final gate address.
  backend::RegisterBackendScreens(ctx, config);
  hud::RegisterHudScreens(ctx, config);
  devtools::RegisterDevtoolsScenes(ctx, config);
  return config;
}

bool EnterFirstScene(engine::Context& ctx, const foundation::AppConfig& config) {
  engine::Context::Scope scope(ctx);
  // The tutorial matches' root comes before the first scene's agent, whose logins it follows.
  match::TutorialMatchManager::CreateRoot(ctx);
  if (!ctx.scenes().LoadScene(config.sceneLogin)) return false;  // the scene manager logged why
  // The HUD's persistent roots wake after the scene's (settings, application root, quality,
  // agent), before the first frame.
  ctx.CreateNode("ConfirmDialog")->AddComponent<hud::ConfirmDialog>();
  ctx.CreateNode("FullScreenMessage")->AddComponent<hud::FullScreenMessage>();
  devtools::BuildDeveloperRoots(ctx);
  return true;
}

void ClientApp::Report(const std::string& line) {
  sessionLines_.push_back(line);
  std::printf("[session] %s\n", line.c_str());
  // Standard output is buffered when it goes to a pipe or a file; the flush lets whoever watches
  // the run see each line at once.
  std::fflush(stdout);
}

// Builds things in the order they depend on each other: folders, servers, context, window, first
// scene. When it returns false, what was already made stays in the members; Shutdown copes with
// that, as it tests the context and each server before touching it.
bool ClientApp::Start() {
  std::string dataDir = engine::DataFolder::Create(options_.dataDir);
  if (dataDir.empty()) {
    Report("error: cannot use the data folder " + options_.dataDir);
    return false;
  }
  std::string designer = options_.designerData.empty() ? DefaultDesignerData() : options_.designerData;
  if (!fs::is_directory(designer)) {
    Report("error: no designer data at " + designer);
    return false;
  }

  // The local services run in-process unless external ones were named.
  std::string gateHost = options_.gateHost;
  int gatePort = options_.gatePort;
  if (gateHost.empty()) {
    fs::path gateDir = fs::path(dataDir) / "gate";
    std::error_code ec;
    fs::create_directories(gateDir, ec);
    // Accounts live there: the folder is its owner's alone, like the settings key.
    fs::permissions(gateDir, fs::perms::owner_all, ec);
    gate::GateSettings s;
    s.host = "127.0.0.1";
    // Port 0 lets the system choose a free port, so several clients can run on one machine. The
    // real number is known only after Start and is read from Port() below.
    s.port = 0;
    s.databasePath = (gateDir / "gate.db").string();
    gate_ = std::make_unique<gate::GateServer>();
    if (!gate_->Start(s)) {
      Report("error: the local gate did not start");
      return false;
    }
    gateHost = s.host;
    gatePort = gate_->Port();
    Report(engine::Format("local gate on {0}:{1}", gateHost, gatePort));
  }
  std::string roomHost = options_.roomHost;
  int roomPort = options_.roomPort;
  if (roomHost.empty()) {
    roomserver::RoomHostSettings s;
    s.address = "127.0.0.1";
    s.port = 0;
    // Only this machine's clients connect; a small host keeps ENet's per-service walk short.
    s.server.maxPeers = kLocalRoomConnections;
    room_ = std::make_unique<roomserver::RoomHost>();
    if (!room_->Start(s)) {
      Report("error: the local room server did not start");
      return false;
    }
    roomHost = s.address;
    roomPort = room_->Port();
    Report(engine::Format("local room server on {0}:{1}", roomHost, roomPort));
  }

  // Both addresses are kept as text for the failure lines, which tell the player where the client
  // tried to connect.
  gateAddress_ = engine::Format("{0}:{1}", gateHost, gatePort);
  roomAddress_ = engine::Format("{0}:{1}", roomHost, roomPort);

  engine::Context::Options co;
  co.name = "client";
  co.dataDir = dataDir;
  co.args = options_.gameArgs;
  co.seed = static_cast<int>(std::random_device{}());
  ctx_ = std::make_unique<engine::Context>(co);
  engine::Context::Scope scope(*ctx_);
  ctx_->device().SetScreenSize(options_.width, options_.height);
  const foundation::AppConfig& config = ConfigureGameContext(*ctx_, designer, gateHost, gatePort);
  // The cast loses nothing: ParseHostPort holds a named port to 1..65535, and a local one comes
  // from the running server.
  ctx_->Service<engine::room::RoomClient>().UseEnet(roomHost, static_cast<uint16_t>(roomPort));
  mainMenuScene_ = config.sceneMainUI;
  // Both watchers subscribe before the first scene loads, so that none of its events are missed.
  // The handler for deaths in WatchMatch also relies on being there before any roster.
  WatchRoomService();
  WatchMatch();
  if (!OpenWindow()) return false;
  if (!EnterFirstScene(*ctx_, config)) {
    Report("error: the login scene " + config.sceneLogin + " did not load");
    return false;
  }
  // Added at the very end, so errors logged during start-up do not become session lines; the
  // failures above are reported by hand. From here on, each logged error or assertion is told.
  logHook_ = ctx_->logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
    if (t == engine::LogType::Error || t == engine::LogType::Assert) Report("error: " + m);
  });
  return true;
}

void ClientApp::WatchRoomService() {
  auto& room = ctx_->Service<engine::room::RoomClient>();
  room.connectFailed.Subscribe([this](engine::room::DisconnectCause cause) {
    // While a match is on, the text is offered to TellWithMatchError, and true means that it has
    // taken care of it. Only otherwise does the failure get a line of its own, with advice.
    if (TellWithMatchError(engine::Format("cannot reach the room server at {0} ({1}); start it or name a running one "
                                          "with --room HOST:PORT",
                                          roomAddress_, engine::room::CauseName(cause))))
      return;
    Report(engine::Format("error: cannot reach the room server at {0} ({1}): start it or name a running one with "
                          "--room HOST:PORT",
                          roomAddress_, engine::room::CauseName(cause)));
  });
  room.disconnected.Subscribe([this](engine::room::DisconnectCause cause) {
    // A disconnect that this client asked for, or one without a cause, belongs to normal leaving
    // and is not reported.
    if (cause == engine::room::DisconnectCause::ClientDisconnect || cause == engine::room::DisconnectCause::None) return;
    if (TellWithMatchError(engine::Format("lost the room server connection at {0} ({1}); check that the room server "
                                          "still runs",
                                          roomAddress_, engine::room::CauseName(cause))))
      return;
    Report(engine::Format("error: lost the room server connection at {0} ({1}): the match ends; check that the room "
                          "server still runs",
                          roomAddress_, engine::room::CauseName(cause)));
  });
  // Makes one handler each for joining and creating. The inner lambda copies `what`, a pointer to
  // a string literal, so it stays valid long after this method has returned.
  auto roomFailed = [this](const char* what) {
    return [this, what](engine::room::RoomError e, const std::string& message) {
      if (TellWithMatchError(engine::Format("{0} the room failed: {1} {2}", what, engine::room::RoomErrorName(e), message)))
        return;
      Report(engine::Format("error: {0} a room failed: {1} {2}; matching again picks another room", what,
                            engine::room::RoomErrorName(e), message));
    };
  };
  room.joinRoomFailed.Subscribe(roomFailed("joining"));
  room.createRoomFailed.Subscribe(roomFailed("creating"));
}

// Failures the player must hear of at once, each with what to do: refused logins, an
// unreachable gate, failed reconnects, match errors.
void ClientApp::WatchFailures() {
  engine::Context& ctx = *ctx_;
  auto failure = [this](const std::string& line) {
    // The same text twice in a row is told once, so a retry every 10 s does not fill the log. A
    // different failure replaces the remembered text, and a successful login clears it, after
    // which the old one can be told again.
    if (line == seen_.lastFailure) return;
    seen_.lastFailure = line;
    Report(line);
  };
  if (backend::Agent* agent = backend::Agent::Instance(&ctx)) {
    // The number of answers is compared, not the reason, so a second refusal with the same reason
    // is still noticed as a new answer.
    if (agent->LoginAnswerCount() != seen_.loginAnswers) {
      seen_.loginAnswers = agent->LoginAnswerCount();
      const int64_t reason = agent->LastLoginReason();
      // The cases run from special to general. One code, wrong name or password, is silent when
      // unattended, asks for a name when none is known yet, and is an ordinary refusal otherwise,
      // so the last branch must stay last.
      if (agent->LastLoginOk()) {
        seen_.lastFailure.clear();
      } else if (reason == AgentCodes::ERROR_INVLID_USERNAME_OR_PASSWORD && backend::Login::IsUnattended(ctx)) {
        // Unattended, an unknown name is registered next; a registration that fails says so itself.
      } else if (reason == AgentCodes::ERROR_INVLID_USERNAME_OR_PASSWORD && agent->username().empty()) {
        // The login screen looking for an account of this device, which has none yet: no failure,
        // the screen asks for a name.
        Report("no account on this device yet: type a user name and press 进入游戏 to make one");
      } else if (reason == AgentCodes::ERROR_CONNECT_SERVER_FAILED) {
        std::string why = agent->LastConnectError().empty() ? std::string() : " (" + agent->LastConnectError() + ")";
        // Unattended, the login screen tries again by itself; one line says so for all tries.
        if (backend::Login::IsUnattended(ctx)) {
          failure(engine::Format("error: no login answer from the gate at {0}{1}: trying again every 10 s; {2}",
                                 gateAddress_, why, LoginAdvice(reason)));
        } else {
          failure(engine::Format("error: cannot reach the gate at {0}{1}: {2}", gateAddress_, why, LoginAdvice(reason)));
        }
      } else if (reason == AgentCodes::ERROR_TOO_MANY_ATTEMPTS) {
        failure(engine::Format("error: login as {0} refused for now: {1} ({2}): {3}", agent->username(),
                               backend::Agent::GetErrorText(reason, &ctx), backend::Agent::GetError(reason),
                               LoginAdvice(reason)));
      } else {
        failure(engine::Format("error: login as {0} refused: {1} ({2}): {3}", agent->username(),
                               backend::Agent::GetErrorText(reason, &ctx), backend::Agent::GetError(reason),
                               LoginAdvice(reason)));
      }
    }
    // The counter moves with each failed retry, but `failure` keeps it to one line as long as the
    // connection error reads the same.
    if (agent->ReconnectFailureCount() != seen_.reconnectFailures) {
      seen_.reconnectFailures = agent->ReconnectFailureCount();
      failure(engine::Format("error: reconnecting to the gate at {0} failed ({1}): retrying every 10 s; check that "
                             "the gate still runs",
                             gateAddress_, agent->LastConnectError()));
    }
  }
  backend::Matching* matching = engine::InstanceOf<backend::Matching>(&ctx);
  // Subscribes once for each Matching instance. Without the remembered reference every frame would
  // add the handlers again; a new instance differs from it and gets its own.
  if (matching && seen_.matching.get() != matching) {
    seen_.matching = engine::Ref<engine::Object>(matching);
    auto report = [this](const char* what) {
      return [this, what](backend::Matching::ErrorType e) {
        if (TellWithMatchError(engine::Format("{0}: {1}", what, MatchingErrorName(e)))) return;
        Report(engine::Format("error: {0}: {1} ({2}); back in the menu, start matching again", what,
                              backend::Matching::GetErrroText(e), MatchingErrorName(e)));
      };
    };
    matching->MatchingFailed.Subscribe(matching, report("matching failed"));
    matching->MatchingErrorOccurred.Subscribe(matching, report("matching error"));
    matching->GameStartFailed.Subscribe(matching, report("the match did not start"));
  }
  match::GameManager* gm = match::GameManager::Instance(&ctx);
  // The stored reference limits the report to one for each game manager. TellWithMatchError reads
  // it too, to know that this match's error line is already out.
  if (gm && gm->isErrorOccured && seen_.matchError.get() != gm) {
    seen_.matchError = engine::Ref<engine::Object>(gm);
    // A cause that was held back joins this line in brackets: a lost connection shows up as the
    // reason the match ended. It is cleared afterwards so that it cannot be attached to a later
    // match.
    std::string cause = seen_.matchCause.empty() ? std::string() : " (" + seen_.matchCause + ")";
    seen_.matchCause.clear();
    Report("error: the match ended: " + gm->LastError() + cause + "; back to the login screen, log in and match again");
  } else if (!gm && !seen_.matchCause.empty()) {
    // The scene went without a match error: the cause is still news.
    Report("error: " + seen_.matchCause);
    seen_.matchCause.clear();
  }
}

// True means the caller has nothing more to say: the cause was stored for WatchFailures to print,
// or dropped because the match error has been told. False means the caller reports it.
bool ClientApp::TellWithMatchError(const std::string& cause) {
  match::GameManager* gm = match::GameManager::Instance(ctx_.get());
  // With no match, or one that is already being left, no match error is awaited that could carry
  // the cause.
  if (!gm || gm->state == match::GameManager::State::Leaving) return false;
  // After the match error's line, what follows from its reset (a logged-out matching) is no news.
  if (seen_.matchError.get() == gm) return true;
  // The first cause is kept. If the connection is lost and matching then fails, the line names the
  // connection.
  if (seen_.matchCause.empty()) seen_.matchCause = cause;
  return true;
}

// Called from the match events and again after each frame; whichever comes first tells the change,
// and the other then finds none.
void ClientApp::ReportMatchState() {
  match::GameManager* gm = match::GameManager::Instance(ctx_.get());
  // Having no manager counts as state -1. A match that begins in the very state in which the last
  // one ended is therefore still told, provided a poll came between them.
  int gs = gm ? static_cast<int>(gm->state) : -1;
  if (gs != seen_.matchState) {
    seen_.matchState = gs;
    if (gm) Report(std::string("match: ") + match::GameManager::StateName(gm->state));
  }
}

void ClientApp::WatchMatch() {
  engine::Context& ctx = *ctx_;
  auto& events = ctx.Service<foundation::GameManagerEvents>();
  // The state the event comes with is told first, so the road reads in order.
  events.GameStarted.Subscribe([this](foundation::IGameManager*) {
    ReportMatchState();
    if (match::TeamManager* tm = match::TeamManager::Instance(ctx_.get())) Report(session::RosterLine(*tm));
  });
  // Deaths after the end (a poison still on the winner) are no part of the match, as for the
  // roster. Subscribed before any roster exists, this runs before the roster's own handler, so
  // the death that ends the match is still told.
  match::RoleManager::Of(ctx).Died.Subscribe([this](match::Role* role, foundation::Entity* killer) {
    match::TeamManager* tm = match::TeamManager::Instance(ctx_.get());
    // Without a team manager there is no end of the match to compare with, so the death is told.
    if (role && !(tm && tm->IsGameEnd())) Report(session::DeathLine(*ctx_, *role, killer));
  });
  events.GameEnded.Subscribe([this](foundation::IGameManager*) {
    ReportMatchState();
    match::TeamManager* tm = match::TeamManager::Instance(ctx_.get());
    Report(session::MatchEndedLine(tm));
    // Kept for the summary in Shutdown, when the context and its team manager no longer exist. An
    // empty result is not printed, but it still replaces the one of an earlier match.
    lastResult_ = session::ResultLine(tm);
    if (!lastResult_.empty()) Report(lastResult_);
    // Counts matches that ended; matchesBack_ counts returns to the menu. The --matches limit goes
    // by the second, so the run does not stop on the result screen.
    ++matchesEnded_;
    matchEndedSinceMenu_ = true;
  });
  foundation::AppManager::SceneLoaded(ctx).Subscribe([this](const std::string& scene) {
    // A menu load counts only if a match has ended since the last counted one. The first menu
    // after the login therefore adds nothing towards --matches.
    if (scene != mainMenuScene_ || !matchEndedSinceMenu_) return;
    matchEndedSinceMenu_ = false;
    ++matchesBack_;
    Report("back at the main menu");
  });
}

void ClientApp::WatchSession() {
  engine::Context& ctx = *ctx_;
  // Runs first, so that a failure's line stands before the changes of state noticed in the same
  // frame.
  WatchFailures();
  bool connected = backend::Agent::Net(ctx).IsConnected();
  backend::Agent* agent = backend::Agent::Instance(&ctx);
  if (connected != seen_.gateConnected) {
    seen_.gateConnected = connected;
    // A lost link is an error only while logged in and not logging out; in other cases it gets the
    // plain line.
    if (connected) Report("connected to the gate");
    else if (agent && agent->IsLogined() && !agent->IsLoggingOut())
      Report("error: disconnected from the gate at " + gateAddress_ + ": reconnecting by itself every 10 s");
    else Report("disconnected from the gate");
  }
  bool logined = agent && agent->IsLogined();
  if (logined != seen_.logined) {
    seen_.logined = logined;
    Report(logined ? "logged in as " + agent->username() : "logged out");
  }
  // A named object is needed because `path` is a reference and must have something lasting to
  // refer to when no scene is active.
  static const std::string kNoScene;
  engine::Scene* scene = ctx.scenes().activeScene();
  const std::string& path = scene ? scene->path() : kNoScene;
  if (path != seen_.scene) {
    seen_.scene = path;
    Report("scene " + path);
  }
  backend::Matching* matching = engine::InstanceOf<backend::Matching>(&ctx);
  int ms = matching ? static_cast<int>(matching->CurrentState()) : -1;
  if (ms != seen_.matchingState) {
    // Also read by IdleHeadless, which decides from these remembered values instead of asking the
    // services again.
    seen_.matchingState = ms;
    if (matching) Report(std::string("matching: ") + backend::Matching::StateName(matching->CurrentState()));
  }
  ReportMatchState();
  auto* room = ctx.FindService<engine::room::RoomClient>();
  int rs = room ? static_cast<int>(room->state()) : -1;
  // With no room service the remembered state stays as it was, whereas a missing Matching is
  // stored as -1 above.
  if (room && rs != seen_.roomState) {
    seen_.roomState = rs;
    std::string line = std::string("room service: ") + engine::room::StateName(room->state());
    if (room->inRoom()) line += " (room " + room->roomName() + ")";
    Report(line);
  }
}

// Runs one frame and returns false when the run should end. The session is watched after the step,
// so its lines describe the state that this step left behind.
bool ClientApp::Frame(float dt) {
  if (!ctx_) return false;
  if (!PumpWindow()) return false;
  ctx_->Step(dt);
  // Waits for the first step to be done, then happens a single time: OpenDeveloperScene sets the
  // flag before anything in it can fail, so a wrong name is not tried again every frame.
  if (!options_.scene.empty() && !sceneOpened_) OpenDeveloperScene();
  PresentWindow();
  WatchSession();
  ++frame_;
  if (options_.matches > 0 && matchesBack_ >= options_.matches) return false;
  // The counter is raised before the test, so --frames 3 ends after the third frame, and 0 still
  // runs one. A negative value means no limit.
  if (options_.frames >= 0 && frame_ >= options_.frames) return false;
  return !ctx_->quitRequested() && !stopRequested_;
}

void ClientApp::OpenDeveloperScene() {
  sceneOpened_ = true;
  engine::Context::Scope scope(*ctx_);
  auto* app = foundation::AppManager::Instance(ctx_.get());
  if (!devtools::IsDeveloperScene(*ctx_, options_.scene) || !app) {
    Report("error: " + options_.scene + " is no developer scene (NetworkTest or AllObjects)");
    return;
  }
  Report("opening the developer scene " + options_.scene);
  app->LoadScene(options_.scene);
}

bool ClientApp::IdleHeadless() const {
  // A rate or frame count given by hand, a switched-off idle rate or an open window keeps the
  // normal pace.
  if (options_.fpsGiven || options_.frames >= 0 || options_.idleFps <= 0 || HasWindow()) return false;
  constexpr int kMatchingIdle = static_cast<int>(backend::Matching::State::Idle);
  constexpr int kRoomDisconnected = static_cast<int>(engine::room::ClientState::Disconnected);
  constexpr int kRoomConnected = static_cast<int>(engine::room::ClientState::ConnectedToMaster);
  // Idle means logged in, no matching under way and the room client either disconnected or merely
  // connected. The value -1, nothing seen yet, passes as idle for both services.
  return seen_.logined && (seen_.matchingState == -1 || seen_.matchingState == kMatchingIdle) &&
         (seen_.roomState == -1 || seen_.roomState == kRoomDisconnected || seen_.roomState == kRoomConnected);
}

int ClientApp::Run() {
  using clock = std::chrono::steady_clock;
  const auto start = clock::now();
  // The period is worked out in double and then cut to clock ticks: 60 frames a second give about
  // 16.67 ms. The --fps option starts at 1, so a parsed rate never divides by zero.
  const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / options_.targetFps));
  // An idle rate of zero or less cannot be divided by, so the normal period stands in. Where the
  // idle period is used below, max keeps idling from running faster than the normal rate.
  const auto idlePeriod = options_.idleFps > 0
                              ? std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / options_.idleFps))
                              : period;
  auto last = start;
  auto next = start;
  for (;;) {
    auto now = clock::now();
    float dt = std::chrono::duration<float>(now - last).count();
    last = now;
    // A stalled frame (a debugger, a slow disk) must not become one huge step.
    if (dt > 0.1f) dt = 0.1f;
    // The first frame has no earlier one to measure against, and the time since the loop began is
    // almost nothing, so it is given one full period.
    if (frame_ == 0) dt = std::chrono::duration<float>(period).count();
    if (!Frame(dt)) break;
    auto end = clock::now();
    // Tested after the frame, so at least one frame runs even with --seconds 0.
    if (options_.seconds >= 0 && std::chrono::duration<double>(end - start).count() >= options_.seconds) break;
    // Each frame's time is still the real time since the last one; only fewer frames run.
    next += IdleHeadless() ? std::max(idlePeriod, period) : period;
    // Deadlines build on the previous one, not on the present time, so small delays do not add up.
    // A frame that overran moves the deadline to now instead of causing a burst to catch up: with
    // a period of 16.7 ms, a frame due at 100 ms that ends at 140 has its next deadline moved from
    // 116.7 to 140.
    if (next < end) next = end;
    SleepUntil(next);
  }
  // Too few matches is no error after a stop request or a quit, since ending early was then asked
  // for.
  if (options_.matches > 0 && matchesBack_ < options_.matches && !stopRequested_ && !(ctx_ && ctx_->quitRequested())) {
    Report(engine::Format("error: the run ended after {0} of {1} matches: the --seconds or --frames limit came first; "
                          "give it more time",
                          matchesBack_, options_.matches));
    exitCode_ = 1;
  }
  return 0;
}

void ClientApp::Shutdown() {
  // A repeated call ends here, so the teardown and the summary happen once however many exit paths
  // lead to it.
  if (shutDown_) return;
  shutDown_ = true;
  if (ctx_) {
    engine::Context::Scope scope(*ctx_);
    ctx_->Quit();
    CloseWindow();
    // Saved after Quit, so that preferences written while quitting are kept, and before the reset
    // destroys the store that holds them.
    ctx_->prefs().Save();
    ctx_.reset();
  }
  // The servers stop after the context is gone, so the client's side of both links is closed
  // first. Either pointer is null when an external server was named or the start failed early.
  if (gate_) gate_->Stop();
  if (room_) room_->Stop();
  if (matchesEnded_ > 0) {
    // The count and the result text are members of the app, so the summary can still be written
    // after the context is destroyed.
    const std::string last = lastResult_.empty() ? std::string("one without a result") : lastResult_;
    Report(engine::Format("summary: {0} {1} played; the last {2}", matchesEnded_, matchesEnded_ == 1 ? "match" : "matches",
                          last));
  } else if (options_.matches > 0) {
    Report("summary: no match played");
  }
  Report("stopped");
}

}  // namespace app
