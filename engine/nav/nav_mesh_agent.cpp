/*
 * Keeps agents walking on the navigation mesh and notices when obstacles have moved far enough to
 * be carved anew. Each frame OnPreUpdate visits the obstacles marked for a look and rebuilds dirty
 * tiles; OnPostUpdate then brings every agent up to the mesh version and either skips it as
 * resting or steps it. The component's calls plan a path into the corridor in the agent's State,
 * and later steps walk along it. A zero polygon there means that the agent is off the mesh, and
 * code that changes what a step reads must drop the rest record, or the step may be skipped.
 */
#include "engine/nav/nav_mesh_agent.h"

#include <DetourCommon.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/math/same_bits.h"
#include "engine/nav/nav_internal.h"
#include "engine/nav/nav_mesh_obstacle.h"

namespace engine {

using nav::ToVec;
using nav::V3;

namespace {

// Moves by other code up to this far are walked along the mesh; longer ones snap.
constexpr float kFollowWalkLimit = 1.0f;
// How much distance beyond the stopping distance still counts as arrived: 0.0005 left stops the
// agent, 0.002 keeps it walking.
constexpr float kArriveEpsilon = 1e-3f;

float FlatDistance(Vector3 a, Vector3 b) { return Vector3::Distance({a.x, 0, a.z}, {b.x, 0, b.z}); }

// Places the agent at the mesh point nearest to p within the snap distance.
bool Snap(NavigationWorld::Impl& im, NavMeshAgent::State& st, Vector3 p, int areaMask) {
  // The search box reaches further at its corners than d, hence the distance test after it: with d
  // 2, a point offset by (2, 0, 2) is about 2.83 away and refused. State is written only on
  // success, and the corridor is left to the caller, which must reset or replan it from the new
  // polygon.
  float d = im.s.agentSnapDistance;
  Vector3 out;
  dtPolyRef ref = im.Nearest(p, {d, std::fmax(d, im.s.agentHeight), d}, areaMask, out);
  if (!ref || Vector3::Distance(p, out) > d) return false;
  st.poly = ref;
  st.pos = out;
  return true;
}

// Walks towards target along the mesh, through the corridor when there is a path.
void Walk(NavigationWorld::Impl& im, NavMeshAgent::State& st, bool hasPath, Vector3 target, int areaMask) {
  V3 t(im.Flat(target));
  const dtQueryFilter* f = im.Filter(areaMask);
  if (hasPath) {
    // The corridor slides its start along the surface and adjusts its polygons to match, so the
    // agent's position and polygon are read back from it instead of being set to the target.
    st.corridor.movePosition(t, im.query, f);
    st.pos = im.Flat(ToVec(st.corridor.getPos()));
    if (st.corridor.getFirstPoly()) st.poly = st.corridor.getFirstPoly();
    return;
  }
  V3 s(st.pos);
  float res[3];
  int nv = 0;
  // The walk stops at walls, so the result may fall short of the target. On failure the agent
  // stays where it was; otherwise position and polygon change together, because later queries
  // start from the pair.
  if (dtStatusFailed(im.query->moveAlongSurface(st.poly, s, t, f, res, im.visited, &nv, 16)) || nv == 0) return;
  st.poly = im.visited[nv - 1];
  st.pos = im.Flat(ToVec(res));
}

// Distance along the corridor's corners to its end; the first corner goes to `steer`. The corners
// are left in st.corners.
float Remaining(NavigationWorld::Impl& im, NavMeshAgent::State& st, int areaMask, Vector3& steer) {
  const dtPathCorridor& cor = st.corridor;
  NavMeshAgent::State::Corners& k = st.corners;
  const int npath = cor.getPathCount();
  // The kept corners hold only for the same mesh version, corridor ends and polygons. Bytes are
  // compared, so a mere difference of zero's sign costs one more search and nothing else.
  const bool same = im.reuseCorners && k.valid && k.version == im.version &&
                    std::memcmp(k.pos, cor.getPos(), sizeof k.pos) == 0 &&
                    std::memcmp(k.target, cor.getTarget(), sizeof k.target) == 0 &&
                    static_cast<int>(k.path.size()) == npath &&
                    (npath == 0 || std::memcmp(k.path.data(), cor.getPath(), sizeof(dtPolyRef) * npath) == 0);
  if (!same) {
    dtPolyRef polys[8];
    k.count = st.corridor.findCorners(k.verts, k.flags, polys, 8, im.query, im.Filter(areaMask));
    k.valid = true;
    k.version = im.version;
    std::memcpy(k.pos, cor.getPos(), sizeof k.pos);
    std::memcpy(k.target, cor.getTarget(), sizeof k.target);
    k.path.assign(cor.getPath(), cor.getPath() + npath);
  }
  const int nc = k.count;
  const float* verts = k.verts;
  float remaining = 0;
  Vector3 p = st.pos;
  for (int i = 0; i < nc; ++i) {
    Vector3 c = im.Flat(ToVec(verts + 3 * i));
    remaining += Vector3::Distance(p, c);
    p = c;
  }
  // At most 8 corners are found. When the last one is not the path's end, the rest is counted as a
  // straight line: corners 3 and 2 apart with the target 4 beyond give 9, which may be less than
  // the true way.
  if (nc > 0 && !(k.flags[nc - 1] & DT_STRAIGHTPATH_END))
    remaining += Vector3::Distance(p, im.Flat(ToVec(st.corridor.getTarget())));
  steer = nc > 0 ? im.Flat(ToVec(verts)) : st.pos;
  return remaining;
}

}  // namespace

// ---- the world's side ----

void NavigationWorld::Register(NavMeshAgent& a) {
  Impl& im = *impl_;
  // An agent that already has a slot keeps it, so registering twice does not list it twice.
  if (a.slot_ < 0) {
    a.slot_ = static_cast<int32_t>(im.agents.size());
    im.agents.push_back(&a);
  }
  auto& st = *a.st_;
  st.world = this;
  st.im = impl_.get();
  st.rest.valid = false;
  st.poly = 0;
  st.pos = a.node().position();
  st.written = false;
  st.version = im.version;
  im.Flush();
  // Read again because the flush may have moved the version on; otherwise the next Refresh would
  // take the rebuild just done for news. An agent that fails to snap below stays off the mesh
  // until the version changes again or it is warped.
  st.version = im.version;
  if (im.Ready() && Snap(im, st, a.node().position(), a.areaMask_)) {
    st.corridor.reset(st.poly, V3(st.pos));
    if (a.updatePosition_) {
      a.node().SetPosition(st.pos);
      st.lastWritten = st.pos;
      st.written = true;
    }
  }
}

void NavigationWorld::Unregister(NavMeshAgent& a) {
  Impl& im = *impl_;
  if (a.slot_ >= 0 && a.slot_ < static_cast<int32_t>(im.agents.size()) && im.agents[a.slot_] == &a) {
    NavMeshAgent* last = im.agents.back();
    // The last agent fills the gap, so slots stay dense: removing A from A, B, C leaves C, B with
    // C in slot 0. When the agent is itself the last, its slot is overwritten with -1 afterwards.
    im.agents[a.slot_] = last;
    last->slot_ = a.slot_;
    im.agents.pop_back();
  }
  a.slot_ = -1;
  a.st_->poly = 0;
  a.st_->rest.valid = false;
}

// Brings an agent up to the present mesh: a new polygon when its old one went, a new path.
[[gnu::noinline]] static void Renew(NavigationWorld::Impl& im, NavMeshAgent& a, NavMeshAgent::State& st) {
  // Set before anything else: SetDestination below asks isOnNavMesh, which refreshes again and
  // would come back here without end if the versions still differed.
  st.version = im.version;
  st.rest.valid = false;
  if (!im.Ready()) {
    st.poly = 0;
    return;
  }
  if (!st.poly || !im.mesh->isValidPolyRef(st.poly)) {
    // An agent that was on the mesh searches from where it stood; one that was off it searches
    // from its node, which may have moved since.
    Vector3 from = st.poly ? st.pos : a.node().position();
    st.poly = 0;
    // A path flag survives this return, so a later version that lets the agent snap also replans
    // to its old destination.
    if (!Snap(im, st, from, a.areaMask())) return;
  }
  if (a.hasPath()) {
    Vector3 dest = a.destination();
    a.SetDestination(dest);
  } else {
    st.corridor.reset(st.poly, V3(st.pos));
  }
}

// Asked at every step and state question: the test in line, the work out of it.
static inline void Refresh(NavigationWorld::Impl& im, NavMeshAgent& a, NavMeshAgent::State& st) {
  // Flushed first, since a rebuild can change the version compared on the next line.
  im.Flush();
  if (st.version != im.version) Renew(im, a, st);
}

// Called for an agent brought up to the mesh, on it and not at rest (OnPostUpdate tells).
void NavigationWorld::StepAgent(NavMeshAgent& a, float dt) {
  Impl& im = *impl_;
  auto& st = *a.st_;
  Node& node = a.node();
  NavMeshAgent::State::Rest& rest = st.rest;
  rest.valid = false;
  // Whether this step may turn out to change nothing: the node is read below and was last put
  // where the agent stands, and no velocity was set.
  bool still = im.skipResting && a.updatePosition_ && st.written && !a.velocitySet_ && SameBits(st.lastWritten, st.pos);

  // Follow a node moved by other code (conveyors, teleports).
  if (a.updatePosition_ && st.written) {
    Vector3 np = node.position();
    // Height is left out: the agent walks at the ground's height, so a node moved only up or down
    // is simply put back.
    if (np.x != st.lastWritten.x || np.z != st.lastWritten.z) {
      still = false;
      // A push of 0.3 slides along the mesh and stops at walls; a jump of 5 looks for the mesh at
      // the new place.
      if (FlatDistance(np, st.pos) <= kFollowWalkLimit) {
        Walk(im, st, a.hasPath_, np, a.areaMask_);
      } else {
        dtPolyRef old = st.poly;
        Vector3 oldPos = st.pos;
        if (Snap(im, st, np, a.areaMask_)) {
          // The old corridor starts at the old polygon, so after a snap the path is planned again
          // from the new one.
          if (a.hasPath_) {
            a.SetDestination(a.destination_);
          } else {
            st.corridor.reset(st.poly, V3(st.pos));
          }
        } else {
          st.poly = old;
          st.pos = oldPos;
        }
      }
    }
  }

  // Taken after following the node and before this step writes to it, so the test at the end tells
  // whether the step itself changed the pose.
  const uint32_t stamp = node.poseStamp();
  const float remainingWas = a.remaining_;
  const Vector3 velocityWas = a.velocity_, steeringWas = a.steering_;
  Vector3 dir;
  float speedNow = a.velocity_.magnitude();
  if (a.velocitySet_) {
    // A set velocity drives this one step only; later steps follow the path or slow down from it.
    a.velocitySet_ = false;
    Vector3 v{a.velocity_.x, 0, a.velocity_.z};
    if (v.sqrMagnitude() > 0) Walk(im, st, a.hasPath_, st.pos + v * dt, a.areaMask_);
    if (a.hasPath_) a.remaining_ = Remaining(im, st, a.areaMask_, a.steering_);
  } else if (a.hasPath_ && !a.isStopped_) {
    float remaining = Remaining(im, st, a.areaMask_, a.steering_);
    // Negative when the agent is already inside its stopping distance, which counts as arrived
    // too.
    float toGo = remaining - a.stoppingDistance_;
    if (toGo <= kArriveEpsilon) {
      a.remaining_ = remaining;
      a.velocity_ = Vector3::zero();
    } else {
      still = false;
      float target = a.speed_;
      // The highest speed from which the agent can still stop in the distance left: with
      // acceleration 8 and 1 to go, sqrt(16) is 4.
      if (a.autoBraking_) target = std::fmin(target, std::sqrt(2 * a.acceleration_ * toGo));
      float s = mathf::MoveTowards(speedNow, target, a.acceleration_ * dt);
      // Never further than the distance left, so a long frame cannot overshoot: speed 4 over 0.1
      // gives 0.4, cut to 0.25 when only that remains.
      float travel = std::fmin(s * dt, toGo);
      // Walk the corners so that turns happen at the corners, not through the walls.
      Vector3 q = st.pos;
      // What is left of this step's travel. With 1 to travel and corners 0.6 and then 2 away, the
      // first segment uses 0.6 and the agent ends 0.4 along the second.
      float left = travel;
      const int nc = st.corners.count;
      const float* verts = st.corners.verts;
      for (int i = 0; i < nc && left > 0; ++i) {
        Vector3 c = im.Flat(ToVec(verts + 3 * i));
        float seg = Vector3::Distance(q, c);
        // A corner at the agent's own position gives no direction, and dividing by its length
        // would spoil dir.
        if (seg < 1e-6f) continue;
        dir = (c - q) / seg;
        if (left <= seg) {
          q += dir * left;
          left = 0;
        } else {
          q = c;
          left -= seg;
        }
      }
      Walk(im, st, true, q, a.areaMask_);
      // left stays above zero when the corners run out first, so only the distance covered is
      // taken off.
      a.remaining_ = remaining - (travel - left);
      a.velocity_ = a.remaining_ - a.stoppingDistance_ <= kArriveEpsilon ? Vector3::zero() : dir * s;
    }
  } else if (speedNow > 0) {
    still = false;
    // Slowing down without a path to follow.
    dir = a.velocity_ / speedNow;
    // The agent coasts to a halt instead of stopping dead: speed 3 with acceleration 8 over 0.1
    // becomes 2.2. An agent stopped on its path slows down here too.
    float s = mathf::MoveTowards(speedNow, 0, a.acceleration_ * dt);
    if (s > 0) Walk(im, st, a.hasPath_, st.pos + Vector3{dir.x, 0, dir.z} * (s * dt), a.areaMask_);
    a.velocity_ = dir * s;
  }
  // A stopped agent may have been pushed or be coasting, so its distance is worked out again.
  if (a.hasPath_ && a.isStopped_) a.remaining_ = Remaining(im, st, a.areaMask_, a.steering_);

  if (a.updateRotation_) {
    Vector3 v{a.velocity_.x, 0, a.velocity_.z};
    // Below a speed of 0.0001 the direction means nothing, so the node keeps its rotation.
    if (v.sqrMagnitude() > 1e-8f)
      node.SetRotation(Quaternion::RotateTowards(node.rotation(), Quaternion::LookRotation(v), a.angularSpeed_ * dt));
  }
  if (a.updatePosition_) {
    node.SetPosition(st.pos);
    // The next step compares the node with this value to tell a move by other code from its own.
    st.lastWritten = st.pos;
    st.written = true;
  }
  // Rest needs proof that this step changed nothing, down to the bits: a tiny drift would
  // otherwise be frozen by skipping the steps that follow.
  if (still && SameBits(a.remaining_, remainingWas) && SameBits(a.velocity_, velocityWas) &&
      SameBits(a.steering_, steeringWas) && node.PoseUnchangedSince(stamp)) {
    rest.valid = true;
    rest.hasPath = a.hasPath_;
    rest.isStopped = a.isStopped_;
    rest.stamp = stamp;
    rest.version = im.version;
    rest.stoppingDistance = a.stoppingDistance_;
  }
}

void NavigationWorld::Register(NavMeshObstacle& o) {
  Impl& im = *impl_;
  if (o.slot_ < 0) {
    o.slot_ = static_cast<int32_t>(im.obstacleComponents.size());
    im.obstacleComponents.push_back(&o);
    // This array runs parallel to obstacleComponents, so both must grow and shrink together. A
    // zero stamp with the look bit set makes the next scan compare the pose in full.
    im.obstacleRest.push_back({&o.node(), 0});
    im.Look(static_cast<size_t>(o.slot_));
  }
}

void NavigationWorld::ForgetRest(const NavMeshObstacle& o) {
  Impl& im = *impl_;
  if (o.slot_ >= 0 && o.slot_ < static_cast<int32_t>(im.obstacleRest.size()) && im.obstacleComponents[o.slot_] == &o) {
    // Both parts are needed: the bit brings the scan to the slot, and the zero stamp stops it from
    // passing the obstacle as unchanged.
    im.obstacleRest[o.slot_].stamp = 0;
    im.Look(static_cast<size_t>(o.slot_));
  }
}

void NavigationWorld::Unregister(NavMeshObstacle& o) {
  Impl& im = *impl_;
  if (o.slot_ >= 0 && o.slot_ < static_cast<int32_t>(im.obstacleComponents.size()) &&
      im.obstacleComponents[o.slot_] == &o) {
    // The last obstacle moves into the freed slot together with its rest record and look bit,
    // since all three are found by slot.
    const size_t slot = static_cast<size_t>(o.slot_), lastSlot = im.obstacleComponents.size() - 1;
    NavMeshObstacle* last = im.obstacleComponents.back();
    im.obstacleComponents[slot] = last;
    im.obstacleRest[slot] = im.obstacleRest.back();
    // The last slot's bit goes with it.
    if (im.Looked(lastSlot))
      im.Look(slot);
    else
      im.Unlook(slot);
    // Cleared last, because when the removed obstacle is itself in the last slot, the lines above
    // have just set its bit again.
    im.Unlook(lastSlot);
    last->slot_ = o.slot_;
    im.obstacleComponents.pop_back();
    im.obstacleRest.pop_back();
  }
  o.slot_ = -1;
}

void NavigationWorld::ObstacleNodeMoved(const Node& n) {
  Impl& im = *impl_;
  // A node tearing down its components holds emptied pointers.
  for (auto& comp : n.components())
    if (comp && (comp->cachedKindMark() & NavMeshObstacle::kNodeMark)) {
      // The mark was tested above, which is what allows the static cast. The slot test then leaves
      // out obstacles that are not registered here.
      const auto& o = static_cast<const NavMeshObstacle&>(*comp);
      if (o.slot_ >= 0 && o.slot_ < static_cast<int32_t>(im.obstacleComponents.size()) &&
          im.obstacleComponents[o.slot_] == &o)
        im.Look(static_cast<size_t>(o.slot_));
    }
}

void NavigationWorld::OnPreUpdate() {
  Impl& im = *impl_;
  double now = ctx_.time().time;
  // Only slots whose node told of a new pose, or whose rest was forgotten, are visited.
  for (size_t i = im.NextLook(0); i < im.obstacleComponents.size(); i = im.NextLook(i + 1)) {
    // A stamp is kept only with moving_ cleared, so a resting obstacle is left as it is.
    Impl::ObstacleRest& rest = im.obstacleRest[i];
    if (rest.stamp && rest.node->PoseUnchangedSince(rest.stamp)) {
      im.Unlook(i);
      continue;
    }
    NavMeshObstacle& o = *im.obstacleComponents[i];
    // An obstacle without an id has nothing carved to compare with; its bit stays set, so it is
    // looked at again next frame.
    if (!o.obstacleId_) continue;
    const Node& n = o.node();
    Vector3 p = n.position();
    Quaternion q = n.rotation();
    Vector3 s = n.lossyScale();
    // Compared with the pose last carved, not with last frame's, so slow creeping adds up: with a
    // threshold of 0.1 and 0.04 a frame, the third frame counts as moved.
    bool moved = Vector3::Distance(p, o.carvedPosition_) > o.moveThreshold_ ||
                 Quaternion::Angle(q, o.carvedRotation_) > 1.0f || s != o.carvedScale_;
    if (!moved) {
      o.moving_ = false;
      rest.stamp = n.poseStamp();
      im.Unlook(i);
      continue;
    }
    if (!o.carveOnlyStationary_) {
      o.Refresh();
      continue;
    }
    // Each further movement restarts the wait. With timeToStationary_ 0.5, an obstacle last seen
    // moving at 10.0 is refreshed by the first scan at or after 10.5.
    if (!o.moving_ || Vector3::Distance(p, o.lastSeenPosition_) > 1e-4f) {
      o.moving_ = true;
      o.lastMoveTime_ = now;
      o.lastSeenPosition_ = p;
    } else if (now - o.lastMoveTime_ >= o.timeToStationary_) {
      o.Refresh();
    }
  }
  // Flushed once after the scan, so tiles touched by several obstacles are rebuilt together.
  im.Flush();
}

void NavigationWorld::OnPostUpdate() {
  Impl& im = *impl_;
  im.Flush();
  float dt = ctx_.time().deltaTime;
  for (size_t i = 0; i < im.agents.size(); ++i) {
    NavMeshAgent& a = *im.agents[i];
    auto& st = *a.st_;
    Refresh(im, a, st);
    // An agent off the mesh is not stepped, and its node is left alone.
    if (!st.poly) continue;
    // Most agents stand most of the time: their step is told apart here, without the call.
    const NavMeshAgent::State::Rest& rest = st.rest;
    // Everything recorded at rest is compared again, so a changed flag, stopping distance, node
    // pose or mesh leads to a full step.
    if (rest.valid && rest.version == im.version && !a.velocitySet_ && a.updatePosition_ &&
        rest.hasPath == a.hasPath_ && rest.isStopped == a.isStopped_ &&
        SameBits(rest.stoppingDistance, a.stoppingDistance_) && a.node().PoseUnchangedSince(rest.stamp)) {
      ++im.restingSkips;
      continue;
    }
    StepAgent(a, dt);
  }
}

// ---- the component ----

NavMeshAgent::NavMeshAgent() : st_(std::make_unique<State>()) {
  static const std::string kName = "NavMeshAgent";
  SetTypeName(kName);
}

NavMeshAgent::~NavMeshAgent() {
  // A disabled agent has no slot and needs no lookup. The service may be gone before the agent,
  // hence the null test.
  if (slot_ >= 0)
    if (auto* w = context().FindService<NavigationWorld>()) w->Unregister(*this);
}

NavigationWorld* NavMeshAgent::World() const { return slot_ >= 0 ? st_->world : nullptr; }

void NavMeshAgent::OnEnable() {
  st_->rest.valid = false;
  hasPath_ = false;
  velocity_ = Vector3::zero();
  velocitySet_ = false;
  remaining_ = 0;
  pathStatus_ = NavMeshPathStatus::PathInvalid;
  context().Service<NavigationWorld>().Register(*this);
}

void NavMeshAgent::OnDisable() {
  if (auto* w = context().FindService<NavigationWorld>()) w->Unregister(*this);
  st_->rest.valid = false;
  hasPath_ = false;
  velocity_ = Vector3::zero();
  velocitySet_ = false;
  remaining_ = 0;
}

bool NavMeshAgent::isOnNavMesh() const {
  if (slot_ < 0) return false;
  // Even this const question can rebuild tiles and replan the agent's path, hence the cast.
  Refresh(*st_->im, const_cast<NavMeshAgent&>(*this), *st_);
  return st_->poly != 0;
}

void NavMeshAgent::SetVelocity(Vector3 v) {
  st_->rest.valid = false;
  velocity_ = v;
  velocitySet_ = true;
}

Vector3 NavMeshAgent::nextPosition() const { return slot_ >= 0 && st_->poly ? st_->pos : node().position(); }

bool NavMeshAgent::SetDestination(Vector3 target) {
  st_->rest.valid = false;
  // This also brings the agent up to the mesh, so the polygon handed to Plan below is current.
  if (!isOnNavMesh()) {
    log::ErrorF("{0}: SetDestination needs an active agent on the navigation mesh", node().name());
    return false;
  }
  auto& im = World()->impl();
  auto& st = *st_;
  if (!im.Plan(st.poly, st.pos, target, areaMask_, st.scratch)) {
    // A failed plan drops the path the agent had as well.
    ResetPath();
    return false;
  }
  st.corridor.reset(st.poly, V3(st.pos));
  st.corridor.setCorridor(V3(st.scratch.end_), st.scratch.polys_.data(), st.scratch.polyCount_);
  hasPath_ = true;
  // The end of the planned path is kept rather than the requested target, and later replans aim at
  // it.
  destination_ = st.scratch.end_;
  pathStatus_ = st.scratch.status_;
  remaining_ = st.scratch.length();
  steering_ = st.scratch.cornerCount_ > 1 ? st.scratch.corners_[1] : destination_;
  return true;
}

void NavMeshAgent::ResetPath() {
  st_->rest.valid = false;
  hasPath_ = false;
  remaining_ = 0;
  pathStatus_ = NavMeshPathStatus::PathInvalid;
  st_->scratch.ClearCorners();
  if (slot_ >= 0 && st_->poly) st_->corridor.reset(st_->poly, V3(st_->pos));
  steering_ = st_->pos;
}

bool NavMeshAgent::Warp(Vector3 position) {
  NavigationWorld* w = World();
  if (!w) return false;
  auto& im = w->impl();
  // Refreshes without asking for a polygon, because an agent off the mesh may be warped onto it.
  Refresh(im, *this, *st_);
  if (!im.Ready()) return false;
  st_->rest.valid = false;
  if (!Snap(im, *st_, position, areaMask_)) return false;
  // Comes after the snap so that the corridor is reset to the new polygon; a failed snap has
  // returned before this, with path and velocity untouched.
  ResetPath();
  velocity_ = Vector3::zero();
  velocitySet_ = false;
  if (updatePosition_) {
    node().SetPosition(st_->pos);
    st_->lastWritten = st_->pos;
    st_->written = true;
  }
  return true;
}

void NavMeshAgent::Move(Vector3 offset) {
  if (!isOnNavMesh()) return;
  auto& im = World()->impl();
  st_->rest.valid = false;
  // Walks by the offset along the mesh, so walls stop it; the path and the velocity are kept.
  Walk(im, *st_, hasPath_, st_->pos + offset, areaMask_);
  if (updatePosition_) {
    node().SetPosition(st_->pos);
    st_->lastWritten = st_->pos;
    st_->written = true;
  }
}

bool NavMeshAgent::CalculatePath(Vector3 target, NavMeshPath& path) {
  // Cleared first, so a failure leaves no corners of an earlier path.
  path.ClearCorners();
  if (!isOnNavMesh()) return false;
  return World()->impl().Plan(st_->poly, st_->pos, target, areaMask_, path);
}

bool NavMeshAgent::SetPath(const NavMeshPath& path) {
  if (!isOnNavMesh() || path.status() == NavMeshPathStatus::PathInvalid || path.cornerCount() == 0) return false;
  st_->rest.valid = false;
  auto& im = World()->impl();
  auto& st = *st_;
  // The polygons are reused only if they belong to the present mesh and begin where the agent
  // stands; otherwise a new path to the same end is planned. The count is tested before the first
  // polygon is read.
  if (path.meshVersion_ != im.version || path.polyCount_ == 0 || path.polys_[0] != st.poly)
    return SetDestination(path.end_);
  st.scratch.corners_ = path.corners_;
  st.scratch.polys_ = path.polys_;
  st.scratch.cornerCount_ = path.cornerCount_;
  st.scratch.polyCount_ = path.polyCount_;
  st.scratch.status_ = path.status_;
  st.scratch.meshVersion_ = path.meshVersion_;
  st.scratch.end_ = path.end_;
  st.corridor.reset(st.poly, V3(st.pos));
  st.corridor.setCorridor(V3(path.end_), path.polys_.data(), path.polyCount_);
  hasPath_ = true;
  destination_ = path.end_;
  pathStatus_ = path.status_;
  remaining_ = path.length();
  return true;
}

bool NavMeshAgent::FindClosestEdge(NavMeshHit& hit) {
  hit = NavMeshHit{};
  return isOnNavMesh() && World()->FindClosestEdge(st_->pos, hit, areaMask_);
}

bool NavMeshAgent::Raycast(Vector3 target, NavMeshHit& hit) {
  hit = NavMeshHit{};
  return isOnNavMesh() && World()->Raycast(st_->pos, target, hit, areaMask_);
}

void NavMeshAgent::Load(const nlohmann::json& fields, LoadScope& scope) {
  // The rest record does not hold all the fields loaded here, such as the area mask, so it is
  // dropped outright.
  st_->rest.valid = false;
  auto nonNegative = [&](const char* key, float& field) { scope.ReadNonNegative(fields, key, field); };
  nonNegative("speed", speed_);
  nonNegative("acceleration", acceleration_);
  nonNegative("angularSpeed", angularSpeed_);
  nonNegative("stoppingDistance", stoppingDistance_);
  nonNegative("radius", radius_);
  nonNegative("height", height_);
  scope.Read(fields, "autoBraking", autoBraking_);
  scope.Read(fields, "updateRotation", updateRotation_);
  scope.Read(fields, "updatePosition", updatePosition_);
  scope.ReadLayerMask(fields, "areaMask", areaMask_);
}

}  // namespace engine
