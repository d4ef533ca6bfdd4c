// Whole matches on the lockstep world: clients set up as the program sets them up, matched by the
// gate's matchmaker, meeting in one loopback room with their own network conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/core/format.h"
#include "tests/support/match_world.h"

namespace {

using engine::Context;
using engine::room::Target;
using testsupport::MatchWorld;
using testsupport::RosterText;

bool Has(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// What a run ends with, free of timing: per client its room, players, master and kept calls.
std::string FinalState(MatchWorld& w) {
  std::string out;
  for (int i = 0; i < w.size(); ++i) {
    auto& rc = w.room(i);
    const std::string where = rc.roomName() == w.roomName() ? "the match room" : rc.roomName();
    out += engine::Format("c{0} {1} players", i, rc.inRoom() ? "in " + where : std::string("out"));
    for (const auto& p : rc.players()) out += engine::Format(" {0}", p.number);
    out += engine::Format(" master {0} said", rc.inRoom() ? rc.masterClient().number : 0);
    for (const auto& s : w.board(i).said) out += " " + s;
    out += "\n";
  }
  return out;
}

struct MatchRun {
  std::vector<std::string> transcript;
  std::string finalState;
};

// Eight clients match, join, share a kept call; the master leaves and a late joiner arrives.
MatchRun EightClientMatch(MatchWorld::Options options) {
  MatchRun run;
  MatchWorld w(options);
  EXPECT_TRUE(w.MatchAll());
  // One match, one room, one roster on every client: eight humans, one per team.
  const std::string roster = RosterText(*w.matching(0).PlayerInfos());
  std::set<int64_t> teams;
  for (int i = 0; i < w.size(); ++i) {
    EXPECT_EQ(w.matching(i).RoomName, w.roomName()) << i;
    EXPECT_EQ(RosterText(*w.matching(i).PlayerInfos()), roster) << i;
    teams.insert(w.matching(i).TeamIdWhileWaiting);
  }
  EXPECT_EQ(w.matching(0).PlayerCount(), 8);
  EXPECT_EQ(w.matching(0).TeamCount(), 8);
  EXPECT_EQ(teams.size(), 8u);

  EXPECT_TRUE(w.JoinAll());
  for (int i = 0; i < w.size(); ++i) {
    EXPECT_EQ(w.room(i).localPlayer().number, i + 1);
    EXPECT_EQ(w.room(i).masterClient().number, 1);
  }

  {
    Context::Scope scope(w.client(2));
    EXPECT_TRUE(w.view(2).Rpc("Say", Target::AllBuffered, std::string("kept")));
  }
  EXPECT_TRUE(w.StepUntil([&] {
    for (int i = 0; i < w.size(); ++i)
      if (w.board(i).said.size() != 1) return false;
    return true;
  }));

  // The master leaves: the lowest number left takes over everywhere.
  w.Leave(0);
  EXPECT_TRUE(w.StepUntil([&] {
    for (int i = 1; i < w.size(); ++i)
      if (w.room(i).playerCount() != 7 || w.room(i).masterClient().number != 2) return false;
    return !w.room(0).inRoom();
  }));
  EXPECT_TRUE(w.room(1).isMasterClient());

  // A late joiner gets the kept call from its sender, once.
  const int late = w.AddLateJoiner();
  EXPECT_EQ(late, 8);
  if (late < 0) return run;
  EXPECT_TRUE(w.StepUntil([&] { return w.board(late).said.size() == 1; }));
  w.Step(30);
  EXPECT_EQ(w.board(late).said, std::vector<std::string>{"kept"});
  EXPECT_EQ(w.room(late).localPlayer().number, 9);
  EXPECT_EQ(w.room(late).masterClient().number, 2);
  const std::vector<std::string> lateLines = w.TranscriptOf(late);
  EXPECT_TRUE(Has(lateLines, "rpc Say view 1 from 3 (\"kept\")"));
  for (int i = 1; i < 8; ++i) {
    const std::vector<std::string> lines = w.TranscriptOf(i);
    EXPECT_TRUE(Has(lines, "left 1")) << i;
    EXPECT_TRUE(Has(lines, "master 2")) << i;
    EXPECT_TRUE(Has(lines, "entered 9 player9")) << i;
    EXPECT_EQ(w.board(i).said, std::vector<std::string>{"kept"}) << i;
  }
  for (int i = 0; i < w.size(); ++i) EXPECT_EQ(w.Errors(i), 0) << "client " << i;
  run.transcript = w.transcript();
  run.finalState = FinalState(w);
  return run;
}

TEST(MatchWorld, EightClientsRunTheSameMatchTwiceForOneSeed) {
  MatchWorld::Options o;
  o.clients = 8;
  o.seed = 1;
  MatchRun first = EightClientMatch(o);
  MatchRun second = EightClientMatch(o);
  ASSERT_FALSE(first.transcript.empty());
  EXPECT_EQ(first.transcript, second.transcript);
  EXPECT_EQ(first.finalState, second.finalState);

  // Another seed over a laggy, jittery, lossy link takes other paths to the same end.
  o.seed = 2;
  o.lagMs = 60;
  o.jitterMs = 40;
  o.lossPercent = 10;
  MatchRun rough = EightClientMatch(o);
  EXPECT_NE(rough.transcript, first.transcript);
  EXPECT_EQ(rough.finalState, first.finalState);
}

TEST(MatchWorld, FewPlayersShareOneRosterWithRobots) {
  MatchWorld::Options o;
  o.clients = 3;
  o.seed = 5;
  o.teamMode = true;  // eight places, two a team
  MatchWorld w(o);
  ASSERT_TRUE(w.MatchAll());
  const auto& roster = *w.matching(0).PlayerInfos();
  ASSERT_EQ(roster.size(), 8u);
  for (int i = 1; i < w.size(); ++i) EXPECT_EQ(RosterText(*w.matching(i).PlayerInfos()), RosterText(roster)) << i;
  EXPECT_EQ(w.matching(0).PlayerCount(), 3);
  EXPECT_EQ(w.matching(0).TeamCount(), 4);
  std::set<int64_t> humanTeams;
  for (const auto& p : roster) {
    EXPECT_GE(p.ai_level(), 0);
    EXPECT_LE(p.ai_level(), 3);
    if (!p.is_robot()) humanTeams.insert(p.team_id());
  }
  // Humans spread over the teams; each one's waiting team is its roster team.
  EXPECT_EQ(humanTeams.size(), 3u);
  for (int i = 0; i < w.size(); ++i) {
    auto it = std::find_if(roster.begin(), roster.end(), [&](const auto& p) { return !p.is_robot() && p.id() == i + 1; });
    ASSERT_NE(it, roster.end()) << i;
    EXPECT_EQ(it->team_id(), w.matching(i).TeamIdWhileWaiting) << i;
  }
  // The same seed draws the same robots.
  MatchWorld again(o);
  ASSERT_TRUE(again.MatchAll());
  EXPECT_EQ(RosterText(*again.matching(0).PlayerInfos()), RosterText(roster));
  EXPECT_EQ(again.roomName(), w.roomName());
}

TEST(MatchWorld, AFrozenClientCatchesUpWhenThawed) {
  MatchWorld::Options o;
  o.clients = 3;
  MatchWorld w(o);
  ASSERT_TRUE(w.JoinAll("Frozen"));
  w.Freeze(1);
  const int64_t frozenAt = w.client(1).time().frameCount;
  {
    Context::Scope scope(w.client(0));
    ASSERT_TRUE(w.view(0).Rpc("Ping", Target::Others, 7));
  }
  ASSERT_TRUE(w.StepUntil([&] { return w.board(2).pings.size() == 1; }));
  w.Step(30);
  EXPECT_TRUE(w.board(1).pings.empty());
  EXPECT_EQ(w.client(1).time().frameCount, frozenAt);
  EXPECT_FALSE(Has(w.TranscriptOf(1), "rpc Ping"));
  w.Thaw(1);
  ASSERT_TRUE(w.StepUntil([&] { return w.board(1).pings.size() == 1; }));
  EXPECT_EQ(w.board(1).pings, std::vector<int>{7});
  EXPECT_TRUE(Has(w.TranscriptOf(1), "rpc Ping view 1 from 1 (7)"));
}

}  // namespace
