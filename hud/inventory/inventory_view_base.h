#pragma once
// The inventory bars' common base and the view of one slot, as far as the HUD's other parts read
// them: the slot views in slot order, the inventory shown, and the view of an item's slot. The
// bars themselves (building the views, tapping, dragging) derive from InventoryViewBase.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "hud/binding/local_role_bindable.h"

namespace world {
class Inventory;
class InventoryInfo;
class ItemInfo;
enum class ItemQuality : int;
}  // namespace world

namespace hud {

class ItemView : public engine::Component {
 public:
  engine::Ref<engine::Node> checkMark;

  int SlotId() const { return slotId_; }
  bool IsSelected() const { return isSelected_; }
  // Stores the value; the check mark, when there is one, shows it.
  void SetIsSelected(bool value);
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 protected:
  int slotId_ = -1;
  bool isSelected_ = false;
};

class InventoryViewBase : public LocalRoleBindable {
 public:
  const world::InventoryInfo* inventoryInfo = nullptr;  // data: "inventoryInfo" (asset path)

  // items[i] shows slot i.
  const std::vector<engine::Ref<ItemView>>& Items() const { return items_; }
  // The bound role's inventory of inventoryInfo; none while unbound or once the role is gone.
  world::Inventory* Inventory() const;
  // The view of the item's slot; none without an inventory, a slot or a view for it.
  ItemView* GetItemView(const world::ItemInfo* item) const;
  // The view of the first slot whose item's quality is at least minQuality; none likewise.
  ItemView* GetItemView(world::ItemQuality minQuality) const;

  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 protected:
  ItemView* ViewAt(int slotId) const;
  void SetInventory(engine::Node* owner, world::Inventory* inventory);
  std::vector<engine::Ref<ItemView>> items_;

 private:
  engine::Ref<engine::Node> owner_;
  world::Inventory* inventory_ = nullptr;  // owned by the role's InventoryManager (owner_)
};

}  // namespace hud
