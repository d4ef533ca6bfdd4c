// The [session] lines a user meets when something on the road fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include "app/client_app.h"
#include "backend/agent.h"
#include "backend/matching.h"
#include "engine/core/context.h"
#include "engine/net/room_client.h"
#include "server/gate/gate_server.h"
#include "tests/support/short_match_data.h"
#include "tests/support/temp_dir.h"
#include "server/room/room_host.h"

namespace fs = std::filesystem;

namespace {

// Breaks the road to a match at a different point in each test and checks what the user is told. A
// real headless client runs against an embedded or separately started server, or against a port
// nobody listens on. The tests step frames until the expected line appears; many then keep
// stepping for a while and count again, since a retrying client must not repeat its message.
// Servers started by a test use port 0, so the real port is read after Start and handed to the
// client.
struct TempDir : testsupport::TempDir {
  TempDir() : testsupport::TempDir("mc-session") {}
};

app::ClientOptions Options(const fs::path& dataDir, std::vector<std::string> gameArgs) {
  app::ClientOptions o;
  o.display = app::ClientOptions::Display::Headless;
  o.dataDir = dataDir.string();
  o.designerData = std::string(MC_SOURCE_DIR) + "/data";
  o.gameArgs = std::move(gameArgs);
  return o;
}

// Steps the clients on real time for `seconds` or until done holds.
template <class F>
bool RunUntil(const std::vector<app::ClientApp*>& clients, F done, double seconds) {
  using clock = std::chrono::steady_clock;
  auto end = clock::now() + std::chrono::duration<double>(seconds);
  auto last = clock::now();
  while (clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto now = clock::now();
    // The same capped step goes to all clients of the round, so clients that share a test advance
    // together.
    float dt = std::min(0.1f, std::chrono::duration<float>(now - last).count());
    last = now;
    // The result of Frame is not looked at: only the condition or the time limit ends the loop.
    for (app::ClientApp* c : clients) c->Frame(dt);
  }
  return done();
}

int Lines(const app::ClientApp& c, const std::string& text) {
  const auto& lines = c.sessionLines();
  // Finds the text anywhere in a line, so a fragment from the middle, such as an advice to the
  // user, can be counted. A line that holds it twice counts once.
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.find(text) != std::string::npos;
  }));
}

// Yields a loopback port on which nothing listens. Binding with port 0 lets the system choose a
// free number, getsockname reads it back, and the socket is closed without ever listening, so a
// connection attempt finds no server.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // In and out parameter: it must hold the buffer's size before getsockname is called.
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  // The port is stored in network byte order and must be turned to host order before it is used as
  // a number.
  return ntohs(a.sin_port);
}

TEST(SessionLines, AnUnreachableGateIsReportedOnceWithWhatToDo) {
  TempDir dir;
  const int port = ClosedPort();
  app::ClientOptions o = Options(dir.path, {"-autorun", "-username=nobody", "-password=pw"});
  o.gateHost = "127.0.0.1";
  o.gatePort = port;
  app::ClientApp client(o);
  ASSERT_TRUE(client.Start());
  const std::string line = "error: no login answer from the gate at 127.0.0.1:" + std::to_string(port);
  ASSERT_TRUE(RunUntil({&client}, [&] { return Lines(client, line) > 0; }, 10));
  RunUntil({&client}, [] { return false; }, 3);  // the unattended flow keeps trying
  EXPECT_EQ(Lines(client, line), 1);
  EXPECT_EQ(Lines(client, "trying again every 10 s"), 1);
  EXPECT_EQ(Lines(client, "--gate HOST:PORT"), 1);
  // A name was given, so the failure must not be blamed on a missing one.
  EXPECT_EQ(Lines(client, "no user name"), 0);
  client.Shutdown();
}

// Steps the clients by `dt` of game time per frame, as fast as they go, for at most `seconds`
// of real time: the login's reply deadline and the retries run on the game clock.
template <class F>
bool FastForwardUntil(const std::vector<app::ClientApp*>& clients, F done, float dt, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    for (app::ClientApp* c : clients) c->Frame(dt);
    // With steps of 0.1 s, ten seconds of game time take 100 frames, which is about 0.1 s of sleep
    // plus the frames' own work. The short sleep leaves the gate some real time to answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(SessionLines, AnUnattendedClientLogsInAgainAfterASilentGatesLoginAnswer) {
  TempDir dir;
  gate::GateSettings gs;
  gs.port = 0;
  gs.databasePath = (dir.path / "gate.db").string();
  gs.acceptedVersion = 0;
  // The cost of PBKDF2 grows with its iteration count; a small one takes little real time while
  // the game clock races ahead.
  gs.pbkdf2Iterations = 1000;
  gate::GateServer gate;
  ASSERT_TRUE(gate.Start(gs));
  // Set before the client starts, so that even its first login stays unanswered. Only the login
  // message is silenced; registration still gets its answer.
  gate.SetSilentTag(Protocol::Login::Tag, true);
  app::ClientOptions o = Options(dir.path / "client", {"-autorun", "-autoUsername", "-isDisableMatchTutorial=True"});
  o.gateHost = "127.0.0.1";
  o.gatePort = gate.Port();
  app::ClientApp client(o);
  ASSERT_TRUE(client.Start());
  // Registered, then the login goes unanswered: -1 when its deadline passes, and again 10 s on.
  const std::string line = "no login answer from the gate";
  ASSERT_TRUE(FastForwardUntil({&client}, [&] { return Lines(client, line) > 0; }, 0.1f, 30));
  backend::Agent* agent = backend::Agent::Instance(&client.context());
  ASSERT_NE(agent, nullptr);
  // Taken after the first failure was reported, so any rise means that a later try has also come
  // to its end.
  const int answers = agent->LoginAnswerCount();
  ASSERT_TRUE(FastForwardUntil({&client}, [&] { return agent->LoginAnswerCount() > answers; }, 0.1f, 30))
      << "the unattended client tries again";
  EXPECT_EQ(Lines(client, line), 1) << "one line for all the tries";
  EXPECT_EQ(Lines(client, "logged in as"), 0);
  // The gate answers again: the next try logs in, with the account made at the start.
  gate.SetSilentTag(Protocol::Login::Tag, false);
  ASSERT_TRUE(FastForwardUntil({&client}, [&] { return Lines(client, "logged in as") > 0; }, 0.1f, 30));
  EXPECT_EQ(Lines(client, "Unattended registration"), 0);
  client.Shutdown();
  gate.Stop();
}

TEST(SessionLines, RoomAndMatchFailuresSayWhatHappened) {
  TempDir dir;
  // No game arguments: nothing logs in by itself, and the closed gate port makes sure no login can
  // succeed.
  app::ClientOptions o = Options(dir.path, {});
  o.gateHost = "127.0.0.1";
  o.gatePort = ClosedPort();
  app::ClientApp client(o);
  ASSERT_TRUE(client.Start());
  engine::Context& ctx = client.context();

  // A match error: matching without a login.
  backend::Matching* matching = nullptr;
  {
    // Calls made from the test, outside Frame, run inside a scope on this client's context; the
    // block ends the scope before the next frame is stepped.
    engine::Context::Scope scope(ctx);
    matching = &ctx.CreateNode("Matching")->AddComponent<backend::Matching>();
  }
  // Gives the new component one frame before it is used.
  client.Frame(0.02f);
  {
    engine::Context::Scope scope(ctx);
    matching->StartMatching();
  }
  // Counted without another frame in between, so the refusal must be reported within StartMatching
  // itself.
  EXPECT_EQ(Lines(client, "error: matching failed: 玩家尚未登录 (IsNotLogined)"), 1);

  // The room link: up, then its server goes away.
  auto& room = ctx.Service<engine::room::RoomClient>();
  {
    engine::Context::Scope scope(ctx);
    ASSERT_TRUE(room.Connect("1"));
  }
  // A true from Connect does not yet mean the link is up; frames must run until connected() holds,
  // otherwise stopping the server would test a failed connect and not a lost link.
  ASSERT_TRUE(RunUntil({&client}, [&] { return room.connected(); }, 10));
  client.roomHost()->Stop();
  ASSERT_TRUE(RunUntil({&client}, [&] { return Lines(client, "error: lost the room server connection") > 0; }, 40));
  EXPECT_EQ(Lines(client, "check that the room server still runs"), 1);
  client.Shutdown();
}

TEST(SessionLines, ALostRoomInAMatchIsOneLineOfWhatHappenedAndWhatToDo) {
  TempDir dir;
  app::ClientOptions o = Options(dir.path / "client", {"-autorun", "-autoUsername", "-isDisableMatchTutorial=True"});
  o.designerData = testsupport::ShortMatchData(dir.path).string();
  app::ClientApp client(o);
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(RunUntil({&client}, [&] { return Lines(client, "match: Running") > 0; }, 40));
  // Read while the server still runs, because the expected line names this port.
  const int port = client.roomHost()->Port();
  client.roomHost()->Stop();
  // The room's leave or the link's loss comes first; either way the line names the lost link.
  const std::string line = "connection at 127.0.0.1:" + std::to_string(port) +
                           " (ServerClosed); check that the room server still runs); back to the login screen";
  ASSERT_TRUE(RunUntil({&client}, [&] { return Lines(client, line) > 0; }, 40));
  EXPECT_EQ(Lines(client, "error: the match ended: "), 1);
  // Back to the login screen, where the unattended client logs in again.
  ASSERT_TRUE(RunUntil({&client}, [&] { return Lines(client, "scene Login") > 1; }, 10));
  RunUntil({&client}, [] { return false; }, 1);
  EXPECT_EQ(Lines(client, "error:"), 1);
  EXPECT_EQ(Lines(client, "winner"), 0) << "a lost match has no end of its own";
  client.Shutdown();
}

TEST(SessionLines, AnUnreachableRoomServerEndsTheMatchInOneLineThatSaysWhatToDo) {
  TempDir dir;
  app::ClientOptions o = Options(dir.path / "client", {"-autorun", "-autoUsername", "-isDisableMatchTutorial=True"});
  o.roomHost = "127.0.0.1";
  // Only the room address is replaced. Login and matching still use the embedded gate, so the
  // failure appears at the room link and not earlier.
  o.roomPort = ClosedPort();
  app::ClientApp client(o);
  ASSERT_TRUE(client.Start());
  // The text stops at the opening bracket because the reason behind it is not fixed here; the
  // advice at the line's end is checked separately below.
  const std::string line = "error: the match ended: 连接Master出错 (cannot reach the room server at 127.0.0.1:" +
                           std::to_string(o.roomPort) + " (";
  ASSERT_TRUE(RunUntil({&client}, [&] { return Lines(client, line) > 0; }, 40));
  ASSERT_TRUE(RunUntil({&client}, [&] { return Lines(client, "scene Login") > 1; }, 10));
  RunUntil({&client}, [] { return false; }, 1);
  EXPECT_EQ(Lines(client, "start it or name a running one with --room HOST:PORT); back to the login screen"), 1);
  EXPECT_EQ(Lines(client, "error:"), 1);
  client.Shutdown();
}

TEST(SessionLines, AWrongPasswordIsOneLineThatSaysWhatToPass) {
  TempDir dirA, dirB;
  const std::vector<std::string> base = {"-autorun", "-isLoginByDevice=False", "-username=bea"};
  // Two copies that differ only in the password, so nothing else can explain the refusal.
  std::vector<std::string> right = base, wrong = base;
  right.push_back("-password=right");
  wrong.push_back("-password=wrong");
  int port = 0;
  {
    app::ClientApp a(Options(dirA.path, right));
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(RunUntil({&a}, [&] { return Lines(a, "logged in as bea") > 0; }, 20));
    a.Shutdown();
  }
  // The account lives in the first client's local gate: start that gate again on its own.
  gate::GateServer gate;
  gate::GateSettings s;
  s.port = 0;
  // The embedded gate keeps its database under the client's data directory, in gate/gate.db. The
  // first client has shut down by now, so this gate opens the file after it.
  s.databasePath = (dirA.path / "gate" / "gate.db").string();
  ASSERT_TRUE(gate.Start(s));
  port = gate.Port();
  app::ClientOptions ob = Options(dirB.path, wrong);
  ob.gateHost = "127.0.0.1";
  ob.gatePort = port;
  app::ClientApp b(ob);
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(RunUntil({&b}, [&] { return Lines(b, "error:") > 0; }, 20));
  // Four more seconds give a retry time to show itself as a second error line.
  RunUntil({&b}, [] { return false; }, 4);
  EXPECT_EQ(Lines(b, "error:"), 1);
  EXPECT_EQ(Lines(b, "-password="), 1) << "the line says what to pass";
  EXPECT_EQ(Lines(b, "logged in as"), 0);
  b.Shutdown();
  gate.Stop();
}

TEST(SessionLines, AGateOfAnotherVersionIsOneLineThatSaysWhichClientToUse) {
  TempDir dir;
  gate::GateServer gate;
  gate::GateSettings s;
  s.port = 0;
  s.databasePath = (dir.path / "gate.db").string();
  // This gate accepts version 7 only, which is not the one the client reports, so the login is
  // refused for its version.
  s.acceptedVersion = 7;
  ASSERT_TRUE(gate.Start(s));
  app::ClientOptions o = Options(dir.path / "client", {"-autorun", "-autoUsername", "-isDisableMatchTutorial=True"});
  o.gateHost = "127.0.0.1";
  o.gatePort = gate.Port();
  app::ClientApp client(o);
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(RunUntil({&client}, [&] { return Lines(client, "error:") > 0; }, 20));
  RunUntil({&client}, [] { return false; }, 4);
  EXPECT_EQ(Lines(client, "error:"), 1);
  EXPECT_EQ(Lines(client, "use a client of the version the gate accepts"), 1);
  client.Shutdown();
  gate.Stop();
}

TEST(SessionLines, UnattendedWithoutAUserNameSaysWhatIsMissing) {
  TempDir dir;
  // Login by device is off and neither a name nor -autoUsername is given, so there is nothing to
  // log in with.
  app::ClientApp client(Options(dir.path, {"-autorun", "-isLoginByDevice=False"}));
  ASSERT_TRUE(client.Start());
  ASSERT_TRUE(RunUntil({&client}, [&] { return Lines(client, "no user name") > 0; }, 15));
  RunUntil({&client}, [] { return false; }, 3);
  EXPECT_EQ(Lines(client, "error: Unattended mode has no user name"), 1);
  EXPECT_EQ(Lines(client, "-autoUsername"), 1);
  EXPECT_EQ(Lines(client, "error:"), 1);
  // The local gate's accounts are readable by their owner only.
  const fs::path gateDir = dir.path / "gate";
  // The mask keeps only the nine permission bits: the directory must be 0700 and the database file
  // 0600.
  EXPECT_EQ(fs::status(gateDir).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(gateDir / "gate.db").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  client.Shutdown();
}

TEST(SessionLines, ASecondLoginOfOneAccountIsRefusedWithItsReasonAndStops) {
  TempDir dirA, dirB;
  const std::vector<std::string> args = {"-autorun", "-isLoginByDevice=False", "-username=ann", "-password=pw"};
  app::ClientApp a(Options(dirA.path, args));
  ASSERT_TRUE(a.Start());
  auto logged = [](app::ClientApp& c) {
    backend::Agent* agent = backend::Agent::Instance(&c.context());
    return agent && agent->IsLogined();
  };
  // The first login must be complete before the second client starts, otherwise either of them
  // could be the one refused.
  ASSERT_TRUE(RunUntil({&a}, [&] { return logged(a); }, 20));

  app::ClientOptions ob = Options(dirB.path, args);
  ob.gateHost = "127.0.0.1";
  // Points the second client at the first one's embedded gate, where the account is in use.
  ob.gatePort = a.gate()->Port();
  app::ClientApp b(ob);
  ASSERT_TRUE(b.Start());
  const std::string line = "error: login as ann refused: 用户已经在其它设备上登录 (ERROR_LOGIN_IN_OTHER_DIVECE)";
  // Both clients are stepped: the first needs its frames to keep its session alive, or the account
  // could become free.
  ASSERT_TRUE(RunUntil({&a, &b}, [&] { return Lines(b, line) > 0; }, 15));
  RunUntil({&a, &b}, [] { return false; }, 4);
  EXPECT_EQ(Lines(b, line), 1);
  EXPECT_EQ(Lines(b, "error:"), 1) << "no registration or retry follows";
  EXPECT_FALSE(logged(b));
  EXPECT_TRUE(logged(a));
  EXPECT_EQ(Lines(a, "error:"), 0);
  // The second client goes first, because the gate it talks to belongs to the first.
  b.Shutdown();
  a.Shutdown();
}

}  // namespace
