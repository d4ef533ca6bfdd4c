// Matchmaking: against the local gate, offline, and against an agent that holds its replies.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "backend/matching.h"
#include "tests/backend/gate_client_fixture.h"

namespace {

using agenttest::Client;
using backend::Matching;
using Err = Matching::ErrorType;
using State = Matching::State;

// Records every event of a Matching.
struct Events {
  // Successes carry no data and are counted; failures keep their ErrorType in order of arrival, so
  // tests can check both how many came and which.
  int succeed = 0, startSucceed = 0;
  std::vector<Err> failed, errors, startFailed;
  // The subscriptions hold a pointer to this object, so it must not be moved or copied elsewhere
  // while the Matching can still raise events.
  void Watch(Matching& m) {
    m.MatchingSucceed.Subscribe([this] { ++succeed; });
    m.MatchingFailed.Subscribe([this](Err e) { failed.push_back(e); });
    m.MatchingErrorOccurred.Subscribe([this](Err e) { errors.push_back(e); });
    m.GameStartSucceed.Subscribe([this] { ++startSucceed; });
    m.GameStartFailed.Subscribe([this](Err e) { startFailed.push_back(e); });
  }
};

class MatchingTest : public agenttest::GateClientTest {
 protected:
  // The component is made inside the client's context and belongs to its node there; the reference
  // returned is good until that node is destroyed. Watching starts before any request is made, so
  // no event is missed.
  Matching& AddMatching(Client& c, Events& ev) {
    Matching* m = nullptr;
    c.In([&] { m = &c.c().CreateNode("Matching")->AddComponent<Matching>(); });
    ev.Watch(*m);
    return *m;
  }
};

// Without an agent the whole flow completes inside the calls themselves, which is why nothing here
// steps the clock.
TEST_F(MatchingTest, matching_OfflineMakesUpRoomAndRoster) {
  Client& c = NewClient("solo", {}, /*withAgent=*/false);
  // Eight seats at two per team make the four teams expected below.
  c.single.maxPlayers = 8;
  c.single.playerPerTeam = 2;
  c.In([&] {
    c.gs->SetUserId(42);
    c.gs->SetUsername("me");
  });
  Events ev;
  Matching& m = AddMatching(c, ev);
  EXPECT_TRUE(m.IsOffline());
  c.In([&] { m.StartMatching(); });
  EXPECT_EQ(ev.succeed, 1);
  EXPECT_EQ(m.CurrentState(), State::Matching);
  EXPECT_TRUE(m.updateIdle()) << "offline, nothing is asked of the gate";
  // The room name and the match id are both derived from the user id, 42.
  EXPECT_EQ(m.RoomName, "R42");
  EXPECT_EQ(m.MatchingId(), 42);
  EXPECT_EQ(m.TeamIdWhileWaiting, 1);
  EXPECT_EQ(m.CurrentPlayerCount, 8);
  // Matching alone gives no roster, so there are no teams to count until StartGame.
  EXPECT_FALSE(m.IsStartSucceed());
  EXPECT_EQ(m.TeamCount(), 0);

  c.In([&] { m.StartGame(); });
  EXPECT_EQ(ev.startSucceed, 1);
  EXPECT_EQ(m.CurrentState(), State::InGame);
  ASSERT_NE(m.PlayerInfos(), nullptr);
  const auto& roster = *m.PlayerInfos();
  ASSERT_EQ(roster.size(), 8u);
  // Seats fill team by team, index / playerPerTeam + 1: index 5 gives 5 / 2 + 1 = 3.
  const int teams[] = {1, 1, 2, 2, 3, 3, 4, 4};
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(roster[i].team_id(), teams[i]);
    // The local player takes the first seat with the real id and name; each robot's id is its
    // index and its name stays empty.
    EXPECT_EQ(roster[i].id(), i == 0 ? 42 : i);
    EXPECT_EQ(roster[i].name(), i == 0 ? "me" : "");
    EXPECT_EQ(roster[i].is_robot(), i != 0);
    EXPECT_GE(roster[i].ai_level(), 0);
    EXPECT_LE(roster[i].ai_level(), 3);
  }
  // PlayerCount leaves robots out, so it is 1 here although CurrentPlayerCount was 8.
  EXPECT_EQ(m.PlayerCount(), 1);
  EXPECT_EQ(m.TeamCount(), 4);
  EXPECT_EQ(c.CountLogs("0: name:me tid:1 pid:42 is_robot:False"), 1);

  // No robots to add without a backend.
  c.In([&] { m.AddRobot(1, 0, nullptr); });
  // A refused AddRobot is not harmless to the state: besides the log and the error event it drops
  // the component from InGame to Idle.
  EXPECT_EQ(c.CountLogs("Error: Can not add robot, current state must be Matching, but InGame"), 1);
  ASSERT_EQ(ev.errors.size(), 1u);
  EXPECT_EQ(ev.errors[0], Err::AddRobotFailed);
  EXPECT_EQ(m.CurrentState(), State::Idle);
}

// The match module's and the bot AI's draws, when installed, make up the offline roster.
struct FixedSources : backend::ITeamIdSource, backend::IAILevelSource {
  // Starting at 7 tells an installed source apart from the built-in team id 1 seen in the previous
  // test.
  int next = 7;
  int GenUnique() override { return next++; }
  int RandomAILevel() override { return 2; }
};

TEST_F(MatchingTest, matching_OfflineUsesInstalledTeamIdsAndLevels) {
  Client& c = NewClient("solo", {}, false);
  FixedSources sources;
  // Both sources are installed before matching starts, because the waiting team id is drawn in
  // StartMatching.
  engine::Provide<backend::ITeamIdSource>(c.c(), &sources);
  engine::Provide<backend::IAILevelSource>(c.c(), &sources);
  Events ev;
  Matching& m = AddMatching(c, ev);
  c.In([&] {
    m.StartMatching();
    m.AddRobot(1, 0, nullptr);  // offline: refused
  });
  // 7 is the first value GenUnique hands out, so nothing drew from the source before the waiting
  // team did.
  EXPECT_EQ(m.TeamIdWhileWaiting, 7);
  EXPECT_EQ(c.CountLogs("Error: Can not add robot in offline mode"), 1);
  EXPECT_EQ(m.CurrentState(), State::Idle);
  // The refused robot left the state at Idle, yet an offline StartGame still builds a roster from
  // there.
  c.In([&] { m.StartGame(); });
  for (const auto& p : *m.PlayerInfos()) EXPECT_EQ(p.ai_level(), 2);
}

// Two humans share a four-seat match; one robot is asked for by hand and the last seat is filled
// at the start, so 2 + 1 + 1 = 4.
TEST_F(MatchingTest, matching_TwoPlayersMeetInOneRoomWithRobots) {
  Client& a = NewClient("a");
  Client& b = NewClient("b");
  for (Client* c : {&a, &b}) {
    c->single.maxPlayers = 4;
    c->single.playerPerTeam = 1;
  }
  RegisterAndLogin(a, "anna");
  RegisterAndLogin(b, "ben");
  Events ea, eb;
  Matching& ma = AddMatching(a, ea);
  Matching& mb = AddMatching(b, eb);
  a.In([&] { ma.StartMatching(); });
  // The reply can only come in once the clients are stepped, so the intermediate state is visible
  // here.
  EXPECT_EQ(ma.CurrentState(), State::SendMatchingRequest);
  // The first player must be in a room before the second asks, so that the second joins that room.
  ASSERT_TRUE(StepUntil([&] { return ea.succeed == 1; }));
  b.In([&] { mb.StartMatching(); });
  ASSERT_TRUE(StepUntil([&] { return eb.succeed == 1; }));
  EXPECT_FALSE(ma.RoomName.empty());
  EXPECT_EQ(ma.RoomName, mb.RoomName);
  EXPECT_EQ(ma.MatchingId(), mb.MatchingId());
  // With one player per team, two humans can't share a team.
  EXPECT_NE(ma.TeamIdWhileWaiting, mb.TeamIdWhileWaiting);
  // The polls bring the first player the second one.
  ASSERT_TRUE(StepUntil([&] { return ma.CurrentPlayerCount == 2; }));

  bool robotAdded = false;
  a.In([&] {
    // The first argument is the AI level, which comes back in the reply as 3.
    ma.AddRobot(3, 0, [&](const SprotoType::AddRobot::response& r) {
      EXPECT_TRUE(r.ok());
      EXPECT_TRUE(r.robot().is_robot());
      EXPECT_EQ(r.robot().ai_level(), 3);
      robotAdded = true;
    });
  });
  ASSERT_TRUE(StepUntil([&] { return robotAdded; }));
  EXPECT_EQ(ma.CurrentState(), State::Matching);

  // Both clients ask to start before either is stepped, and the wait below needs both replies.
  a.In([&] { ma.StartGame(); });
  b.In([&] { mb.StartGame(); });
  EXPECT_EQ(ma.CurrentState(), State::SendStartingRequest);
  ASSERT_TRUE(StepUntil([&] { return ea.startSucceed == 1 && eb.startSucceed == 1; }));
  // Fatal checks, since the loop below indexes both rosters up to 3.
  ASSERT_EQ(ma.PlayerInfos()->size(), 4u);
  ASSERT_EQ(mb.PlayerInfos()->size(), 4u);
  std::set<std::string> humans;
  int robots = 0;
  for (size_t i = 0; i < 4; ++i) {
    const auto& pa = (*ma.PlayerInfos())[i];
    EXPECT_EQ(pa.id(), (*mb.PlayerInfos())[i].id());  // the same roster, in the same order
    if (pa.is_robot()) ++robots;
    else humans.insert(pa.name());
  }
  EXPECT_EQ(robots, 2);
  EXPECT_EQ(humans, (std::set<std::string>{"anna", "ben"}));
  // The count of humans is 2, whereas CurrentPlayerCount below includes the robots and is 4.
  EXPECT_EQ(ma.PlayerCount(), 2);
  EXPECT_EQ(ma.TeamCount(), 4);
  EXPECT_EQ(ma.CurrentPlayerCount, 4);
  EXPECT_TRUE(ea.failed.empty() && ea.errors.empty() && ea.startFailed.empty());
}

// A silent tag makes the gate withhold its answer to that one request, so each deadline can be
// reached while the login still works.
TEST_F(MatchingTest, matching_TimeoutsWhenTheGateStaysSilent) {
  Client& c = NewClient();
  RegisterAndLogin(c, "carl");
  Events ev;
  Matching& m = AddMatching(c, ev);
  server_.SetSilentTag(Protocol::StartMatching::Tag, true);
  c.In([&] { m.StartMatching(); });
  // The two waits bracket the five-second deadline: nothing has failed at 4.9 s, and exactly one
  // timeout has been raised by 5.1 s.
  StepFor(4.9);
  EXPECT_TRUE(ev.failed.empty());
  StepFor(0.2);
  ASSERT_EQ(ev.failed.size(), 1u);
  EXPECT_EQ(ev.failed[0], Err::MatchingTimeout);
  EXPECT_EQ(m.CurrentState(), State::Idle);
  EXPECT_TRUE(m.updateIdle());
  EXPECT_EQ(Matching::GetErrroText(Err::MatchingTimeout), "匹配超时");

  server_.SetSilentTag(Protocol::StartMatching::Tag, false);
  server_.SetSilentTag(Protocol::StartGame::Tag, true);
  c.In([&] { m.StartMatching(); });
  ASSERT_TRUE(StepUntil([&] { return ev.succeed == 1; }));
  c.In([&] {
    m.StartGame();
    m.StartGame();  // ignored while the first is pending
  });
  StepFor(5.1);
  ASSERT_EQ(ev.startFailed.size(), 1u);
  EXPECT_EQ(ev.startFailed[0], Err::StarGameTimeout);
  // A start that times out ends in InGame, unlike a matching timeout, which goes back to Idle. No
  // reply came, so there is no roster and PlayerInfos stays null; callers must check it even in
  // this state.
  EXPECT_EQ(m.CurrentState(), State::InGame);
  EXPECT_TRUE(m.updateIdle());
  EXPECT_EQ(m.PlayerInfos(), nullptr);
}

// Having an agent makes the component online even before login, so the refusal is IsNotLogined
// rather than a made-up offline match.
TEST_F(MatchingTest, matching_RefusalsAndLogout) {
  Client& c = NewClient();
  Events ev;
  Matching& m = AddMatching(c, ev);
  EXPECT_FALSE(m.IsOffline());
  // An agent that is not logged in.
  c.In([&] { m.StartMatching(); });
  // The refusal is raised within the call; no step is needed.
  ASSERT_EQ(ev.failed.size(), 1u);
  EXPECT_EQ(ev.failed[0], Err::IsNotLogined);

  RegisterAndLogin(c, "dina");
  c.In([&] { m.StartMatching(); });
  c.In([&] { m.StartMatching(); });  // twice: matching ends
  ASSERT_EQ(ev.failed.size(), 2u);
  // The second call fails and resets the state to Idle, but it does not cancel the request already
  // sent. That is why the success below can still bring the component back to Matching.
  EXPECT_EQ(ev.failed[1], Err::AlreadyInMatching);
  EXPECT_EQ(m.CurrentState(), State::Idle);
  // The first request's reply still arrives and is taken.
  ASSERT_TRUE(StepUntil([&] { return ev.succeed == 1; }));
  EXPECT_EQ(m.CurrentState(), State::Matching);

  // Logged out while matching: the next poll reports it.
  c.In([&] { c.agent->Logout(); });
  ASSERT_TRUE(StepUntil([&] { return !ev.errors.empty(); }));
  EXPECT_EQ(ev.errors[0], Err::IsNotLogined);
  EXPECT_EQ(m.CurrentState(), State::Idle);
  EXPECT_EQ(Matching::GetErrroText(Err::IsNotLogined), "玩家尚未登录");
  EXPECT_EQ(Matching::GetErrroText(Err::AlreadyInMatching), "已经处在匹配状态");
  EXPECT_EQ(Matching::GetErrroText(Err::StarGameTimeout), "开始游戏超时");
  // This call logs, so it runs inside the client's context, where the next check counts the line.
  // An unknown value gives an empty text.
  c.In([&] { EXPECT_EQ(Matching::GetErrroText(static_cast<Err>(9)), ""); });
  EXPECT_EQ(c.CountLogs("Error: Unknown ErrorType 9"), 1);
}

// The second client is the witness: its player count can fall from 2 to 1 only if the gate learned
// that the first one left.
TEST_F(MatchingTest, matching_DestroyedWhileMatchingLeavesTheMatch) {
  Client& a = NewClient("a");
  Client& b = NewClient("b");
  RegisterAndLogin(a, "eve");
  RegisterAndLogin(b, "fred");
  Events ea, eb;
  Matching& ma = AddMatching(a, ea);
  Matching& mb = AddMatching(b, eb);
  a.In([&] { ma.StartMatching(); });
  ASSERT_TRUE(StepUntil([&] { return ea.succeed == 1; }));
  b.In([&] { mb.StartMatching(); });
  ASSERT_TRUE(StepUntil([&] { return eb.succeed == 1 && mb.CurrentPlayerCount == 2; }));

  // From here ma refers to a destroyed component and must not be used; the checks go through mb
  // and the logs.
  a.In([&] { a.c().Destroy(&ma.node()); });
  ASSERT_TRUE(StepUntil([&] { return mb.CurrentPlayerCount == 1; }));
  EXPECT_EQ(a.CountLogs("Stop matching failed"), 0);
}

// An agent that holds every matching reply until the test hands it out.
class HoldingAgent : public backend::Agent {
 public:
  // Starts true so that Matching gets past its login check without any account.
  bool logined = true;
  bool IsLogined() const override { return logined; }
  std::vector<int64_t> sentIds;  // matching_id of every request that carries one, in order
  std::vector<std::string> sent;
  // One slot per kind of request: a newer request replaces the held handler, so a test that needs
  // an older one must copy it first.
  StartMatchingHandler startMatching;
  GetMatchingStatusHandler status;
  StopMatchingHandler stop;
  StartGameHandler startGame;
  // This request carries no match id, so it adds to sent but not to sentIds; the two lists don't
  // line up by index.
  void StartMatching(const SprotoType::StartMatching::request&, StartMatchingHandler cb) override {
    sent.push_back("StartMatching");
    startMatching = std::move(cb);
  }
  void GetMatchingStatus(const SprotoType::GetMatchingStatus::request& r, GetMatchingStatusHandler cb) override {
    sent.push_back("GetMatchingStatus");
    sentIds.push_back(r.matching_id());
    status = std::move(cb);
  }
  void StopMatching(const SprotoType::StopMatching::request& r, StopMatchingHandler cb) override {
    sent.push_back("StopMatching");
    sentIds.push_back(r.matching_id());
    stop = std::move(cb);
  }
  void StartGame(const SprotoType::StartGame::request& r, StartGameHandler cb) override {
    sent.push_back("StartGame");
    sentIds.push_back(r.matching_id());
    startGame = std::move(cb);
  }
};

class HeldMatchingTest : public MatchingTest {
 protected:
  // The base SetUp runs first, since NewClient relies on the fixture. The client is made without
  // its usual agent, so the HoldingAgent is the one that Matching finds.
  void SetUp() override {
    MatchingTest::SetUp();
    client_ = &NewClient("held", {}, false);
    client_->In([&] { agent_ = &client_->c().CreateNode("Agent")->AddComponent<HoldingAgent>(); });
    Step(*client_);
  }
  Client* client_ = nullptr;
  HoldingAgent* agent_ = nullptr;
};

TEST_F(HeldMatchingTest, matching_WholeMatchIdGoesBackToTheBackend) {
  Client& c = *client_;
  Events ev;
  Matching& m = AddMatching(c, ev);
  // The low 32 bits hold 77 and the higher ones 3, so an id cut to 32 bits would read 77 and
  // differ visibly from the full one.
  const int64_t bigId = (int64_t{3} << 32) + 77;
  c.In([&] { m.StartMatching(); });
  SprotoType::StartMatching::response r;
  r.set_matching_id(bigId);
  r.set_room_name("room-1");
  r.set_team_id(5);
  r.set_player_count(1);
  c.In([&] { agent_->startMatching(r); });
  // MatchingId is the shortened form for display or lookup in int-sized places; FullMatchingId
  // keeps all 64 bits.
  EXPECT_EQ(m.MatchingId(), 77);
  EXPECT_EQ(m.FullMatchingId(), bigId);
  EXPECT_EQ(m.TeamIdWhileWaiting, 5);

  StepFor(0.52);  // one poll after 0.5 s
  ASSERT_EQ(agent_->sent.back(), "GetMatchingStatus");
  c.In([&] { m.StopMatching(); });
  c.In([&] { m.StartGame(); });
  // One entry each for the poll, the stop and the start. The start follows the stop and still
  // carries the whole id.
  EXPECT_EQ(agent_->sentIds, (std::vector<int64_t>{bigId, bigId, bigId}));
}

TEST_F(HeldMatchingTest, matching_PollingLateRepliesAndFailedStatus) {
  Client& c = *client_;
  Events ev;
  Matching& m = AddMatching(c, ev);
  c.In([&] { m.StartMatching(); });
  // Just past the five-second deadline, with the request's handler still held by the agent.
  StepFor(5.1);
  ASSERT_EQ(ev.failed, (std::vector<Err>{Err::MatchingTimeout}));
  // A reply after the deadline still counts.
  SprotoType::StartMatching::response r;
  r.set_matching_id(9);
  c.In([&] { agent_->startMatching(r); });
  EXPECT_EQ(ev.succeed, 1);
  EXPECT_EQ(m.CurrentState(), State::Matching);

  // A poll each interval, answered or not.
  agent_->sent.clear();
  // Polls fall due at about 0.5, 1.0, 1.5 and 2.0 s, which makes four. None was answered, so an
  // outstanding poll does not hold up the next.
  StepFor(2.1);
  EXPECT_EQ(std::count(agent_->sent.begin(), agent_->sent.end(), "GetMatchingStatus"), 4);
  SprotoType::GetMatchingStatus::response ok;
  ok.set_ok(true);
  ok.set_player_count(3);
  c.In([&] { agent_->status(ok); });
  EXPECT_EQ(m.CurrentPlayerCount, 3);
  SprotoType::GetMatchingStatus::response bad;
  bad.set_ok(false);
  bad.set_reason(AgentCodes::ERROR_MATCH_NOT_FOUND);
  // No step lies between the two replies, so this calls the same held handler a second time, now
  // with a refusal.
  c.In([&] { agent_->status(bad); });
  EXPECT_EQ(c.CountLogs("Warning: GetMatchingStatus failed: ERROR_MATCH_NOT_FOUND"), 1);
  // The first entry is the timeout from the start of the test. A failed status ends matching,
  // where a good one merely updates the count.
  ASSERT_EQ(ev.failed.size(), 2u);
  EXPECT_EQ(ev.failed[1], Err::MatchingInternalError);
  EXPECT_EQ(m.CurrentState(), State::Idle);

  // A StartGame refusal ends in game with the internal error.
  c.In([&] { m.StartMatching(); });
  c.In([&] { agent_->startMatching(r); });
  c.In([&] { m.StartGame(); });
  SprotoType::StartGame::response no;
  no.set_ok(false);
  no.set_reason(AgentCodes::ERROR_MATCH_HAS_STARTED);
  // The refusal is handed over directly; the state is InGame afterwards, just as after a start
  // timeout.
  c.In([&] { agent_->startGame(no); });
  EXPECT_EQ(ev.startFailed, (std::vector<Err>{Err::MatchingInternalError}));
  EXPECT_EQ(m.CurrentState(), State::InGame);
  EXPECT_EQ(c.CountLogs("Warning: Start game failed: ERROR_MATCH_HAS_STARTED"), 1);
}

TEST_F(HeldMatchingTest, matching_RepliesAfterDestructionChangeNothing) {
  Client& c = *client_;
  Events ev;
  Matching& m = AddMatching(c, ev);
  c.In([&] { m.StartMatching(); });
  SprotoType::StartMatching::response r;
  r.set_matching_id(11);
  c.In([&] { agent_->startMatching(r); });
  // Long enough for one poll, so that a status request is outstanding when the component goes.
  StepFor(0.52);
  ASSERT_TRUE(agent_->status);
  // A copy, so the test keeps this handler whatever the agent's slot holds later.
  auto pendingStatus = agent_->status;

  c.In([&] { c.c().Destroy(&m.node()); });
  StepAll();
  // Destruction while matching sends the stop by itself; the test never calls StopMatching.
  EXPECT_EQ(agent_->sent.back(), "StopMatching");
  SprotoType::GetMatchingStatus::response ok;
  ok.set_ok(true);
  SprotoType::StopMatching::response stopped;
  stopped.set_ok(true);
  // Both handlers now run without their Matching. The status handler has to notice this and just
  // warn, since touching the component would be a use after free.
  c.In([&] {
    pendingStatus(ok);
    agent_->stop(stopped);
  });
  EXPECT_EQ(c.CountLogs("Warning: Get matching status while Matching object was destroyed"), 1);
  // Still the one success from before the destruction; the late replies raised no further one.
  EXPECT_EQ(ev.succeed, 1);
}

}  // namespace
