/*
 * Draws an inventory as a row of slot views and turns taps and drags on them into inventory
 * operations. Bind finds the inventory, gives each slot a view and subscribes to changes, which
 * flow back as Refesh calls on the views. The base handlers find the view under the pointer, move
 * it and keep draggedItem_, then leave the meaning of a step, a drop or a tap to the virtual
 * hooks. Inventories are held as raw pointers next to a reference to their owner node and are read
 * only while that node lives. UnBind hides the views for reuse.
 */
#include "hud/inventory/inventory_view_base.h"

#include <nlohmann/json.hpp>

#include "combat/skill/skill_caster.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/match.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "hud/nearby/pickable_items_view.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "world/capsule/capsule_region.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/item_config.h"
#include "world/pickables/pickable_object.h"
#include "world/resources/build_res_manager.h"

namespace hud {

namespace {

// A missing key leaves the reference as it was, so ResolveDefaults can still fill it later.
template <class T>
void ReadRef(const nlohmann::json& f, engine::LoadScope& scope, const char* key, engine::Ref<T>& out) {
  if (f.contains(key)) scope.ReadComponentRef(f, key, out);
}

void Show(engine::Component* c, bool on) {
  if (c) c->node().SetActive(on);
}

}  // namespace

// ---- ItemView ----

void ItemView::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadRef(f, scope, "iconImage", iconImage);
  ReadRef(f, scope, "countText", countText);
  ReadRef(f, scope, "qualityImage", qualityImage);
  ReadRef(f, scope, "backGroundImage", backGroundImage);
  ReadRef(f, scope, "lockImage", lockImage);
  ReadRef(f, scope, "rectTransform", rectTransform);
  scope.ReadNodeRef(f, "checkMark", checkMark);
}

void ItemView::Awake() { ResolveDefaults(); }

void ItemView::ResolveDefaults() {
  if (!rectTransform) rectTransform = GetComponent<engine::RectTransform>();
  if (!itemConfig) itemConfig = world::ItemConfig::Instance(&context());
}

void ItemView::SetIsSelected(bool value) {
  isSelected_ = value;
  if (engine::Node* m = checkMark.get()) m->SetActive(value);
}

bool ItemView::IsMouseOver() const {
  engine::RectTransform* rt = rectTransform.get();
  return rt && foundation::Helper::IsTouchInRectangle(*rt);
}

// The old binding is dropped first, which also ends its subscription to the previous owner's
// caster. On an unbound view that Unbind does nothing.
void ItemView::Bind(world::Inventory* inventory, int slotId) {
  ResolveDefaults();
  Unbind();
  if (engine::Image* i = iconImage.get()) {
    // The colour is read only at the first bind. By a later bind the caster's event may have
    // changed it, and reading it then would keep the grey as the icon's own colour.
    if (!iconColorKept_) iconColor_ = i->color;
    iconColorKept_ = true;
    i->color = iconColor_;
  }
  inventory_ = inventory;
  owner_ = inventory ? inventory->Owner() : nullptr;
  slotId_ = slotId;
  Refesh();
  engine::Node* owner = owner_.get();
  if (auto* caster = owner ? owner->GetComponent<combat::SkillCaster>() : nullptr)
    enableSeted_ = caster->EnableSeted.Subscribe(this, [this](bool value) {
      if (engine::Image* i = iconImage.get()) i->color = value ? engine::Color{1, 1, 1, 1} : engine::Color{0.5f, 0.5f, 0.5f, 1};
    });
}

void ItemView::Unbind() {
  // Tests the raw pointer and not inventory(), so a view whose owner is already gone is still
  // disconnected and cleared.
  if (!inventory_) return;
  enableSeted_.Disconnect();
  inventory_ = nullptr;
  owner_.reset();
  slotId_ = -1;
  // Runs after the fields are cleared, so it draws the empty slot.
  Refesh();
}

void ItemView::Refesh() {
  world::Inventory* inv = inventory();
  // A null inventory counts as empty, and the checks below rely on that: they read inv only after
  // !empty.
  const bool empty = !inv || inv->IsEmpty(slotId_);
  Show(iconImage.get(), !empty);
  Show(qualityImage.get(), !empty);
  Show(lockImage.get(), !empty && inv->IsLocked(slotId_));
  // The number appears only for slots that can hold more than one: 5 held of at most 30 shows 5,
  // while a slot with a maximum of 1 shows no number.
  Show(countText.get(), !empty && inv->GetMaxCount(slotId_) > 1);
  const world::ItemConfig* cfg = itemConfig;
  if (engine::Image* bg = backGroundImage.get(); bg && cfg) bg->sprite = empty ? cfg->emptyItemIcon : cfg->noEmptyItemIcon;
  if (empty) return;
  const world::Item* item = inv->Get(slotId_);
  if (!item) return;
  if (engine::Image* i = iconImage.get()) i->sprite = item->Info().icon;
  if (engine::Image* q = qualityImage.get(); q && cfg) q->color = cfg->GetQualityColor(item->Info().quality);
  if (engine::Text* t = countText.get()) t->text = std::to_string(inv->GetCount(slotId_));
}

void ItemView::OnDragStart(engine::Vector3) { dragStartPos_ = node().position(); }

void ItemView::OnDrag(engine::Vector2 screenPos) { node().SetPosition({screenPos.x, screenPos.y, 0}); }

void ItemView::OnDragEnd() { node().SetPosition(dragStartPos_); }

// Has to be read before OnDragEnd, which puts the node back at its start and so makes the distance
// 0.
float ItemView::GetDragDistance() const { return (node().position() - dragStartPos_).magnitude(); }

// ---- InventoryViewBase ----

void InventoryViewBase::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  std::string path;
  if (scope.Read(f, "inventoryInfo", path) && !path.empty())
    inventoryInfo = scope.context().Service<foundation::ConfigAssets>().Find<world::InventoryInfo>(path);
  scope.Read(f, "itemTemplate", itemTemplate);
  scope.Read(f, "slotSpacing", slotSpacing);
  ReadRef(f, scope, "pickableItemsView", pickableItemsView);
}

void InventoryViewBase::Awake() {
  LocalRoleBindable::Awake();
  if (!itemConfig) itemConfig = world::ItemConfig::Instance(&context());
  // The placeholders laid out in the scene make way for the slot views.
  std::vector<engine::Node*> children;
  // The children are collected first, so the destroying loop does not walk a child list that may
  // change under it.
  for (size_t i = 0; i < node().childCount(); ++i) children.push_back(node().child(i));
  for (engine::Node* c : children) context().Destroy(c);
  context().Service<foundation::GameManagerEvents>().GameLoadingStarted.Subscribe(this, [this](foundation::IGameManager*) {
    // When loading starts, a drag whose view is no longer under the pointer is finished as if
    // released. One still under the pointer goes on.
    if (draggedItem_ && GetMouseOverItemView() != draggedItem_.get()) EndDrag();
  });
}

const world::ItemConfig* InventoryViewBase::Config() const { return itemConfig; }

double InventoryViewBase::Now() const { return context().time().time; }

world::Inventory* InventoryViewBase::Inventory() const { return owner_.get() ? inventory_ : nullptr; }

// Owner and inventory are stored together or not at all: if either is null, both end up null.
void InventoryViewBase::SetInventory(engine::Node* owner, world::Inventory* inventory) {
  owner_ = engine::Ref<engine::Node>(inventory ? owner : nullptr);
  inventory_ = owner ? inventory : nullptr;
}

ItemView* InventoryViewBase::ViewAt(int slotId) const {
  // Callers may pass -1 or the id of a slot that got no view; both give null.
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

ItemView* InventoryViewBase::GetMouseOverItemView() const {
  for (const auto& r : items_)
    if (ItemView* v = r.get(); v && v->IsMouseOver()) return v;
  return nullptr;
}

// The dragged view follows the pointer and would itself be found there, so it is skipped to reach
// the slot beneath it.
ItemView* InventoryViewBase::GetMouseOverItemViewWhileDrag() const {
  for (const auto& r : items_)
    if (ItemView* v = r.get(); v && v != draggedItem_.get() && v->IsMouseOver()) return v;
  return nullptr;
}

void InventoryViewBase::Bind(engine::Node* obj) {
  if (!itemConfig) itemConfig = world::ItemConfig::Instance(&context());
  buildResManager_ = obj ? obj->GetComponent<world::BuildResManager>() : nullptr;
  auto* im = obj ? obj->GetComponent<world::InventoryManager>() : nullptr;
  world::Inventory* inv = im && inventoryInfo ? im->GetInventory(inventoryInfo) : nullptr;
  SetInventory(obj, inv);
  if (!inv) return;
  for (int id = 0; id < inv->Capacity(); ++id) {
    // Views kept from an earlier bind are used first. With 5 kept and a capacity of 8, slots 0 to
    // 4 reuse theirs and 5 to 7 are made from the template. A kept view that has since been
    // destroyed is made anew.
    ItemView* v = static_cast<size_t>(id) < kept_.size() ? kept_[static_cast<size_t>(id)].get() : nullptr;
    if (v) {
      v->node().SetActive(true);
    } else {
      engine::Node* n = itemTemplate.empty() ? nullptr : context().Instantiate(itemTemplate, {}, {}, &node());
      v = n ? n->GetComponent<ItemView>() : nullptr;
      if (!v && n) context().Destroy(n);
    }
    if (!v) {
      engine::log::ErrorF("Inventory bar {0}: template {1} gives no ItemView", node().name(), itemTemplate);
      // Stops instead of skipping the slot: views are appended in order, so a gap would shift
      // later ones and items_[i] would no longer show slot i.
      break;
    }
    v->Bind(inv, id);
    // Read after v->Bind, which fills in a missing rectTransform even if the view has not woken
    // yet.
    if (engine::RectTransform* rt = v->rectTransform.get())
      rt->SetAnchoredPosition({static_cast<float>(id) * slotSpacing, 0});
    v->SetIsSelected(false);
    items_.emplace_back(v);
  }
  Hold(inv->Modifed.Subscribe(this, [this](int slotId) {
    if (ItemView* v = ViewAt(slotId)) v->Refesh();
  }));
  if (world::BuildResManager* b = buildResManager_.get())
    Hold(b->ResModified.Subscribe(this, [this](world::BuildResType, float) {
      for (const auto& r : items_)
        if (ItemView* v = r.get()) v->Refesh();
    }));
}

void InventoryViewBase::UnBind() {
  // Kept hidden for the next bind, which puts each back in its slot.
  if (kept_.size() < items_.size()) kept_.resize(items_.size());
  // kept_ never shrinks. After a bind of 8 slots and then one of 5, entries 5 to 7 stay hidden for
  // a later, larger inventory.
  for (size_t i = 0; i < items_.size(); ++i)
    if (ItemView* v = items_[i].get()) {
      v->Unbind();
      v->node().SetActive(false);
      kept_[i] = items_[i];
    }
  items_.clear();
  draggedItem_.reset();
  DropBound();
  SetInventory(nullptr, nullptr);
  buildResManager_.reset();
}

void InventoryViewBase::PlaySound(const std::string& path) {
  if (!path.empty()) foundation::SceneNodeExtension::Play(path, nullptr);
}

void InventoryViewBase::OnBeginDrag(engine::PointerEventData&) {
  if (!IsBind()) return;
  ItemView* v = GetMouseOverItemView();
  // Assigned even when no view was hit, so a drag that starts between slots leaves no earlier item
  // as the dragged one.
  draggedItem_ = v;
  if (!v) return;
  lastDragEventTime_ = Now();
  if (const world::ItemConfig* c = Config()) PlaySound(c->dragStartSound);
  v->OnDragStart(v->node().position());
}

void InventoryViewBase::OnDrag(engine::PointerEventData& e) {
  if (!IsBind()) return;
  ItemView* v = draggedItem_.get();
  if (!v) return;
  lastDragEventTime_ = Now();
  v->OnDrag(e.position);
  OnDragging(*v, e.position);
}

void InventoryViewBase::EndDrag() {
  ItemView* v = draggedItem_.get();
  if (!v) return;
  // The drop targets are judged while the view still stands where it was dropped.
  OnEndDragFinish(*v);
  v->OnDragEnd();
  if (const world::ItemConfig* c = Config()) PlaySound(c->dragEndSound);
  // Cleared only now because TrySwapItem and TryChangeItem, called from OnEndDragFinish, read the
  // dragged view from here.
  draggedItem_.reset();
  lastDragEventTime_ = Now();
}

void InventoryViewBase::OnEndDrag(engine::PointerEventData&) {
  if (IsBind()) EndDrag();
}

void InventoryViewBase::OnPointerClick(engine::PointerEventData&) {
  if (!IsBind()) return;
  ItemView* v = GetMouseOverItemView();
  if (!v) return;
  // A click on the view still being dragged belongs to the drag if it comes within 0.2 s of the
  // last drag event: after an event at 10.0, a click at 10.1 is ignored, while one at 10.3 ends
  // the drag and then counts as a tap.
  if (v == draggedItem_.get() && Now() - lastDragEventTime_ < kClickAfterDragTime) return;
  if (draggedItem_) EndDrag();
  if (const world::ItemConfig* c = Config()) PlaySound(c->clickSound);
  OnClick(*v);
}

// True means that the drop hit another slot, even if the inventory refused the swap, so callers
// try nothing further with it.
bool InventoryViewBase::TrySwapItem() {
  ItemView* target = GetMouseOverItemViewWhileDrag();
  ItemView* dragged = draggedItem_.get();
  world::Inventory* inv = Inventory();
  if (!target || !dragged || !inv) return false;
  inv->TrySwap(dragged->SlotId(), target->SlotId());
  return true;
}

bool InventoryViewBase::TryChangeItem() {
  ItemView* dragged = draggedItem_.get();
  PickableItemsView* nearby = pickableItemsView.get();
  world::Inventory* inv = Inventory();
  if (!dragged || !nearby || !inv) return false;
  PickableItemView* pv = nearby->GetMouseOverItemView();
  world::PickableItem* item = pv ? pv->Item() : nullptr;
  if (!item || foundation::SceneNodeExtension::IsDestroyed(item)) return false;
  // The pickable is picked only once the inventory has accepted the exchange; a refusal leaves it
  // where it lies.
  if (inv->TryChange(dragged->SlotId(), pv->ItemInfo(), pv->Count())) item->Pick(inv->Owner());
  return true;
}

// ---- InventoryView ----

void InventoryView::OnEndDragFinish(ItemView& v) {
  if (TrySwapItem() || TryChangeItem()) return;
  // A drop that hit neither a slot nor a pickable must end more than 60 units from its start. At
  // 50 the item just returns to its slot.
  if (v.GetDragDistance() > kDropDistance)
    if (world::Inventory* inv = Inventory()) inv->TryDrop(v.SlotId(), false);
}

void InventoryView::OnClick(ItemView& v) {
  if (world::Inventory* inv = Inventory()) inv->TryStartUse(v.SlotId());
}

// ---- BuildableInventoryView ----

void BuildableInventoryView::Bind(engine::Node* obj) {
  InventoryViewBase::Bind(obj);
  match::Role* r = obj ? obj->GetComponent<match::Role>() : nullptr;
  role_ = r;
  range_ = r ? r->buildRange() : nullptr;
}

void BuildableInventoryView::OnDragging(ItemView& v, engine::Vector2 screenPos) {
  match::Role* r = role_.get();
  world::Inventory* inv = Inventory();
  if (!r || !inv) return;
  // Over another slot a release means a swap, so range and aim are switched off. They come back at
  // the next step over valid ground.
  if (GetMouseOverItemViewWhileDrag()) {
    if (world::RoleBuildRange* b = range_.get()) b->Hide();
    match::RoleExtersion::StopAim(r);
    return;
  }
  const engine::Vector3 p = foundation::Helper::ScreenToGroundPoint(screenPos);
  // A point without ground leaves the last valid aim standing.
  if (!foundation::Helper::IsValidPos(p)) return;
  match::RoleExtersion::TryAim(r, *inv, v.SlotId(), p);
  if (world::RoleBuildRange* b = range_.get()) b->Show(world::InventoryExtersion::GetSkill(*inv, v.SlotId()));
}

void BuildableInventoryView::OnEndDragFinish(ItemView& v) {
  // Hidden before the early returns, so the range goes away whether the drop swaps, exchanges,
  // builds or does nothing.
  if (world::RoleBuildRange* b = range_.get()) b->Hide();
  if (TrySwapItem() || TryChangeItem()) return;
  match::Role* r = role_.get();
  world::Inventory* inv = Inventory();
  // The aim left by OnDragging decides whether the release builds: a drag that last passed over
  // another slot has none, so nothing is used.
  if (!r || !inv || !match::RoleExtersion::IsAiming(r)) return;
  match::RoleExtersion::StopAim(r);
  inv->TryStartUse(v.SlotId());
}

void BuildableInventoryView::OnClick(ItemView& v) {
  // A tap only selects the slot here; using the piece is left to a drag.
  if (world::Inventory* inv = Inventory()) inv->SetSelectedId(v.SlotId());
}

}  // namespace hud
