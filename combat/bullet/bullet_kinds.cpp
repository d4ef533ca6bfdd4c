/*
 * Gives missiles and bombs their area damage, moves bombs along an arc and turns bouncing bullets
 * at walls. OnEnable clears what the last flight left in a pooled bullet, and Shoot then supplies
 * the config; until that happens a bomb does not move and a bounce bullet ignores contacts. For
 * missiles and bombs, damage passes through OnExplosion, with hasExplosion as the gate. A bounce
 * bullet keeps its current leg and works out each turn with the same function as the preview.
 */
#include "combat/bullet/bullet_kinds.h"

#include <algorithm>

#include "combat/bullet/bullet_action.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/physics/physics_world.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"

namespace combat {

using foundation::Entity;
using foundation::EntityExtersion;
using foundation::SceneNodeExtension;

namespace {
// The camera shakes only when the shooter counts as self, so other players' replayed shots leave
// it still.
void ShakeFor(const Bullet& b, float duration, float amount, float speed) {
  if (!b.Shooter() || !EntityExtersion::IsSelf(b.Shooter()) || duration <= 0) return;
  if (auto* cam = engine::Provided<foundation::ICameraManager>(&b.context())) cam->Shake(duration, amount, speed);
}
}  // namespace

void AreaExplodingBullet::OnEnable() {
  Bullet::OnEnable();
  hasExplosion = false;
}

void AreaExplodingBullet::OnExplosion(engine::Node* target) {
  // Must be set before the loop below, since OnTakeDamage drops everything while it is false. It
  // also keeps OnAutoDestory from exploding a second time.
  hasExplosion = true;
  Bullet::OnExplosion(target);
  foundation::PlayerSoundExtersion::PlayFrom(ExplosionSound(), &node(), Shooter());
  Shake();
  if (!bulletInfo) return;
  int n = engine::Physics::OverlapSphereNonAlloc(context(), node().position(), Radius(), result1_,
                                                 bulletInfo->damageMask);
  Entity* self = entity.get();
  // An entity with several colliders in the sphere is damaged once, not once per collider.
  Entity* hit[kOverlapBuffer] = {};
  int hits = 0;
  const engine::Node* from = RootSpawnerNode();
  for (int i = 0; i < n; ++i) {
    engine::Node& struck = result1_[i]->node();
    Entity* t = SceneNodeExtension::GetEntity(&struck);
    if (EntityExtersion::IsIgnoredDamageBy(self, t, true)) continue;
    if ((t->AttrMask & bulletInfo->damageAttrMask) == 0) continue;
    // Each collider sounds its own surface.
    bulletInfo->explotionSurfaceSound.Play(from, &struck);
    if (std::find(hit, hit + hits, t) != hit + hits) continue;
    // Each collider adds one entry at most, so the array, as long as the overlap buffer, cannot
    // overflow. Three colliders on two entities give three sounds but two damage calls.
    hit[hits++] = t;
    OnTakeDamage(t, true);
  }
}

void AreaExplodingBullet::OnTakeDamage(Entity* target, bool canBeIgnored) {
  if (hasExplosion) Bullet::OnTakeDamage(target, canBeIgnored);
}

void AreaExplodingBullet::OnAutoDestory() {
  // A flight that ended without contact explodes here with no target, before the base method sends
  // the bullet back to the pool.
  if (!hasExplosion) OnExplosion(nullptr);
  Bullet::OnAutoDestory();
}

void MissileBullet::Shoot(Entity* shooter, const BulletInfo& bulletInfo, engine::Vector3 dir) {
  Bullet::Shoot(shooter, bulletInfo, dir);
  // With another kind of config this is null: the bullet still flies, but its explosion has radius
  // 0, no sound of its own and no shake.
  info = dynamic_cast<const MissileBulletInfo*>(&bulletInfo);
  if (!info) engine::log::Error("MissileBullet shot without a MissileBulletInfo");
}

void MissileBullet::Shake() const {
  if (info) ShakeFor(*this, info->explosionShakeDuration, info->explosionShakeAmount, info->explosionShakeSpeed);
}

void BombBullet::OnEnable() {
  AreaExplodingBullet::OnEnable();
  hasCrossWall = false;
  // A pooled bomb taken again must not fly its last lob before it is shot.
  bombBulletInfo = nullptr;
  a = v = shootStartPosition = {};
  shootStartTime = 0;
}

void BombBullet::Shoot(Entity* fromGo, const BombBulletInfo& info, engine::Vector3 dir) {
  BaseShoot(fromGo, info);
  bombBulletInfo = &info;
  engine::Vector3 from = node().position();
  float shooterY = fromGo ? fromGo->Position().y : from.y;
  // `dir` is not normalised, so its length scales the throw: range 12 with a level `dir` of length
  // 0.5 lands 6 away.
  engine::Vector3 to = engine::Vector3{from.x, shooterY, from.z} + dir * info.range;
  foundation::Helper::CalAccAndVec(from, to, info.flyHeight, info.flyTime, a, v);
  shootStartTime = context().time().time;
  shootStartPosition = from;
}

void BombBullet::Update() {
  if (!bombBulletInfo) return;
  float t = static_cast<float>(context().time().time - shootStartTime);
  // Worked out from the start point each frame rather than added up, so the frame rate does not
  // bend the arc. With v.y 4 and a.y -8 the bomb is 1 up at 0.5 s and level again at 1 s.
  node().SetPosition(shootStartPosition + v * t + a * (t * t * 0.5f));
  if (hasCrossWall || !bombBulletInfo->bulletActionWhenCross) return;
  engine::RaycastHit hit;
  engine::Vector3 p = node().position();
  // The ray ends 0.4 above height 0, so a floor at 0 is not taken for a wall: from height 2 it is
  // 1.6 long.
  if (engine::Physics::Raycast(context(), p, engine::Vector3::down(), hit, p.y - 0.4f, bombBulletInfo->crossLayerMask)) {
    hasCrossWall = true;
    bombBulletInfo->bulletActionWhenCross->Trigger(*this);
  }
}

void BombBullet::Shake() const {
  if (bombBulletInfo)
    ShakeFor(*this, bombBulletInfo->bombShakeDuration, bombBulletInfo->bombShakeAmount, bombBulletInfo->bombShakeSpeed);
}

void BombBulletShadow::Update() {
  engine::Vector3 p = node().position();
  node().SetPosition({p.x, 0.1f, p.z});
}

void BounceBullet::OnEnable() {
  Bullet::OnEnable();
  bounceCount = 0;
  bounceBulletInfo = nullptr;
  bounceFrom = bounceTo = {};
}

void BounceBullet::Shoot(Entity* shooter, const BounceBulletInfo& info, engine::Vector3) {
  BaseShoot(shooter, info);
  bounceBulletInfo = &info;
  bounceFrom = node().position();
  // Needs the velocity of this shot, so BaseShoot has to run first.
  bounceTo = bounceFrom + velocity * info.flyTime;
}

void BounceBullet::OnTriggerEnter(engine::Collider& other) {
  if (!bounceBulletInfo || !InFlight()) return;
  Entity* e = SceneNodeExtension::GetEntity(&other.node());
  Entity* shooter = Shooter();
  // The same exemption as in the predicted path, so preview and flight pass through the same
  // walls.
  if (e && shooter && e->godShootActivator.get() == shooter) return;
  if (!SceneNodeExtension::IsInMask(&other, bounceBulletInfo->bounceMask, bounceBulletInfo->bounceAttrMask)) {
    Bullet::OnTriggerEnter(other);
    return;
  }
  engine::Vector3 hit;
  // Cast from the start of the leg, not from the bullet, so the turn does not depend on how deep
  // the contact was noticed.
  engine::Vector3 next = bounceBulletInfo->CalculateBounceLine(shooter, bounceFrom, bounceTo, hit);
  if (next == bounceTo) return;
  engine::Vector3 pos = node().position();
  float d1 = engine::Vector3::Distance(hit, pos);
  float d2 = engine::Vector3::Distance(bounceFrom, hit);
  // The contact is ignored when the predicted wall is over 1 away from the bullet and also farther
  // than its height from the leg's start.
  if (d1 > 1 && d2 > Height()) return;
  engine::Vector3 r = (next - hit).normalized();
  bounceFrom = hit;
  // Stretches the new leg far beyond its predicted end, so its length does not cut off later
  // walls: 7 left with range 12 becomes 7 + 84 = 91.
  bounceTo = next + (next - hit) * bounceBulletInfo->range;
  // The distance between bullet and bounce point is kept along the new direction: 0.3 past the
  // point becomes 0.3 along the next leg.
  node().SetPosition(hit + r * d1);
  node().SetForward(next - node().position());
  velocity = r * velocity.magnitude();
  // Runs after the new leg and velocity are set, so the actions work on the reflected bullet, and
  // on the first bounce only.
  if (bounceCount++ == 0)
    for (const BulletAction* act : bounceBulletInfo->actionsWhenBounce)
      if (act) act->Trigger(*this);
  if (shooter) bounceBulletInfo->bounceSound.Play(&shooter->node(), &other.node());
}

}  // namespace combat
