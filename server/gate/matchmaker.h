#pragma once
// Matchmaking of the gate: groups players into matches by mode, player count and players per
// team, adds robots, and freezes one roster per match. Plain data, no I/O and no clock of its
// own (every call takes the time), not thread-safe: the server calls it on one thread.
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "backend/agent_codes.h"

namespace gate {

// Reason codes of the replies: the client's table (Agent.Error).
namespace reason {
constexpr int kOk = 0;
constexpr int kInvalidUsernameOrPassword = AgentCodes::ERROR_INVLID_USERNAME_OR_PASSWORD;
constexpr int kLoginInOtherDevice = AgentCodes::ERROR_LOGIN_IN_OTHER_DIVECE;
constexpr int kUserAlreadyExist = AgentCodes::ERROR_USER_ALREADY_EXIST;
constexpr int kBadVersion = AgentCodes::ERROR_BAD_VERSION;
constexpr int kMatchNotFound = AgentCodes::ERROR_MATCH_NOT_FOUND;
constexpr int kPlayerNotFound = AgentCodes::ERROR_PLAYER_NOT_FOUND;
constexpr int kMatchIsFull = AgentCodes::ERROR_MATCH_IS_FULL;
constexpr int kTeamIsFull = AgentCodes::ERROR_TEAM_IS_FULL;
constexpr int kFriendNotFound = AgentCodes::ERROR_FRIEND_NOT_FOUND;
constexpr int kMatchHasStarted = AgentCodes::ERROR_MATCH_HAS_STARTED;
constexpr int kDeviceAlreadyExist = AgentCodes::ERROR_DEVICE_ALREADY_EXIST;
constexpr int kLobbyIsFull = AgentCodes::ERROR_LOBBY_IS_FULL;
constexpr int kTooManyAttempts = AgentCodes::ERROR_TOO_MANY_ATTEMPTS;
}  // namespace reason

using MatchingState = AgentCodes::MatchingState;

struct MatchRequest {
  int64_t mode = 0;  // the client's application version: only equal modes meet
  int64_t friendTeamId = 0;
  int64_t playerPerTeam = 1;
  int64_t maxPlayerCount = 8;
  bool alwaysNewMatch = false;
  bool canOnlyJoinRobot = false;
};

struct RosterEntry {
  int64_t id = 0;
  std::string name;
  int64_t teamId = 0;
  bool isRobot = false;
  int64_t aiLevel = 0;
};

struct MatchTicket {
  int64_t matchId = 0;
  std::string roomName;
  int64_t teamId = 0;
  MatchingState state = MatchingState::Matching;
  int64_t playerCount = 0;
};

class Matchmaker {
 public:
  // Robot ids start here; user ids stay below it (the store refuses to grow past it), so a robot
  // id never equals a user id. Both fit a positive 32-bit integer, as the client uses them.
  static constexpr int64_t kRobotIdBase = 1500000000;
  static constexpr int64_t kRobotIdSpan = 600000000;
  static constexpr int64_t kMaxMatchId = 2147483647;

  struct Options {
    int waitMs = 10000;
    int keepStartedMs = 120000;
    int maxPlayersPerMatch = 64;
    uint64_t seed = 0;  // 0: seeded from the system's random device, room names drawn from it
  };

  explicit Matchmaker(Options options);

  // Joins an open match that fits, or opens a new one. A player already waiting in a match
  // leaves it first. Out-of-range sizes are clamped (logged).
  MatchTicket StartMatching(int64_t userId, const std::string& name, MatchRequest request,
                            int64_t nowMs);
  // Each returns a reason code (0 = done).
  int GetStatus(int64_t userId, int64_t matchId, MatchingState* state, int64_t* playerCount) const;
  int Stop(int64_t userId, int64_t matchId);
  // matchId 0: the match that the user joined last (refused once it started). friendId 0: any
  // team with a free place, else the team of that player of the match.
  int AddRobot(int64_t userId, int64_t matchId, int64_t friendId, int64_t aiLevel, int64_t nowMs,
               RosterEntry* robot);
  // Starts the match if it still waits (robots fill the free places) and gives its roster:
  // the same list, in the same order, for every player of the match.
  int StartGame(int64_t userId, int64_t matchId, int64_t nowMs, std::vector<RosterEntry>* roster);
  // Removes the user from the match he waits in, if any (logout).
  void Leave(int64_t userId);
  // Starts matches that waited long enough and forgets started matches after their keep time.
  void Tick(int64_t nowMs);

  int64_t WaitingMatchOf(int64_t userId) const;
  size_t MatchCount() const { return matches_.size(); }

 private:
  struct Team {
    int64_t id = 0;
    int capacity = 0;
    int64_t friendTag = 0;
    int members = 0;
    int humans = 0;
  };
  struct Match {
    int64_t id = 0;
    std::string roomName;
    MatchRequest params;
    bool closedToHumans = false;  // can_only_join_robot: nobody else joins
    bool started = false;
    int64_t createdMs = 0;
    int64_t startedMs = 0;
    std::vector<Team> teams;
    std::vector<RosterEntry> entries;  // join order until the start, then the frozen roster
  };

  Match* Find(int64_t matchId);
  const Match* Find(int64_t matchId) const;
  static const RosterEntry* Member(const Match& m, int64_t userId);
  Match& Open(const MatchRequest& request, int64_t nowMs);
  static int PlaceHuman(const Match& m, int64_t friendTag);
  void Join(Match& m, int teamIndex, RosterEntry entry, int64_t friendTag, int64_t nowMs);
  void Start(Match& m, int64_t nowMs);
  int64_t NextRobotId();
  std::string NewRoomName();

  Options options_;
  std::mt19937_64 rng_;
  std::mt19937_64 nameRng_;  // room names of a seeded matchmaker only
  int64_t lastMatchId_ = 0;
  int64_t robotCounter_ = 0;
  std::map<int64_t, Match> matches_;  // by id: the oldest open match is found first
  std::unordered_map<int64_t, int64_t> waiting_;  // user id -> match id, until the start
  std::unordered_map<int64_t, int64_t> latest_;   // user id -> the last match joined
};

}  // namespace gate
