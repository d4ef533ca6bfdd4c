#pragma once
// A role's weapon holder: the current weapon, the shared energy bar every shot is paid from (with
// its regeneration and a timed pause of it), a timed lock on changing weapons, the last weapon
// seen firing for this role ("RPCShoot", from the role's owner only) and, for the local player's
// role, the per-weapon usage rows of the end-of-match report.
#include <map>
#include <memory>
#include <string>

#include "combat/weapon/weapon_info.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/net/room_view.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/weapons.h"
#include "foundation/settings/end_battle_record.h"

namespace foundation {
class Entity;
}
namespace world {
class Inventory;
class InventoryInfo;
class InventoryManager;
}  // namespace world

namespace combat {

class SkillCaster;

class WeaponManagerInfo : public foundation::ConfigAsset {
 public:
  float energyRecoverSpeed = 0.2f;  // energy per second
  void Load(const engine::Json& f, foundation::ConfigReader& r) override { r.Read(f, "energyRecoverSpeed", energyRecoverSpeed); }
};

class WeaponManager : public engine::Component, public foundation::IWeaponManager, public engine::room::RpcTarget {
 public:
  const WeaponManagerInfo* weaponManagerInfo = nullptr;  // data: "info", a config path
  // The role's inventories and the config of its weapon inventory (data: "weaponInventoryInfo",
  // a config path; else the inventory manager's weapon inventory).
  engine::Ref<world::InventoryManager> inventoryManager;
  const world::InventoryInfo* weaponInventoryInfo = nullptr;
  engine::Ref<SkillCaster> caster;
  engine::Ref<engine::room::RoomView> roomView;
  engine::Event<Weapon*> Changed;
  double lockedEndTime = 0;
  double energyRecoverStopEndTime = 0;

  // The node's manager as GetComponent finds it, taken from the node's entity when it has one
  // (`entity`, none for none): the entity took its first one when it woke, and components only
  // join at the end.
  static WeaponManager* Of(const engine::Node& node, const foundation::Entity* entity);

  // The role's inventory of weaponInventoryInfo, looked up each time; none without one.
  world::Inventory* Inventory() const;

  Weapon* CurrentWeapon() const { return current_.get(); }
  // The current weapon's config; none without a weapon.
  const WeaponInfo* CurrentWeaponInfo() const;
  // False when `weapon` is current; else (the local role books the old weapon's time) makes it
  // current, the old one deactivated and the new one activated, and raises Changed.
  bool Change(const std::shared_ptr<Weapon>& weapon);

  float Energy() const { return energy_; }
  void SetEnergy(float e);
  // The full grids of the bar; 0 without a weapon.
  int BulletCount() const { return currentGrids_ ? static_cast<int>(energy_ * static_cast<float>(currentGrids_)) : 0; }
  bool IsLocked() const;
  void LockForAWhile(float interval);
  void UnLock() { lockedEndTime = 0; }
  bool IsEnergyRecoverStopped() const;
  void StopEnergyRecover(float interval);

  // With `autoAim`, the caster's direction is first set by the shoot skill's automatic aim.
  bool Shoot(bool autoAim);
  // The direction toward `position` by the shoot skill's rule (force keeps a throw in range).
  bool Shoot(engine::Vector3 position, bool force);
  // Casts the current weapon's shoot skill; an accepted shot of the local role is counted and
  // announced with "RPCShoot". False without a weapon or when the caster refuses.
  bool Shoot();

  // The weapon that fired last on this role; none before any shot.
  const WeaponInfo* LastShootWeaponInfo() const { return lastShoot_; }
  double LastShootTime() const { return lastShootTime_; }
  void RecordShoot(const WeaponInfo* info);

  // The weapons become the local player's: an empty usage table, timed from now.
  void MakeSelf();
  bool isSelf() const { return isSelf_; }
  void PushRecord(const std::string& weaponName, float usedTime, int fireCount);
  // Books the current weapon's time and hands every row to the report (local role only).
  void PullRecord(foundation::EndBattleRecord& record) override;
  const std::map<std::string, foundation::EndBattleRecord::WeaponRecord>& records() const { return records_; }

  void RPCShoot(uint8_t weaponInfoId);
  void DeclareRpcs(engine::room::RpcTable& rpcs) override;

  void Awake() override;
  void Update() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  bool IsLocalRole() const;
  void BookCurrentTime();

  std::shared_ptr<Weapon> current_;
  const WeaponInfo* lastShoot_ = nullptr;
  double lastShootTime_ = 0;
  float energy_ = 1;
  // The current weapon's grids, read from its config at the change (0 without a weapon): the
  // HUD asks every role in every frame.
  int currentGrids_ = 0;
  double lastWeaponChangeTime_ = 0;
  bool isSelf_ = false;
  std::string infoPath_;
  std::string weaponInventoryPath_;
  std::map<std::string, foundation::EndBattleRecord::WeaponRecord> records_;
};

}  // namespace combat
