// A whole match of eight clients on the lockstep world, from the match scene to its end, on the
// short match data (tests/support/short_match.json): the roles die in the closing poison circle,
// the teams rank, every client ends the match alike and sees one world, and one seed gives one
// transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/nav/navigation_world.h"
#include "engine/net/room_client.h"
#include "foundation/entity/entity.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "tests/support/short_match.h"

namespace {

using testsupport::ShortMatch;

std::vector<std::string> Starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

// "ranks: T:R T:R ..." as team -> rank.
std::vector<std::pair<int, int>> Ranks(const std::string& line) {
  std::vector<std::pair<int, int>> out;
  std::istringstream in(line.substr(line.find(':') + 1));
  std::string item;
  while (in >> item) out.emplace_back(std::stoi(item.substr(0, item.find(':'))), std::stoi(item.substr(item.find(':') + 1)));
  return out;
}

struct Played {
  std::vector<std::string> transcript;
  std::vector<std::string> outcome;  // client 0's
  float matchSeconds = 0;
  // Per client: frames and bytes sent and received, room messages received.
  std::vector<std::vector<uint64_t>> traffic;
};

std::vector<std::vector<uint64_t>> TrafficOf(ShortMatch& m) {
  std::vector<std::vector<uint64_t>> out;
  for (int i = 0; i < m.size(); ++i) {
    const auto& t = m.world().traffic(i);
    out.push_back({t.framesSent, t.bytesSent, t.framesReceived, t.bytesReceived, m.world().room(i).stats().messagesReceived});
  }
  return out;
}

void PlayAndCheck(ShortMatch::Options options, Played& run) {
  constexpr int kClients = 8;
  options.clients = kClients;
  ShortMatch m(options);
  EXPECT_TRUE(m.Run()) << "the match did not end within its time";
  // Game time, stepped: the whole road from the match scene to the end.
  EXPECT_LT(m.matchSeconds(), 40.0f);
  const std::vector<std::string>& outcome = m.Outcome(0);
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.Ended(i), 1);
    EXPECT_EQ(m.Errors(i), std::vector<std::string>{});
    EXPECT_EQ(m.Outcome(i), outcome);
    EXPECT_FALSE(m.WorldAtStart(i).empty());
    EXPECT_EQ(m.WorldAtStart(i), m.WorldAtStart(0));
    EXPECT_EQ(m.WorldAtEnd(i), m.WorldAtEnd(0));
    // The level's mesh was placed from its baked file, not built (a stale file is built, warned).
    EXPECT_TRUE(m.world().client(i).Service<engine::NavigationWorld>().builtFromBaked());
  }

  // One roster of eight players, one per team; seven die in the poison, one wins.
  const auto roster = Starting(outcome, "roster:");
  ASSERT_EQ(roster.size(), 1u) << ::testing::PrintToString(outcome);
  EXPECT_EQ(std::count(roster[0].begin(), roster[0].end(), ':'), 1 + 2 * kClients) << roster[0];
  const auto deaths = Starting(outcome, "death:");
  EXPECT_EQ(deaths.size(), static_cast<size_t>(kClients - 1)) << ::testing::PrintToString(outcome);
  for (const auto& d : deaths) EXPECT_NE(d.find("killed by the poison circle"), std::string::npos) << d;
  const auto winner = Starting(outcome, "match ended: winner team ");
  ASSERT_EQ(winner.size(), 1u) << ::testing::PrintToString(outcome);
  const auto rankLines = Starting(outcome, "ranks:");
  ASSERT_EQ(rankLines.size(), 1u);
  const auto ranks = Ranks(rankLines[0]);
  ASSERT_EQ(ranks.size(), static_cast<size_t>(kClients));
  std::set<int> distinct;
  for (auto [team, rank] : ranks) distinct.insert(rank);
  EXPECT_EQ(distinct, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The outcome ends with the end; every hp line before it names a role of the roster.
  EXPECT_EQ(outcome[outcome.size() - 2].rfind("match ended:", 0), 0u);

  // Each client's own result is its team's rank; exactly one client won.
  int winners = 0;
  for (int i = 0; i < kClients; ++i) {
    const std::string& r = m.Result(i);
    ASSERT_EQ(r.rfind("result: rank ", 0), 0u) << r;
    EXPECT_NE(r.find(" of 8, kills 0"), std::string::npos) << r;
    if (r.rfind("result: rank 1 of", 0) == 0) ++winners;
  }
  EXPECT_EQ(winners, 1);

  // Before anyone was hurt: every role at full health in the first circle; at the end the circle
  // has closed on its last centre and only the winner lives.
  const std::string& start = m.WorldAtStart(0);
  EXPECT_NE(start.find("circle: stage 0 of 3 at (0,0)"), std::string::npos) << start;
  auto count = [](const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(start, "\nrole "), static_cast<size_t>(kClients)) << start;
  EXPECT_EQ(count(start, " hp 10000 bp 0 "), static_cast<size_t>(kClients)) << start;
  const std::string& end = m.WorldAtEnd(0);
  EXPECT_NE(end.find("circle: stage 2 of 3"), std::string::npos) << end;
  // The last circle is a dot of a thousandth of the map's radius (hundredths of a unit here).
  std::smatch dot;
  ASSERT_TRUE(std::regex_search(end, dot, std::regex(R"(circle: stage 2 of 3 at \(-?\d+,-?\d+\) radius (\d+)\n)"))) << end;
  EXPECT_LE(std::stoi(dot[1]), 10) << end;
  EXPECT_EQ(count(end, "\nrole "), 1u) << end;

  run.transcript = m.world().transcript();
  run.outcome = outcome;
  run.matchSeconds = m.matchSeconds();
  run.traffic = TrafficOf(m);
}

// The second time the clients load everything each by itself instead of sharing what they load
// alike: the same transcript again.
TEST(ShortMatch, EightClientsPlayToTheEndAlikeAndOneSeedGivesOneTranscriptSharedLoadingOrNot) {
  Played first, second;
  PlayAndCheck({.seed = 3}, first);
  if (::testing::Test::HasFailure()) return;
  PlayAndCheck({.seed = 3, .shareLoading = false}, second);
  EXPECT_EQ(second.outcome, first.outcome);
  ASSERT_EQ(second.transcript.size(), first.transcript.size());
  for (size_t k = 0; k < first.transcript.size(); ++k)
    ASSERT_EQ(second.transcript[k], first.transcript[k]) << "at line " << k;

  // Unobserved, as the whole-match bench plays it (no world descriptions, no calls transcribed):
  // the same game, to the frame and the byte.
  ShortMatch quiet({.clients = 8, .seed = 3, .describeWorlds = false, .transcribeRpcs = false});
  ASSERT_TRUE(quiet.Run());
  EXPECT_EQ(quiet.matchSeconds(), first.matchSeconds);
  EXPECT_EQ(quiet.Outcome(0), first.outcome);
  EXPECT_EQ(TrafficOf(quiet), first.traffic);
  EXPECT_TRUE(quiet.WorldAtStart(0).empty());
  EXPECT_TRUE(quiet.WorldAtEnd(0).empty());
  auto calls = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.find(": rpc ") != std::string::npos; });
  };
  EXPECT_GT(calls(first.transcript), 0);
  EXPECT_EQ(calls(quiet.world().transcript()), 0);
}

// Every link late, uneven and losing datagrams: the streams suffer, the reliable calls that carry
// health, deaths and the end do not, so the clients still end alike.
TEST(ShortMatch, EightClientsOnPoorLinksStillEndAlike) {
  Played run;
  PlayAndCheck({.seed = 4, .lagMs = 40, .jitterMs = 20, .lossPercent = 10}, run);
}

// One player's role kills another's by a hit on the master, as a bullet's does, once the circle has
// begun: every client tells that death with its killer alike, the killer's client counts the kill
// and the rest still die in the poison.
TEST(ShortMatch, APlayersKillIsToldAlikeAndCountedForTheKiller) {
  constexpr int kClients = 8;
  int victimId = 0, killerId = 0;
  bool struck = false;
  ShortMatch::Options options{.clients = kClients, .seed = 5};
  options.everyFrame = [&](ShortMatch& m) {
    if (struck) return;
    for (int i = 0; i < m.size(); ++i) {
      if (!m.world().room(i).isMasterClient() || m.WorldAtStart(i).empty()) continue;
      engine::Context::Scope scope(m.world().client(i));
      std::vector<match::Role*> roles = match::RoleManager::Of(m.world().client(i)).AllRoles();
      std::sort(roles.begin(), roles.end(), [](const match::Role* a, const match::Role* b) { return a->Id < b->Id; });
      ASSERT_GE(roles.size(), 2u);
      victimId = roles[0]->Id;
      killerId = roles[1]->Id;
      roles[0]->health()->TakeDamage(roles[1]->entity(), 1e6f);
      ASSERT_TRUE(roles[0]->health()->IsDead());
      struck = true;
    }
  };
  ShortMatch m(options);
  ASSERT_TRUE(m.Run());
  ASSERT_TRUE(struck);
  const std::vector<std::string>& outcome = m.Outcome(0);
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(m.Outcome(i), outcome) << "client " << i;
  const auto deaths = Starting(outcome, "death:");
  ASSERT_EQ(deaths.size(), static_cast<size_t>(kClients - 1)) << ::testing::PrintToString(outcome);
  EXPECT_EQ(deaths[0].rfind("death: " + std::to_string(victimId) + " ", 0), 0u) << deaths[0];
  EXPECT_NE(deaths[0].find(" killed by " + std::to_string(killerId) + " "), std::string::npos) << deaths[0];
  for (size_t k = 1; k < deaths.size(); ++k) EXPECT_NE(deaths[k].find("killed by the poison circle"), std::string::npos) << deaths[k];
  int killers = 0;
  for (int i = 0; i < kClients; ++i)
    if (m.Result(i).find(", kills 1") != std::string::npos) ++killers;
  EXPECT_EQ(killers, 1);
}

}  // namespace
