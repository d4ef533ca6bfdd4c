#pragma once
// A role's modifiable attributes, to which buffs and weapons add modifiers; it is the role's
// damage source.
#include "engine/core/component.h"
#include "foundation/entity/entity_interfaces.h"
#include "foundation/stats/attr.h"

namespace match {

class RoleAttr : public engine::Component, public foundation::IDamageable {
 public:
  // Mutable: an attribute's value is recomputed lazily on read. The role reads its speed and
  // sight every frame: the parts of them it reads share one cache line.
  alignas(64) mutable foundation::Attr speed{5};
  mutable foundation::Attr viewScale{1};
  mutable foundation::Attr speedInGrass{4};
  mutable foundation::Attr digDamage{1};
  mutable foundation::Attr damage{1};

  foundation::Attr& DigDamage() { return digDamage; }
  foundation::Attr& Damage() { return damage; }
  foundation::Attr& Speed() { return speed; }
  foundation::Attr& SpeedInGrass() { return speedInGrass; }
  foundation::Attr& ViewScale() { return viewScale; }

  float DamageToRole() const override { return damage.Value(); }
  float DamageToBuilding() const override { return digDamage.Value(); }

  // Data-file fields: the bases "digDamage", "damage", "speed", "speedInGrass", "viewScale".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

// Reads a stat's base value from a data field; absent or wrong keeps the current one.
void ReadAttrBase(const nlohmann::json& f, const char* key, foundation::Attr& attr, engine::LoadScope& scope);

}  // namespace match
