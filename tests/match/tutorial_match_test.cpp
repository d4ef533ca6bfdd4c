// Tutorial matches on one client: the shipped scripted matches and schedules, how the manager
// walks them over the stored statistics, and the schedules' own rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "backend/agent.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/net/room_view.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/match.h"
#include "hud/screens/screens.h"
#include "hud/screens/tutorial.h"
#include "match/tutorial/robot_spawn_info.h"
#include "match/tutorial/robot_spawner.h"
#include "match/tutorial/tutorial_match_manager.h"
#include "tests/hud/menu_fixture.h"

namespace {

using match::FixedRobotSpawnInfo;
using match::RateRobotSpawnInfo;
using match::RobotSpawner;
using match::RobotSpawnInfo;
using match::TutorialMatchInfo;
using match::TutorialMatchManager;

// Collects what a context logs while this object lives: each message goes into lines, and errors
// and asserts also into errors. The hook holds a pointer to this object, so an instance must stay
// where it was built and must go before its context does.
struct Logs {
  explicit Logs(engine::Context& ctx) : ctx_(ctx) {
    hook = ctx.logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
      lines.push_back(m);
      if (t == engine::LogType::Error || t == engine::LogType::Assert) errors.push_back(m);
    });
  }
  // Has needs the whole message to be equal, while Count below takes a prefix, which suits
  // messages whose tail may vary.
  bool Has(const std::string& text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
  int Count(const std::string& prefix) const {
    // rfind with position 0 can only match at the start of the line, so this tests for a prefix
    // without searching the rest.
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // Without this the logger would go on calling a lambda whose captured object is gone.
  ~Logs() { ctx_.logger().RemoveHook(hook); }
  std::vector<std::string> lines, errors;
  int hook = 0;

 private:
  engine::Context& ctx_;
};

// Each test gets its own menu client with a fresh manager. Tests change the stored statistics,
// raise the game's events through Raise, and read the outcome from the manager, the game states
// and the log.
class TutorialMatches : public ::testing::Test {
 protected:
  // The log hook is in place before the manager is created, so messages from its creation are
  // caught too.
  TutorialMatches() : logs(c.c()) {
    engine::Context::Scope scope(c.c());
    manager = TutorialMatchManager::CreateRoot(c.c());
    c.Step(1.0f / 60);
  }
  foundation::GameManagerEvents& events() { return c.c().Service<foundation::GameManagerEvents>(); }
  // Handlers run with the client's context current, as they would in a frame, and receive a null
  // game manager, so those reached here must manage without one.
  void Raise(engine::Event<foundation::IGameManager*>& e) {
    engine::Context::Scope scope(c.c());
    e.Raise(nullptr);
  }
  // Apply calls back only when there is a match to play, so null here means that the scripted
  // matches are finished or disabled.
  const TutorialMatchInfo* Current() {
    const TutorialMatchInfo* got = nullptr;
    manager->Apply([&](const TutorialMatchInfo& m) { got = &m; });
    return got;
  }

  // The client must stay declared before logs: members are built in this order and destroyed in
  // reverse, so the context exists both when the hook is added and when it is removed.
  hudtest::MenuClient c;
  Logs logs;
  TutorialMatchManager* manager = nullptr;
};

TEST_F(TutorialMatches, TheShippedScriptedMatchesPlayAgainstRobotsOnTheirSchedulesWithTheirTemplates) {
  ASSERT_NE(manager->info, nullptr);
  EXPECT_EQ(manager->info->gameScene, c.config().sceneWaitingRoom);
  // Fatal on purpose, since entries 0 and 1 are indexed below.
  ASSERT_GE(manager->MatchCount(), 2);
  for (const TutorialMatchInfo* m : manager->info->matchInfos) {
    SCOPED_TRACE(m->assetPath());
    EXPECT_TRUE(m->canOnlyJoinRobot);
    EXPECT_FALSE(m->conditions.empty());  // a scripted match that never ends would hold the player forever
    ASSERT_NE(m->robotSpawnInfo, nullptr);
    EXPECT_TRUE(m->robotSpawnInfo->IsRegistered(c.c()));
    EXPECT_GT(m->robotSpawnInfo->SpawnCount(), 0);
    EXPECT_FALSE(m->map.empty());
    EXPECT_NE(c.c().templates().Find(m->templateForGameStart), nullptr) << m->templateForGameStart;
  }
  EXPECT_TRUE(manager->info->matchInfos[0]->isPlayerUndead);
  EXPECT_NE(dynamic_cast<const FixedRobotSpawnInfo*>(manager->info->matchInfos[0]->robotSpawnInfo), nullptr);
  EXPECT_NE(dynamic_cast<const RateRobotSpawnInfo*>(manager->info->matchInfos[1]->robotSpawnInfo), nullptr);
  // The streamed part is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(logs.errors.empty()) << logs.errors.front();
}

TEST_F(TutorialMatches, AFreshDevicePlaysTheFirstScriptedMatchAndTheNextOnceItsConditionHolds) {
  foundation::GameStates& gs = c.gs();
  ASSERT_EQ(manager->currMatchId, 0);
  Raise(events().MatchingWillStarted);
  const TutorialMatchInfo& first = *manager->info->matchInfos[0];
  EXPECT_TRUE(gs.CanOnlyJoinRobot);
  EXPECT_EQ(gs.AlwaysNewMatch, first.alwaysNewMatch);
  EXPECT_EQ(gs.LoadingMode(), foundation::LoadingMode::Specify);
  EXPECT_EQ(gs.LoadSceneId(), gs.loadingConfig().GetSceneId(first.map));
  EXPECT_EQ(gs.SelfAILevel, static_cast<int>(first.robotSpawnInfo->GenSelfAILevel()));
  // Has compares the full line, so this also pins the shipped values of the first match, its name
  // and Level1 included.
  EXPECT_TRUE(logs.Has("Tutorial match is TutorialMatch1 CanOnlyJoinRobot True AlwaysNewMatch True SelfAILevel Level1"));

  // A match that does not meet the condition is played again.
  Raise(events().GameEnded);
  EXPECT_EQ(manager->currMatchId, 0);
  // Changing the statistic does not move the manager by itself; the condition is checked when the
  // next game ends.
  gs.SetTotalRound(1);
  Raise(events().GameEnded);
  EXPECT_EQ(manager->currMatchId, 1);
  EXPECT_TRUE(logs.Has("Tutorial match TutorialMatch1 is finished"));
  // Cleared so that a true value afterwards must come from applying the second match and not be
  // left over from the first.
  gs.CanOnlyJoinRobot = false;
  Raise(events().MatchingWillStarted);
  EXPECT_TRUE(gs.CanOnlyJoinRobot);
  EXPECT_EQ(gs.LoadSceneId(), gs.loadingConfig().GetSceneId(manager->info->matchInfos[1]->map));

  // All done: nothing more is applied.
  gs.SetWinCount(1);
  Raise(events().GameEnded);
  EXPECT_TRUE(manager->IsFinished());
  // The same reset with the opposite expectation: the flag stays false because no match is left to
  // set it.
  gs.CanOnlyJoinRobot = false;
  Raise(events().MatchingWillStarted);
  EXPECT_FALSE(gs.CanOnlyJoinRobot);
  EXPECT_EQ(Current(), nullptr);
  EXPECT_TRUE(logs.errors.empty()) << logs.errors.front();
}

TEST_F(TutorialMatches, ALoginStartsAgainFromThatPlayersStatisticsAndTheStoredSettingDisablesThem) {
  foundation::GameStates& gs = c.gs();
  auto login = [&](bool ok) {
    SprotoType::Login::response r;
    r.set_ok(ok);
    engine::Context::Scope scope(c.c());
    backend::Agent::Logined(c.c()).Raise(r);
  };
  // Five rounds would finish every scripted match, so staying at 0 after the refused login shows
  // that the statistics were not even walked.
  gs.SetTotalRound(5);
  login(false);  // a refused login changes nothing
  EXPECT_EQ(manager->currMatchId, 0);
  login(true);
  EXPECT_TRUE(manager->IsFinished());  // a player who played enough plays no scripted match
  // The walk restarts from the first match at each accepted login, so the position can also move
  // back: 5 rounds end past the last match, 1 round gives match 1, and 0 rounds give match 0.
  gs.SetTotalRound(1);
  login(true);
  EXPECT_EQ(manager->currMatchId, 1);
  gs.SetTotalRound(0);
  login(true);
  EXPECT_EQ(manager->currMatchId, 0);
  ASSERT_NE(Current(), nullptr);
  // No login or event follows before the next check: the setting is read when a match is applied,
  // so it works at once.
  gs.SetIsDisableMatchTutorial(true);
  EXPECT_EQ(Current(), nullptr);
  gs.CanOnlyJoinRobot = false;
  Raise(events().MatchingWillStarted);
  EXPECT_FALSE(gs.CanOnlyJoinRobot);
}

TEST_F(TutorialMatches, ASecondManagerDestroysItselfAndTheFirstOutlivesSceneLoads) {
  engine::Context& ctx = c.c();
  {
    engine::Context::Scope scope(ctx);
    ctx.CreateNode("Another")->AddComponent<TutorialMatchManager>();
  }
  ASSERT_TRUE(c.Open(c.config().sceneMainUI));
  c.Step(0.1f);
  EXPECT_EQ(TutorialMatchManager::Instance(&ctx), manager);
  EXPECT_EQ(ctx.FindNode("Another"), nullptr);
}

TEST_F(TutorialMatches, TheTutorialSceneHoldsItsComponentInItsFile) {
  ASSERT_TRUE(c.Open(c.config().sceneTutorial));
  engine::Node* holder = c.Find("Tutorial");
  ASSERT_NE(holder, nullptr);
  EXPECT_NE(holder->GetComponent<hud::Tutorial>(), nullptr);
  engine::Node* canvas = c.Find(hud::screen_names::kTutorialCanvas);
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->GetComponent<hud::Tutorial>(), nullptr);  // one component, the file's
}

// ---- schedules ----

class Schedules : public TutorialMatches {
 protected:
  // Loads a schedule from JSON text and hands it to the client's asset service, which owns it from
  // then on; the returned reference is good as long as the service keeps the asset. The fields are
  // filled before the asset is added.
  template <class T>
  const T& Add(const std::string& path, const std::string& json) {
    auto a = std::make_unique<T>();
    T* raw = a.get();
    auto& assets = c.c().Service<foundation::ConfigAssets>();
    assets.LoadFrom(*raw, engine::Json::parse(json), path);
    return assets.Add(path, std::move(a));
  }
};

TEST_F(Schedules, SpawnTimesAreTheSeedsDistinctSecondsOfTheWindowAndLeaveTheGeneratorAsItWas) {
  engine::Context& ctx = c.c();
  engine::Context::Scope scope(ctx);
  // The expected size is the smaller of count and end - start, and 0 for an empty or reversed
  // window or a negative count. For 2..5 with count 9 the window holds only the seconds 2, 3 and
  // 4, so 3 times come back.
  struct Case {
    int start, end, count;
    size_t expected;
  } cases[] = {{1, 8, 3, 3}, {0, 30, 10, 10}, {2, 5, 3, 3}, {2, 5, 9, 3}, {5, 5, 2, 0}, {6, 2, 2, 0}, {0, 10, -1, 0}};
  // Each case takes the next id, 100 to 106, so that no two schedules share one.
  int id = 100;
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.start << ".." << k.end << " count " << k.count);
    // In the format text doubled braces stand for literal ones, and {3} is the id, the last
    // argument.
    const auto& s = Add<FixedRobotSpawnInfo>("config/robotSpawns/T" + std::to_string(k.start) + "_" + std::to_string(k.end) +
                                                 "_" + std::to_string(k.count),
                                             engine::Format(R"({{"id": {3}, "startTime": {0}, "endTime": {1}, "count": {2}}})",
                                                            k.start, k.end, k.count, id++));
    const engine::Random::State before = ctx.random().GetState();
    std::vector<int> a = RobotSpawner::SpawnTimes(ctx, s, 77);
    // The times depend on the seed passed in, yet the context's shared generator must not advance,
    // or computing a schedule would change later random draws elsewhere.
    EXPECT_EQ(ctx.random().GetState(), before);
    EXPECT_EQ(RobotSpawner::SpawnTimes(ctx, s, 77), a);
    EXPECT_EQ(a.size(), k.expected);
    EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
    // In a sorted list equal values are neighbours, so finding no equal pair proves all the times
    // distinct.
    EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end());
    for (int t : a) {
      EXPECT_GE(t, k.start);
      // The end is exclusive: a window of 1..8 gives seconds from 1 to 7.
      EXPECT_LT(t, k.end);
    }
  }
  EXPECT_GE(logs.Count("RobotSpawnInfo T2_5_9: count 9 is more than its window 2..5 holds; 3 robots spawn"), 1);
  // Another seed gives other times (for this window and these seeds).
  const auto& wide = Add<FixedRobotSpawnInfo>("config/robotSpawns/Wide", R"({"id": 113, "startTime": 0, "endTime": 60, "count": 5})");
  EXPECT_NE(RobotSpawner::SpawnTimes(ctx, wide, 1), RobotSpawner::SpawnTimes(ctx, wide, 2));
}

TEST_F(Schedules, AFixedScheduleGivesItsSlotsInOrderThenNoMoreAndAnAllyCarriesTheOwnUserId) {
  engine::Context::Scope scope(c.c());
  c.gs().SetUserId(4242);
  // There are two slots for a count of 3: GenNext stops at the end of the slots, whatever the
  // count says.
  const auto& s = Add<FixedRobotSpawnInfo>("config/robotSpawns/Fixed", R"({"id": 110, "startTime": 0, "endTime": 9, "count": 3,
      "slots": [{"level": "Level3", "isAllyToSelf": true}, {"level": "Level2"}]})");
  // Asking for the player's own level uses up no slot, as the first GenNext below still gives
  // Level3.
  EXPECT_EQ(s.GenSelfAILevel(), ai::RoleAILevel::Level3);
  ai::RoleAILevel level{};
  // Starts at -1 so that the 0 expected for the second slot can only have been written by GenNext.
  int friendId = -1;
  ASSERT_TRUE(s.GenNext(level, friendId));
  EXPECT_EQ(level, ai::RoleAILevel::Level3);
  EXPECT_EQ(friendId, 4242);
  ASSERT_TRUE(s.GenNext(level, friendId));
  EXPECT_EQ(level, ai::RoleAILevel::Level2);
  EXPECT_EQ(friendId, 0);
  EXPECT_FALSE(s.GenNext(level, friendId));  // the slots ran out
  // The position in the slots changes through a const reference, so it belongs to the shared
  // asset: whoever uses the schedule next goes on from there unless it is reset.
  s.Reset();
  ASSERT_TRUE(s.GenNext(level, friendId));
  EXPECT_EQ(level, ai::RoleAILevel::Level3);
}

TEST_F(Schedules, ARateScheduleDrawsOnlyLevelsWithARateAndFallsBackToLevel1WithoutRates) {
  engine::Context::Scope scope(c.c());
  const auto& s = Add<RateRobotSpawnInfo>("config/robotSpawns/Rate", R"({"id": 111, "startTime": 0, "endTime": 9, "count": 3,
      "slots": [{"level": "Level2", "rate": 0}, {"level": "Level3", "rate": 2}, {"level": "Level4", "rate": 1}]})");
  // The sum of the slot rates: 0 + 2 + 1.
  EXPECT_EQ(s.aIRateTotal, 3);
  int seen[4] = {};
  // Far more draws than the count of 3 or the three slots: unlike a fixed schedule, this one does
  // not run out.
  for (int i = 0; i < 300; ++i) {
    ai::RoleAILevel level{};
    int friendId = -1;
    ASSERT_TRUE(s.GenNext(level, friendId));
    EXPECT_EQ(friendId, 0);
    ++seen[static_cast<int>(level)];
  }
  EXPECT_EQ(seen[0] + seen[1], 0);
  // With rates 2 and 1 out of 3, about 200 of the 300 draws should be Level3 and 100 Level4. The
  // bounds lie far from these means, so ordinary variation does not break them.
  EXPECT_GT(seen[2], seen[3]);
  EXPECT_GT(seen[3], 50);
  const auto& none = Add<RateRobotSpawnInfo>("config/robotSpawns/NoRates", R"({"id": 112, "slots": [{"level": "Level4", "rate": 0}]})");
  EXPECT_EQ(none.GenLevel(), ai::RoleAILevel::Level1);
}

TEST_F(Schedules, TheRegistryFindsShippedIdsRefusesUnknownOnesAndNamesTheFirstFreeId) {
  engine::Context& ctx = c.c();
  engine::Context::Scope scope(ctx);
  const RobotSpawnInfo* one = RobotSpawnInfo::Get(ctx, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->assetPath(), "config/robotSpawns/TutorialMatch1");
  EXPECT_EQ(RobotSpawnInfo::Get(ctx, 99), nullptr);
  EXPECT_TRUE(logs.Has("Can not find RobotSpawnInfo for id :99"));
  // The answer concerns the whole registry and not the schedule it is called on: the shipped ones
  // leave 3 as the first free id.
  EXPECT_EQ(one->GetEmptyID(ctx), 3);
  Add<FixedRobotSpawnInfo>("config/robotSpawns/Odd", R"({"id": 200})");
  EXPECT_TRUE(logs.Has("Invalid RobotSpawnInfo id 200 name Odd"));
  EXPECT_NE(RobotSpawnInfo::Get(ctx, 200), nullptr);  // kept all the same
}

TEST_F(Schedules, OutsideARoomTheSpawnerStartsNothing) {
  engine::Context& ctx = c.c();
  engine::Context::Scope scope(ctx);
  engine::Node* n = ctx.CreateNode("RobotSpawner");
  n->AddComponent<engine::room::RoomView>().SetSceneViewId(4);
  auto& spawner = n->AddComponent<RobotSpawner>();
  // The schedule is a valid shipped one, so being outside a room is what keeps the spawner from
  // running.
  spawner.Run(RobotSpawnInfo::Get(ctx, 1));
  c.Step(0.1f);
  EXPECT_FALSE(spawner.IsRunning());
}

}  // namespace
