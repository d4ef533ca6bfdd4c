#include "match/role/role_movement.h"

#include <cmath>

#include "engine/core/node.h"
#include "engine/math/quaternion.h"
#include "engine/nav/nav_mesh_agent.h"

namespace match {

engine::NavMeshAgent* RoleMovement::agent() const { return node().GetComponent<engine::NavMeshAgent>(); }

engine::Vector3 RoleMovement::Velocity() const {
  if (IsFlying()) return {};
  auto* a = agent();
  return a ? a->velocity() : engine::Vector3{};
}

bool RoleMovement::IsMoveStopped() const {
  engine::Vector3 v = Velocity();
  return v.x == 0 && v.y == 0 && v.z == 0;
}

void RoleMovement::Stop() {
  if (auto* a = agent()) a->SetVelocity({});
}

void RoleMovement::FacingTo(engine::Vector3 dir) {
  if (dir.x == 0 && dir.z == 0) return;
  float yaw = std::atan2(dir.x, dir.z) * 57.29578f;
  node().SetRotation(engine::Quaternion::Euler(0, yaw, 0));
}

}  // namespace match
