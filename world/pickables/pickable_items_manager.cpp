/*
 * Keeps one list per inventory config of the pickables the local role touched but could not take,
 * and retries them. Activation events reach OnActived, which queues the item in the list of its
 * kind; queued items and inventory changes only raise a request stamp, and Update does the work
 * for lists with an open request. A refresh merges the queues into a held-back and a shown list,
 * moves items between the two by what the inventory would ignore, and takes up what now fits. The
 * lists must exist before a role's inventories can be attached, so Awake and Bind both call Build.
 */
#include "world/pickables/pickable_items_manager.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "foundation/config/config_asset.h"
#include "foundation/helpers/scene_node_extension.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"
#include "world/pickables/pickable_object.h"

namespace world {

namespace {
// Follows the item pickables' appearing and going from the first look on, so that the master
// client's bots see them whether or not a HUD is loaded.
struct LiveItems {
  // Both handlers capture this, so the object must not move while the two connections are held.
  explicit LiveItems(engine::Context& ctx) {
    auto& ev = PickableItem::Statics(ctx);
    generated = ev.Generated.Subscribe([this](PickableItem* i) {
      if (std::find(all.begin(), all.end(), i) == all.end()) all.push_back(i);
    });
    picked = ev.Picked.Subscribe([this](engine::Node*, PickableItem* i) { std::erase(all, i); });
  }
  // Raw pointers, which hold good because a pickable raises Picked whenever it is disabled and is
  // erased here.
  std::vector<PickableItem*> all;
  engine::ScopedConnection generated, picked;
};

template <class V, class T>
bool Contains(const V& list, const T* item) {
  return std::any_of(list.begin(), list.end(), [item](const auto& r) { return r.get() == item; });
}
template <class V, class T>
void EraseAll(V& list, const T* item) {
  std::erase_if(list, [item](const auto& r) { return r.get() == item; });
}
}  // namespace

// ---- PickableItems ----

PickableItem* PickableItems::Get(int index) const {
  if (index < 0 || index >= Count()) return nullptr;
  return currentItems_[static_cast<size_t>(index)].get();
}

void PickableItems::Bind(Inventory* inventory) {
  // The former binding goes first, even when the new inventory is null or has no owner; the list
  // then ends up empty and unbound.
  UnBind();
  if (!inventory || !inventory->Owner()) return;
  inventory_ = inventory;
  // The raw inventory pointer is only as good as this reference. inventory() tests it before
  // handing the pointer out, so the other methods go through inventory() rather than the field.
  owner_ = engine::Ref<engine::Node>(inventory->Owner());
  modified_ = inventory->Modifed.Subscribe([this](int) { Request(); });
}

void PickableItems::UnBind() {
  // The stamps are left alone: a request still open costs one refresh over empty lists, which
  // raises nothing.
  currentItems_.clear();
  backupItems_.clear();
  addedItems_.clear();
  removedItems_.clear();
  modified_.Disconnect();
  inventory_ = nullptr;
  owner_.reset();
}

void PickableItems::Add(PickableItem* item) {
  if (!item) return;
  // A pooled pickable can go and come back before the next refresh: only its last change counts.
  EraseAll(removedItems_, item);
  // The queue may hold an item twice. Refresh still admits it once, because it looks in both lists
  // before each insert.
  addedItems_.emplace_back(item);
  Request();
}

void PickableItems::Remove(PickableItem* item) {
  if (!item) return;
  // Cancels an addition not yet worked off. The removal is queued all the same, since the item may
  // already sit in one of the two lists.
  EraseAll(addedItems_, item);
  removedItems_.emplace_back(item);
  Request();
}

bool PickableItems::IsIgnoredInCurrent(const PickableItem* item) const {
  const ItemInfo* kind = item ? item->Item() : nullptr;
  if (!kind) return false;
  for (const auto& r : currentItems_) {
    const PickableItem* other = r.get();
    if (other && other != item && ItemInfoExtersion::CanReplaceBy(kind, other->Item())) return true;
  }
  return false;
}

bool PickableItems::Gone(const engine::Ref<PickableItem>& item) {
  // An empty handle counts as gone, so callers may dereference the item once this returns false.
  return !item || foundation::SceneNodeExtension::IsDestroyed(item.get());
}

bool PickableItems::Ignored(const PickableItem& item) const {
  Inventory* inv = inventory();
  // Without an inventory each item counts as ignored, so nothing moves to the shown list.
  return !inv || inv->IsIgnored(item.Item());
}

void PickableItems::RefreshIfDue() {
  if (!RefreshDue()) return;
  Refresh();
  // Read after the refresh on purpose. With stamps 3 and 4, a pick-up inside the refresh may raise
  // the second to 6; both then end at 6 and the next frame stays idle.
  currTimeStamp_ = nextTimeStamp_;
}

// The order matters: additions enter the held-back list, removals leave both, admissible items
// move forward, and only then are the shown ones offered to the inventory. An item sent back by
// the last walk waits for the next refresh, so a pass always ends.
void PickableItems::Refresh() {
  bool changed = false;
  for (auto& r : addedItems_)
    if (r && !Contains(backupItems_, r.get()) && !Contains(currentItems_, r.get())) backupItems_.push_back(r);
  addedItems_.clear();
  // Swapped out first: the walks below may pick up or despawn items, which queues more changes.
  Items removed;
  removed.swap(removedItems_);
  for (auto& r : removed) {
    PickableItem* item = r.get();
    EraseAll(backupItems_, item);
    EraseAll(currentItems_, item);
    changed = true;
  }
  // A removal queued for a pickable that is gone leaves a null handle behind.
  std::erase_if(backupItems_, [](const auto& r) { return !r; });
  std::erase_if(currentItems_, [](const auto& r) { return !r; });

  // Walked from the back, so that an erase shifts only entries already visited. When A and B are
  // both admissible, B is therefore appended to the shown list before A.
  for (size_t i = backupItems_.size(); i-- > 0;) {
    engine::Ref<PickableItem> item = backupItems_[i];
    if (Gone(item)) {
      backupItems_.erase(backupItems_.begin() + static_cast<std::ptrdiff_t>(i));
    } else if (!Ignored(*item)) {
      backupItems_.erase(backupItems_.begin() + static_cast<std::ptrdiff_t>(i));
      currentItems_.push_back(item);
      changed = true;
    }
  }

  for (size_t i = currentItems_.size(); i-- > 0;) {
    if (i >= currentItems_.size()) continue;  // a pick-up above removed more than one
    engine::Ref<PickableItem> item = currentItems_[i];
    // Asked for again for each item, so that a role or binding lost during an earlier pick-up is
    // noticed.
    Inventory* inv = inventory();
    if (Gone(item)) {
      currentItems_.erase(currentItems_.begin() + static_cast<std::ptrdiff_t>(i));
      changed = true;
    } else if (inv && !inv->IsChanging() && inv->TryAdd(item->Item(), item->Count())) {
      // Erased by value and not at i, because TryAdd and whatever it sets off may have changed the
      // lists since i was read.
      EraseAll(currentItems_, item.get());
      EraseAll(backupItems_, item.get());
      changed = true;
      // The inventory already has the items from TryAdd; this only asks for the world object to be
      // removed.
      item->Pick(inv->Owner());
    } else if (Ignored(*item) || IsIgnoredInCurrent(item.get())) {
      currentItems_.erase(currentItems_.begin() + static_cast<std::ptrdiff_t>(i));
      // Held back rather than dropped, so a later refresh can show it again when the inventory or
      // the better item beside it has changed.
      backupItems_.push_back(item);
      changed = true;
    }
  }
  if (changed) Modified.Raise();
}

// ---- PickableItemsManager ----

const std::vector<PickableItem*>& PickableItemsManager::AllItems(engine::Context& ctx) { return ctx.Service<LiveItems>().all; }

// The subscriptions stay, so pickables enabled afterwards still enter the set.
void PickableItemsManager::Reset(engine::Context& ctx) { ctx.Service<LiveItems>().all.clear(); }

void PickableItemsManager::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  std::string path;
  if (scope.Read(f, "info", path) && !path.empty()) {
    info = scope.context().Service<foundation::ConfigAssets>().Find<InventoryManagerInfo>(path);
    if (!info) scope.Error("info", "no inventory configs " + path);
  }
}

void PickableItemsManager::Awake() {
  LocalRoleBindable::Awake();
  if (!engine::ClaimInstance(this)) engine::log::Error("A second PickableItemsManager is in the scene");
  // Called for its side effect: the first look creates the set and its subscriptions.
  AllItems(context());
  actived_ = PickableItem::Statics(context()).Actived.Subscribe(
      [this](engine::Node* who, PickableItem* item, bool isActive) { OnActived(who, item, isActive); });
  Build();
}

void PickableItemsManager::OnDestroy() {
  LocalRoleBindable::OnDestroy();
  actived_.Disconnect();
  for (auto& l : pickableItemsList_) l->UnBind();
  engine::ReleaseInstance(this);
}

void PickableItemsManager::Build() {
  if (built_ || !info) return;
  built_ = true;
  for (size_t i = 0; i < info->inventoryInfos.size(); ++i) {
    const InventoryInfo* inv = info->inventoryInfos[i];
    auto& list = pickableItemsList_.emplace_back(std::make_unique<PickableItems>());
    // These pointers and those in the maps survive the growth of the vector, since each list has
    // its own heap allocation.
    listPtrs_.push_back(list.get());
    // A null config still gets its empty list, so that list i keeps matching inventoryInfos[i],
    // which Bind relies on.
    if (!inv) continue;
    pickableItemsMap_[inv] = list.get();
    for (const ItemInfo* kind : inv->items) {
      if (!kind) continue;
      // An existing entry is left as it is and reported through fresh. A kind in configs 0 and 2
      // is noticed that way at index 2.
      auto [it, fresh] = itemsMap_.try_emplace(kind, list.get());
      // The later config wins, as the role's inventory manager maps it.
      if (!fresh) it->second = list.get();
      if (!fresh) context().logger().Assert(false, engine::Format("Duplicated item {0} : {1}", i, kind->assetName()));
    }
  }
}

PickableItems* PickableItemsManager::Get(const InventoryInfo* inventoryInfo) const {
  auto it = pickableItemsMap_.find(inventoryInfo);
  return it == pickableItemsMap_.end() ? nullptr : it->second;
}

PickableItems* PickableItemsManager::GetPickableItems(const ItemInfo* itemInfo) const {
  auto it = itemsMap_.find(itemInfo);
  return it == itemsMap_.end() ? nullptr : it->second;
}

void PickableItemsManager::Bind(engine::Node* obj) {
  Build();
  auto* im = obj ? obj->GetComponent<InventoryManager>() : nullptr;
  if (im && info)
    for (size_t i = 0; i < info->inventoryInfos.size() && i < pickableItemsList_.size(); ++i)
      pickableItemsList_[i]->Bind(im->GetInventory(info->inventoryInfos[i]));
  owner_ = engine::Ref<engine::Node>(obj);
}

void PickableItemsManager::UnBind() {
  for (auto& l : pickableItemsList_) l->UnBind();
  owner_.reset();
}

void PickableItemsManager::OnActived(engine::Node* who, PickableItem* item, bool isActive) {
  // Activation is raised for any role this client owns, while these lists serve the bound one
  // alone.
  if (!IsBind() || !who || !item || who != owner_.get()) return;
  // A pickable without a kind looks up null, which Build does not store, so it stops at the test
  // below.
  PickableItems* list = GetPickableItems(item->Item());
  if (!list) return;
  if (isActive)
    list->Add(item);
  else
    list->Remove(item);
}

void PickableItemsManager::Update() {
  // Several requests within one frame cost a list a single refresh.
  for (auto& l : pickableItemsList_) l->RefreshIfDue();
}

}  // namespace world
