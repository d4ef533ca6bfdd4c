#pragma once
// The role's transform stream, the one observed component of the role's room view. The owner
// writes its ground velocity, facing and ground position at the serialize rate; every other client
// follows with half-age extrapolation, glides at the last streamed speed (jumps beyond
// teleportDistance), turns at rotatoSpeed (snaps beyond rotatoThreshold), freezes after 1 s of
// silence, and replays the owner's flights from "RPCFly"/"RPCStopFly" advanced by their age.
#include <cstdint>

#include "engine/core/component.h"
#include "engine/math/vector.h"
#include "engine/net/room_view.h"
#include "match/role/role_fly.h"
#include "match/role/yaw_cache.h"

namespace match {

class NetRole;

class RoleTransformSync : public engine::Component, public engine::room::RpcTarget, public engine::room::RoomObserved {
 public:
  static constexpr double kFreezeAfter = 1.0;

  engine::Ref<engine::room::RoomView> view;
  float teleportDistance = 2;
  float rotatoThreshold = 30;
  float rotatoSpeed = 720;

  engine::Vector2 NetVelocity() const { return netVelocity_; }
  // Keeps the length of a non-zero value as the speed of later glides.
  void SetNetVelocity(engine::Vector2 v);
  int16_t NetFacingDir = 0;  // yaw in whole degrees

  engine::Vector2 netPosition() const { return netPosition_; }
  double lastReceiveTime() const { return lastReceiveTime_; }
  float lastSpeed() const { return lastSpeed_; }
  bool isFly() const { return isFly_; }

  void OnRoomSerializeView(engine::room::RoomStream& stream, const engine::room::MessageInfo& info) override;
  // Owner-side senders of the flight replay.
  void Fly(engine::Vector3 destination, float speed, float height);
  void StopFly();
  void RPCFly(engine::Vector3 from, engine::Vector3 destination, float speed, float height,
              const engine::room::MessageInfo& info);
  void RPCStopFly(engine::Vector3 position, const engine::room::MessageInfo& info);
  void SetPosition(engine::Vector2 ground);
  void SetRotation(int16_t dir);
  // The next still step is worked out in full, as if none had been kept (for comparisons).
  void ForgetStill() { rest_.stamp = 0; }
  // Whether the role's room behaviour, asking the view `v` in this frame's pass after this
  // component's step, may idle: the step asks the same view every frame before it and ends
  // the idle once the view is this client's.
  bool WatchOwnershipFor(NetRole& r, const engine::room::RoomView* v);

  void DeclareRpcs(engine::room::RpcTable& rpcs) override;
  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDisable() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  bool IsOwner() const;
  double ServerTime() const;
  void FollowStep(float dt);
  // The glide and turn; false when the stream is too old to follow.
  bool Follow(engine::Node& n, float dt);
  void FlyStep(float dt);
  // Logs once per component that a peer sent values that are no numbers.
  void RefuseNonFinite(const char* what);

  engine::Vector2 netVelocity_;
  RoleFly fly_;
  engine::Vector2 netPosition_;
  double lastReceiveTime_ = 0;
  float lastSpeed_ = 0;
  bool isFly_ = false;
  bool nonFiniteLogged_ = false;
  int64_t steppedFrame_ = -1;  // the frame of the last step, beside what the step reads first
  YawCache yaw_;
  YawRotation turn_;
  // The inputs of the last still step that left the node's pose as it found it, with the pose
  // stamp read before it (0: none). A still step reads the clock only to freeze, which leaves the
  // pose too, so while these and the pose hold, the next one would leave the pose as well.
  struct StillInputs {
    uint32_t stamp = 0;
    engine::Vector2 position;
    int32_t facing = 0;
    float dt = 0, rotatoSpeed = 0, rotatoThreshold = 0, teleportDistance = 0, lastSpeed = 0;
  };
  StillInputs StillNow(uint32_t stamp, float dt) const;
  StillInputs rest_;
  // The idle room behaviour that waits for the view to become this client's.
  engine::Ref<NetRole> idleWatcher_;
  [[gnu::noinline]] void WakeWatcher();
};

}  // namespace match
