#pragma once
// A role's capsule: deploying it ahead of the role, adopting the region when the map's creation
// call comes back, the pick cool-down counted from the deploy, packing the region back, losing
// it at death, and the planned-layout slots a robot still has to build. Beside it, the skill steps
// that deploy and pick a capsule, and the outline, pick animation and floor of a region.
#include <memory>
#include <vector>

#include "combat/skill/entity_action.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "world/capsule/capsule_info.h"
#include "world/capsule/capsule_region.h"
#include "world/items/pickable_object_info.h"

namespace match {
class Role;
class RoleHealth;
}  // namespace match
namespace engine {
class SpriteRenderer;
}

namespace world {

class InventoryManager;

class CapsuleManager : public engine::Component {
 public:
  // The capsule item kind this role carries and packs into; none gives it none. Data:
  // "capsuleItemInfo" (asset path).
  const CapsuleItemInfo* capsuleItemInfo = nullptr;
  engine::Event<Capsule*> Built;
  engine::Event<> Picked;
  double lastBuildTime = 0;
  double lastPickTime = 0;
  CapsuleRegion::Snapshot snapshot;

  // The region this role owns (deployed, or handed over by a script); none.
  CapsuleRegion* Region() const { return region_.get(); }
  bool HasBuild() const { return Region() != nullptr; }
  // A deploy was sent and its region has not arrived yet.
  bool IsBuilding() const { return isBuilding_; }
  void AssignRegion(CapsuleRegion* region) { region_ = region; }

  // Whether the capsule's region fits around `pos` (depends on no role).
  bool CanBuild(const Capsule& capsule, engine::Vector3 pos) const;
  // Deploys the capsule around `pos`; the caller has tested.
  void Build(const Capsule& capsule, engine::Vector3 pos);

  float PickInterval() const;
  float PickCD() const;
  float PickCDPercent() const;
  bool CanPick() const;
  bool TryPick();
  // Packs the deployed region back; the callers test the cool-down.
  void Pick();

  // The region's rules for a kind at `pos`; false without a region.
  bool IsInRegion(const SceneObjectInfo* kind, engine::Vector3 pos) const;
  bool CanBuild(const SceneObjectInfo* kind, engine::Vector3 pos) const;
  void Build(const SceneObjectInfo* kind, engine::Vector3 pos);

  // Appends the slots of `predefined` this role should build next (result is not cleared).
  void GetBuildSlots(const PredefinedCapsuleInfo& predefined, std::vector<PredefinedCapsuleInfo::Slot>& result);

  void Awake() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnRegionGenerated(CapsuleRegion* region);
  void LoseRegion();
  double Now() const;

  engine::Ref<CapsuleRegion> region_;
  bool isBuilding_ = false;
};

// Deploys the skill's capsule `range` ahead of the role (the skill's per-cast context).
class CapsuleBuildActionInfo : public combat::TriggerableEntityActionInfo,
                               public combat::ISkillDirCastable,
                               public combat::ISkillRangeable,
                               public combat::ISkillAreaDrawable {
 public:
  float range = 12;
  float shakeAmount = 0.05f;
  float shakeSpeed = 20;
  float shakeDuration = 0.1f;

  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  bool CanCastToDir(const combat::Skill& skill, engine::Vector3 dir) const override;
  engine::Vector3 CastOffset() const override { return {}; }
  float Range() const override { return range; }
  float AffectRange() const override { return range; }
  void BeginDrawArea(const combat::Skill& skill, combat::SkillAreaRender& render) const override;
  void DrawArea(const combat::Skill& skill, combat::SkillAreaRender& render, engine::Vector3 dir) const override;
  void EndDrawArea(const combat::Skill& skill, combat::SkillAreaRender& render) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;

  // The capsule a cast carries; none for a cast without one.
  static Capsule* CapsuleOf(const std::any& ctx);
};

// Packs up the entity's deployed capsule.
class PickCapsuleActionInfo : public combat::TriggerableEntityActionInfo {
 public:
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
};

// The outline of a capsule's region and its buildings while the deploy is aimed.
class CapsuleRegionDrawer : public engine::Component {
 public:
  engine::Ref<engine::Node> regionDrawObj;
  std::vector<engine::Ref<engine::Node>> itemDrawObjs;
  const Capsule* capsule = nullptr;

  void BeginDraw(const Capsule& capsule, match::Role* role);
  void Draw(combat::SkillAreaRender& render, engine::Vector3 position);
  void EndDraw();
  void OnDestroy() override { EndDraw(); }
};

// The region flying into the role when it is packed.
class CapsulePickAnimation : public engine::Component {
 public:
  float interval = 0.5f;
  float endScale = 0.1f;
  engine::Vector3 startPosition;
  double playStartTime = 0;
  bool isPlaying = false;
  engine::Ref<match::Role> role;
  engine::Ref<engine::Node> area;
  std::vector<engine::Ref<engine::Node>> items;

  void Play(const CapsuleRegion& region, const Capsule& capsule, match::Role* who);
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Finish();
};

// The floor sprite of a region or outline, chosen by the builder's skin.
class CapsuleBackgroundBinder : public engine::Component {
 public:
  engine::Ref<SceneObjectBase> sceneObject;           // data: "sceneObject" (component ref)
  engine::Ref<engine::SpriteRenderer> backGround;     // data: "backGround" (component ref)

  void BindBackground(const match::Role* role);
  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace world
