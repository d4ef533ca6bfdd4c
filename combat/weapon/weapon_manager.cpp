#include "combat/weapon/weapon_manager.h"

#include "engine/core/context.h"
#include "foundation/entity/entity.h"

namespace combat {

bool WeaponManager::IsLocked() const { return context().time().time < lockedEndTime; }

bool WeaponManager::Change(const std::shared_ptr<Weapon>& weapon) {
  if (current_.lock() == weapon) return false;
  current_ = weapon;
  Changed.Raise(weapon.get());
  return true;
}

const WeaponInfo* WeaponManager::CurrentWeaponInfo() const {
  Weapon* w = CurrentWeapon();
  return w ? &w->Info() : nullptr;
}

}  // namespace combat

combat::WeaponManager* foundation::Entity::WeaponManager() const {
  return dynamic_cast<combat::WeaponManager*>(WeaponManagerPart());
}
