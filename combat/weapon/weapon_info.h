#pragma once
// Weapons: the weapon config (a pickable kind with its byte id in the shared pickable registry),
// its shoot skill config (shots per full energy bar), the shoot skill that pays one energy grid
// per shot, the run-time weapon with the stat bonuses it gives its role while current, and the
// weapon plug-in config.
#include <cstdint>
#include <memory>
#include <string>

#include "combat/skill/skill.h"
#include "engine/math/shapes.h"
#include "world/items/pickable_object_info.h"

namespace combat {

class Weapon;
class WeaponManager;

enum class WeaponType : int { OneHand = 1, TwoHand = 2 };
enum class DamageLevel : int { Level1 = 1, Level2 = 2, Level3 = 3 };

class WeaponSkillInfo : public SkillInfo {
 public:
  int energyGridCount = 3;  // shots per full bar; below 1 is refused at load
  bool canDumbFire = true;
  std::shared_ptr<Skill> CreateSkill(engine::Node* owner) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class WeaponSkill : public Skill {
 public:
  WeaponSkill(const WeaponSkillInfo* info, engine::Node* owner);
  const WeaponSkillInfo* Info() const { return info_; }
  // 1 / energyGridCount − 0.001, so that a full bar always pays for exactly that many shots.
  float EnergyCost() const;
  // Not without the energy of one shot; then the base test.
  bool CanCast(bool ignoreCastDir) const override;
  // Spends one shot's energy as the steps begin.
  void OnCastStarted() override;

 private:
  const WeaponSkillInfo* info_;
  engine::Ref<WeaponManager> manager_;
};

class WeaponInfo : public world::PickableObjectInfo {
 public:
  WeaponType type = WeaponType::TwoHand;
  DamageLevel digDamageLevel = DamageLevel::Level3;
  DamageLevel attackDamageLevel = DamageLevel::Level3;
  std::string basicWeaponName;  // the weapon family
  world::ItemQuality quality = world::ItemQuality::Level1;
  float damage = 0;
  float digDamage = 0;
  float grassSpeedDelta = 0;
  const WeaponSkillInfo* shootSkill = nullptr;

  // The pickable kind of that id when it is a weapon, else none (an unknown id is logged).
  static const WeaponInfo* GetWeaponInfo(uint8_t id, engine::Context* ctx = nullptr);
  bool IsSameBasicWeapon(const WeaponInfo& other) const { return basicWeaponName == other.basicWeaponName; }
  // The colour of its quality in the context's item config; white without one.
  engine::Color QualityColor() const;
  // A new run-time weapon for the owner's node.
  virtual std::shared_ptr<Weapon> CreateWeapon(engine::Node& owner) const;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// A weapon plug-in, another pickable kind of the shared registry.
class WeaponPluginInfo : public world::PickableObjectInfo {
 public:
  int damage = 0;
  int defence = 0;
  float damageReduce = 0;
  float speedIncrease = 0;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class Weapon {
 public:
  Weapon(const WeaponInfo& info, engine::Node& owner);
  virtual ~Weapon() = default;
  const WeaponInfo& Info() const { return *info_; }
  // The config asset's name.
  std::string_view Name() const { return info_->assetName(); }
  // The shoot skill's grids (at least 1); 1 without a shoot skill.
  int EnergyGridCount() const;
  Skill* ShootSkill() const { return shootSkill_.get(); }
  const std::shared_ptr<Skill>& ShootSkillPtr() const { return shootSkill_; }
  void SetShootSkill(std::shared_ptr<Skill> s) { shootSkill_ = std::move(s); }
  // Adds (removes) the weapon's flat bonuses on the owner's role attributes.
  virtual void OnActive(engine::Node& owner);
  virtual void OnDeactive(engine::Node& owner);

 private:
  const WeaponInfo* info_;
  std::shared_ptr<Skill> shootSkill_;
};

// Registers the combat pickable kinds and the weapon skill under their data names.
void RegisterWeaponKinds(engine::Context& ctx);

}  // namespace combat
