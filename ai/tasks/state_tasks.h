/*
 * Declares tree leaves that follow one life cycle: Load fills the public fields from data, OnAwake
 * caches the components, and OnUpdate gives the verdict. The public fields are settings with
 * defaults, while private members hold what was found at set-up or remembered between runs. The
 * role-based tasks inherit their helper privately, so role() and env() serve the task itself and
 * are not part of its interface. Several OnUpdate methods depend on OnAwake having run, since they
 * test only what it cached.
 */
#pragma once
// The bots' tests of their own state and the match's (health, armour, shield, distances, the
// poison circle, life, team mode, state bits, a seen scene object, the level), and the team
// messages: send one, follow the teammate, tell it about a weapon it could use.
#include <vector>

#include "ai/tasks/bot_task.h"
#include "world/scene_objects/scene_object_info.h"
#include "ai/tasks/movement_tasks.h"
#include "match/role/role_state.h"

namespace ai {

// Compares the bot's AI level with a fixed one, with the bot's level on the left: GreaterOrEqual
// asks whether the bot is at or above levelToCompare.
class AILevelCondition : public engine::bt::Conditional {
 public:
  enum class CompareType : int { LessOrEqual = 0, GreaterOrEqual = 1, Equal = 2 };
  CompareType compareType = CompareType::GreaterOrEqual;
  RoleAILevel levelToCompare = RoleAILevel::Level1;
  void OnAwake() override { env_ = GetComponent<RoleAIEnv>(); }
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  // Taken once at set-up; the AI data behind it is read anew on each update.
  engine::Ref<RoleAIEnv> env_;
};

// A role taken at set-up from the tree's node, or from the node that `who` holds.
class WhoRoleTask : public NodeRoleTask {
 protected:
  // Called from OnAwake with the task itself, because this helper is not a tree task and needs one
  // to read the variable and reach the node.
  void TakeWho(const engine::bt::Task& t, const engine::bt::Shared<engine::Ref<engine::Node>>& who);
};

// The one value test here that can look at another node's role, through `who`; if that is empty,
// it tests the tree's own role.
class HpConditon : public engine::bt::Conditional, WhoRoleTask {
 public:
  enum class Type : int { GreaterThanTargetRole = 0, LessThanTargetRole = 1, GreaterThanValue = 2, LessThanValue = 3 };
  engine::bt::Shared<engine::Ref<engine::Node>> who;
  Type type = Type::GreaterThanTargetRole;
  // Used by the two value types only, and on the same scale as the health's HPPercent.
  float hpPercent = 0;
  void OnAwake() override { TakeWho(*this, who); }
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

// Works on the health's BPPercent. The value returned by Shield() is tested by
// EnergyShieldCondition, so the two are not interchangeable.
class ShieldCondition : public engine::bt::Conditional, NodeRoleTask {
 public:
  enum class Type : int { GreaterThanTarget = 0, LessThanTarget = 1, GreaterThanValue = 2, LessThanValue = 3 };
  Type type = Type::GreaterThanTarget;
  float shieldPercent = 0;
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

// Tests the combined AllPercent value, and is the only one of the value tests with inclusive
// comparisons and with a margin against the enemy.
class DefenseConditon : public engine::bt::Conditional, NodeRoleTask {
 public:
  enum class Type : int {
    GreaterThanTarget = 0, LessThanTarget = 1, GreaterThanValue = 2, LessThanValue = 3, GreaterOrEqualThanTarget = 4,
    LessOrEqualThanTarget = 5, GreaterOrEqualThanValue = 6, LessOrEqualThanValue = 7, GreaterThanTargetByPercent = 8,
    LessThanTargetByPercent = 9,
  };
  Type type = Type::GreaterThanTarget;
  // A threshold for the value types, a margin in the same units for the ByPercent types.
  float defensePercent = 0;
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

// Compares the Shield() amount with a fixed number; there is no form that compares it with an
// enemy.
class EnergyShieldCondition : public engine::bt::Conditional, NodeRoleTask {
 public:
  enum class Type : int { GreaterThanValue = 0, LessThanValue = 1 };
  Type type = Type::GreaterThanValue;
  int value = 0;
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

class DistanceConditon : public engine::bt::Conditional, NodeRoleTask {
 public:
  enum class TargetType : int {
    NearestHostileRole = 0, NearestHostileSceneObject = 1, NearestHostileEntity = 2, PoisonCirclePosition = 3,
    PoisonCircleNextPosition = 4,
  };
  enum class CompareType : int { GreaterThan = 0, LessThan = 1, LessThanPoisonCircleByPercent = 2, GreaterThanPoisonCirlcleByPercent = 3 };
  TargetType targetType = TargetType::NearestHostileRole;
  CompareType compareType = CompareType::GreaterThan;
  // Only one of these two limits applies: the plain comparisons use distance, the poison circle
  // ones use distancePercent as a fraction of the radius.
  float distance = 0;
  float distancePercent = 0;
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

class HasPoisonCircle : public engine::bt::Conditional {
 public:
  engine::bt::Status OnUpdate() override;
};

// PoisonCircle tests the present danger, SafeArea whether the bot lies too far outside the
// circle's next area.
class NeedRunawayFromPC : public engine::bt::Conditional {
 public:
  enum class Type : int { PoisonCircle = 0, SafeArea = 1 };
  Type type = Type::PoisonCircle;
  void OnAwake() override { env_ = GetComponent<RoleAIEnv>(); }
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  // Needed only for the tolerance in the SafeArea test; without it a default is used.
  engine::Ref<RoleAIEnv> env_;
};

class IsDead : public engine::bt::Conditional {
 public:
  engine::bt::Shared<engine::Ref<engine::Node>> who;
  void OnAwake() override;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  // Fixed at set-up, so the task goes on watching the same entity for as long as it is in use.
  engine::Ref<foundation::Entity> entity_;
};

class IsRoleAlive : public engine::bt::Conditional {
 public:
  RoleVar role;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override { loader.Read(f, "role", role); }
};

class IsTeamMode : public engine::bt::Conditional {
 public:
  engine::bt::Status OnUpdate() override;
};

// Asks for one state per task; testing several takes several nodes in the tree.
class HasState : public engine::bt::Conditional, NodeRoleTask {
 public:
  match::RoleState::Type stateType = match::RoleState::Type::IsImprisoned;
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

// Finds the nearest matching object and can pass its node on. seeType decides which of the three
// search fields below is used; the others are ignored.
class HasSeenSceneObject : public engine::bt::Conditional {
 public:
  enum class SeeType : int { BySceneObject = 0, BySceneObjectMask = 1, BySceneObjectList = 2 };
  RoleVar role;
  SeeType seeType = SeeType::BySceneObject;
  const world::SceneObjectInfo* sceneObjectInfo = nullptr;
  std::vector<const world::SceneObjectInfo*> sceneObjectList;
  int sceneObjectMask = 0;  // the union of the data's sceneObjectMasks
  bool isHostile = false;
  bool ignoreAlly = true;
  // The greatest distance at which a found object still counts, large by default so that hardly
  // anything is excluded.
  float minDistance = 10000;
  // Optional output, filled with the found object's node when the test succeeds.
  engine::bt::Shared<engine::Ref<engine::Node>> target;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

class SendPlayerMessage : public engine::bt::Action, NodeRoleTask {
 public:
  match::PlayerMessage::Type type = match::PlayerMessage::Type::FollowMe;
  match::PlayerMessage::Destination destination = match::PlayerMessage::Destination::Ally;
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

// Whether to go to the teammate. `moveTask` names a MoveToPosition node of the same tree (its
// "name" in data), found once at set-up; a missing one is reported and reads as never moved.
class NeedMoveToAlly : public engine::bt::Conditional, NodeRoleTask {
 public:
  // Both distances are fixed in code and not read from data. Below 10 the bot never goes; from 10
  // to 40 it goes only for a message, an attack or the chest; beyond 40 the interval alone can
  // hold it back.
  static constexpr float minDistanceAwayFromAlly = 10;
  static constexpr float maxDistanceAwayFromAlly = 40;
  // Least time since the named move task last moved, in the units of the tree's clock. It limits
  // only the plain distance rule, not the urgent reasons.
  int minInterval = 30;
  std::string moveTask;

  void OnAwake() override;
  engine::bt::Status OnUpdate() override;
  void OnEnd() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  // Points into the tree and is only read, for the time of the last move.
  const MoveToPosition* move_ = nullptr;
  // Time of the teammate's message that was the latest when this task last ended. Starting at 0,
  // it lets any message with a later time count as new on the first run.
  float lastAccessedPlayerMessageTime_ = 0;
};

// Takes no settings from data: the interval comes from the bot's AI data, and the items are those
// in its sight.
class NeedNotifyAllyThereAreItems : public engine::bt::Conditional, NodeRoleTask {
 public:
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
};

}  // namespace ai
