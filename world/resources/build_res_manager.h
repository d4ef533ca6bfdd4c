#pragma once
// The build resources a role carries (bricks, wood, seeds, each a float within 0..its maximum):
// what resource pickables add, what buildable items spend and what a death drops. Not
// synchronised: only the owning client's store changes a role's resources.
#include <array>
#include <climits>
#include <string>
#include <vector>

#include "combat/skill/skill.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "foundation/stats/attr.h"
#include "world/build/scene_object_config.h"

namespace world {

class ItemDropper;

struct BuildResCount {
  std::string desc = "注意:修改时请参考代码中的说明";
  BuildResType type = BuildResType::Brick;
  int count = 0;
};

class BuildResManager : public engine::Component {
 public:
  static constexpr std::array<BuildResType, 3> buildResTypes{BuildResType::Brick, BuildResType::Wood, BuildResType::Seed};

  // "config" in data (asset path); the settings store's scene-object config when absent.
  const SceneObjectConfig* config = nullptr;
  engine::Ref<ItemDropper> dropper;
  // (type, requested delta)
  engine::Event<BuildResType, float> ResModified;

  float GetResCount(BuildResType type) const { return Res(type).Value(); }
  float GetMaxResCount(BuildResType type) const { return Res(type).Max(); }
  bool IsFull(BuildResType type) const { return GetMaxResCount(type) <= GetResCount(type); }
  // Clamped to 0..maximum; ResModified carries the requested delta even when the clamp kept
  // the amount.
  void ModifyRes(BuildResType type, float delta);
  // How many builds the amounts (the maxima) pay for; INT_MAX for an empty list.
  int GetBuildCount(const std::vector<BuildResCount>& required) const;
  int GetMaxBuildCount(const std::vector<BuildResCount>& required) const;
  void Use(const std::vector<BuildResCount>& required);
  // The role died: every whole amount of a type that has a resource pickable is dropped
  // around the role and taken off the store; fractions stay.
  void DropAllRes();
  void FullFillAll();

  // Makes the stores from the config (at wake, or earlier for the inventories); once only.
  void EnsureStores();

  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  const foundation::CappedAttr& Res(BuildResType t) const { return reses_[static_cast<size_t>(t)]; }
  foundation::CappedAttr& Res(BuildResType t) { return reses_[static_cast<size_t>(t)]; }

  std::string configPath_;
  bool made_ = false;
  std::array<foundation::CappedAttr, 3> reses_{foundation::CappedAttr(0, 0), foundation::CappedAttr(0, 0),
                                               foundation::CappedAttr(0, 0)};
};

struct BuildResManangerExternsion {
  // Amount over maximum; 0 for a type whose maximum is 0.
  static float GetPercent(const BuildResManager& manager, BuildResType type);
};

// The skill of a buildable item: paid for with the role's build resources, so the item counts
// as many uses as the resources pay for.
class BuildableSkillInfo : public combat::SkillInfo {
 public:
  std::vector<BuildResCount> requiredReses;
  std::shared_ptr<combat::Skill> CreateSkill(engine::Node* owner) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class BuildableSkill : public combat::Skill {
 public:
  BuildableSkill(const BuildableSkillInfo* info, engine::Node* owner, BuildResManager* manager);
  int MaxCastCount() const override;
  int CastCount() const override;
  bool IsPermanent() const override { return true; }
  bool CanCast(bool ignoreCastDir) const override;
  // The resources are paid when the running phase begins, after any charge-up.
  void OnCastStarted() override;

 private:
  const BuildableSkillInfo* info_;
  engine::Ref<BuildResManager> manager_;
};

}  // namespace world
