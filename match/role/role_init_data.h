#pragma once
// The eight-field record with which every role is created in the room. It travels as the room
// instantiation's data in the order id, name, level, isRobot, teamId, isRespawn, isUndead,
// skinName, which differs from the declaration order.
#include <string>
#include <vector>

#include "ai/role_ai_level.h"
#include "engine/net/room_value.h"

namespace match {

struct RoleInitData {
  int id = 0;
  std::string name;
  int teamId = 0;
  bool isRobot = false;
  ai::RoleAILevel level = ai::RoleAILevel::Level4;
  bool isRespawn = false;
  bool isUndead = false;
  std::string skinName;

  static constexpr size_t kFieldCount = 8;
  std::vector<engine::room::Value> Serialize() const;
  // False (the record untouched) when the array is not eight values of the serialised types or
  // names a level outside Level1..Level4; the caller logs it.
  bool Deserialize(const std::vector<engine::room::Value>& data);
};

}  // namespace match
