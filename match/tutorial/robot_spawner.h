#pragma once
// Runs a robot schedule in the waiting room of a tutorial match. The master starts it with one
// remote call carrying the schedule's id, a seed and its server time; every client then draws the
// same spawn times from the seed and walks them, skipping what the message's age has already
// passed, while only the master's coordinator actually adds the robots.
#include <cstdint>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/object.h"
#include "engine/core/routine.h"
#include "engine/net/room_view.h"

namespace match {

class RobotSpawnInfo;

class RobotSpawner : public engine::Component, public engine::room::RpcTarget {
 public:
  static RobotSpawner* Instance(engine::Context* ctx = engine::Context::Current()) {
    return engine::InstanceOf<RobotSpawner>(ctx);
  }

  engine::Ref<engine::room::RoomView> view;  // the node's own view unless set
  const RobotSpawnInfo* info = nullptr;       // the running (or last run) schedule

  bool IsRunning() const { return isRunning_; }
  // The master starts the schedule on every client; elsewhere nothing happens. A schedule that
  // is not the one registered under its id is refused, as peers would run another.
  void Run(const RobotSpawnInfo* schedule);

  // The spawn times of a schedule for a seed: SpawnCount distinct whole seconds of its window,
  // ascending. The context's random generator is left as it was.
  static std::vector<int> SpawnTimes(engine::Context& ctx, const RobotSpawnInfo& schedule, int seed);
  // The times of the running schedule, and how many of them have been walked (spawned or skipped).
  const std::vector<int>& spawnTimes() const { return times_; }
  int walked() const { return walked_; }

  engine::Routine RPCStartSpawnRobot(uint8_t infoId, int seed, double startTime, const engine::room::MessageInfo& msg);

  void DeclareRpcs(engine::room::RpcTable& rpcs) override;
  void Awake() override;
  void OnDisable() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Routine Spawn(const RobotSpawnInfo* schedule, int seed, double timePassed);
  void GenerateRobot(const RobotSpawnInfo& schedule);

  bool isRunning_ = false;
  std::vector<int> times_;
  int walked_ = 0;
};

}  // namespace match
