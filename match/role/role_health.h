#pragma once
// A role's damage receiver: hit points, armour and shield, defence and damage decrease, the
// damage formula, healing, the record of the last attacker and of the killer, and death. The
// room variant (NetRoleHealth) overrides the own virtual members so that only the master
// client's changes take effect.
#include <string>

#include "combat/weapon/weapon_info.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_interfaces.h"
#include "foundation/stats/attr.h"

namespace match {

class Role;

class RoleHealth : public engine::Component, public foundation::IBeDamageable {
 public:
  foundation::CappedAttr hp{100, 100};
  foundation::CappedAttr bp{0, 100};
  foundation::CappedAttr shield{0, 3};
  mutable foundation::Attr defence{0};
  mutable foundation::Attr damageDecrease{0};
  engine::Event<float> HPModified, BPModified, ShieldModified;
  engine::Event<> DamageIgnored;
  DiedHandler DiedEvent;

  float HPPercent() const { return hp.Percent(); }
  float BPPercent() const { return bp.Percent(); }
  float AllPercent() const { return BPPercent() + HPPercent(); }
  float Defense() const { return defence.Value(); }
  float DamageDecrease() const { return damageDecrease.Value(); }
  float LastRoleAttackTime() const { return lastRoleAttackTime_; }
  const std::string& KillerName() const { return killerName_; }
  const combat::WeaponInfo* KillWeapon() const { return killWeapon_; }

  // IBeDamageable.
  DiedHandler& Died() override { return DiedEvent; }
  foundation::DamageType DamageType() const override { return foundation::DamageType::Role; }
  // The damage pipeline; `attacker` may be none.
  void TakeDamage(foundation::Entity* attacker, float damage) override;
  bool IsDead() const override { return isDead_; }
  foundation::Entity* Killer() const override { return killer_.get(); }

  // Own virtual members, overridden by the room variant.
  bool IsUnharmed() const override { return isUnharmed_; }
  void SetIsUnharmed(bool on) override { isUnharmed_ = on; }
  bool IsUndead() const override { return isUndead_; }
  void SetIsUndead(bool on) override { isUndead_ = on; }
  // The role's per-frame mirror of its state's two flags: the two setters in this order, one call.
  virtual void SetStateFlags(bool unharmed, bool undead) {
    SetIsUnharmed(unharmed);
    SetIsUndead(undead);
  }
  virtual float HP() const { return hp.Value(); }
  virtual void SetHP(float value);
  virtual float BP() const { return bp.Value(); }
  virtual void SetBP(float value);
  virtual float Shield() const { return shield.Value(); }
  virtual void SetShield(float value);
  virtual Role* LastAttackRole() const;
  virtual void SetLastAttackRole(Role* role);
  virtual const combat::WeaponInfo* LastAttackWeapon() const { return lastAttackWeapon_; }
  virtual void SetLastAttackWeapon(const combat::WeaponInfo* weapon) { lastAttackWeapon_ = weapon; }
  virtual void Deadth(Role* killer, const std::string& killerName, const combat::WeaponInfo* weapon);

  void AddHP(float value) { SetHP(HP() + value); }
  void AddBP(float value) { SetBP(BP() + value); }
  void AddShield(float value) { SetShield(Shield() + value); }
  void OutputState();

  // Data-file fields: "hp", "bp", "shield" as [current, max]; "defence", "damageDecrease" (bases).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 protected:
  // The base setters, which the room variant's handlers call.
  void BaseSetHP(float value);
  void BaseSetBP(float value);
  void BaseSetShield(float value);
  void BaseSetLastAttackRole(Role* role);
  void BaseDeadth(Role* killer, const std::string& killerName, const combat::WeaponInfo* weapon);

 private:
  bool isUnharmed_ = false;
  bool isUndead_ = false;
  float lastRoleAttackTime_ = 0;
  engine::Ref<Role> lastAttackRole_;
  const combat::WeaponInfo* lastAttackWeapon_ = nullptr;
  bool isDead_ = false;
  engine::Ref<foundation::Entity> killer_;
  std::string killerName_;
  const combat::WeaponInfo* killWeapon_ = nullptr;
};

}  // namespace match
