/*
 * Keeps one role's current weapon and the energy bar its shots draw on. Awake resolves the config
 * paths read by Load and the sibling components, then starts using inventory slot 0. Change swaps
 * weapons and raises Changed. The two aiming overloads of Shoot set the caster's direction and end
 * in the plain one, which casts the skill; an accepted shot of the local role reaches RecordShoot
 * directly or through RPCShoot. Usage rows gather in records_ until PullRecord hands them over and
 * empties the table.
 */
#include "combat/weapon/weapon_manager.h"

#include <algorithm>

#include "combat/skill/skill_caster.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "foundation/entity/entity.h"
#include "foundation/helpers/scene_node_extension.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"

namespace combat {

using engine::room::SenderRule;
using engine::room::Target;

void WeaponManager::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "info", infoPath_);
  scope.Read(f, "weaponInventoryInfo", weaponInventoryPath_);
}

WeaponManager* WeaponManager::Of(const engine::Node& node, const foundation::Entity* entity) {
  // Without an entity, or when its manager is absent or already marked for destruction, the search
  // falls back to the node's own components.
  WeaponManager* m = entity ? entity->WeaponManager() : nullptr;
  return m && !m->destroyRequested() ? m : node.GetComponent<WeaponManager>();
}

world::Inventory* WeaponManager::Inventory() const {
  // A role put together in code may add its inventories after this component woke.
  world::InventoryManager* im =
      inventoryManager ? inventoryManager.get() : node().GetComponent<world::InventoryManager>();
  if (!im) return nullptr;
  return weaponInventoryInfo ? im->GetInventory(weaponInventoryInfo) : im->WeaponInventory();
}

void WeaponManager::DeclareRpcs(engine::room::RpcTable& rpcs) {
  rpcs.Add("RPCShoot", &WeaponManager::RPCShoot, SenderRule::Owner);
}

void WeaponManager::Awake() {
  // Each lookup here runs just for a field that is still unset, so a value assigned in code before
  // waking wins over the data path.
  if (!weaponManagerInfo && !infoPath_.empty())
    weaponManagerInfo = context().Service<foundation::ConfigAssets>().Find<WeaponManagerInfo>(infoPath_);
  if (!caster) caster = engine::Ref<SkillCaster>(SkillCaster::Of(node()));
  if (!inventoryManager)
    inventoryManager = engine::Ref<world::InventoryManager>(node().GetComponent<world::InventoryManager>());
  if (!weaponInventoryInfo && !weaponInventoryPath_.empty()) {
    auto& assets = context().Service<foundation::ConfigAssets>();
    weaponInventoryInfo = assets.Find<world::InventoryInfo>(weaponInventoryPath_);
    if (!weaponInventoryInfo) engine::log::ErrorF("{0}: no weapon inventory {1}", node().name(), weaponInventoryPath_);
  }
  if (!roomView) roomView = engine::Ref<engine::room::RoomView>(node().GetComponent<engine::room::RoomView>());
  // The inventories were built before us: slot 0's weapon becomes current through its item.
  if (world::Inventory* inv = Inventory()) inv->TryStartUse(0);
  energy_ = 1;
}

void WeaponManager::Update() {
  if (energy_ >= 1) SetUpdateIdle(true);  // full: until SetEnergy lowers it
  // A pause does not make the component idle, so a bar below full starts filling again by itself
  // once the end time has passed.
  if (IsEnergyRecoverStopped() || energy_ >= 1) return;
  float speed = weaponManagerInfo ? weaponManagerInfo->energyRecoverSpeed : 0.2f;
  // At the fallback speed of 0.2 an empty bar needs about 5 s to fill; SetEnergy cuts the last
  // step off at 1.
  SetEnergy(energy_ + speed * context().time().deltaTime);
}

const WeaponInfo* WeaponManager::CurrentWeaponInfo() const { return current_ ? &current_->Info() : nullptr; }

bool WeaponManager::IsLocalRole() const { return foundation::SceneNodeExtension::IsSelf(&node()); }

// Charges the time since the last booking to the current weapon and restarts the clock, so no
// interval counts twice: a weapon held from 10 s to 25 s gains 15 s. Time without a weapon goes to
// no row.
void WeaponManager::BookCurrentTime() {
  double now = context().time().time;
  if (current_) PushRecord(current_->Info().basicWeaponName, static_cast<float>(now - lastWeaponChangeTime_), 0);
  lastWeaponChangeTime_ = now;
}

bool WeaponManager::Change(const std::shared_ptr<Weapon>& weapon) {
  if (current_ == weapon) return false;
  // Must come before current_ is replaced, because the elapsed time belongs to the old weapon.
  if (IsLocalRole() && isSelf_) BookCurrentTime();
  if (current_) current_->OnDeactive(node());
  current_ = weapon;
  // Set before Changed is raised, so a handler that asks for BulletCount gets the new weapon's
  // grids.
  currentGrids_ = current_ ? current_->EnergyGridCount() : 0;
  if (current_) current_->OnActive(node());
  Changed.Raise(weapon.get());
  return true;
}

void WeaponManager::SetEnergy(float e) {
  energy_ = std::clamp(e, 0.0f, 1.0f);
  if (!(energy_ >= 1)) SetUpdateIdle(false);
}

bool WeaponManager::IsLocked() const { return context().time().time < lockedEndTime; }
// The end is counted from now and replaces the earlier one: a lock of 5 s followed at once by one
// of 1 s ends after 1 s.
void WeaponManager::LockForAWhile(float interval) { lockedEndTime = context().time().time + interval; }
bool WeaponManager::IsEnergyRecoverStopped() const { return context().time().time < energyRecoverStopEndTime; }
void WeaponManager::StopEnergyRecover(float interval) { energyRecoverStopEndTime = context().time().time + interval; }

bool WeaponManager::Shoot(bool autoAim) {
  Skill* skill = current_ ? current_->ShootSkill() : nullptr;
  if (!skill) return false;
  if (autoAim)
    if (SkillCaster* c = caster.get()) c->SetCastDir(skill->GetAutoCaskDir());
  return Shoot();
}

bool WeaponManager::Shoot(engine::Vector3 position, bool force) {
  Skill* skill = current_ ? current_->ShootSkill() : nullptr;
  if (!skill) return false;
  if (SkillCaster* c = caster.get()) c->SetCastDir(skill->CalCastDir(position, force));
  return Shoot();
}

bool WeaponManager::Shoot() {
  SkillCaster* c = caster.get();
  if (!c || !current_ || !current_->ShootSkill()) return false;
  // The weapon may change inside the cast (a handler, a death): keep this one for the record.
  std::shared_ptr<Weapon> weapon = current_;
  if (!c->TryCast(weapon->ShootSkillPtr())) return false;
  if (IsLocalRole()) {
    PushRecord(weapon->Info().basicWeaponName, 0, 1);
    // The id travels as one byte, the size RPCShoot takes. A role without a room view of its own
    // has nobody to announce to and records the shot directly.
    if (auto* v = roomView.get(); v && v->isMine())
      v->Rpc("RPCShoot", Target::All, static_cast<uint8_t>(weapon->Info().id));
    else
      RecordShoot(&weapon->Info());
  }
  return true;
}

void WeaponManager::RecordShoot(const WeaponInfo* info) {
  lastShoot_ = info;
  lastShootTime_ = context().time().time;
}

// An unknown id clears the last weapon but still stamps the time; a known pickable that is not a
// weapon changes neither.
void WeaponManager::RPCShoot(uint8_t weaponInfoId) {
  const auto* p = world::PickableObjectInfo::Get(context(), weaponInfoId);
  if (!p) {
    RecordShoot(nullptr);
    return;
  }
  if (auto* w = dynamic_cast<const WeaponInfo*>(p)) RecordShoot(w);
}

// Until this has run, Change books no time. Clearing the table also drops shots counted before it.
void WeaponManager::MakeSelf() {
  isSelf_ = true;
  records_.clear();
  lastWeaponChangeTime_ = context().time().time;
}

void WeaponManager::PushRecord(const std::string& weaponName, float usedTime, int fireCount) {
  // The first use of a name creates its row. Callers here pass the basic weapon name, so weapons
  // of one family share a row whatever their quality.
  auto& row = records_[weaponName];
  row.weaponName = weaponName;
  row.usedTime += usedTime;
  row.fireCount += fireCount;
}

void WeaponManager::PullRecord(foundation::EndBattleRecord& record) {
  if (!IsLocalRole()) {
    context().logger().Error("Record can only generate to local role");
    return;
  }
  // The weapon still in hand has not been booked since the last change; without this step its
  // final stretch would be absent from the report.
  BookCurrentTime();
  for (const auto& [name, row] : records_) record.UpdateWeaponRecord(name, row.usedTime, row.fireCount);
  records_.clear();
}

}  // namespace combat

combat::WeaponManager* foundation::Entity::WeaponManager() const {
  // Gives null when the part is null or of another type. The cast needs the complete combat class,
  // which this file includes.
  return dynamic_cast<combat::WeaponManager*>(WeaponManagerPart());
}
