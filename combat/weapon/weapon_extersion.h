#pragma once
// Weapon queries and changes over a role's weapon inventory, used by the bots. The rules work on
// the inventory's slots in order, given as their weapon item configs (none for an empty slot);
// the manager forms read those slots from the role's weapon inventory.
#include <vector>

#include "combat/weapon/weapon_manager.h"
#include "engine/core/random.h"
#include "engine/math/vector.h"
#include "world/items/pickable_object_info.h"

namespace world {
class InventoryManager;
}

namespace combat {

struct WeaponExtersion {
  using Slots = std::vector<const world::WeaponItemInfo*>;

  // The weapon with the highest dig (or attack) level; ties to the higher item quality, then the
  // lower slot; none for no weapon.
  static const WeaponInfo* GetMaxDamageLevelWeapon(const Slots& slots, bool isDigable);
  static bool HasAttackableWeapon(const Slots& slots);
  // The first weapon whose attack level, dig level and weapon quality are each at least these.
  static const WeaponInfo* GetWeapon(const Slots& slots, DamageLevel attack, DamageLevel dig, world::ItemQuality quality);
  // The weapons of the highest level, narrowed to the highest item quality among them, in slot order.
  static std::vector<const WeaponInfo*> GetHighesetDamageWeaponItems(const Slots& slots, bool isDigDamage);
  static bool HasWeapon(const Slots& slots, const WeaponInfo* info);
  // The first slot that holds `info`; -1.
  static int SlotOf(const Slots& slots, const WeaponInfo* info);

  static bool HasEquippedWeapon(const WeaponManager& manager, const std::vector<const WeaponInfo*>& infos);
  static bool HasEquippedWeapon(const WeaponManager& manager, world::ItemQuality quality);
  // The default cast direction of the current shoot skill (the owner's forward without one).
  static engine::Vector3 GetDefaultShootDir(const WeaponManager& manager);
  static engine::Vector3 GetShootOffset(const Weapon& weapon);
  static const BulletInfo* GetBulletInfo(const Weapon& weapon);

  // The weapon inventory's slots of the manager's role.
  template <class TInventoryManager = world::InventoryManager>
  static Slots SlotsOf(const WeaponManager& manager) {
    Slots out;
    auto* im = manager.node().template GetComponent<TInventoryManager>();
    auto* inv = im ? im->WeaponInventory() : nullptr;
    if (!inv) return out;
    for (int i = 0; i < inv->Capacity(); ++i) {
      auto* slot = inv->GetSlot(i);
      auto* item = slot && !slot->IsEmpty() ? slot->item() : nullptr;
      out.push_back(item ? dynamic_cast<const world::WeaponItemInfo*>(&item->Info()) : nullptr);
    }
    return out;
  }
  // Takes the first slot holding `info` into use.
  template <class TInventoryManager = world::InventoryManager>
  static bool ChangeWeapon(WeaponManager& manager, const WeaponInfo* info) {
    int slot = SlotOf(SlotsOf<TInventoryManager>(manager), info);
    auto* im = manager.node().template GetComponent<TInventoryManager>();
    return slot >= 0 && im && im->WeaponInventory() && im->WeaponInventory()->TryStartUse(slot);
  }
  // ChangeWeapon to a uniformly random one of GetHighesetDamageWeaponItems; nothing for none.
  template <class TInventoryManager = world::InventoryManager>
  static void ChangeToHighestDamageWeapon(WeaponManager& manager, bool isDigable) {
    auto best = GetHighesetDamageWeaponItems(SlotsOf<TInventoryManager>(manager), isDigable);
    if (best.empty()) return;
    int pick = manager.context().random().Range(0, static_cast<int>(best.size()));
    ChangeWeapon<TInventoryManager>(manager, best[static_cast<size_t>(pick)]);
  }
  // Tries slots 0, 1, 2 ... and stops at the first that starts.
  template <class TInventoryManager = world::InventoryManager>
  static void ChangeToFristAvailableWeapon(WeaponManager& manager) {
    auto* im = manager.node().template GetComponent<TInventoryManager>();
    auto* inv = im ? im->WeaponInventory() : nullptr;
    if (!inv) return;
    for (int i = 0; i < inv->Capacity(); ++i)
      if (inv->TryStartUse(i)) return;
  }
};

}  // namespace combat
