// The backend session agent against the local gate over loopback TCP, on a stepped clock.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>

#include <nlohmann/json.hpp>

#include "backend/agent.h"
#include "backend/records.h"
#include "foundation/helpers/helper.h"
#include "tests/backend/gate_client_fixture.h"

namespace {

using agenttest::Client;
using backend::Agent;

// Checks what a caller of the agent can observe: reply codes, login state, saved settings, the
// client's log and the gate's own counts. Calls go in through Client::In, which makes that
// client's context current; the test then steps frames until a flag set by the callback changes,
// and asserts. Reply variables start at -100 because -1 is a real answer. loginedCount_ tells
// logins reported to callers from those the agent makes by itself when it reconnects, which show
// only in the log.
class AgentTest : public agenttest::GateClientTest {
 protected:
  // Logined raises on this client.
  int SubscribeLogined(Client& c) {
    // The pointer stays good while other clients are added, since std::map never moves its
    // elements. TearDown destroys the clients before the map goes, so a late event has no dead
    // counter to write to.
    int* count = &loginedCount_[&c];
    Agent::Logined(c.c()).Subscribe([count](const SprotoType::Login::response&) { ++*count; });
    return 0;
  }
  std::map<Client*, int> loginedCount_;
};

TEST_F(AgentTest, agent_NameLoginRegistrationAndDuplicates) {
  Client& c = NewClient();
  SubscribeLogined(c);
  EXPECT_EQ(RegisterName(c, "alice", "secret"), 0);
  // The password differs from the first one, so the name alone causes the refusal.
  EXPECT_EQ(RegisterName(c, "alice", "other"), AgentCodes::ERROR_USER_ALREADY_EXIST);
  EXPECT_FALSE(c.agent->IsLogined());

  // A refused login leaves the agent logged out and says so in the settings.
  EXPECT_EQ(LoginName(c, "alice", "wrong"), AgentCodes::ERROR_INVLID_USERNAME_OR_PASSWORD);
  EXPECT_FALSE(c.agent->IsLogined());
  EXPECT_FALSE(c.gs->IsLastLoginSucceed());
  // Logined is raised for a refused login as well, while the two registrations raised nothing: 1
  // here, 2 after the login that succeeds.
  EXPECT_EQ(loginedCount_[&c], 1);

  EXPECT_EQ(LoginName(c, "alice", "secret"), 0);
  EXPECT_TRUE(c.agent->IsLogined());
  EXPECT_TRUE(c.gs->IsLastLoginSucceed());
  ASSERT_NE(c.agent->UserRecord(), nullptr);
  EXPECT_EQ(c.agent->UserRecord()->username(), "alice");
  EXPECT_EQ(c.agent->UserInfo()->username, "alice");
  EXPECT_EQ(loginedCount_[&c], 2);
  EXPECT_EQ(c.CountLogs("alice Login succeed"), 1);
  EXPECT_EQ(server_.LoggedInCount(), 1);

  // Logged in and connected: nothing is sent and nothing called back.
  bool called = false;
  // This callback is dropped for good, so a caller that waits for it while already logged in would
  // wait forever. The 0.5 s that follow are 25 frames in which a reply could still show up.
  c.In([&] { c.agent->Login("alice", "secret", false, [&](const SprotoType::Login::response&) { called = true; }); });
  StepFor(0.5);
  EXPECT_FALSE(called);
  EXPECT_EQ(c.CountLogs("Error: No need to login again"), 1);
  EXPECT_EQ(loginedCount_[&c], 2);
}

TEST_F(AgentTest, agent_DeviceLoginOnFreshInstallThenRegistration) {
  Client& c = NewClient();
  const std::string id = c.deviceId();
  // Nothing known of this device yet.
  EXPECT_EQ(LoginName(c, "", id, true), AgentCodes::ERROR_INVLID_USERNAME_OR_PASSWORD);

  int reason = -100;
  c.In([&] { c.agent->Register("dev_one", id, true, [&](const SprotoType::Register::response& r) { reason = int(r.reason()); }); });
  ASSERT_TRUE(StepUntil([&] { return reason != -100; }));
  EXPECT_EQ(reason, 0);
  // One account per device.
  reason = -100;
  // A new name with the same identifier: only the device can be the reason for the refusal.
  c.In([&] { c.agent->Register("dev_two", id, true, [&](const SprotoType::Register::response& r) { reason = int(r.reason()); }); });
  ASSERT_TRUE(StepUntil([&] { return reason != -100; }));
  EXPECT_EQ(reason, AgentCodes::ERROR_DEVICE_ALREADY_EXIST);

  // The device identifier finds the account whatever name comes with it.
  EXPECT_EQ(LoginName(c, "whatever", id, true), 0);
  EXPECT_EQ(c.agent->UserRecord()->username(), "dev_one");
}

TEST_F(AgentTest, agent_UnreachableGateAnswersMinusOne) {
  Client& c = NewClient();
  SubscribeLogined(c);
  // Stopped before the client's first request, while its config still holds the gate's port, so
  // the connect itself fails and no reply can come from a server.
  server_.Stop();

  int loginReason = -100;
  bool loginOk = true;
  c.In([&] {
    c.agent->Login("alice", "secret", false, [&](const SprotoType::Login::response& r) {
      loginOk = r.ok();
      loginReason = int(r.reason());
    });
  });
  ASSERT_TRUE(StepUntil([&] { return loginReason != -100; }));
  EXPECT_FALSE(loginOk);
  EXPECT_EQ(loginReason, -1);
  // A login that never reached the gate still raises Logined, once, so a listener hears of
  // failures of both kinds.
  EXPECT_EQ(loginedCount_[&c], 1);
  EXPECT_EQ(c.CountLogs("Warning: Login failed -1"), 1);

  int registerReason = -100;
  c.In([&] { c.agent->Register("alice", "secret", false, [&](const SprotoType::Register::response& r) { registerReason = int(r.reason()); }); });
  int64_t changeResult = -100;
  c.In([&] {
    c.agent->ChangePassword("alice", "a", "b", [&](const SprotoType::ChangePassword::response& r) { changeResult = r.result(); });
  });
  // Both requests were issued with no frame in between. Each must get its own -1; a failed connect
  // that answered just one of them would run into the time limit here.
  ASSERT_TRUE(StepUntil([&] { return registerReason != -100 && changeResult != -100; }));
  EXPECT_EQ(registerReason, -1);
  EXPECT_EQ(changeResult, -1);
  EXPECT_EQ(Agent::GetErrorText(-1), "无法连接到服务器");
}

TEST_F(AgentTest, agent_ChangePassword) {
  Client& c = NewClient();
  RegisterAndLogin(c, "bob", "old-pass");

  auto change = [&](const std::string& from, const std::string& to) {
    int64_t result = -100;
    c.In([&] { c.agent->ChangePassword("bob", from, to, [&](const SprotoType::ChangePassword::response& r) { result = r.result(); }); });
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void. It
    // also catches a missing reply: the -100 then returned would satisfy the "not 0" check below.
    EXPECT_TRUE(StepUntil([&] { return result != -100; }));
    return result;
  };
  EXPECT_NE(change("not-the-old", "x"), 0);
  // Also shows that the refused attempt changed nothing, as the old password is still accepted
  // here.
  EXPECT_EQ(change("old-pass", "new-pass"), 0);

  c.In([&] { c.agent->Logout(); });
  // The logout takes effect some frames after the call. A login sent before that would be turned
  // down as not needed, and neither password would be tested.
  ASSERT_TRUE(StepUntil([&] { return !c.agent->IsLogined(); }));
  EXPECT_EQ(LoginName(c, "bob", "old-pass"), AgentCodes::ERROR_INVLID_USERNAME_OR_PASSWORD);
  EXPECT_EQ(LoginName(c, "bob", "new-pass"), 0);
}

TEST_F(AgentTest, agent_HeartbeatEveryFiveSecondsWhileHeard) {
  Client& c = NewClient();
  RegisterAndLogin(c, "carol");
  std::vector<double> sends;
  double last = c.agent->lastSendHeartbeatTime();
  for (int i = 0; i < 1100; ++i) {  // 22 s of game time
    StepAll(0.02f);
    // A send is noticed by its time stamp changing, looked at once per frame, so the times are
    // exact to one step of 0.02 s.
    if (c.agent->lastSendHeartbeatTime() != last) {
      last = c.agent->lastSendHeartbeatTime();
      sends.push_back(last);
    }
  }
  // Gaps lie between 5 and 5.05 s. Four sends need at most 4 x 5.05 = 20.2 s, which fits in 22 s;
  // a fifth fits if the first comes early (4 gaps, just over 20 s), but a sixth would need more
  // than 25 s.
  ASSERT_GE(sends.size(), 4u);
  ASSERT_LE(sends.size(), 5u);
  for (size_t i = 1; i < sends.size(); ++i) {
    // The interval has to be exceeded, not just reached, so a send falls on the first frame past 5
    // s, about 5.02 s. The upper bound leaves room for one more frame.
    EXPECT_GT(sends[i] - sends[i - 1], 5.0);
    EXPECT_LT(sends[i] - sends[i - 1], 5.05);
  }
  EXPECT_EQ(c.CountLogs("Lose connection to gate"), 0);
  EXPECT_EQ(server_.ConnectionCount(), 1);
}

TEST_F(AgentTest, agent_SilentServerHeartbeatsReconnectEveryTenSeconds) {
  Client& c = NewClient();
  SubscribeLogined(c);
  RegisterAndLogin(c, "dave");
  ASSERT_EQ(loginedCount_[&c], 1);
  // Only heartbeats stop. The gate goes on answering logins, which is why the reconnects below
  // succeed and the link is still given up again later.
  server_.SetHeartbeatsEnabled(false);
  const double silentFrom = c.agent->lastServerHeartbeatTime();

  StepFor(35);
  std::vector<double> reconnects = c.LogTimes("Lose connection to gate, now reconnect...");
  // With a little over 10 s for each silence, 35 s hold about three reconnects; two are enough to
  // measure a gap.
  ASSERT_GE(reconnects.size(), 2u);
  EXPECT_GT(reconnects[0], silentFrom + 10);
  // A reconnect starts the 10 s afresh. If the old time stamp were kept, the new link would be
  // dropped on one of the next frames.
  for (size_t i = 1; i < reconnects.size(); ++i) EXPECT_GT(reconnects[i] - reconnects[i - 1], 10.0);
  // Each reconnect logs in again by itself; callers hear nothing of it.
  EXPECT_GE(c.CountLogs("Reconnect to gate succeed"), 2);
  // One login from the test and one for each of at least two reconnects.
  EXPECT_GE(c.CountLogs("dave Login succeed"), 3);
  EXPECT_EQ(loginedCount_[&c], 1);
  EXPECT_TRUE(c.agent->IsLogined());
  EXPECT_EQ(server_.LoggedInCount(), 1);

  // Heard again: no more reconnects.
  server_.SetHeartbeatsEnabled(true);
  // Heartbeats may come back in the middle of a reconnect, so wait until the link and the login
  // are both there before counting.
  ASSERT_TRUE(StepUntil([&] { return c.agent->IsLogined() && c.agent->net().IsConnected(); }));
  StepFor(2);
  // Counted after 2 s of settling, so that a loss already under way is included. The 20 s that
  // follow are twice the silence limit.
  const int before = c.CountLogs("Lose connection to gate");
  StepFor(20);
  EXPECT_EQ(c.CountLogs("Lose connection to gate"), before);
}

TEST_F(AgentTest, agent_DroppedConnectionReconnectsAndLogsInAgain) {
  Client& c = NewClient();
  SubscribeLogined(c);
  RegisterAndLogin(c, "erin", "pw-erin");
  const int64_t id = c.agent->UserRecord()->id();
  ASSERT_EQ(server_.DropConnection(id), 1);

  // The first success came from RegisterAndLogin, so the second can only be the agent's own login
  // after the drop.
  ASSERT_TRUE(StepUntil([&] { return c.CountLogs("erin Login succeed") == 2; }));
  EXPECT_EQ(c.CountLogs("Warning: Lose connection to gate, now reconnect..."), 1);
  EXPECT_EQ(c.CountLogs("Reconnect to gate succeed"), 1);
  EXPECT_TRUE(c.agent->IsLogined());
  EXPECT_TRUE(c.gs->IsLastLoginSucceed());
  EXPECT_EQ(loginedCount_[&c], 1);
  EXPECT_EQ(server_.LoggedInCount(), 1);
  EXPECT_EQ(c.agent->UserRecord()->id(), id);
}

TEST_F(AgentTest, agent_LogoutClosesTheSessionWithoutReconnecting) {
  Client& c = NewClient();
  RegisterAndLogin(c, "frank");
  c.In([&] { c.agent->Logout(); });
  EXPECT_TRUE(c.agent->IsLogined());  // until the socket has closed
  // The setting is cleared inside the Logout call, before any frame is stepped, while IsLogined
  // changes later.
  EXPECT_FALSE(c.gs->IsLastLoginSucceed());
  // The link goes down while the logout waits (the server closes it): no reconnect, no re-login.
  server_.DropAllConnections();
  // Frames run with a step of 0, so game time stands still and the logout's wait cannot run out
  // before the link is seen to go down.
  ASSERT_TRUE(StepUntil([&] { return !c.agent->net().IsConnected(); }, 5, 0));
  // Thirty more frames at the same game time give a reconnect triggered by the closed link the
  // chance to show itself.
  for (int i = 0; i < 30; ++i) StepAll(0);
  ASSERT_TRUE(StepUntil([&] { return !c.agent->IsLogined(); }));
  // Longer than the 10 s silence limit, so a heartbeat check still running after the logout would
  // report a loss.
  StepFor(12);
  EXPECT_EQ(c.CountLogs("Lose connection to gate"), 0);
  EXPECT_EQ(c.CountLogs("frank Login succeed"), 1);
  EXPECT_FALSE(c.agent->net().IsConnected());
  EXPECT_EQ(server_.LoggedInCount(), 0);
  // The user record stays after a logout.
  ASSERT_NE(c.agent->UserRecord(), nullptr);
  EXPECT_EQ(c.agent->UserRecord()->username(), "frank");
}

TEST_F(AgentTest, agent_RestartForgetsSessionAndAwaitedReplies) {
  Client& c = NewClient();
  RegisterAndLogin(c, "gina");
  bool answered = false;
  // Request and restart share one call with no frame between them, so the reply is certainly still
  // awaited when the session is thrown away.
  c.In([&] {
    c.agent->GetRankList(20, Agent::RankType::Win, [&](const SprotoType::GetRankList::response&) { answered = true; });
    c.agent->Restart();
  });
  EXPECT_FALSE(c.agent->IsLogined());
  // Unlike Logout, which keeps the user record, Restart clears it, and does so at once.
  EXPECT_EQ(c.agent->UserRecord(), nullptr);
  EXPECT_EQ(c.agent->username(), "");
  StepFor(2);
  EXPECT_FALSE(answered);
  EXPECT_EQ(c.CountLogs("Lose connection to gate"), 0);
  // The fresh transport works.
  EXPECT_EQ(LoginName(c, "gina", "secret"), 0);
}

TEST_F(AgentTest, agent_OneLoginPerAccountWithoutKnockingEachOtherOff) {
  // The restart has to come before NewClient: the fixture copies the gate's port into a client's
  // config when it creates the client, and the new start may get another port.
  server_.Stop();
  settings_.heartbeatSilenceLimitMs = 2000;
  ASSERT_TRUE(server_.Start(settings_));
  // Different names mean different data folders, so the two clients count as two installations
  // with their own settings and device identifiers.
  Client& a = NewClient("first");
  Client& b = NewClient("second");
  RegisterAndLogin(a, "ivan");

  // The first link is live: the second client is refused with reason 2, shown as its text.
  EXPECT_EQ(LoginName(b, "ivan", "secret"), AgentCodes::ERROR_LOGIN_IN_OTHER_DIVECE);
  EXPECT_FALSE(b.agent->IsLogined());
  EXPECT_EQ(b.CountLogs("ivan Login failed: 用户已经在其它设备上登录"), 1);
  StepFor(25);
  for (Client* c : {&a, &b}) EXPECT_EQ(c->CountLogs("Lose connection to gate"), 0);
  EXPECT_TRUE(a.agent->IsLogined());
  EXPECT_EQ(a.CountLogs("ivan Login succeed"), 1);
  // The shorter text matches success and failure lines alike, so 1 means a single attempt of
  // either outcome.
  EXPECT_EQ(b.CountLogs("ivan Login"), 1);  // no second try
  EXPECT_EQ(server_.LoggedInCount(), 1);

  // The first client stops (its link stays open, silent); past the limit the second gets in.
  auto stepSecondOnly = [&](const std::function<bool()>& done, double realSeconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSeconds);
    while (!done() && std::chrono::steady_clock::now() < end) {
      // Only the second client gets frames. The first sends no heartbeat while its socket stays
      // open, which to the gate looks like a frozen program.
      Step(b);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  // The condition never holds, so this runs its full 2.5 s of real time, past the 2000 ms limit
  // set above.
  stepSecondOnly([] { return false; }, 2.5);
  bool answered = false;
  int reason = -100;
  // LoginName cannot be used here: it waits with StepUntil, which steps all clients and would wake
  // the first one.
  b.In([&] {
    b.agent->Login("ivan", "secret", false, [&](const SprotoType::Login::response& r) {
      answered = true;
      reason = static_cast<int>(r.reason());
    });
  });
  ASSERT_TRUE(stepSecondOnly([&] { return answered; }, 5));
  EXPECT_EQ(reason, 0);
  EXPECT_TRUE(b.agent->IsLogined());

  // Back to life, the first client finds its link closed; its one re-login is refused and it
  // stays logged out instead of taking the account back.
  StepFor(30);
  EXPECT_FALSE(a.agent->IsLogined());
  // A single loss in 30 s shows that the refused login also ended the reconnecting; otherwise the
  // two clients could go on competing for the account.
  EXPECT_EQ(a.CountLogs("Lose connection to gate"), 1);
  EXPECT_EQ(a.CountLogs("ivan Login failed: 用户已经在其它设备上登录"), 1);
  EXPECT_FALSE(a.gs->IsLastLoginSucceed());
  EXPECT_TRUE(b.agent->IsLogined());
  EXPECT_EQ(b.CountLogs("Lose connection to gate"), 0);
  EXPECT_EQ(b.CountLogs("ivan Login succeed"), 1);
  EXPECT_EQ(server_.LoggedInCount(), 1);
}

TEST_F(AgentTest, agent_RestartDuringAPendingReconnectSendsNoLogin) {
  Client& c = NewClient();
  RegisterAndLogin(c, "hank");
  const int64_t id = c.agent->UserRecord()->id();

  // The gate moves to a listener whose accept queue is full, so the reconnect stays pending.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0 and bind picks a free one, which getsockname reads back below.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // On Linux a backlog of 0 still lets one connection wait. The filler takes that place, and the
  // next connect stays unfinished.
  ASSERT_EQ(::listen(listener, 0), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // GameStates holds a pointer to this config, so the change reaches the agent when it next
  // connects; the link already open is not touched.
  c.appConfig.gatePort = c.appConfig.localGatePort = ntohs(a.sin_port);

  ASSERT_EQ(server_.DropConnection(id), 1);
  ASSERT_TRUE(StepUntil([&] { return c.CountLogs("Lose connection to gate, now reconnect...") == 1; }));
  // The test depends on this state: had the connect already completed or failed, the restart would
  // have nothing pending to cancel.
  ASSERT_TRUE(c.agent->net().IsConnecting());
  c.In([&] { c.agent->Restart(); });

  // Room in the queue: a connect still alive would now complete and log in.
  int first = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(first, 0);
  // A connection request dropped at a full queue is sent again after about one second, so 1.5 s
  // are enough for a surviving connect to get through.
  StepUntil([] { return false; }, 1.5);
  // Does not match the earlier "now reconnect..." line, as the search is case-sensitive.
  EXPECT_EQ(c.CountLogs("Reconnect to gate"), 0);
  EXPECT_EQ(c.CountLogs("Login failed"), 0);
  EXPECT_EQ(c.CountLogs("NetCore Send rpc"), 0);
  // Restart leaves the saved setting as it was, where Logout would have cleared it.
  EXPECT_TRUE(c.gs->IsLastLoginSucceed());
  EXPECT_FALSE(c.agent->IsLogined());
  pollfd p{listener, POLLIN, 0};
  // Looks without waiting, because accept would block if no connection had come in.
  if (::poll(&p, 1, 0) == 1) {
    // A connection got through: it must carry nothing.
    int second = ::accept(listener, nullptr, nullptr);
    pollfd q{second, POLLIN, 0};
    char byte = 0;
    // Passes if nothing arrives within 100 ms or if the peer has closed. recv runs only after poll
    // reports something, so it cannot block.
    EXPECT_TRUE(::poll(&q, 1, 100) == 0 || ::recv(second, &byte, 1, 0) <= 0);
    ::close(second);
  }
  ::close(first);
  ::close(filler);
  ::close(listener);
}

TEST_F(AgentTest, agent_EndBattleUpdatesLocalAndServerStatistics) {
  Client& c = NewClient();
  RegisterAndLogin(c, "henry");
  Client& rival = NewClient("rival");
  RegisterAndLogin(rival, "ida");
  // The gate takes one result from each client for a started match, so without this the server
  // side of the statistics would not change.
  ASSERT_TRUE(PlayMatch({&c, &rival}));
  c.In([&] { c.agent->EndBattle(1, true, 0, 3); });
  // Read with no frame stepped since EndBattle, so these values were updated locally within the
  // call and owe nothing to a reply.
  const SprotoType::UserInfo* u = c.agent->UserRecord();
  EXPECT_EQ(u->total_rounds(), 1);
  EXPECT_EQ(u->win_rounds(), 1);
  EXPECT_EQ(u->kill_player_count(), 3);
  EXPECT_EQ(u->kill_robot_count(), 0);

  std::vector<SprotoType::UserInfo> users;
  bool done = false;
  // The rank list comes from the gate, so it shows that the result arrived there. Henry leads with
  // 3 player kills; Ida, who reported no battle, is still listed.
  c.In([&] {
    c.agent->GetRankList(20, Agent::RankType::KillPlayer, [&](const SprotoType::GetRankList::response& r) {
      users = r.users();
      done = true;
    });
  });
  ASSERT_TRUE(StepUntil([&] { return done; }));
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].username(), "henry");
  EXPECT_EQ(users[0].kill_player_count(), 3);
  EXPECT_EQ(users[0].win_rounds(), 1);
  EXPECT_EQ(users[0].total_rounds(), 1);
}

class AgentRecordTest : public AgentTest {
 protected:
  std::vector<SprotoType::Record> Stored(Client& c) {
    std::vector<SprotoType::Record> out = StoredRecords(c);
    // The gate answers with the newest record first; reversed, index i is the i-th AddRecord call,
    // which the tests below rely on.
    std::reverse(out.begin(), out.end());
    return out;
  }
};

TEST_F(AgentRecordTest, agent_RecordsAreStoredAsOrderedJson) {
  Client& c = NewClient();
  RegisterAndLogin(c, "iris");
  const std::string dev = backend::RecordDeviceId(c.c());
  ASSERT_NE(dev, c.deviceId());  // the device secret never travels in a record
  c.In([&] {
    backend::LoginRecord login{"iris", dev, "box"};
    backend::AgentExtension::AddRecord(*c.agent, login);
    backend::RegisterRecord reg{"iris", dev, "Linux"};
    backend::AgentExtension::AddRecord(*c.agent, reg);
    backend::LogoutRecord out{"iris", dev};
    backend::AgentExtension::AddRecord(*c.agent, out);
    backend::EndRankRecord rank{"iris", dev, 12};
    backend::AgentExtension::AddRecord(*c.agent, rank);
    backend::TutorialRecord tut{"iris", dev, "step_move"};
    backend::AgentExtension::AddRecord(*c.agent, tut);
    backend::EndBattleRecord battle;
    battle.username = "iris";
    battle.deviceId = dev;
    battle.mode = "single";
    battle.killRobotCount = 2;
    battle.killPlayerCount = 1;
    battle.isWin = true;
    battle.skinName = "Player01";
    battle.stageTime = 95.9f;
    // The two "gun" updates merge into one entry: 10.5 + 2.2 = 12.7 s is stored as 12, and 3 + 4
    // shots as 7. "bow" comes second because it was first used later.
    battle.UpdateWeaponRecord("gun", 10.5f, 3);
    battle.UpdateItemRecord("potion", 1);
    battle.UpdateWeaponRecord("gun", 2.2f, 4);
    battle.UpdateWeaponRecord("bow", 0.5f, 1);
    backend::AgentExtension::AddRecord(*c.agent, battle);
  });
  std::vector<SprotoType::Record> stored = Stored(c);
  ASSERT_EQ(stored.size(), 6u);

  struct Expect {
    const char* key;
    std::vector<std::string> fields;
  };
  // Listed in the order of the AddRecord calls above, since the loop pairs the two lists by index.
  // The size check before it keeps that index in range.
  const Expect expects[] = {
      {"LoginRecord", {"username", "deviceId", "deviceName"}},
      {"RegisterRecord", {"username", "deviceId", "sysType"}},
      {"LogoutRecord", {"username", "deviceId"}},
      {"EndRankRecord", {"username", "deviceId", "stageTime"}},
      {"TutorialRecord", {"username", "deviceId", "record"}},
      {"EndBattleRecord",
       {"username", "deviceId", "mode", "killRobotCount", "killPlayerCount", "isWin", "skinName", "stageTime",
        "weaponRecords", "itemRecords"}},
  };
  for (size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(expects[i].key);
    EXPECT_EQ(stored[i].type(), "JxDemoTest");
    EXPECT_EQ(stored[i].key(), expects[i].key);
    // ordered_json keeps the keys as they stand in the text. Plain nlohmann::json would sort them
    // by name and hide a wrong field order.
    auto j = nlohmann::ordered_json::parse(stored[i].value());
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, expects[i].fields);
    EXPECT_EQ(j["username"], "iris");
    EXPECT_EQ(j["deviceId"], dev);
  }
  auto battle = nlohmann::ordered_json::parse(stored[5].value());
  // 95.9 was put in: the fraction is dropped, as rounding would give 96.
  EXPECT_EQ(battle["stageTime"].get<double>(), 95);
  EXPECT_EQ(battle["isWin"], true);
  ASSERT_EQ(battle["weaponRecords"].size(), 2u);
  EXPECT_EQ(battle["weaponRecords"][0]["weaponName"], "gun");
  EXPECT_EQ(battle["weaponRecords"][0]["usedTime"].get<double>(), 12);
  EXPECT_EQ(battle["weaponRecords"][0]["fireCount"], 7);
  EXPECT_EQ(battle["weaponRecords"][1]["weaponName"], "bow");
  EXPECT_EQ(battle["itemRecords"][0]["itemName"], "potion");
  EXPECT_EQ(battle["itemRecords"][0]["useCount"], 1);
  auto rank = nlohmann::ordered_json::parse(stored[3].value());
  EXPECT_EQ(rank["stageTime"].get<double>(), 12);
}

TEST_F(AgentRecordTest, agent_NoRecordSendsNeitherRecordsNorEndBattle) {
  Client& c = NewClient("quiet", {"-noRecord"});
  RegisterAndLogin(c, "jack");
  c.In([&] {
    backend::LogoutRecord out{"jack", "x"};
    backend::AgentExtension::AddRecord(*c.agent, out);
    c.agent->EndBattle(1, true, 2, 3);
  });
  EXPECT_EQ(c.agent->UserRecord()->total_rounds(), 0);
  EXPECT_EQ(c.agent->UserRecord()->kill_player_count(), 0);
  // RegisterAndLogin ran too, so this also shows that the login itself left no record. Reading
  // records still works with the switch on.
  EXPECT_TRUE(Stored(c).empty());

  // The server's statistics are untouched too.
  c.In([&] { c.agent->Logout(); });
  ASSERT_TRUE(StepUntil([&] { return !c.agent->IsLogined(); }));
  // The local record outlives a logout, so only a new login brings in the numbers the server
  // holds.
  ASSERT_EQ(LoginName(c, "jack", "secret"), 0);
  EXPECT_EQ(c.agent->UserRecord()->total_rounds(), 0);
}

TEST_F(AgentTest, agent_ReasonTexts) {
  Client& c = NewClient();
  struct Row {
    int64_t reason;
    const char* text;
    const char* name;
  };
  // Reason 1 is left out because its text depends on whether the last login was by device; it is
  // checked on its own below.
  const Row rows[] = {
      {-1, "无法连接到服务器", "ERROR_CONNECT_SERVER_FAILED"},
      {0, "执行成功", "No Error"},
      {2, "用户已经在其它设备上登录", "ERROR_LOGIN_IN_OTHER_DIVECE"},
      {3, "用户已经存在", "ERROR_USER_ALREADY_EXIST"},
      {4, "请安装最新的客户端", "ERROR_BAD_VERSION"},
      {5, "找不到对应的匹配场次", "ERROR_MATCH_NOT_FOUND"},
      {6, "找不到对应的玩家", "ERROR_PLAYER_NOT_FOUND"},
      {7, "匹配人数已满", "ERROR_MATCH_IS_FULL"},
      {8, "匹配队伍中人数已满", "ERROR_TEAM_IS_FULL"},
      {9, "找不到参与匹配的好友", "ERROR_FRIEND_NOT_FOUND"},
      {10, "游戏已经开始", "ERROR_MATCH_HAS_STARTED"},
      {11, "设备已经被注册", "ERROR_DEVICE_ALREADY_EXIST"},
      {12, "服务器人数已满,请稍后再试", "ERROR_LOBBY_IS_FULL"},
      {13, "登录失败次数过多,请稍后再试", "ERROR_TOO_MANY_ATTEMPTS"},
  };
  c.In([&] {
    for (const Row& r : rows) {
      EXPECT_EQ(Agent::GetErrorText(r.reason), r.text) << r.reason;
      EXPECT_EQ(Agent::GetError(r.reason), r.name) << r.reason;
    }
    c.gs->SetIsLoginByDevice(true);
    EXPECT_EQ(Agent::GetErrorText(1), "用户名和设备不匹配");
    c.gs->SetIsLoginByDevice(false);
    EXPECT_EQ(Agent::GetErrorText(1), "用户名或者密码不正确");
    const int errors = c.c().logger().Count(engine::LogType::Error);
    EXPECT_EQ(Agent::GetErrorText(99), "未知错误");
    EXPECT_EQ(Agent::GetError(99), "");
    // Two lookups of an unknown reason add just one error to the log, so only one of the two
    // functions reports it.
    EXPECT_EQ(c.c().logger().Count(engine::LogType::Error), errors + 1);
    EXPECT_EQ(Agent::GetRankType(Agent::RankType::KillRobot), "kill_robot_count");
    EXPECT_EQ(Agent::GetRankType(Agent::RankType::KillPlayer), "kill_player_count");
    EXPECT_EQ(Agent::GetRankType(Agent::RankType::Win), "win_rounds");
    EXPECT_EQ(Agent::GetRankType(static_cast<Agent::RankType>(7)), "");
    EXPECT_EQ(c.CountLogs("Unknown rank type 7"), 1);
  });
}

TEST_F(AgentTest, agent_OneInstanceAndRepliesNeverReachADestroyedAgent) {
  Client& c = NewClient();
  RegisterAndLogin(c, "kate");
  Agent* first = c.agent.get();
  c.In([&] { c.c().CreateNode("Agent2")->AddComponent<Agent>(); });
  // The duplicate is gone after one frame, and the first agent keeps both its place and its
  // session.
  StepAll();
  EXPECT_EQ(c.c().FindNode("Agent2"), nullptr);  // a later duplicate destroys its node
  EXPECT_EQ(Agent::Instance(&c.c()), first);
  EXPECT_EQ(engine::Provided<foundation::IAgent>(&c.c()), static_cast<foundation::IAgent*>(first));
  EXPECT_TRUE(first->IsLogined());

  bool answered = false;
  // As with Restart, the reply is still awaited when the node goes. Its callback holds a reference
  // to a local variable and must not run later.
  c.In([&] {
    first->GetRankList(20, Agent::RankType::Win, [&](const SprotoType::GetRankList::response&) { answered = true; });
    c.c().Destroy(&first->node());
  });
  StepFor(1);
  EXPECT_FALSE(answered);
  // The Ref turns empty once its agent is destroyed, while the raw pointer `first` keeps the old
  // address and must not be used from here on.
  EXPECT_FALSE(c.agent);
  EXPECT_EQ(Agent::Instance(&c.c()), nullptr);
  EXPECT_EQ(engine::Provided<foundation::IAgent>(&c.c()), nullptr);
}

}  // namespace
