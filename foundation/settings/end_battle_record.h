#pragma once
// The statistics record of the running match, sent as an analytics record at its end.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace foundation {

class EndBattleRecord {
 public:
  struct WeaponRecord {
    std::string weaponName;
    float usedTime = 0;
    int fireCount = 0;
  };
  struct ItemRecord {
    std::string itemName;
    int useCount = 0;
  };

  std::string username;
  std::string deviceId;  // a digest of the device identifier, never the identifier itself
  std::string mode;
  int killRobotCount = 0;
  int killPlayerCount = 0;
  bool isWin = false;
  std::string skinName;
  float stageTime = 0;
  std::vector<WeaponRecord> weaponRecords;
  std::vector<ItemRecord> itemRecords;

  void Clear();
  void UpdateWeaponRecord(std::string_view weaponName, float useTime, int fireCount);
  void UpdateItemRecord(std::string_view itemName, int useCount);
  // The rows of the tables in first-added order, times cut to whole seconds.
  void OnBeforeSerialize();
  // The fields in declaration order (runs OnBeforeSerialize first).
  nlohmann::ordered_json ToJson();

  static constexpr const char* kRecordName = "EndBattleRecord";

 private:
  // Row tables by name, each keeping the order in which rows were first added.
  std::vector<WeaponRecord> weaponRows_;
  std::map<std::string, size_t, std::less<>> weaponRecordByName_;
  std::vector<ItemRecord> itemRows_;
  std::map<std::string, size_t, std::less<>> itemRecordByName_;
};

}  // namespace foundation
