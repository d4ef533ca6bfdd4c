#include "combat/weapon/weapon_manager.h"

#include "foundation/entity/entity.h"

namespace combat {

void WeaponManager::PullRecord(foundation::EndBattleRecord& record) {
  // No usage rows are recorded yet.
  (void)record;
}

}  // namespace combat

combat::WeaponManager* foundation::Entity::WeaponManager() const {
  return dynamic_cast<combat::WeaponManager*>(WeaponManagerPart());
}
