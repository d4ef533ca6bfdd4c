#pragma once
// The analytics records that the client sends with AgentExtension::AddRecord (type "JxDemoTest",
// key the record's class name, value its fields as one JSON object in declaration order).
//
// deviceId carries a digest of the device's unique identifier: the identifier itself is the
// secret of device logins and must not travel in records that others can read.
#include <string>

#include <nlohmann/json.hpp>

#include "foundation/contracts/agent.h"
#include "foundation/settings/end_battle_record.h"

namespace engine {
class Context;
}

namespace backend {

namespace AgentExtension = foundation::AgentExtension;
using EndBattleRecord = foundation::EndBattleRecord;

// What a record's deviceId holds for this device.
std::string RecordDeviceId(engine::Context& ctx);

struct LoginRecord {
  static constexpr const char* kRecordName = "LoginRecord";
  std::string username;
  std::string deviceId;
  std::string deviceName;
  nlohmann::ordered_json ToJson() const;
};

struct RegisterRecord {
  static constexpr const char* kRecordName = "RegisterRecord";
  std::string username;
  std::string deviceId;
  std::string sysType;  // the operating system's description
  nlohmann::ordered_json ToJson() const;
};

struct LogoutRecord {
  static constexpr const char* kRecordName = "LogoutRecord";
  std::string username;
  std::string deviceId;
  nlohmann::ordered_json ToJson() const;
};

struct EndRankRecord {
  static constexpr const char* kRecordName = "EndRankRecord";
  std::string username;
  std::string deviceId;
  float stageTime = 0;  // seconds
  nlohmann::ordered_json ToJson() const;
};

struct TutorialRecord {
  static constexpr const char* kRecordName = "TutorialRecord";
  std::string username;
  std::string deviceId;
  std::string record;  // the tutorial step's name
  nlohmann::ordered_json ToJson() const;
};

}  // namespace backend
