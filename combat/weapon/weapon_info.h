#pragma once
// Weapons as items use them: the weapon config (a pickable kind with its byte id in the shared
// pickable registry), the weapon plug-in config, and the run-time weapon made for a role.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/math/shapes.h"
#include "world/items/pickable_object_info.h"

namespace combat {

class Weapon;

class WeaponInfo : public world::PickableObjectInfo {
 public:
  std::string basicWeaponName;  // the weapon family
  world::ItemQuality quality = world::ItemQuality::Level1;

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
  explicit Weapon(const WeaponInfo& info) : info_(&info) {}
  virtual ~Weapon() = default;
  const WeaponInfo& Info() const { return *info_; }

 private:
  const WeaponInfo* info_;
};

// Registers the combat pickable kinds under their data names.
void RegisterWeaponKinds(engine::Context& ctx);

}  // namespace combat
