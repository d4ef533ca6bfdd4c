#pragma once
// The bots' movement tasks: walk to a target that perception names, dig a way toward a chest or
// pickable, stop, and wait a level-dependent time. Moves go through the role's RoleMovement on
// the navigation mesh, as a player's do.
#include <vector>

#include "ai/tasks/bot_task.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {
class SceneObjectInfo;
}

namespace ai {

class MoveToPosition : public engine::bt::Action {
 public:
  enum class MoveType : int {
    Random = 0, Escape = 1, NearestGrass = 2, NearestEnemy = 3, NearestItem = 4, Fan = 5, PoisonCircle = 6,
    NearestWeapon = 7, NearestRes = 8, NearestItemOrRes = 9, PickableItemOrRes = 10, NearestHpRecoverItem = 11,
    NearestShieldRecoverItem = 12, NearestSceneObject = 13, NearestSceneObjectByMask = 14, Ally = 15,
    NearestSceneObjectList = 16, PoisonCircleSafeArea = 17,
  };
  struct Record {
    engine::Vector3 pos;
    float time = 0;
  };
  RoleVar sharedRole;
  MoveType moveType = MoveType::Random;
  float minInterval = 3;
  bool isForce = false;
  float timeOutMin = 10;
  float timeOutMax = 10;
  bool timeOutToSuccess = false;
  const world::SceneObjectInfo* sceneObjectInfo = nullptr;
  std::vector<const world::SceneObjectInfo*> sceneObjectInfoList;
  int sceneObjectMasks = 0;
  bool isHostile = false;
  bool ignoreAlly = true;
  float distanceFromTarget = 0;

  // A move type in data, by name or number, for the other tasks that take one; the name of a
  // value (its number when it has none).
  static void ReadMoveType(const engine::Json& f, const char* key, MoveType& out, engine::bt::TaskLoader& loader);
  static std::string MoveTypeName(MoveType t);

  // Engine time at which this node last issued a move.
  float LastMoveTime() const { return lastMoveTime_; }
  engine::Vector3 targetPosition() const { return targetPosition_; }
  bool isWaiting() const { return isWaiting_; }
  bool startMoveSucceed() const { return startMoveSucceed_; }

  void OnStart() override;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

  // The wanted point of `type` for the role (Helper::InValidPos for none).
  engine::Vector3 TargetPoint(match::Role& role, RoleAIEnv& env);

 private:
  bool IsRecorded(engine::Vector3 p, float now) const;
  void AddRecord(engine::Vector3 p, float now);
  float lastMoveTime_ = 0;
  bool startMoveSucceed_ = false;
  bool isWaiting_ = false;
  float moveStartTime_ = 0;
  float moveTimeOut_ = 0;
  engine::Vector3 targetPosition_;
  std::vector<Record> records_;
};

class DigToPosition : public engine::bt::Action, NodeRoleTask {
 public:
  enum class MoveType : int { NearestPickableChest = 0, NearestPickableItemOrRes = 1 };
  enum class State : int { NoTarget = 0, Move = 1, Dig = 2, Finished = 3 };
  MoveType moveType = MoveType::NearestPickableChest;
  float timeOut = 10;

  void OnAwake() override { TakeRole(*this); }
  void OnStart() override;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
  State state() const { return state_; }

 private:
  void NextMove();
  State state_ = State::NoTarget;
  float moveTimeout_ = 0;
  engine::Vector3 targetPosition_, nextMovePositon_;
};

class DigToPosition2 : public engine::bt::Action, NodeRoleTask {
 public:
  enum class MoveType : int { NearestChestInMap = 1, NearestPickableObject = 2, NearestChestInSight = 3, NearestBigChest = 4 };
  enum class State : int { NoTarget = 0, DigMove = 1, Move = 2, Finished = 3, Timeout = 4 };
  MoveType moveType = MoveType::NearestChestInMap;
  float timeOut = 10;
  bool isTimeOutToSuccees = true;

  void OnAwake() override { TakeRole(*this); }
  void OnStart() override;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
  State state() const { return state_; }

 private:
  void NextMove();
  State state_ = State::NoTarget;
  float moveTimeout_ = 0;
  float nextShootTime_ = 0;
  engine::Vector3 targetPosition_;
  engine::Ref<foundation::Entity> block_;
};

class StopMove : public engine::bt::Action, NodeRoleTask {
 public:
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
};

class Idle : public engine::bt::Action {
 public:
  enum class Type : int { Move = 0, Shoot = 1, BuildBaisc = 2, BuildExtra = 3, HideInGrass = 4 };
  Type type = Type::Move;

  void OnAwake() override;
  void OnStart() override;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
  float endTime() const { return endTime_; }

 private:
  engine::Ref<RoleAIEnv> env_;
  float endTime_ = 0;
};

}  // namespace ai
