/*
 * Turns the login, register, logout, end-rank and tutorial records into JSON objects. ordered_json
 * keeps keys in the order they are assigned, so moving a line changes the resulting text. ToJson
 * copies the fields as they stand, empty ones included; the caller sets deviceId beforehand, as
 * Rank does with RecordDeviceId.
 */
#include "backend/records.h"

#include "foundation/settings/protected_text.h"

namespace backend {

std::string RecordDeviceId(engine::Context& ctx) { return foundation::DeviceIdDigest(ctx); }

nlohmann::ordered_json LoginRecord::ToJson() const {
  nlohmann::ordered_json j;
  j["username"] = username;
  j["deviceId"] = deviceId;
  j["deviceName"] = deviceName;
  return j;
}

nlohmann::ordered_json RegisterRecord::ToJson() const {
  nlohmann::ordered_json j;
  j["username"] = username;
  j["deviceId"] = deviceId;
  j["sysType"] = sysType;
  return j;
}

nlohmann::ordered_json LogoutRecord::ToJson() const {
  nlohmann::ordered_json j;
  j["username"] = username;
  j["deviceId"] = deviceId;
  return j;
}

nlohmann::ordered_json EndRankRecord::ToJson() const {
  nlohmann::ordered_json j;
  j["username"] = username;
  j["deviceId"] = deviceId;
  j["stageTime"] = stageTime;
  return j;
}

nlohmann::ordered_json TutorialRecord::ToJson() const {
  nlohmann::ordered_json j;
  j["username"] = username;
  j["deviceId"] = deviceId;
  j["record"] = record;
  return j;
}

}  // namespace backend
