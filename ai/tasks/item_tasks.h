#pragma once
// The bots' item and capsule tasks: use an item (aimed several ways), drop one that is useless
// for a better one on the ground, wait while a chest opens, deploy the capsule, furnish its region
// after the bot's planned layout, pack it back, and the tests that decide when. They act only
// through what a player's input does: inventory use and drop, the capsule manager and region.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "ai/tasks/bot_task.h"
#include "ai/tasks/movement_tasks.h"
#include "world/build/scene_object_config.h"

namespace world {
class CapsuleManager;
class Chest;
class ItemInfo;
class InventoryInfo;
class SceneObjectBase;
}  // namespace world

namespace ai {

// A "role" field that holds none fails its task, reported once per task rather than every tick.
class SharedRoleTask {
 protected:
  match::Role* RoleOrReport(const engine::bt::Task& t, const RoleVar& v);

 private:
  bool reported_ = false;
};

class UseItem : public engine::bt::Action, NodeRoleTask {
 public:
  enum class UseType : int { FrontToEnd = 0, Random = 1 };
  enum class DirType : int {
    Default = 0, Auto = 1, ForwardNearToFar = 2, ForwardFarToNear = 3, BackwardNearToFar = 4, BackwardFarToNear = 5,
    NearGrass = 6, HostileEntityNearToFar = 7, HostileEntityFarToNear = 8,
  };
  enum class State : int { UseFailed = 0, WaitCast = 1, WaitEndTime = 2 };
  // A use that never reports (its cast lost without an end) is given up after the skill's
  // charge-up and this much more.
  static constexpr float kUseReportTimeout = 5;

  UseType useType = UseType::FrontToEnd;
  std::vector<const world::ItemInfo*> items;
  DirType useDir = DirType::Default;
  float waitTimeAfterUse = 0;
  float rangeWidth = 0;
  float rangeHeight = 0;

  // 2 / the range of the item's skill: a direction scaled by it points 2 units away. Without a
  // skill or with a range not above 0 it is reported and gives 1 (the full range).
  static float GetBuildSideDirPercent(const world::ItemInfo* item, engine::Logger& log);
  // The first of a + (b - a) * k / 5, k = 0..4, from which the role can use the item
  // (Helper::InValidCastDir for none). Each try sets the caster's direction.
  static engine::Vector3 CalItemUseDir(match::Role* role, const world::ItemInfo* item, engine::Vector3 a, engine::Vector3 b);

  State state() const { return state_; }
  const world::ItemInfo* itemInfoToUse() const { return itemInfoToUse_; }

  void OnAwake() override { TakeRole(*this); }
  void OnStart() override;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  const world::ItemInfo* SeleteItemToUse();
  // False when the direction type is unknown (the use is not started).
  bool GetUseItemInfoAndSetDir(const world::ItemInfo* item, engine::Vector3& dir);

  const world::ItemInfo* itemInfoToUse_ = nullptr;
  float waitEndTime_ = 0;
  float useTimeout_ = 0;
  State state_ = State::UseFailed;
  std::vector<const world::ItemInfo*> okItems_;
  std::array<engine::Vector3, 4> grasses_{};
  // The running use's token: a report of an earlier use, or one after the task is gone, is ignored.
  std::shared_ptr<int> useToken_;
};

class DropUselessItem : public engine::bt::Action, NodeRoleTask {
 public:
  float dropWaitTime = 0.2f;
  MoveToPosition::MoveType moveType = MoveToPosition::MoveType::PickableItemOrRes;
  bool forceDrop = false;
  void OnAwake() override { TakeRole(*this); }
  void OnStart() override;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  float dropTime_ = 0;
  bool isDropped_ = false;
};

class OpenChest : public engine::bt::Action, NodeRoleTask {
 public:
  void OnAwake() override { TakeRole(*this); }
  void OnStart() override;
  engine::bt::Status OnUpdate() override;

 private:
  engine::Ref<world::Chest> chest_;
  bool canOpen_ = false;
};

class PickCapsule : public engine::bt::Action {
 public:
  bool isWaitCD = true;
  void OnAwake() override;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override { loader.Read(f, "isWaitCD", isWaitCD); }

 private:
  engine::Ref<RoleAIEnv> env_;
  engine::Ref<world::CapsuleManager> capsule_;
};

class BuildCapsule : public engine::bt::Action, NodeRoleTask {
 public:
  const world::ItemInfo* capsuleItem = nullptr;
  float timeoutInterval = 0;
  bool force = true;
  void OnAwake() override { TakeRole(*this); }
  void OnStart() override;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  float timeout_ = 0;
};

class CustomizeCapsule : public engine::bt::Action, NodeRoleTask {
 public:
  // When this node last built a slot (read by CanCustomizeCapsule).
  float LastCustomizeTime = 0;
  int succeedBuildTimes() const { return succeedBuildTimes_; }
  void OnAwake() override { TakeRole(*this); }
  void OnStart() override;
  engine::bt::Status OnUpdate() override;

 private:
  bool BuildOne();
  engine::bt::Status status_ = engine::bt::Status::Running;
  float nextBuildItemTime_ = 0;
  int succeedBuildTimes_ = 0;
};

// `customizeCapsule` names a CustomizeCapsule node of the same tree (its "name" in data), found
// once at set-up; a missing one is reported then and the test never holds.
class CanCustomizeCapsule : public engine::bt::Conditional {
 public:
  std::string customizeCapsule;
  void OnAwake() override;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;

 private:
  engine::Ref<RoleAIEnv> env_;
  const CustomizeCapsule* task_ = nullptr;
};

class CapsuleCondition : public engine::bt::Conditional, SharedRoleTask {
 public:
  enum class Type : int { PickDistanceWhileCustomize = 0, PickDistanceWhileAttack = 1, ItemsCountLessThan = 2, ItemsCountGreaterThan = 3 };
  RoleVar role;
  Type type = Type::PickDistanceWhileCustomize;
  int value = 0;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

class HasBuildCapsule : public engine::bt::Conditional, SharedRoleTask {
 public:
  RoleVar role;
  engine::bt::Shared<engine::Ref<engine::Node>> capsuleTransform;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

class BuildResConditon : public engine::bt::Conditional, NodeRoleTask {
 public:
  enum class CompareType : int { GreaterThan = 0, LessThan = 1 };
  CompareType compareType = CompareType::GreaterThan;
  float percent = 0;
  world::BuildResType buildResType = world::BuildResType::Brick;
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

class CanPickBigChest : public engine::bt::Conditional, NodeRoleTask {
 public:
  static constexpr float kMinDistance = 15;
  void OnAwake() override { TakeRole(*this); }
  engine::bt::Status OnUpdate() override;
};

class HasItems : public engine::bt::Conditional, SharedRoleTask {
 public:
  RoleVar role;
  std::vector<const world::ItemInfo*> items;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

class InventoryCondition : public engine::bt::Conditional, SharedRoleTask {
 public:
  enum class Type : int { ItemTotalCountGreaterThan = 0 };
  RoleVar role;
  const world::InventoryInfo* inventory = nullptr;
  Type type = Type::ItemTotalCountGreaterThan;
  int value = 0;
  engine::bt::Status OnUpdate() override;
  void Load(const engine::Json& f, engine::bt::TaskLoader& loader) override;
};

}  // namespace ai
