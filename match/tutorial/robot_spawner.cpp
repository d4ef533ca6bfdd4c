/*
 * Turns one remote call into robots that join a waiting match at set seconds. Run checks the
 * schedule and sends the call, RPCStartSpawnRobot works out how old the message is, and Spawn
 * sleeps from one spawn time to the next, calling GenerateRobot after each wait. isRunning_ keeps
 * two schedules from overlapping; it is set when Spawn begins and cleared when the walk ends or
 * the component is disabled.
 */
#include "match/tutorial/robot_spawner.h"

#include <algorithm>
#include <cmath>

#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/random.h"
#include "engine/net/room_client.h"
#include "foundation/helpers/helper.h"
#include "match/game/game_manager.h"
#include "match/tutorial/robot_spawn_info.h"

namespace match {

namespace room = engine::room;
using engine::Format;

void RobotSpawner::DeclareRpcs(room::RpcTable& rpcs) {
  rpcs.Add("RPCStartSpawnRobot", &RobotSpawner::RPCStartSpawnRobot, room::SenderRule::Master);
}

void RobotSpawner::Awake() {
  if (!engine::ClaimInstance(this)) {
    context().Destroy(this);
    return;
  }
  if (!view) view = engine::Ref<room::RoomView>(node().GetComponent<room::RoomView>());
}

// A routine stops with its component: the schedule no longer runs.
void RobotSpawner::OnDisable() { isRunning_ = false; }

void RobotSpawner::OnDestroy() { engine::ReleaseInstance(this); }

void RobotSpawner::Load(const nlohmann::json& fields, engine::LoadScope& scope) { scope.ReadComponentRef(fields, "view", view); }

void RobotSpawner::Run(const RobotSpawnInfo* schedule) {
  room::RoomView* v = view.get();
  if (!v || !v->isMine() || !schedule) return;
  auto& log = context().logger();
  if (isRunning_) {
    log.Warning("RobotSpawner Is Running, no need run again");
    return;
  }
  if (!schedule->IsRegistered(context())) {
    log.Error(Format("Can not find RobotSpawnInfo for id :{0}", schedule->id));
    return;
  }
  const int seed = context().random().Range(0, 1024);
  // isRunning_ is not set here but when the call arrives. A second Run before that sends another
  // call, which RPCStartSpawnRobot drops while the first schedule runs.
  v->Rpc("RPCStartSpawnRobot", room::Target::AllViaServer, static_cast<uint8_t>(schedule->id), seed,
         context().Service<room::RoomClient>().serverTime());
}

std::vector<int> RobotSpawner::SpawnTimes(engine::Context& ctx, const RobotSpawnInfo& schedule, int seed) {
  const int n = schedule.SpawnCount();
  std::vector<int> times;
  if (n <= 0) return times;
  if (n >= schedule.endTime - schedule.startTime) {
    // Every second of the window: nothing to draw.
    for (int t = schedule.startTime; t < schedule.endTime; ++t) times.push_back(t);
    return times;
  }
  engine::Random& rnd = ctx.random();
  // The draw borrows the context's shared generator: its state is saved, replaced by the seed and
  // put back, so other random draws do not notice. The order and number of draws in between must
  // be the same on every client, or their spawn times differ.
  const engine::Random::State saved = rnd.GetState();
  rnd.InitState(seed);
  // RandomSelect is not given a context, so ctx is made the current one for the call.
  engine::Context::Scope scope(ctx);
  times = foundation::Helper::RandomSelect(schedule.startTime, schedule.endTime, n);
  rnd.SetState(saved);
  // Spawn waits for the difference between neighbouring times, which must not be negative.
  std::sort(times.begin(), times.end());
  return times;
}

engine::Routine RobotSpawner::RPCStartSpawnRobot(uint8_t infoId, int seed, double startTime, const room::MessageInfo& msg) {
  auto& log = context().logger();
  if (isRunning_) {
    log.Warning("RobotSpawner Is Running, no need run again");
    co_return;
  }
  // A start time of minus infinity would make the message infinitely old, and Spawn would skip
  // every robot.
  if (!std::isfinite(startTime)) {
    log.Error(Format("RPCStartSpawnRobot: start time {0} from player {1} refused", startTime, msg.sender.number));
    co_return;
  }
  const RobotSpawnInfo* schedule = RobotSpawnInfo::Get(context(), infoId);
  if (!schedule) co_return;
  // The time the message spent on its way; none without the room's server clock.
  room::RoomClient& rc = context().Service<room::RoomClient>();
  // A start time slightly ahead of the local view of the server clock counts as an age of 0.
  const double timePassed = rc.hasServerTime() ? std::max(0.0, rc.serverTime() - startTime) : 0.0;
  co_await Spawn(schedule, seed, timePassed);
}

engine::Routine RobotSpawner::Spawn(const RobotSpawnInfo* schedule, int seed, double timePassed) {
  info = schedule;
  isRunning_ = true;
  schedule->Reset();
  times_ = SpawnTimes(context(), *schedule, seed);
  walked_ = 0;
  auto& log = context().logger();
  for (size_t i = 0; i < times_.size(); ++i) {
    // The first time counts from the start of the schedule, the others from the one before: times
    // 3, 5 and 9 give intervals 3, 2 and 4.
    const int interval = times_[i] - (i == 0 ? 0 : times_[i - 1]);
    // Uses up the message's age interval by interval. With times 3, 5 and 9 and an age of 4, the
    // first robot is skipped and 1 second of age is left, which does not cover the next interval
    // of 2, so skipping ends there.
    if (timePassed > interval) {
      log.Info(Format("RobotSpawner ignored id {0} timePassed = {1} interval = {2}", i, timePassed, interval));
      timePassed -= interval;
      ++walked_;
      continue;
    }
    timePassed = 0;
    co_await engine::WaitSeconds(static_cast<float>(interval));
    // Looked up anew after every wait, because the match may have started or the manager gone in
    // the meantime; the rest of the schedule is then dropped and walked_ stays below the number of
    // times.
    GameManager* gm = GameManager::Instance(&context());
    if (!gm || !gm->IsWaiting()) break;
    GenerateRobot(*schedule);
    ++walked_;
  }
  isRunning_ = false;
}

void RobotSpawner::GenerateRobot(const RobotSpawnInfo& schedule) {
  ai::RoleAILevel level = ai::RoleAILevel::Level1;
  int friendId = 0;
  // Every client advances the schedule alike; only the master's coordinator adds the robot.
  if (!schedule.GenNext(level, friendId)) return;
  if (GameManager* gm = GameManager::Instance(&context())) gm->AddRobot(friendId, static_cast<int>(level));
}

}  // namespace match
