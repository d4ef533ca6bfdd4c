/*
 * Flies a reusable bullet from launch to its return to the pool. OnEnable restores the defaults
 * for a new use, BaseShoot takes over the config and shooter and starts the end timer, and Update
 * moves the node. OnTriggerEnter compares the config's masks with the target's AttrMask to choose
 * damage, explosion, both or neither. A hit or the timer ends the flight through Despawn. The
 * config is kept by address, so it must outlive the flight.
 */
#include "combat/bullet/bullet.h"

#include "combat/bullet/bullet_action.h"
#include "combat/skill/entity_action.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/pool/pool.h"
#include "engine/render/particle_effect.h"
#include "engine/render/renderer.h"
#include "engine/render/renderers.h"
#include "foundation/audio/player_sound.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/scene_node_extension.h"

namespace combat {

using foundation::Entity;
using foundation::EntityExtersion;
using foundation::SceneNodeExtension;

void Bullet::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "trail", trailPath_);
  scope.Read(f, "explosion", explosion);
}

void Bullet::Awake() {
  if (!entity) entity = engine::Ref<Entity>(node().GetComponent<Entity>());
  if (auto* e = entity.get()) e->SurfaceType = foundation::SurfaceType::Hard;
  collider_ = engine::Ref<engine::Collider>(node().GetComponent<engine::CapsuleCollider>());
  if (!trail && !trailPath_.empty()) trail = engine::Ref<engine::Node>(node().Find(trailPath_));
}

void Bullet::OnEnable() {
  // The trail stays hidden until a ChangeAttr with showTrail turns it on.
  if (auto* t = trail.get()) t->SetActive(false);
  AutoDestroyWhileShoot = true;
  AutoDestroyWhileExplotion = true;
  ResetAttr();
}

void Bullet::OnDisable() { CancelInvoke(kAutoDestroy); }

float Bullet::Height() const {
  auto* c = dynamic_cast<engine::CapsuleCollider*>(collider_.get());
  if (!c) return 0;
  // For example a z scale of 2, a height of 1.5 and a centre z of 0.5 give 4. Without a capsule
  // the result is 0.
  return node().lossyScale().z * (c->height() + c->center().z);
}

void Bullet::BaseShoot(Entity* shooter, const BulletInfo& info) {
  bulletInfo = &info;
  Entity* self = entity.get();
  // Takes the shooter's root, not the shooter, so a bullet fired by a spawned entity traces back
  // to whoever spawned that one. Without a shooter the bullet is its own root.
  if (self) self->SetRootSpawner(shooter ? shooter->RootSpawner() : self);
  shooter_ = engine::Ref<Entity>(shooter);
  damageToRole_ = info.damage;
  damageToBuilding_ = info.damageToBuilding;
  velocity = node().forward() * info.Speed();
  flyStartTime_ = context().time().time;
  flyTotalTime_ = info.flyTime;
  // Runs after damage and velocity are set, so the action changes this shot's values, and before
  // the fire effect and the end timer, which then see its changes to velocity and
  // AutoDestroyWhileShoot.
  if (info.bulletActionWhenShoot) info.bulletActionWhenShoot->Trigger(*this);
  if (!info.fireEffect.empty()) {
    auto& pool = context().Service<engine::Pool>();
    engine::Vector3 at = node().position();
    if (engine::Node* fx = pool.Spawn(info.fireEffect, at, engine::Quaternion::LookRotation(velocity))) {
      // Seconds until the effect is despawned when it has no ParticleEffect to tell its length.
      float duration = 1;
      if (auto* p = fx->GetComponent<engine::ParticleEffect>()) {
        p->Play();
        duration = p->duration;
      }
      pool.Despawn(fx, duration);
    }
  }
  foundation::PlayerSoundExtersion::PlayFrom(&info.fireSound, &node(), self ? self->RootSpawner() : nullptr);
  if (EntityExtersion::IsSelf(shooter) && info.shakeDuration > 0)
    if (auto* cam = engine::Provided<foundation::ICameraManager>(&context()))
      cam->Shake(info.shakeDuration, info.shakeAmount, info.shakeSpeed);
  if (AutoDestroyWhileShoot) ScheduleEnd(info.flyTime);
}

void Bullet::Shoot(Entity* shooter, const BulletInfo& info, engine::Vector3) { BaseShoot(shooter, info); }

void Bullet::ScheduleEnd(float delay) {
  // Cancelling first keeps a single end timer pending, so the newest delay replaces the old one.
  CancelInvoke(kAutoDestroy);
  Invoke(kAutoDestroy, delay, [this] { OnAutoDestory(); });
}

void Bullet::Update() {
  // Stays in place until the first shot supplies a config.
  if (!bulletInfo) return;
  node().SetPosition(node().position() + velocity * context().time().deltaTime);
}

void Bullet::OnTriggerEnter(engine::Collider& other) {
  if (!bulletInfo || !InFlight()) return;
  Entity* target = SceneNodeExtension::GetEntity(&other.node());
  Entity* self = entity.get();
  Entity* shooter = shooter_.get();
  if (!target || target == shooter) return;
  if (EntityExtersion::IsIgnoredDamageBy(self, target, true)) return;
  // Objects opened for this shooter's bullets let them pass; with no shooter or no activator
  // there is nothing to match.
  Entity* activator = target->godShootActivator.get();
  if (activator && shooter && activator == shooter) return;
  // The masks are tested separately: with a damage mask of 3 and an explosion mask of 4, a target
  // mask of 2 is only damaged, while 6 is damaged and then exploded on. Damage alone does not
  // despawn the bullet here, so it can fly on to further targets.
  if ((bulletInfo->damageAttrMask & target->AttrMask) > 0) OnTakeDamage(target, true);
  // The damage actions receive this bullet and may have ended it, in which case it must not
  // explode as well.
  if (!InFlight()) return;
  if ((bulletInfo->explotionAttrMask & target->AttrMask) > 0) {
    OnExplosion(&other.node());
    if (AutoDestroyWhileExplotion) Despawn();
  }
}

void Bullet::OnTakeDamage(Entity* target, bool canBeIgnored) {
  Entity* self = entity.get();
  EntityExtersion::TryMakeDamage(self, target, canBeIgnored);
  if (!bulletInfo) return;
  // This action acts on the root spawner, not on the target that was hit.
  if (bulletInfo->roleActionWhenDoDamage)
    bulletInfo->roleActionWhenDoDamage->Trigger(self ? self->RootSpawner() : nullptr, std::any{});
  if (bulletInfo->bulletActionWhenDoDamage) bulletInfo->bulletActionWhenDoDamage->Trigger(*this);
}

void Bullet::OnExplosion(engine::Node* target) {
  if (!explosion.empty()) SceneNodeExtension::DoExplosionByTemplate(explosion, node().position());
  if (bulletInfo) bulletInfo->explotionSurfaceSound.Play(RootSpawnerNode(), target);
}

const engine::Node* Bullet::RootSpawnerNode() const {
  const Entity* self = entity.get();
  const Entity* root = self ? self->RootSpawner() : nullptr;
  return root ? &root->node() : nullptr;
}

void Bullet::OnAutoDestory() {
  // A timed end uses the config's own effect, not the bullet's explosion template that hits use.
  if (bulletInfo) SceneNodeExtension::DoExplosionByTemplate(bulletInfo->autoDestroyExplosion, node().position());
  Despawn();
}

void Bullet::Despawn() {
  // Otherwise a pending timer could end the node's next flight after reuse.
  CancelInvoke(kAutoDestroy);
  auto& pool = context().Service<engine::Pool>();
  // A node that the pool does not take back is only switched off.
  if (!pool.Despawn(&node())) node().SetActive(false);
}

// With a flight of 3 s, 1 s elapsed and an interval of 2, the new delay is 3 - 1 + 2 = 4 and the
// total becomes 5. Keeping the total up to date lets extensions add up.
void Bullet::IncreaseFlyTime(float interval) {
  double elapsed = context().time().time - flyStartTime_;
  ScheduleEnd(static_cast<float>(flyTotalTime_ - elapsed + interval));
  flyTotalTime_ += interval;
}

void Bullet::ChangeAttr(const ChangeBulletAttrAction& change) {
  for (const TriggerableEntityActionInfo* a : change.actions)
    if (a) a->Trigger(entity.get(), std::any{});
  // Damage is replaced outright, while scale multiplies the current one and speed is added to it,
  // so repeating a change doubles its effect only for some fields.
  if (change.needChangeDamage) SetDamage(change.damage, change.damageToBuilding);
  if (change.needChangeColor)
    if (auto* r = node().GetComponent<engine::Renderer>()) r->material().color = change.color;
  if (change.needChangeScale) node().SetLocalScale(engine::Vector3::Scale(node().localScale(), change.scale));
  // Keeps the direction: a speed of 10 with a deltaSpeed of 5 becomes 15.
  if (change.needChangeSpeed) velocity = velocity + velocity.normalized() * change.deltaSpeed;
  if (change.showTrail)
    if (auto* t = trail.get()) {
      t->SetActive(true);
      if (auto* tr = t->GetComponent<engine::TrailRenderer>()) {
        tr->startColor = change.tailStartColor;
        tr->endColor = change.tailEndColor;
      }
    }
}

// Undoes ChangeAttr's scaling, which would otherwise multiply up over successive uses of the same
// node.
void Bullet::ResetAttr() { node().SetLocalScale({1, 1, 1}); }

}  // namespace combat
