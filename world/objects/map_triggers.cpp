/*
 * Turns trigger contacts into instant actions or burning, and spins a node each frame. The two
 * generic volumes differ in memory: ColliderTrigger filters a contact afresh on entry and on exit,
 * while ColliderTrigger2 lists the colliders inside and runs its leave action only for a listed
 * one. Fire and Rotator share no state with them. References come from data through Load, and Fire
 * looks its scene object up in Awake only when none is set.
 */
#include "world/objects/map_triggers.h"

#include <any>

#include <nlohmann/json.hpp>

#include "combat/skill/entity_action.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/math/same_bits.h"
#include "engine/physics/collider.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_interfaces.h"
#include "foundation/helpers/scene_node_extension.h"
#include "world/objects/info_ref.h"
#include "world/scene_objects/scene_object_base.h"

namespace world {

// ---- ColliderTrigger ----

foundation::Entity* ColliderTrigger::Counting(engine::Collider& other) const {
  if (!foundation::SceneNodeExtension::IsInMask(&other.node(), mask)) return nullptr;
  foundation::Entity* e = foundation::EntityManager::Find(&other.node());
  // All bits of attrMask must be present: with attrMask 6, an AttrMask of 14 passes because 14 & 6
  // is 6, while 4 fails because 4 & 6 is 4.
  if (!e || (e->AttrMask & attrMask) != attrMask) return nullptr;
  return e;
}

void ColliderTrigger::Fire(const combat::TriggerableEntityActionInfo* action, engine::Collider& other) {
  if (!action) return;
  foundation::Entity* e = Counting(other);
  if (!e) return;
  // A fixed target only replaces the receiver; the collider must still belong to an entity that
  // passes the filter.
  foundation::Entity* target = who.get();
  action->Trigger(target ? target : e, std::any());
}

void ColliderTrigger::OnTriggerEnter(engine::Collider& other) { Fire(enterAction, other); }
void ColliderTrigger::OnTriggerExit(engine::Collider& other) { Fire(leaveAction, other); }

void ColliderTrigger::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "who", who);
  ReadInfoRef(f, scope, "enterAction", enterAction);
  ReadInfoRef(f, scope, "leaveAction", leaveAction);
  scope.ReadLayerMask(f, "mask", mask);
  scope.Read(f, "attrMask", attrMask);
}

// ---- ColliderTrigger2 ----

void ColliderTrigger2::OnTriggerEnter(engine::Collider& other) {
  for (auto& c : colliders_)
    if (c.get() == &other) return;
  // Returning before the collider is listed also keeps its exit silent, since OnTriggerExit acts
  // only on listed colliders.
  if (ignoreCreater) {
    SceneObjectBase* so = sceneObject.get();
    foundation::Entity* e = so ? so->entity() : nullptr;
    if (e && e->RootSpawnerObj() == &other.node()) return;
  }
  colliders_.emplace_back(&other);
  if (enterAction) enterAction->Trigger(foundation::EntityManager::Find(&other.node()), std::any());
}

// Erases the entry before running the action, so ColliderCount() has already dropped by then. An
// entry whose collider is gone is removed without an action.
void ColliderTrigger2::Leave(size_t i) {
  engine::Collider* c = colliders_[i].get();
  colliders_.erase(colliders_.begin() + static_cast<std::ptrdiff_t>(i));
  if (c && leaveAction) leaveAction->Trigger(foundation::EntityManager::Find(&c->node()), std::any());
}

void ColliderTrigger2::OnTriggerExit(engine::Collider& other) {
  for (size_t i = 0; i < colliders_.size(); ++i)
    if (colliders_[i].get() == &other) {
      Leave(i);
      return;
    }
}

void ColliderTrigger2::OnDestroy() {
  // Whatever is still inside leaves now. Going from the back keeps the remaining indices right
  // while Leave erases.
  for (size_t i = colliders_.size(); i-- > 0;) Leave(i);
}

void ColliderTrigger2::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadInfoRef(f, scope, "enterAction", enterAction);
  ReadInfoRef(f, scope, "leaveAction", leaveAction);
  scope.ReadComponentRef(f, "sceneObject", sceneObject);
  scope.Read(f, "ignoreCreater", ignoreCreater);
}

// ---- Fire ----

void Fire::Awake() {
  if (!sceneObjectBase) sceneObjectBase = engine::Ref<SceneObjectBase>(node().GetComponentInParent<SceneObjectBase>());
}

void Fire::OnTriggerEnter(engine::Collider& other) {
  foundation::Entity* e = foundation::EntityManager::Find(&other.node());
  foundation::IBurnable* b = e ? e->Burnable() : nullptr;
  if (!b) return;
  // Measured between the two node positions, height included; a distance of exactly 1 still burns.
  if (engine::Vector3::Distance(other.node().position(), node().position()) > BurnDistance) return;
  SceneObjectBase* so = sceneObjectBase.get();
  b->Burn(so ? so->entity() : nullptr);
}

void Fire::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.ReadComponentRef(f, "sceneObjectBase", sceneObjectBase); }

// ---- Rotator ----

void Rotator::Update() {
  engine::Node* n = rotateSceneNode.get();
  if (!n) return;
  const float angle = rotatoSpeed * context().time().deltaTime;
  // turnKnown_ forces the first computation, because the cached angle and axis mean nothing before
  // it. At speed 120 and a deltaTime of 0.02 the angle is 2.4.
  if (!turnKnown_ || !engine::SameBits(angle, turnAngle_) || !engine::SameBits(rotatoAxis, turnAxis_)) {
    turn_ = engine::Quaternion::AngleAxis(angle, rotatoAxis);
    turnAngle_ = angle;
    turnAxis_ = rotatoAxis;
    turnKnown_ = true;
  }
  n->SetLocalRotation(n->localRotation() * turn_);
}

void Rotator::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadNodeRef(f, "rotateSceneNode", rotateSceneNode);
  scope.Read(f, "rotatoSpeed", rotatoSpeed);
  scope.Read(f, "rotatoAxis", rotatoAxis);
}

}  // namespace world
