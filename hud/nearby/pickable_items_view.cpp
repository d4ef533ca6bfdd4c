/*
 * Draws a list of nearby world items as views and turns pointer gestures on them into inventory
 * actions. Attach fetches the list for inventoryInfo from the manager and subscribes to its
 * changes; Refresh destroys the views and builds one per entry, and Update calls it when the
 * counts disagree. The drag and click handlers look up the view under the pointer and share
 * isDragging_ and lastDragEventTime_. A drop or a click first asks the inventory, and the world
 * item is picked up after it agrees. A separate toggle component swaps a picture and shows or
 * hides a node.
 */
#include "hud/nearby/pickable_items_view.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "foundation/config/config_asset.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "hud/inventory/inventory_view_base.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/items/item_config.h"
#include "world/items/pickable_object_info.h"
#include "world/pickables/pickable_items_manager.h"
#include "world/pickables/pickable_object.h"

namespace hud {

namespace {
template <class T>
void ReadRef(const nlohmann::json& f, engine::LoadScope& scope, const char* key, engine::Ref<T>& out) {
  if (f.contains(key)) scope.ReadComponentRef(f, key, out);
}
}  // namespace

// ---- PickableItemView ----

void PickableItemView::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadRef(f, scope, "iconImage", iconImage);
  ReadRef(f, scope, "countText", countText);
  ReadRef(f, scope, "qualityImage", qualityImage);
  ReadRef(f, scope, "rectTransform", rectTransform);
}

void PickableItemView::Awake() { ResolveDefaults(); }

// Fills just the empty fields, so it can run again on each Bind without replacing what the data
// set.
void PickableItemView::ResolveDefaults() {
  if (!rectTransform) rectTransform = GetComponent<engine::RectTransform>();
  if (!itemConfig) itemConfig = world::ItemConfig::Instance(&context());
}

world::PickableItem* PickableItemView::Item() const { return item_.get(); }

const world::ItemInfo* PickableItemView::ItemInfo() const {
  world::PickableItem* i = item_.get();
  return i ? i->Item() : nullptr;
}

int PickableItemView::Count() const {
  world::PickableItem* i = item_.get();
  return i ? i->Count() : 0;
}

bool PickableItemView::IsMouseOver() const {
  engine::RectTransform* rt = rectTransform.get();
  return rt && foundation::Helper::IsTouchInRectangle(*rt);
}

void PickableItemView::Bind(world::PickableItem* item) {
  ResolveDefaults();
  item_ = engine::Ref<world::PickableItem>(item);
  const world::ItemInfo* kind = ItemInfo();
  // A null item, or one without a kind, clears the icon but keeps the quality colour last set.
  if (engine::Image* i = iconImage.get()) i->sprite = kind ? kind->icon : std::string();
  if (engine::Image* q = qualityImage.get(); q && kind && itemConfig) q->color = itemConfig->GetQualityColor(kind->quality);
  if (engine::Text* t = countText.get()) {
    // The count is shown from 2 up: 1 hides the text, 30 shows "30".
    const int n = Count();
    t->node().SetActive(n >= 2);
    t->text = n >= 2 ? std::to_string(n) : std::string();
  }
}

// Parent and position are saved before the move to the root canvas, because EndFollow needs both.
// Without a canvas the view keeps its parent and is merely moved.
void PickableItemView::BeginFollow() {
  dragStartParent_ = engine::Ref<engine::Node>(node().parent());
  dragStartPosition_ = node().position();
  engine::Canvas* canvas = node().GetComponentInParent<engine::Canvas>();
  engine::Canvas* root = canvas ? canvas->rootCanvas() : nullptr;
  if (root) node().SetParent(&root->node(), true);
}

void PickableItemView::Follow(engine::Vector2 screenPos) { node().SetPosition({screenPos.x, screenPos.y, 0}); }

void PickableItemView::EndFollow() {
  // The position is set after the parent, so the saved value is the last one written. If the old
  // parent is gone, the view stays under its current one.
  if (engine::Node* p = dragStartParent_.get()) node().SetParent(p, true);
  node().SetPosition(dragStartPosition_);
}

// ---- PickableItemsView ----

void PickableItemsView::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "itemTemplate", itemTemplate);
  if (f.contains("layoutGroup")) scope.ReadNodeRef(f, "layoutGroup", layoutGroup);
  ReadRef(f, scope, "inventoryView", inventoryView);
  ReadRef(f, scope, "pickableItemsManager", pickableItemsManager);
  std::string path;
  if (scope.Read(f, "inventoryInfo", path) && !path.empty()) {
    inventoryInfo = scope.context().Service<foundation::ConfigAssets>().Find<world::InventoryInfo>(path);
    if (!inventoryInfo) scope.Error("inventoryInfo", "no inventory config " + path);
  }
}

void PickableItemsView::Awake() {
  if (!itemConfig) itemConfig = world::ItemConfig::Instance(&context());
  if (!layoutGroup) layoutGroup = engine::Ref<engine::Node>(&node());
  // The placeholders laid out in the scene make way for the item views.
  if (engine::Node* g = layoutGroup.get()) {
    // The children are copied first, so the loop does not depend on how Destroy changes the child
    // list.
    std::vector<engine::Node*> children;
    for (size_t i = 0; i < g->childCount(); ++i) children.push_back(g->child(i));
    for (engine::Node* c : children) context().Destroy(c);
  }
}

void PickableItemsView::OnEnable() { Attach(); }

void PickableItemsView::Attach() {
  if (!pickableItemsManager) pickableItemsManager = world::PickableItemsManager::Instance(&context());
  world::PickableItemsManager* m = pickableItemsManager.get();
  // Without a manager or an inventoryInfo there is no list; modified_ then becomes an empty
  // connection and Refresh leaves the bar empty.
  items_ = m && inventoryInfo ? m->Get(inventoryInfo) : nullptr;
  modified_ = items_ ? items_->Modified.Subscribe(this, [this] { Refresh(); }) : engine::Connection();
  Refresh();
}

void PickableItemsView::OnDisable() {
  modified_.Disconnect();
  // Cleared before Refresh, which then removes the views and builds none.
  items_ = nullptr;
  Refresh();
}

// The raw items_ belongs to the manager, so it is withheld once the reference to the manager is
// empty.
world::PickableItems* PickableItemsView::Items() const { return pickableItemsManager ? items_ : nullptr; }

world::Inventory* PickableItemsView::Inventory() const {
  InventoryViewBase* bar = inventoryView.get();
  return bar ? bar->Inventory() : nullptr;
}

double PickableItemsView::Now() const { return context().time().time; }

void PickableItemsView::Update() {
  // A manager made after this view (scene order), or lists emptied by an unbinding, which
  // raises no change.
  if (!items_ && inventoryInfo && world::PickableItemsManager::Instance(&context())) Attach();
  world::PickableItems* list = Items();
  // With 5 views and an emptied list, 0 differs from 5 and the bar is rebuilt. A swap that keeps
  // the count is not seen here and relies on Modified. After a template failure the counts stay
  // unequal while the list has items, so templateBroken_ prevents a retry each frame.
  const size_t shown = list ? static_cast<size_t>(list->Count()) : 0;
  if (shown != itemViews_.size() && !templateBroken_) Refresh();
}

// isDragging_ is left alone: if a drag is running, clicks stay blocked until OnEndDrag.
void PickableItemsView::Refresh() {
  // The dragged view stands under the root canvas; it goes with the others, and the rest of
  // that drag does nothing.
  if (PickableItemView* d = draggedItem_.get()) context().Destroy(&d->node());
  draggedItem_.reset();
  if (engine::Node* g = layoutGroup.get()) {
    std::vector<engine::Node*> children;
    for (size_t i = 0; i < g->childCount(); ++i) children.push_back(g->child(i));
    for (engine::Node* c : children) context().Destroy(c);
  }
  itemViews_.clear();
  world::PickableItems* list = Items();
  if (!list || !layoutGroup) return;
  for (int i = 0; i < list->Count(); ++i) {
    engine::Node* n = itemTemplate.empty() ? nullptr : context().Instantiate(itemTemplate, {}, {}, layoutGroup.get());
    PickableItemView* v = n ? n->GetComponent<PickableItemView>() : nullptr;
    if (!v) {
      engine::log::ErrorF("Nearby item bar {0}: template {1} gives no PickableItemView", node().name(), itemTemplate);
      if (n) context().Destroy(n);
      templateBroken_ = true;
      return;
    }
    v->Bind(list->Get(i));
    itemViews_.emplace_back(v);
  }
}

PickableItemView* PickableItemsView::GetMouseOverItemView() const {
  for (const auto& r : itemViews_)
    if (PickableItemView* v = r.get(); v && v->IsMouseOver()) return v;
  return nullptr;
}

void PickableItemsView::PlaySound(const std::string& path) const {
  if (!path.empty()) foundation::SceneNodeExtension::Play(path, nullptr);
}

void PickableItemsView::OnBeginDrag(engine::PointerEventData&) {
  // The drag counts as running even when it starts over no view, so OnPointerClick ignores clicks
  // during it too.
  isDragging_ = true;
  lastDragEventTime_ = Now();
  PickableItemView* v = GetMouseOverItemView();
  draggedItem_ = v;
  if (!v) return;
  if (itemConfig) PlaySound(itemConfig->dragStartSound);
  v->BeginFollow();
}

void PickableItemsView::OnDrag(engine::PointerEventData& e) {
  lastDragEventTime_ = Now();
  if (PickableItemView* v = draggedItem_.get()) v->Follow(e.position);
}

void PickableItemsView::OnEndDrag(engine::PointerEventData&) {
  const bool wasDragging = isDragging_;
  // The drag state is reset before the first return, so each way out leaves no drag behind.
  isDragging_ = false;
  lastDragEventTime_ = Now();
  PickableItemView* v = draggedItem_.get();
  draggedItem_.reset();
  if (!v) return;
  // The view goes back to its place before the drop is judged, so a refused or missed drop needs
  // no undoing.
  v->EndFollow();
  if (itemConfig) PlaySound(itemConfig->dragEndSound);
  // Only the drop of a drag that ran to its end exchanges.
  InventoryViewBase* bar = inventoryView.get();
  world::Inventory* inv = Inventory();
  world::PickableItem* item = v->Item();
  if (!wasDragging || !bar || !inv || !item || foundation::SceneNodeExtension::IsDestroyed(item)) return;
  ItemView* slot = bar->GetMouseOverItemView();
  // The world item is picked up only once TryChange succeeds; a failed exchange leaves it lying.
  if (slot && inv->TryChange(slot->SlotId(), v->ItemInfo(), v->Count())) item->Pick(inv->Owner());
}

void PickableItemsView::OnPointerClick(engine::PointerEventData&) {
  // Each drag event renews lastDragEventTime_: after one at 5.0, a click at 5.1 is ignored and one
  // at 5.3 counts. Its start value of -1 lets a click at time 0 through.
  if (isDragging_ || Now() - lastDragEventTime_ < kClickAfterDragTime) return;
  PickableItemView* v = GetMouseOverItemView();
  world::Inventory* inv = Inventory();
  if (!v || !v->Item() || foundation::SceneNodeExtension::IsDestroyed(v->Item()) || !inv) return;
  if (itemConfig) PlaySound(itemConfig->clickSound);
  // The callback holds these two references and neither this nor v, since Refresh may have
  // destroyed the view by then.
  engine::Ref<world::PickableItem> item(v->Item());
  engine::Ref<engine::Node> owner(inv->Owner());
  // The use may report later; by then the view may be gone, the world item too.
  inv->TryStartUseItemInfo(v->ItemInfo(), [item, owner](bool ok) {
    if (!ok) return;
    world::PickableItem* i = item.get();
    if (i && owner && !foundation::SceneNodeExtension::IsDestroyed(i)) i->Pick(owner.get());
  });
}

// ---- PickalbeItemListToggle ----

void PickalbeItemListToggle::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "visibleSprite", visibleSprite);
  scope.Read(f, "invisibleSprite", invisibleSprite);
  ReadRef(f, scope, "stateImage", stateImage);
  ReadRef(f, scope, "toggle", toggle);
  if (f.contains("list")) scope.ReadNodeRef(f, "list", list);
}

void PickalbeItemListToggle::Start() {
  // A toggle set by the data wins over one on the own node; with neither, nothing is subscribed.
  if (!toggle) toggle = GetComponent<engine::Toggle>();
  engine::Toggle* t = toggle.get();
  if (!t) {
    engine::log::ErrorF("PickalbeItemListToggle {0} has no toggle", node().name());
    return;
  }
  changed_ = t->onValueChanged.Subscribe(this, [this](bool on) { Show(on); });
}

void PickalbeItemListToggle::Show(bool on) {
  if (engine::Image* i = stateImage.get()) i->sprite = on ? visibleSprite : invisibleSprite;
  if (engine::Node* l = list.get()) l->SetActive(on);
}

}  // namespace hud
