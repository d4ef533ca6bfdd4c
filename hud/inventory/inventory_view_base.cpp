#include "hud/inventory/inventory_view_base.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "foundation/config/config_asset.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"

namespace hud {

void ItemView::SetIsSelected(bool value) {
  isSelected_ = value;
  if (engine::Node* m = checkMark.get()) m->SetActive(value);
}

void ItemView::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.ReadNodeRef(f, "checkMark", checkMark); }

world::Inventory* InventoryViewBase::Inventory() const { return owner_.get() ? inventory_ : nullptr; }

void InventoryViewBase::SetInventory(engine::Node* owner, world::Inventory* inventory) {
  owner_ = engine::Ref<engine::Node>(inventory ? owner : nullptr);
  inventory_ = owner ? inventory : nullptr;
}

ItemView* InventoryViewBase::ViewAt(int slotId) const {
  if (slotId < 0 || slotId >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<size_t>(slotId)].get();
}

ItemView* InventoryViewBase::GetItemView(const world::ItemInfo* item) const {
  world::Inventory* inv = Inventory();
  if (!inv || !item) return nullptr;
  const world::Inventory::Slot* slot = inv->GetSlot(item);
  return slot ? ViewAt(slot->Id) : nullptr;
}

ItemView* InventoryViewBase::GetItemView(world::ItemQuality minQuality) const {
  world::Inventory* inv = Inventory();
  return inv ? ViewAt(world::InventoryExtersion::GetItemId(*inv, minQuality)) : nullptr;
}

void InventoryViewBase::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  std::string path;
  if (scope.Read(f, "inventoryInfo", path) && !path.empty())
    inventoryInfo = scope.context().Service<foundation::ConfigAssets>().Find<world::InventoryInfo>(path);
}

}  // namespace hud
