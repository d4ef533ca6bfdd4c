#pragma once
// Movement of one role over the navigation mesh, run only on the client that owns the role: the
// joystick gives a direction every frame, a bot a destination; the component keeps the role's
// facing, lets conveyor belts push it and runs the four flights (Pull, Flash, Jump, Sprint) that
// leave the mesh for a while along a RoleFly arc. The room variant (NetRoleMovement) overrides
// the six flight slots so that only the owner flies and the others replay it.
#include <array>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "engine/nav/nav_types.h"
#include "match/role/role_fly.h"

namespace engine {
class NavMeshAgent;
}
namespace foundation {
class Entity;
}

namespace match {

// What a conveyor belt offers the roles standing on it. The belt is a component implementing
// this; it registers with the roles this client owns when their trigger enters it.
class IConveyorBelt {
 public:
  virtual ~IConveyorBelt() = default;
  // 1 when the role stands still or moves along the belt, -1 against it, 0 across it.
  virtual int CalDir(engine::Vector3 velocity) const = 0;
  virtual engine::Vector3 GetVelocityByDir(int dir) const = 0;
};

class RoleMovement : public engine::Component {
 public:
  enum class State { Normal = 0, Pull = 1, Flash = 2, Jump = 3, Sprint = 4 };
  static constexpr float kFlashSpeed = 30;
  static constexpr float kMoveProbe = 0.9f;
  static constexpr float kFlyRetryStep = 0.2f;
  static constexpr float kArriveTolerance = 0.2f;
  static constexpr float kBlockSearchSize = 5;
  static constexpr int kCornerBuffer = 16;

  // Designer values.
  float originSpeed = 5;
  int digMask = 0;

  using MoveHandler = engine::Event<>;
  using ConveyorBeltMoveHandler = engine::Event<int>;
  MoveHandler PullStarted;
  MoveHandler PullStopped;
  MoveHandler JumpStarted;
  MoveHandler JumpStopped;
  MoveHandler FlashStarted;
  MoveHandler FlashStopped;
  MoveHandler FlashFailed;
  MoveHandler SprintStarted;
  MoveHandler SprintStopped;
  ConveyorBeltMoveHandler ConveyorBeltMoved;

  bool IsAiming = false;
  // What Velocity reports while flying; nothing sets it, so a flying role reports zero.
  engine::Vector3 FlyVelocity;
  engine::Vector3 MoveJoystickDir;
  bool IsFlyCanBeStopped = false;

  // ---- properties ----
  engine::NavMeshAgent* agent() const;
  const engine::Ref<engine::NavMeshAgent>& agentRef() const { return agent_; }
  State state() const { return state_; }
  float Speed() const;
  engine::Vector3 Velocity() const;
  float MoveSpeed() const;
  void SetMoveSpeed(float v);
  float FlySpeed() const { return fly_.Speed(); }
  bool IsFlying() const { return state_ != State::Normal; }
  bool IsSpriting() const { return state_ == State::Sprint; }
  bool CanMove() const;
  bool IsImprisoned() const { return isImprisoned_; }
  // A new true value stops the role and ends its flight.
  void SetIsImprisoned(bool value);
  int ConveyorMoveDir() const { return conveyorMoveDir_; }
  bool IsMoveStopped() const;
  bool IsMoveByAI() const { return isMoveByAI_; }
  bool IsLockRotation() const { return isLockRotation_; }
  const RoleFly& fly() const { return fly_; }

  // ---- walking and facing ----
  void MoveByDir(engine::Vector3 dir);
  void MoveByPosition(engine::Vector3 position);
  void Stop();
  void FacingTo(engine::Vector3 dir);
  void ForceFacingTo(engine::Vector3 dir);
  void LockRotationForAWhile(float time);
  bool TryStartAim(engine::Vector3 dir);
  void StartAim(engine::Vector3 dir);
  void StopAim() { IsAiming = false; }
  // `belt` implements IConveyorBelt; anything else is refused with an error.
  void AddConveyorBelt(engine::Component* belt);
  void RemoveConveyorBelt(engine::Component* belt);
  void Wrap(engine::Vector3 position);

  // ---- path queries (Helper::InValidPos when nothing is found) ----
  engine::Vector3 GetNextMovePosition(engine::Vector3 position);
  // At most 16 corners are read: for a longer path the 16th corner, not the path's end.
  engine::Vector3 FindLegalMovePosition(engine::Vector3 target);
  engine::Vector3 GetDigMovePosition(engine::Vector3 to);
  engine::Vector3 GetNewTargetHitPos(engine::Vector3 target, int layerMask);
  bool CanMoveTo(engine::Vector3 to, foundation::Entity*& block);
  engine::Vector3 GetFlyPosition(float distance, engine::Vector3 direction, bool isOrthogonal);
  engine::Vector3 GetFlyPosition(engine::Vector3 pos);
  engine::Vector3 GetPullPosition(engine::Vector3 pos);

  // ---- flights (a speed not above 0 is refused with an error) ----
  virtual void Fly(engine::Vector3 destination, float speed, float maxHeight, bool canBeStopped);
  virtual void StopFly();
  virtual void Pull(engine::Vector3 destination, float speed);
  virtual void Jump(float distance, float speed, float maxHeight, engine::Vector3 direction);
  virtual void Sprint(float distance, float speed, engine::Vector3 direction);
  virtual void Flash(float distance, engine::Vector3 direction, bool isOrthogonal);
  void TryStopFly();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 protected:
  // Logs and gives false for a speed that would never end a flight.
  bool CheckFlySpeed(float speed) const;

 private:
  void NormalStep();
  void FlyStep();
  engine::Vector3 SearchFlyPosition(engine::Vector3 start, float distance, engine::Vector3 direction);
  // A path from the agent; false also for one without corners.
  bool FindPath(engine::Vector3 to, engine::NavMeshPath& path);
  void SetAgentEnabled(bool on);
  void SetStateForFlight(State s);

  engine::Ref<engine::NavMeshAgent> agent_;
  bool isImprisoned_ = false;
  State state_ = State::Normal;
  bool isMoveByAI_ = false;
  RoleFly fly_;
  engine::Vector3 prevPosition_;
  bool isLockRotation_ = false;
  float lockRotationEndTime_ = 0;
  std::vector<engine::Ref<engine::Component>> conveyorBelts_;
  int conveyorMoveDir_ = 0;
  engine::NavMeshPath path1_;
  engine::NavMeshPath path2_;
  // Per role rather than shared, so that no buffer outlives or crosses a client.
  std::array<engine::Vector3, kCornerBuffer> corners1_{};
};

const char* StateName(RoleMovement::State s);

}  // namespace match
