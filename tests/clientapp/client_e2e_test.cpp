// The client program end to end: embedded gate and room server, unattended login, main menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app/client_app.h"
#include "backend/agent.h"
#include "engine/core/context.h"
#include "foundation/app/app_manager.h"
#include "foundation/settings/game_states.h"
#include "hud/dialogs/confirm_dialog.h"
#include "hud/dialogs/full_screen_message.h"
#include "server/gate/gate_server.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("mc-client") {}
};

app::ClientOptions Unattended(const fs::path& dataDir) {
  app::ClientOptions o;
  o.display = app::ClientOptions::Display::Headless;
  o.dataDir = dataDir.string();
  o.designerData = std::string(MC_SOURCE_DIR) + "/data";
  o.gameArgs = {"-autorun", "-autoUsername"};
  return o;
}

// Steps the client on real time, as the program does: its servers run on their own threads and
// keep real-time heartbeats, so game time must not run ahead of them.
template <class F>
bool RunUntil(app::ClientApp& client, F done, double seconds) {
  using clock = std::chrono::steady_clock;
  auto end = clock::now() + std::chrono::duration<double>(seconds);
  auto last = clock::now();
  while (clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto now = clock::now();
    float dt = std::min(0.1f, std::chrono::duration<float>(now - last).count());
    last = now;
    if (!client.Frame(dt)) return done();
  }
  return done();
}

bool InMainMenu(app::ClientApp& client) {
  engine::Context& ctx = client.context();
  backend::Agent* agent = backend::Agent::Instance(&ctx);
  engine::Scene* scene = ctx.scenes().activeScene();
  return agent && agent->IsLogined() && scene && scene->path() == "MainUI";
}

int CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  for (auto& l : lines)
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

}  // namespace

TEST(ClientEndToEnd, UnattendedRegistersByDeviceThenLogsInAgainWithoutRegistering) {
  TempDir dir;
  std::atomic<int> registrations{0};
  int hook = engine::ProcessLogger().AddHook([&](const std::string& m, const std::string&, engine::LogType) {
    if (m.rfind("Registered ", 0) == 0) ++registrations;
  });
  std::string firstName;
  {
    app::ClientApp client(Unattended(dir.path));
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(RunUntil(client, [&] { return InMainMenu(client); }, 30)) << "did not reach the main menu";
    firstName = backend::Agent::Instance(&client.context())->username();
    EXPECT_FALSE(firstName.empty());
    // The persistent roots came along to the main menu.
    EXPECT_NE(engine::InstanceOf<foundation::GameStates>(&client.context()), nullptr);
    EXPECT_NE(engine::InstanceOf<foundation::AppManager>(&client.context()), nullptr);
    EXPECT_NE(engine::InstanceOf<hud::ConfirmDialog>(&client.context()), nullptr);
    EXPECT_NE(engine::InstanceOf<hud::FullScreenMessage>(&client.context()), nullptr);
    EXPECT_EQ(registrations.load(), 1);
    // Heartbeats keep the session across the server's silence limit.
    auto& ctx = client.context();
    double until = ctx.time().time + 11;
    ASSERT_TRUE(RunUntil(client, [&] { return ctx.time().time >= until; }, 30));
    EXPECT_TRUE(backend::Agent::Instance(&ctx)->IsLogined());
    EXPECT_EQ(client.gate()->LoggedInCount(), 1u);
    EXPECT_EQ(CountLines(client.sessionLines(), "connected to the gate"), 1);
    EXPECT_EQ(CountLines(client.sessionLines(), "logged in as "), 1);
    client.Shutdown();
  }
  {
    app::ClientApp client(Unattended(dir.path));
    ASSERT_TRUE(client.Start());
    ASSERT_TRUE(RunUntil(client, [&] { return InMainMenu(client); }, 30)) << "did not reach the main menu again";
    EXPECT_EQ(backend::Agent::Instance(&client.context())->username(), firstName);
    client.Shutdown();
  }
  EXPECT_EQ(registrations.load(), 1);
  engine::ProcessLogger().RemoveHook(hook);
}

TEST(ClientOptions, ParseTable) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
  } cases[] = {
      {{"--headless", "--frames", "10", "-autorun", "-username=bob"}, true},
      {{"--seconds=2.5", "--gate", "127.0.0.1:9000", "--room=localhost:5055"}, true},
      {{"--frames", "ten"}, false},
      {{"--frames"}, false},
      {{"--seconds", "-1"}, false},
      {{"--gate", "nohost"}, false},
      {{"--gate", "h:99999"}, false},
      {{"--size", "800x600"}, true},
      {{"--size", "8x6"}, false},
  };
  for (auto& c : cases) {
    app::ClientOptions o;
    std::string error;
    EXPECT_EQ(app::ParseClientOptions(c.args, o, error), c.ok) << c.args[0] << " " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
    }
  }
  app::ClientOptions o;
  std::string error;
  ASSERT_TRUE(app::ParseClientOptions({"--headless", "-autorun", "--gate=10.0.0.1:8888", "-matchMode=team"}, o, error));
  EXPECT_EQ(o.gameArgs, (std::vector<std::string>{"-autorun", "-matchMode=team"}));
  EXPECT_EQ(o.gateHost, "10.0.0.1");
  EXPECT_EQ(o.gatePort, 8888);
  EXPECT_EQ(o.display, app::ClientOptions::Display::Headless);
}

TEST(ClientEndToEnd, ScreenshotRunShowsTheLoginScreen) {
  TempDir dir;  // no display here: the client picks the offscreen driver itself
  app::ClientOptions o;
  o.display = app::ClientOptions::Display::Headless;
  o.dataDir = (dir.path / "data").string();
  o.designerData = std::string(MC_SOURCE_DIR) + "/data";
  o.screenshot = (dir.path / "shot.png").string();
  o.frames = 20;
  {
    app::ClientApp client(o);
    ASSERT_TRUE(client.Start());
    while (client.Frame(1.0f / 60)) {
    }
    EXPECT_EQ(client.context().scenes().activeScene()->path(), "Login");
    client.Shutdown();
  }
  std::ifstream png(o.screenshot, std::ios::binary);
  ASSERT_TRUE(png.good());
  std::string bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 8u);
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // A blank frame compresses to a few kilobytes; the screen's widgets and texts do not.
  EXPECT_GT(bytes.size(), 20000u);
}
