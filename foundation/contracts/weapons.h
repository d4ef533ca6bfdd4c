#pragma once
namespace foundation {
class EndBattleRecord;
// A role's weapon holder (combat) as the end-of-match report uses it.
class IWeaponManager {
 public:
  virtual ~IWeaponManager() = default;
  // Adds the local role's weapon usage rows to the record and empties them.
  virtual void PullRecord(EndBattleRecord& record) = 0;
};
}  // namespace foundation
