#pragma once
// An agent that moves its node over the context's navigation mesh.
//
// Each frame (NavigationWorld::OnPostUpdate): a velocity set since the last step is applied as
// it is for that step (joystick moves); otherwise, with a path and not stopped, the agent follows
// the path's corners at `speed`, reaching it with `acceleration` and braking towards the end when
// autoBraking is on; it stops (velocity zero) once within stoppingDistance of the path's end.
// Without a path, or stopped, it slows down at `acceleration`. Moves slide along the mesh
// boundary and never leave it. Paths are computed at once (pathPending is always false) and are
// recomputed when the mesh changes. A node moved by other code is followed: along the mesh for
// moves up to 1 unit, by snapping to the nearest mesh point for longer ones.
#include <memory>

#include "engine/core/component.h"
#include "engine/math/vector.h"
#include "engine/nav/nav_types.h"

namespace engine {

class NavigationWorld;

class NavMeshAgent : public Component {
 public:
  NavMeshAgent();
  ~NavMeshAgent() override;

  // Settings.
  float speed() const { return speed_; }
  void SetSpeed(float v) { speed_ = v > 0 ? v : 0; }
  float acceleration() const { return acceleration_; }
  void SetAcceleration(float v) { acceleration_ = v > 0 ? v : 0; }
  float angularSpeed() const { return angularSpeed_; }  // degrees per second
  void SetAngularSpeed(float v) { angularSpeed_ = v > 0 ? v : 0; }
  float stoppingDistance() const { return stoppingDistance_; }
  void SetStoppingDistance(float v) { stoppingDistance_ = v > 0 ? v : 0; }
  // Informative only: the mesh is built for NavMeshBuildSettings::agentRadius.
  float radius() const { return radius_; }
  void SetRadius(float v) { radius_ = v > 0 ? v : 0; }
  float height() const { return height_; }
  void SetHeight(float v) { height_ = v > 0 ? v : 0; }
  bool autoBraking() const { return autoBraking_; }
  void SetAutoBraking(bool on) { autoBraking_ = on; }
  // Turn the node towards its movement.
  bool updateRotation() const { return updateRotation_; }
  void SetUpdateRotation(bool on) { updateRotation_ = on; }
  // Write the agent's position to the node.
  bool updatePosition() const { return updatePosition_; }
  void SetUpdatePosition(bool on) { updatePosition_ = on; }
  int areaMask() const { return areaMask_; }
  void SetAreaMask(int m) { areaMask_ = m; }

  // State.
  bool isOnNavMesh() const;
  bool isStopped() const { return isStopped_; }
  void SetIsStopped(bool on) { isStopped_ = on; }
  Vector3 velocity() const { return velocity_; }
  // Used as the velocity of the next step.
  void SetVelocity(Vector3 v);
  Vector3 nextPosition() const;
  Vector3 destination() const { return destination_; }
  bool SetDestination(Vector3 target);
  void ResetPath();
  // Puts the agent at the mesh point nearest to `position` (within the snap distance).
  bool Warp(Vector3 position);
  // Moves by an offset along the mesh at once.
  void Move(Vector3 offset);
  bool pathPending() const { return false; }
  bool hasPath() const { return hasPath_; }
  NavMeshPathStatus pathStatus() const { return pathStatus_; }
  // Along the path from the agent to its end; 0 without a path.
  float remainingDistance() const { return hasPath_ ? remaining_ : 0.0f; }
  Vector3 steeringTarget() const { return steering_; }
  bool CalculatePath(Vector3 target, NavMeshPath& path);
  bool SetPath(const NavMeshPath& path);
  bool FindClosestEdge(NavMeshHit& hit);
  bool Raycast(Vector3 target, NavMeshHit& hit);

  void OnEnable() override;
  void OnDisable() override;
  void Load(const nlohmann::json& fields, LoadScope& scope) override;

  struct State;

 private:
  friend class NavigationWorld;
  NavigationWorld* World() const;

  float speed_ = 3.5f;
  float acceleration_ = 8.0f;
  float angularSpeed_ = 120.0f;
  float stoppingDistance_ = 0;
  float radius_ = 0.5f;
  float height_ = 2.0f;
  bool autoBraking_ = true;
  bool updateRotation_ = true;
  bool updatePosition_ = true;
  int areaMask_ = -1;

  bool isStopped_ = false;
  bool hasPath_ = false;
  bool velocitySet_ = false;
  Vector3 velocity_;
  Vector3 destination_;
  Vector3 steering_;
  float remaining_ = 0;
  NavMeshPathStatus pathStatus_ = NavMeshPathStatus::PathInvalid;
  int32_t slot_ = -1;
  std::unique_ptr<State> st_;
};

}  // namespace engine
