/*
 * Places items in numbered slots, spends them through uses and hands removed ones to a dropper.
 * Add asks GetSlotToAdd for a target and then stacks, replaces or fills it; most checks sit in the
 * Can methods, so Add, Drop and Change rely on their callers for them. A use takes the lock and a
 * number, and its end arrives by callback or, when the item cannot report, through TickDue. Items
 * leaving a slot wait in retired_ for a later tick, because their code may still be running.
 */
#include "world/inventory/inventory.h"

#include <climits>

#include "combat/skill/skill.h"
#include "combat/weapon/weapon_info.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/random.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"
#include "world/pickables/item_dropper.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

namespace {
std::string NameOf(const InventoryInfo* info) { return info ? std::string(info->assetName()) : std::string("(none)"); }
}  // namespace

// ---- slots ----

void Inventory::Slot::SetCount(int value) {
  // The limit comes from the item in the slot, so the item must be set before its count. With a
  // maximum of 5, a value of 7 is stored as 5.
  const int max = MaxCount();
  count_ = value > max ? max : value;
}

int Inventory::Slot::UsableCount() const {
  if (IsEmpty()) return 0;
  // A permanent item is not spent by count; it reports its own use count, and count_ only tells
  // whether the slot is filled.
  if (item_ && item_->IsPermanent()) return item_->PermanentUseCount();
  return count_;
}

bool Inventory::Slot::IsWeapon() const { return dynamic_cast<const WeaponItem*>(item_.get()) != nullptr; }

bool Inventory::Slot::IsFromWeapon(const combat::Weapon* weapon) const {
  auto* w = dynamic_cast<const WeaponItem*>(item_.get());
  return w && WeaponItemExtersion::IsSameWeapon(*w, weapon);
}

void Inventory::Slot::Clear() {
  item_.reset();
  count_ = 0;
}

// ---- creation ----

Inventory::Inventory(const InventoryInfo& info, engine::Node& owner, ItemDropper* dropper)
    : config_(&info), owner_(&owner), dropper_(dropper) {
  // The vector is filled only here, so pointers to slots stay valid for the inventory's life and
  // each Id equals its index.
  const int size = info.size > 0 ? info.size : 0;
  slots_.reserve(static_cast<size_t>(size));
  for (int i = 0; i < size; ++i) slots_.emplace_back(i);
}

Inventory::~Inventory() = default;

std::unique_ptr<Inventory> InventoryInfo::CreateInventory(engine::Node& owner, ItemDropper* dropper) const {
  auto inv = std::make_unique<Inventory>(*this, owner, dropper);
  if (static_cast<int>(lockedItems.size()) > size)
    engine::log::ErrorF("Inventory {0}: {1} locked items for {2} slots; the surplus is left out", assetName(),
                        lockedItems.size(), size);
  // Locked items take the slot of their own index, before the Add calls below look for room. A
  // null entry leaves its slot empty and unlocked.
  for (size_t i = 0; i < lockedItems.size() && i < inv->slots_.size(); ++i) {
    if (!lockedItems[i]) continue;
    Inventory::Slot& s = inv->slots_[i];
    s.item_ = lockedItems[i]->CreateItem(owner);
    s.SetCount(1);
    s.IsLocked = true;
  }
  for (const ItemInfo* e : initItems)
    if (e) inv->Add(e, 1);
  if (!randomInitItems.empty()) {
    const ItemInfo* e = randomInitItems[static_cast<size_t>(owner.context().random().Range(0, static_cast<int>(randomInitItems.size())))];
    if (e) inv->Add(e, 1);
  }
  inv->SetInfo(this);
  return inv;
}

// ---- queries ----

const Inventory::Slot* Inventory::GetSlot(int slotId) const {
  return slotId >= 0 && slotId < Capacity() ? &slots_[static_cast<size_t>(slotId)] : nullptr;
}

Inventory::Slot* Inventory::MutableSlot(int slotId) {
  return slotId >= 0 && slotId < Capacity() ? &slots_[static_cast<size_t>(slotId)] : nullptr;
}

int Inventory::Size() const {
  int n = 0;
  for (const Slot& s : slots_) n += !s.IsEmpty();
  return n;
}

bool Inventory::IsFull() const {
  for (const Slot& s : slots_)
    if (s.IsEmpty() && !s.IsLocked) return false;
  return true;
}

int Inventory::TotalUsableCount() const {
  // Summed in a wider type and then capped: with a 32-bit int, two slots of 2000000000 give
  // 2147483647 instead of overflowing.
  long long n = 0;
  for (const Slot& s : slots_) n += s.UsableCount();
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

Item* Inventory::Get(int slotId) const {
  const Slot* s = GetSlot(slotId);
  return s && !s->IsEmpty() ? s->item() : nullptr;
}

// Kinds are compared by address and the first slot in order wins. A slot spent down to 0 is passed
// over, even if its item is still there.
const Inventory::Slot* Inventory::GetSlot(const ItemInfo* info) const {
  for (const Slot& s : slots_)
    if (!s.IsEmpty() && s.item() && &s.item()->Info() == info) return &s;
  return nullptr;
}

const Inventory::Slot* Inventory::GetSlot(const Item* item) const {
  for (const Slot& s : slots_)
    if (!s.IsEmpty() && item && s.item() == item) return &s;
  return nullptr;
}

Item* Inventory::Get(const ItemInfo* info) const {
  const Slot* s = GetSlot(info);
  return s ? s->item() : nullptr;
}

int Inventory::GetId(const ItemInfo* info) const {
  const Slot* s = GetSlot(info);
  return s ? s->Id : -1;
}

bool Inventory::IsEmpty(int slotId) const {
  const Slot* s = GetSlot(slotId);
  return !s || s->IsEmpty();
}

bool Inventory::IsLocked(int slotId) const {
  const Slot* s = GetSlot(slotId);
  return s && s->IsLocked;
}

int Inventory::GetCount(int slotId) const {
  const Slot* s = GetSlot(slotId);
  return s ? s->UsableCount() : 0;
}

int Inventory::GetMaxCount(int slotId) const {
  const Slot* s = GetSlot(slotId);
  return s ? s->MaxCount() : 0;
}

void Inventory::SetSelectedId(int id) {
  if (id == selectedId_) return;
  const int from = selectedId_;
  // Stored before the event, so a listener reading SelectedId() sees the new id. The range of the
  // id is not checked.
  selectedId_ = id;
  SelectChanged.Raise(from, id);
}

bool Inventory::TrySeleclt(const ItemInfo* info) {
  const Slot* s = GetSlot(info);
  if (!s) return false;
  SetSelectedId(s->Id);
  return true;
}

int Inventory::GetWeaponSlotId(const combat::Weapon* weapon) const {
  for (const Slot& s : slots_)
    if (s.IsFromWeapon(weapon)) return s.Id;
  return -1;
}

int Inventory::GetLowesetPriortiySlotId() const {
  int best = -1, bestPriority = 0;
  for (const Slot& s : slots_) {
    if (s.IsLocked || s.IsEmpty() || !s.item()) continue;
    const int p = static_cast<int>(s.item()->Info().pickPriority);
    // Only a strictly lower priority takes over, so a tie keeps the earlier slot: priorities 3, 1,
    // 1 in slots 0 to 2 give slot 1.
    if (best < 0 || p < bestPriority) {
      best = s.Id;
      bestPriority = p;
    }
  }
  return best;
}

bool Inventory::IsIgnored(const ItemInfo* info) const {
  if (!info) return false;
  for (const Slot& s : slots_)
    if (!s.IsEmpty() && s.item() && s.item()->IsReplaceable() && s.item()->IsInSameSlot(*info) &&
        !s.item()->CanReplaceBy(*info))
      return true;
  return false;
}

std::map<const SceneObjectInfo*, int> Inventory::GenCounts() const {
  std::map<const SceneObjectInfo*, int> counts;
  for (const Slot& s : slots_) {
    if (s.IsEmpty() || !s.item()) continue;
    auto* b = dynamic_cast<const BuildableItemInfo*>(&s.item()->Info());
    if (!b) {
      engine::log::WarningF("item {0} in inventory {1} is not BuildableItemInfo", s.item()->Info().assetName(), NameOf(config_));
      continue;
    }
    counts[b->sceneObjectInfo] += s.UsableCount();
  }
  return counts;
}

// ---- changes ----

int Inventory::GetSlotToAdd(const ItemInfo* info, int count) const {
  if (!info) return -1;
  // The first slot related to the kind settles the answer, even as -1 while empty slots remain, so
  // a full stack does not spill into another slot. With 3 held and a maximum of 5, adding 2 gives
  // this slot (5 <= 5) and adding 3 gives -1 (6 > 5).
  for (const Slot& s : slots_) {
    if (s.IsEmpty() || !s.item()) continue;
    Item* item = s.item();
    if (item->IsReplaceable() && item->IsInSameSlot(*info)) return item->CanReplaceBy(*info) ? s.Id : -1;
    if (item->CanAddBy(*info)) return s.Count() + count <= item->MaxCount() ? s.Id : -1;
  }
  for (const Slot& s : slots_)
    if (s.IsEmpty()) return s.Id;
  return -1;
}

bool Inventory::CanAdd(const ItemInfo* info, int count) const { return !isLocking_ && GetSlotToAdd(info, count) >= 0; }

bool Inventory::TryAdd(const ItemInfo* info, int count) {
  if (!CanAdd(info, count)) return false;
  Add(info, count);
  return true;
}

Item* Inventory::Add(const ItemInfo* info, int count) {
  const int id = GetSlotToAdd(info, count);
  Slot* s = MutableSlot(id);
  if (!s || !owner_) {
    engine::log::ErrorF("Add {0} to inventory {1}: no slot takes it", info ? info->assetName() : "(none)", NameOf(config_));
    return nullptr;
  }
  engine::Node& owner = *owner_;
  bool added = true;
  // An empty slot may still hold an item spent down to 0. It is retired, not destroyed, since its
  // last use may still be on the call stack. The new item has to be in place before SetCount,
  // which clamps to its maximum.
  if (s->IsEmpty()) {
    const int old = s->Count();
    Retire(std::move(s->item_));
    s->item_ = info->CreateItem(owner);
    s->SetCount(old + count);
  } else if (s->item()->CanAddBy(*info)) {
    s->SetCount(s->Count() + count);
  } else if (s->item()->CanReplaceBy(*info)) {
    // The old count is not carried over: 4 of the old kind replaced by 1 of the new leave 1.
    // OnReplace is called on the item that came in.
    Retire(std::move(s->item_));
    s->item_ = info->CreateItem(owner);
    s->SetCount(count);
    if (s->item_) s->item_->OnReplace();
  } else {
    engine::log::InfoF("AddItem error for {0}", info->assetName());
    added = false;
  }
  // Modifed comes before Added, and the slot's item is read again after each, so a listener that
  // changes the slot also changes what is returned.
  Modifed.Raise(s->Id);
  // A slot that took nothing announces no item added.
  if (added) Added.Raise(s->item(), count);
  return s->item();
}

bool Inventory::CanDrop(int slotId, bool force) const {
  const Slot* s = GetSlot(slotId);
  if (isLocking_ || !s || s->IsLocked || s->IsEmpty()) return false;
  // Drop would keep such an item and report it dropped.
  if (s->item() && !s->item()->CanDropped()) return false;
  // `force` lifts only the minimum size; a lock, an empty slot or an undroppable item has already
  // refused above.
  if (force) return true;
  const int size = Size();
  const int minSize = config_ ? config_->minSize : 1;
  if (size > minSize) return true;
  engine::log::InfoF("{0} drop {1} failed: size {2} <= minSize {3}", NameOf(config_), slotId, size, minSize);
  return false;
}

bool Inventory::TryDrop(int slotId, bool force) {
  if (!CanDrop(slotId, force)) return false;
  Drop(slotId, true, true);
  TryUpdateSelected(slotId);
  return true;
}

// Checks neither isLocking_ nor the minimum size, so DropAll can empty the slots during a use and
// Change can go below the minimum between its two steps.
void Inventory::Drop(int slotId, bool unpickable, bool tiggerCallback) {
  Slot* s = MutableSlot(slotId);
  if (!s || s->IsLocked || s->IsEmpty() || !s->item() || !s->item()->CanDropped()) return;
  if (ItemDropper* d = dropper_.get()) d->Drop(&s->item()->Info(), s->Count(), unpickable);
  // Taken out before Clear, which would destroy it; OnDrop then runs with the slot already empty.
  std::unique_ptr<Item> item = std::move(s->item_);
  s->Clear();
  item->OnDrop();
  Retire(std::move(item));
  if (tiggerCallback) Modifed.Raise(slotId);
}

void Inventory::DropAll() {
  for (int i = 0; i < Capacity(); ++i) Drop(i, true, true);
}

bool Inventory::CanSwap(int a, int b) const {
  const Slot* sa = GetSlot(a);
  const Slot* sb = GetSlot(b);
  return sa && sb && a != b && !isLocking_ && !sa->IsLocked && !sb->IsLocked;
}

bool Inventory::TrySwap(int a, int b) {
  if (!CanSwap(a, b)) return false;
  Slot& sa = *MutableSlot(a);
  Slot& sb = *MutableSlot(b);
  std::swap(sa.item_, sb.item_);
  std::swap(sa.count_, sb.count_);
  // Clamped again in case the item's maximum has fallen since its count was set.
  sa.SetCount(sa.count_);
  sb.SetCount(sb.count_);
  Modifed.Raise(a);
  Modifed.Raise(b);
  return true;
}

bool Inventory::CanChange(int slotId, const ItemInfo* info, int count) const {
  // The minimum size counts as for a plain drop: with a minSize of 1, the only item held cannot be
  // exchanged.
  if (isLocking_ || !info || !CanDrop(slotId, false)) return false;
  for (const Slot& s : slots_) {
    if (s.IsEmpty() || !s.item()) continue;
    if (s.item()->IsReplaceable() && s.item()->IsInSameSlot(*info)) return false;
    // A full stack of the kind in another slot would leave the new item without a slot once the
    // exchanged one is on the ground.
    if (s.Id != slotId && s.item()->CanAddBy(*info) && s.Count() + count > s.item()->MaxCount()) return false;
  }
  return true;
}

bool Inventory::TryChange(int slotId, const ItemInfo* info, int count) {
  if (!CanChange(slotId, info, count)) return false;
  Change(slotId, info, count);
  return true;
}

// isChanging_ spans both steps, so listeners of the events that Add raises can tell an exchange
// from a plain add through IsChanging(). Drop stays silent, and the new item goes where
// GetSlotToAdd puts it, which may not be `slotId`.
void Inventory::Change(int slotId, const ItemInfo* info, int count) {
  isChanging_ = true;
  Drop(slotId, false, false);
  Add(info, count);
  isChanging_ = false;
}

// Bypasses the dropper, OnDrop and the checks of CanDrop, so a locked slot can be cleared too. The
// argument only lends its Id.
bool Inventory::TryClear(const Slot* slot) {
  if (!slot || slot->IsEmpty()) return false;
  Slot* s = MutableSlot(slot->Id);
  Retire(std::move(s->item_));
  s->Clear();
  Modifed.Raise(s->Id);
  return true;
}

void Inventory::MakeSelf() {
  if (!records_) records_.emplace();
}

// ---- use ----

bool Inventory::CanStartUse(int slotId, bool ignoreCastDir) const {
  const Slot* s = GetSlot(slotId);
  if (isLocking_ || !s || s->IsEmpty() || !s->item()) return false;
  Item* item = s->item();
  if (item->IsPermanent()) return item->CanUse(ignoreCastDir) && item->PermanentUseCount() > 0;
  return item->CanUse(ignoreCastDir);
}

bool Inventory::CanStartUse(const ItemInfo* info, bool ignoreCastDir) const {
  const Slot* s = GetSlot(info);
  return s && CanStartUse(s->Id, ignoreCastDir);
}

bool Inventory::CanStartUse(const Item* item, bool ignoreCastDir) const {
  const Slot* s = GetSlot(item);
  return s && CanStartUse(s->Id, ignoreCastDir);
}

bool Inventory::TryStartUse(int slotId, Callback callback) {
  if (!CanStartUse(slotId, false)) return false;
  Item* item = MutableSlot(slotId)->item();
  // All state is set before Use, because the item may report its end from inside that call. The
  // number ties both callbacks to this use: the first use gets 1 and its end raises useId_ to 2,
  // so another report carrying 1 is ignored; the next use gets 3.
  isLocking_ = true;
  Wake();
  const int useId = ++useId_;
  usingItem_ = item;
  abandonUse_ = [this, useId, slotId, item, callback] { FinishUse(useId, slotId, item, false, callback); };
  item->Use([this, useId, slotId, item, callback](bool ok) { FinishUse(useId, slotId, item, ok, callback); });
  return true;
}

void Inventory::FinishUse(int useId, int slotId, Item* item, bool ok, Callback callback) {
  // Reported once: a later report of this use (or one after it was given up) is ignored.
  if (useId != useId_ || !isLocking_) return;
  usingItem_ = nullptr;
  abandonUse_ = nullptr;
  // Raised before the event and the callback below, so a second report arriving from them no
  // longer matches although the lock is still held.
  ++useId_;
  Slot* s = MutableSlot(slotId);
  if (ok) {
    // The item may have left its slot meanwhile (a death's drop): then there is nothing to spend.
    if (s && s->item() == item && !item->IsPermanent()) s->SetCount(s->Count() - 1);
    PushRecord(&item->Info(), 1);
    Modifed.Raise(slotId);
  }
  // With the lock still on, a TryStartUse from the callback is refused. The selection moves on
  // next, and only then does the lock open.
  if (callback) callback(ok);
  TryUpdateSelected(slotId);
  isLocking_ = false;
}

bool Inventory::TryStartUse(const ItemInfo* info, Callback callback) {
  const Slot* s = GetSlot(info);
  return s && TryStartUse(s->Id, std::move(callback));
}

bool Inventory::TryStartUse(const Item* item, Callback callback) {
  const Slot* s = GetSlot(item);
  return s && TryStartUse(s->Id, std::move(callback));
}

bool Inventory::CanGiveUp(const Slot& s) {
  // An undroppable item would stay, and the ground weapon would be lost for nothing.
  return !s.IsLocked && !s.IsEmpty() && s.item() && s.item()->CanDropped();
}

void Inventory::TryStartUseItemInfo(const ItemInfo* info, Callback callback) {
  if (!info || !owner_) {
    if (callback) callback(false);
    return;
  }
  // A kind that a slot could take right now is refused; this path is for what does not fit, such
  // as one more of a full stack.
  if (!isLocking_ && GetSlotToAdd(info, 1) >= 0) {
    if (callback) callback(false);
    return;
  }
  if (info->IsWeapon()) {
    int give = -1;
    auto* wm = owner_->GetComponent<combat::WeaponManager>();
    if (wm) {
      const int inHand = GetWeaponSlotId(wm->CurrentWeapon());
      if (inHand >= 0 && CanGiveUp(slots_[static_cast<size_t>(inHand)])) give = inHand;
    }
    // Otherwise the weapon of lowest quality goes, the earlier slot on a tie: qualities 2, 1, 1 in
    // slots 0 to 2 give slot 1.
    if (give < 0) {
      int bestQuality = 0;
      for (const Slot& s : slots_) {
        if (!CanGiveUp(s) || !s.IsWeapon()) continue;
        const int q = static_cast<int>(s.item()->Quality());
        if (give < 0 || q < bestQuality) {
          give = s.Id;
          bestQuality = q;
        }
      }
    }
    if (give < 0) {
      engine::log::WarningF("{0} can not use {1}: no weapon slot to give up", NameOf(config_), info->assetName());
      if (callback) callback(false);
      return;
    }
    isChanging_ = true;
    Drop(give, false, false);
    Item* added = Add(info, 1);
    isChanging_ = false;
    // The new weapon may land in a slot other than `give`, so it is looked up by item. If Add
    // returned none, `give` is empty and TryStartUse refuses it.
    const Slot* landed = GetSlot(added);
    TryStartUse(landed ? landed->Id : give);
    if (callback) callback(true);
    PushRecord(info, 1);
    return;
  }
  std::unique_ptr<Item> temp = info->CreateItem(*owner_);
  if (!temp || !temp->CanUse(false)) {
    if (callback) callback(false);
    return;
  }
  // This call may come from the callback of the previous temporary item's own use, so that item is
  // retired instead of being destroyed under it.
  Retire(std::move(tempItem_));
  tempItem_ = std::move(temp);
  Item* item = tempItem_.get();
  isLocking_ = true;
  Wake();
  const int useId = ++useId_;
  usingItem_ = item;
  // Unlike FinishUse, this opens the lock before the callback, which may therefore start the next
  // use; the raised useId_ keeps late reports of this one away from it.
  auto finish = [this, useId, info, callback](bool ok) {
    if (useId != useId_ || !isLocking_) return;
    usingItem_ = nullptr;
    abandonUse_ = nullptr;
    ++useId_;
    isLocking_ = false;
    if (ok) PushRecord(info, 1);
    if (callback) callback(ok);
  };
  abandonUse_ = [finish] { finish(false); };
  item->Use(finish);
}

void Inventory::TryUpdateSelected(int slotId) {
  const Slot* s = GetSlot(slotId);
  if (slotId != selectedId_ || !s || s->UsableCount() >= 1) return;
  const int n = Capacity();
  // The search starts after `slotId` and wraps round: with 5 slots and slotId 3 it tries 4, 0, 1,
  // 2. If none is usable, the selection stays.
  for (int k = 1; k < n; ++k) {
    const int id = (slotId + k) % n;
    if (slots_[static_cast<size_t>(id)].UsableCount() >= 1) {
      SetSelectedId(id);
      return;
    }
  }
}

void Inventory::PushRecord(const ItemInfo* info, int count) {
  if (!records_ || !info) return;
  // Keyed by title, so kinds that share a title share one count.
  auto [it, fresh] = records_->try_emplace(info->title);
  if (fresh) it->second.itemName = info->title;
  it->second.useCount += count;
}

void Inventory::PullRecord(foundation::EndBattleRecord& result) {
  if (!records_) return;
  for (auto& [title, rec] : *records_) result.UpdateItemRecord(rec.itemName, rec.useCount);
  // Emptied so that a second pull adds nothing twice; records_ stays set and counting goes on.
  records_->clear();
}

void Inventory::SetManager(InventoryManager& m) { manager_ = engine::Ref<InventoryManager>(&m); }

void Inventory::Wake() {
  if (InventoryManager* m = manager_.get()) m->WakeTicks();
}

void Inventory::Retire(std::unique_ptr<Item> item) {
  if (!item) return;
  retired_.push_back(std::move(item));
  Wake();
}

void Inventory::TickDue() {
  if (isLocking_ && usingItem_ && usingItem_->IsUseAbandoned()) {
    usingItem_->AbandonUse();
    // Copied before the call, because the end it reports sets abandonUse_ to null, which would
    // destroy the function while it runs.
    if (auto abandon = abandonUse_) abandon();
  }
  // Read again, since ending the use above normally opens the lock, but the callback of a
  // temporary item's use may have started another.
  if (isLocking_) {
    // Only the item of the running use must stay; the others can go.
    for (auto& r : retired_)
      if (r.get() != usingItem_) r.reset();
    std::erase(retired_, nullptr);
  } else {
    retired_.clear();
    tempItem_.reset();
  }
}

// ---- InventoryExtersion ----

combat::Skill* InventoryExtersion::GetSkill(const Inventory& inventory, int slotId) {
  Item* item = inventory.Get(slotId);
  return item ? item->Skill() : nullptr;
}

combat::Skill* InventoryExtersion::GetSkill(const Inventory& inventory, const ItemInfo* info) {
  const Inventory::Slot* s = inventory.GetSlot(info);
  return s && s->item() ? s->item()->Skill() : nullptr;
}

bool InventoryExtersion::NeedAddItem(const Inventory& inventory, const ItemInfo* info, int& slotIdToDrop) {
  slotIdToDrop = -1;
  if (!info) return false;
  if (!inventory.IsLocking() && inventory.GetSlotToAdd(info, 1) >= 0) return true;
  // A kind already held that cannot grow is declined, so nothing is given up for a second stack of
  // it.
  if (inventory.GetSlot(info)) return false;
  const int s = inventory.GetLowesetPriortiySlotId();
  if (s < 0) return false;
  Item* held = inventory.GetSlot(s)->item();
  // Only a strictly higher priority is worth an exchange: against a lowest held priority of 2, a
  // kind with 3 is wanted and one with 2 is not.
  if (!held || static_cast<int>(held->Info().pickPriority) >= static_cast<int>(info->pickPriority)) return false;
  slotIdToDrop = s;
  return true;
}

bool InventoryExtersion::CanStartUse(const InventoryManager& manager, const ItemInfo* info, bool ignoreCastDir) {
  const Inventory* inv = manager.GetInventory(info);
  return inv && inv->CanStartUse(info, ignoreCastDir);
}

int InventoryExtersion::GetItemId(const Inventory& inventory, ItemQuality minQuality) {
  for (int i = 0; i < inventory.Capacity(); ++i) {
    const Inventory::Slot* s = inventory.GetSlot(i);
    if (s->item() && static_cast<int>(s->item()->Quality()) >= static_cast<int>(minQuality)) return i;
  }
  return -1;
}

// ---- configs ----

const ItemInfo* InventoryInfo::GetFirstItem() const {
  // A null first entry is returned as it is; the initial items are not consulted then.
  if (!lockedItems.empty()) return lockedItems.front();
  if (!initItems.empty()) return initItems.front();
  return nullptr;
}

bool InventoryInfo::HasItem(const ItemInfo* info) const {
  for (const ItemInfo* i : items)
    if (i == info) return true;
  return false;
}

const BuildableItemInfo* InventoryInfo::Find(const SceneObjectInfo* sceneObjectInfo) const {
  for (const ItemInfo* i : items) {
    // A null entry fails this cast too and is reported like a kind that is not buildable.
    auto* b = dynamic_cast<const BuildableItemInfo*>(i);
    if (!b) {
      engine::log::Assert(false, engine::Format("InventoryInfo {0}: an accepted kind is no buildable item (looking for {1})",
                                                assetName(), sceneObjectInfo ? sceneObjectInfo->assetName() : "(none)"));
      continue;
    }
    if (b->sceneObjectInfo == sceneObjectInfo) return b;
  }
  return nullptr;
}

void InventoryInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "size", size);
  r.Read(f, "minSize", minSize);
  r.ReadAssetList(f, "lockedItems", lockedItems);
  r.ReadAssetList(f, "initItems", initItems);
  r.ReadAssetList(f, "randomInitItems", randomInitItems);
  r.ReadAssetList(f, "items", items);
  // CreateInventory compares the number of locked items with `size`, so a configured -3 becomes 0
  // and each locked item counts as surplus.
  if (size < 0) {
    r.Error("size", "a negative size; 0 slots");
    size = 0;
  }
}

void InventoryManagerInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadAssetList(f, "inventoryInfos", inventoryInfos);
}

}  // namespace world
