#pragma once
// Operations over a role that the bots, the HUD, the world and the audio use: ownership and
// life, the relation of two roles and the colours that follow, team sight, allies, aiming. It
// keeps no state; every operation accepts a missing role where it says so.
#include <vector>

#include "engine/math/shapes.h"
#include "engine/math/vector.h"
#include "world/capsule/capsule_region.h"

namespace foundation {
class Entity;
}
namespace combat {
class Skill;
}
namespace world {
class Inventory;
class InventoryManager;
class Item;
class ItemInfo;
class PickableItem;
}  // namespace world

namespace match {

class Role;

enum class RoleRelation : int { Self = 0, Ally = 1, Enemy = 2 };

struct RoleExtersion {
  static bool IsSelf(const Role* role);
  // False for none; true without a local room player (offline); else whether this client owns
  // the role's view.
  static bool IsMine(const Role* role);
  static bool IsDead(const Role* role);
  static bool IsAlive(const Role* role) { return !IsDead(role); }
  static float Radius(const Role* role);

  static RoleRelation GetRelationTo(const Role* role, const Role* other);
  static RoleRelation GetRelationToSelfRole(const Role* role);
  // The self camp colour for allies of the local role, else the team colour of its team id; a
  // team id without a colour (scene objects carry 100) is logged and gives the default colour.
  static engine::Color GetTeamColor(const Role* role);
  static bool CanSee(const Role* role, const foundation::Entity* other);

  static Role* GetAlly(const Role* role);
  static void TakeDamgeToAlly(const Role* role, float value);

  static bool IsAiming(const Role* role);
  static void StopAim(Role* role);

  // Aiming with an item's skill (the HUD's weapon joystick and build controls). The inventory
  // forms read the slot's item; the item forms are what they come to.
  // The slot holds an item (count above 0) that has a skill; `pos` is not used.
  static bool CanAimToPos(const Role* role, const world::Inventory& inventory, int slotId, engine::Vector3 pos);
  static void TryAim(Role* role, const world::Inventory& inventory, int slotId, engine::Vector3 pos);
  static void StartAim(Role* role, const world::Inventory& inventory, int slotId, engine::Vector3 pos);
  // The automatic cast direction of the skill of `info`'s item in the role's inventory for it;
  // Helper::InValidCastDir when there is no such skill.
  static engine::Vector3 GetAutoCastDir(const Role* role, const world::ItemInfo* info);

  // An item that has a skill.
  static bool CanAimWith(const world::Item* item);
  // Starts or refreshes the aim while the item can aim, stops it otherwise.
  static void TryAim(Role* role, const world::Item* item, engine::Vector3 pos);
  // The item skill's direction toward `pos` (not kept in range), then StartAim with it.
  static void StartAim(Role* role, const world::Item* item, engine::Vector3 pos);
  // Nothing while jumping; else aiming on, facing and cast direction `dir`, the area shown.
  static void StartAim(Role* role, combat::Skill* skill, engine::Vector3 dir);
  static engine::Vector3 GetAutoCastDir(const world::Item* item);
  static const world::InventoryManager* InventoryManagerOf(const Role* role);

  // Item use (bots and the build controls); each start passes no completion callback.
  static bool TryStartUse(Role* role, world::Inventory& inventory, int slotId);
  static bool TryStartUse(Role* role, world::Inventory& inventory, const world::ItemInfo* itemInfo);
  static bool TryStartUseByDir(Role* role, world::Inventory& inventory, int slotId, engine::Vector3 dir);
  static bool TryStartUseByDir(Role* role, world::Inventory& inventory, const world::ItemInfo* itemInfo, engine::Vector3 dir);
  // Aims the held item's skill at `pos`; false with the warning "{0} : can not find {1} in {2}"
  // when the inventory does not hold it.
  static bool TryStartUseByPos(Role* role, world::Inventory& inventory, const world::ItemInfo* itemInfo, engine::Vector3 pos);
  static bool TryStartUseAutoDir(Role* role, world::Inventory& inventory, const world::ItemInfo* itemInfo);
  static bool TryStartUseAutoDir(Role* role, world::Inventory& inventory, int slotId);
  static bool CanStartUse(const Role* role, const world::ItemInfo* info, bool ignoreCastDir);
  // Sets the caster's cast direction to `dir` first (it stays set, whatever the answer).
  static bool CanStartUse(Role* role, const world::ItemInfo* info, engine::Vector3 dir);
  static const world::ItemInfo* GetItemCanBeUsed(const Role* role, const std::vector<const world::ItemInfo*>& infos);
  static bool NeedAdd(const Role* role, const world::ItemInfo* info);
  // Appends, without clearing, every live item pickable the role sees on the same camera.
  static void GetItemsInSight(const Role* role, std::vector<world::PickableItem*>& list);

  // Capsules: a bot or a script fills one slot of a predefined layout in the role's region;
  // false with a warning without a region, a buildable kind or the item.
  static bool BuildCapsuleItem(Role* role, const world::PredefinedCapsuleInfo::Slot& slot);
  // Hands `region` to the role: its old region loses its builder, and the capsule item the
  // region came from leaves the role's inventory without a drop.
  static void AssginCapsuleRegion(Role* role, world::CapsuleRegion* region);
};

}  // namespace match
