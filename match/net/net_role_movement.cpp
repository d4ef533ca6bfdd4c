/*
 * Gates a role's movement calls by which client runs them. Flights, stops, jumps, sprints and
 * flashes go on to RoleMovement on the owning client and do nothing elsewhere; Fly and StopFly
 * also pass the change to sync. A pull takes a longer path: the master sends RPCFly, and the
 * owner's handler runs the base Pull. Ownership is read from view, so without one these calls move
 * nothing.
 */
#include "match/net/net_role_movement.h"

#include <cmath>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/node.h"
#include "match/net/net_objects_manager.h"
#include "match/role/role_transform_sync.h"

namespace match {

using engine::Vector3;
using engine::room::SenderRule;
using engine::room::Target;

void NetRoleMovement::DeclareRpcs(engine::room::RpcTable& rpcs) {
  rpcs.Add("RPCFly", &NetRoleMovement::RPCFly, SenderRule::Master);
}

void NetRoleMovement::Awake() {
  RoleMovement::Awake();
  const engine::Node& n = node();
  if (!view) view = engine::Ref<engine::room::RoomView>(n.GetComponent<engine::room::RoomView>());
  if (!sync) sync = engine::Ref<RoleTransformSync>(n.GetComponent<RoleTransformSync>());
}

bool NetRoleMovement::IsOwner() const {
  auto* v = view.get();
  return v && v->isMine();
}

bool NetRoleMovement::IsMaster() const { return NetObjectsManager::Of(context()).IsMaster(); }

void NetRoleMovement::Fly(Vector3 destination, float speed, float maxHeight, bool canBeStopped) {
  // The speed is checked before either step, so a refused flight is neither started here nor
  // replayed through sync.
  if (!IsOwner() || !CheckFlySpeed(speed)) return;
  RoleMovement::Fly(destination, speed, maxHeight, canBeStopped);
  if (auto* s = sync.get()) s->Fly(destination, speed, maxHeight);
}

void NetRoleMovement::StopFly() {
  if (!IsOwner()) return;
  RoleMovement::StopFly();
  if (auto* s = sync.get()) s->StopFly();
}

void NetRoleMovement::Jump(float distance, float speed, float maxHeight, Vector3 direction) {
  if (IsOwner()) RoleMovement::Jump(distance, speed, maxHeight, direction);
}

void NetRoleMovement::Sprint(float distance, float speed, Vector3 direction) {
  if (IsOwner()) RoleMovement::Sprint(distance, speed, direction);
}

void NetRoleMovement::Flash(float distance, Vector3 direction, bool isOrthogonal) {
  if (IsOwner()) RoleMovement::Flash(distance, direction, isOrthogonal);
}

void NetRoleMovement::Pull(Vector3 destination, float speed) {
  if (!IsMaster() || !CheckFlySpeed(speed)) return;
  if (auto* v = view.get()) v->Rpc("RPCFly", Target::All, destination, speed);
}

void NetRoleMovement::RPCFly(Vector3 destination, float speed) {
  if (!IsOwner()) return;
  // One infinite or NaN coordinate is enough to drop the whole pull.
  if (!std::isfinite(destination.x) || !std::isfinite(destination.y) || !std::isfinite(destination.z)) {
    context().logger().Error(engine::Format("{0}: RPCFly to no position, dropped", node().name()));
    return;
  }
  // Calls the base by its qualified name: the override would send another RPCFly on a master that
  // owns the role, and would do nothing on any other owner.
  RoleMovement::Pull(destination, speed);
}

}  // namespace match
