#include "match/role/role_transform_sync.h"

#include <cmath>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/math/quaternion.h"
#include "engine/math/same_bits.h"
#include "engine/net/room_client.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/net/net_role.h"

namespace match {

using engine::Vector2;
using engine::Vector3;
using engine::room::SenderRule;
using engine::room::Target;

namespace {
bool Finite(float v) { return std::isfinite(v); }
bool Finite(Vector2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
bool Finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
Vector2 Ground(Vector3 p) { return {p.x, p.z}; }
// std::fmin without the library call, as the library answers on this target: a NaN gives way to
// the other operand, and of two that compare equal the second is taken.
float Fmin(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return a < b ? a : b;
}
}  // namespace

void RoleTransformSync::DeclareRpcs(engine::room::RpcTable& rpcs) {
  rpcs.Add("RPCFly", &RoleTransformSync::RPCFly, SenderRule::Owner);
  rpcs.Add("RPCStopFly", &RoleTransformSync::RPCStopFly, SenderRule::Owner);
}

void RoleTransformSync::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadNonNegative(f, "teleportDistance", teleportDistance);
  scope.ReadNonNegative(f, "rotatoThreshold", rotatoThreshold);
  scope.ReadNonNegative(f, "rotatoSpeed", rotatoSpeed);
}

void RoleTransformSync::Awake() {
  if (!view) view = engine::Ref<engine::room::RoomView>(node().GetComponent<engine::room::RoomView>());
}

void RoleTransformSync::Start() {
  lastReceiveTime_ = ServerTime();
  netPosition_ = Ground(node().position());
}

bool RoleTransformSync::IsOwner() const {
  auto* v = view.get();
  return v && v->isMine();
}

double RoleTransformSync::ServerTime() const {
  auto* room = context().FindService<engine::room::RoomClient>();
  return room ? room->serverTime() : context().time().realtimeSinceStartup;
}

void RoleTransformSync::SetNetVelocity(Vector2 v) {
  netVelocity_ = v;
  float len = v.magnitude();
  if (len > 0) lastSpeed_ = len;
}

void RoleTransformSync::RefuseNonFinite(const char* what) {
  if (nonFiniteLogged_) return;
  nonFiniteLogged_ = true;
  context().logger().Warning(engine::Format("{0}: {1} that is no finite number, dropped", node().name(), what));
}

void RoleTransformSync::OnRoomSerializeView(engine::room::RoomStream& stream, const engine::room::MessageInfo& info) {
  if (stream.isWriting()) {
    Vector3 p = node().position();
    stream.SendNext(netVelocity_);
    stream.SendNext(NetFacingDir);
    stream.SendNext(Vector2{p.x, p.z});
    return;
  }
  if (lastReceiveTime_ >= info.sentServerTime) return;
  // Values read before a bad one stay applied, as the stream reads them in order.
  Vector2 velocity;
  if (!stream.ReceiveNext(velocity)) return;
  if (!Finite(velocity)) return RefuseNonFinite("a streamed velocity");
  SetNetVelocity(velocity);
  int16_t facing = 0;
  if (!stream.ReceiveNext(facing)) return;
  NetFacingDir = facing;
  Vector2 position;
  if (!stream.ReceiveNext(position)) return;
  if (!Finite(position)) return RefuseNonFinite("a streamed position");
  netPosition_ = position;
  lastReceiveTime_ = info.sentServerTime;
}

void RoleTransformSync::Update() {
  const engine::Time& t = context().time();
  steppedFrame_ = t.frameCount;
  if (IsOwner()) {
    if (idleWatcher_) WakeWatcher();
    return;
  }
  float dt = t.deltaTime;
  if (isFly_)
    FlyStep(dt);
  else
    FollowStep(dt);
}

void RoleTransformSync::WakeWatcher() {
  NetRole* r = idleWatcher_.get();
  idleWatcher_ = {};
  if (r) r->WakeForOwnership();
}

void RoleTransformSync::OnDisable() {
  // Stepping no more, it could not tell the watcher of a change.
  steppedFrame_ = -1;
  if (idleWatcher_) WakeWatcher();
}

bool RoleTransformSync::WatchOwnershipFor(NetRole& r, const engine::room::RoomView* v) {
  if (!v || v != view.get() || &r.node() != &node() || steppedFrame_ != context().time().frameCount) return false;
  // One watcher at a time: another one waiting keeps running.
  if (NetRole* w = idleWatcher_.get(); w && w != &r) return false;
  idleWatcher_ = engine::Ref<NetRole>(&r);
  return true;
}

RoleTransformSync::StillInputs RoleTransformSync::StillNow(uint32_t stamp, float dt) const {
  static_assert(sizeof(StillInputs) == 9 * 4, "compared as bytes: no padding");
  return {stamp, netPosition_, NetFacingDir, dt, rotatoSpeed, rotatoThreshold, teleportDistance, lastSpeed_};
}

void RoleTransformSync::FollowStep(float dt) {
  engine::Node& n = node();
  if (netVelocity_.x != 0 || netVelocity_.y != 0) {
    rest_.stamp = 0;
    Follow(n, dt);
    return;
  }
  // A role standing where its stream stopped, facing its way, stays whatever the stream's age:
  // the clock is not asked.
  const Vector3 p = n.position();  // the pose is worked out: its stamp holds from here
  const uint32_t stamp = n.poseStamp();
  // A copy at rest on its target whose facing reads a hair under the streamed degree is turned
  // onto the very rotation it has, frame after frame: once is enough.
  if (rest_.stamp == stamp && engine::SameBits(rest_, StillNow(stamp, dt)) && n.PoseUnchangedSince(stamp)) return;
  if (p.x == netPosition_.x && p.z == netPosition_.y) {
    const int diff = NetFacingDir - static_cast<int>(yaw_.Of(n));
    if (diff == 0) return;
  }
  rest_.stamp = 0;
  // Frozen, nothing is kept: a message with the same values thaws it.
  if (!Follow(n, dt)) return;
  if (n.PoseUnchangedSince(stamp)) rest_ = StillNow(stamp, dt);
}

bool RoleTransformSync::Follow(engine::Node& n, float dt) {
  double elapsed = ServerTime() - lastReceiveTime_;
  if (elapsed > kFreezeAfter) return false;
  Vector2 target = netPosition_;
  if (netVelocity_.x != 0 || netVelocity_.y != 0) target = netPosition_ + netVelocity_ * static_cast<float>(elapsed / 2);
  Vector3 p = n.position();
  Vector2 cur{p.x, p.z};
  if (cur.x != target.x || cur.y != target.y) {
    float d = Vector2::Distance(cur, target);
    if (d > teleportDistance) {
      SetPosition(target);
    } else {
      // Vector2::MoveTowards(cur, target, fmin(d, lastSpeed_ * dt)) with the length in hand:
      // target - cur is cur - target negated, of the same length to the bit.
      const float step = Fmin(d, lastSpeed_ * dt);
      SetPosition(d <= step || d == 0.0f ? target : cur + (target - cur) / d * step);
    }
  }

  int cur16 = static_cast<int>(yaw_.Of(n));
  int diff = NetFacingDir - cur16;
  int absDiff = diff < 0 ? -diff : diff;
  if (absDiff < 1) return true;
  if (static_cast<float>(absDiff) > rotatoThreshold) {
    SetRotation(NetFacingDir);
    return true;
  }
  float turn = Fmin(static_cast<float>(absDiff), rotatoSpeed * dt);
  float yaw = static_cast<float>(cur16) + (diff > 0 ? turn : -turn);
  n.SetRotation(turn_.Of(std::trunc(yaw)));
  return true;
}

void RoleTransformSync::FlyStep(float dt) {
  Vector3 p;
  bool over = fly_.Update(dt, p);
  node().SetPosition(p);
  if (!over) return;
  isFly_ = false;
  netPosition_ = Ground(node().position());
  lastReceiveTime_ = ServerTime();
}

void RoleTransformSync::SetPosition(Vector2 ground) {
  engine::Node& n = node();
  n.SetPosition({ground.x, n.position().y, ground.y});
}

void RoleTransformSync::SetRotation(int16_t dir) { node().SetRotation(turn_.Of(dir)); }

void RoleTransformSync::Fly(Vector3 destination, float speed, float height) {
  if (auto* v = view.get()) v->Rpc("RPCFly", Target::Others, node().position(), destination, speed, height);
}

void RoleTransformSync::StopFly() {
  if (auto* v = view.get()) v->Rpc("RPCStopFly", Target::Others, node().position());
}

void RoleTransformSync::RPCFly(Vector3 from, Vector3 destination, float speed, float height,
                               const engine::room::MessageInfo& info) {
  if (!Finite(from) || !Finite(destination) || !Finite(height) || !(speed > 0) || !Finite(speed)) {
    context().logger().Error(engine::Format("{0}: RPCFly from player {1} with an arc that never ends or no numbers, dropped",
                                            node().name(), info.sender.number));
    return;
  }
  engine::Node& n = node();
  fly_.Setup(from, {destination.x, n.position().y, destination.z}, speed, height);
  isFly_ = true;
  Vector3 p;
  fly_.Update(foundation::SceneNodeExtension::RoundTripTime(info), p);
  n.SetPosition(p);
}

void RoleTransformSync::RPCStopFly(Vector3 position, const engine::room::MessageInfo& info) {
  if (!Finite(position)) {
    context().logger().Error(engine::Format("{0}: RPCStopFly from player {1} at no position, dropped", node().name(),
                                            info.sender.number));
    return;
  }
  isFly_ = false;
  netPosition_ = Ground(position);
  lastReceiveTime_ = info.sentServerTime;
  node().SetPosition(position);
}

}  // namespace match
