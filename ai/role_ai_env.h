#pragma once
// What a bot perceives, on every role's node: its level data, the hostile roles, items,
// resources, chests and scene objects it sees, the target it should attack, and candidate move
// targets. Sight is this client's match camera: a box 1.1 screen widths by one screen height
// around the bot. Most queries are cached (0.2 s, the capsule slots 0.1 s) and the list-valued
// ones refill lists the component owns, so a caller must not keep one as a snapshot. Every bot
// task reads the match through it.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/role_ai_config.h"
#include "ai/role_ai_level.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "foundation/stats/cached_value.h"
#include "match/net/player_message_manager.h"
#include "world/capsule/capsule_region.h"

namespace foundation {
class Entity;
}
namespace world {
class Chest;
class PickableItem;
class PickableRes;
class SceneObjectBase;
class SceneObjectInfo;
class GeneratePosition;
}  // namespace world
namespace match {
class Role;
class Player;
}  // namespace match

namespace ai {

class RoleAIEnv : public engine::Component {
 public:
  using LevelSetHandler = engine::Event<RoleAILevel>;
  struct SceneObjectFindRecord {
    engine::Ref<world::SceneObjectBase> result;
    float timeStamp = 0;
  };
  static constexpr float kCacheInterval = 0.2f;
  static constexpr float kCapsuleSlotsInterval = 0.1f;
  static constexpr int HostileSceneObjectMask = 256;  // AttrMaskEnum::CanCauseDamage

  // The config in force: this one when set, else the settings store's (GameStates.aiConfig).
  const RoleAIConfig* config = nullptr;
  RoleAILevel defaultAILevel = RoleAILevel::Level4;
  LevelSetHandler LevelSetted;
  const RoleAIData* AIData = nullptr;
  // The capsule layout chosen for this bot, one of its level's; empty when the level has none.
  std::string capsuleLayout;
  bool NeedPickBigChest = false;
  match::PlayerMessage LastAllyMessage;
  float LastAllyMessageTime = 0;

  // The level's record becomes the bot's data and one of its capsule layouts is drawn at
  // random; then LevelSetted is raised.
  void SetLevel(RoleAILevel level);

  // ---- state ----
  bool IsUnderAttack();

  // ---- roles ----
  const std::vector<match::Role*>& HostileRolesInSight();
  match::Role* NearestHostileRoleInSight();
  match::Role* TargetHostileRoleInSight();
  match::Role* GetBestTargetRole(const std::vector<match::Role*>& enemies);
  match::Role* FindLowerestHpRole(const std::vector<match::Role*>& roles);
  match::Role* FindHigherestHpRole(const std::vector<match::Role*>& roles);
  match::Role* FindBest(const std::vector<match::Role*>& roles, bool bigTheBetter,
                        const std::function<float(match::Role*)>& evaluation);

  // ---- pickables ----
  const std::vector<world::PickableItem*>& ItemsInSight();
  const std::vector<world::PickableRes*>& ResItemsInSight();
  world::PickableItem* NearestWeaponInSight();
  engine::Vector3 NearestWeaponPosition();
  engine::Vector3 NearestItemPosition();
  engine::Vector3 NearestResItemPostion();
  engine::Node* PickableSceneNode();
  world::PickableItem* NearestHpRecoverableItem();
  world::PickableItem* NearestShieldRecoverableItem();

  // ---- chests ----
  world::Chest* NearestPickableChest();
  world::Chest* NearestBigChest();
  engine::Vector3 NearestPrepareBigChestPosition() const;
  engine::Vector3 PickBigChestPositon();

  // ---- scene objects ----
  const std::vector<world::SceneObjectBase*>& SceneObjectsInSight();
  world::SceneObjectBase* GetNearestSceneObject(const world::SceneObjectInfo* info, bool ignoreAlly);
  world::SceneObjectBase* GetNearestSceneObject(const std::vector<const world::SceneObjectInfo*>& infos, bool ignoreAlly);
  world::SceneObjectBase* GetNearestSceneObject(int mask, bool isHostile);
  // The same over a given list of pieces instead of those in sight.
  world::SceneObjectBase* NearestSceneObjectIn(const std::vector<world::SceneObjectBase*>& pieces, int mask, bool isHostile);
  world::SceneObjectBase* NearestHostileSceneObject();

  // The role or scene object to fight or flee from.
  foundation::Entity* NearestHostileEntity();

  // ---- move targets (Helper::InValidPos for none) ----
  engine::Vector3 EscapePosition();
  engine::Vector3 FanMovePosition();
  engine::Vector3 MovePositionToPoisonCircle();
  engine::Vector3 NearestGrassPosition();
  engine::Vector3 RandomMovePositionToPoisonCircleSafe();
  engine::Vector3 RandomLeagalMovePosition();
  engine::Vector3 RandomMovePosition();

  // ---- capsules ----
  const std::vector<world::PredefinedCapsuleInfo::Slot>& CapsuleBuildSlots();
  // A slot just built leaves the cached list until the next refill.
  void RemoveCapsuleBuildSlot(const world::PredefinedCapsuleInfo::Slot& slot);

  match::Role* role() const;
  // Inside the current poison circle with a margin of 1 (or no circle).
  bool IsSafe(engine::Vector3 position) const;

  ~RoleAIEnv() override;
  void Awake() override;
  void Start() override;
  void OnDestroy() override;

 private:
  template <class T>
  using Cached = foundation::CachedValue<T>;
  float Now() const;
  bool InSight(const engine::Component* other) const;
  float DistanceTo(engine::Vector3 p) const;
  void CreateCaches();
  void OnMessage(match::Player* from, match::PlayerMessage msg);
  void OnPrepared(const std::string& templateName, world::GeneratePosition* spot);
  void OnGenerated(world::GeneratePosition* spot);

  std::vector<match::Role*> hostileRoles_;
  std::vector<world::PickableItem*> items_;
  std::vector<world::PickableRes*> resItems_;
  std::vector<world::SceneObjectBase*> sceneObjects_;
  std::vector<world::PredefinedCapsuleInfo::Slot> capsuleSlots_;
  std::vector<engine::Ref<world::GeneratePosition>> bigChestGeneratePositions_;
  std::map<const world::SceneObjectInfo*, SceneObjectFindRecord> nearestSceneObjectRecord_;

  bool cachesMade_ = false;
  std::unique_ptr<Cached<int>> hostileRolesInSight_, itemsInSight_, resItemsInSight_, sceneObjectsInSight_,
      capsuleBuildSlots_;
  std::unique_ptr<Cached<engine::Ref<world::Chest>>> nearestPickableChest_, nearestBigChest_;
  std::unique_ptr<Cached<engine::Ref<match::Role>>> nearestHostileRoleInSight_, targetHostileRoleInSight_;
  std::unique_ptr<Cached<engine::Vector3>> nearestItemPosition_, nearestResItemPostion_, escapePosition_,
      fanMovePosition_, movePositionToPoisonCircle_, nearestGrassPosition_;
  std::unique_ptr<Cached<engine::Ref<world::PickableItem>>> nearestWeaponInSight_;
  std::unique_ptr<Cached<engine::Ref<engine::Node>>> pickableSceneNode_;
  std::unique_ptr<Cached<engine::Ref<world::SceneObjectBase>>> nearestHostileSceneObject_;
  engine::ScopedConnection messageConnection_, preparedConnection_, generatedConnection_;
};

}  // namespace ai
