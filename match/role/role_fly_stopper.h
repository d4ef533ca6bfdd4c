#pragma once
// Ends a stoppable flight (a sprint) when the role touches a wall: a collider on one of the
// config's flyStopMask layers whose node carves the navigation mesh.
#include "engine/core/component.h"
#include "engine/core/object.h"

namespace match {

class RoleMovement;
class RoleConfig;

class RoleFlyStopper : public engine::Component {
 public:
  engine::Ref<RoleMovement> movement;
  // The role's config; found on the role when unset.
  const RoleConfig* config = nullptr;

  void Awake() override;
  // The role's collider is solid, so a wall's contact arrives as a collision; both count.
  void OnTriggerEnter(engine::Collider& other) override;
  void OnCollisionEnter(engine::Collision& c) override;

 private:
  void OnContact(engine::Collider& other);
};

}  // namespace match
