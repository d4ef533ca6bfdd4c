/*
 * Applies configured changes to a bullet in flight and tests the conditions that can gate them. An
 * action hands its values to the bullet's own methods and a condition looks at the bullet's
 * shooter, so these const config objects keep no per-shot state and one object can serve many
 * bullets. Load has to fill the fields before Trigger or Ok reads them.
 */
#include "combat/bullet/bullet_action.h"

#include "combat/bullet/bullet.h"
#include "combat/skill/entity_action.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/helper.h"
#include "match/role/role_state.h"

namespace combat {

void BulletConditionAction::Trigger(Bullet& bullet) const {
  // The action may itself be another conditional one, so conditions can be chained, each tested
  // before the next.
  if (condition && action && condition->Ok(bullet)) action->Trigger(bullet);
}

void BulletConditionAction::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadAsset(f, "condition", condition);
  r.ReadAsset(f, "action", action);
}

void ChangeBulletAttrAction::Trigger(Bullet& bullet) const { bullet.ChangeAttr(*this); }

void ChangeBulletAttrAction::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadAssetList(f, "actions", actions);
  r.Read(f, "needChangeDamage", needChangeDamage);
  r.Read(f, "damage", damage);
  r.Read(f, "damageToBuilding", damageToBuilding);
  r.Read(f, "needChangeScale", needChangeScale);
  r.Read(f, "scale", scale);
  r.Read(f, "needChangeColor", needChangeColor);
  r.Read(f, "color", color);
  r.Read(f, "needChangeSpeed", needChangeSpeed);
  r.Read(f, "deltaSpeed", deltaSpeed);
  r.Read(f, "showTrail", showTrail);
  r.Read(f, "tailStartColor", tailStartColor);
  r.Read(f, "tailEndColor", tailEndColor);
}

void IncreaseBulletFlyTime::Trigger(Bullet& bullet) const { bullet.IncreaseFlyTime(time); }

void IncreaseBulletFlyTime::Load(const engine::Json& f, foundation::ConfigReader& r) { r.Read(f, "time", time); }

bool BulletOwnerIsColliderByOther::Ok(const Bullet& bullet) const {
  foundation::Entity* shooter = bullet.Shooter();
  // The sphere sits on the shooter, not on the bullet, and a bullet without a shooter fails the
  // test.
  return shooter && foundation::Helper::IsInObject(&shooter->node(), radius, layerMask);
}

void BulletOwnerIsColliderByOther::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadLayerMask(f, "layerMask", layerMask);
  r.Read(f, "radius", radius);
}

bool ShooterIsInStates::Ok(const Bullet& bullet) const {
  foundation::Entity* shooter = bullet.Shooter();
  if (!foundation::EntityExtersion::IsAlive(shooter)) return false;
  auto* rs = shooter->node().GetComponent<match::RoleState>();
  if (!rs) return false;
  // Stops at the first missing state; an empty list passes for a living shooter that has a role
  // state.
  for (int s : states)
    if (!rs->GetOrthogonalState(static_cast<match::RoleState::Type>(s))) return false;
  return true;
}

void ShooterIsInStates::Load(const engine::Json& f, foundation::ConfigReader& r) { r.Read(f, "states", states); }

}  // namespace combat
