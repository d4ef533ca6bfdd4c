/*
 * Picks weapons from a role's weapon inventory by damage level and quality, and switches to them.
 * SlotsOf turns the inventory into a list with one entry per slot, so an index in the list is also
 * the inventory's slot number. The queries work on that list alone, and ChangeWeapon maps a chosen
 * config back to its slot and starts its use. Nothing is kept between calls, so a change by config
 * reads the inventory afresh.
 */
#include "combat/weapon/weapon_extersion.h"

#include "combat/skill/skill.h"
#include "engine/core/random.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "foundation/helpers/scene_node_extension.h"

namespace combat {

namespace {
int Level(const WeaponInfo& w, bool dig) { return static_cast<int>(dig ? w.digDamageLevel : w.attackDamageLevel); }
// This is the item's quality, which ranks weapons of equal level; GetWeapon and HasEquippedWeapon
// compare the weapon config's own quality instead.
int ItemQ(const world::WeaponItemInfo& i) { return static_cast<int>(i.quality); }
}  // namespace

const WeaponInfo* WeaponExtersion::GetMaxDamageLevelWeapon(const Slots& slots, bool isDigable) {
  const world::WeaponItemInfo* best = nullptr;
  for (const world::WeaponItemInfo* s : slots) {
    if (!s || !s->weapon) continue;
    // Only a strictly better weapon replaces the best one, which leaves full ties to the lower
    // slot. With qualities 1, 3 and 3 at the same level, the second slot wins.
    if (!best || Level(*s->weapon, isDigable) > Level(*best->weapon, isDigable) ||
        (Level(*s->weapon, isDigable) == Level(*best->weapon, isDigable) && ItemQ(*s) > ItemQ(*best)))
      best = s;
  }
  return best ? best->weapon : nullptr;
}

bool WeaponExtersion::HasAttackableWeapon(const Slots& slots) {
  const WeaponInfo* w = GetMaxDamageLevelWeapon(slots, false);
  // Level1 does not count as attackable. Testing the best weapon is enough, since no other slot
  // can have a higher attack level.
  return w && w->attackDamageLevel > DamageLevel::Level1;
}

const WeaponInfo* WeaponExtersion::GetWeapon(const Slots& slots, DamageLevel attack, DamageLevel dig,
                                             world::ItemQuality quality) {
  for (const world::WeaponItemInfo* s : slots) {
    const WeaponInfo* w = s ? s->weapon : nullptr;
    if (w && w->attackDamageLevel >= attack && w->digDamageLevel >= dig &&
        static_cast<int>(w->quality) >= static_cast<int>(quality))
      return w;
  }
  return nullptr;
}

std::vector<const WeaponInfo*> WeaponExtersion::GetHighesetDamageWeaponItems(const Slots& slots, bool isDigDamage) {
  std::vector<const WeaponInfo*> out;
  // These starting values let Level1 weapons in through the equal-level branch: one of quality 0
  // is appended, a better one replaces the list.
  int bestLevel = static_cast<int>(DamageLevel::Level1), bestQuality = 0;
  for (const world::WeaponItemInfo* s : slots) {
    if (!s || !s->weapon) continue;
    int level = Level(*s->weapon, isDigDamage), q = ItemQ(*s);
    // A higher level drops all that was gathered, whatever its quality. Slots a (Level2, quality
    // 3), b and c (Level3, 1) and d (Level3, 2) give {a}, {b}, {b, c} and at last {d}.
    if (level > bestLevel) {
      out.assign({s->weapon});
      bestLevel = level;
      bestQuality = q;
    } else if (level == bestLevel) {
      if (q > bestQuality) {
        out.assign({s->weapon});
        bestQuality = q;
      } else if (q == bestQuality) {
        out.push_back(s->weapon);
      }
    }
  }
  return out;
}

// Configs are compared by address, so two items with the same config count as the same weapon. A
// null info matches no slot.
int WeaponExtersion::SlotOf(const Slots& slots, const WeaponInfo* info) {
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i] && info && slots[i]->weapon == info) return static_cast<int>(i);
  return -1;
}

bool WeaponExtersion::HasWeapon(const Slots& slots, const WeaponInfo* info) { return SlotOf(slots, info) >= 0; }

bool WeaponExtersion::HasEquippedWeapon(const WeaponManager& manager, const std::vector<const WeaponInfo*>& infos) {
  const WeaponInfo* cur = manager.CurrentWeaponInfo();
  // Without this test a null entry in infos would match a role that holds no weapon.
  if (!cur) return false;
  for (const WeaponInfo* i : infos)
    if (i == cur) return true;
  return false;
}

bool WeaponExtersion::HasEquippedWeapon(const WeaponManager& manager, world::ItemQuality quality) {
  const WeaponInfo* cur = manager.CurrentWeaponInfo();
  return cur && static_cast<int>(cur->quality) >= static_cast<int>(quality);
}

engine::Vector3 WeaponExtersion::GetDefaultShootDir(const WeaponManager& manager) {
  Weapon* w = manager.CurrentWeapon();
  Skill* s = w ? w->ShootSkill() : nullptr;
  return s ? s->GetDefaultCastDir() : foundation::SceneNodeExtension::GetDefaultCastDir(&manager.node());
}

engine::Vector3 WeaponExtersion::GetShootOffset(const Weapon& weapon) {
  return weapon.Info().shootSkill ? weapon.Info().shootSkill->ShootOffset() : engine::Vector3{};
}

const BulletInfo* WeaponExtersion::GetBulletInfo(const Weapon& weapon) {
  return weapon.Info().shootSkill ? weapon.Info().shootSkill->BulletInfo() : nullptr;
}

WeaponExtersion::Slots WeaponExtersion::SlotsOf(const WeaponManager& manager) {
  Slots out;
  world::Inventory* inv = manager.Inventory();
  if (!inv) return out;
  for (int i = 0; i < inv->Capacity(); ++i) {
    auto* slot = inv->GetSlot(i);
    auto* item = slot && !slot->IsEmpty() ? slot->item() : nullptr;
    // Empty slots and items that are not weapons are pushed as null, not skipped; skipping them
    // would shift the later indexes, and ChangeWeapon would use the wrong slot.
    out.push_back(item ? dynamic_cast<const world::WeaponItemInfo*>(&item->Info()) : nullptr);
  }
  return out;
}

bool WeaponExtersion::ChangeWeapon(WeaponManager& manager, const WeaponInfo* info) {
  int slot = SlotOf(SlotsOf(manager), info);
  world::Inventory* inv = manager.Inventory();
  return slot >= 0 && inv && inv->TryStartUse(slot);
}

void WeaponExtersion::ChangeToHighestDamageWeapon(WeaponManager& manager, bool isDigable) {
  auto best = GetHighesetDamageWeaponItems(SlotsOf(manager), isDigable);
  if (best.empty()) return;
  // The pick is used as an index, so Range has to leave out its upper bound: three weapons allow
  // 0, 1 and 2.
  int pick = manager.context().random().Range(0, static_cast<int>(best.size()));
  ChangeWeapon(manager, best[static_cast<size_t>(pick)]);
}

void WeaponExtersion::ChangeToFristAvailableWeapon(WeaponManager& manager) {
  world::Inventory* inv = manager.Inventory();
  if (!inv) return;
  for (int i = 0; i < inv->Capacity(); ++i)
    if (inv->TryStartUse(i)) return;
}

}  // namespace combat
