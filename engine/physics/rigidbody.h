#pragma once
// A body: marks its node's colliders (and those of its descendants without a body of their own)
// as one moving thing. There are no dynamics: a body moves only with its node, and its velocity
// is measured from that movement at every fixed step. Contacts are reported only for pairs where
// at least one side has a body, as the platform does.
#include <cstdint>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/vector.h"

namespace engine {

class PhysicsWorld;

class Rigidbody : public Component {
 public:
  Rigidbody();
  ~Rigidbody() override;

  // Kept for data and callers; every body is moved kinematically here.
  bool isKinematic() const { return isKinematic_; }
  void SetIsKinematic(bool on) { isKinematic_ = on; }
  bool useGravity() const { return useGravity_; }
  void SetUseGravity(bool on) { useGravity_ = on; }
  float mass() const { return mass_; }
  void SetMass(float m) { mass_ = m > 0 ? m : mass_; }

  // World units per second over the last fixed step (zero until it has moved for one step).
  Vector3 velocity() const { return velocity_; }
  Vector3 position() const;
  void MovePosition(Vector3 p);

  void OnEnable() override;
  void OnDisable() override;
  void Load(const nlohmann::json& fields, LoadScope& scope) override;

 private:
  friend class PhysicsWorld;
  bool isKinematic_ = true;
  bool useGravity_ = false;
  float mass_ = 1.0f;
  Vector3 velocity_;
  int32_t slot_ = -1;  // in the world's bodies, which keep its last position
  // The world's entries of the colliders this body carries, in slot order: enabling and disabling
  // a body visits these, not every collider of the world.
  std::vector<int32_t> colliderSlots_;
};

}  // namespace engine
