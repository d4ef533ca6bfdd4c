/*
 * Loads the weapon, weapon plugin and weapon skill configs and makes the running objects from
 * them. A Weapon creates its shoot skill from its config, and that skill pays for its casts from
 * the energy of the owner's WeaponManager, about one grid each. While a weapon is active, its
 * bonuses sit on the owner's RoleAttr as modifiers that name the weapon as their source, which is
 * how OnDeactive finds them again.
 */
#include "combat/weapon/weapon_info.h"

#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "foundation/config/config_kinds.h"
#include "foundation/stats/attr.h"
#include "match/role/role_attr.h"
#include "world/items/item_config.h"

namespace combat {

namespace {
// The strings are the spellings that config data uses, so changing one breaks the configs that
// contain it.
constexpr engine::EnumName<WeaponType> kWeaponTypes[] = {{"OneHand", WeaponType::OneHand},
                                                         {"TwoHand", WeaponType::TwoHand}};
constexpr engine::EnumName<DamageLevel> kDamageLevels[] = {
    {"Level1", DamageLevel::Level1}, {"Level2", DamageLevel::Level2}, {"Level3", DamageLevel::Level3}};
}  // namespace

std::shared_ptr<Skill> WeaponSkillInfo::CreateSkill(engine::Node* owner) const {
  return std::make_shared<WeaponSkill>(this, owner);
}

void WeaponSkillInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadSkill(f, r);
  // Read into a copy, so that a refused value leaves the default in place, both for use and for
  // the error message.
  int grids = energyGridCount;
  if (r.Read(f, "energyGridCount", grids)) {
    if (grids >= 1)
      energyGridCount = grids;
    else
      r.Error("energyGridCount", engine::Format("must be at least 1, not {0}; the default {1} is kept", grids,
                                                energyGridCount));
  }
  r.Read(f, "canDumbFire", canDumbFire);
}

// The base is built before the members, so OwnerEntity can already serve the manager lookup.
// Without an owner there is no manager, and CanCast then refuses.
WeaponSkill::WeaponSkill(const WeaponSkillInfo* info, engine::Node* owner)
    : Skill(info, owner), info_(info), manager_(owner ? WeaponManager::Of(*owner, OwnerEntity()) : nullptr) {}

float WeaponSkill::EnergyCost() const {
  int grids = info_ && info_->energyGridCount >= 1 ? info_->energyGridCount : 1;
  // With 3 grids a cast costs 1/3 - 0.001, about 0.3323. The small cut keeps rounding from
  // blocking the last grid: energy 1 goes to 0.6677, 0.3353 and 0.003, which is three casts.
  return 1.0f / static_cast<float>(grids) - 0.001f;
}

bool WeaponSkill::CanCast(bool ignoreCastDir) const {
  WeaponManager* m = manager_.get();
  if (!m || m->Energy() < EnergyCost()) return false;
  return Skill::CanCast(ignoreCastDir);
}

void WeaponSkill::OnCastStarted() {
  // The cost taken here has to stay the one that CanCast tests, so both get it from EnergyCost.
  if (WeaponManager* m = manager_.get()) m->SetEnergy(m->Energy() - EnergyCost());
}

const WeaponInfo* WeaponInfo::GetWeaponInfo(uint8_t id, engine::Context* ctx) {
  // An id that belongs to another kind of pickable object gives null, so callers have to test the
  // result.
  return dynamic_cast<const WeaponInfo*>(world::PickableObjectInfo::GetObject(id, ctx));
}

engine::Color WeaponInfo::QualityColor() const {
  const world::ItemConfig* config = world::ItemConfig::Instance();
  return config ? config->GetQualityColor(quality) : engine::Color{1, 1, 1, 1};
}

std::shared_ptr<Weapon> WeaponInfo::CreateWeapon(engine::Node& owner) const {
  return std::make_shared<Weapon>(*this, owner);
}

void WeaponInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBase(f, r);
  r.ReadEnum(f, "type", type, kWeaponTypes);
  r.ReadEnum(f, "digDamageLevel", digDamageLevel, kDamageLevels);
  r.ReadEnum(f, "attackDamageLevel", attackDamageLevel, kDamageLevels);
  r.Read(f, "basicWeaponName", basicWeaponName);
  r.ReadEnum(f, "quality", quality, world::kItemQualityNames);
  r.Read(f, "damage", damage);
  r.Read(f, "digDamage", digDamage);
  r.Read(f, "grassSpeedDelta", grassSpeedDelta);
  r.ReadAsset(f, "shootSkill", shootSkill);
}

void WeaponPluginInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBase(f, r);
  r.Read(f, "damage", damage);
  r.Read(f, "defence", defence);
  r.Read(f, "damageReduce", damageReduce);
  r.Read(f, "speedIncrease", speedIncrease);
}

// Only a pointer to the config is kept, so the config must outlive the weapon. Without a shoot
// skill in the config, shootSkill_ stays empty.
Weapon::Weapon(const WeaponInfo& info, engine::Node& owner) : info_(&info) {
  if (info.shootSkill) shootSkill_ = info.shootSkill->CreateSkill(&owner);
}

int Weapon::EnergyGridCount() const {
  const WeaponSkillInfo* s = info_->shootSkill;
  return s && s->energyGridCount >= 1 ? s->energyGridCount : 1;
}

void Weapon::OnActive(engine::Node& owner) {
  auto* attr = owner.GetComponent<match::RoleAttr>();
  if (!attr) return;
  using foundation::AttrModifier;
  using foundation::AttrModType;
  // Only bonuses above 0 become modifiers; a zero or negative value in the config leaves the
  // attribute as it is.
  if (info_->damage > 0) attr->Damage().AddModifier(AttrModifier::Make(info_->damage, AttrModType::Flat, this));
  if (info_->digDamage > 0) attr->DigDamage().AddModifier(AttrModifier::Make(info_->digDamage, AttrModType::Flat, this));
  if (info_->grassSpeedDelta > 0)
    attr->SpeedInGrass().AddModifier(AttrModifier::Make(info_->grassSpeedDelta, AttrModType::Flat, this));
}

void Weapon::OnDeactive(engine::Node& owner) {
  auto* attr = owner.GetComponent<match::RoleAttr>();
  if (!attr) return;
  // The tests mirror those of OnActive. Both calls have to be made on the same Weapon object,
  // since another one with the same config is a different source and would remove nothing of this
  // one's.
  if (info_->damage > 0) attr->Damage().RemoveAllModifiersFromSource(this);
  if (info_->digDamage > 0) attr->DigDamage().RemoveAllModifiersFromSource(this);
  if (info_->grassSpeedDelta > 0) attr->SpeedInGrass().RemoveAllModifiersFromSource(this);
}

void RegisterWeaponKinds(engine::Context& ctx) {
  auto& kinds = ctx.Service<foundation::ConfigKinds>();
  kinds.Register<WeaponInfo>("Weapon");
  kinds.Register<WeaponPluginInfo>("WeaponPlugin");
  kinds.Register<WeaponSkillInfo>("WeaponSkill");
}

}  // namespace combat
