/*
 * Routes the stick's events to the bound role's current weapon and paints that weapon's state onto
 * the stick's images. Bind stores the role and subscribes to the weapon manager, the skill caster
 * and the stick; the handlers look the weapon up again when they run, so a weapon change needs no
 * new subscription. Icon and quality colour follow the Changed event through Refresh, while the
 * cool-down is polled in Update.
 */
#include "hud/controls/weapon_joystick.h"

#include <nlohmann/json.hpp>

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_info.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/loader.h"
#include "foundation/config/config_asset.h"
#include "engine/ui/graphic.h"
#include "hud/controls/skill_joystick.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "world/items/item_config.h"

namespace hud {

combat::WeaponManager* WeaponJoystick::Manager() const {
  match::Role* r = role_.get();
  return r ? r->weaponManager() : nullptr;
}

combat::Weapon* WeaponJoystick::Weapon() const {
  combat::WeaponManager* wm = Manager();
  return wm ? wm->CurrentWeapon() : nullptr;
}

void WeaponJoystick::Bind(engine::Node* obj) {
  // Old subscriptions go before role_ is replaced; otherwise binding twice would leave two Casted
  // handlers and shoot twice for one release.
  DropBound();
  role_ = engine::Ref<match::Role>(obj ? obj->GetComponent<match::Role>() : nullptr);
  match::Role* role = role_.get();
  if (!role) return;
  if (auto* wm = role->weaponManager()) Hold(wm->Changed.Subscribe([this](combat::Weapon* w) { Refresh(w); }));
  if (auto* c = role->caster()) Hold(c->EnableSeted.Subscribe([this](bool v) { OnEnableSeted(v); }));
  if (auto* s = skillJoystick.get()) {
    // Shoot receives the negated flag: a cast with hasAimed false calls Shoot(true).
    Hold(s->Casted.Subscribe([this](bool hasAimed) {
      if (auto* wm = Manager()) wm->Shoot(!hasAimed);
    }));
    // The stick's 2D direction is laid flat on the XZ plane, so (0.6, 0.8) becomes {0.6, 0, 0.8}.
    // A weapon without a shoot skill starts no aim.
    Hold(s->Aimed.Subscribe([this](engine::Vector2 dir) {
      combat::Weapon* w = Weapon();
      if (w && w->ShootSkill()) match::RoleExtersion::StartAim(role_.get(), w->ShootSkill(), {dir.x, 0, dir.y});
    }));
    Hold(s->AimStopped.Subscribe([this] { match::RoleExtersion::StopAim(role_.get()); }));
  }
  // Paints the weapon already in hand, without waiting for the next Changed.
  Refresh(Weapon());
}

void WeaponJoystick::UnBind() { DropBound(); }

void WeaponJoystick::Refresh(combat::Weapon* weapon) {
  if (auto* img = moveImage.get()) img->sprite = weapon ? weapon->Info().icon : std::string();
  if (auto* q = qualityImage.get()) {
    const world::ItemConfig* config = itemConfig ? itemConfig : world::ItemConfig::Instance(&context());
    if (!weapon)
      q->color = engine::Color(0, 0, 0, 0);
    else
      q->color = config ? config->GetQualityColor(weapon->Info().quality) : engine::Color::white();
  }
}

// Disabling also ends an aim in progress; enabling does not resume it. The grey tint survives a
// weapon change, because Refresh replaces moveImage's sprite and leaves its colour alone.
void WeaponJoystick::OnEnableSeted(bool value) {
  if (!value) match::RoleExtersion::StopAim(role_.get());
  if (auto* img = moveImage.get()) img->color = value ? engine::Color::white() : engine::Color(0.5f, 0.5f, 0.5f, 1);
}

void WeaponJoystick::Update() {
  if (!IsBind()) return;
  combat::Weapon* w = Weapon();
  combat::Skill* s = w ? w->ShootSkill() : nullptr;
  if (auto* cd = cdImage.get()) cd->SetFillAmount(s ? s->CDPercent() : 0);
}

void WeaponJoystick::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "skillJoystick", skillJoystick);
  scope.ReadComponentRef(f, "moveImage", moveImage);
  scope.ReadComponentRef(f, "qualityImage", qualityImage);
  scope.ReadComponentRef(f, "cdImage", cdImage);
  std::string config;
  // An absent or empty path is no error: itemConfig stays null and Refresh falls back to the
  // context's config.
  if (scope.Read(f, "itemConfig", config) && !config.empty()) {
    itemConfig = scope.context().Service<foundation::ConfigAssets>().Find<world::ItemConfig>(config);
    if (!itemConfig) scope.Error("itemConfig", "no item config " + config);
  }
}

}  // namespace hud
