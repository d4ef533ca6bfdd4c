/*
 * Moves a role in one of two ways: in Normal the navigation agent drives it, while in the four
 * flight states the agent is off and fly_ supplies the position each frame. A flight start ends a
 * running flight, sets the state, searches for an end point and calls Fly; FlyStep then advances
 * it until StopFly grounds the role and hands it back to the agent. Walking orders are refused
 * outside Normal. The path queries share path1_ and corners1_, so a result must be used before the
 * next query overwrites it.
 */
#include "match/role/role_movement.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/math/quaternion.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/nav/navigation_world.h"
#include "engine/physics/physics_world.h"
#include "foundation/entity/entity.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "world/map/map_manager.h"
#include "world/scene_objects/scene_object_base.h"

namespace match {

using engine::Vector3;
using foundation::Helper;

namespace {
bool IsZero(Vector3 v) { return v.x == 0 && v.y == 0 && v.z == 0; }
Vector3 Flat(Vector3 v) { return {v.x, 0, v.z}; }
std::string Text(Vector3 v) { return engine::Format("({0:F1}, {1:F1}, {2:F1})", v.x, v.y, v.z); }
}  // namespace

const char* StateName(RoleMovement::State s) {
  switch (s) {
    case RoleMovement::State::Normal: return "Normal";
    case RoleMovement::State::Pull: return "Pull";
    case RoleMovement::State::Flash: return "Flash";
    case RoleMovement::State::Jump: return "Jump";
    case RoleMovement::State::Sprint: return "Sprint";
  }
  return "Unknown";
}

// ---- lifecycle ----

void RoleMovement::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadNonNegative(f, "originSpeed", originSpeed);
  scope.ReadLayerMask(f, "digMask", digMask);
}

void RoleMovement::Awake() {
  agent_ = engine::Ref<engine::NavMeshAgent>(node().GetComponent<engine::NavMeshAgent>());
  state_ = State::Normal;
  if (auto* a = agent()) {
    // Only this component turns the role.
    a->SetUpdateRotation(false);
    a->SetSpeed(originSpeed);
  }
  prevPosition_ = node().position();
  conveyorBelts_.reserve(4);
}

void RoleMovement::OnEnable() {
  // During a flight the agent must stay off or it would compete for the position; StopFly turns it
  // on again.
  if (!IsFlying()) SetAgentEnabled(true);
}

void RoleMovement::OnDisable() { SetAgentEnabled(false); }

engine::NavMeshAgent* RoleMovement::agent() const { return agent_.get(); }

void RoleMovement::SetAgentEnabled(bool on) {
  if (auto* a = agent()) a->SetEnabled(on);
}

// ---- properties ----

float RoleMovement::Speed() const {
  switch (state_) {
    case State::Normal: return MoveSpeed();
    case State::Pull:
    case State::Flash:
    case State::Jump:
    case State::Sprint: return fly_.Speed();
  }
  context().logger().Error(engine::Format("Unknown state {0}", static_cast<int>(state_)));
  return MoveSpeed();
}

Vector3 RoleMovement::Velocity() const {
  switch (state_) {
    case State::Normal: {
      auto* a = agent();
      return a ? a->velocity() : Vector3{};
    }
    case State::Pull:
    case State::Flash:
    case State::Jump:
    case State::Sprint: return FlyVelocity;
  }
  context().logger().Error(engine::Format("Unknown state {0}", static_cast<int>(state_)));
  return {};
}

float RoleMovement::MoveSpeed() const {
  auto* a = agent();
  return a ? a->speed() : 0;
}

void RoleMovement::SetMoveSpeed(float v) {
  if (auto* a = agent()) a->SetSpeed(v);
}

// Both walking orders ask this first. It covers the conditions the agent calls after it need: an
// enabled agent standing on the mesh.
bool RoleMovement::CanMove() const {
  auto* a = agent();
  return state_ == State::Normal && a && a->isActiveAndEnabled() && a->isOnNavMesh() && !isImprisoned_;
}

void RoleMovement::SetIsImprisoned(bool value) {
  if (value == isImprisoned_) return;
  // Set before the stops, so a listener to a flight's stop event that orders a walk is already
  // refused. In mid-flight Stop clears only the stick direction, and StopFly does the rest.
  isImprisoned_ = value;
  if (!value) return;
  Stop();
  if (IsFlying()) StopFly();
}

bool RoleMovement::IsMoveStopped() const {
  auto* a = agent();
  // Without a usable agent the role counts as stopped, which also holds during a flight and keeps
  // the assertion in Stop true there.
  if (!a || !a->isActiveAndEnabled() || !a->isOnNavMesh()) return true;
  // For a walk to a destination, a pending path counts as moving because its distance is not known
  // yet. With a stopping distance of 0.5, a remaining 0.5004 counts as arrived; if a path is still
  // held, the velocity must be zero too.
  if (isMoveByAI_) {
    // The agent halts at its stopping distance, give or take a float's rounding.
    if (a->pathPending() || a->remainingDistance() > a->stoppingDistance() + 1e-3f) return false;
    if (!a->hasPath()) return true;
    return a->velocity().sqrMagnitude() == 0;
  }
  if (IsZero(a->velocity())) return true;
  return a->isStopped();
}

// ---- walking and facing ----

void RoleMovement::MoveByDir(Vector3 dir) {
  if (!CanMove()) return;
  auto* a = agent();
  a->SetIsStopped(false);
  isMoveByAI_ = false;
  MoveJoystickDir = dir;
  if (!IsAiming && !isLockRotation_) FacingTo(dir);
  Vector3 pos = node().position();
  // The velocity points at the first path corner towards a spot ahead, not along dir itself, so
  // the walk can bend around the mesh's edges.
  Vector3 next = GetNextMovePosition(pos + dir.normalized() * kMoveProbe);
  // No reachable point ahead: the agent keeps the velocity it had.
  if (Helper::IsValidPos(next)) a->SetVelocity((next - pos).normalized() * Speed());
}

void RoleMovement::MoveByPosition(Vector3 position) {
  if (!CanMove()) return;
  auto* a = agent();
  isMoveByAI_ = true;
  a->SetIsStopped(false);
  a->SetDestination(position);
}

void RoleMovement::Stop() {
  MoveJoystickDir = {};
  auto* a = agent();
  // The agent is commanded only while active and on the mesh.
  if (a && a->isActiveAndEnabled() && a->isOnNavMesh()) {
    a->ResetPath();
    a->SetVelocity({});
    a->SetIsStopped(true);
  }
  context().logger().Assert(IsMoveStopped(), "RoleMovement.Stop: still moving");
}

void RoleMovement::FacingTo(Vector3 dir) {
  if (isLockRotation_) return;
  ForceFacingTo(dir);
}

void RoleMovement::ForceFacingTo(Vector3 dir) {
  // A zero vector has no direction to look in, so the role keeps its rotation.
  if (IsZero(dir)) return;
  node().SetRotation(engine::Quaternion::LookRotation(dir.normalized()));
}

// A second call replaces the end time, even with an earlier one. Only NormalStep releases the
// lock, so one that runs out in mid-flight holds until the role is back in Normal.
void RoleMovement::LockRotationForAWhile(float time) {
  isLockRotation_ = true;
  lockRotationEndTime_ = static_cast<float>(context().time().time) + time;
}

bool RoleMovement::TryStartAim(Vector3 dir) {
  if (state_ == State::Jump) return false;
  StartAim(dir);
  return true;
}

// Under a rotation lock the aim starts but the facing stays.
void RoleMovement::StartAim(Vector3 dir) {
  IsAiming = true;
  FacingTo(dir);
}

void RoleMovement::AddConveyorBelt(engine::Component* belt) {
  if (!dynamic_cast<IConveyorBelt*>(belt)) {
    context().logger().Error(engine::Format("{0}: AddConveyorBelt with something that is no conveyor belt, ignored", node().name()));
    return;
  }
  // The same belt added twice gets two entries and RemoveConveyorBelt erases one, so adds and
  // removes must pair up.
  conveyorBelts_.emplace_back(belt);
}

void RoleMovement::RemoveConveyorBelt(engine::Component* belt) {
  auto it = std::find_if(conveyorBelts_.begin(), conveyorBelts_.end(),
                         [belt](const engine::Ref<engine::Component>& r) { return r.get() == belt; });
  if (it != conveyorBelts_.end()) conveyorBelts_.erase(it);
}

void RoleMovement::Wrap(Vector3 position) { node().SetPosition(position); }

// ---- the frame ----

void RoleMovement::Update() {
  switch (state_) {
    case State::Normal: NormalStep(); break;
    case State::Pull:
    case State::Flash:
    case State::Jump:
    case State::Sprint: FlyStep(); break;
  }
}

void RoleMovement::NormalStep() {
  engine::Node& n = node();
  if (isLockRotation_) {
    if (context().time().time >= lockRotationEndTime_) isLockRotation_ = false;
  } else if (isMoveByAI_ && !IsMoveStopped()) {
    // Only a walk to a destination turns the role by its movement; MoveByDir sets the facing
    // itself.
    Vector3 moved = n.position() - prevPosition_;
    if (!IsZero(moved)) FacingTo(moved);
  }

  // The belt entered last pushes; a destroyed one no longer does.
  int d = 0;
  while (!conveyorBelts_.empty() && !conveyorBelts_.back()) conveyorBelts_.pop_back();
  if (!conveyorBelts_.empty()) {
    if (auto* belt = dynamic_cast<IConveyorBelt*>(conveyorBelts_.back().get())) {
      d = belt->CalDir(Velocity());
      if (d != 0) n.SetPosition(n.position() + belt->GetVelocityByDir(d) * context().time().deltaTime);
    }
  }
  // Raised only when the direction changes, including the change to 0 when the last belt is left.
  if (d != conveyorMoveDir_) ConveyorBeltMoved.Raise(d);
  conveyorMoveDir_ = d;
  // Taken after the belt's push, so the next frame does not mistake the push for walking and turn
  // the role along the belt.
  prevPosition_ = n.position();
}

void RoleMovement::FlyStep() {
  Vector3 p;
  bool over = fly_.Update(context().time().deltaTime, p);
  // The position is written before StopFly, which takes the landing spot from the node.
  node().SetPosition(p);
  if (over) StopFly();
}

// ---- path queries ----

bool RoleMovement::FindPath(Vector3 to, engine::NavMeshPath& path) {
  auto* a = agent();
  if (!a || !a->isActiveAndEnabled()) return false;
  // Success promises at least one corner, so callers may read the last one. That corner can lie
  // short of the target, which is why CanMoveTo and GetDigMovePosition measure the gap.
  return a->CalculatePath(to, path) && path.cornerCount() > 0;
}

Vector3 RoleMovement::GetNextMovePosition(Vector3 position) {
  auto* a = agent();
  if (!a) return Helper::InValidPos;
  Vector3 probe = Flat(position);
  engine::NavMeshHit hit;
  // The search reaches no further than the role's own distance from the probe.
  float radius = Vector3::Distance(probe, node().position());
  if (!engine::NavMesh::SamplePosition(context(), probe, hit, radius, engine::NavMesh::AllAreas))
    return Helper::InValidPos;
  if (!FindPath(hit.position, path1_)) return hit.position;
  int n = path1_.GetCornersNonAlloc(corners1_);
  // Corner 0 is where the path starts, so corner 1 is the next point to head for. With a single
  // corner the sampled point serves instead.
  return n >= 2 ? corners1_[1] : hit.position;
}

Vector3 RoleMovement::FindLegalMovePosition(Vector3 target) {
  auto* a = agent();
  if (!a || !a->isActiveAndEnabled() || !a->isOnNavMesh()) return Helper::InValidPos;
  Vector3 from = node().position();
  auto fail = [&](const char* text) {
    context().logger().Info(engine::Format(text, node().name(), Text(target)));
    Helper::DrawLine(from, (target - from).normalized(), Vector3::Distance(from, target), engine::Color(1, 0, 0), 5);
    return Helper::InValidPos;
  };
  engine::NavMeshHit hit;
  if (!engine::NavMesh::SamplePosition(context(), target, hit, Vector3::Distance(target, from)))
    return fail("{0} FindLegalMovePosition to {1} failed: No SamplePosition");
  if (!FindPath(hit.position, path1_)) return fail("{0} Can not move to {1}: CalculatePath failed");
  int n = path1_.GetCornersNonAlloc(corners1_);
  return corners1_[static_cast<size_t>(n - 1)];
}

// True with a null block means the path arrives. True after a short path means a destroyable
// object was found near its end, and block receives that object's entity. Callers must look at
// both.
bool RoleMovement::CanMoveTo(Vector3 to, foundation::Entity*& block) {
  block = nullptr;
  if (!FindPath(to, path1_)) return false;
  Vector3 last = path1_.corners().back();
  if (Vector3::Distance(last, to) <= kArriveTolerance) return true;
  auto* map = world::MapManager::Instance(&context());
  world::SceneObjectBase* so =
      map ? map->GetNearestDestroyableSceneObject(node().position(), last.x, last.z, kBlockSearchSize, kBlockSearchSize) : nullptr;
  if (!so) return false;
  block = so->entity();
  return true;
}

Vector3 RoleMovement::GetDigMovePosition(Vector3 to) {
  if (!FindPath(to, path1_)) return Helper::InValidPos;
  if (Vector3::Distance(path1_.corners().back(), to) <= kArriveTolerance) return to;
  // The path stops short, so look for the obstacle in digMask nearest the target and go as close
  // as possible to the spot behind it.
  Vector3 h = GetNewTargetHitPos(to, digMask);
  if (Helper::IsValidPos(h) && FindPath(h, path2_)) return path2_.corners().back();
  return Helper::InValidPos;
}

// The ray runs from the target back to the role. With the role at x = 0, the target at 10, a hit
// at 6 and radius 0.5, dir is -1 and the result is 6.5: one radius off the face on the target's
// side. An entity that is not digable gives no position.
Vector3 RoleMovement::GetNewTargetHitPos(Vector3 target, int layerMask) {
  Vector3 pos = node().position();
  Vector3 dir = (pos - target).normalized();
  engine::RaycastHit hit;
  if (!engine::Physics::Raycast(context(), target, dir, hit, Vector3::Distance(pos, target), layerMask))
    return Helper::InValidPos;
  foundation::Entity* e = foundation::SceneNodeExtension::GetEntity(hit.node());
  if (e && !e->IsDigable()) return Helper::InValidPos;
  auto* a = agent();
  return hit.point - dir * (a ? a->radius() : 0);
}

// Tries the full distance, then shorter ones, and returns the first point with a path. If none has
// one, or the distance is not above 0, the result is the role's own position. The agent is
// switched on for the search because FindPath refuses a disabled one, then put back as it was.
Vector3 RoleMovement::SearchFlyPosition(Vector3 start, float distance, Vector3 direction) {
  direction = direction.normalized();
  auto* a = agent();
  bool wasEnabled = a && a->enabled();
  if (a) a->SetEnabled(true);
  Vector3 result = node().position();
  for (; distance > 0; distance -= kFlyRetryStep) {
    Vector3 candidate = start + direction * distance;
    if (FindPath(candidate, path1_)) {
      result = candidate;
      break;
    }
  }
  if (a) a->SetEnabled(wasEnabled);
  return result;
}

Vector3 RoleMovement::GetFlyPosition(float distance, Vector3 direction, bool isOrthogonal) {
  Vector3 start = node().position();
  if (isOrthogonal) {
    // Keeps the stronger axis: (0.8, 0, 0.6) becomes (0.8, 0, 0) and start.z is rounded. On a tie
    // z is kept. The search normalizes the direction, so the dropped part does not shorten the
    // flight.
    if (std::fabs(direction.x) > std::fabs(direction.z))
      direction.z = 0;
    else
      direction.x = 0;
    if (direction.z != 0)
      start.x = Helper::RoundBest(start.x, 1);
    else
      start.z = Helper::RoundBest(start.z, 1);
  }
  return SearchFlyPosition(start, distance, direction);
}

// Aims straight at pos and falls back along that line towards the role until a point has a path.
Vector3 RoleMovement::GetFlyPosition(Vector3 pos) {
  Vector3 start = node().position();
  return SearchFlyPosition(start, Vector3::Distance(start, pos), pos - start);
}

Vector3 RoleMovement::GetPullPosition(Vector3 pos) {
  auto* a = agent();
  if (!a) return pos;
  bool wasEnabled = a->enabled();
  a->SetEnabled(true);
  engine::Node& n = node();
  Vector3 before = n.position();
  // Warps the agent to learn where it would be placed, then restores the node's position. The
  // agent has to be enabled for this and is switched off again if it was off.
  a->Warp(pos);
  Vector3 result = n.position();
  n.SetPosition(before);
  if (!wasEnabled) a->SetEnabled(false);
  return result;
}

// ---- flights ----

bool RoleMovement::CheckFlySpeed(float speed) const {
  // NaN fails the comparison too. The check comes before the state changes, so a refused Pull,
  // Jump or Sprint leaves a running flight alone.
  if (speed > 0 && std::isfinite(speed)) return true;
  context().logger().Error(engine::Format("{0}: a flight at speed {1} would never end, refused", node().name(), speed));
  return false;
}

void RoleMovement::SetStateForFlight(State s) {
  // The running flight ends first: its stop event is raised and the role grounded before the new
  // start position is read.
  if (IsFlying()) StopFly();
  state_ = s;
}

void RoleMovement::Pull(Vector3 destination, float speed) {
  if (!CheckFlySpeed(speed)) return;
  SetStateForFlight(State::Pull);
  Fly(GetPullPosition(destination), speed, 0, false);
  PullStarted.Raise();
}

void RoleMovement::Jump(float distance, float speed, float maxHeight, Vector3 direction) {
  if (!CheckFlySpeed(speed)) return;
  SetStateForFlight(State::Jump);
  // A reach of 6 at speed 3 takes 2 seconds; with maxHeight 2 the role is 2 above its start after
  // 1 second.
  Fly(GetFlyPosition(distance, direction, true), speed, maxHeight, false);
  JumpStarted.Raise();
}

void RoleMovement::Sprint(float distance, float speed, Vector3 direction) {
  if (!CheckFlySpeed(speed)) return;
  SetStateForFlight(State::Sprint);
  // Sprint is the one flight passed as stoppable, so wall contacts end no other kind.
  Fly(GetFlyPosition(distance, direction, true), speed, 0, true);
  SprintStarted.Raise();
}

void RoleMovement::Flash(float distance, Vector3 direction, bool isOrthogonal) {
  SetStateForFlight(State::Flash);
  Vector3 to = GetFlyPosition(distance, direction, isOrthogonal);
  float reach = Vector3::Distance(to, node().position());
  Fly(to, kFlashSpeed, 0, false);
  FlashStarted.Raise();
  // A flash of 6 that finds only 2 is below half, so it counts as failed, yet it still flies those
  // 2 and FlashStarted comes first.
  if (reach < distance / 2) FlashFailed.Raise();
}

void RoleMovement::Fly(Vector3 destination, float speed, float maxHeight, bool canBeStopped) {
  if (!CheckFlySpeed(speed)) return;
  SetAgentEnabled(false);
  IsFlyCanBeStopped = canBeStopped;
  Vector3 from = node().position();
  // The end takes the start's height, so the ground part stays level and a jump comes down at the
  // height it left.
  fly_.Setup(from, {destination.x, from.y, destination.z}, speed, maxHeight);
}

void RoleMovement::StopFly() {
  engine::Node& n = node();
  Vector3 ground = Flat(n.position());
  n.SetPosition(ground);
  SetAgentEnabled(true);
  // Follows the enabling, so the agent takes over from the landing point.
  if (auto* a = agent()) a->Warp(ground);
  State was = state_;
  // Normal is set before the stop event, so a listener may order a walk or start a new flight at
  // once.
  state_ = State::Normal;
  switch (was) {
    case State::Pull: PullStopped.Raise(); break;
    case State::Flash: FlashStopped.Raise(); break;
    case State::Jump: JumpStopped.Raise(); break;
    case State::Sprint: SprintStopped.Raise(); break;
    case State::Normal:
      context().logger().Error(engine::Format("{0}: StopFly in state {1}", n.name(), StateName(was)));
      break;
  }
}

// For callers that do not know whether a flight is running; StopFly in Normal would log an error.
void RoleMovement::TryStopFly() {
  if (IsFlying()) StopFly();
}

}  // namespace match
