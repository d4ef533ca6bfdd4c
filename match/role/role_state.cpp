/*
 * Keeps a role's state bits alike on the clients by sending changes as remote calls. Set and Clear
 * act only on the owner and send to all; the handlers then edit the local orthogonalStates through
 * Apply. Apply raises Changed for a real change and Ignored for a refused one.
 */
#include "match/role/role_state.h"

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/node.h"

namespace match {

using engine::room::SenderRule;
using engine::room::Target;

// The names must match the strings sent by Set and Clear.
void RoleState::DeclareRpcs(engine::room::RpcTable& rpcs) {
  rpcs.Add("RPCSetState", &RoleState::RPCSetState, SenderRule::Owner);
  rpcs.Add("RPCClearRoleState", &RoleState::RPCClearRoleState, SenderRule::Owner);
}

void RoleState::Awake() {
  if (!roomView) roomView = engine::Ref<engine::room::RoomView>(node().GetComponent<engine::room::RoomView>());
}

bool RoleState::IsOwner() const {
  auto* v = roomView.get();
  return v && v->isMine();
}

void RoleState::Set(Type state, bool value) {
  if (!IsOwner()) return;
  roomView->Rpc("RPCSetState", Target::All, static_cast<int>(state), value);
}

void RoleState::Clear() {
  if (!IsOwner()) return;
  roomView->Rpc("RPCClearRoleState", Target::All);
}

void RoleState::RPCSetState(int state, bool value) {
  // The number becomes a shift count in Apply, so only 0 to 9 may pass.
  if (state < 0 || state > static_cast<int>(Type::Max)) {
    context().logger().Warning(engine::Format("RPCSetState for {0}: no state {1}, ignored", node().name(), state));
    return;
  }
  Apply(static_cast<Type>(state), value);
}

void RoleState::Apply(Type state, bool value) {
  if (GetOrthogonalState(state) == value) return;
  if (value && state == Type::IsSilent && IsIgnoreSilent()) {
    Ignored.Raise(Type::IsSilent);
    return;
  }
  if (value && state == Type::IsImprisoned && IsIgnoreImprison()) {
    Ignored.Raise(Type::IsImprisoned);
    return;
  }
  // IsIgnoreImprison is 5, so its bit is 32; clearing it from 33 leaves 1.
  int bit = 1 << static_cast<int>(state);
  orthogonalStates = value ? (orthogonalStates | bit) : (orthogonalStates & ~bit);
  Changed.Raise(state, value);
}

void RoleState::RPCClearRoleState() {
  // Going through Apply raises Changed for each bit that was set. A handler that sets an already
  // cleared bit again would trip the check below.
  for (int s = static_cast<int>(Type::Max); s >= 0; --s) Apply(static_cast<Type>(s), false);
  if (orthogonalStates != 0)
    context().logger().Error(
        engine::Format("orthogonalStates must be 0 after clear, but current value is {0}", orthogonalStates));
}

}  // namespace match
