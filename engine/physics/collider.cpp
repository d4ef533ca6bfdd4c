/*
 * Holds the shape settings of sphere, box and capsule colliders and keeps the PhysicsWorld service
 * informed of them. Enabling registers a collider and disabling unregisters it. Setters store the
 * value first and then notify the world, but only while slot_ is not negative. Bounds and
 * single-collider raycasts are answered by the world, and only for an active collider.
 */
#include "engine/physics/collider.h"

#include <cmath>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/physics/physics_world.h"

namespace engine {

Node* RaycastHit::node() const { return collider ? &collider->node() : nullptr; }
Node* Collision::node() const { return collider ? &collider->node() : nullptr; }

// The world is told only if the collider still has a slot, and is looked up in a way that allows
// for it being absent.
Collider::~Collider() {
  if (slot_ >= 0)
    if (auto* w = context().FindService<PhysicsWorld>()) w->Forget(*this);
}

int Collider::layer() const { return node().layer(); }

void Collider::SetIsTrigger(bool on) {
  isTrigger_ = on;
  if (slot_ < 0) return;
  if (auto* w = context().FindService<PhysicsWorld>()) w->TriggerChanged(*this);
}

void Collider::SetCenter(Vector3 c) {
  center_ = c;
  ShapeChanged();
}

void Collider::ShapeChanged() {
  if (slot_ < 0) return;
  if (auto* w = context().FindService<PhysicsWorld>()) w->ShapeChanged(*this);
}

// Without a world or while inactive, the result is a zero-size box at the node's position, with
// center_ left out. Otherwise this collider is synced first, so that the bounds are read after the
// sync.
Bounds Collider::bounds() const {
  auto* w = context().FindService<PhysicsWorld>();
  if (!w || !active_) return Bounds(node().position(), Vector3::zero());
  w->SyncOne(const_cast<Collider&>(*this));
  return w->BoundsOf(*this);
}

// When there is no world or the collider is inactive, this returns false and leaves hit untouched.
bool Collider::Raycast(const Ray& ray, RaycastHit& hit, float maxDistance) {
  auto* w = context().FindService<PhysicsWorld>();
  return w && active_ && w->RaycastOne(*this, ray, hit, maxDistance);
}

void Collider::OnEnable() { context().Service<PhysicsWorld>().Register(*this); }

void Collider::OnDisable() {
  if (auto* w = context().FindService<PhysicsWorld>()) w->Unregister(*this);
}

void Collider::Load(const nlohmann::json& fields, LoadScope& scope) {
  // Starts from the current value, so a missing field keeps it, and goes through the setter so a
  // collider with a slot reports the change.
  bool trigger = isTrigger_;
  scope.Read(fields, "isTrigger", trigger);
  SetIsTrigger(trigger);
  scope.Read(fields, "center", center_);
}

SphereCollider::SphereCollider() : Collider(Shape::Sphere) {
  static const std::string kName = "SphereCollider";
  SetTypeName(kName);
}

void SphereCollider::SetRadius(float r) {
  // A negative radius becomes 0, and so does NaN, since fmax returns its other operand.
  radius_ = std::fmax(r, 0.0f);
  ShapeChanged();
}

void SphereCollider::Load(const nlohmann::json& fields, LoadScope& scope) {
  Collider::Load(fields, scope);
  scope.ReadNonNegative(fields, "radius", radius_);
}

BoxCollider::BoxCollider() : Collider(Shape::Box) {
  static const std::string kName = "BoxCollider";
  SetTypeName(kName);
}

void BoxCollider::SetSize(Vector3 s) {
  // Size (-2, 1, 3) is stored as (2, 1, 3). BoxContains needs this, as a negative half extent
  // would contain nothing.
  size_ = Vector3::Abs(s);
  ShapeChanged();
}

void BoxCollider::Load(const nlohmann::json& fields, LoadScope& scope) {
  Collider::Load(fields, scope);
  scope.ReadNonNegative(fields, "size", size_);
}

CapsuleCollider::CapsuleCollider() : Collider(Shape::Capsule) {
  static const std::string kName = "CapsuleCollider";
  SetTypeName(kName);
}

void CapsuleCollider::SetRadius(float r) {
  radius_ = std::fmax(r, 0.0f);
  ShapeChanged();
}

void CapsuleCollider::SetHeight(float h) {
  height_ = std::fmax(h, 0.0f);
  ShapeChanged();
}

void CapsuleCollider::SetDirection(int axis) {
  if (axis < 0 || axis > 2) {
    log::ErrorF("CapsuleCollider {0}: direction {1} is not 0, 1 or 2", node().name(), axis);
    return;
  }
  direction_ = axis;
  ShapeChanged();
}

void CapsuleCollider::Load(const nlohmann::json& fields, LoadScope& scope) {
  Collider::Load(fields, scope);
  scope.ReadNonNegative(fields, "radius", radius_);
  scope.ReadNonNegative(fields, "height", height_);
  // Read into a copy, so an axis outside 0..2 is reported and direction_ keeps its value.
  int d = direction_;
  if (scope.Read(fields, "direction", d)) {
    if (d < 0 || d > 2)
      scope.Error("direction", "must be 0 (x), 1 (y) or 2 (z)");
    else
      direction_ = d;
  }
}

bool BoxContains(const BoxCollider& box, Vector3 worldPoint) {
  // Moving the point into the node's space lets plain axis comparisons serve for a rotated or
  // scaled box.
  Vector3 local = box.node().InverseTransformPoint(worldPoint) - box.center();
  Vector3 h = box.size() * 0.5f;
  // The faces count as outside: with size 2 the half extent is 1, so local x 0.99 passes and 1
  // does not. A box with a zero side contains no point.
  return std::fabs(local.x) < h.x && std::fabs(local.y) < h.y && std::fabs(local.z) < h.z;
}

}  // namespace engine
