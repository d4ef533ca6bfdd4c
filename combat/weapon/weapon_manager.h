#pragma once
// A role's weapon holder. This far it knows the current weapon, the last weapon seen firing
// (kill attribution) and whether it belongs to the local player; shooting, energy and the usage
// records come with the weapons.
#include "combat/weapon/weapon_info.h"
#include "engine/core/component.h"
#include "foundation/contracts/weapons.h"

namespace combat {

class WeaponManager : public engine::Component, public foundation::IWeaponManager {
 public:
  // The current weapon's config; none without a weapon.
  const WeaponInfo* CurrentWeaponInfo() const { return current_; }
  void SetCurrentWeaponInfo(const WeaponInfo* info) { current_ = info; }
  // The weapon that fired last on this role; none before any shot.
  const WeaponInfo* LastShootWeaponInfo() const { return lastShoot_; }
  void SetLastShootWeaponInfo(const WeaponInfo* info) { lastShoot_ = info; }

  // The weapons become the local player's (their use is recorded).
  void MakeSelf() { isSelf_ = true; }
  bool isSelf() const { return isSelf_; }
  void PullRecord(foundation::EndBattleRecord& record) override;

 private:
  const WeaponInfo* current_ = nullptr;
  const WeaponInfo* lastShoot_ = nullptr;
  bool isSelf_ = false;
};

}  // namespace combat
