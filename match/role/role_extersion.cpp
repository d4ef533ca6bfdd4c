/*
 * Answers questions about a role and acts on it by fetching its components, managers and team
 * afresh on each call. Relation and sight ask the role's team first and fall back to an
 * entity-level test when no team is found. The aiming overloads narrow from slot to item to skill,
 * and the last one changes movement, caster and skill area. Directed item use puts a direction on
 * the caster and then asks the inventory to start. That cast direction is therefore state shared
 * by aiming, item use and one of the CanStartUse checks, and the latest writer wins.
 */
#include "match/role/role_extersion.h"

#include "combat/skill/skill.h"
#include "combat/skill/skill_area.h"
#include "foundation/helpers/helper.h"
#include "world/items/item.h"

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/net/room_client.h"
#include "foundation/entity/entity_extersion.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"
#include "foundation/helpers/scene_node_extension.h"
#include "world/capsule/capsule_manager.h"
#include "world/scene_objects/scene_object_info.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"
#include "world/pickables/pickable_items_manager.h"
#include "world/pickables/pickable_object.h"

namespace match {

bool RoleExtersion::IsSelf(const Role* role) { return role && role == RoleManager::Of(role->context()).Self(); }

bool RoleExtersion::IsMine(const Role* role) {
  if (!role) return false;
  auto* room = role->context().FindService<engine::room::RoomClient>();
  if (!room || !room->localPlayer()) return true;
  // Once a local player is in a room, a role without a view counts as not ours.
  auto* v = role->view();
  return v && v->isMine();
}

// A missing role and a role without a health component both count as dead, so IsAlive also
// guarantees that the role and its health exist.
bool RoleExtersion::IsDead(const Role* role) {
  if (!role) return true;
  auto* h = role->health();
  return !h || h->IsDead();
}

float RoleExtersion::Radius(const Role* role) {
  auto* m = role ? role->movement() : nullptr;
  auto* a = m ? m->agent() : nullptr;
  // 0 stands for a missing role, movement or agent alike.
  return a ? a->radius() : 0;
}

RoleRelation RoleExtersion::GetRelationTo(const Role* role, const Role* other) {
  if (!role || !other) return RoleRelation::Enemy;
  // Identity comes before the alliance test, so a role is Self to itself whatever the entities'
  // teams say.
  if (role == other) return RoleRelation::Self;
  if (foundation::EntityExtersion::IsAllyTo(role->entity(), other->entity())) return RoleRelation::Ally;
  return RoleRelation::Enemy;
}

RoleRelation RoleExtersion::GetRelationToSelfRole(const Role* role) {
  // Without a role there is no context to take from it, so the current one is used, and that may
  // be none as well.
  engine::Context* ctx = role ? &role->context() : engine::Context::Current();
  Role* self = ctx ? RoleManager::Of(*ctx).Self() : nullptr;
  // Two nulls are equal too: no role and no local role give Self.
  if (role == self) return RoleRelation::Self;
  // A none role has no team to look up: as a dead local role allies everyone, else an enemy.
  if (!role) return IsDead(self) ? RoleRelation::Ally : RoleRelation::Enemy;
  // A team that is found settles the answer alone; the life of the local role and the entity test
  // below count only without one.
  if (auto* tm = TeamManager::Instance(ctx))
    if (Team* t = tm->GetTeamByPlayer(role->Id)) return t->IsSelf() ? RoleRelation::Ally : RoleRelation::Enemy;
  // Must stay ahead of the next line: IsDead is also true for a null self, which keeps
  // self->entity() from being reached without a local role.
  if (IsDead(self)) return RoleRelation::Ally;
  return foundation::EntityExtersion::IsAllyTo(role->entity(), self->entity()) ? RoleRelation::Ally : RoleRelation::Enemy;
}

engine::Color RoleExtersion::GetTeamColor(const Role* role) {
  if (!role || !role->config()) return engine::Color{1, 1, 1, 1};
  const RoleConfig& c = *role->config();
  // Allies leave here with the camp colour, so teamColors is used only for roles that are not
  // allies of the local role.
  if (foundation::EntityExtersion::IsAllyToSelfRole(role->entity())) return c.selfCampColor;
  // Team ids count from 1: id 1 reads teamColors[0], while id 0 or a missing entity gives -1 and
  // ends in the default colour. The number logged is this index, one below the team id.
  int index = (role->entity() ? role->entity()->TeamId : 0) - 1;
  if (index < 0 || index >= static_cast<int>(c.teamColors.size())) {
    role->context().logger().Error(engine::Format("{0}", index));
    return c.defaultTeamColor;
  }
  return c.teamColors[static_cast<size_t>(index)];
}

bool RoleExtersion::CanSee(const Role* role, const foundation::Entity* other) {
  if (!role || !other) return false;
  // The team's sight replaces the role's own: the entity test runs only when there is no team
  // manager or no team for this player.
  if (auto* tm = TeamManager::Instance(&role->context()))
    if (Team* t = tm->GetTeamByPlayer(role->Id)) return t->CanSee(other);
  return foundation::EntityExtersion::CanSee(role->entity(), other, true);
}

Role* RoleExtersion::GetAlly(const Role* role) {
  if (!role) return nullptr;
  auto* tm = TeamManager::Instance(&role->context());
  // The role manager is asked only when no team manager exists. With one, a missing player, team
  // or partner gives null and no second lookup.
  if (!tm) return RoleManager::Of(role->context()).GetAlly(role);
  Player* p = tm->GetPlayer(role->Id);
  if (!p || !p->team) return nullptr;
  Player* other = p->team->GetOther(role->Id);
  return other ? other->CurrentRole() : nullptr;
}

void RoleExtersion::TakeDamgeToAlly(const Role* role, float value) {
  if (Role* ally = GetAlly(role))
    if (auto* h = ally->health()) h->TakeDamage(nullptr, value);
}

bool RoleExtersion::IsAiming(const Role* role) { return role && role->movement() && role->movement()->IsAiming; }

// Clears the aiming flag and hides the area, but leaves the facing and the caster's cast direction
// as the last aim set them.
void RoleExtersion::StopAim(Role* role) {
  if (role && role->movement()) role->movement()->IsAiming = false;
  if (role && role->skillArea()) role->skillArea()->Hide();
}

bool RoleExtersion::CanAimToPos(const Role* role, const world::Inventory& inventory, int slotId, engine::Vector3 pos) {
  (void)role;
  (void)pos;
  auto* slot = inventory.GetSlot(slotId);
  return slot && slot->Count() > 0 && CanAimWith(slot->item());
}

void RoleExtersion::TryAim(Role* role, const world::Inventory& inventory, int slotId, engine::Vector3 pos) {
  auto* slot = inventory.GetSlot(slotId);
  // An unusable slot becomes a null item, which makes the item form stop a running aim. The check
  // also covers a null slot, so slot->item() is not reached then.
  TryAim(role, CanAimToPos(role, inventory, slotId, pos) ? slot->item() : nullptr, pos);
}

void RoleExtersion::StartAim(Role* role, const world::Inventory& inventory, int slotId, engine::Vector3 pos) {
  auto* slot = inventory.GetSlot(slotId);
  // Unlike TryAim, a missing slot leaves a running aim untouched.
  if (slot) StartAim(role, slot->item(), pos);
}

engine::Vector3 RoleExtersion::GetAutoCastDir(const Role* role, const world::ItemInfo* info) {
  auto* im = InventoryManagerOf(role);
  auto* inventory = im && info ? im->GetInventory(info) : nullptr;
  return GetAutoCastDir(inventory ? inventory->Get(info) : nullptr);
}

bool RoleExtersion::CanAimWith(const world::Item* item) { return item && item->Skill(); }

void RoleExtersion::TryAim(Role* role, const world::Item* item, engine::Vector3 pos) {
  bool can = CanAimWith(item);
  if (can)
    StartAim(role, item, pos);
  else if (IsAiming(role))
    StopAim(role);
}

void RoleExtersion::StartAim(Role* role, const world::Item* item, engine::Vector3 pos) {
  combat::Skill* skill = item ? item->Skill() : nullptr;
  if (!skill) return;
  StartAim(role, skill, skill->CalCastDir(pos, false));
}

void RoleExtersion::StartAim(Role* role, combat::Skill* skill, engine::Vector3 dir) {
  if (!role) return;
  RoleMovement* m = role->movement();
  // Leaves before anything changes, so during a jump the earlier direction and area stay. A role
  // without movement carries on and still gets its cast direction and area.
  if (m && m->state() == RoleMovement::State::Jump) return;
  if (m) {
    m->IsAiming = true;
    m->FacingTo(dir);
  }
  combat::SkillCaster* c = role->caster();
  // Set before CanCast is asked, so that the check meets the new direction and not the previous
  // one.
  if (c) c->SetCastDir(dir);
  // The area is shown even when the skill cannot be cast; the second argument carries that answer,
  // and it is false without a caster.
  if (auto* area = role->skillArea()) area->Show(skill, c && c->CanCast(skill, false), dir);
}

engine::Vector3 RoleExtersion::GetAutoCastDir(const world::Item* item) {
  combat::Skill* skill = item ? item->Skill() : nullptr;
  return skill ? skill->GetAutoCaskDir() : foundation::Helper::InValidCastDir;
}

const world::InventoryManager* RoleExtersion::InventoryManagerOf(const Role* role) {
  return role ? role->inventoryManager() : nullptr;
}

// ---- item use ----

namespace {

combat::SkillCaster* CasterOf(Role* role) { return role ? role->caster() : nullptr; }

world::Inventory* InventoryFor(const Role* role, const world::ItemInfo* info) {
  world::InventoryManager* im = role ? role->inventoryManager() : nullptr;
  return im && info ? im->GetInventory(info) : nullptr;
}

// Dereferences the role unchecked, so callers have to turn away a null role first; a null info is
// printed as "(none)".
void WarnNotHeld(const Role* role, const world::ItemInfo* info, const world::Inventory& inventory) {
  role->context().logger().Warning(engine::Format("{0} : can not find {1} in {2}", role->node().name(),
                                                  info ? std::string(info->assetName()) : std::string("(none)"),
                                                  inventory.Info() ? std::string(inventory.Info()->assetName()) : std::string("(none)")));
}

}  // namespace

// The plain forms leave the caster alone, so a direction set by an earlier call stays on it.
bool RoleExtersion::TryStartUse(Role* role, world::Inventory& inventory, int slotId) { return inventory.TryStartUse(slotId); }

bool RoleExtersion::TryStartUse(Role* role, world::Inventory& inventory, const world::ItemInfo* itemInfo) {
  return inventory.TryStartUse(itemInfo);
}

bool RoleExtersion::TryStartUseByDir(Role* role, world::Inventory& inventory, int slotId, engine::Vector3 dir) {
  // The direction stays set even if the start then fails. Without a role or caster only this step
  // is skipped and the inventory is still asked.
  if (auto* c = CasterOf(role)) c->SetCastDir(dir);
  return inventory.TryStartUse(slotId);
}

bool RoleExtersion::TryStartUseByDir(Role* role, world::Inventory& inventory, const world::ItemInfo* itemInfo,
                                     engine::Vector3 dir) {
  if (auto* c = CasterOf(role)) c->SetCastDir(dir);
  return inventory.TryStartUse(itemInfo);
}

bool RoleExtersion::TryStartUseByPos(Role* role, world::Inventory& inventory, const world::ItemInfo* itemInfo,
                                     engine::Vector3 pos) {
  if (!role) return false;
  // The item has to be found before its skill is fetched, since the result of Get is dereferenced
  // below.
  if (!inventory.Get(itemInfo)) {
    WarnNotHeld(role, itemInfo, inventory);
    return false;
  }
  combat::Skill* skill = inventory.Get(itemInfo)->Skill();
  // An item without a skill, or a role without a caster, skips only the aiming; the start is still
  // tried.
  if (auto* c = CasterOf(role); c && skill) c->SetCastDir(skill->CalCastDir(pos, false));
  return inventory.TryStartUse(itemInfo);
}

bool RoleExtersion::TryStartUseAutoDir(Role* role, world::Inventory& inventory, const world::ItemInfo* itemInfo) {
  if (!role) return false;
  if (!inventory.Get(itemInfo)) {
    WarnNotHeld(role, itemInfo, inventory);
    return false;
  }
  combat::Skill* skill = inventory.Get(itemInfo)->Skill();
  if (auto* c = CasterOf(role); c && skill) c->SetCastDir(skill->GetAutoCaskDir());
  return inventory.TryStartUse(itemInfo);
}

bool RoleExtersion::TryStartUseAutoDir(Role* role, world::Inventory& inventory, int slotId) {
  combat::Skill* skill = role ? world::InventoryExtersion::GetSkill(inventory, slotId) : nullptr;
  // Stricter than the item form above: a slot that yields no skill is refused, and without a
  // warning.
  if (!skill) return false;
  if (auto* c = CasterOf(role)) c->SetCastDir(skill->GetAutoCaskDir());
  return inventory.TryStartUse(slotId);
}

bool RoleExtersion::CanStartUse(const Role* role, const world::ItemInfo* info, bool ignoreCastDir) {
  world::Inventory* inv = InventoryFor(role, info);
  return inv && inv->CanStartUse(info, ignoreCastDir);
}

// Takes a non-const role because it writes to the caster. It passes false for ignoreCastDir, so
// the direction just set takes part in the check.
bool RoleExtersion::CanStartUse(Role* role, const world::ItemInfo* info, engine::Vector3 dir) {
  if (auto* c = CasterOf(role)) c->SetCastDir(dir);
  world::Inventory* inv = InventoryFor(role, info);
  return inv && inv->CanStartUse(info, false);
}

// The order of the list is the priority: if the second and third items are usable, the second is
// returned. Cast direction is ignored.
const world::ItemInfo* RoleExtersion::GetItemCanBeUsed(const Role* role, const std::vector<const world::ItemInfo*>& infos) {
  for (const world::ItemInfo* info : infos)
    if (CanStartUse(role, info, true)) return info;
  return nullptr;
}

bool RoleExtersion::NeedAdd(const Role* role, const world::ItemInfo* info) {
  world::Inventory* inv = InventoryFor(role, info);
  // NeedAddItem requires this argument; its value after the call is not used, only the yes or no.
  int slotIdToDrop = -1;
  return inv && world::InventoryExtersion::NeedAddItem(*inv, info, slotIdToDrop);
}

void RoleExtersion::GetItemsInSight(const Role* role, std::vector<world::PickableItem*>& list) {
  if (!role) return;
  // The role's view scale is handed to the sight test for each item; without attributes it is 1.
  const float scale = role->attr() ? role->attr()->viewScale.Value() : 1;
  for (world::PickableItem* item : world::PickableItemsManager::AllItems(role->context()))
    if (foundation::SceneNodeExtension::CanSeeUnderTheSameCamera(role, item, scale)) list.push_back(item);
}

bool RoleExtersion::BuildCapsuleItem(Role* role, const world::PredefinedCapsuleInfo::Slot& slot) {
  if (!role) return false;
  engine::Logger& log = role->context().logger();
  world::CapsuleManager* cm = role->capsuleManager();
  // Region() is dereferenced further down, which relies on this check having passed.
  if (!cm || !cm->HasBuild()) {
    log.Warning(engine::Format("{0} BuildCapsuleItem failed: capsule is not build", role->node().name()));
    return false;
  }
  world::InventoryManager* im = role->inventoryManager();
  world::Inventory* inventory = im ? im->BuildableInventory() : nullptr;
  // The layout names a scene object, while the inventory works with items, so the buildable
  // inventory's info translates one into the other.
  const world::BuildableItemInfo* info =
      inventory && inventory->Info() && slot.sceneObject ? inventory->Info()->Find(slot.sceneObject) : nullptr;
  if (!info) {
    log.Warning(engine::Format("BuildCapsuleItem failed: no buildable item for [{0}]",
                               slot.sceneObject ? std::string(slot.sceneObject->assetName()) : std::string("(none)")));
    return false;
  }
  // TryStartUseByPos makes the same test; doing it here first gives a warning that names the
  // capsule build.
  if (!inventory->Get(info)) {
    log.Warning(engine::Format("BuildCapsuleItem failed: no item [{0}] in inventory", info->assetName()));
    return false;
  }
  // Slot positions are grid cells relative to the region's node, so one predefined layout fits a
  // region wherever it stands.
  engine::Vector3 pos = world::CapsuleRegion::GridToPos(cm->Region()->node().position(), slot.Pos());
  return TryStartUseByPos(role, *inventory, info, pos);
}

void RoleExtersion::AssginCapsuleRegion(Role* role, world::CapsuleRegion* region) {
  if (!role || !region) return;
  world::CapsuleManager* cm = role->capsuleManager();
  if (!cm) {
    role->context().logger().Warning(engine::Format("{0} has no capsule manager for a region", role->node().name()));
    return;
  }
  // The old region has to be released before AssignRegion replaces it as the manager's region. If
  // the role is handed the region it already has, the builder goes to null and then back to the
  // role.
  if (world::CapsuleRegion* old = cm->Region()) old->ChangeBuilder(nullptr);
  cm->AssignRegion(region);
  region->ChangeBuilder(role);
  // Without an inventory manager, a capsule item on the region or an inventory for that item, only
  // the clearing is skipped; the region stays assigned.
  if (world::InventoryManager* im = role->inventoryManager())
    if (world::Inventory* inv = region->capsuleItemInfo ? im->GetInventory(region->capsuleItemInfo) : nullptr)
      inv->TryClear(region->capsuleItemInfo);
}

}  // namespace match
