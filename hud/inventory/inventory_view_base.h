#pragma once
// The inventory bars: the common base (slot views made from a template while a role is bound,
// and the bar's pointer handling: tap a slot, drag a slot), the bar of usable items (tap to use,
// drag out to drop, drag onto a slot to swap) and the bar of buildable pieces (tap to select,
// drag onto the ground to build there). ItemView shows one slot.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"
#include "engine/ui/event_system.h"
#include "hud/binding/local_role_bindable.h"

namespace engine {
class Image;
class Text;
class RectTransform;
}  // namespace engine
namespace match {
class Role;
}
namespace world {
class BuildResManager;
class Inventory;
class InventoryInfo;
class ItemConfig;
class ItemInfo;
class RoleBuildRange;
enum class ItemQuality : int;
}  // namespace world

namespace hud {

class ItemView : public engine::Component {
 public:
  engine::Ref<engine::Image> iconImage;
  engine::Ref<engine::Text> countText;
  engine::Ref<engine::Image> qualityImage;
  engine::Ref<engine::Image> backGroundImage;
  engine::Ref<engine::Image> lockImage;
  engine::Ref<engine::Node> checkMark;
  engine::Ref<engine::RectTransform> rectTransform;  // default: the own node's
  const world::ItemConfig* itemConfig = nullptr;   // default: the context's item config

  int SlotId() const { return slotId_; }
  bool IsSelected() const { return isSelected_; }
  // Stores the value; the check mark, when there is one, shows it.
  void SetIsSelected(bool value);
  bool IsBind() const { return inventory_ != nullptr && owner_; }
  // The mouse or a touch lies inside the view.
  bool IsMouseOver() const;

  // A view bound again after Unbind shows what one just made from its template would show.
  void Bind(world::Inventory* inventory, int slotId);
  void Unbind();
  void Refesh();
  void OnDragStart(engine::Vector3 position);
  void OnDrag(engine::Vector2 screenPos);
  void OnDragEnd();
  float GetDragDistance() const;

  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 protected:
  // The defaults Awake fills, also for a view bound under an inactive bar, before it wakes.
  void ResolveDefaults();
  int slotId_ = -1;
  bool isSelected_ = false;

 private:
  world::Inventory* inventory() const { return owner_ ? inventory_ : nullptr; }
  world::Inventory* inventory_ = nullptr;  // owned by the role's InventoryManager (owner_)
  engine::Ref<engine::Node> owner_;
  engine::Vector3 dragStartPos_;
  engine::Connection enableSeted_;
  // The icon's colour as the template made it; the caster's enabled state greys it while bound.
  engine::Color iconColor_;
  bool iconColorKept_ = false;
};

class PickableItemsView;

class InventoryViewBase : public LocalRoleBindable,
                          public engine::IBeginDragHandler,
                          public engine::IDragHandler,
                          public engine::IEndDragHandler,
                          public engine::IPointerClickHandler {
 public:
  static constexpr float kClickAfterDragTime = 0.2f;

  const world::InventoryInfo* inventoryInfo = nullptr;  // data: "inventoryInfo" (asset path)
  std::string itemTemplate;                             // data: "itemTemplate" (an ItemView template)
  const world::ItemConfig* itemConfig = nullptr;        // default: the context's item config
  float slotSpacing = 80;  // data: "slotSpacing": slot i stands i * slotSpacing right of slot 0
  engine::Ref<PickableItemsView> pickableItemsView;  // data: "pickableItemsView" (node); optional

  // items[i] shows slot i.
  const std::vector<engine::Ref<ItemView>>& Items() const { return items_; }
  // The bound role's inventory of inventoryInfo; none while unbound or once the role is gone.
  world::Inventory* Inventory() const;
  ItemView* DraggedItem() const { return draggedItem_.get(); }
  // The view of the item's slot; none without an inventory, a slot or a view for it.
  ItemView* GetItemView(const world::ItemInfo* item) const;
  // The view of the first slot whose item's quality is at least minQuality; none likewise.
  ItemView* GetItemView(world::ItemQuality minQuality) const;
  ItemView* GetMouseOverItemView() const;
  ItemView* GetMouseOverItemViewWhileDrag() const;

  void Bind(engine::Node* obj) override;
  void UnBind() override;
  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;
  void OnPointerClick(engine::PointerEventData& e) override;

  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 protected:
  // What a kind of bar does with a drag step, a drop and a tap; nothing by default.
  virtual void OnDragging(ItemView& draggedItem, engine::Vector2 screenPos) {}
  virtual void OnEndDragFinish(ItemView& draggedItem) {}
  virtual void OnClick(ItemView& item) {}
  void SetInventory(engine::Node* owner, world::Inventory* inventory);
  bool TrySwapItem();
  // Exchange with the nearby pickable dropped on; true when one lies under the pointer, whatever
  // the inventory answered.
  bool TryChangeItem();
  void EndDrag();
  void PlaySound(const std::string& path);
  const world::ItemConfig* Config() const;
  ItemView* ViewAt(int slotId) const;
  double Now() const;

  std::vector<engine::Ref<ItemView>> items_;
  // The views of an earlier bind, hidden, slot by slot: a role bound again re-binds them instead
  // of making views anew (making one from its template costs far more).
  std::vector<engine::Ref<ItemView>> kept_;
  engine::Ref<ItemView> draggedItem_;
  double lastDragEventTime_ = -1;
  engine::Ref<world::BuildResManager> buildResManager_;

 private:
  engine::Ref<engine::Node> owner_;
  world::Inventory* inventory_ = nullptr;  // owned by the role's InventoryManager (owner_)
};

// Usable items: tap to use, drag out of the bar to drop, drag onto another slot to swap.
class InventoryView : public InventoryViewBase {
 public:
  static constexpr float kDropDistance = 60;

 protected:
  void OnDragging(ItemView&, engine::Vector2) override {}
  void OnEndDragFinish(ItemView& v) override;
  void OnClick(ItemView& v) override;
};

// Buildable pieces: tap to select, drag onto the ground and release to build there.
class BuildableInventoryView : public InventoryViewBase {
 public:
  void Bind(engine::Node* obj) override;

 protected:
  void OnDragging(ItemView& v, engine::Vector2 screenPos) override;
  void OnEndDragFinish(ItemView& v) override;
  void OnClick(ItemView& v) override;

 private:
  engine::Ref<match::Role> role_;
  engine::Ref<world::RoleBuildRange> range_;
};

}  // namespace hud
