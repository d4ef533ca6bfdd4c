#include "world/inventory/inventory_manager.h"

#include "engine/core/log.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/end_battle_record.h"

namespace world {

void InventoryManager::PullRecord(foundation::EndBattleRecord& record) {
  if (!isSelf_) {
    engine::log::Error("InventoryManager PullRecord can only to self gameObject");
    return;
  }
  // No inventory holds item-use rows yet.
  (void)record;
}

}  // namespace world

world::InventoryManager* foundation::Entity::InventoryManager() const {
  return dynamic_cast<world::InventoryManager*>(InventoryManagerPart());
}
