// Robot schedules and the first scripted match on the whole-match world: the master starts a
// schedule, every client walks the same seeded spawn times, a client that hears of it late skips
// what has passed, only the master's call is heard, and a fresh device's first match is the
// scripted one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/net/room_client.h"
#include "foundation/app/app_manager.h"
#include "foundation/contracts/match.h"
#include "foundation/settings/game_states.h"
#include "match/game/game_manager.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "match/role/role_state.h"
#include "match/tutorial/robot_spawn_info.h"
#include "match/tutorial/robot_spawner.h"
#include "match/tutorial/tutorial_match_manager.h"
#include "tests/support/match_world.h"

namespace {

using engine::Context;
using match::RobotSpawner;
using match::RobotSpawnInfo;
using testsupport::MatchWorld;

// What one client saw of the schedule: its texts, and game times of its start and of each walk.
struct Seen {
  std::vector<std::string> lines;
  double started = -1;
  std::vector<double> walks;
  int walked = 0;
};

class RobotSchedules : public ::testing::Test {
 protected:
  void Open(int clients, bool matchTutorial = false) {
    world = std::make_unique<MatchWorld>(MatchWorld::Options{.clients = clients, .seed = 5, .matchTutorial = matchTutorial});
    seen.resize(static_cast<size_t>(clients));
    for (int i = 0; i < clients; ++i) {
      Context& ctx = world->client(i);
      Seen* s = &seen[static_cast<size_t>(i)];
      hooks.push_back(ctx.logger().AddHook([s](const std::string& m, const std::string&, engine::LogType) { s->lines.push_back(m); }));
      Context::Scope scope(ctx);
      auto* app = foundation::AppManager::Instance(&ctx);
      auto* gs = foundation::GameStates::Instance(&ctx);
      ASSERT_TRUE(app && gs);
      app->LoadScene(gs->appConfig().sceneWaitingRoom);
    }
  }
  void TearDown() override {
    if (!world) return;
    for (int i = 0; i < world->size() && i < static_cast<int>(hooks.size()); ++i) world->client(i).logger().RemoveHook(hooks[i]);
  }
  bool AllWaiting() {
    return world->StepUntil(
        [&] {
          for (int i = 0; i < world->size(); ++i) {
            match::GameManager* gm = match::GameManager::Instance(&world->client(i));
            if (!gm || !gm->IsWaiting()) return false;
          }
          return true;
        },
        1200);
  }
  int Master() {
    for (int i = 0; i < world->size(); ++i)
      if (world->room(i).isMasterClient()) return i;
    return -1;
  }
  RobotSpawner* Spawner(int i) { return RobotSpawner::Instance(&world->client(i)); }
  // Steps, noting on every client when its schedule started and each spawn it walked.
  void Watch(int frames) {
    for (int k = 0; k < frames; ++k) {
      world->Step();
      for (int i = 0; i < world->size(); ++i) {
        RobotSpawner* sp = Spawner(i);
        Seen& s = seen[static_cast<size_t>(i)];
        if (!sp) continue;
        const double now = world->client(i).time().time;
        if (sp->IsRunning() && s.started < 0) s.started = now;
        while (s.started >= 0 && s.walked < sp->walked()) {
          ++s.walked;
          s.walks.push_back(now - s.started);
        }
      }
    }
  }
  int Robots(int i) {
    int n = 0;
    for (match::Role* r : match::RoleManager::Of(world->client(i)).AllRoles()) n += r->IsRobot ? 1 : 0;
    return n;
  }
  int Lines(int i, const std::string& prefix) {
    const auto& l = seen[static_cast<size_t>(i)].lines;
    return static_cast<int>(std::count_if(l.begin(), l.end(), [&](const std::string& m) { return m.rfind(prefix, 0) == 0; }));
  }

  std::unique_ptr<MatchWorld> world;
  std::vector<Seen> seen;
  std::vector<int> hooks;
};

TEST_F(RobotSchedules, TheMastersScheduleSpawnsRobotsAtTheSeededTimesOnEveryClient) {
  Open(3);
  ASSERT_TRUE(AllWaiting());
  const int master = Master();
  ASSERT_GE(master, 0);
  Context& mctx = world->client(master);
  const RobotSpawnInfo* schedule = RobotSpawnInfo::Get(mctx, 1);
  ASSERT_NE(schedule, nullptr);
  {
    Context::Scope scope(mctx);
    Spawner(master)->Run(schedule);
    Spawner(master)->Run(schedule);  // refused only once the first has come back; sent twice it is refused on receipt
  }
  Watch(static_cast<int>(9 / MatchWorld::kFrame));
  const std::vector<int> times = Spawner(master)->spawnTimes();
  ASSERT_EQ(times.size(), 3u);
  for (int i = 0; i < world->size(); ++i) {
    SCOPED_TRACE(i);
    const Seen& s = seen[static_cast<size_t>(i)];
    EXPECT_EQ(Spawner(i)->spawnTimes(), times);  // one seed, one set of times
    EXPECT_FALSE(Spawner(i)->IsRunning());
    ASSERT_EQ(s.walks.size(), times.size());
    for (size_t k = 0; k < times.size(); ++k) EXPECT_NEAR(s.walks[k], times[k], 0.05) << k;
    EXPECT_EQ(Lines(i, "RobotSpawner Is Running, no need run again"), 1);
    EXPECT_EQ(Lines(i, "RobotSpawner ignored"), 0);
  }
  // Only the master adds them, once each; every client then holds their roles.
  EXPECT_EQ(Lines(master, "Add robot "), 3);
  ASSERT_TRUE(world->StepUntil(
      [&] {
        for (int i = 0; i < world->size(); ++i)
          if (Robots(i) != 3) return false;
        return true;
      },
      120));
  for (int i = 0; i < world->size(); ++i) EXPECT_EQ(world->Errors(i), 0) << i;
}

TEST_F(RobotSchedules, ALateStartSkipsThePassedSpawnsAndAnotherClientsCallIsRefused) {
  Open(3);
  ASSERT_TRUE(AllWaiting());
  const int master = Master();
  const int other = (master + 1) % world->size();
  ASSERT_GE(master, 0);
  const RobotSpawnInfo* schedule = RobotSpawnInfo::Get(world->client(master), 1);
  ASSERT_NE(schedule, nullptr);
  // A non-master's start reaches no handler anywhere.
  {
    Context::Scope scope(world->client(other));
    engine::room::RoomView* v = Spawner(other)->view.get();
    ASSERT_NE(v, nullptr);
    v->Rpc("RPCStartSpawnRobot", engine::room::Target::AllViaServer, uint8_t{1}, 7, world->room(other).serverTime());
  }
  Watch(30);
  for (int i = 0; i < world->size(); ++i) EXPECT_FALSE(Spawner(i)->IsRunning()) << i;

  // The master's call, sent as if it had been on its way past the first two spawns.
  const int seed = 300;
  const std::vector<int> times = RobotSpawner::SpawnTimes(world->client(master), *schedule, seed);
  ASSERT_EQ(times.size(), 3u);
  const double late = times[1] + 0.5;
  {
    Context::Scope scope(world->client(master));
    Spawner(master)->view->Rpc("RPCStartSpawnRobot", engine::room::Target::AllViaServer, uint8_t{1}, seed,
                               world->room(master).serverTime() - late);
  }
  Watch(static_cast<int>((times[2] - times[1] + 1.5) / MatchWorld::kFrame));
  for (int i = 0; i < world->size(); ++i) {
    SCOPED_TRACE(i);
    const Seen& s = seen[static_cast<size_t>(i)];
    EXPECT_EQ(Lines(i, "RobotSpawner ignored id 0 "), 1);
    EXPECT_EQ(Lines(i, "RobotSpawner ignored id 1 "), 1);
    ASSERT_EQ(s.walks.size(), 3u);
    // The third waits its whole interval from the receipt.
    EXPECT_NEAR(s.walks[2], times[2] - times[1], 0.05);
    EXPECT_FALSE(Spawner(i)->IsRunning());
  }
  EXPECT_EQ(Lines(master, "Add robot "), 1);
}

TEST_F(RobotSchedules, AFreshDevicesFirstMatchIsTheFirstScriptedMatch) {
  Open(1, true);
  Context& ctx = world->client(0);
  auto* gs = foundation::GameStates::Instance(&ctx);
  auto* manager = match::TutorialMatchManager::Instance(&ctx);
  ASSERT_TRUE(gs && manager && manager->info);
  const match::TutorialMatchInfo& first = *manager->info->matchInfos[0];
  bool started = false;
  auto sub = ctx.Service<foundation::GameManagerEvents>().GameStarted.Subscribe([&](foundation::IGameManager*) { started = true; });
  ASSERT_TRUE(world->StepUntil([&] { return started; }, static_cast<int>(40 / MatchWorld::kFrame)));
  world->Step(5);
  EXPECT_TRUE(gs->CanOnlyJoinRobot);
  EXPECT_FALSE(gs->IsTeamMode());
  EXPECT_EQ(gs->SelfAILevel, static_cast<int>(first.robotSpawnInfo->GenSelfAILevel()));
  EXPECT_EQ(gs->loadingConfig().GetSceneName(gs->LoadSceneId()), first.map);
  match::Role* self = match::RoleManager::Of(ctx).Self();
  ASSERT_NE(self, nullptr);
  ASSERT_NE(self->state(), nullptr);
  EXPECT_TRUE(self->state()->IsUnDead());
  EXPECT_NE(ctx.FindNode("FirstMatchStart"), nullptr);
  // The schedule filled the waiting room with its robots, and nobody else came.
  EXPECT_GE(Robots(0), first.robotSpawnInfo->SpawnCount());
  EXPECT_EQ(Lines(0, "Add robot "), first.robotSpawnInfo->SpawnCount());
  EXPECT_EQ(world->Errors(0), 0);
}

}  // namespace
