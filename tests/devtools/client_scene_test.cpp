// The client program opening a developer scene by name (--scene), on its own gate and room server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "app/client_app.h"
#include "devtools/panels/panels.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/core/scene.h"
#include "tests/support/temp_dir.h"

namespace {

// Drives the client in real time until done holds, the time is up or the client ends. The
// condition is tested before each frame, so one that already holds costs no frame.
bool RunFor(app::ClientApp& client, double seconds, const std::function<bool()>& done) {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::duration<double>(seconds);
  auto last = clock::now();
  while (clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto now = clock::now();
    // A stalled frame counts as 0.1 s at most, so a slow machine doesn't make the client jump
    // ahead.
    const float dt = std::min(0.1f, std::chrono::duration<float>(now - last).count());
    last = now;
    if (!client.Frame(dt)) break;
  }
  // Tested once more, because the last frame may have met the condition just as the loop ended.
  return done();
}

// Compares whole lines, so a longer line that merely contains the text doesn't count.
bool HasLine(const app::ClientApp& c, const std::string& line) {
  const auto& lines = c.sessionLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Keeps the client's own data in the test's temporary folder and reads the designer data from the
// source tree, with no window.
app::ClientOptions Options(const testsupport::TempDir& dir, const std::string& scene) {
  app::ClientOptions o;
  o.display = app::ClientOptions::Display::Headless;
  o.dataDir = (dir.path / "client").string();
  o.designerData = std::string(MC_SOURCE_DIR) + "/data";
  o.scene = scene;
  return o;
}

TEST(ClientScene, OpensADeveloperSceneByName) {
  testsupport::TempDir dir("mc-client-scene");
  app::ClientOptions o;
  std::string error;
  // Checks only the parsing; the client below gets its options from Options.
  ASSERT_TRUE(app::ParseClientOptions({"--scene", "NetworkTest"}, o, error)) << error;
  EXPECT_EQ(o.scene, "NetworkTest");
  app::ClientApp client(Options(dir, "NetworkTest"));
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(RunFor(client, 20, [&] { return HasLine(client, "scene NetworkTest"); }));
  EXPECT_TRUE(HasLine(client, "opening the developer scene NetworkTest"));
  engine::Node* panel = client.context().FindNode("NetworkTest/TestAgent");
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(panel->GetComponent<devtools::TestAgent>(), nullptr);
  // A search limited to position 0 matches only lines that begin with "error:".
  for (const auto& l : client.sessionLines()) EXPECT_NE(l.rfind("error:", 0), 0u) << l;
  client.Shutdown();
}

TEST(ClientScene, RefusesAnotherSceneWithOneLine) {
  testsupport::TempDir dir("mc-client-scene");
  app::ClientApp client(Options(dir, "WaitingRoom"));
  // Starting still succeeds; the refusal arrives later as a session line.
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(RunFor(client, 10, [&] {
    return HasLine(client, "error: WaitingRoom is no developer scene (NetworkTest or AllObjects)");
  }));
  client.Shutdown();
}

}  // namespace
