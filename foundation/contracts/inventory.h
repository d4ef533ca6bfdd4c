#pragma once
namespace foundation {
class EndBattleRecord;
// A role's inventories (world) as the end-of-match report uses them.
class IInventoryManager {
 public:
  virtual ~IInventoryManager() = default;
  // For the local player's own role: every inventory adds its item-use rows to the record; on any
  // other role it logs "InventoryManager PullRecord can only to self gameObject" and adds nothing.
  virtual void PullRecord(EndBattleRecord& record) = 0;
};
}  // namespace foundation
