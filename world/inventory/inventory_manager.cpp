/*
 * Owns the inventories of one role and finds the right one for a config or an item kind. Build
 * creates them once from the role's config and fills the lookup maps that the getters read;
 * dropping, use counting and record pulling are passed on to each inventory in turn. Update ticks
 * them only while one has something pending, which they announce through WakeTicks.
 */
#include "world/inventory/inventory_manager.h"

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "foundation/entity/entity.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/end_battle_record.h"
#include "world/items/pickable_object_info.h"
#include "world/pickables/item_dropper.h"
#include "world/resources/build_res_manager.h"

namespace world {

void InventoryManager::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.Read(f, "info", infoPath_); }

void InventoryManager::Awake() { Build(); }

void InventoryManager::Build() {
  // built_ is set only once a config is there, so a call without one changes nothing and Build can
  // be called again later. An `info` set beforehand wins over the path.
  if (built_) return;
  if (!info && !infoPath_.empty()) info = &context().Service<foundation::ConfigAssets>().Get<InventoryManagerInfo>(infoPath_);
  if (!info) return;
  built_ = true;
  // A buildable piece's count asks the resource store for its maximum.
  if (auto* res = GetComponent<BuildResManager>()) res->EnsureStores();
  ItemDropper* dropper = GetComponent<ItemDropper>();
  for (const InventoryInfo* ii : info->inventoryInfos) {
    if (!ii || inventoryMap_.count(ii)) continue;
    // inventories_ owns the object; the raw pointers kept in the maps stay valid when the vector
    // grows, because only the owning pointers move.
    inventories_.push_back(ii->CreateInventory(node(), dropper));
    Inventory* inv = inventories_.back().get();
    // What its initial items left behind is ticked in the first frame.
    inv->SetManager(*this);
    WakeTicks();
    order_.push_back(ii);
    inventoryMap_[ii] = inv;
    for (const ItemInfo* kind : ii->items) {
      if (!kind) continue;
      if (itemMap_.count(kind)) {
        engine::log::Assert(false,
                            engine::Format("Item {0} is accepted by two inventories of {1}", kind->assetName(), info->assetName()));
        continue;
      }
      itemMap_[kind] = inv;
    }
    if (ii->items.empty() || !ii->items.front()) continue;
    // The first accepted kind alone decides whether this is the weapon or the buildable inventory.
    const ItemInfo* first = ii->items.front();
    if (dynamic_cast<const WeaponItemInfo*>(first)) {
      engine::log::Assert(!weaponInventory_, "Two weapon inventories");
      weaponInventory_ = inv;
    } else if (dynamic_cast<const BuildableItemInfo*>(first)) {
      engine::log::Assert(!buildableInventory_, "Two buildable inventories");
      buildableInventory_ = inv;
    }
  }
}

Inventory* InventoryManager::GetInventory(const InventoryInfo* inventoryInfo) const {
  auto it = inventoryMap_.find(inventoryInfo);
  if (it != inventoryMap_.end()) return it->second;
  engine::log::ErrorF("{0} has no inventory {1}", node().name(), inventoryInfo ? inventoryInfo->assetName() : "(none)");
  return nullptr;
}

Inventory* InventoryManager::GetInventory(const ItemInfo* itemInfo) const {
  auto it = itemMap_.find(itemInfo);
  if (it != itemMap_.end()) return it->second;
  engine::log::ErrorF("{0} has no inventory for {1}", node().name(), itemInfo ? itemInfo->assetName() : "(none)");
  return nullptr;
}

Inventory* InventoryManager::FindInventory(const ItemInfo* itemInfo) const {
  auto it = itemMap_.find(itemInfo);
  return it == itemMap_.end() ? nullptr : it->second;
}

void InventoryManager::DropAll() {
  // Raised before the drops, so listeners of the slot events already read the new number.
  ++dropAllCount_;
  for (auto& inv : inventories_) inv->DropAll();
}

void InventoryManager::MakeSelf() {
  // Reaches only the inventories that exist by now, so it has to come after Build.
  isSelf_ = true;
  for (auto& inv : inventories_) inv->MakeSelf();
}

void InventoryManager::PullRecord(foundation::EndBattleRecord& record) {
  if (!isSelf_ && !foundation::SceneNodeExtension::IsSelf(&node())) {
    engine::log::Error("InventoryManager PullRecord can only to self gameObject");
    return;
  }
  for (auto& inv : inventories_) inv->PullRecord(record);
}

void InventoryManager::Update() {
  if (!awake_) {  // every inventory idle: most roles, most frames
    SetUpdateIdle(true);
    return;
  }
  // Lowered first: an inventory a tick wakes again (an ending use starting another) raises it.
  awake_ = false;
  // NeedsTick is asked after the tick, so a use still running keeps the next frame awake, while
  // items just freed do not.
  for (auto& inv : inventories_) {
    inv->Tick();
    if (inv->NeedsTick()) awake_ = true;
  }
}

}  // namespace world

// Gives null when the entity has no such part or the part is of another type.
world::InventoryManager* foundation::Entity::InventoryManager() const {
  return dynamic_cast<world::InventoryManager*>(InventoryManagerPart());
}
