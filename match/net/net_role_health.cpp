/*
 * Turns changes to a role's health state into room calls. The setters write no health state
 * themselves: they test who may decide, the master for points, last attack and death, the view's
 * owner for the unharmed and undead flags, and send an RPC. The RPC handlers then store the value
 * through the base class on the clients that receive it. Roles travel as view ids and weapons as
 * one-byte ids, and the receiver turns them back into its own objects.
 */
#include "match/net/net_role_health.h"

#include <cmath>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/net/room_client.h"
#include "match/net/net_objects_manager.h"
#include "match/role/role.h"

namespace match {

using engine::room::SenderRule;
using engine::room::Target;

// The names must match the strings given to view->Rpc, and each sender rule mirrors the test in
// its setter: Master for IsMaster, Owner for IsOwner.
void NetRoleHealth::DeclareRpcs(engine::room::RpcTable& rpcs) {
  rpcs.Add("RPCSetHP", &NetRoleHealth::RPCSetHP, SenderRule::Master);
  rpcs.Add("RPCSetBP", &NetRoleHealth::RPCSetBP, SenderRule::Master);
  rpcs.Add("RPCSetShield", &NetRoleHealth::RPCSetShield, SenderRule::Master);
  rpcs.Add("RPCSetLastAttackRole", &NetRoleHealth::RPCSetLastAttackRole, SenderRule::Master);
  rpcs.Add("RPCSetLastAttackWeapon", &NetRoleHealth::RPCSetLastAttackWeapon, SenderRule::Master);
  rpcs.Add("RPCDeath", &NetRoleHealth::RPCDeath, SenderRule::Master);
  rpcs.Add("RPCSetIsUnharmed", &NetRoleHealth::RPCSetIsUnharmed, SenderRule::Owner);
  rpcs.Add("RPCSetIsUndead", &NetRoleHealth::RPCSetIsUndead, SenderRule::Owner);
}

void NetRoleHealth::Awake() {
  if (!view) view = engine::Ref<engine::room::RoomView>(node().GetComponent<engine::room::RoomView>());
}

bool NetRoleHealth::IsMaster() const {
  auto* room = context().FindService<engine::room::RoomClient>();
  // The view is part of the test so that callers can use view-> without checking it again.
  return room && room->inRoom() && room->isMasterClient() && view;
}

bool NetRoleHealth::IsOwner() const {
  auto* v = view.get();
  return v && v->isMine();
}

void NetRoleHealth::SetHP(float value) {
  if (value != HP() && IsMaster()) view->Rpc("RPCSetHP", Target::All, value);
}
void NetRoleHealth::SetBP(float value) {
  if (value != BP() && IsMaster()) view->Rpc("RPCSetBP", Target::All, value);
}
void NetRoleHealth::SetShield(float value) {
  if (value != Shield() && IsMaster()) view->Rpc("RPCSetShield", Target::All, value);
}

void NetRoleHealth::SetLastAttackRole(Role* role) {
  if (role == LastAttackRole() || !IsMaster()) return;
  // A null role is sent as -1, the manager's InvalidId.
  view->Rpc("RPCSetLastAttackRole", Target::All, NetObjectsManager::Of(context()).GetId(role));
}

void NetRoleHealth::SetLastAttackWeapon(const combat::WeaponInfo* weapon) {
  if (weapon == LastAttackWeapon() || !IsMaster()) return;
  // 0 stands for no weapon, and WeaponById turns it back into null.
  view->Rpc("RPCSetLastAttackWeapon", Target::All, static_cast<uint8_t>(weapon ? weapon->id : 0));
}

void NetRoleHealth::Deadth(Role* killer, const std::string& killerName, const combat::WeaponInfo* weapon) {
  if (!IsMaster()) return;
  view->Rpc("RPCDeath", Target::All, NetObjectsManager::Of(context()).GetId(killer), killerName,
            static_cast<uint8_t>(weapon ? weapon->id : 0));
}

void NetRoleHealth::SetIsUnharmed(bool on) {
  // Set every frame: with the value, the last one sent and the shown one all alike, neither the
  // owner nor anyone else has anything to do (and the ownership is not looked up).
  if (on == pendingUnharmed_ && RoleHealth::IsUnharmed() == on) return;
  if (!IsOwner()) {
    // Follows the shown flag while another client owns the view. If the flag shows true when
    // ownership arrives, pendingUnharmed_ is true too, so a call with false is sent; a stale false
    // would make the test below swallow it.
    pendingUnharmed_ = RoleHealth::IsUnharmed();
    return;
  }
  // Already sent, but the shown flag has not caught up yet: without this test the call would go
  // out again each frame until it did.
  if (on == pendingUnharmed_) return;
  pendingUnharmed_ = on;
  view->Rpc("RPCSetIsUnharmed", Target::AllBufferedViaServer, on);
}

void NetRoleHealth::SetIsUndead(bool on) {
  if (on == pendingUndead_ && RoleHealth::IsUndead() == on) return;  // as above
  if (!IsOwner()) {
    pendingUndead_ = RoleHealth::IsUndead();
    return;
  }
  if (on == pendingUndead_) return;
  pendingUndead_ = on;
  view->Rpc("RPCSetIsUndead", Target::AllBufferedViaServer, on);
}

void NetRoleHealth::SetStateFlags(bool unharmed, bool undead) {
  // Both as the two setters find them most frames: nothing to do, in one test.
  if (unharmed == pendingUnharmed_ && undead == pendingUndead_ && RoleHealth::IsUnharmed() == unharmed &&
      RoleHealth::IsUndead() == undead)
    return;
  NetRoleHealth::SetIsUnharmed(unharmed);
  NetRoleHealth::SetIsUndead(undead);
}

namespace {
bool Finite(engine::Context& ctx, const char* call, float v) {
  // Infinities are refused as well as NaN, and the stored value stays as it was.
  if (std::isfinite(v)) return true;
  ctx.logger().Warning(engine::Format("{0} with a value that is not a number, ignored", call));
  return false;
}
}  // namespace

void NetRoleHealth::RPCSetHP(float value) {
  if (Finite(context(), "RPCSetHP", value)) BaseSetHP(value);
}
void NetRoleHealth::RPCSetBP(float value) {
  if (Finite(context(), "RPCSetBP", value)) BaseSetBP(value);
}
void NetRoleHealth::RPCSetShield(float value) {
  if (Finite(context(), "RPCSetShield", value)) BaseSetShield(value);
}

void NetRoleHealth::RPCSetLastAttackRole(int viewId) {
  // The id is looked up in the receiving client's own manager.
  BaseSetLastAttackRole(NetObjectsManager::Of(context()).GetRole(viewId));
}

const combat::WeaponInfo* NetRoleHealth::WeaponById(uint8_t id) const {
  if (id == 0) return nullptr;
  // An id that belongs to some other kind of pickable gives null, the same as no weapon.
  return dynamic_cast<const combat::WeaponInfo*>(world::PickableObjectInfo::Get(context(), id));
}

// The base setter is named outright because this class's override would send or return without
// storing the weapon.
void NetRoleHealth::RPCSetLastAttackWeapon(uint8_t weaponId) { RoleHealth::SetLastAttackWeapon(WeaponById(weaponId)); }

void NetRoleHealth::RPCDeath(int killerViewId, const std::string& killerName, uint8_t weaponId) {
  // A further death call for a role that is already dead is ignored, so it cannot bring in another
  // killer or weapon.
  if (IsDead()) return;
  BaseDeadth(NetObjectsManager::Of(context()).GetRole(killerViewId), killerName, WeaponById(weaponId));
}

// Here too the base is called by name, since the override does not store the flag.
void NetRoleHealth::RPCSetIsUnharmed(bool on) { RoleHealth::SetIsUnharmed(on); }
void NetRoleHealth::RPCSetIsUndead(bool on) { RoleHealth::SetIsUndead(on); }

}  // namespace match
