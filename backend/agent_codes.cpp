/*
 * Turns a numeric reason code into the spelling of its enumerator through a single switch. The
 * names are string literals, so a returned view stays valid for the whole run and needs no owner.
 */
#include "backend/agent_codes.h"

namespace AgentCodes {

// The switch compares all 64 bits: 7 gives ERROR_MATCH_IS_FULL, while 4294967303 (2^32 + 7)
// matches nothing and gives an empty view.
std::string_view ErrorName(int64_t code) {
  switch (code) {
    case ERROR_CONNECT_SERVER_FAILED: return "ERROR_CONNECT_SERVER_FAILED";
    case ERROR_INVLID_USERNAME_OR_PASSWORD: return "ERROR_INVLID_USERNAME_OR_PASSWORD";
    case ERROR_LOGIN_IN_OTHER_DIVECE: return "ERROR_LOGIN_IN_OTHER_DIVECE";
    case ERROR_USER_ALREADY_EXIST: return "ERROR_USER_ALREADY_EXIST";
    case ERROR_BAD_VERSION: return "ERROR_BAD_VERSION";
    case ERROR_MATCH_NOT_FOUND: return "ERROR_MATCH_NOT_FOUND";
    case ERROR_PLAYER_NOT_FOUND: return "ERROR_PLAYER_NOT_FOUND";
    case ERROR_MATCH_IS_FULL: return "ERROR_MATCH_IS_FULL";
    case ERROR_TEAM_IS_FULL: return "ERROR_TEAM_IS_FULL";
    case ERROR_FRIEND_NOT_FOUND: return "ERROR_FRIEND_NOT_FOUND";
    case ERROR_MATCH_HAS_STARTED: return "ERROR_MATCH_HAS_STARTED";
    case ERROR_DEVICE_ALREADY_EXIST: return "ERROR_DEVICE_ALREADY_EXIST";
    case ERROR_LOBBY_IS_FULL: return "ERROR_LOBBY_IS_FULL";
    default: return {};
  }
}

}  // namespace AgentCodes
