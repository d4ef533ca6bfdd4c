/*
 * Turns a triggered skill step into pooled bullets, and an aim direction into a preview of the
 * shot. Trigger reads the entity's cast direction, spawns the bullet template at the rotated
 * offset and passes it to Fire, which hands over the shooter and the config. The bounce step
 * repeats this from a routine that runs on the role. DrawArea rebuilds the muzzle and the end
 * point from the aim direction, so a change to where a step spawns its bullets has to be made
 * there too. Triggering and drawing are const and store nothing in the step.
 */
#include "combat/shoot/shoot_actions.h"

#include <cmath>

#include "combat/bullet/bullet.h"
#include "combat/skill/skill.h"
#include "combat/skill/skill_area.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/core/routine.h"
#include "engine/physics/physics_world.h"
#include "engine/pool/pool.h"
#include "foundation/config/config_kinds.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"

namespace combat {

using engine::Quaternion;
using engine::Vector3;
using foundation::Entity;
using foundation::SceneNodeExtension;

float ShootActionBaseInfo::Range() const {
  const combat::BulletInfo* b = BulletInfo();
  return b ? b->range : 0;
}

// The bullet starts offset.z ahead of the owner, so a range of 8 with the default offset reaches
// 9.3 from the owner.
float ShootActionBaseInfo::AffectRange() const { return Range() + offset.z; }

Vector3 ShootActionBaseInfo::CastDirOf(const Entity& owner) { return SceneNodeExtension::CastDir(&owner.node()); }

void ShootActionBaseInfo::TurnTo(engine::Node& owner, Vector3 dir) {
  Vector3 flat{dir.x, 0, dir.z};
  // The height is dropped so the owner does not tilt. The limit is on the squared length, so
  // directions shorter than about 0.0001 are ignored instead of giving a meaningless facing.
  if (flat.sqrMagnitude() > 1e-8f) owner.SetForward(flat);
}

engine::Node* ShootActionBaseInfo::SpawnAt(engine::Node& owner, Quaternion r) const {
  const combat::BulletInfo* b = BulletInfo();
  if (!b || b->objectTemplate.empty()) return nullptr;
  // The offset is turned by r before it is added: for an owner facing backwards, the default (0,
  // 1.9, 1.3) becomes (0, 1.9, -1.3).
  return owner.context().Service<engine::Pool>().Spawn(b->objectTemplate, owner.position() + r * offset, r);
}

namespace {
template <class T>
void Fire(engine::Node* bullet, Entity* shooter, const T& info, Vector3 dir) {
  if (!bullet) return;
  // T selects the interface, not just the argument type. A bullet is found only if its component
  // implements IShootable for this very config type, which is why callers spell T out.
  if (auto* s = bullet->GetComponent<IShootable<T>>())
    s->Shoot(shooter, info, dir);
  else
    engine::log::ErrorF("Bullet {0} can not be shot with this config kind", bullet->name());
}
}  // namespace

// ---- line ----

void LineShootActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (!entity || !bulletInfo) return;
  engine::Node& owner = entity->node();
  // The turn comes first because the rotation read on the next line places and aims the bullet.
  TurnTo(owner, CastDirOf(*entity));
  Fire<combat::BulletInfo>(SpawnAt(owner, owner.rotation()), entity, *bulletInfo, {});
}

float LineShootActionInfo::AffectRange() const {
  float r = ShootActionBaseInfo::AffectRange();
  // A missile also hurts around its end point: range 8, offset 1.3 and blast radius 2 give 11.3.
  if (auto* m = dynamic_cast<const MissileBulletInfo*>(bulletInfo)) r += m->explosionRadius;
  return r;
}

Vector3 LineShootActionInfo::CalSkillLineEndPos(const engine::Node* obj, Vector3 from, Vector3 to) const {
  if (!obj || !bulletInfo) return foundation::Helper::InValidPos;
  engine::RaycastHit hits[kRaycastBuffer];
  // The points from and to give only the direction. The length of the ray is the bullet's range,
  // and at most kRaycastBuffer hits are looked at.
  int n = engine::Physics::RaycastNonAlloc(obj->context(), engine::Ray(from, to - from), hits, bulletInfo->range,
                                           bulletInfo->explotionMask);
  Entity* shooter = SceneNodeExtension::GetEntity(obj);
  Vector3 best = foundation::Helper::InValidPos;
  float bestDist = 0;
  bool found = false;
  for (int i = 0; i < n; ++i) {
    Entity* e = SceneNodeExtension::GetEntity(&hits[i].collider->node());
    if (!e || SceneNodeExtension::IsDestroyed(e)) continue;
    // The checks from here on drop targets that would not stop this shooter's bullet, so the
    // preview line runs on through them.
    if (shooter && e->godShootActivator.get() == shooter) continue;
    if ((e->AttrMask & bulletInfo->explotionAttrMask) == 0) continue;
    if (!foundation::EntityExtersion::CanSee(shooter, e, true)) continue;
    if (foundation::EntityExtersion::IsIgnoredDamageBy(shooter, e, true)) continue;
    float d = Vector3::Distance(from, hits[i].point);
    // The loop does not rely on the hits being sorted. Distances 7, 3 and 5 end with the hit at 3,
    // and the flag lets the first accepted hit in without comparing it to the placeholder
    // distance.
    if (!found || d < bestDist) {
      best = hits[i].point;
      bestDist = d;
      found = true;
    }
  }
  return best;
}

void LineShootActionInfo::DrawArea(const Skill& skill, SkillAreaRender& render, Vector3 dir) const {
  engine::Node* owner = skill.Owner();
  if (!owner || !bulletInfo) return;
  Vector3 from, to;
  CalculateFromAndTo(owner->position(), dir, from, to);
  Vector3 end = CalSkillLineEndPos(owner, from, to);
  // With nothing in the way the result is the invalid marker, and the segment keeps its full
  // range.
  if (foundation::Helper::IsValidPos(end)) to = end;
  if (auto* m = dynamic_cast<const MissileBulletInfo*>(bulletInfo))
    render.DrawBombCircle(from, to, m->explosionRadius);
  else
    render.DrawLine(from, to, 2 * bulletInfo->Radius() * bulletInfo->skillAreaRate);
}

// ---- fan ----

void FanShootActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (!entity || !bulletInfo) return;
  engine::Node& owner = entity->node();
  TurnTo(owner, CastDirOf(*entity));
  Quaternion r = owner.rotation();
  // Written as a negation so that NaN is refused along with zero and negative counts. The owner
  // has already turned by this point.
  if (!(bulletCount > 0)) return;
  // One bullet has no spread to divide: it goes along the cast direction.
  bool single = bulletCount <= 1;
  // The outer bullets sit on the edges of the fan, so the angle is divided by the gaps between
  // bullets. With 60 degrees and 4 bullets the step is 20 and the start -30, giving -30, -10, 10
  // and 30.
  float step = single ? 0 : angle / (bulletCount - 1);
  float start = single ? 0 : -angle / 2;
  // Worked out once from the owner's rotation: the bullets share one starting point and differ
  // only in heading.
  Vector3 muzzle = owner.position() + r * offset;
  auto& pool = owner.context().Service<engine::Pool>();
  for (int n = 0; n < bulletCount; ++n) {
    Quaternion q = r * Quaternion::AngleAxis(step * n + start, Vector3::up());
    if (bulletInfo->objectTemplate.empty()) break;
    Fire<combat::BulletInfo>(pool.Spawn(bulletInfo->objectTemplate, muzzle, q), entity, *bulletInfo, {});
  }
}

void FanShootActionInfo::DrawArea(const Skill& skill, SkillAreaRender& render, Vector3 dir) const {
  engine::Node* owner = skill.Owner();
  if (!owner || !bulletInfo) return;
  Vector3 from, to;
  CalculateFromAndTo(owner->position(), dir, from, to);
  render.DrawFan(from, to, angle);
}

void FanShootActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  ShootActionInfo::Load(f, r);
  r.Read(f, "angle", angle);
  r.Read(f, "bulletCount", bulletCount);
}

// ---- bomb ----

void BombShootActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (!entity || !bulletInfo) return;
  engine::Node& owner = entity->node();
  // Unlike the other steps, this one does not turn the owner. The cast direction goes to the bomb
  // as an argument instead.
  Fire<BombBulletInfo>(SpawnAt(owner, owner.rotation()), entity, *bulletInfo, CastDirOf(*entity));
}

float BombShootActionInfo::AffectRange() const {
  return ShootActionBaseInfo::AffectRange() + (bulletInfo ? bulletInfo->bombRadius : 0);
}

void BombShootActionInfo::DrawArea(const Skill& skill, SkillAreaRender& render, Vector3 dir) const {
  engine::Node* owner = skill.Owner();
  if (!owner || !bulletInfo) return;
  Vector3 pos = owner->position();
  Vector3 from = pos + Quaternion::LookRotation(dir) * offset;
  // The end point is on the owner's ground level, measured from below the muzzle. With the owner
  // at the origin, dir (0, 0, 1), the default offset and range 6, it is (0, 0, 7.3). Here dir is
  // not normalized, so a length of 0.5 halves the throw.
  Vector3 to = Vector3{from.x, pos.y, from.z} + dir * bulletInfo->range;
  render.DrawBombCircle(from, to, bulletInfo->flyHeight, bulletInfo->flyTime, bulletInfo->bombRadius);
}

// ---- bounce ----

namespace {
// The rotation and offset are copies fixed at the start, so turning during the burst does not
// change its heading, while the position is read again for each bullet. The config is held by
// pointer and must outlive the burst.
engine::Routine BounceBurst(match::Role* role, Quaternion r, Vector3 offset, const BounceBulletInfo* info, int count,
                            float interval) {
  auto& pool = role->context().Service<engine::Pool>();
  for (int i = 0; i < count; ++i) {
    // Checked before each bullet, since the role can die during the wait; the rest of the burst is
    // then dropped.
    if (match::RoleExtersion::IsDead(role)) co_return;
    engine::Node* b = pool.Spawn(info->objectTemplate, role->node().position() + r * offset, r);
    Fire<BounceBulletInfo>(b, role->entity(), *info, {});
    // The wait follows each shot, so the first bullet has no delay. The default 6 bullets at 0.2
    // seconds are spread over about one second.
    co_await engine::WaitSeconds(interval);
  }
}
}  // namespace

void BounceShootActionInfo::Trigger(Entity* entity, const std::any&) const {
  if (!entity || !bulletInfo || bulletInfo->objectTemplate.empty()) return;
  auto* role = dynamic_cast<match::Role*>(SceneNodeExtension::GetRole(&entity->node()));
  // The burst needs a live role to run on, so an entity without one fires nothing.
  if (!role || SceneNodeExtension::IsDestroyed(&role->node())) return;
  TurnTo(role->node(), CastDirOf(*entity));
  role->StartRoutine(BounceBurst(role, role->node().rotation(), offset, bulletInfo, bulletCount, interval));
}

void BounceShootActionInfo::DrawArea(const Skill& skill, SkillAreaRender& render, Vector3 dir) const {
  engine::Node* owner = skill.Owner();
  if (!owner || !bulletInfo) return;
  Vector3 from, to;
  CalculateFromAndTo(owner->position(), dir, from, to);
  render.DrawLines(bulletInfo->CalculateBounceLines(SceneNodeExtension::GetEntity(owner), from, to),
                   2 * bulletInfo->Radius() * bulletInfo->skillAreaRate);
}

void BounceShootActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  ShootActionInfo::Load(f, r);
  r.Read(f, "interval", interval);
  r.Read(f, "bulletCount", bulletCount);
}

void RegisterActionKinds(engine::Context& ctx) {
  auto& kinds = ctx.Service<foundation::ConfigKinds>();
  // These names are the keys that config data uses to choose a step, so they must not change along
  // with the class names.
  kinds.Register<PrepareSkillActionInfo>("PrepareSkill");
  kinds.Register<WaitTimeActionInfo>("WaitTime");
  kinds.Register<LineShootActionInfo>("LineShoot");
  kinds.Register<FanShootActionInfo>("FanShoot");
  kinds.Register<BombShootActionInfo>("BombShoot");
  kinds.Register<BounceShootActionInfo>("BounceShoot");
}

}  // namespace combat
