/*
 * Fills the match settings from JSON, one key per field, each named like its member. A key absent
 * from the file leaves the default from the declaration. A new field needs its line here too, or
 * its key is reported as unread.
 */
#include "foundation/config/game_info.h"

namespace foundation {

void GameInfo::Load(const engine::Json& f, ConfigReader& r) {
  r.Read(f, "title", title);
  r.Read(f, "isCustomSeed", isCustomSeed);
  r.Read(f, "mapGenSeed", mapGenSeed);
  r.Read(f, "pcGenSeed", pcGenSeed);
  r.Read(f, "startDelaySeconds", startDelaySeconds);
  r.Read(f, "countDownSeconds", countDownSeconds);
  r.ReadTemplate(f, "playerTemplate", playerTemplate);
  r.Read(f, "maxPlayers", maxPlayers);
  r.Read(f, "maxLoadRolesTime", maxLoadRolesTime);
  r.Read(f, "maxLoadMapTime", maxLoadMapTime);
  r.Read(f, "maxGameStartTime", maxGameStartTime);
  r.Read(f, "playerPerTeam", playerPerTeam);
  r.Read(f, "respawnInterval", respawnInterval);
  r.Read(f, "queryMatchingStatusInterval", queryMatchingStatusInterval);
  r.Read(f, "timeoutInterval", timeoutInterval);
}

}  // namespace foundation
