#include "match/net/net_role.h"

#include <cmath>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "match/role/role.h"
#include "match/role/role_transform_sync.h"

namespace match {

void NetRole::Awake() {
  const engine::Node& n = node();
  if (!view) view = engine::Ref<engine::room::RoomView>(n.GetComponent<engine::room::RoomView>());
  if (!sync) sync = engine::Ref<RoleTransformSync>(n.GetComponent<RoleTransformSync>());
  if (!movement) movement = engine::Ref<RoleMovement>(n.GetComponent<RoleMovement>());
  if (!role) role = engine::Ref<Role>(n.GetComponent<Role>());
}

bool NetRole::IsOwner() const {
  auto* v = view.get();
  return v && v->isMine();
}

void NetRole::EnableMovementByOwnership() {
  if (auto* m = movement.get()) m->SetEnabled(IsOwner());
}

void NetRole::Start() {
  EnableMovementByOwnership();
  lastPosition = node().position();
}

engine::Vector2 NetRole::GetVelocity() const {
  auto* m = movement.get();
  if (m && m->IsFlying()) {
    engine::Vector3 v = m->Velocity();
    return {v.x, v.z};
  }
  engine::Vector3 p = node().position();
  engine::Vector2 d{p.x - lastPosition.x, p.z - lastPosition.z};
  float dt = context().time().deltaTime;
  if (!(dt > 0) || (d.x == 0 && d.y == 0)) return {};
  // Direction times (length / duration) is the displacement over the duration.
  return {d.x / dt, d.y / dt};
}

void NetRole::OnEnable() {
  RoomBehaviour::OnEnable();
  // Enabled on its own, it may come after components that run between it and its follow step.
  SetUpdateIdle(false);
}

void NetRole::Update() {
  if (!IsOwner()) {
    // A copy of another client's role has nothing to do until its view becomes this client's.
    // The follow step asks the same view every frame just before this one (it ran in this
    // frame's pass already), and ends the idle when it finds the view this client's.
    if (idleAllowed_)
      if (auto* s = sync.get(); s && s->WatchOwnershipFor(*this, view.get())) SetUpdateIdle(true);
    return;
  }
  if (auto* s = sync.get()) {
    s->SetNetVelocity(GetVelocity());
    float yaw = yaw_.Of(node());
    yaw = std::fmod(yaw, 360.0f);
    if (yaw < 0) yaw += 360;
    s->NetFacingDir = static_cast<int16_t>(static_cast<int>(yaw));
  }
  lastPosition = node().position();
}

void NetRole::OnOwnershipTransferred(engine::room::RoomView& v, const engine::room::Player& newOwner,
                                     const engine::room::Player& previousOwner) {
  (void)previousOwner;
  if (&v != view.get() || !newOwner.isLocal) return;
  Role* r = role.get();
  if (r && r->state()) r->state()->Clear();
  EnableMovementByOwnership();
  if (r && r->IsRobot && r->ai()) r->ai()->Run();
}

void NetRole::OnConnectedToMaster() { EnableMovementByOwnership(); }

}  // namespace match
