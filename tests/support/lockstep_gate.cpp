/*
 * Serves an agent's matching requests from a matchmaker in the same process, on a clock the caller
 * supplies. A request is wrapped in a closure and queued with its due time; the matchmaker sees it
 * only when the agent's Update finds it due, and the callback runs in that same call. Nothing is
 * answered unless Update keeps being called, which also ticks the matchmaker. Bind has to come
 * first, as an unbound agent drops requests without calling back.
 */
#include "tests/support/lockstep_gate.h"

#include "server/gate/gate_replies.h"

namespace testsupport {

namespace {

gate::Matchmaker::Options MatchmakerOptions(const LockstepGate::Options& o) {
  gate::Matchmaker::Options m;
  m.seed = o.seed == 0 ? 1 : o.seed;  // 0 would draw from the system's random device
  m.waitMs = o.waitMs;
  return m;
}

}  // namespace

// The matchmaker is built from options_, which is declared before it and so is already set.
LockstepGate::LockstepGate(Options options, std::function<double()> clock)
    : options_(options), clock_(std::move(clock)), matchmaker_(MatchmakerOptions(options_)) {}

// Only a pointer to the gate is kept, so the gate must outlive the agent's use of it. From here on
// IsLogined is true.
void LockstepAgent::Bind(LockstepGate& gate, int64_t userId, std::string name) {
  gate_ = &gate;
  userId_ = userId;
  name_ = std::move(name);
}

void LockstepAgent::Later(std::function<void()> serveAndReply) {
  if (!gate_) return;
  // The due time is fixed when the request is made: asked at 2.00 s with a delay of 0.05, it is
  // served in the first Update from 2.05 on.
  pending_.push_back({gate_->now() + gate_->replyDelay(), std::move(serveAndReply)});
}

void LockstepAgent::Update() {
  if (!gate_) return;
  gate_->matchmaker().Tick(gate_->nowMs());
  // A reply may ask again; what it asks waits for its own delay.
  while (!pending_.empty() && pending_.front().due <= gate_->now() + 1e-9) {
    // Taken off the queue before it runs, so a callback that queues more or calls Update cannot
    // run it twice. The 1e-9 above keeps rounding in the clock's sums from putting a due reply off
    // by a frame.
    std::function<void()> run = std::move(pending_.front().run);
    pending_.pop_front();
    run();
  }
}

void LockstepAgent::StartMatching(const SprotoType::StartMatching::request& req, StartMatchingHandler callback) {
  // The request is copied, as the caller's may be gone by the time this runs.
  Later([this, req, callback = std::move(callback)] {
    gate::MatchRequest m;
    m.mode = req.mode();
    m.friendTeamId = req.friend_team_id();
    m.playerPerTeam = req.player_per_team();
    m.maxPlayerCount = req.max_player_count();
    m.alwaysNewMatch = req.always_new_match();
    m.canOnlyJoinRobot = req.can_only_join_robot();
    // The time passed is that of serving, not of asking.
    gate::MatchTicket t = gate_->matchmaker().StartMatching(userId_, name_, m, gate_->nowMs());
    SprotoType::StartMatching::response r;
    r.set_matching_id(t.matchId);
    r.set_room_name(t.roomName);
    r.set_team_id(t.teamId);
    r.set_state(static_cast<int64_t>(t.state));
    r.set_player_count(t.playerCount);
    if (callback) callback(r);
  });
}

void LockstepAgent::AddRobot(const SprotoType::AddRobot::request& req, AddRobotHandler callback) {
  Later([this, req, callback = std::move(callback)] {
    gate::RosterEntry robot;
    // A request without a matching id is passed on as id 0.
    int why = gate_->matchmaker().AddRobot(userId_, req.HasMatching_id() ? req.matching_id() : 0, req.friend_id(),
                                           req.ai_level(), gate_->nowMs(), &robot);
    auto r = gate::OkReason<SprotoType::AddRobot::response>(why);
    if (why == gate::reason::kOk) r.set_robot(gate::ToPlayerInfo(robot));
    if (callback) callback(r);
  });
}

void LockstepAgent::StopMatching(const SprotoType::StopMatching::request& req, StopMatchingHandler callback) {
  Later([this, req, callback = std::move(callback)] {
    int why = gate_->matchmaker().Stop(userId_, req.matching_id());
    if (callback) callback(gate::OkReason<SprotoType::StopMatching::response>(why));
  });
}

void LockstepAgent::GetMatchingStatus(const SprotoType::GetMatchingStatus::request& req,
                                      GetMatchingStatusHandler callback) {
  Later([this, req, callback = std::move(callback)] {
    gate::MatchingState state = gate::MatchingState::Matching;
    int64_t count = 0;
    int why = gate_->matchmaker().GetStatus(userId_, req.matching_id(), &state, &count);
    auto r = gate::OkReason<SprotoType::GetMatchingStatus::response>(why);
    // On a failure the reply carries the reason alone, and the starting values above are not sent.
    if (why == gate::reason::kOk) {
      r.set_state(static_cast<int64_t>(state));
      r.set_player_count(count);
    }
    if (callback) callback(r);
  });
}

void LockstepAgent::StartGame(const SprotoType::StartGame::request& req, StartGameHandler callback) {
  Later([this, req, callback = std::move(callback)] {
    std::vector<gate::RosterEntry> roster;
    int why = gate_->matchmaker().StartGame(userId_, req.matching_id(), gate_->nowMs(), &roster);
    auto r = gate::OkReason<SprotoType::StartGame::response>(why);
    if (why == gate::reason::kOk)
      for (const auto& e : roster) r.mutable_players().push_back(gate::ToPlayerInfo(e));
    if (callback) callback(r);
  });
}

}  // namespace testsupport
