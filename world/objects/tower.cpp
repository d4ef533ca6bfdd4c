/*
 * Runs a turret as a small per-frame state machine fed by trigger contacts. Enter and exit
 * maintain targets_, the candidates in range, and Update works on currentTarget. Without a target
 * it spins the head and looks for one; with a usable target it aims and shoots when the interval
 * has passed; with an unusable one it only clears the reference. Each of these takes its own
 * frame, so a newly chosen target is first aimed at in the following Update. Bullets come from the
 * pool and are shot in the name of the scene object's entity.
 */
#include "world/objects/tower.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "combat/bullet/bullet.h"
#include "combat/bullet/bullet_info.h"
#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/math/same_bits.h"
#include "engine/physics/collider.h"
#include "engine/pool/pool.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "world/objects/info_ref.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_visibility.h"

namespace world {

using foundation::EntityExtersion;

void TowerInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "targetAttrMask", targetAttrMask);
  r.ReadAsset(f, "bullet", bullet);
  r.Read(f, "shootInterval", shootInterval);
  r.Read(f, "shootOffset", shootOffset);
  r.Read(f, "rotatoSpeed", rotatoSpeed);
  r.Read(f, "visibleTimeWhenShoot", visibleTimeWhenShoot);
}

foundation::Entity* Tower::Entity() const {
  SceneObjectBase* so = sceneObjectBase.get();
  return so ? so->entity() : nullptr;
}

foundation::Entity* Tower::Creator() const {
  foundation::Entity* e = Entity();
  return e ? e->RootSpawner() : nullptr;
}

void Tower::Awake() {
  if (!sceneObjectBase) sceneObjectBase = engine::Ref<SceneObjectBase>(node().GetComponentInParent<SceneObjectBase>());
  // Depends on the scene object resolved just above, because the visibility component is looked up
  // on that object's node.
  if (!sceneObjectVisible) {
    SceneObjectBase* so = sceneObjectBase.get();
    sceneObjectVisible = engine::Ref<SceneObjectVisibility>(so ? so->node().GetComponent<SceneObjectVisibility>() : nullptr);
  }
}

// Starts each enabling with no candidates and no cooldown, so nothing carries over from an earlier
// use of the same object.
void Tower::OnEnable() {
  currentTarget = {};
  targets_.clear();
  nextShootTime = 0;
}

void Tower::OnTriggerEnter(engine::Collider& other) {
  foundation::Entity* e = foundation::EntityManager::Find(&other.node());
  if (!towerInfo || EntityExtersion::IsIgnoredDamageBy(Entity(), e, true)) return;
  // One shared bit is enough here: a targetAttrMask of 6 accepts an AttrMask of 4. A mask of 0
  // accepts nobody.
  if (!(e->AttrMask & towerInfo->targetAttrMask)) return;
  // An entity may enter with several colliders but is listed once.
  for (auto& t : targets_)
    if (t.get() == e) return;
  targets_.emplace_back(e);
}

void Tower::OnTriggerExit(engine::Collider& other) {
  foundation::Entity* e = foundation::EntityManager::Find(&other.node());
  for (size_t i = 0; i < targets_.size(); ++i)
    if (targets_[i].get() == e) {
      targets_.erase(targets_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

// Valid means alive and still listed in targets_, so a current target that leaves the range
// becomes invalid through OnTriggerExit alone.
bool Tower::IsValid(const foundation::Entity* e) const {
  if (!e || EntityExtersion::IsDead(e)) return false;
  return std::any_of(targets_.begin(), targets_.end(), [e](const auto& t) { return t.get() == e; });
}

bool Tower::IsVisible(const foundation::Entity* e) const {
  return EntityExtersion::CanSee(Creator(), e, true) || EntityExtersion::IsVisible(e);
}

// Keeps the current target while it is usable, otherwise takes the nearest visible candidate. Dead
// or vanished entries are erased on the way, but hidden ones stay listed because they may become
// visible without entering again.
foundation::Entity* Tower::ChooseTarget() {
  if (targets_.empty()) return nullptr;
  foundation::Entity* cur = currentTarget.get();
  if (IsValid(cur) && IsVisible(cur)) return cur;
  foundation::Entity* best = nullptr;
  float bestDistance = std::numeric_limits<float>::max();
  const engine::Vector3 here = node().position();
  // Walking backwards lets an erase at i leave the indices still to be visited unchanged.
  for (size_t i = targets_.size(); i-- > 0;) {
    foundation::Entity* e = targets_[i].get();
    if (!e || EntityExtersion::IsDead(e)) {
      targets_.erase(targets_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (!IsVisible(e)) continue;
    const float d = engine::Vector3::Distance(here, e->node().position());
    // The strict comparison gives a tie to the entry seen first, which is the later one in the
    // list: for distances 5, 3, 3 the last entry wins.
    if (d < bestDistance) {
      bestDistance = d;
      best = e;
    }
  }
  return best;
}

float Tower::AimAngle(engine::Vector3 point) const {
  engine::Vector3 d = point - node().position();
  // Dropping the height makes the angle a pure heading, so a target above or below the turret does
  // not tilt the aim.
  d.y = 0;
  return engine::Vector3::SignedAngle(engine::Vector3::forward(), d, engine::Vector3::up());
}

void Tower::TurnHead(engine::Vector3 point) {
  // The head turns about its local z axis, against the sense of AimAngle: a heading of 0 gives 90,
  // 90 gives 0 and -90 gives 180.
  if (engine::Node* h = head.get()) h->SetLocalRotation(engine::Quaternion::Euler(0, 0, 90 - AimAngle(point)));
}

void Tower::Update() {
  if (!towerInfo) return;
  foundation::Entity* target = currentTarget.get();
  if (!target) {
    if (engine::Node* h = head.get()) {
      const float angle = towerInfo->rotatoSpeed * context().time().deltaTime;
      if (!spinKnown_ || !engine::SameBits(angle, spinAngle_)) {
        spinTurn_ = engine::Quaternion::Euler(0, 0, angle);
        spinAngle_ = angle;
        spinKnown_ = true;
      }
      h->SetLocalRotation(h->localRotation() * spinTurn_);  // as Rotate does, in local space
    }
    currentTarget = engine::Ref<foundation::Entity>(ChooseTarget());
    return;
  }
  if (IsValid(target) && IsVisible(target)) {
    TurnHead(target->node().position());
    const double now = context().time().time;
    // The next shot is counted from the frame that fired, so late frames are not caught up: with
    // an interval of 0.5, a shot at 10.1 allows the next after 10.6. The cooldown survives a
    // change of target, and it also starts when Shoot gives up early, which limits the
    // missing-bullet error to once per interval.
    if (now > nextShootTime) {
      Shoot(*target);
      nextShootTime = now + towerInfo->shootInterval;
    }
    return;
  }
  currentTarget = {};
}

void Tower::Shoot(foundation::Entity& target) {
  const combat::BulletInfo* b = towerInfo->bullet;
  if (!b || b->objectTemplate.empty()) {
    engine::log::ErrorF("{0}: the turret has no bullet to shoot", node().name());
    return;
  }
  // Only the heading is used, so the muzzle offset turns about the up axis: at 90 degrees its
  // forward part points toward +x and its height is unchanged.
  const engine::Quaternion aim = engine::Quaternion::Euler(0, AimAngle(target.node().position()), 0);
  const engine::Vector3 muzzle = node().position() + aim * towerInfo->shootOffset;
  engine::Node* n = context().Service<engine::Pool>().Spawn(b->objectTemplate, muzzle, aim);
  if (!n) return;
  if (auto* s = n->GetComponent<combat::IShootable<combat::BulletInfo>>())
    s->Shoot(Entity(), *b, engine::Vector3::zero());
  else
    engine::log::ErrorF("Bullet {0} can not be shot with this config kind", n->name());
  if (SceneObjectVisibility* v = sceneObjectVisible.get()) v->KeepVisible(towerInfo->visibleTimeWhenShoot);
}

void Tower::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  // The data key is "info", although the field is towerInfo.
  ReadInfoRef(f, scope, "info", towerInfo);
  scope.ReadComponentRef(f, "sceneObjectBase", sceneObjectBase);
  scope.ReadNodeRef(f, "head", head);
  scope.ReadComponentRef(f, "sceneObjectVisible", sceneObjectVisible);
}

}  // namespace world
