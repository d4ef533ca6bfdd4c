#pragma once
// Weapon queries and changes over a role's weapon inventory, used by the bots. The rules work on
// the inventory's slots in order, given as their weapon item configs (none for an empty slot);
// the manager forms read those slots from the role's weapon inventory.
#include <vector>

#include "combat/weapon/weapon_manager.h"
#include "engine/math/vector.h"
#include "world/items/pickable_object_info.h"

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
  static Slots SlotsOf(const WeaponManager& manager);
  // Takes the first slot holding `info` into use.
  static bool ChangeWeapon(WeaponManager& manager, const WeaponInfo* info);
  // ChangeWeapon to a uniformly random one of GetHighesetDamageWeaponItems; nothing for none.
  static void ChangeToHighestDamageWeapon(WeaponManager& manager, bool isDigable);
  // Tries slots 0, 1, 2 ... and stops at the first that starts.
  static void ChangeToFristAvailableWeapon(WeaponManager& manager);
};

}  // namespace combat
