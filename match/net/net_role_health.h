#pragma once
// The room variant of a role's health: health, armour, shield, the last attacker and death are
// decided by the master client and sent to all; the unharmed and undead flags by the role's
// owner, kept for later joiners. The damage formula itself runs on every client on local values.
#include "engine/net/room_view.h"
#include "match/role/role_health.h"

namespace match {

class NetRoleHealth : public RoleHealth, public engine::room::RpcTarget {
 public:
  engine::Ref<engine::room::RoomView> view;

  void SetHP(float value) override;
  void SetBP(float value) override;
  void SetShield(float value) override;
  void SetLastAttackRole(Role* role) override;
  void SetLastAttackWeapon(const combat::WeaponInfo* weapon) override;
  void Deadth(Role* killer, const std::string& killerName, const combat::WeaponInfo* weapon) override;
  // Sent once per change; the owner's own flag follows when the server echoes the call.
  void SetIsUnharmed(bool on) override;
  void SetIsUndead(bool on) override;
  void SetStateFlags(bool unharmed, bool undead) override;

  void RPCSetHP(float value);
  void RPCSetBP(float value);
  void RPCSetShield(float value);
  void RPCSetLastAttackRole(int viewId);
  void RPCSetLastAttackWeapon(uint8_t weaponId);
  void RPCDeath(int killerViewId, const std::string& killerName, uint8_t weaponId);
  void RPCSetIsUnharmed(bool on);
  void RPCSetIsUndead(bool on);

  void DeclareRpcs(engine::room::RpcTable& rpcs) override;
  void Awake() override;

 private:
  bool IsMaster() const;
  bool IsOwner() const;
  const combat::WeaponInfo* WeaponById(uint8_t id) const;
  // The flag values last sent and not yet echoed.
  bool pendingUnharmed_ = false;
  bool pendingUndead_ = false;
};

}  // namespace match
