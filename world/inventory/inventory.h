#pragma once
// A role's slot inventory: a fixed row of slots, each one item and a count. It decides where an
// incoming item goes (stack, replace or empty slot), which slots may be dropped, swapped or
// exchanged, runs one use at a time (locked until the item reports its end, exactly once), keeps
// the selection on a usable item and, for the local player, counts item uses for the
// end-of-match record. Not synchronised: only the owning client changes it.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/event.h"
#include "engine/core/object.h"
#include "foundation/settings/end_battle_record.h"
#include "world/items/item.h"

namespace engine {
class Node;
}
namespace combat {
class Weapon;
class Skill;
}  // namespace combat

namespace world {

class InventoryInfo;
class InventoryManager;
class ItemDropper;
class SceneObjectInfo;

class Inventory {
 public:
  using Callback = std::function<void(bool ok)>;

  class Slot {
   public:
    explicit Slot(int id) : Id(id) {}
    const int Id;
    bool IsLocked = false;

    Item* item() const { return item_.get(); }
    int Count() const { return count_; }
    // Clamped to the item's MaxCount (0 without item); nothing clamps it below.
    void SetCount(int value);
    bool IsEmpty() const { return count_ <= 0; }
    int MaxCount() const { return item_ ? item_->MaxCount() : 0; }
    bool IsFull() const { return count_ >= MaxCount(); }
    int UsableCount() const;
    bool IsWeapon() const;
    bool IsFromWeapon(const combat::Weapon* weapon) const;
    void Clear();

   private:
    friend class Inventory;
    friend class InventoryInfo;
    std::unique_ptr<Item> item_;
    int count_ = 0;
  };

  // `dropper`: the owner's ItemDropper, none when it has none.
  Inventory(const InventoryInfo& info, engine::Node& owner, ItemDropper* dropper);
  ~Inventory();
  Inventory(const Inventory&) = delete;
  Inventory& operator=(const Inventory&) = delete;

  // (slot id) a slot's item or count changed.
  engine::Event<int> Modifed;
  // (item, requested count) Add put an item into a slot.
  engine::Event<Item*, int> Added;
  // (from, to)
  engine::Event<int, int> SelectChanged;

  const InventoryInfo* Info() const { return info_; }
  engine::Node* Owner() const { return owner_.get(); }
  int Capacity() const { return static_cast<int>(slots_.size()); }
  bool IsLocking() const { return isLocking_; }
  bool IsChanging() const { return isChanging_; }
  // Non-empty slots.
  int Size() const;
  // No slot is both empty and unlocked.
  bool IsFull() const;
  int TotalUsableCount() const;

  // Slot queries; an id outside 0..Capacity-1 reads as an empty slot.
  const Slot* GetSlot(int slotId) const;
  Item* Get(int slotId) const;
  Item* Get(const ItemInfo* info) const;
  const Slot* GetSlot(const ItemInfo* info) const;
  const Slot* GetSlot(const Item* item) const;
  int GetId(const ItemInfo* info) const;
  bool IsEmpty(int slotId) const;
  bool IsLocked(int slotId) const;
  int GetCount(int slotId) const;
  int GetMaxCount(int slotId) const;

  int SelectedId() const { return selectedId_; }
  void SetSelectedId(int id);
  bool TrySeleclt(const ItemInfo* info);
  int GetWeaponSlotId(const combat::Weapon* weapon) const;
  int GetLowesetPriortiySlotId() const;
  bool IsIgnored(const ItemInfo* info) const;
  // Usable counts by the scene-object kind that each buildable slot builds, summed per kind.
  std::map<const SceneObjectInfo*, int> GenCounts() const;

  // ---- changes ----
  // The slot an incoming item would go to; -1 for none.
  int GetSlotToAdd(const ItemInfo* info, int count) const;
  bool CanAdd(const ItemInfo* info, int count) const;
  bool TryAdd(const ItemInfo* info, int count);
  // Callers check first; without a slot it is reported and nothing changes (none returned).
  Item* Add(const ItemInfo* info, int count);
  bool CanDrop(int slotId, bool force) const;
  bool TryDrop(int slotId, bool force);
  void Drop(int slotId, bool unpickable, bool tiggerCallback);
  // Every droppable item into the world (the role died).
  void DropAll();
  bool CanSwap(int a, int b) const;
  bool TrySwap(int a, int b);
  bool CanChange(int slotId, const ItemInfo* info, int count) const;
  bool TryChange(int slotId, const ItemInfo* info, int count);
  void Change(int slotId, const ItemInfo* info, int count);
  bool TryClear(const Slot* slot);
  bool TryClear(const ItemInfo* info) { return TryClear(GetSlot(info)); }
  bool TryClear(int slotId) { return TryClear(GetSlot(slotId)); }
  void MakeSelf();

  // ---- use ----
  bool CanStartUse(int slotId, bool ignoreCastDir) const;
  bool CanStartUse(const ItemInfo* info, bool ignoreCastDir) const;
  bool CanStartUse(const Item* item, bool ignoreCastDir) const;
  // True when a use started; `callback` (may be none) then hears its end exactly once, with
  // the inventory still locked.
  bool TryStartUse(int slotId, Callback callback = nullptr);
  bool TryStartUse(const ItemInfo* info, Callback callback = nullptr);
  bool TryStartUse(const Item* item, Callback callback = nullptr);
  // Uses a kind lying on the ground without taking it; `callback` always hears the result.
  void TryStartUseItemInfo(const ItemInfo* info, Callback callback);
  void TryUpdateSelected(int slotId);

  // The item-use counts of the local player's role (none before MakeSelf).
  const std::map<std::string, foundation::EndBattleRecord::ItemRecord>* records() const {
    return records_ ? &*records_ : nullptr;
  }
  // Moves the counts into the record and empties them.
  void PullRecord(foundation::EndBattleRecord& result);

  // Per frame (by the manager): a use whose item can no longer report (its cast was stopped
  // without an end, as at death) ends as failed; items left by finished uses are freed. With no
  // use running and nothing left over there is nothing to do: most inventories, most frames.
  void Tick() {
    if (NeedsTick()) TickDue();
  }
  bool NeedsTick() const { return isLocking_ || tempItem_ || !retired_.empty(); }
  // Told whenever the inventory comes to need a tick (a use starts, an item is kept); the
  // manager skips its frames while every inventory is idle.
  void SetManager(InventoryManager& m);

 private:
  // A slot an exchange may empty: unlocked and holding an item that can be dropped.
  static bool CanGiveUp(const Slot& s);
  friend class InventoryInfo;
  Slot* MutableSlot(int slotId);
  void PushRecord(const ItemInfo* info, int count);
  // Keeps an item that left its slot alive until a use it runs has reported.
  void Retire(std::unique_ptr<Item> item);
  void TickDue();
  void FinishUse(int useId, int slotId, Item* item, bool ok, Callback callback);
  void SetInfo(const InventoryInfo* info) { info_ = info; }
  void Wake();

  const InventoryInfo* info_ = nullptr;
  const InventoryInfo* config_;
  engine::Ref<engine::Node> owner_;
  engine::Ref<ItemDropper> dropper_;
  std::vector<Slot> slots_;
  int selectedId_ = 0;
  bool isLocking_ = false;
  bool isChanging_ = false;
  std::optional<std::map<std::string, foundation::EndBattleRecord::ItemRecord>> records_;

  // The running use: its number (a finished or abandoned use's late report is ignored), its
  // item, and the end to report when the item can no longer.
  int useId_ = 0;
  Item* usingItem_ = nullptr;
  std::function<void()> abandonUse_;
  std::unique_ptr<Item> tempItem_;
  std::vector<std::unique_ptr<Item>> retired_;
  engine::Ref<InventoryManager> manager_;
};

struct InventoryExtersion {
  static combat::Skill* GetSkill(const Inventory& inventory, int slotId);
  static combat::Skill* GetSkill(const Inventory& inventory, const ItemInfo* info);
  static Item* GetSelectedItem(const Inventory& inventory) { return inventory.Get(inventory.SelectedId()); }
  static combat::Skill* GetSelectedSkill(const Inventory& inventory) { return GetSkill(inventory, inventory.SelectedId()); }
  // Whether a bot should take the item, and which slot it should give up for it (-1 for none).
  static bool NeedAddItem(const Inventory& inventory, const ItemInfo* info, int& slotIdToDrop);
  static bool CanStartUse(const InventoryManager& manager, const ItemInfo* info, bool ignoreCastDir);
  // The first slot whose item's quality is at least `minQuality`; -1 for none.
  static int GetItemId(const Inventory& inventory, ItemQuality minQuality);
};

}  // namespace world
