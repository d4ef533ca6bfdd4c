/*
 * Flashes a skeletal figure when the bound role's health drops. Bind swaps the health subscription
 * from one role to the next, and each drop shows the figure and restarts its animation on track 0.
 */
#include "hud/world_ui/hurt_effect.h"

#include <nlohmann/json.hpp>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/loader.h"
#include "match/role/role_health.h"

namespace hud {

bool HurtEffect::isShown() const {
  auto* s = skeletonGraphic.get();
  return s && s->node().activeSelf();
}

void HurtEffect::SetShown(bool on) {
  if (auto* s = skeletonGraphic.get()) s->node().SetActive(on);
}

void HurtEffect::Awake() {
  LocalRoleBindable::Awake();
  SetShown(false);
}

void HurtEffect::Bind(engine::Node* obj) {
  // The old subscription goes first, so a null object or one without health leaves the effect
  // hidden and unbound.
  DropBound();
  SetShown(false);
  auto* health = obj ? obj->GetComponent<match::RoleHealth>() : nullptr;
  if (!health) return;
  Hold(health->HPModified.Subscribe([this](float delta) {
    if (delta >= 0) return;
    SetShown(true);
    if (auto* s = skeletonGraphic.get(); s && s->state()) s->SetAnimation(0, "animation", false);
  }));
}

void HurtEffect::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "skeletonGraphic", skeletonGraphic);
}

}  // namespace hud
