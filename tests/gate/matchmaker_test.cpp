/*
 * Drives the matchmaker directly, with no sockets and no real clock: the tests pass the time in
 * milliseconds themselves, so waiting and expiry can be checked to the exact tick. A typical test
 * enters users with StartMatching, keeps the tickets it returns, and asks for the roster with
 * StartGame, which starts a match that is still waiting and fills its empty places with robots.
 * Tests of sizes and teams hand that roster to one shared checker. Each test builds its own
 * matchmaker, so no state passes between them, but inside a test the order of calls decides who
 * joins which match.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "server/gate/matchmaker.h"

namespace {

using gate::MatchingState;
using gate::Matchmaker;
using gate::MatchRequest;
using gate::RosterEntry;
namespace reason = gate::reason;

// The mode is fixed, so two calls with equal arguments give equal requests, which may share a
// match. A friendTeam of 0 means no friend group: such players are spread over teams, not put
// together.
MatchRequest Req(int64_t max, int64_t ppt, int64_t friendTeam = 0) {
  MatchRequest r;
  r.mode = 1001;
  r.maxPlayerCount = max;
  r.playerPerTeam = ppt;
  r.friendTeamId = friendTeam;
  return r;
}

// The fixed seed makes two matchmakers from here produce the same room names, which the last test
// relies on. The default waits are far longer than the times most tests pass, so a match does not
// start or expire by accident.
Matchmaker Make(int waitMs = 10000, int keepMs = 60000) {
  Matchmaker::Options o;
  o.waitMs = waitMs;
  o.keepStartedMs = keepMs;
  o.seed = 7;
  return Matchmaker(o);
}

// Every team holds at most its share and the roster is grouped team by team.
void ExpectConsistent(const std::vector<RosterEntry>& roster, int64_t max, int64_t ppt) {
  // The size must equal the match size however few humans joined, because robots fill the rest. A
  // failure here returns from this helper only; the calling test goes on.
  ASSERT_EQ(static_cast<int64_t>(roster.size()), max);
  std::map<int64_t, int> perTeam;
  std::set<int64_t> ids;
  int64_t lastTeam = 0;
  for (const auto& e : roster) {
    perTeam[e.teamId]++;
    EXPECT_TRUE(ids.insert(e.id).second) << "duplicate id " << e.id;
    // Team ids that never fall along the roster mean that the members of one team stand next to
    // each other.
    EXPECT_GE(e.teamId, lastTeam);
    lastTeam = e.teamId;
    if (e.isRobot) {
      EXPECT_GE(e.id, Matchmaker::kRobotIdBase);
      // Robot ids start at a high base but must still fit a signed 32-bit integer.
      EXPECT_LE(e.id, 2147483647);
      EXPECT_GE(e.aiLevel, 0);
      EXPECT_LE(e.aiLevel, 3);
      EXPECT_TRUE(e.name.empty());
    }
  }
  // Rounded-up division: 8 players in teams of 2 give (8 + 1) / 2 = 4 teams, and 5 in teams of 2
  // would give 3. With the per-team limit below, this shows that no team was left out and none is
  // overfull.
  EXPECT_EQ(static_cast<int64_t>(perTeam.size()), (max + ppt - 1) / ppt);
  for (auto& [team, n] : perTeam) EXPECT_LE(n, ppt) << "team " << team;
}

// The roster is fixed when the first player starts the game; the second must receive the same one,
// robots included, or the two clients would play different matches.
TEST(Matchmaker, TwoPlayersShareOneMatchAndGetTheSameRoster) {
  Matchmaker mm = Make();
  auto a = mm.StartMatching(11, "alice", Req(4, 1), 0);
  auto b = mm.StartMatching(12, "鲍勃", Req(4, 1), 100);
  EXPECT_EQ(a.matchId, b.matchId);
  EXPECT_EQ(a.roomName, b.roomName);
  EXPECT_FALSE(a.roomName.empty());
  EXPECT_NE(a.teamId, b.teamId) << "single mode: one team each";
  // A ticket is a snapshot of the moment of its own call: the first still says 1 after the second
  // player has joined, while GetStatus below reports the current 2.
  EXPECT_EQ(a.playerCount, 1);
  EXPECT_EQ(b.playerCount, 2);
  EXPECT_EQ(b.state, MatchingState::Matching);
  EXPECT_GT(a.matchId, 0);
  EXPECT_LE(a.matchId, 2147483647);

  MatchingState st;
  int64_t count = 0;
  EXPECT_EQ(mm.GetStatus(11, a.matchId, &st, &count), reason::kOk);
  EXPECT_EQ(st, MatchingState::Matching);
  EXPECT_EQ(count, 2);

  std::vector<RosterEntry> ra, rb;
  ASSERT_EQ(mm.StartGame(11, a.matchId, 200, &ra), reason::kOk);
  ASSERT_EQ(mm.StartGame(12, b.matchId, 300, &rb), reason::kOk);
  ExpectConsistent(ra, 4, 1);
  ASSERT_EQ(ra.size(), rb.size());
  for (size_t i = 0; i < ra.size(); ++i) {
    EXPECT_EQ(ra[i].id, rb[i].id);
    EXPECT_EQ(ra[i].name, rb[i].name);
    EXPECT_EQ(ra[i].teamId, rb[i].teamId);
    EXPECT_EQ(ra[i].isRobot, rb[i].isRobot);
    EXPECT_EQ(ra[i].aiLevel, rb[i].aiLevel);
  }
  int humans = 0;
  for (const auto& e : ra) {
    if (e.isRobot) continue;
    ++humans;
    EXPECT_EQ(e.teamId, e.id == 11 ? a.teamId : b.teamId);
    EXPECT_EQ(e.name, e.id == 11 ? "alice" : "鲍勃");
  }
  EXPECT_EQ(humans, 2);
  EXPECT_EQ(mm.GetStatus(12, a.matchId, &st, &count), reason::kOk);
  EXPECT_EQ(st, MatchingState::Starting);
  // Starting added two robots to the two humans, and the count now includes them.
  EXPECT_EQ(count, 4);
  // A stranger gets no roster.
  EXPECT_EQ(mm.StartGame(99, a.matchId, 300, &rb), reason::kPlayerNotFound);
  EXPECT_EQ(mm.StartGame(11, a.matchId + 1000, 300, &rb), reason::kMatchNotFound);
}

// Each case differs from the base request in one field, so a wrong join points at the field that
// was not compared.
TEST(Matchmaker, MatchesOnlyJoinEqualRequests) {
  Matchmaker mm = Make();
  int64_t base = mm.StartMatching(1, "a", Req(8, 1), 0).matchId;
  MatchRequest otherMode = Req(8, 1);
  otherMode.mode = 2002;
  MatchRequest alwaysNew = Req(8, 1);
  alwaysNew.alwaysNewMatch = true;
  MatchRequest robotsOnly = Req(8, 1);
  robotsOnly.canOnlyJoinRobot = true;
  struct Case {
    const char* what;
    MatchRequest req;
    bool sameMatch;
  } cases[] = {
      {"same request", Req(8, 1), true},
      {"other mode", otherMode, false},
      {"other size", Req(6, 1), false},
      {"other team size", Req(8, 2), false},
      {"always new", alwaysNew, false},
      {"robots only", robotsOnly, false},
  };
  // The cases take users 100 to 105 in table order, so 104 is the always-new player and 105 the
  // robots-only one; the lookups after the loop depend on this order.
  int64_t user = 100;
  for (const auto& c : cases) {
    auto t = mm.StartMatching(user++, "u", c.req, 10);
    EXPECT_EQ(t.matchId == base, c.sameMatch) << c.what;
  }
  // Nobody joins a robots-only match, but a match opened with always_new_match is open to others.
  int64_t robotsMatch = mm.WaitingMatchOf(105);
  int64_t alwaysNewMatch = mm.WaitingMatchOf(104);
  MatchRequest r = Req(8, 1);
  // Users 1 and 100 already hold two of the eight places in the first match, so i = 0 to 5 fill it
  // and i = 6 must look elsewhere. The robots-only match has room too, but has to be passed over.
  for (int i = 0; i < 7; ++i) {
    auto t = mm.StartMatching(200 + i, "v", r, 20);
    EXPECT_NE(t.matchId, robotsMatch);
    // Six more fill the first match; the next goes to the oldest open one.
    EXPECT_EQ(t.matchId, i < 6 ? base : alwaysNewMatch) << i;
  }
}

// Eight places in teams of 2 make four teams. The joining order mixes friends and strangers on
// purpose: the first stranger must not take the place beside f1 that f2 needs later.
TEST(Matchmaker, FriendsShareATeamAndStrangersSpread) {
  Matchmaker mm = Make();
  auto f1 = mm.StartMatching(1, "f1", Req(8, 2, 77), 0);
  auto s1 = mm.StartMatching(2, "s1", Req(8, 2), 0);
  auto f2 = mm.StartMatching(3, "f2", Req(8, 2, 77), 0);
  auto s2 = mm.StartMatching(4, "s2", Req(8, 2), 0);
  EXPECT_EQ(f1.matchId, s1.matchId);
  EXPECT_EQ(f1.matchId, f2.matchId);
  EXPECT_EQ(f1.teamId, f2.teamId);
  EXPECT_NE(s1.teamId, f1.teamId);
  EXPECT_NE(s2.teamId, f1.teamId);
  EXPECT_NE(s1.teamId, s2.teamId);
  // The friends' team is full now: a third friend gets an empty team of his own.
  auto f3 = mm.StartMatching(5, "f3", Req(8, 2, 77), 0);
  EXPECT_EQ(f3.matchId, f1.matchId);
  EXPECT_NE(f3.teamId, f1.teamId);
  std::vector<RosterEntry> roster;
  ASSERT_EQ(mm.StartGame(1, f1.matchId, 10, &roster), reason::kOk);
  ExpectConsistent(roster, 8, 2);
  // The roster is ordered by team and not by arrival, so teams are looked up by id. Each player
  // must end up in the team named on the ticket.
  std::map<int64_t, int64_t> teamOf;
  for (auto& e : roster) teamOf[e.id] = e.teamId;
  EXPECT_EQ(teamOf[1], f1.teamId);
  EXPECT_EQ(teamOf[2], s1.teamId);
  EXPECT_EQ(teamOf[3], f2.teamId);
  EXPECT_EQ(teamOf[4], s2.teamId);
  EXPECT_EQ(teamOf[5], f3.teamId);
}

// A match of two starts inside the second StartMatching call, with no Tick or StartGame. From then
// on it can neither be left through Stop nor joined, but StartGame still hands out its roster.
TEST(Matchmaker, FullMatchStartsAndTheNextPlayerOpensANewOne) {
  Matchmaker mm = Make();
  auto a = mm.StartMatching(1, "a", Req(2, 1), 0);
  auto b = mm.StartMatching(2, "b", Req(2, 1), 0);
  EXPECT_EQ(b.state, MatchingState::Starting);
  auto c = mm.StartMatching(3, "c", Req(2, 1), 0);
  EXPECT_NE(c.matchId, a.matchId);
  EXPECT_NE(c.roomName, a.roomName);
  EXPECT_EQ(mm.Stop(1, a.matchId), reason::kMatchHasStarted);
  std::vector<RosterEntry> roster;
  ASSERT_EQ(mm.StartGame(2, a.matchId, 1, &roster), reason::kOk);
  ASSERT_EQ(roster.size(), 2u);
  EXPECT_FALSE(roster[0].isRobot);
  EXPECT_FALSE(roster[1].isRobot);
}

// With a wait of 1000 and a keep time of 5000, the match opened at 0 starts at exactly 1000 and is
// forgotten at exactly 6000. The StartGame at 2000 must not extend that: counted from there, it
// would live until 7000.
TEST(Matchmaker, WaitingTooLongStartsAndStartedMatchesAreForgotten) {
  Matchmaker mm = Make(1000, 5000);
  auto a = mm.StartMatching(1, "a", Req(4, 2), 0);
  mm.Tick(999);
  MatchingState st;
  ASSERT_EQ(mm.GetStatus(1, a.matchId, &st, nullptr), reason::kOk);
  EXPECT_EQ(st, MatchingState::Matching);
  mm.Tick(1000);
  ASSERT_EQ(mm.GetStatus(1, a.matchId, &st, nullptr), reason::kOk);
  EXPECT_EQ(st, MatchingState::Starting);
  // WaitingMatchOf answers 0 once the match has started, although GetStatus still knows the player
  // in it.
  EXPECT_EQ(mm.WaitingMatchOf(1), 0);
  // Nobody else joins a started match.
  EXPECT_NE(mm.StartMatching(2, "b", Req(4, 2), 1001).matchId, a.matchId);
  std::vector<RosterEntry> roster;
  ASSERT_EQ(mm.StartGame(1, a.matchId, 2000, &roster), reason::kOk);
  ExpectConsistent(roster, 4, 2);
  mm.Tick(5999);
  EXPECT_EQ(mm.StartGame(1, a.matchId, 5999, &roster), reason::kOk);
  mm.Tick(6000);
  EXPECT_EQ(mm.StartGame(1, a.matchId, 6000, &roster), reason::kMatchNotFound);
}

TEST(Matchmaker, StopRemovesThePlayerAndTheEmptyMatch) {
  Matchmaker mm = Make();
  auto a = mm.StartMatching(1, "a", Req(4, 1), 0);
  auto b = mm.StartMatching(2, "b", Req(4, 1), 0);
  EXPECT_EQ(mm.Stop(3, a.matchId), reason::kPlayerNotFound);
  EXPECT_EQ(mm.Stop(1, a.matchId + 50), reason::kMatchNotFound);
  EXPECT_EQ(mm.Stop(1, a.matchId), reason::kOk);
  // User 2 keeps the match alive, so the second Stop fails for the player and not for the match.
  EXPECT_EQ(mm.Stop(1, a.matchId), reason::kPlayerNotFound);
  int64_t count = 0;
  EXPECT_EQ(mm.GetStatus(2, b.matchId, nullptr, &count), reason::kOk);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(mm.GetStatus(1, b.matchId, nullptr, &count), reason::kPlayerNotFound);
  // The freed place is taken by the next player.
  auto c = mm.StartMatching(3, "c", Req(4, 1), 0);
  EXPECT_EQ(c.matchId, a.matchId);
  // Leave needs no match id. When the last player goes the match goes too, which turns the answer
  // from player-not-found into match-not-found.
  mm.Leave(2);
  mm.Leave(3);
  EXPECT_EQ(mm.GetStatus(2, a.matchId, nullptr, nullptr), reason::kMatchNotFound);
  EXPECT_EQ(mm.MatchCount(), 0u);
}

// A user waits in one match at a time: a new request takes him out of the old match, whose count
// falls from 2 to 1, even though he never called Stop.
TEST(Matchmaker, MatchingAgainLeavesTheOldMatch) {
  Matchmaker mm = Make();
  auto a = mm.StartMatching(1, "a", Req(4, 1), 0);
  mm.StartMatching(2, "b", Req(4, 1), 0);
  auto again = mm.StartMatching(1, "a", Req(6, 1), 0);
  EXPECT_NE(again.matchId, a.matchId);
  int64_t count = 0;
  EXPECT_EQ(mm.GetStatus(2, a.matchId, nullptr, &count), reason::kOk);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(mm.WaitingMatchOf(1), again.matchId);
}

TEST(Matchmaker, RobotsJoinTheMastersMatchAndTheirFriendsTeam) {
  Matchmaker mm = Make();
  auto a = mm.StartMatching(1, "a", Req(4, 2), 0);
  auto b = mm.StartMatching(2, "b", Req(4, 2), 0);
  ASSERT_NE(a.teamId, b.teamId);
  RosterEntry r1, r2;
  // A match id of 0 stands for the caller's own waiting match, and the third argument names the
  // player whose team the robot should join.
  ASSERT_EQ(mm.AddRobot(1, 0, 1, 2, 0, &r1), reason::kOk);
  EXPECT_TRUE(r1.isRobot);
  EXPECT_EQ(r1.teamId, a.teamId);
  EXPECT_EQ(r1.aiLevel, 2);
  EXPECT_GE(r1.id, Matchmaker::kRobotIdBase);
  // The match has three of its four entries, but the team of user 1 is full with him and r1; the
  // robot is refused, not moved to the other team.
  EXPECT_EQ(mm.AddRobot(1, 0, 1, 0, 0, &r2), reason::kTeamIsFull);
  EXPECT_EQ(mm.AddRobot(1, 0, 42, 0, 0, &r2), reason::kFriendNotFound);
  // User 9 waits nowhere, so with id 0 there is no match to find; with a real id the match is
  // found and he is missing from it.
  EXPECT_EQ(mm.AddRobot(9, 0, 0, 0, 0, &r2), reason::kMatchNotFound);
  EXPECT_EQ(mm.AddRobot(9, a.matchId, 0, 0, 0, &r2), reason::kPlayerNotFound);
  // With no friend named, the robot goes where there is room, and only the team of user 2 has any.
  ASSERT_EQ(mm.AddRobot(2, a.matchId, 0, 7, 0, &r2), reason::kOk);
  EXPECT_EQ(r2.teamId, b.teamId);
  EXPECT_EQ(r2.aiLevel, 3) << "level clamped to 0..3";
  EXPECT_NE(r2.id, r1.id);
  // The fourth entry filled the match: it has started.
  EXPECT_EQ(mm.AddRobot(1, 0, 0, 0, 0, &r2), reason::kMatchHasStarted);
  EXPECT_EQ(mm.AddRobot(1, a.matchId, 0, 0, 0, &r2), reason::kMatchHasStarted);
  std::vector<RosterEntry> roster;
  ASSERT_EQ(mm.StartGame(2, a.matchId, 0, &roster), reason::kOk);
  ExpectConsistent(roster, 4, 2);
  // User 1 comes before the robot that joined his team after him.
  EXPECT_EQ(roster[0].id, 1);
  EXPECT_EQ(roster[1].id, r1.id);
}

TEST(Matchmaker, OutOfRangeSizesAreClamped) {
  Matchmaker::Options o;
  o.maxPlayersPerMatch = 16;
  o.seed = 3;
  Matchmaker mm(o);
  // The size is held to 1..16 and the team size to 1..size: 1000 becomes 16 by the option above,
  // and a team of 9 in a match of 4 becomes 4, which gives one team.
  struct Case {
    int64_t max, ppt, wantMax, wantPpt;
  } cases[] = {{0, 1, 1, 1}, {-5, -5, 1, 1}, {1000, 2, 16, 2}, {4, 9, 4, 4}, {4, 0, 4, 1}};
  int64_t user = 1;
  for (const auto& c : cases) {
    auto t = mm.StartMatching(user, "u", Req(c.max, c.ppt), 0);
    std::vector<RosterEntry> roster;
    ASSERT_EQ(mm.StartGame(user, t.matchId, 0, &roster), reason::kOk);
    ExpectConsistent(roster, c.wantMax, c.wantPpt);
    ++user;
  }
}

// A room name tells nothing of the next: names of consecutive matches are 128 bits each from the
// system's random source (the gate's matchmaker is never seeded), so nobody can make a match's
// room before its players arrive.
TEST(Matchmaker, RoomNamesCanNotBeForetold) {
  Matchmaker::Options unseeded;
  Matchmaker mm(unseeded);
  MatchRequest r = Req(2, 1);
  // Without this, requests for two players would pair up and the 50 users would share rooms, so
  // the names could not all be distinct.
  r.alwaysNewMatch = true;
  std::vector<std::string> names;
  for (int64_t user = 1; user <= 50; ++user) names.push_back(mm.StartMatching(user, "p", r, 0).roomName);
  // What a squatter would make from the first name: the next five of a counted name.
  std::set<std::string> foretold;
  // A counted name such as "M-41" would put "M-42" to "M-46" into the set. A name without a dash
  // leaves it empty.
  auto dash = names[0].rfind('-');
  if (dash != std::string::npos) {
    int64_t n = std::stoll(names[0].substr(dash + 1));
    for (int64_t k = 1; k <= 5; ++k) foretold.insert(names[0].substr(0, dash + 1) + std::to_string(n + k));
  }
  int hits = 0;
  for (size_t i = 1; i < names.size(); ++i) hits += static_cast<int>(foretold.count(names[i]));
  EXPECT_EQ(hits, 0) << names[0] << " foretells " << hits << " of the next rooms";
  std::set<std::string> distinct(names.begin(), names.end());
  EXPECT_EQ(distinct.size(), names.size());
  for (const auto& n : names) {
    // One 'M' and 32 hex digits of 4 bits each make the 128 bits.
    ASSERT_EQ(n.size(), 33u) << n;
    EXPECT_EQ(n[0], 'M');
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef", 1), std::string::npos) << n;
  }
  // Another run, other names; a seeded matchmaker (a replayed test match) repeats its own.
  Matchmaker other(unseeded);
  EXPECT_NE(other.StartMatching(1, "p", r, 0).roomName, names[0]);
  Matchmaker seeded = Make(), again = Make();
  EXPECT_EQ(seeded.StartMatching(1, "p", r, 0).roomName, again.StartMatching(1, "p", r, 0).roomName);
}

}  // namespace
