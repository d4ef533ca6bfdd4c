// Robots play a whole match: four clients on the shipped match data (its real poison circle),
// the gate's matchmaker fills the room with four robots, and the master runs their trees. They
// walk, shoot and kill: a robot's kill is told with its killer alike on every client and counted
// for the killer everywhere, and one seed gives one transcript.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "match/team/team_manager.h"
#include "tests/support/short_match.h"

namespace {

using testsupport::ShortMatch;

struct Played {
  std::vector<std::string> outcome;
  std::set<int> robotKillers;      // ids of robots whose kill every client told
  bool killsCountedEverywhere = true;
};

void Play(uint64_t seed, Played& out) {
  constexpr int kClients = 4;
  ShortMatch::Options o{.clients = kClients, .seed = seed, .maxSeconds = 320, .shippedCircle = true};
  ShortMatch m(o);
  ASSERT_TRUE(m.Run()) << "the match did not end within its time";
  out.outcome = m.Outcome(0);
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.Ended(i), 1);
    EXPECT_EQ(m.Outcome(i), out.outcome);
    EXPECT_EQ(m.Errors(i), std::vector<std::string>{});
  }
  // Robots' ids, from the roster line ("roster: ID NAME TEAM robot ...").
  match::TeamManager* tm0 = match::TeamManager::Instance(&m.world().client(0));
  ASSERT_TRUE(tm0);
  std::set<int> robots;
  for (const auto& t : tm0->teams)
    for (const auto& p : t->players)
      if (p->isRobot) robots.insert(p->id);
  ASSERT_EQ(robots.size(), 4u);
  for (const std::string& l : out.outcome) {
    if (l.rfind("death:", 0) != 0) continue;
    const size_t by = l.find(" killed by ");
    if (by == std::string::npos || l.find("the poison circle", by) != std::string::npos || l.find("nothing", by) != std::string::npos)
      continue;
    const int killer = std::stoi(l.substr(by + 11));
    if (robots.count(killer)) out.robotKillers.insert(killer);
  }
  // Each killing robot's kills are counted by every client.
  for (int killer : out.robotKillers)
    for (int i = 0; i < kClients; ++i) {
      match::TeamManager* tm = match::TeamManager::Instance(&m.world().client(i));
      int kills = -1;
      if (tm)
        for (const auto& t : tm->teams)
          for (const auto& p : t->players)
            if (p->id == killer) kills = p->KillCount();
      if (kills < 1) out.killsCountedEverywhere = false;
    }
}

TEST(BotMatch, RobotsKillOnTheShippedDataAlikeOnEveryClientAndOneSeedGivesOneTranscript) {
  Played a, b;
  Play(7, a);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  std::string deaths;
  for (const auto& l : a.outcome)
    if (l.rfind("death:", 0) == 0 || l.rfind("match", 0) == 0) deaths += l + "\n";
  EXPECT_FALSE(a.robotKillers.empty()) << deaths;
  EXPECT_TRUE(a.killsCountedEverywhere);
  Play(7, b);
  EXPECT_EQ(a.outcome, b.outcome);
}

}  // namespace
