#pragma once
// The room variant of a role's movement: only the owning client flies the role and replays each
// flight to the others through the transform stream's component; a pull is decided by the master
// client ("RPCFly"(destination, speed) to all) and carried out by the owner.
#include "engine/net/room_view.h"
#include "match/role/role_movement.h"

namespace match {

class RoleTransformSync;

class NetRoleMovement : public RoleMovement, public engine::room::RpcTarget {
 public:
  engine::Ref<engine::room::RoomView> view;
  engine::Ref<RoleTransformSync> sync;

  void Fly(engine::Vector3 destination, float speed, float maxHeight, bool canBeStopped) override;
  void StopFly() override;
  void Pull(engine::Vector3 destination, float speed) override;
  void Jump(float distance, float speed, float maxHeight, engine::Vector3 direction) override;
  void Sprint(float distance, float speed, engine::Vector3 direction) override;
  void Flash(float distance, engine::Vector3 direction, bool isOrthogonal) override;

  // From the master only (the dispatcher checks the sender); the owner starts the pull.
  void RPCFly(engine::Vector3 destination, float speed);

  void DeclareRpcs(engine::room::RpcTable& rpcs) override;
  void Awake() override;

 private:
  bool IsOwner() const;
  bool IsMaster() const;
};

}  // namespace match
