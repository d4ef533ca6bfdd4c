/*
 * Ties a body to the physics world while its component is enabled and reads its settings; the pose
 * is the node's own, so moving the body moves the node.
 */
#include "engine/physics/rigidbody.h"

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/physics/physics_world.h"

namespace engine {

Rigidbody::Rigidbody() {
  static const std::string kName = "Rigidbody";
  SetTypeName(kName);
}

Rigidbody::~Rigidbody() {
  if (slot_ >= 0)
    if (auto* w = context().FindService<PhysicsWorld>()) w->Unregister(*this);
}

Vector3 Rigidbody::position() const { return node().position(); }

void Rigidbody::MovePosition(Vector3 p) { node().SetPosition(p); }

void Rigidbody::OnEnable() { context().Service<PhysicsWorld>().Register(*this); }

void Rigidbody::OnDisable() {
  if (auto* w = context().FindService<PhysicsWorld>()) w->Unregister(*this);
}

void Rigidbody::Load(const nlohmann::json& fields, LoadScope& scope) {
  scope.Read(fields, "isKinematic", isKinematic_);
  scope.Read(fields, "useGravity", useGravity_);
  // Read into a copy, so that a rejected value leaves the old mass: with 0 the error is reported
  // and mass_ stays 1.
  float m = mass_;
  if (scope.Read(fields, "mass", m)) {
    if (m > 0)
      mass_ = m;
    else
      scope.Error("mass", "must be positive");
  }
}

}  // namespace engine
