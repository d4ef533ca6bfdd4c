#pragma once
// A role's set of inventories, one per inventory config of its InventoryManagerInfo (for example
// consumables, weapons and buildable pieces), with the inventory that accepts each item kind. It
// is built when the component wakes: after the role's build-resource store (a buildable piece's
// count asks it for its maximum) and before the weapon manager first selects a weapon.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/component.h"
#include "foundation/contracts/inventory.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"

namespace world {

class InventoryManager : public engine::Component, public foundation::IInventoryManager {
 public:
  // "info" in data (asset path).
  const InventoryManagerInfo* info = nullptr;

  // The inventory built for a config, or accepting a kind; none (logged) for one the role lacks.
  Inventory* GetInventory(const InventoryInfo* inventoryInfo) const;
  Inventory* GetInventory(const ItemInfo* itemInfo) const;
  // The same without a log: none when no inventory accepts the kind.
  Inventory* FindInventory(const ItemInfo* itemInfo) const;
  Inventory* WeaponInventory() const { return weaponInventory_; }
  Inventory* BuildableInventory() const { return buildableInventory_; }
  // The inventories in config order.
  const std::vector<std::unique_ptr<Inventory>>& Inventories() const { return inventories_; }

  // Every item of every inventory into the world (the role died).
  void DropAll();
  int dropAllCount() const { return dropAllCount_; }
  // The role became the local player's: every inventory starts its item-use records.
  void MakeSelf();
  bool isSelf() const { return isSelf_; }
  // For the local player's own role: moves the item-use counts into the record; on any other
  // role it logs "InventoryManager PullRecord can only to self gameObject".
  void PullRecord(foundation::EndBattleRecord& record) override;

  void Awake() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

  // Builds the inventories now (a role made in code sets `info` first); once only.
  void Build();
  // Raised by an inventory that comes to need its tick.
  void WakeTicks() {
    awake_ = true;
    SetUpdateIdle(false);
  }

 private:
  // Some inventory may need its tick: raised by them, lowered by a frame that leaves all idle
  // (which leaves the Update list too until raised).
  bool awake_ = false;
  std::string infoPath_;
  bool built_ = false;
  bool isSelf_ = false;
  int dropAllCount_ = 0;
  std::vector<std::unique_ptr<Inventory>> inventories_;
  std::vector<const InventoryInfo*> order_;
  std::unordered_map<const InventoryInfo*, Inventory*> inventoryMap_;
  std::unordered_map<const ItemInfo*, Inventory*> itemMap_;
  Inventory* weaponInventory_ = nullptr;
  Inventory* buildableInventory_ = nullptr;
};

}  // namespace world
