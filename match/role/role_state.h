#pragma once
// The ten state bits of a role. Only the role's owner changes them, by remote calls to all; the
// handlers refuse silence and imprisonment while their ignore bits are set.
#include <cstdint>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/net/room_view.h"

namespace match {

class RoleState : public engine::Component, public engine::room::RpcTarget {
 public:
  enum class Type : int {
    IsImprisoned = 0,
    IsSilent = 1,
    IsUnharmed = 2,
    IsUnDead = 3,
    IsIgnoreInvisible = 4,
    IsIgnoreImprison = 5,
    IsIgnoreSilent = 6,
    IsStopAnimation = 7,
    IsIgnoreHit = 8,
    IsMapSight = 9,
    Max = 9,
  };

  engine::Ref<engine::room::RoomView> roomView;
  engine::Event<Type, bool> Changed;
  engine::Event<Type> Ignored;
  int orthogonalStates = 0;

  // On the owner only: "RPCSetState" to all (applied here at once); elsewhere nothing.
  void Set(Type state, bool value);
  bool GetOrthogonalState(Type state) const { return (orthogonalStates >> static_cast<int>(state)) & 1; }
  // On the owner only: "RPCClearRoleState" to all.
  void Clear();

  bool IsImprisoned() const { return GetOrthogonalState(Type::IsImprisoned); }
  bool IsSlient() const { return GetOrthogonalState(Type::IsSilent); }
  bool IsUnharmed() const { return GetOrthogonalState(Type::IsUnharmed); }
  bool IsUnDead() const { return GetOrthogonalState(Type::IsUnDead); }
  bool IsIgnoreInvisible() const { return GetOrthogonalState(Type::IsIgnoreInvisible); }
  bool IsIgnoreImprison() const { return GetOrthogonalState(Type::IsIgnoreImprison); }
  bool IsIgnoreSilent() const { return GetOrthogonalState(Type::IsIgnoreSilent); }
  bool IsStopAnimation() const { return GetOrthogonalState(Type::IsStopAnimation); }
  bool IsIgnoreHit() const { return GetOrthogonalState(Type::IsIgnoreHit); }
  bool IsMapSight() const { return GetOrthogonalState(Type::IsMapSight); }
  void SetIsImprisoned(bool v) { Set(Type::IsImprisoned, v); }
  void SetIsSlient(bool v) { Set(Type::IsSilent, v); }
  void SetIsUnharmed(bool v) { Set(Type::IsUnharmed, v); }
  void SetIsUnDead(bool v) { Set(Type::IsUnDead, v); }
  void SetIsIgnoreInvisible(bool v) { Set(Type::IsIgnoreInvisible, v); }
  void SetIsIgnoreImprison(bool v) { Set(Type::IsIgnoreImprison, v); }
  void SetIsIgnoreSilent(bool v) { Set(Type::IsIgnoreSilent, v); }
  void SetIsStopAnimation(bool v) { Set(Type::IsStopAnimation, v); }
  void SetIsIgnoreHit(bool v) { Set(Type::IsIgnoreHit, v); }
  void SetIsMapSight(bool v) { Set(Type::IsMapSight, v); }

  // Handlers, on every client.
  void RPCSetState(int state, bool value);
  void RPCClearRoleState();

  void DeclareRpcs(engine::room::RpcTable& rpcs) override;
  void Awake() override;

 private:
  bool IsOwner() const;
  void Apply(Type state, bool value);
};

}  // namespace match
