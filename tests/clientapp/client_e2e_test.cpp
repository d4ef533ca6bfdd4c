// The client program end to end: embedded gate and room server, unattended login, main menu.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "app/client_app.h"
#include "backend/agent.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "foundation/app/app_manager.h"
#include "foundation/settings/game_states.h"
#include "hud/dialogs/confirm_dialog.h"
#include "hud/dialogs/full_screen_message.h"
#include "server/gate/gate_server.h"
#include "tests/support/short_match_data.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Runs whole headless clients inside the test process and judges them by their session lines,
// logged-in agent, active scene and files on disk. Options go into a ClientApp, Start brings it
// up, frames are stepped by hand or by Run, and Shutdown comes last. The session lines are the
// main evidence: tests look for them by prefix, in order or by count. Data directories live under
// a temporary directory, and using one twice lets a second client find the account of the first.
// The option table test needs no client at all.
struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("mc-client") {}
};

// Gate and room addresses stay at their defaults here, which leaves the client on its embedded
// servers. Callers adjust the returned copy, for example with a match count or a frame limit.
app::ClientOptions Unattended(const fs::path& dataDir) {
  app::ClientOptions o;
  o.display = app::ClientOptions::Display::Headless;
  o.dataDir = dataDir.string();
  o.designerData = std::string(MC_SOURCE_DIR) + "/data";
  o.gameArgs = {"-autorun", "-autoUsername", "-isDisableMatchTutorial=True"};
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
    // The condition is tested before each frame and once more after the time is up, so a state
    // reached by the very last frame still counts.
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto now = clock::now();
    // A stall is cut to 0.1 s: after a 0.5 s pause the game advances by 0.1 s only. Game time may
    // therefore lag behind real time but does not overtake it.
    float dt = std::min(0.1f, std::chrono::duration<float>(now - last).count());
    last = now;
    // A false from Frame means the client has ended, so no further frame is stepped; the result
    // still depends on the condition and not on the ending.
    if (!client.Frame(dt)) return done();
  }
  return done();
}

bool InMainMenu(app::ClientApp& client) {
  engine::Context& ctx = client.context();
  backend::Agent* agent = backend::Agent::Instance(&ctx);
  engine::Scene* scene = ctx.scenes().activeScene();
  // Both halves are needed: the login is held by the agent and the menu is a scene, and either may
  // be missing in early frames, hence the null checks.
  return agent && agent->IsLogined() && scene && scene->path() == "MainUI";
}

int CountLines(const std::vector<std::string>& lines, const std::string& prefix) {
  int n = 0;
  // rfind with position 0 can match only at the start of the line, so a text such as "error:" in
  // the middle of a line is not counted.
  for (auto& l : lines)
    if (l.rfind(prefix, 0) == 0) ++n;
  return n;
}

// The lines from the first that starts with `from` on.
std::vector<std::string> From(const std::vector<std::string>& lines, const std::string& from) {
  // Without a match the result is empty. Callers that take front() need the line to exist, which
  // the ordered road check has asserted before them.
  auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(from, 0) == 0; });
  return std::vector<std::string>(it, lines.end());
}

}  // namespace

TEST(ClientEndToEnd, AnUnattendedClientPlaysOneWholeMatchAndEndsBackAtTheMainMenu) {
  TempDir dir;
  app::ClientOptions o = Unattended(dir.path / "client");
  o.designerData = testsupport::ShortMatchData(dir.path).string();
  // With a match count set, the client ends by itself: Frame turns false after the match is over,
  // and that is what leaves the loop below.
  o.matches = 1;
  app::ClientApp client(o);
  ASSERT_TRUE(client.Start());
  using clock = std::chrono::steady_clock;
  // A guard against a hung road only: the short match alone takes some 20 s of real time, and
  // several times that under ThreadSanitizer on a loaded machine, now that robots heal.
  const auto deadline = clock::now() + std::chrono::seconds(240);
  auto last = clock::now();
  // Tells an ending by the client from a loop that ran into the deadline; the assertion on it
  // comes later, when the collected lines can be printed with it.
  bool ended = false;
  while (clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto now = clock::now();
    float dt = std::min(0.1f, std::chrono::duration<float>(now - last).count());
    last = now;
    if (!client.Frame(dt)) {
      ended = true;
      break;
    }
  }
  // Read before Shutdown, because the agent is reached through the client's live context.
  const std::string name = backend::Agent::Instance(&client.context())->username();
  client.Shutdown();
  const std::vector<std::string>& lines = client.sessionLines();
  std::string all;
  for (const auto& l : lines) all += "  " + l + "\n";
  ASSERT_TRUE(ended) << "the run did not end by itself:\n" << all;

  // The road in order, each step once.
  const char* road[] = {"logged in as " , "matching: ", "room service: InRoom (room ", "match: Counting", "match: Loading",
                        "match: Running", "roster: ", "death: ", "match ended: ", "result: rank ", "back at the main menu",
                        "summary: 1 match played; the last result: rank "};
  // The search position only moves forward, so a step that comes too early is not found later.
  // Other lines may stand between two steps. No step is a prefix of another, so one line cannot
  // satisfy two of them.
  size_t at = 0;
  for (const char* step : road) {
    while (at < lines.size() && lines[at].rfind(step, 0) != 0) ++at;
    ASSERT_LT(at, lines.size()) << "no '" << step << "' in its place:\n" << all;
  }
  // The ordered search accepts repeated lines, so the steps that must happen once are counted
  // separately.
  for (const char* once : {"roster: ", "match ended: ", "result: ", "back at the main menu"})
    EXPECT_EQ(CountLines(lines, once), 1) << once << "\n" << all;
  EXPECT_EQ(CountLines(lines, "error:"), 0) << all;

  // The roster: the room's eight places, the own player once, robots filling the rest.
  const std::string roster = From(lines, "roster: ").front();
  // The prefix is cut off and the rest is split at white space, so each extraction yields one
  // player's entry.
  std::istringstream entries(roster.substr(std::string("roster: ").size()));
  std::map<int, std::string> names;
  std::set<int> teams;
  // Starting at -1 lets a first id of 0 pass the ascending check.
  int previousId = -1, humans = 0, ownId = -1;
  for (std::string e; entries >> e;) {
    std::smatch m;
    // An entry is id, team and name, with a mark for robots: "3:1:ann:robot" gives 3, 1, "ann" and
    // a matched fourth group, while "3:1:ann" leaves that group unmatched. The name group excludes
    // colons, so it cannot swallow the mark.
    ASSERT_TRUE(std::regex_match(e, m, std::regex(R"((\d+):(\d+):([^:]+)(:robot)?)"))) << e;
    const int id = std::stoi(m[1]);
    EXPECT_GT(id, previousId) << "ids ascending: " << roster;
    previousId = id;
    names[id] = m[3];
    teams.insert(std::stoi(m[2]));
    if (!m[4].matched) {
      ++humans;
      ownId = id;
      EXPECT_EQ(m[3], name);
    }
  }
  EXPECT_EQ(names.size(), 8u) << roster;
  EXPECT_EQ(humans, 1) << roster;

  // Every death is of a roster player, once, killed by the poison circle or by a roster player
  // (the robots fight); all but the winner die (or everyone, with no winner).
  std::set<int> dead;
  for (const std::string& l : lines) {
    std::smatch m;
    // Lines of other kinds are skipped. The victim's name group is greedy, so the split falls at
    // the last " killed by " in the line.
    if (!std::regex_match(l, m, std::regex(R"(death: (\d+) (.+) killed by (.+))"))) continue;
    const int id = std::stoi(m[1]);
    EXPECT_EQ(names.count(id), 1u) << l;
    EXPECT_EQ(m[2], names[id]) << l;
    std::smatch k;
    // A match result keeps iterators into the string it was made from, so the killer needs a named
    // string that outlives k.
    const std::string killer = m[3];
    if (killer != "the poison circle") {
      ASSERT_TRUE(std::regex_match(killer, k, std::regex(R"((\d+) (.+))"))) << l;
      EXPECT_EQ(names.count(std::stoi(k[1])), 1u) << l;
      EXPECT_EQ(k[2], names[std::stoi(k[1])]) << l;
    }
    // insert reports false in second when the id is already in the set, which exposes a repeated
    // death.
    EXPECT_TRUE(dead.insert(id).second) << "died twice: " << l;
  }
  const std::string end = From(lines, "match ended: ").front();
  std::smatch w;
  if (std::regex_match(end, w, std::regex(R"(match ended: winner team (\d+) \((.+)\))"))) {
    // With eight players and a winner, seven must be dead; the loop below then finds the one
    // survivor and compares the name with the winner's.
    EXPECT_EQ(dead.size(), names.size() - 1) << all;
    EXPECT_EQ(teams.count(std::stoi(w[1])), 1u) << end;
    for (const auto& [id, n] : names) {
      if (!dead.count(id)) {
        EXPECT_EQ(w[2], n) << end;
      }
    }
  } else {
    EXPECT_EQ(end, "match ended: no winner");
    EXPECT_EQ(dead.size(), names.size()) << all;
  }
  // Single mode: eight teams; the own rank follows the own death. The own role plays the robots'
  // tree, so it may kill: its kills are the deaths told with it as the killer.
  const std::string result = From(lines, "result: ").front();
  std::smatch r;
  ASSERT_TRUE(std::regex_match(result, r, std::regex(R"(result: rank (\d+) of 8, kills (\d+))"))) << result;
  const int rank = std::stoi(r[1]);
  EXPECT_GE(rank, 1);
  EXPECT_LE(rank, 8);
  // The leading space and the comparison at the line's end keep ids apart: for own id 3 and name
  // ann, " killed by 3 ann" does not match a line ending in " killed by 13 ann".
  const std::string byOwn = engine::Format(" killed by {0} {1}", ownId, name);
  int ownKills = 0;
  // The size test comes before the subtraction, which would wrap around for a line shorter than
  // the suffix.
  for (const std::string& l : lines)
    if (l.rfind("death: ", 0) == 0 && l.size() > byOwn.size() && l.compare(l.size() - byOwn.size(), std::string::npos, byOwn) == 0)
      ++ownKills;
  EXPECT_EQ(std::stoi(r[2]), ownKills) << all;
  // The summary repeats the result line word for word, so the expected text is built from it.
  EXPECT_EQ(CountLines(lines, "summary: 1 match played; the last " + result), 1) << all;
}

TEST(ClientEndToEnd, AMatchesRunCutShortByItsLimitSaysSoAndFails) {
  TempDir dir;
  app::ClientOptions o = Unattended(dir.path);
  o.matches = 2;
  // Five frames are far too few for a match, so the limit is certain to come first and the count
  // stays at 0 of 2.
  o.frames = 5;
  app::ClientApp client(o);
  ASSERT_TRUE(client.Start());
  EXPECT_EQ(client.Run(), 0);
  // The failure shows in exitCode, not in the value Run returns, which is 0 here.
  EXPECT_EQ(client.exitCode(), 1);
  client.Shutdown();
  EXPECT_EQ(CountLines(client.sessionLines(),
                       "error: the run ended after 0 of 2 matches: the --seconds or --frames limit came first"),
            1);
  EXPECT_EQ(CountLines(client.sessionLines(), "summary: no match played"), 1);
}

TEST(ClientEndToEnd, UnattendedRegistersByDeviceThenLogsInAgainWithoutRegistering) {
  TempDir dir;
  // Atomic because log messages may arrive from the servers' threads as well as from this one.
  std::atomic<int> registrations{0};
  // One hook spans both clients below, so the counter covers the two runs together.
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
    // The wait is measured on the game clock, 11 s from now, while the 30 s limit is real time.
    double until = ctx.time().time + 11;
    ASSERT_TRUE(RunUntil(client, [&] { return ctx.time().time >= until; }, 30));
    EXPECT_TRUE(backend::Agent::Instance(&ctx)->IsLogined());
    EXPECT_EQ(client.gate()->LoggedInCount(), 1u);
    // A single connect line and a single login line show that the session was held and not quietly
    // rebuilt.
    EXPECT_EQ(CountLines(client.sessionLines(), "connected to the gate"), 1);
    EXPECT_EQ(CountLines(client.sessionLines(), "logged in as "), 1);
    client.Shutdown();
  }
  {
    // A new client on the same data directory, after the first has shut down: the same name and an
    // unchanged registration count prove the account was kept on disk.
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
  // Single-dash words pass through as game arguments, while double-dash options are checked: a
  // missing value, a non-number, a negative time or a port above 65535 is refused.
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
  // Only the game's arguments remain, in their given order; the client's own options are consumed.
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
    // Fixed steps without sleeping: 20 frames make a third of a second of game time, then the
    // frame limit ends the loop. No -autorun is given, so nothing logs in and the login screen
    // stays.
    while (client.Frame(1.0f / 60)) {
    }
    EXPECT_EQ(client.context().scenes().activeScene()->path(), "Login");
    client.Shutdown();
  }
  std::ifstream png(o.screenshot, std::ios::binary);
  ASSERT_TRUE(png.good());
  std::string bytes((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 8u);
  // A PNG file starts with one non-text byte followed by the letters "PNG", hence offset 1.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  // A blank frame compresses to a few kilobytes; the screen's widgets and texts do not.
  EXPECT_GT(bytes.size(), 20000u);
}
