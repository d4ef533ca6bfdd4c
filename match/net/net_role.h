#pragma once
// The room behaviour beside every role: the owner moves it (a remote role follows its transform
// stream) and feeds the stream with velocity and facing; a role whose view passes to this client
// is taken over (state cleared, movement on, a robot's bot started).
#include "engine/math/vector.h"
#include "engine/net/room_view.h"
#include "match/role/yaw_cache.h"

namespace match {

class Role;
class RoleMovement;
class RoleTransformSync;

class NetRole : public engine::room::RoomBehaviour {
 public:
  engine::Ref<engine::room::RoomView> view;
  engine::Ref<RoleTransformSync> sync;
  engine::Ref<RoleMovement> movement;
  engine::Ref<Role> role;
  engine::Vector3 lastPosition;

  // The owner's ground velocity: the fly velocity while flying, else this frame's displacement
  // over its duration (zero for a frame of zero duration).
  engine::Vector2 GetVelocity() const;

  void Awake() override;
  void OnEnable() override;
  void Start() override;
  void Update() override;
  // Called by the follow step, which runs just before this one each frame and asks the same
  // view: the view became this client's, so the idle of a copy ends in time for this frame.
  void WakeForOwnership() { SetUpdateIdle(false); }
  // Runs every frame, as before it learnt to idle on the others' copies (for comparisons).
  void NeverIdle() {
    idleAllowed_ = false;
    SetUpdateIdle(false);
  }
  void OnOwnershipTransferred(engine::room::RoomView& v, const engine::room::Player& newOwner,
                              const engine::room::Player& previousOwner) override;
  void OnConnectedToMaster() override;

 private:
  bool IsOwner() const;
  void EnableMovementByOwnership();

  YawCache yaw_;
  bool idleAllowed_ = true;
};

}  // namespace match
