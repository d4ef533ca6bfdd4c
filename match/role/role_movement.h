#pragma once
// Movement of a role on the navigation mesh and its fly states. This far only what the role
// core and its room identity use: the state, imprisonment, aiming, facing, the velocity, the
// stop and the flight events; walking, the flights and conveyor belts come with role movement.
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/math/vector.h"

namespace engine {
class NavMeshAgent;
}

namespace match {

class RoleMovement : public engine::Component {
 public:
  enum class State { Normal = 0, Pull = 1, Flash = 2, Jump = 3, Sprint = 4 };

  engine::Event<> FlashFailed;
  engine::Event<> JumpStarted;
  engine::Event<> JumpStopped;

  State state() const { return state_; }
  void SetState(State s) { state_ = s; }
  bool IsFlying() const { return state_ != State::Normal; }
  bool IsImprisoned = false;
  bool IsAiming = false;
  // The agent's velocity while walking, the fly velocity (zero here) while flying.
  engine::Vector3 Velocity() const;
  // No walking velocity (or no agent).
  bool IsMoveStopped() const;
  void Stop();
  void FacingTo(engine::Vector3 dir);
  void ForceFacingTo(engine::Vector3 dir) { FacingTo(dir); }
  engine::NavMeshAgent* agent() const;

 private:
  State state_ = State::Normal;
};

}  // namespace match
