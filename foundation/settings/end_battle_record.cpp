/*
 * Adds up weapon and item use during a match and turns the totals into JSON. The update methods
 * write to private row tables, which maps from name to row index make searchable.
 * OnBeforeSerialize copies those rows to the public lists, and ToJson writes the lists out after
 * calling it.
 */
#include "foundation/settings/end_battle_record.h"

#include <cmath>

namespace foundation {

// username and deviceId are kept. The public lists also keep their old rows until the next
// OnBeforeSerialize replaces them.
void EndBattleRecord::Clear() {
  mode.clear();
  skinName.clear();
  killRobotCount = 0;
  killPlayerCount = 0;
  isWin = false;
  stageTime = 0;
  weaponRows_.clear();
  weaponRecordByName_.clear();
  itemRows_.clear();
  itemRecordByName_.clear();
}

void EndBattleRecord::UpdateWeaponRecord(std::string_view weaponName, float useTime, int fireCount) {
  auto it = weaponRecordByName_.find(weaponName);
  if (it == weaponRecordByName_.end()) {
    // The size before push_back is the index of the new row. An index stays right when the vector
    // grows and moves its rows, where a pointer would not.
    it = weaponRecordByName_.emplace(std::string(weaponName), weaponRows_.size()).first;
    weaponRows_.push_back({std::string(weaponName), 0, 0});
  }
  WeaponRecord& r = weaponRows_[it->second];
  r.usedTime += useTime;
  r.fireCount += fireCount;
}

void EndBattleRecord::UpdateItemRecord(std::string_view itemName, int useCount) {
  auto it = itemRecordByName_.find(itemName);
  if (it == itemRecordByName_.end()) {
    it = itemRecordByName_.emplace(std::string(itemName), itemRows_.size()).first;
    itemRows_.push_back({std::string(itemName), 0});
  }
  itemRows_[it->second].useCount += useCount;
}

// The weapon times are cut in the copies, so the running rows keep their fractions: two uses of
// 1.6 give 3, not 2. stageTime is cut in the field itself.
void EndBattleRecord::OnBeforeSerialize() {
  weaponRecords = weaponRows_;
  itemRecords = itemRows_;
  stageTime = std::trunc(stageTime);
  for (auto& w : weaponRecords) w.usedTime = std::trunc(w.usedTime);
}

nlohmann::ordered_json EndBattleRecord::ToJson() {
  OnBeforeSerialize();
  nlohmann::ordered_json j;
  j["username"] = username;
  j["deviceId"] = deviceId;
  j["mode"] = mode;
  j["killRobotCount"] = killRobotCount;
  j["killPlayerCount"] = killPlayerCount;
  j["isWin"] = isWin;
  j["skinName"] = skinName;
  j["stageTime"] = stageTime;
  // Created as an array up front, so that a match without weapons writes [] and not null.
  j["weaponRecords"] = nlohmann::ordered_json::array();
  for (auto& w : weaponRecords) {
    nlohmann::ordered_json row;
    row["weaponName"] = w.weaponName;
    row["usedTime"] = w.usedTime;
    row["fireCount"] = w.fireCount;
    j["weaponRecords"].push_back(std::move(row));
  }
  j["itemRecords"] = nlohmann::ordered_json::array();
  for (auto& i : itemRecords) {
    nlohmann::ordered_json row;
    row["itemName"] = i.itemName;
    row["useCount"] = i.useCount;
    j["itemRecords"].push_back(std::move(row));
  }
  return j;
}

}  // namespace foundation
