/*
 * Packs a role's creation record into an array of typed values and unpacks it with full checking.
 */
#include "match/role/role_init_data.h"

namespace match {

using engine::room::Value;

// The order here must match the indexes in Deserialize. The integers are written as int32_t
// because the reader accepts exactly that alternative and no other number type.
std::vector<Value> RoleInitData::Serialize() const {
  return {Value(int32_t{id}), Value(name), Value(int32_t{static_cast<int>(level)}), Value(isRobot),
          Value(int32_t{teamId}), Value(isRespawn), Value(isUndead), Value(skinName)};
}

bool RoleInitData::Deserialize(const std::vector<Value>& d) {
  if (d.size() != kFieldCount) return false;
  const auto* id0 = std::get_if<int32_t>(&d[0]);
  const auto* name1 = std::get_if<std::string>(&d[1]);
  const auto* level2 = std::get_if<int32_t>(&d[2]);
  const auto* robot3 = std::get_if<bool>(&d[3]);
  const auto* team4 = std::get_if<int32_t>(&d[4]);
  const auto* respawn5 = std::get_if<bool>(&d[5]);
  const auto* undead6 = std::get_if<bool>(&d[6]);
  const auto* skin7 = std::get_if<std::string>(&d[7]);
  // Nothing is assigned until every type and the level range have passed, so a rejected array
  // leaves no half-filled record.
  if (!id0 || !name1 || !level2 || !robot3 || !team4 || !respawn5 || !undead6 || !skin7) return false;
  if (*level2 < static_cast<int>(ai::RoleAILevel::Level1) || *level2 > static_cast<int>(ai::RoleAILevel::Max)) return false;
  id = *id0;
  name = *name1;
  level = static_cast<ai::RoleAILevel>(*level2);
  isRobot = *robot3;
  teamId = *team4;
  isRespawn = *respawn5;
  isUndead = *undead6;
  skinName = *skin7;
  return true;
}

}  // namespace match
