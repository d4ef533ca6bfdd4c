#pragma once
// The nearby-item bar: one view per item of a nearby-item list (the items under the local role
// that did not fit into its inventory). A tap uses the item on the spot (a weapon replaces the
// one in hand); a drag onto a slot of the inventory bar beside it exchanges that slot for it.
// PickalbeItemListToggle switches the picture of the bar's show/hide toggle.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "engine/ui/event_system.h"

namespace engine {
class Image;
class Text;
class RectTransform;
class Toggle;
}  // namespace engine
namespace world {
class Inventory;
class InventoryInfo;
class ItemConfig;
class ItemInfo;
class PickableItem;
class PickableItems;
class PickableItemsManager;
}  // namespace world

namespace hud {

class InventoryViewBase;

class PickableItemView : public engine::Component {
 public:
  engine::Ref<engine::Image> iconImage;
  engine::Ref<engine::Text> countText;
  engine::Ref<engine::Image> qualityImage;
  const world::ItemConfig* itemConfig = nullptr;     // default: the context's item config
  engine::Ref<engine::RectTransform> rectTransform;  // default: the own node's

  world::PickableItem* Item() const;
  const world::ItemInfo* ItemInfo() const;
  int Count() const;
  // The mouse or a touch lies inside the view.
  bool IsMouseOver() const;
  void Bind(world::PickableItem* item);

  // Follows the pointer under the root canvas while dragged; back to its place after.
  void BeginFollow();
  void Follow(engine::Vector2 screenPos);
  void EndFollow();

  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  // The defaults Awake fills, also for a view bound under an inactive list, before it wakes.
  void ResolveDefaults();
  engine::Ref<world::PickableItem> item_;
  engine::Vector3 dragStartPosition_;
  engine::Ref<engine::Node> dragStartParent_;
};

class PickableItemsView : public engine::Component,
                          public engine::IBeginDragHandler,
                          public engine::IDragHandler,
                          public engine::IEndDragHandler,
                          public engine::IPointerClickHandler {
 public:
  static constexpr float kClickAfterDragTime = 0.2f;

  std::string itemTemplate;                     // data: "itemTemplate" (a PickableItemView template)
  engine::Ref<engine::Node> layoutGroup;        // data: "layoutGroup"; default: the own node
  const world::ItemConfig* itemConfig = nullptr;  // default: the context's item config
  engine::Ref<InventoryViewBase> inventoryView;   // data: "inventoryView" (node of the bar)
  const world::InventoryInfo* inventoryInfo = nullptr;  // data: "inventoryInfo" (asset path)
  engine::Ref<world::PickableItemsManager> pickableItemsManager;  // default: the scene's

  // The inventory bar's inventory; none while unbound.
  world::Inventory* Inventory() const;
  // The shown list; none while disabled or without a manager.
  world::PickableItems* Items() const;
  const std::vector<engine::Ref<PickableItemView>>& ItemViews() const { return itemViews_; }
  bool IsDragging() const { return isDragging_; }
  PickableItemView* DraggedItem() const { return draggedItem_.get(); }
  // The first view under the mouse or a touch; none otherwise.
  PickableItemView* GetMouseOverItemView() const;
  // Rebuilds the views from the list; a running drag of a view is cancelled (its view goes).
  void Refresh();

  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;
  void OnPointerClick(engine::PointerEventData& e) override;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Attach();
  void PlaySound(const std::string& path) const;
  double Now() const;

  world::PickableItems* items_ = nullptr;  // owned by pickableItemsManager
  engine::ScopedConnection modified_;
  bool templateBroken_ = false;  // reported once, not every frame
  bool isDragging_ = false;
  double lastDragEventTime_ = -1;
  engine::Ref<PickableItemView> draggedItem_;
  std::vector<engine::Ref<PickableItemView>> itemViews_;
};

// Shows the visible or the invisible picture on its state image as the toggle turns; what the
// toggle shows or hides is `list`, shown while on.
class PickalbeItemListToggle : public engine::Component {
 public:
  std::string visibleSprite;
  std::string invisibleSprite;
  engine::Ref<engine::Image> stateImage;
  engine::Ref<engine::Toggle> toggle;  // default: the own node's
  engine::Ref<engine::Node> list;      // optional

  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Show(bool on);
  engine::ScopedConnection changed_;
};

}  // namespace hud
