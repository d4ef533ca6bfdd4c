#pragma once
// Reason codes of backend replies and matching states, for the agent (Agent::Error,
// Agent::MatchingState) and for the gate server.
#include <cstdint>
#include <string_view>

namespace AgentCodes {

enum Error : int {
  ERROR_CONNECT_SERVER_FAILED = -1,  // made by the client when it cannot reach the gate
  // 0 is success and has no member
  ERROR_INVLID_USERNAME_OR_PASSWORD = 1,
  ERROR_LOGIN_IN_OTHER_DIVECE = 2,
  ERROR_USER_ALREADY_EXIST = 3,
  ERROR_BAD_VERSION = 4,
  ERROR_MATCH_NOT_FOUND = 5,
  ERROR_PLAYER_NOT_FOUND = 6,
  ERROR_MATCH_IS_FULL = 7,
  ERROR_TEAM_IS_FULL = 8,
  ERROR_FRIEND_NOT_FOUND = 9,
  ERROR_MATCH_HAS_STARTED = 10,
  ERROR_DEVICE_ALREADY_EXIST = 11,
  ERROR_LOBBY_IS_FULL = 12,
  // The gate's own: too many failed logins of the account from here; try again later.
  ERROR_TOO_MANY_ATTEMPTS = 13,
};

enum class MatchingState : int {
  Matching = 0,
  Starting = 1,
};

// The member name of a code ("ERROR_MATCH_IS_FULL"); empty for 0 and for codes without member.
std::string_view ErrorName(int64_t code);

}  // namespace AgentCodes
