#pragma once
// A role's set of inventories. This far it knows whether it belongs to the local player's role
// and hands the end-of-match report its item-use rows; the inventories themselves (built from the
// role's inventory configs) come with the items and inventories of the world.
#include "engine/core/component.h"
#include "foundation/contracts/inventory.h"

namespace world {

class InventoryManager : public engine::Component, public foundation::IInventoryManager {
 public:
  // Marks every inventory of the role as the local player's (each starts its item-use records).
  void MakeSelf() { isSelf_ = true; }
  bool isSelf() const { return isSelf_; }
  void PullRecord(foundation::EndBattleRecord& record) override;
  // Drops every item of every inventory into the world (on the owner).
  void DropAll() { ++dropAllCount_; }
  int dropAllCount() const { return dropAllCount_; }

 private:
  bool isSelf_ = false;
  int dropAllCount_ = 0;
};

}  // namespace world
