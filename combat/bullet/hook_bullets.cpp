/*
 * Runs the two tethered bullets as small state machines that Update advances. Shoot keeps the
 * config and starts Go with a deadline, and OnExplosion picks a pull or an empty return from the
 * target's attribute bits. Later phases end by the clock rather than on arrival: the transition
 * into a phase stores its end time and Update compares that with Now(). Reaching Done makes Update
 * despawn the bullet. The same object serves many shots, so OnEnable has to clear the state of the
 * last one before Shoot runs.
 */
#include "combat/bullet/hook_bullets.h"

#include "combat/skill/entity_action.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/render/renderers.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role.h"
#include "match/role/role_movement.h"

namespace combat {

using engine::Vector3;
using foundation::Entity;
using foundation::EntityExtersion;

// ---- shared ----

void TetheredBullet::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  Bullet::Load(f, scope);
  scope.Read(f, "tail", tailPath_);
  scope.Read(f, "lineRenderer", linePath_);
}

void TetheredBullet::Awake() {
  Bullet::Awake();
  // The paths come from Load, so Load has to run before Awake. A reference that is already set is
  // kept. If no tail is found, TailPosition falls back to the node itself, and without a line
  // renderer DrawLine does nothing.
  if (!tail) tail = engine::Ref<engine::Node>(tailPath_.empty() ? &node() : node().Find(tailPath_));
  if (!lineRenderer) {
    engine::Node* n = linePath_.empty() ? &node() : node().Find(linePath_);
    if (n) lineRenderer = engine::Ref<engine::LineRenderer>(n->GetComponent<engine::LineRenderer>());
  }
}

void TetheredBullet::OnEnable() {
  Bullet::OnEnable();
  // Written after the base call, so these values stand whatever the base's OnEnable sets.
  AutoDestroyWhileShoot = false;
  AutoDestroyWhileExplotion = false;
}

void TetheredBullet::OnDisable() {
  Bullet::OnDisable();
  // A timer left pending could fire during the node's next use and cut that flight short.
  CancelInvoke(kAutoReturn);
}

Vector3 TetheredBullet::TailPosition() const {
  engine::Node* t = tail.get();
  return t ? t->position() : node().position();
}

float TetheredBullet::Now() const { return static_cast<float>(context().time().time); }

bool TetheredBullet::ShooterAlive() const { return EntityExtersion::IsAlive(Shooter()); }

Vector3 TetheredBullet::Muzzle() const {
  // The offset is added to the shooter's current position, so the muzzle follows a shooter who
  // moves during the flight.
  Entity* s = Shooter();
  return (s ? s->Position() : Vector3{}) + shootOffset_;
}

void TetheredBullet::ShootTethered(Entity* shooter, const combat::BulletInfo& info) {
  BaseShoot(shooter, info);
  goEndTime = Now() + info.flyTime;
  // Taken at the moment of the shot: a bullet at (1, 2, 1) from a shooter at (1, 0, 0) stores (0,
  // 2, 1). Without a shooter the subtraction gives zero.
  shootOffset_ = node().position() - (shooter ? shooter->Position() : node().position());
  // Cancelled first so that just one timer is pending, the one for this shot.
  CancelInvoke(kAutoReturn);
  Invoke(kAutoReturn, info.flyTime, [this] { AutoReturn(); });
}

bool TetheredBullet::ReturnStep(float returnTime) {
  if (!ShooterAlive()) return true;
  // returnVelocity carries the damping speed from one frame to the next, and Muzzle() is read
  // again each time, so the glide bends towards a moving shooter.
  node().SetPosition(Vector3::SmoothDamp(node().position(), Muzzle(), returnVelocity, returnTime,
                                         context().time().deltaTime));
  // The glide is over when its time has run out, even if the bullet has not quite reached the
  // muzzle.
  return Now() > returnEndTime;
}

float TetheredBullet::PullTime(float speed) const {
  Entity* s = Shooter();
  // The negated test also refuses a NaN speed. A result of 0 makes the pull phase end at the next
  // check. Otherwise 6 units of ground distance at speed 12 last 0.5 seconds.
  if (!s || !(speed > 0)) return 0;
  return foundation::Helper::DistanceFlat(s->Position(), TailPosition()) / speed;
}

void TetheredBullet::PullRole(Entity* target, Vector3 to, float speed) {
  auto* m = target ? target->node().GetComponent<match::RoleMovement>() : nullptr;
  if (m) m->Pull(to, speed);
}

void TetheredBullet::DrawLine() {
  auto* line = lineRenderer.get();
  if (!line) return;
  Vector3 tip = TailPosition();
  Vector3 from = Muzzle();
  // The shooter's end takes the tip's height, which keeps the drawn line level.
  from.y = tip.y;
  line->SetPositionCount(2);
  line->SetPosition(0, from);
  line->SetPosition(1, tip);
}

// ---- hook ----

void HookBullet::OnEnable() {
  TetheredBullet::OnEnable();
  state = State::Go;
  hookRole = nullptr;
  hookRoleOffset = {};
  // A leftover damping speed would push the first steps of the next return.
  returnVelocity = {};
}

void HookBullet::Shoot(Entity* shooter, const combat::BulletInfo& info, Vector3) {
  // The cast gives null for any other config type. The pointer is kept for the whole flight, so
  // the config must outlive the bullet's use of it.
  info_ = dynamic_cast<const HookBulletInfo*>(&info);
  if (!info_) {
    engine::log::ErrorF("HookBullet {0} shot without a HookBulletInfo", node().name());
    Despawn();
    return;
  }
  ShootTethered(shooter, info);
  state = State::Go;
}

void HookBullet::AutoReturn() {
  // The timer and the goEndTime check in Update watch the same deadline. Whichever comes second
  // finds the state already changed and does nothing.
  if (state == State::Go) ReturnWithoutTarget();
}

void HookBullet::OnTriggerEnter(engine::Collider& other) {
  // Contacts count only on the way out, so a hook that is pulling or returning cannot catch a
  // second target.
  if (state == State::Go) Bullet::OnTriggerEnter(other);
}

void HookBullet::OnExplosion(engine::Node* target) {
  Bullet::OnExplosion(target);
  Entity* e = foundation::SceneNodeExtension::GetEntity(target);
  // One shared bit is enough: attributes 6 against a hook mask of 4 give 4 and the target is
  // caught, while a mask of 8 gives 0 and the hook returns empty.
  if (info_ && e && (e->AttrMask & info_->hookAttrMask) != 0)
    ReturnWithTarget(e);
  else
    ReturnWithoutTarget();
}

void HookBullet::ReturnWithoutTarget() {
  StopMove();
  // Without a living shooter there is no muzzle to glide to, so the bullet skips Return and goes
  // straight to Done.
  if (ShooterAlive() && info_) {
    returnEndTime = Now() + info_->returnTime;
    state = State::Return;
  } else {
    state = State::Done;
  }
}

void HookBullet::BindToTarget(Entity* target) {
  if (!target || !info_) return;
  Vector3 pos = node().position();
  Vector3 t = target->Position();
  Vector3 ground{t.x, pos.y, t.z};
  Vector3 d = pos - ground;
  // Only a tip that is too far out is moved, along its own side of the target and at its own
  // height. With a limit of 1, a hook 3 units away is set 1 unit away, and one at 0.5 stays.
  if (d.magnitude() > info_->hookRoleDistance) node().SetPosition(ground + d.normalized() * info_->hookRoleDistance);
}

void HookBullet::ReturnWithTarget(Entity* target) {
  // Has to come before the pull time and the carry offset below, since both are worked out from
  // the bullet's position.
  BindToTarget(target);
  StopMove();
  Entity* s = Shooter();
  if (!ShooterAlive() || !info_ || !target) {
    state = State::Done;
    return;
  }
  Vector3 from = s->Position();
  Vector3 towards = (target->Position() - from).normalized();
  // The destination lies on the line from shooter to target: with the shooter at the origin, the
  // target at (0, 0, 10) and an end distance of 2, the role is pulled to (0, 0, 2).
  PullRole(target, from + towards * info_->distanceToRoleWhileHookEnd, info_->hookRoleSpeed);
  hookRoleEndTime = Now() + PullTime(info_->hookRoleSpeed);
  state = State::HookRole;
  // Keeps the hook at a fixed distance from the role, so Update can carry it along by adding this
  // to the role's position.
  hookRoleOffset = node().position() - target->Position();
  hookRole = engine::Ref<Entity>(target);
}

void HookBullet::Update() {
  Bullet::Update();
  if (!info_) return;
  switch (state) {
    case State::Go:
      if (Now() >= goEndTime) ReturnWithoutTarget();
      break;
    case State::HookRole:
      if (Entity* r = hookRole.get()) node().SetPosition(r->Position() + hookRoleOffset);
      if (Now() >= hookRoleEndTime) state = State::Done;
      break;
    case State::Return:
      if (ReturnStep(info_->returnTime)) state = State::Done;
      break;
    case State::Done: break;
  }
  // Checked after the switch, so a phase that ends in this call also despawns in it and draws no
  // further line.
  if (state == State::Done) {
    Despawn();
    return;
  }
  if (ShooterAlive()) DrawLine();
}

// ---- plunger ----

void PlungleBullet::OnEnable() {
  TetheredBullet::OnEnable();
  state = State::Go;
  pullRoleEndTime = hookRoleEndTime = returnEndTime = 0;
  targetRole = nullptr;
  hookRoleOffset = {};
  returnVelocity = {};
  // A reused renderer may still hold the last shot's two points. With a count of 0 it shows none
  // until DrawLine sets 2 again.
  if (auto* line = lineRenderer.get()) line->SetPositionCount(0);
}

void PlungleBullet::Shoot(Entity* shooter, const combat::BulletInfo& info, Vector3) {
  info_ = dynamic_cast<const PlungleBulletInfo*>(&info);
  if (!info_) {
    engine::log::ErrorF("PlungleBullet {0} shot without a PlungleBulletInfo", node().name());
    Despawn();
    return;
  }
  ShootTethered(shooter, info);
  state = State::Go;
}

void PlungleBullet::AutoReturn() {
  if (state == State::Go) ReturnWithoutPull();
}

void PlungleBullet::OnTriggerEnter(engine::Collider& other) {
  if (state == State::Go) Bullet::OnTriggerEnter(other);
}

void PlungleBullet::OnTakeDamage(Entity* target, bool canBeIgnored) {
  if (info_ && target && (target->AttrMask & info_->stickOnAttrMask) != 0) return;
  Bullet::OnTakeDamage(target, canBeIgnored);
}

void PlungleBullet::OnExplosion(engine::Node* target) {
  Bullet::OnExplosion(target);
  Entity* e = foundation::SceneNodeExtension::GetEntity(target);
  // Hooking is tested before sticking, so a target that matches both masks is dragged when canHook
  // is set and is stuck to when it is not.
  if (info_ && e && info_->canHook && (e->AttrMask & info_->hookAttrMask) != 0)
    ReturnWithHook(e);
  else if (info_ && e && (e->AttrMask & info_->stickOnAttrMask) != 0)
    ReturnWithPull();
  else
    ReturnWithoutPull();
}

void PlungleBullet::ReturnWithoutPull() {
  StopMove();
  if (ShooterAlive() && info_) {
    returnEndTime = Now() + info_->returnTime;
    state = State::Return;
  } else {
    state = State::Done;
  }
}

void PlungleBullet::ReturnWithPull() {
  StopMove();
  Entity* s = Shooter();
  if (!ShooterAlive() || !info_) {
    state = State::Done;
    return;
  }
  if (info_->actionWhenStartPull) info_->actionWhenStartPull->Trigger(s, std::any{});
  // Here the shooter is the one pulled. The tip is the fixed end, so the PullRole state only waits
  // and does not move the bullet.
  PullRole(s, TailPosition(), info_->pullRoleSpeed);
  pullRoleEndTime = Now() + PullTime(info_->pullRoleSpeed);
  state = State::PullRole;
}

void PlungleBullet::ReturnWithHook(Entity* target) {
  if (!ShooterAlive() || !info_ || !target) {
    state = State::Done;
    return;
  }
  // The cast gives null for a target without a match::Role. Update then leaves the plunger where
  // it is and only waits for the end time.
  targetRole = engine::Ref<match::Role>(dynamic_cast<match::Role*>(foundation::SceneNodeExtension::GetRole(&target->node())));
  if (EntityExtersion::IsAlive(target)) {
    PullRole(target, Muzzle(), info_->hookRoleSpeed);
    hookRoleOffset = node().position() - target->Position();
  }
  hookRoleEndTime = Now() + PullTime(info_->hookRoleSpeed);
  state = State::HookRole;
}

void PlungleBullet::Update() {
  Bullet::Update();
  if (!info_) return;
  switch (state) {
    case State::Go:
      if (Now() >= goEndTime) ReturnWithoutPull();
      break;
    case State::PullRole:
      if (Now() >= pullRoleEndTime) state = State::Done;
      break;
    case State::HookRole:
      // The end is tested first, so the plunger is not moved again in the call that finishes the
      // pull.
      if (Now() >= hookRoleEndTime)
        state = State::Done;
      else if (match::Role* r = targetRole.get())
        node().SetPosition(r->node().position() + hookRoleOffset);
      break;
    case State::Return:
      if (ReturnStep(info_->returnTime)) state = State::Done;
      break;
    case State::Done: break;
  }
  if (state == State::Done) {
    Despawn();
    return;
  }
  if (ShooterAlive()) DrawLine();
}

}  // namespace combat
