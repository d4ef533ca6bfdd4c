#pragma once
// Robot schedules of the waiting room: how many robots a tutorial match adds, within which
// seconds after the schedule starts, and at which bot levels. A schedule travels in
// "RPCStartSpawnRobot" as its byte id, so every schedule is registered by id per context.
//
// Schedules are config assets shared by the context; the little run state they keep (the next
// slot of a fixed schedule) is reset by the spawner at every start.
#include <string>
#include <vector>

#include "ai/role_ai_level.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/id_registry.h"

namespace engine {
class Context;
}

namespace match {

class RobotSpawnInfo : public foundation::ConfigAsset {
 public:
  using ConfigFamily = RobotSpawnInfo;
  static constexpr foundation::IdFamily kIdFamily{"RobotSpawnInfo", "RobotSpawnInfo",
                                                  "Can not find RobotSpawnInfo for id :{0}"};

  int id = 0;         // 1..127, sent as a byte
  int startTime = 0;  // the window of spawn times, whole seconds after the schedule starts
  int endTime = 0;
  int count = 0;

  // The next robot's level and friend id (0: a robot of any team); false when the schedule has
  // no further robot.
  virtual bool GenNext(ai::RoleAILevel& level, int& friendId) const = 0;
  virtual void Reset() const {}
  virtual ai::RoleAILevel GenLevel() const = 0;
  ai::RoleAILevel GenSelfAILevel() const { return GenLevel(); }

  // The number of robots the window can hold: count, at most one a second of the window (a
  // larger count is clamped, with a warning), never below 0.
  int SpawnCount() const;

  // The schedule registered under `id` in the context; none with "Can not find ..." logged.
  static const RobotSpawnInfo* Get(engine::Context& ctx, int id);
  // True when the context's registry holds this very asset under its id (so peers, which load
  // the same data, find the same schedule).
  bool IsRegistered(engine::Context& ctx) const;
  // The lowest free id of 1..126, else 0 with "No empty id for RobotSpawnInfo {0}".
  int GetEmptyID(engine::Context& ctx) const;

 protected:
  void LoadBase(const engine::Json& f, foundation::ConfigReader& r);
};

// Levels drawn by weight; every robot may join any team.
class RateRobotSpawnInfo : public RobotSpawnInfo {
 public:
  struct Slot {
    ai::RoleAILevel level = ai::RoleAILevel::Level1;
    int rate = 0;
  };
  std::vector<Slot> slots;
  int aIRateTotal = 0;  // the sum of the rates, computed when the asset loads

  bool GenNext(ai::RoleAILevel& level, int& friendId) const override;
  ai::RoleAILevel GenLevel() const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
  void OnLoaded() override;
};

// One slot per robot, in order; a slot may ask for a robot of the player's own team.
class FixedRobotSpawnInfo : public RobotSpawnInfo {
 public:
  struct Slot {
    ai::RoleAILevel level = ai::RoleAILevel::Level1;
    bool isAllyToSelf = false;
  };
  std::vector<Slot> slots;
  mutable int current = 0;  // the next slot

  bool GenNext(ai::RoleAILevel& level, int& friendId) const override;
  void Reset() const override { current = 0; }
  ai::RoleAILevel GenLevel() const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Registers the two kinds ("RateRobotSpawnInfo", "FixedRobotSpawnInfo") and loads every
// schedule under config/robotSpawns, so all ids are known before the first call arrives.
void RegisterRobotSpawnKinds(engine::Context& ctx);
void LoadRobotSpawnInfos(engine::Context& ctx);

}  // namespace match
