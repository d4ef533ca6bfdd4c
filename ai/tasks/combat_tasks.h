/*
 * Declares the behaviour tree leaves that let a bot fight. Shoot, Dig and ChangeWeapon can span
 * several ticks, so they keep their progress in private fields between OnStart and the repeated
 * OnUpdate calls; the conditionals declare only settings and answer from OnUpdate. Tasks that mix
 * in NodeRoleTask bind to a role in OnAwake, so that call has to come before any use of the role.
 * HasTarget, HasWeapon and IsEquipedWeapon carry a RoleVar instead, which lets the tree choose the
 * role they test.
 */
#pragma once
// The bots' fighting tasks: shoot at the enemy that perception chose (aimed by the level's shoot
// type), dig through a scene object, change weapons, wait for a cast, and the tests that decide
// whether to fight, flee or shoot along a clear line.
#include <array>
#include <vector>

#include "ai/tasks/bot_task.h"
#include "world/scene_objects/scene_object_info.h"
#include "combat/weapon/weapon_info.h"
#include "world/items/pickable_object_info.h"

namespace world {
class SceneObjectBase;
class SceneObjectInfo;
}  // namespace world

namespace ai {

// Progress lives in state_ rather than in local variables because OnUpdate returns to the tree
// between steps; state() gives other code a read-only look at it.
class Shoot : public engine::bt::Action, NodeRoleTask {
 public:
  enum class State : int { Failure = 0, Start = 1, ChangeWeapon = 2, WaitShootReady = 3, WaitShootEnd = 4, Success = 5 };
  // Independent of ChangeWeapon::ChangeWaitTime, which is 0.3: changing one delay leaves the other
  // as it is.
  static constexpr float ChangeWeaponTime = 0.5f;

  void OnAwake() override { TakeRole(*this); }
  void OnStart() override;
  engine::bt::Status OnUpdate() override;

  // Where a shot at `target` should go when aiming ahead of its movement.
  static engine::Vector3 CalPredictShootPosition(const match::Role& from, const match::Role& to);
  // The direction to `to` turned by a random error of the level's randomShootDegree.
  static engine::Vector3 CalRandomShootPosition(const match::Role& from, const match::Role& to, int randomShootDegree);
  State state() const { return state_; }

 private:
  void ShootAtTarget();
  engine::Ref<foundation::Entity> target_;
  // Starts as Failure, so state() does not report a shot in progress on a task that has not been
  // started.
  State state_ = State::Failure;
  float changeWeaponEndTime_ = 0;
};

class Dig : public engine::bt::Action, NodeRoleTask {
 public:
  enum class TargetType : int { SceneObject = 0, SceneObjectByMask = 1, SceneObjectList = 2 };
  enum class State : int { Fail = 0, Digging = 1, Finished = 2 };
  TargetType targetType = TargetType::SceneObject;
  const world::SceneObjectInfo* sceneObjectInfo = nullptr;
  // Plain pointers that this class has no destructor to release, so the info objects must outlive
  // the task.
  std::vector<const world::SceneObjectInfo*> sceneObjectInfoList;
  int masks = 0;
  bool isHostile = false;
  bool ignoreAlly = true;
  float timeout = 5;

  void OnAwake() override { TakeRole(*this); }
  void OnStart() override;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  // Held through engine::Ref, unlike the plain info pointers above: those are configuration, while
  // this is an object in the running world that can go away during the dig.
  engine::Ref<world::SceneObjectBase> target_;
  float timeoutTime_ = 0;
  State state_ = State::Fail;
};

class ChangeWeapon : public engine::bt::Action, NodeRoleTask {
 public:
  static constexpr float ChangeWaitTime = 0.3f;
  std::vector<const world::WeaponItemInfo*> weaponItems;
  bool randomSelect = false;
  bool changeToDigAxe = false;

  void OnAwake() override { TakeRole(*this); }
  void OnStart() override;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  const combat::WeaponInfo* Choose();
  bool changeSucceed_ = false;
  float changeWaitEndTime_ = 0;
};

// Has no fields and no OnStart, so each update has to judge from the current condition of the role
// and nothing is carried over from an earlier run.
class WaitWeaponCast : public engine::bt::Action, NodeRoleTask {
 public:
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
};

class WaitCastReading : public engine::bt::Action, NodeRoleTask {
 public:
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
};

// IsSucceed is static and takes the env, so code without a CanShoot node can run the same test. It
// hands the entity back through `target`, a reference to the caller's own pointer.
class CanShoot : public engine::bt::Conditional, NodeRoleTask {
 public:
  // The nearest hostile entity, when it exists and the env's role has an attackable weapon.
  static bool IsSucceed(RoleAIEnv& env, foundation::Entity*& target);
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
};

class CanStartAttackRole : public engine::bt::Conditional, NodeRoleTask {
 public:
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
};

class CanStartAttackSceneObject : public engine::bt::Conditional, NodeRoleTask {
 public:
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
};

class CanDoLineShootToTarget : public engine::bt::Conditional, NodeRoleTask {
 public:
  // The numbering differs from HasTarget::TargetType: 0 is the nearest entity here but the nearest
  // role there, and role is 1 here. Do not cast or copy numeric values between the two enums.
  enum class TargetType : int { NearestHostileEntity = 0, NearestHostileRole = 1, NearestHostileSceneObject = 2 };
  TargetType targetType = TargetType::NearestHostileEntity;
  int targetLayerMask = 0;
  engine::Vector3 offest;

  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

class HasTarget : public engine::bt::Conditional {
 public:
  enum class TargetType : int { NearestHostileRoleInSight = 0, NearestHostileSceneObjectInSight = 1, NearestHostileEntityInSight = 2 };
  RoleVar role;
  TargetType targetType = TargetType::NearestHostileRoleInSight;

  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

// The limits are minimums with defaults: value 0 for both damage levels and Level1 for quality. A
// node that sets none of them keeps these.
class HasWeapon : public engine::bt::Conditional {
 public:
  RoleVar role;
  combat::DamageLevel minAttackDamageLevel = static_cast<combat::DamageLevel>(0);
  combat::DamageLevel minDigDamageLevel = static_cast<combat::DamageLevel>(0);
  world::ItemQuality minQuality = world::ItemQuality::Level1;

  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

class IsEquipedWeapon : public engine::bt::Conditional {
 public:
  RoleVar role;
  std::vector<const combat::WeaponInfo*> weapons;
  world::ItemQuality quality = world::ItemQuality::Level1;

  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

class NeedEscape : public engine::bt::Conditional, NodeRoleTask {
 public:
  float defencePercentForHostileSceneObject = 0.3f;
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

class IsAttacked : public engine::bt::Conditional, NodeRoleTask {
 public:
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
};

// Whether the role holds a weapon above the lowest attack level.
bool HasAttackableWeapon(const match::Role* role);

}  // namespace ai
