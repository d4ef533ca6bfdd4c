#pragma once
// A role's weapon holder as items use it: the current weapon, the lock during which no weapon
// item can be used, the change event, and the last weapon seen firing. Shooting, energy and the
// usage records come with the weapons.
#include <memory>

#include "combat/weapon/weapon_info.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "foundation/contracts/weapons.h"

namespace combat {

class WeaponManager : public engine::Component, public foundation::IWeaponManager {
 public:
  double lockedEndTime = 0;

  Weapon* CurrentWeapon() const { return current_.lock().get(); }
  // The current weapon's config; none without a weapon.
  const WeaponInfo* CurrentWeaponInfo() const;
  // The weapon that fired last on this role; none before any shot.
  const WeaponInfo* LastShootWeaponInfo() const { return lastShoot_; }
  void SetLastShootWeaponInfo(const WeaponInfo* info) { lastShoot_ = info; }
  // The weapons become the local player's (their use is recorded).
  void MakeSelf() { isSelf_ = true; }
  bool isSelf() const { return isSelf_; }
  // Engine time is below the lock end.
  bool IsLocked() const;
  // False when `weapon` is current; else makes it current and raises Changed.
  bool Change(const std::shared_ptr<Weapon>& weapon);
  engine::Event<Weapon*> Changed;

  void PullRecord(foundation::EndBattleRecord& record) override {}

 private:
  std::weak_ptr<Weapon> current_;
  const WeaponInfo* lastShoot_ = nullptr;
  bool isSelf_ = false;
};

}  // namespace combat
