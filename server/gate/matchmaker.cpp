/*
 * Seats players in matches and fills the free places with robots. StartMatching clamps the
 * request, takes the player out of the match he waits in, then joins him to a fitting open match
 * or opens a new one. A match starts when Join fills it, when a member calls StartGame or when
 * Tick finds its wait over; Tick later erases it. matches_ holds the matches, waiting_ leads from
 * a human to his match until it starts, and latest_ keeps pointing to the last one joined. Nothing
 * here locks or reads a clock, so calls must come one at a time and bring the time along.
 */
#include "server/gate/matchmaker.h"

#include <algorithm>

#include "engine/core/log.h"

namespace gate {

// Seed 0 asks for a random seed, joined from two 32-bit draws; any other value makes robot levels
// and room names repeatable.
Matchmaker::Matchmaker(Options options) : options_(options) {
  uint64_t seed = options_.seed;
  if (seed == 0) {
    std::random_device rd;
    seed = (static_cast<uint64_t>(rd()) << 32) ^ rd();
  }
  rng_.seed(seed);
  // Names draw from a generator of their own, so making one does not shift the sequence of robot
  // levels.
  nameRng_.seed(seed ^ 0x9e3779b97f4a7c15ull);
  // StartMatching clamps to 1..cap, and std::clamp needs a cap of at least 1.
  options_.maxPlayersPerMatch = std::max(1, options_.maxPlayersPerMatch);
}

// The room name is all a client needs to make or join a match's room, so it is 128 bits from the
// system's random source: nobody can make the room of a match he was not sent to before its
// players come, and names never meet rooms of an earlier run. Only a seeded matchmaker (tests,
// which replay a match) draws them from its seed instead.
std::string Matchmaker::NewRoomName() {
  static const char* digits = "0123456789abcdef";
  std::random_device source;
  std::string name = "M";
  // Four draws of eight hex digits give a name of 33 characters with the leading M. The lowest
  // four bits come first: 0x12345678 is written as 87654321.
  for (int i = 0; i < 4; ++i) {
    uint32_t bits = options_.seed == 0 ? source() : static_cast<uint32_t>(nameRng_());
    for (int k = 0; k < 8; ++k) name += digits[(bits >> (4 * k)) & 15];
  }
  return name;
}

Matchmaker::Match* Matchmaker::Find(int64_t matchId) {
  auto it = matches_.find(matchId);
  return it == matches_.end() ? nullptr : &it->second;
}

const Matchmaker::Match* Matchmaker::Find(int64_t matchId) const {
  auto it = matches_.find(matchId);
  return it == matches_.end() ? nullptr : &it->second;
}

// Finds humans only; a robot's id is never a member. The pointer goes into entries and is stale
// once that vector changes.
const RosterEntry* Matchmaker::Member(const Match& m, int64_t userId) {
  for (const auto& e : m.entries) {
    if (!e.isRobot && e.id == userId) return &e;
  }
  return nullptr;
}

// 0 means none, which no match can have as its id, since Open numbers from 1.
int64_t Matchmaker::WaitingMatchOf(int64_t userId) const {
  auto it = waiting_.find(userId);
  return it == waiting_.end() ? 0 : it->second;
}

Matchmaker::Match& Matchmaker::Open(const MatchRequest& request, int64_t nowMs) {
  int64_t id = lastMatchId_;
  // Ids count up and wrap to 1 after kMaxMatchId, passing over those still in use.
  do {
    id = id >= kMaxMatchId ? 1 : id + 1;
  } while (matches_.count(id) != 0);
  lastMatchId_ = id;
  Match& m = matches_[id];
  m.id = id;
  m.roomName = NewRoomName();
  m.params = request;
  m.closedToHumans = request.canOnlyJoinRobot;
  m.createdMs = nowMs;
  int64_t ppt = request.playerPerTeam;
  int64_t max = request.maxPlayerCount;
  // Cuts the seats into teams numbered from 1, the last one taking the rest: 10 seats at 4 per
  // team give capacities 4, 4 and 2. The step must be at least 1 for the loop to end, which the
  // clamping in StartMatching provides.
  for (int64_t first = 0, n = 1; first < max; first += ppt, ++n) {
    Team t;
    t.id = n;
    t.capacity = static_cast<int>(std::min(ppt, max - first));
    m.teams.push_back(t);
  }
  return m;
}

// The team a human joins, or -1. Friends (same friend tag) share a team; a player without one
// goes where the fewest are, so that humans spread over the teams.
int Matchmaker::PlaceHuman(const Match& m, int64_t friendTag) {
  int best = -1;
  for (size_t i = 0; i < m.teams.size(); ++i) {
    const Team& t = m.teams[i];
    if (t.members >= t.capacity) continue;
    if (friendTag != 0) {
      // A full team was skipped above, so a friend too many goes on to another team, which then
      // gets the same tag in Join.
      if (t.friendTag == friendTag) return static_cast<int>(i);
      // Without a team of his friends the player needs one with no human in it; the first such
      // team is remembered while the search goes on.
      if (t.friendTag == 0 && t.humans == 0 && best < 0) best = static_cast<int>(i);
    } else if (t.friendTag == 0 && (best < 0 || t.members < m.teams[best].members)) {
      // Untagged players stay out of friends' teams. Only a smaller team replaces the best one, so
      // with 2, 1 and 1 members the second is chosen. Robots count as members here.
      best = static_cast<int>(i);
    }
  }
  return best;
}

void Matchmaker::Join(Match& m, int teamIndex, RosterEntry entry, int64_t friendTag,
                      int64_t nowMs) {
  Team& t = m.teams[static_cast<size_t>(teamIndex)];
  entry.teamId = t.id;
  t.members++;
  if (!entry.isRobot) {
    t.humans++;
    if (friendTag != 0) t.friendTag = friendTag;
    // Both maps are set before the Start below, which removes the waiting_ entry again when this
    // player fills the match.
    waiting_[entry.id] = m.id;
    latest_[entry.id] = m.id;
  }
  m.entries.push_back(std::move(entry));
  if (static_cast<int64_t>(m.entries.size()) >= m.params.maxPlayerCount) Start(m, nowMs);
}

// Ids stay within a range of kRobotIdSpan and repeat after that many robots.
int64_t Matchmaker::NextRobotId() { return kRobotIdBase + (robotCounter_++ % kRobotIdSpan); }

void Matchmaker::Start(Match& m, int64_t nowMs) {
  // A second call changes nothing, so StartGame can call this for a match already running.
  if (m.started) return;
  std::uniform_int_distribution<int> level(0, 3);
  for (auto& t : m.teams) {
    // Seats robots directly instead of through Join, which would call Start again. A match for 10
    // with 3 entries gets 7 robots here.
    while (t.members < t.capacity) {
      RosterEntry r;
      r.id = NextRobotId();
      r.teamId = t.id;
      r.isRobot = true;
      r.aiLevel = level(rng_);
      m.entries.push_back(r);
      t.members++;
    }
  }
  // Team by team, in join order within a team: the order every client builds its teams in.
  std::stable_sort(m.entries.begin(), m.entries.end(),
                   [](const RosterEntry& a, const RosterEntry& b) { return a.teamId < b.teamId; });
  for (const auto& e : m.entries) {
    // From now on Leave no longer finds this match for the player, while latest_ still does.
    if (!e.isRobot) waiting_.erase(e.id);
  }
  m.started = true;
  m.startedMs = nowMs;
  engine::log::InfoF("Match {0} starts with {1} entries in room {2}", m.id,
                     static_cast<int64_t>(m.entries.size()), m.roomName);
}

MatchTicket Matchmaker::StartMatching(int64_t userId, const std::string& name,
                                      MatchRequest request, int64_t nowMs) {
  int64_t cap = options_.maxPlayersPerMatch;
  if (request.maxPlayerCount < 1 || request.maxPlayerCount > cap) {
    engine::log::WarningF("StartMatching of user {0}: max_player_count {1} clamped to 1..{2}",
                          userId, request.maxPlayerCount, cap);
    // Clamped before the team size, whose upper limit it is: with a cap of 64, a request for 200
    // players in teams of 100 becomes 64 and 64.
    request.maxPlayerCount = std::clamp<int64_t>(request.maxPlayerCount, 1, cap);
  }
  if (request.playerPerTeam < 1 || request.playerPerTeam > request.maxPlayerCount) {
    engine::log::WarningF("StartMatching of user {0}: player_per_team {1} clamped to 1..{2}",
                          userId, request.playerPerTeam, request.maxPlayerCount);
    request.playerPerTeam = std::clamp<int64_t>(request.playerPerTeam, 1, request.maxPlayerCount);
  }
  // Keeps a player in at most one waiting match. It may erase the match he leaves, so it has to
  // run before the search below takes a pointer.
  Leave(userId);

  Match* target = nullptr;
  int team = -1;
  if (!request.alwaysNewMatch && !request.canOnlyJoinRobot) {
    // A match fits only if mode, team size and player count all equal the clamped request.
    for (auto& [id, m] : matches_) {
      if (m.started || m.closedToHumans || m.params.mode != request.mode ||
          m.params.playerPerTeam != request.playerPerTeam ||
          m.params.maxPlayerCount != request.maxPlayerCount) {
        continue;
      }
      int t = PlaceHuman(m, request.friendTeamId);
      if (t < 0) continue;
      // A match that has a team of this player's friends wins over the first that fits.
      if (request.friendTeamId != 0 &&
          m.teams[static_cast<size_t>(t)].friendTag != request.friendTeamId) {
        // Keeps the first match with room as a fallback while later ones are searched for friends.
        if (!target) {
          target = &m;
          team = t;
        }
        continue;
      }
      target = &m;
      team = t;
      break;
    }
  }
  if (!target) {
    target = &Open(request, nowMs);
    // Cannot fail: the first team of a new match is empty and has at least one seat.
    team = PlaceHuman(*target, request.friendTeamId);
  }
  RosterEntry e;
  e.id = userId;
  e.name = name;
  Join(*target, team, e, request.friendTeamId, nowMs);

  // Filled in after Join, which may have started the match: a request for one player comes back as
  // Starting with a count of 1.
  MatchTicket ticket;
  ticket.matchId = target->id;
  ticket.roomName = target->roomName;
  ticket.teamId = target->teams[static_cast<size_t>(team)].id;
  ticket.state = target->started ? MatchingState::Starting : MatchingState::Matching;
  ticket.playerCount = static_cast<int64_t>(target->entries.size());
  return ticket;
}

// Either output may be null, and both stay untouched unless the result is kOk.
int Matchmaker::GetStatus(int64_t userId, int64_t matchId, MatchingState* state,
                          int64_t* playerCount) const {
  const Match* m = Find(matchId);
  if (!m) return reason::kMatchNotFound;
  if (!Member(*m, userId)) return reason::kPlayerNotFound;
  if (state) *state = m->started ? MatchingState::Starting : MatchingState::Matching;
  if (playerCount) *playerCount = static_cast<int64_t>(m->entries.size());
  return reason::kOk;
}

int Matchmaker::Stop(int64_t userId, int64_t matchId) {
  Match* m = Find(matchId);
  if (!m) return reason::kMatchNotFound;
  if (!Member(*m, userId)) return reason::kPlayerNotFound;
  if (m->started) return reason::kMatchHasStarted;
  auto it = std::find_if(m->entries.begin(), m->entries.end(),
                         [&](const RosterEntry& e) { return !e.isRobot && e.id == userId; });
  // The team is updated before the erase below, which invalidates the iterator.
  for (auto& t : m->teams) {
    if (t.id == it->teamId) {
      t.members--;
      t.humans--;
      // With its last human gone the team is open to other friends or untagged players, even if
      // robots remain in it.
      if (t.humans == 0) t.friendTag = 0;
    }
  }
  m->entries.erase(it);
  waiting_.erase(userId);
  latest_.erase(userId);
  bool anyHuman = std::any_of(m->entries.begin(), m->entries.end(),
                              [](const RosterEntry& e) { return !e.isRobot; });
  // A match with only robots left is dropped, so it never starts.
  if (!anyHuman) matches_.erase(matchId);
  return reason::kOk;
}

void Matchmaker::Leave(int64_t userId) {
  int64_t matchId = WaitingMatchOf(userId);
  if (matchId != 0) Stop(userId, matchId);
}

int Matchmaker::AddRobot(int64_t userId, int64_t matchId, int64_t friendId, int64_t aiLevel,
                         int64_t nowMs, RosterEntry* robot) {
  // Id 0 stands for the match the user joined last; if that one has started, the answer is
  // kMatchHasStarted.
  if (matchId == 0) {
    auto it = latest_.find(userId);
    matchId = it == latest_.end() ? 0 : it->second;
  }
  Match* m = Find(matchId);
  if (!m) return reason::kMatchNotFound;
  if (!Member(*m, userId)) return reason::kPlayerNotFound;
  if (m->started) return reason::kMatchHasStarted;
  if (static_cast<int64_t>(m->entries.size()) >= m->params.maxPlayerCount) {
    return reason::kMatchIsFull;
  }
  if (aiLevel < 0 || aiLevel > 3) {
    engine::log::WarningF("AddRobot of user {0}: ai_level {1} clamped to 0..3", userId, aiLevel);
    aiLevel = std::clamp<int64_t>(aiLevel, 0, 3);
  }
  int team = -1;
  if (friendId != 0) {
    // The friend has to be a human in this same match; the robot then goes to his team or is
    // refused when it is full.
    const RosterEntry* f = Member(*m, friendId);
    if (!f) return reason::kFriendNotFound;
    for (size_t i = 0; i < m->teams.size(); ++i) {
      if (m->teams[i].id == f->teamId) team = static_cast<int>(i);
    }
    if (team < 0 || m->teams[static_cast<size_t>(team)].members >=
                        m->teams[static_cast<size_t>(team)].capacity) {
      return reason::kTeamIsFull;
    }
  } else {
    // Otherwise the team with the most free seats gets it, the first one on a tie: with 1, 3 and 3
    // free, the second.
    int bestFree = 0;
    for (size_t i = 0; i < m->teams.size(); ++i) {
      int free = m->teams[i].capacity - m->teams[i].members;
      if (free > bestFree) {
        bestFree = free;
        team = static_cast<int>(i);
      }
    }
    if (team < 0) return reason::kMatchIsFull;
  }
  RosterEntry r;
  r.id = NextRobotId();
  r.isRobot = true;
  r.aiLevel = aiLevel;
  // Tag 0 leaves the team's friend tag alone. If the robot takes the last seat, the match starts
  // here.
  Join(*m, team, r, 0, nowMs);
  if (robot) {
    *robot = r;
    // Join worked on a copy, so r never received its team id.
    robot->teamId = m->teams[static_cast<size_t>(team)].id;
  }
  return reason::kOk;
}

// Any human member can start a waiting match early. Later calls return the roster fixed at that
// start, until Tick erases the match.
int Matchmaker::StartGame(int64_t userId, int64_t matchId, int64_t nowMs,
                          std::vector<RosterEntry>* roster) {
  Match* m = Find(matchId);
  if (!m) return reason::kMatchNotFound;
  if (!Member(*m, userId)) return reason::kPlayerNotFound;
  Start(*m, nowMs);
  if (roster) *roster = m->entries;
  return reason::kOk;
}

void Matchmaker::Tick(int64_t nowMs) {
  for (auto it = matches_.begin(); it != matches_.end();) {
    Match& m = it->second;
    // With waitMs 10000, a match created at 5000 starts at the first tick at or after 15000.
    if (!m.started && nowMs - m.createdMs >= options_.waitMs) Start(m, nowMs);
    if (m.started && nowMs - m.startedMs >= options_.keepStartedMs) {
      for (const auto& e : m.entries) {
        auto l = latest_.find(e.id);
        // The player may have joined a newer match since; that entry must survive, so only one
        // still pointing here is removed.
        if (!e.isRobot && l != latest_.end() && l->second == m.id) latest_.erase(l);
      }
      it = matches_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace gate
