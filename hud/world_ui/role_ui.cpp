#include "hud/world_ui/role_ui.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "combat/weapon/weapon_info.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/loader.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/render/renderers.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "foundation/entity/entity_extersion.h"
#include "hud/camera/camera_manager.h"
#include "match/role/role.h"
#include "match/role/role_config.h"
#include "match/role/role_extersion.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"

namespace hud {

match::Role* RoleUI::Role() const { return role.get(); }

void RoleUI::Awake() {
  if (!role) role = engine::Ref<match::Role>(node().GetComponentInParent<match::Role>());
  selfMaked_ = match::RoleManager::Of(context()).SelfMaked.Subscribe([this](match::Role* r, bool isSelf) {
    UpdateColors();
    if (r && r == Role()) {
      if (engine::Node* m = movePoint.get()) m->SetActive(isSelf);
      if (auto* t = playerNameText.get()) t->text = r->node().name();
    }
  });
  if (match::Role* r = Role()) {
    teamChanged_ = r->TeamIdChanged.Subscribe([this] { UpdateColors(); });
    if (auto* wm = r->weaponManager())
      weaponChanged_ = wm->Changed.Subscribe([this](combat::Weapon* w) { SetEnergyGrids(w ? w->EnergyGridCount() : 1); });
  }
}

void RoleUI::Start() {
  if (auto* c = headCanvas.get())
    if (CameraManager* cm = CameraManager::Instance()) c->SetWorldCamera(cm->bindCamera());
  if (match::Role* r = Role())
    if (auto* t = playerNameText.get()) t->text = r->node().name();
  if (engine::Node* m = movePoint.get()) m->SetActive(Role() && Role() == match::RoleManager::Of(context()).Self());
  UpdateColors();
  SetEnergyGrids(1);
}

void RoleUI::UpdateColors() {
  match::Role* r = Role();
  if (!r) return;
  if (auto* b = backGroud.get()) b->color = match::RoleExtersion::GetTeamColor(r);
  engine::Color camp = r->config() ? r->config()->GetCampColor(r) : engine::Color::white();
  if (auto* h = playerHealthImage.get()) h->color = camp;
  if (engine::Node* c = campCircle.get())
    if (auto* s = c->GetComponent<engine::ShapeRenderer>()) s->color = {camp.r, camp.g, camp.b, s->color.a};
}

void RoleUI::SetEnergyGrids(int g) {
  auto* b = backGroud.get();
  if (!b || backGroudSprites.empty()) return;
  int i = std::clamp(g - 1, 0, static_cast<int>(backGroudSprites.size()) - 1);
  if (i != g - 1) engine::log::Warning(engine::Format("RoleUI: no background for {0} energy grids", g));
  b->sprite = backGroudSprites[static_cast<size_t>(i)];
}

void RoleUI::LateUpdate() {
  match::Role* r = Role();
  if (!r) return;
  if (engine::Node* h = headUI.get()) h->SetRotation(engine::Quaternion::Euler(60, 0, 0));
  if (match::RoleHealth* h = r->health()) {
    if (auto* i = playerHealthImage.get()) i->SetFillAmount(h->HPPercent());
    if (auto* i = playerShieldImage.get()) i->SetFillAmount(h->BPPercent());
  }
  if (auto* wm = r->weaponManager(); wm && r->config())
    if (auto* e = energyBarImage.get()) {
      e->SetFillAmount(wm->Energy());
      e->color = wm->BulletCount() > 0 ? r->config()->weaponEnergyColor : r->config()->weaponEnergyNotEnoughColor;
    }
  bool visible = foundation::EntityExtersion::IsRenderVisible(r->entity());
  if (auto* c = headCanvas.get(); c && c->enabled() != visible) c->SetEnabled(visible);
  if (engine::Node* c = campCircle.get(); c && c->activeSelf() != visible) c->SetActive(visible);
}

void RoleUI::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "role", role);
  scope.ReadNodeRef(f, "headUI", headUI);
  scope.ReadComponentRef(f, "headCanvas", headCanvas);
  scope.ReadComponentRef(f, "playerNameText", playerNameText);
  scope.ReadNodeRef(f, "movePoint", movePoint);
  scope.ReadComponentRef(f, "backGroud", backGroud);
  scope.Read(f, "backGroudSprites", backGroudSprites);
  scope.ReadComponentRef(f, "playerHealthImage", playerHealthImage);
  scope.ReadComponentRef(f, "playerShieldImage", playerShieldImage);
  scope.ReadComponentRef(f, "energyBarImage", energyBarImage);
  scope.ReadNodeRef(f, "campCircle", campCircle);
}

}  // namespace hud
