// The gate over real loopback TCP, driven with the project's own frames and records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "backend/sproto/pack.h"
#include "server/gate/gate_server.h"
#include "server/gate/matchmaker.h"
#include "tests/gate/gate_server_fixture.h"

namespace {

using namespace gatetest;  // NOLINT: the fixture and its names

TEST_F(GateServerTest, StartsOnAnEphemeralPortAndStopsCleanly) {
  StartServer();
  EXPECT_TRUE(server_.IsRunning());
  EXPECT_NE(server_.Port(), 0);
  auto c = Connect();
  auto h = c->Call<P::Handshake>(nullptr);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->msg(), settings_.handshakeMessage);
  // Stopping has to end the live link too, not just the listening: the client sees its connection
  // close without doing anything itself.
  server_.Stop();
  EXPECT_FALSE(server_.IsRunning());
  EXPECT_EQ(server_.Port(), 0);
  EXPECT_TRUE(c->WaitClosed(Ms(5000)));
  // A repeated Stop must do no harm, because TearDown calls it once more after whatever the test
  // did.
  server_.Stop();
}

TEST_F(GateServerTest, RefusesABusyPortAndAnUnopenableStore) {
  StartServer();
  gate::GateServer second;
  gate::GateSettings s = settings_;
  s.port = server_.Port();
  // A store path of its own leaves the busy port as the one reason for the refusal.
  s.databasePath = (dir_ / "second.db").string();
  EXPECT_FALSE(second.Start(s));
  EXPECT_FALSE(second.IsRunning());
  // Port 0 takes the port conflict away, so now the store is what fails: its parent directories do
  // not exist. The same object is used again, which means a refused Start must leave it ready for
  // another try.
  s.port = 0;
  s.databasePath = (dir_ / "missing" / "dir" / "x.db").string();
  EXPECT_FALSE(second.Start(s));
}

TEST_F(GateServerTest, RegisterAndLoginByName) {
  StartServer();
  auto c = Connect();
  EXPECT_EQ(Register(*c, "alice", "5f4dcc3b5aa765d61d8327deb882cf99"), 0);
  // The name alone decides here; a different secret does not make it a new account.
  EXPECT_EQ(Register(*c, "alice", "other"), gate::reason::kUserAlreadyExist);

  auto ok = Login(*c, "alice", "5f4dcc3b5aa765d61d8327deb882cf99");
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok());
  EXPECT_EQ(ok->reason(), 0);
  EXPECT_GT(ok->user().id(), 0);
  // User ids stay below the robots' range, so a roster can hold both without a clash.
  EXPECT_LT(ok->user().id(), gate::Matchmaker::kRobotIdBase);
  EXPECT_EQ(ok->user().username(), "alice");
  EXPECT_EQ(ok->user().total_rounds(), 0);

  struct Case {
    const char* what;
    std::string name, secret;
    int64_t version;
    // An unknown name and a wrong digest share reason 1, so the reply does not tell whether an
    // account exists. The last two cases carry the right digest and still fail with 4: versions
    // 1000 and 2001 are both refused where 1001 is accepted.
    int reason;
  } cases[] = {
      {"wrong digest", "alice", "5f4dcc3b5aa765d61d8327deb882cf98", kVersion, 1},
      {"unknown user", "nobody", "5f4dcc3b5aa765d61d8327deb882cf99", kVersion, 1},
      {"empty password", "alice", "", kVersion, 1},
      {"old client", "alice", "5f4dcc3b5aa765d61d8327deb882cf99", 1000, 4},
      {"newer client", "alice", "5f4dcc3b5aa765d61d8327deb882cf99", 2001, 4},
  };
  for (const auto& k : cases) {
    // A new link per case, so that no earlier attempt on the same connection can influence the
    // answer.
    auto other = Connect();
    auto r = Login(*other, k.name, k.secret, k.version);
    ASSERT_TRUE(r) << k.what;
    EXPECT_FALSE(r->ok()) << k.what;
    EXPECT_EQ(r->reason(), k.reason) << k.what;
    // A refusal must not carry account data along with its reason.
    EXPECT_FALSE(r->HasUser()) << k.what;
  }
}

TEST_F(GateServerTest, RegistrationRefusesBadNamesAndSecrets) {
  StartServer();
  auto c = Connect();
  struct Case {
    const char* what;
    std::string name, secret;
  } cases[] = {
      {"empty name", "", "d"},
      {"control character", "a\nb", "d"},
      {"too long", std::string(65, 'a'), "d"},
      {"broken UTF-8", "a\xff", "d"},
      {"empty secret", "carol", ""},
      {"huge secret", "carol", std::string(1000, 'x')},
  };
  // All cases share one link, which also shows that a refused registration does not cost the
  // client its connection.
  for (const auto& k : cases) {
    EXPECT_EQ(Register(*c, k.name, k.secret), gate::reason::kInvalidUsernameOrPassword) << k.what;
  }
  // Four characters that take twelve bytes in UTF-8: names outside ASCII are valid and must come
  // back unchanged, unlike the broken sequence above.
  EXPECT_EQ(Register(*c, "玩家一号", "d"), 0);
  auto l = Login(*c, "玩家一号", "d");
  ASSERT_TRUE(l && l->ok());
  EXPECT_EQ(l->user().username(), "玩家一号");
}

TEST_F(GateServerTest, DeviceAccountsAreFoundByTheirDevice) {
  StartServer();
  auto c = Connect();
  const std::string device = "a1b2c3d4e5f60718";
  EXPECT_EQ(Register(*c, "bob", device, true), 0);
  // Two separate uniqueness rules: first a new name on a known device, then a known name on a new
  // device. Each has its own reason.
  EXPECT_EQ(Register(*c, "bob2", device, true), gate::reason::kDeviceAlreadyExist);
  EXPECT_EQ(Register(*c, "bob", "another-device", true), gate::reason::kUserAlreadyExist);

  // A fresh installation does not know its name: the device finds the account.
  for (const std::string& name : {std::string("bob"), std::string(""), std::string("someone")}) {
    auto other = Connect();
    // The device string travels in the password field. The right name, an empty one and a wrong
    // one must all lead to the same account, and the reply supplies the real name.
    auto l = Login(*other, name, device);
    ASSERT_TRUE(l) << name;
    EXPECT_TRUE(l->ok()) << name;
    EXPECT_EQ(l->user().username(), "bob") << name;
  }
  auto bad = Connect();
  // One digit differs from the registered device. The correct name does not help, as it is the
  // device that proves the account.
  auto l = Login(*bad, "bob", "a1b2c3d4e5f60719");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->reason(), gate::reason::kInvalidUsernameOrPassword);
  // A device account has no password to change.
  SprotoType::ChangePassword::request cp;
  cp.set_username("bob");
  cp.set_old_password(device);
  cp.set_new_password("new");
  // The old password given here is the registered device string itself, so the refusal comes from
  // the kind of account and not from a mismatch.
  auto r = bad->Call<P::ChangePassword>(&cp);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result(), gate::reason::kInvalidUsernameOrPassword);
}

TEST_F(GateServerTest, ChangePasswordNeedsTheOldOne) {
  StartServer();
  auto c = Connect();
  ASSERT_EQ(Register(*c, "dora", "old"), 0);
  // Maps a missing reply to -1, so that a time-out cannot pass for the success value 0. The
  // request names its account, and this link has registered but not logged in.
  auto change = [&](const std::string& from, const std::string& to) {
    SprotoType::ChangePassword::request r;
    r.set_username("dora");
    r.set_old_password(from);
    r.set_new_password(to);
    auto resp = c->Call<P::ChangePassword>(&r);
    return resp ? resp->result() : -1;
  };
  // The refusals come first on purpose: the later change from "old" works only if neither of them
  // altered the stored password.
  EXPECT_EQ(change("wrong", "new"), gate::reason::kInvalidUsernameOrPassword);
  EXPECT_EQ(change("old", ""), gate::reason::kInvalidUsernameOrPassword);
  EXPECT_EQ(change("old", "new"), 0);
  // Both halves matter: the old password must stop working and the new one must start.
  EXPECT_FALSE(Login(*Connect(), "dora", "old")->ok());
  EXPECT_TRUE(Login(*Connect(), "dora", "new")->ok());
}

TEST_F(GateServerTest, ALoginWhileLoggedInElsewhereIsRefusedUntilThatLinkFallsSilent) {
  // Set before StartServer, which hands the settings to the gate. The limit is short enough to run
  // out within the test, yet long compared with a loopback round trip.
  settings_.heartbeatSilenceLimitMs = 400;
  StartServer();
  auto first = Connect();
  int64_t id = Join(*first, "erin");
  EXPECT_EQ(server_.LoggedInCount(), 1);

  // The first link is live: the second login is refused and nothing changes for the first.
  auto second = Connect();
  // This round trip makes the first link speak just before the rival login, so it is well inside
  // the 400 ms limit when the gate judges it.
  ASSERT_TRUE(Alive(*first));
  auto refused = Login(*second, "erin", "digest-erin");
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok());
  EXPECT_EQ(refused->reason(), gate::reason::kLoginInOtherDevice);
  EXPECT_TRUE(Alive(*first));
  EXPECT_TRUE(first->WaitHeartbeats(2, Ms(5000)));
  // Still one: the refused link is not counted as logged in.
  EXPECT_EQ(server_.LoggedInCount(), 1);
  // A wrong password is still a wrong password, whoever is logged in.
  auto wrong = Login(*second, "erin", "not-it");
  ASSERT_TRUE(wrong);
  // Credentials are judged before the other login is considered. With the opposite order a wrong
  // password would get kLoginInOtherDevice.
  EXPECT_EQ(wrong->reason(), gate::reason::kInvalidUsernameOrPassword);

  // The same link may log in again.
  auto again = Login(*first, "erin", "digest-erin");
  // The link that holds the login does not count as elsewhere, so repeating it there succeeds.
  ASSERT_TRUE(again && again->ok());

  // Once the first link has said nothing past the limit, the new login replaces it.
  first->Drain(Ms(600));
  // The first client went on receiving during the drain, but its heartbeat handler answers
  // nothing. After 600 ms it is therefore silent past the 400 ms limit, although its connection is
  // still open.
  auto l = Login(*second, "erin", "digest-erin");
  ASSERT_TRUE(l && l->ok());
  EXPECT_EQ(l->user().id(), id);
  EXPECT_TRUE(first->WaitClosed(Ms(5000)));
  EXPECT_TRUE(Alive(*second));
  // The replacement moves the login instead of adding one: the old link closes and the count stays
  // at 1.
  EXPECT_EQ(server_.LoggedInCount(), 1);
  EXPECT_TRUE(second->WaitHeartbeats(2, Ms(5000)));
}

TEST_F(GateServerTest, HeartbeatsFollowTheLoginAndTheHooks) {
  StartServer();
  auto c = Connect();
  ASSERT_EQ(Register(*c, "finn", "d"), 0);
  // Registering alone must not start heartbeats. The wait spans several intervals, so a wrongly
  // started timer would show.
  c->Drain(kShort);
  EXPECT_EQ(c->heartbeats(), 0) << "no heartbeat before login";
  ASSERT_TRUE(Login(*c, "finn", "d")->ok());
  EXPECT_TRUE(c->WaitHeartbeats(3, Ms(5000)));

  server_.SetHeartbeatsEnabled(false);
  c->Drain(Ms(100));  // one may have been on its way
  // Sampled after the short drain, so a heartbeat already under way when the hook was set is not
  // mistaken for a new one.
  int before = c->heartbeats();
  c->Drain(kShort);
  EXPECT_EQ(c->heartbeats(), before);
  server_.SetHeartbeatsEnabled(true);
  EXPECT_TRUE(c->WaitHeartbeats(2, Ms(5000)));

  ASSERT_TRUE(c->Send<P::Logout>(nullptr));
  // Logout brings no reply to wait for, so this pause gives the gate time to handle it before the
  // counter is read.
  c->Drain(Ms(100));
  before = c->heartbeats();
  c->Drain(kShort);
  EXPECT_EQ(c->heartbeats(), before) << "no heartbeat after logout";
  EXPECT_EQ(server_.LoggedInCount(), 0);
}

TEST_F(GateServerTest, AFullMatchGivesEveryPlayerTheSameRoster) {
  StartServer();
  auto a = Connect();
  auto b = Connect();
  int64_t ida = Join(*a, "master");
  int64_t idb = Join(*b, "第二位");

  SprotoType::StartMatching::request sm;
  sm.set_mode(3);
  sm.set_friend_team_id(0);
  // Teams of 2 in a match of 6 places make 3 teams, which the roster is checked against below.
  sm.set_player_per_team(2);
  sm.set_max_player_count(6);
  sm.set_always_new_match(false);
  sm.set_can_only_join_robot(false);
  auto ta = a->Call<P::StartMatching>(&sm);
  auto tb = b->Call<P::StartMatching>(&sm);
  ASSERT_TRUE(ta && tb);
  // The second identical request must join the waiting match rather than open another, so id and
  // room name agree and the count reaches 2.
  EXPECT_EQ(ta->matching_id(), tb->matching_id());
  EXPECT_EQ(ta->room_name(), tb->room_name());
  EXPECT_FALSE(ta->room_name().empty());
  EXPECT_EQ(tb->player_count(), 2);
  EXPECT_EQ(tb->state(), 0);
  EXPECT_GT(ta->matching_id(), 0);
  // The id has to be positive and fit a signed 32-bit integer.
  EXPECT_LE(ta->matching_id(), 2147483647);
  EXPECT_FALSE(ta->HasProps());

  SprotoType::GetMatchingStatus::request st;
  st.set_matching_id(ta->matching_id());
  auto status = b->Call<P::GetMatchingStatus>(&st);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->ok());
  EXPECT_EQ(status->state(), 0);
  EXPECT_EQ(status->player_count(), 2);

  // The master's robot schedule: one ally, one of any team; no matching id is sent.
  SprotoType::AddRobot::request ar;
  // The friend id picks the team: naming the master puts the robot beside the master, as the team
  // check below confirms.
  ar.set_friend_id(ida);
  ar.set_ai_level(1);
  auto ally = a->Call<P::AddRobot>(&ar);
  ASSERT_TRUE(ally);
  ASSERT_TRUE(ally->ok()) << ally->reason();
  EXPECT_TRUE(ally->robot().is_robot());
  EXPECT_EQ(ally->robot().team_id(), ta->team_id());
  EXPECT_EQ(ally->robot().ai_level(), 1);
  // No player has this id, so the request is refused and adds no robot to the match.
  ar.set_friend_id(9999);
  auto noFriend = a->Call<P::AddRobot>(&ar);
  ASSERT_TRUE(noFriend);
  EXPECT_EQ(noFriend->reason(), gate::reason::kFriendNotFound);

  SprotoType::StartGame::request sg;
  sg.set_matching_id(ta->matching_id());
  // The first call starts the match with robots in the free places. The second must return that
  // same roster, not build one of its own.
  auto ra = a->Call<P::StartGame>(&sg);
  auto rb = b->Call<P::StartGame>(&sg);
  ASSERT_TRUE(ra && rb);
  ASSERT_TRUE(ra->ok());
  ASSERT_TRUE(rb->ok());
  const auto& pa = ra->players();
  const auto& pb = rb->players();
  // Two players, the ally added above and three more robots make up the 6 places.
  ASSERT_EQ(pa.size(), 6u);
  ASSERT_EQ(pb.size(), pa.size());
  std::set<int64_t> ids;
  std::map<int64_t, int> perTeam;
  // Compares both rosters place by place, so the order has to match as well as the contents. The
  // set catches a repeated id, since insert reports false for one it already holds.
  for (size_t i = 0; i < pa.size(); ++i) {
    EXPECT_EQ(pa[i].id(), pb[i].id()) << i;
    EXPECT_EQ(pa[i].name(), pb[i].name()) << i;
    EXPECT_EQ(pa[i].team_id(), pb[i].team_id()) << i;
    EXPECT_EQ(pa[i].is_robot(), pb[i].is_robot()) << i;
    EXPECT_EQ(pa[i].ai_level(), pb[i].ai_level()) << i;
    EXPECT_TRUE(ids.insert(pa[i].id()).second) << "ids are distinct";
    perTeam[pa[i].team_id()]++;
    if (pa[i].is_robot()) {
      EXPECT_NE(pa[i].id(), ida);
      EXPECT_NE(pa[i].id(), idb);
      EXPECT_GE(pa[i].ai_level(), 0);
      EXPECT_LE(pa[i].ai_level(), 3);
    } else if (pa[i].id() == ida) {
      EXPECT_EQ(pa[i].name(), "master");
      EXPECT_EQ(pa[i].team_id(), ta->team_id());
    } else {
      EXPECT_EQ(pa[i].id(), idb);
      EXPECT_EQ(pa[i].name(), "第二位");
      EXPECT_EQ(pa[i].team_id(), tb->team_id());
    }
  }
  // Robots must even out the teams: 6 places in 3 teams of exactly 2.
  EXPECT_EQ(perTeam.size(), 3u);
  for (auto& [team, n] : perTeam) EXPECT_EQ(n, 2) << team;
  // The robot added while waiting keeps the id that was announced for it.
  EXPECT_TRUE(ids.count(ally->robot().id()));

  status = a->Call<P::GetMatchingStatus>(&st);
  ASSERT_TRUE(status);
  // The state has gone from 0 to 1, and the count now includes the robots: 6 where it was 2.
  EXPECT_EQ(status->state(), 1);
  EXPECT_EQ(status->player_count(), 6);
  SprotoType::StopMatching::request stop;
  stop.set_matching_id(ta->matching_id());
  auto stopped = a->Call<P::StopMatching>(&stop);
  ASSERT_TRUE(stopped);
  // Once started, a match can no longer be left this way.
  EXPECT_EQ(stopped->reason(), gate::reason::kMatchHasStarted);
}

TEST_F(GateServerTest, AWaitingMatchStartsByItselfAfterTheWait) {
  // Short enough that the match starts unprompted: no StartGame is sent until the state has
  // changed.
  settings_.matchWaitMs = 50;
  StartServer();
  auto a = Connect();
  Join(*a, "solo");
  SprotoType::StartMatching::request sm;
  sm.set_player_per_team(1);
  sm.set_max_player_count(4);
  auto t = a->Call<P::StartMatching>(&sm);
  ASSERT_TRUE(t);
  SprotoType::GetMatchingStatus::request st;
  st.set_matching_id(t->matching_id());
  int64_t state = 0;
  // Polls at most 200 times with 20 ms pauses, about 4 seconds plus the calls, and leaves as soon
  // as the state is no longer 0.
  for (int i = 0; i < 200 && state == 0; ++i) {
    auto s = a->Call<P::GetMatchingStatus>(&st);
    ASSERT_TRUE(s && s->ok());
    state = s->state();
    if (state == 0) a->Drain(Ms(20));
  }
  EXPECT_EQ(state, 1);
  SprotoType::StartGame::request sg;
  sg.set_matching_id(t->matching_id());
  // StartGame on a match that started by itself still succeeds and fetches the roster: one player
  // and three robots.
  auto r = a->Call<P::StartGame>(&sg);
  ASSERT_TRUE(r && r->ok());
  EXPECT_EQ(r->players().size(), 4u);
}

TEST_F(GateServerTest, MatchingNeedsALogin) {
  StartServer();
  auto c = Connect();
  SprotoType::StopMatching::request stop;
  stop.set_matching_id(1);
  // The id is arbitrary: without a login the answer is kPlayerNotFound, whatever match is named.
  auto r = c->Call<P::StopMatching>(&stop);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ok());
  EXPECT_EQ(r->reason(), gate::reason::kPlayerNotFound);
  SprotoType::StartGame::request sg;
  auto g = c->Call<P::StartGame>(&sg);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->reason(), gate::reason::kPlayerNotFound);
  EXPECT_TRUE(g->players().empty());
  // StartMatching's reply has no reason: it is not answered, and the client's deadline ends it.
  SprotoType::StartMatching::request sm;
  // The short time-out is deliberate, as this call is expected to use all of it. The next line
  // shows that the unanswered request did not cost the link.
  EXPECT_FALSE(c->Call<P::StartMatching>(&sm, kShort));
  EXPECT_TRUE(Alive(*c));
}

TEST_F(GateServerTest, RankListsFollowEndBattleAndReset) {
  StartServer();
  auto a = Connect(), b = Connect(), c = Connect();
  int64_t ia = Join(*a, "ann"), ib = Join(*b, "ben"), ic = Join(*c, "cat");
  // EndBattle is sent without a reply, so the helper can check only that it went out; the stored
  // totals are read later.
  auto battle = [](Client& cl, bool win, int64_t robots, int64_t players) {
    SprotoType::EndBattle::request r;
    r.set_rank(win ? 1 : 2);
    r.set_is_win(win);
    r.set_kill_robot(robots);
    r.set_kill_player(players);
    EXPECT_TRUE(cl.Send<P::EndBattle>(&r));
  };
  // Each round of results needs a started match behind it, so a second match is played before Ann
  // and Ben report again. Cat stays at one round.
  ASSERT_TRUE(PlayMatch({a.get(), b.get(), c.get()}));
  battle(*a, true, 0, 3);
  battle(*b, true, 5, 1);
  battle(*c, false, 2, -7);  // a negative count adds nothing
  ASSERT_TRUE(PlayMatch({a.get(), b.get()}));
  battle(*a, false, 1, 0);
  battle(*b, true, 0, 0);
  // Each connection is handled in order: a round trip on it means its battles are stored.
  ASSERT_TRUE(Alive(*a) && Alive(*b) && Alive(*c));
  auto rank = [&](const std::string& type, int64_t count) {
    SprotoType::GetRankList::request r;
    r.set_count(count);
    r.set_type(type);
    auto resp = a->Call<P::GetRankList>(&r);
    std::vector<int64_t> ids;
    if (resp) {
      for (auto& u : resp->users()) ids.push_back(u.id());
    }
    return ids;
  };
  // Totals after both matches: Ann has 1 win, 1 robot and 3 players; Ben has 2, 5 and 1; Cat has
  // 0, 2 and 0. Each type therefore gives a different order, and the count of 2 in the last list
  // cuts Cat off.
  EXPECT_EQ(rank("win_rounds", 10), (std::vector<int64_t>{ib, ia, ic}));
  EXPECT_EQ(rank("kill_robot_count", 10), (std::vector<int64_t>{ib, ic, ia}));
  EXPECT_EQ(rank("kill_player_count", 2), (std::vector<int64_t>{ia, ib}));
  // An unknown type, a count of zero and a negative count all yield an empty list.
  EXPECT_TRUE(rank("gold", 10).empty());
  EXPECT_TRUE(rank("win_rounds", 0).empty());
  EXPECT_EQ(rank("win_rounds", -1).size(), 0u);

  SprotoType::GetRankList::request r;
  r.set_count(1);
  r.set_type("win_rounds");
  // Asked by Cat, who is last: the list depends on the type and count, not on who asks.
  auto top = c->Call<P::GetRankList>(&r);
  ASSERT_TRUE(top && top->users().size() == 1);
  const auto& u = top->users()[0];
  EXPECT_EQ(u.username(), "ben");
  EXPECT_EQ(u.rank(), 1);
  EXPECT_EQ(u.total_rounds(), 2);
  EXPECT_EQ(u.win_rounds(), 2);
  EXPECT_EQ(u.kill_robot_count(), 5);
  EXPECT_EQ(u.kill_player_count(), 1);

  ASSERT_TRUE(b->Send<P::ResetPlayer>(nullptr));
  // The reset has no reply either; a round trip on Ben's link shows that it has been handled.
  ASSERT_TRUE(Alive(*b));
  // Ben's 2 wins are gone, so Ann leads with 1. Ben and Cat tie at 0, and the earlier account is
  // expected first.
  EXPECT_EQ(rank("win_rounds", 10), (std::vector<int64_t>{ia, ib, ic}));
  // Read back by logging in again on the accounts' own links.
  auto relog = Login(*b, "ben", "digest-ben");
  ASSERT_TRUE(relog && relog->ok());
  EXPECT_EQ(relog->user().total_rounds(), 0);
  auto cat = Login(*c, "cat", "digest-cat");
  // The -7 was neither subtracted nor allowed to spoil the rest of that result: the 2 robots still
  // count.
  EXPECT_EQ(cat->user().kill_player_count(), 0);
  EXPECT_EQ(cat->user().kill_robot_count(), 2);

  // Without a login the request is answered, but with an empty list.
  auto anon = Connect();
  SprotoType::GetRankList::request ar;
  ar.set_count(10);
  ar.set_type("win_rounds");
  auto none = anon->Call<P::GetRankList>(&ar);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->users().empty());
}

TEST_F(GateServerTest, RecordsAreTimeStampedAndReadBackNewestFirst) {
  StartServer();
  auto c = Connect();
  Join(*c, "gus");
  auto add = [&](const std::string& key, const std::string& value) {
    SprotoType::AddRecord::request r;
    SprotoType::Record rec;
    rec.set_type("JxDemoTest");
    rec.set_key(key);
    rec.set_value(value);
    // The client's own time must be ignored: the check below expects a 20-character stamp, which
    // this text is not.
    rec.set_time("forged");
    r.set_record(rec);
    EXPECT_TRUE(c->Send<P::AddRecord>(&r));
  };
  add("LoginRecord", R"({"username":"gus"})");
  add("EndBattleRecord", R"({"isWin":true})");
  // One byte over the limit. The record is dropped, but the link stays open and the next record is
  // stored.
  add("TooBig", std::string(settings_.maxRecordValueBytes + 1, 'x'));
  add("EndRankRecord", R"({"stageTime":12})");
  SprotoType::GetRecord::request g;
  // Asks for fewer than are stored, so both the order and the cut show: the newest two, with the
  // oversized one between them missing.
  g.set_count(2);
  auto resp = c->Call<P::GetRecord>(&g);
  ASSERT_TRUE(resp);
  ASSERT_EQ(resp->records().size(), 2u);
  EXPECT_EQ(resp->records()[0].key(), "EndRankRecord");
  EXPECT_EQ(resp->records()[1].key(), "EndBattleRecord");
  EXPECT_EQ(resp->records()[1].value(), R"({"isWin":true})");
  EXPECT_EQ(resp->records()[0].type(), "JxDemoTest");
  const std::string& time = resp->records()[0].time();
  EXPECT_EQ(time.size(), 20u) << time;  // 2024-01-02T03:04:05Z
  EXPECT_EQ(time.back(), 'Z');
  g.set_count(100);
  // Asking for 100 returns what exists: three of the four records sent.
  EXPECT_EQ(c->Call<P::GetRecord>(&g)->records().size(), 3u);
}

TEST_F(GateServerTest, GarbageClosesOnlyItsOwnConnection) {
  StartServer();
  auto good = Connect();
  Join(*good, "hal");

  std::vector<uint8_t> validHeartbeat = {0x00, 0x03, 0x05, 0x01, 0x1c};
  auto frameOf = [](const std::vector<uint8_t>& body) {
    // Puts the two-byte length in front, high byte first: a body of 300 bytes starts with 1 and
    // 44.
    std::vector<uint8_t> f(2 + body.size());
    f[0] = uint8_t(body.size() >> 8);
    f[1] = uint8_t(body.size());
    std::copy(body.begin(), body.end(), f.begin() + 2);
    return f;
  };
  // Packs the data properly before framing, so unpacking succeeds and the damage is met in the
  // header or the record behind it.
  auto packed = [&](const std::vector<uint8_t>& unpacked) {
    std::vector<uint8_t> body;
    sproto::Pack(unpacked.data(), unpacked.size(), body);
    return frameOf(body);
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
  } cases[] = {
      // A run of raw groups longer than the body.
      {"bad packing", frameOf({0xff, 0x05, 0x01})},
      // A header whose descriptor count runs far past the data.
      {"bad header", packed({0xff, 0x00, 0x02, 0x00})},
      // Header {type 5 (Login), session 1}, then a record whose one data block claims 4 GB.
      {"bad body", packed({0x02, 0x00, 0x0c, 0x00, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 0xff, 0xff,
                           0xff, 0xf0, 0x41})},
  };
  for (const auto& k : cases) {
    // Each case needs its own link, because the gate is expected to close it.
    auto bad = RawConnect();
    ASSERT_TRUE(bad->SendRaw(k.frame)) << k.what;
    EXPECT_TRUE(bad->WaitClosed(Ms(5000))) << k.what;
  }
  // Unknown tags and empty frames are logged and skipped; the connection stays.
  auto odd = RawConnect();
  SprotoType::VexaPackage h;
  h.set_type(19);
  h.set_session(77);
  std::vector<uint8_t> frame;
  sproto::SprotoStream work;
  // A well-formed header with no record, so the unknown tag is the only unusual thing about this
  // frame.
  ASSERT_TRUE(backend::BuildFrame(h, nullptr, work, frame));
  ASSERT_TRUE(odd->SendRaw(frame));
  ASSERT_TRUE(odd->SendRaw({0x00, 0x00}));
  // A valid frame right after the odd ones shows that the gate still finds the frame boundaries.
  ASSERT_TRUE(odd->SendRaw(validHeartbeat));
  EXPECT_TRUE(Alive(*odd));

  // The logged-in bystander keeps both its replies and its heartbeats through all of this.
  EXPECT_TRUE(Alive(*good));
  EXPECT_TRUE(good->WaitHeartbeats(1, Ms(5000)));
}

TEST_F(GateServerTest, RandomFramesNeverHurtTheServer) {
  StartServer();
  auto good = Connect();
  Join(*good, "ida");
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int conn = 0; conn < 40; ++conn) {
    auto c = RawConnect();
    for (int f = 0; f < 5; ++f) {
      size_t len = 1 + rng() % 64;
      // The length always matches the 1 to 64 bytes that follow. A false one could leave the gate
      // waiting for more data instead of decoding the noise.
      std::vector<uint8_t> frame = {uint8_t(len >> 8), uint8_t(len)};
      for (size_t i = 0; i < len; ++i) frame.push_back(uint8_t(rng()));
      // Often a plausible header {type, session} in front of the noise.
      if (rng() % 2) {
        int tag = 1 + int(rng() % 20);
        // A number n is stored as (n + 1) * 2, so tag 5 becomes 12, and the fixed 4 stands for
        // session 1. With a valid header the noise gets as far as the record decoders.
        std::vector<uint8_t> head = {0x02, 0x00, uint8_t((tag + 1) * 2), 0x00, 0x04, 0x00};
        std::vector<uint8_t> unpacked = head;
        // Skips the two length bytes of the first frame and keeps its noise as the record.
        unpacked.insert(unpacked.end(), frame.begin() + 2, frame.end());
        std::vector<uint8_t> body;
        sproto::Pack(unpacked.data(), unpacked.size(), body);
        // Packing changes the size, so the length is worked out again from the packed body.
        frame = {uint8_t(body.size() >> 8), uint8_t(body.size())};
        frame.insert(frame.end(), body.begin(), body.end());
      }
      // The gate may already have closed the link over an earlier frame, which is allowed here, so
      // a failed send ends this connection and not the test.
      if (!c->SendRaw(frame)) break;
    }
    c->Drain(Ms(5));
  }
  EXPECT_TRUE(server_.IsRunning());
  EXPECT_TRUE(Alive(*good));
  // The listener must still accept newcomers after forty bad connections.
  EXPECT_TRUE(Alive(*RawConnect()));
}

TEST_F(GateServerTest, BoundsConnectionsAndRequestRate) {
  settings_.maxConnections = 2;
  settings_.requestsPerSecond = 1;
  // Join costs two requests, Register and Login, so each client has about three left of its five.
  settings_.requestBurst = 5;
  StartServer();
  auto a = Connect(), b = Connect();
  Join(*a, "al");
  Join(*b, "bo");
  auto c = Connect();
  EXPECT_TRUE(c->WaitClosed(Ms(5000))) << "over the connection limit, every link logged in";
  // b floods: closed once the burst is spent; a is untouched.
  for (int i = 0; i < 20 && b->Send<P::HeartbeatC2S>(nullptr); ++i) {
  }
  EXPECT_TRUE(b->WaitClosed(Ms(5000)));
  EXPECT_TRUE(Alive(*a));
  // At the limit a new link takes the place of the oldest one not logged in.
  for (auto start = std::chrono::steady_clock::now();
       server_.ConnectionCount() > 1 && std::chrono::steady_clock::now() - start < Ms(5000);) {
    // Waits for the gate itself to drop the flooded link. The client may see the close before the
    // gate's count goes down, and the next step depends on a free place.
    a->Drain(Ms(5));
  }
  auto d = Connect();
  // The round trip makes sure the gate has taken this link in before the next one arrives. It is
  // not logged in, which makes it the one to give way.
  ASSERT_TRUE(Alive(*d));
  auto e = Connect();
  EXPECT_TRUE(d->WaitClosed(Ms(5000)));
  EXPECT_TRUE(Alive(*e));
  // The logged-in link keeps its place. Its two joins and two round trips come to four requests,
  // still within the burst of five.
  EXPECT_TRUE(Alive(*a));
}

TEST_F(GateServerTest, ARateCloseStillAnswersTheRequestsTakenBeforeIt) {
  // At a tenth of a request per second a new one is earned after 10 seconds, so no sixth request
  // slips in while the test runs.
  settings_.requestsPerSecond = 0.1;
  settings_.requestBurst = 5;
  StartServer();
  auto raw = RawConnect();
  // Ten requests in one write: five fit the burst and are answered, then the link closes.
  std::vector<uint8_t> bytes;
  sproto::SprotoStream work;
  for (int64_t session = 1; session <= 10; ++session) {
    SprotoType::VexaPackage h;
    h.set_type(P::Handshake::Tag);
    h.set_session(session);
    std::vector<uint8_t> frame;
    ASSERT_TRUE(backend::BuildFrame(h, nullptr, work, frame));
    // The frames are collected first and sent in a single write, so the gate can receive requests
    // past the limit together with those within it.
    bytes.insert(bytes.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(raw->SendRaw(bytes));
  ASSERT_TRUE(raw->WaitClosed(Ms(5000)));
  for (int64_t session = 1; session <= 10; ++session) {
    // Checked after the close, when no further reply can arrive: sessions 1 to 5 were answered, 6
    // to 10 were not.
    EXPECT_EQ(raw->HasReply(session), session <= 5) << "session " << session;
  }
  auto h = raw->TakeReply<P::Handshake>(1);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->msg(), settings_.handshakeMessage);
}

TEST_F(GateServerTest, SilentConnectionsAreClosed) {
  // The client connects and then sends nothing, so the idle limit alone has to end the link.
  settings_.idleTimeoutMs = 150;
  StartServer();
  auto c = Connect();
  EXPECT_TRUE(c->WaitClosed(Ms(5000)));
}

TEST_F(GateServerTest, StoreSurvivesARestart) {
  StartServer();
  {
    // The inner scope ends both clients before the gate stops, so nothing but the store carries
    // over.
    auto c = Connect(), rival = Connect();
    Join(*c, "ivy");
    Join(*rival, "ike");
    ASSERT_EQ(Register(*c, "jo", "device-jo", true), 0);
    // The result sent next needs a started match, which is why there is a rival at all.
    ASSERT_TRUE(PlayMatch({c.get(), rival.get()}));
    SprotoType::EndBattle::request r;
    r.set_is_win(true);
    r.set_kill_robot(4);
    r.set_kill_player(2);
    ASSERT_TRUE(c->Send<P::EndBattle>(&r));
    ASSERT_TRUE(Alive(*c));  // the battle is stored before the answer to this comes
  }
  server_.Stop();
  // The same settings name the same database file, so this start must find the earlier accounts.
  StartServer();
  auto c = Connect();
  auto l = Login(*c, "ivy", "digest-ivy");
  ASSERT_TRUE(l && l->ok());
  EXPECT_EQ(l->user().total_rounds(), 1);
  EXPECT_EQ(l->user().win_rounds(), 1);
  EXPECT_EQ(l->user().kill_robot_count(), 4);
  EXPECT_EQ(l->user().kill_player_count(), 2);
  // With an empty name, the device is all there is to find the account by.
  auto d = Login(*Connect(), "", "device-jo");
  ASSERT_TRUE(d && d->ok()) << "the device lookup key survives too";
  EXPECT_EQ(d->user().username(), "jo");
  // The rule that names are unique must hold against accounts stored before the restart too.
  EXPECT_EQ(Register(*c, "ivy", "x"), gate::reason::kUserAlreadyExist);
}

TEST_F(GateServerTest, StopsWhileCredentialJobsAreQueued) {
  // The high iteration count makes each credential job slow and the single thread takes them one
  // at a time, so the eight registrations pile up.
  settings_.pbkdf2Iterations = 200000;
  settings_.authThreads = 1;
  StartServer();
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(RawConnect());
    SprotoType::Register::request r;
    r.set_username("queued" + std::to_string(i));
    r.set_password("d");
    // Sends the request without waiting for its reply; a blocking call would finish each job
    // before the next was queued.
    ASSERT_TRUE(clients.back()->Start<P::Register>(&r));
  }
  // Wait until the first job runs, then stop under the others.
  auto first = clients[0]->Call<P::Handshake>(nullptr, Ms(10000));
  EXPECT_TRUE(first);
  server_.Stop();
  // Stop must return and close each link, including those whose registration was never answered.
  for (auto& c : clients) EXPECT_TRUE(c->WaitClosed(Ms(5000)));
}

TEST_F(GateServerTest, TestHooksDropSilenceAndForce) {
  StartServer();
  auto a = Connect(), b = Connect();
  int64_t ia = Join(*a, "kim");
  Join(*b, "lee");

  server_.SetForcedReason(P::Login::Tag, gate::reason::kLobbyIsFull);
  // The credentials are right, so the refusal can come only from the forced reason.
  auto forced = Login(*Connect(), "kim", "digest-kim");
  ASSERT_TRUE(forced);
  EXPECT_FALSE(forced->ok());
  EXPECT_EQ(forced->reason(), gate::reason::kLobbyIsFull);
  server_.SetForcedReason(P::ChangePassword::Tag, 7);
  SprotoType::ChangePassword::request cp;
  cp.set_username("kim");
  cp.set_old_password("digest-kim");
  cp.set_new_password("n");
  // The old password is correct as well; the forced 7 replaces the normal result of 0.
  EXPECT_EQ(a->Call<P::ChangePassword>(&cp)->result(), 7);
  // An empty optional lifts the forced reason, and each tag has to be cleared separately.
  server_.SetForcedReason(P::Login::Tag, std::nullopt);
  server_.SetForcedReason(P::ChangePassword::Tag, std::nullopt);

  server_.SetSilentTag(P::Handshake::Tag, true);
  // A silenced tag gets no answer but keeps its link, which works again as soon as the hook is
  // off.
  EXPECT_FALSE(a->Call<P::Handshake>(nullptr, kShort));
  server_.SetSilentTag(P::Handshake::Tag, false);
  EXPECT_TRUE(Alive(*a));

  // The return value is the number of links dropped: 1 while the user is connected, 0 once that
  // link is gone.
  EXPECT_EQ(server_.DropConnection(ia), 1);
  EXPECT_TRUE(a->WaitClosed(Ms(5000)));
  EXPECT_EQ(server_.DropConnection(ia), 0);
  EXPECT_TRUE(Alive(*b));
  // Only the other user's link remains, so exactly one is dropped.
  EXPECT_EQ(server_.DropAllConnections(), 1);
  EXPECT_TRUE(b->WaitClosed(Ms(5000)));
  // The password was not changed while the reason was forced.
  EXPECT_TRUE(Login(*Connect(), "kim", "digest-kim")->ok());
}

TEST_F(GateServerTest, DeveloperTestClientMessages) {
  // This client sends 90 requests in all, 80 of them in one loop. The larger burst keeps the rate
  // limit from closing the link before the store's own limit is reached.
  settings_.requestBurst = 200;
  StartServer();
  auto c = Connect();
  SprotoType::Set::request set;
  set.set_what("color");
  set.set_value("blue");
  SprotoType::Get::request get;
  get.set_what("color");
  // Without a login the store neither keeps nor tells anything.
  ASSERT_TRUE(c->Send<P::Set>(&set));
  // Follows the Set on the same link, so the missing result means the value was refused and not
  // merely still on its way.
  auto g = c->Call<P::Get>(&get);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->HasResult());
  auto other = Connect();
  Join(*other, "dev");
  // Repeats the question from a logged-in link, because the empty answer above could also come
  // from a refusal to tell.
  g = other->Call<P::Get>(&get);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->HasResult()) << "the Set before login was not kept";
  Join(*c, "kai");
  ASSERT_TRUE(c->Send<P::Set>(&set));
  g = c->Call<P::Get>(&get);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->result(), "blue");
  // Its size is bounded: 4 KB values fill it after some 60 keys.
  SprotoType::Set::request big;
  big.set_value(std::string(4096, 'v'));
  for (int i = 0; i < 80; ++i) {
    big.set_what("k" + std::to_string(i));
    // Eighty values come to 327,680 bytes, more than the store takes. Sets past the bound are
    // dropped without an answer and without closing the link.
    ASSERT_TRUE(c->Send<P::Set>(&big));
  }
  get.set_what("k79");
  g = c->Call<P::Get>(&get);
  ASSERT_TRUE(g);
  // The last key found no room while an early one below is still complete: a full store turns new
  // keys away and does not push old ones out.
  EXPECT_FALSE(g->HasResult());
  get.set_what("k10");
  g = c->Call<P::Get>(&get);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->result().size(), 4096u);
  get.set_what("color");
  get.set_what("size");
  g = c->Call<P::Get>(&get);
  ASSERT_TRUE(g);
  EXPECT_FALSE(g->HasResult());
  ASSERT_TRUE(c->Send<P::Quit>(nullptr));
  // The client does not close anything itself; the gate ends the link in answer to Quit.
  EXPECT_TRUE(c->WaitClosed(Ms(5000)));
}

}  // namespace
