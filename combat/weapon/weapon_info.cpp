#include "combat/weapon/weapon_info.h"

#include "engine/core/context.h"
#include "foundation/config/config_kinds.h"
#include "world/items/item_config.h"

namespace combat {

const WeaponInfo* WeaponInfo::GetWeaponInfo(uint8_t id, engine::Context* ctx) {
  return dynamic_cast<const WeaponInfo*>(world::PickableObjectInfo::GetObject(id, ctx));
}

engine::Color WeaponInfo::QualityColor() const {
  const world::ItemConfig* config = world::ItemConfig::Instance();
  return config ? config->GetQualityColor(quality) : engine::Color{1, 1, 1, 1};
}

std::shared_ptr<Weapon> WeaponInfo::CreateWeapon(engine::Node& owner) const { return std::make_shared<Weapon>(*this); }

void WeaponInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBase(f, r);
  r.Read(f, "basicWeaponName", basicWeaponName);
  r.ReadEnum(f, "quality", quality, world::kItemQualityNames);
}

void WeaponPluginInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  LoadBase(f, r);
  r.Read(f, "damage", damage);
  r.Read(f, "defence", defence);
  r.Read(f, "damageReduce", damageReduce);
  r.Read(f, "speedIncrease", speedIncrease);
}

void RegisterWeaponKinds(engine::Context& ctx) {
  auto& kinds = ctx.Service<foundation::ConfigKinds>();
  kinds.Register<WeaponInfo>("Weapon");
  kinds.Register<WeaponPluginInfo>("WeaponPlugin");
}

}  // namespace combat

