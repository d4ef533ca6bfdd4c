/*
 * Runs a hit through a fixed chain: record the attacker, ignore the hit if unharmed, spend shield,
 * reduce by defence, drain armour, then hit points, then declare death. TakeDamage works through
 * the virtual setters, whose versions here forward to the Base setters that write the value and
 * raise the event. Death is final in this class: once isDead_ is set, further hits and hit point
 * changes do nothing.
 */
#include "match/role/role_health.h"

#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role.h"
#include "match/role/role_attr.h"
#include "match/role/role_manager.h"

namespace match {

void RoleHealth::TakeDamage(foundation::Entity* attacker, float damage) {
  if (IsDead()) return;
  if (attacker && attacker->RootSpawner()) {
    if (Role* role = RoleManager::Of(context()).FindRole(&attacker->RootSpawner()->node())) {
      SetLastAttackRole(role);
      const combat::WeaponInfo* weapon = nullptr;
      if (auto* wm = role->weaponManager()) {
        // The weapon last shot comes first because the one in hand may have changed since the
        // shot.
        weapon = wm->LastShootWeaponInfo();
        if (!weapon) weapon = wm->CurrentWeaponInfo();
      }
      SetLastAttackWeapon(weapon);
    }
  }
  // Tested after the attacker is recorded, so an ignored hit still updates the last attacker, its
  // time and its weapon.
  if (IsUnharmed()) {
    DamageIgnored.Raise();
    return;
  }
  // One whole shield point absorbs a hit of whatever size; a remainder below 1 absorbs nothing.
  if (Shield() >= 1) {
    SetShield(Shield() - 1);
    return;
  }
  // With damage 30, defence 5 and decrease 0.2, d is 25 * 0.8 = 20; 15 armour takes its share and
  // 5 reaches the hit points. A fully defended hit still costs 1.
  float d = (damage - defence.Value()) * (1 - damageDecrease.Value());
  if (d <= 0) d = 1;
  if (d <= BP()) {
    SetBP(BP() - d);
  } else {
    if (BP() > 0) {
      d -= BP();
      SetBP(0);
    }
    SetHP(HP() - d);
  }
  if (HP() <= 0 && !IsUndead()) {
    // A hit without an attacker leaves the earlier record in place, so the role that hit last is
    // named as killer.
    Role* killer = LastAttackRole();
    Deadth(killer, killer ? killer->node().name() : std::string(), LastAttackWeapon());
  }
}

void RoleHealth::SetHP(float value) { BaseSetHP(value); }
void RoleHealth::SetBP(float value) { BaseSetBP(value); }
void RoleHealth::SetShield(float value) { BaseSetShield(value); }
Role* RoleHealth::LastAttackRole() const { return lastAttackRole_.get(); }
void RoleHealth::SetLastAttackRole(Role* role) { BaseSetLastAttackRole(role); }
void RoleHealth::Deadth(Role* killer, const std::string& killerName, const combat::WeaponInfo* weapon) {
  BaseDeadth(killer, killerName, weapon);
}

void RoleHealth::BaseSetHP(float value) {
  if (isDead_) return;
  float old = hp.Value();
  hp.SetValue(value);
  HPModified.Raise(value - old);
}

void RoleHealth::BaseSetBP(float value) {
  float old = bp.Value();
  bp.SetValue(value);
  BPModified.Raise(value - old);
}

void RoleHealth::BaseSetShield(float value) {
  float old = shield.Value();
  shield.SetValue(value);
  ShieldModified.Raise(value - old);
}

void RoleHealth::BaseSetLastAttackRole(Role* role) {
  lastAttackRole_ = engine::Ref<Role>(role);
  lastRoleAttackTime_ = static_cast<float>(context().time().time);
}

void RoleHealth::BaseDeadth(Role* killer, const std::string& killerName, const combat::WeaponInfo* weapon) {
  killerName_ = killerName;
  if (killer) {
    killer_ = engine::Ref<foundation::Entity>(killer->entity());
    if (weapon) killWeapon_ = weapon;
  }
  isDead_ = true;
  // Raised last, so handlers already read IsDead and the killer's details.
  DiedEvent.Raise(foundation::SceneNodeExtension::GetEntity(&node()), killer_.get());
}

void RoleHealth::OutputState() {
  context().logger().Info(engine::Format("IsUndead = {0} IsUnharmed = {1} HP = {2} BP = {3} Shiled = {4}", IsUndead(),
                                         IsUnharmed(), HP(), BP(), Shield()));
}

namespace {
void ReadCapped(const nlohmann::json& f, const char* key, foundation::CappedAttr& out, engine::LoadScope& scope) {
  std::vector<float> v;
  if (!scope.Read(f, key, v)) return;
  if (v.size() != 2 || v[1] < 0) {
    scope.Error(key, "expected [current, max] with max >= 0");
    return;
  }
  out = foundation::CappedAttr(v[0], v[1]);
}
}  // namespace

void RoleHealth::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadCapped(f, "hp", hp, scope);
  ReadCapped(f, "bp", bp, scope);
  ReadCapped(f, "shield", shield, scope);
  ReadAttrBase(f, "defence", defence, scope);
  ReadAttrBase(f, "damageDecrease", damageDecrease, scope);
}

}  // namespace match
