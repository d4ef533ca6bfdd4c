/*
 * Loads the pickable configs, looks them up by id and makes run-time items from them. Each Load
 * reads the fields of its base kind first and then its own, through the shared LoadBase and
 * LoadItem. CreateItem turns an item config into the object a slot holds, and the replace rules
 * compare two weapon configs. RegisterPickableKinds ties the data names to the classes, so it has
 * to run before assets of these kinds are loaded.
 */
#include "world/items/pickable_object_info.h"

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_info.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/log.h"
#include "foundation/config/config_kinds.h"
#include "world/items/item.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

namespace {

// The strings in these three tables are the spellings used in data; renaming one breaks configs
// that use it.
constexpr engine::EnumName<PickPriority> kPickPriorities[] = {
    {"Low", PickPriority::Low}, {"Normal", PickPriority::Normal}, {"High", PickPriority::High},
    {"VeryHigh", PickPriority::VeryHigh}};
constexpr engine::EnumName<ItemType> kItemTypes[] = {{"None", ItemType::None},
                                                     {"HpRecoverable", ItemType::HpRecoverable},
                                                     {"BPRecoverable", ItemType::BPRecoverable},
                                                     {"ShieldRecoverable", ItemType::ShieldRecoverable}};
constexpr engine::EnumName<BuildResType> kResTypes[] = {
    {"Brick", BuildResType::Brick}, {"Wood", BuildResType::Wood}, {"Seed", BuildResType::Seed}};

}  // namespace

const PickableObjectInfo* PickableObjectInfo::GetObject(int id, engine::Context* ctx) {
  // A null context means the current one, so the id lookup also works for callers that have none
  // at hand.
  if (!ctx) ctx = engine::Context::Current();
  if (!ctx) return nullptr;
  return ctx->Service<foundation::IdRegistry<PickableObjectInfo>>().Find(id);
}

void PickableObjectInfo::Register(engine::Context& ctx, const PickableObjectInfo* info) {
  if (info) ctx.Service<foundation::IdRegistry<PickableObjectInfo>>().Add(*info);
}

void PickableObjectInfo::Unregister(engine::Context& ctx, const PickableObjectInfo* info) {
  if (info) ctx.Service<foundation::IdRegistry<PickableObjectInfo>>().Remove(*info);
}

int PickableObjectInfo::GetEmptyID() const {
  engine::Context* ctx = engine::Context::Current();
  // Without a current context the result is 0, the same as when no id is free.
  return ctx ? ctx->Service<foundation::IdRegistry<PickableObjectInfo>>().EmptyId(assetName()) : 0;
}

// Kept apart from the virtual Load so that derived kinds can read the shared fields without
// calling an override.
void PickableObjectInfo::LoadBase(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "id", id);
  r.Read(f, "title", title);
  r.Read(f, "icon", icon);
  r.ReadTemplate(f, "template", templateName);
  r.ReadTemplate(f, "pickedAniTemplate", pickedAniTemplate);
  r.Read(f, "pickedSound", pickedSound);
}

void PickableObjectInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { LoadBase(f, r); }

// Also serves buildable and resource kinds, which don't override it. The item keeps a pointer to
// this config, so the config must outlive it.
std::unique_ptr<Item> ItemInfo::CreateItem(engine::Node& owner) const { return std::make_unique<NormalItem>(*this, owner); }

const combat::WeaponInfo* ItemInfo::Weapon() const {
  engine::log::ErrorF("ItemInfo {0} is no weapon item: it has no weapon", assetName());
  return nullptr;
}

// Reads what all item kinds share; the derived Load methods call it before reading their own keys.
void ItemInfo::LoadItem(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBase(f, r);
  r.ReadAsset(f, "skill", skill);
  r.Read(f, "maxCount", maxCount);
  r.ReadEnum(f, "pickPriority", pickPriority, kPickPriorities);
  r.Read(f, "isConsumable", isConsumable);
  r.ReadEnum(f, "type", type, kItemTypes);
  r.ReadEnum(f, "quality", quality, kItemQualityNames);
  r.Read(f, "canDropped", canDropped);
}

void ItemInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { LoadItem(f, r); }

std::unique_ptr<Item> WeaponItemInfo::CreateItem(engine::Node& owner) const {
  // Callers must be ready for a null item: a weapon config whose weapon is unset makes none.
  if (!weapon) {
    engine::log::ErrorF("WeaponItemInfo {0} has no weapon: no item made", assetName());
    return nullptr;
  }
  return std::make_unique<WeaponItem>(*this, owner);
}

void WeaponItemInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadItem(f, r);
  r.ReadAsset(f, "weapon", weapon);
}

void BuildableItemInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadItem(f, r);
  r.ReadAsset(f, "sceneObjectInfo", sceneObjectInfo);
}

void ResItemInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadItem(f, r);
  r.ReadEnum(f, "resType", resType, kResTypes);
  r.Read(f, "resCount", resCount);
  r.Read(f, "canModifyResCount", canModifyResCount);
}

bool ItemInfoExtersion::CanReplaceBy(const ItemInfo* self, const ItemInfo* other) {
  // A dynamic_cast of a null pointer gives null, so a missing config on either side ends in false,
  // just like a kind that is no weapon.
  auto* a = dynamic_cast<const WeaponItemInfo*>(self);
  auto* b = dynamic_cast<const WeaponItemInfo*>(other);
  if (!a || !b) return false;
  return WeaponItemInfoExtersion::CanReplaceBy(*a, *b);
}

bool WeaponItemInfoExtersion::CanReplaceBy(const WeaponItemInfo& self, const WeaponItemInfo& other) {
  // Two configs without a weapon have no names to compare, so neither can replace the other.
  if (!self.weapon || !other.weapon) return false;
  // The quality compared is the weapon's, not the item config's own quality field. With equal
  // basic names, quality 1 gives way to 2, but 2 gives way neither to 2 nor to 1, so picking up a
  // duplicate replaces nothing.
  return self.weapon->basicWeaponName == other.weapon->basicWeaponName &&
         static_cast<int>(self.weapon->quality) < static_cast<int>(other.weapon->quality);
}

void RegisterPickableKinds(engine::Context& ctx) {
  auto& kinds = ctx.Service<foundation::ConfigKinds>();
  // The strings are the kind names that data uses, so they must stay in step with the assets.
  kinds.Register<PickableObjectInfo>("Pickable");
  kinds.Register<ItemInfo>("Item");
  kinds.Register<WeaponItemInfo>("WeaponItem");
  kinds.Register<BuildableItemInfo>("BuildableItem");
  kinds.Register<ResItemInfo>("ResItem");
  kinds.Register<combat::SkillInfo>("Skill");
  combat::RegisterWeaponKinds(ctx);
  // The results are dropped on purpose: asking for the two id registries is enough to have them
  // exist from here on.
  ctx.Service<foundation::IdRegistry<PickableObjectInfo>>();
  ctx.Service<foundation::IdRegistry<combat::SkillInfo>>();
}

}  // namespace world
