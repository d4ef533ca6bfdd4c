/*
 * Runs matchmaking as a state machine: StartMatching sends the request, the answer moves it to
 * Matching, Update polls the status there, and StartGame fetches the roster and ends in InGame.
 * Awake decides once whether the component is offline; then StartMatching and StartGame fill in
 * their results and raise their events within the call, with no request and no waiting. Online,
 * the answers arrive in callbacks that hold a reference to the component and test it first, as it
 * may be destroyed by then. Update compares the clock with one shared deadline for both waiting
 * states, and it is switched idle in the states where it has nothing to do.
 */
#include "backend/matching.h"

#include <set>

#include "backend/agent.h"
#include "engine/core/random.h"
#include "foundation/settings/game_states.h"

namespace backend {

int GenUniqueTeamId(engine::Context& ctx) {
  if (auto* s = engine::Provided<ITeamIdSource>(&ctx)) return s->GenUnique();
  return 1;
}

int RandomAILevel(engine::Context& ctx) {
  if (auto* s = engine::Provided<IAILevelSource>(&ctx)) return s->RandomAILevel();
  return ctx.random().Range(0, 4);
}

const char* Matching::StateName(State s) {
  switch (s) {
    case State::Idle: return "Idle";
    case State::SendMatchingRequest: return "SendMatchingRequest";
    case State::Matching: return "Matching";
    case State::SendStartingRequest: return "SendStartingRequest";
    case State::InGame: return "InGame";
  }
  return "";
}

// MatchingInternalError, MatchingTimeout and AddRobotFailed share one text, so the player can't
// tell them apart; code that must distinguish them has to use the ErrorType.
std::string Matching::GetErrroText(ErrorType error) {
  switch (error) {
    case ErrorType::AlreadyInMatching: return "已经处在匹配状态";
    case ErrorType::IsNotLogined: return "玩家尚未登录";
    case ErrorType::MatchingInternalError: return "匹配超时";
    case ErrorType::MatchingTimeout: return "匹配超时";
    case ErrorType::StarGameTimeout: return "开始游戏超时";
    case ErrorType::AddRobotFailed: return "匹配超时";
  }
  engine::log::ErrorF("Unknown ErrorType {0}", static_cast<int>(error));
  return {};
}

double Matching::Now() const { return context().time().time; }

// Null when offline, and callers test it at each use instead of relying on what Awake found.
Agent* Matching::LiveAgent() const { return agent_.get(); }

int Matching::PlayerCount() const {
  int n = 0;
  if (hasPlayerInfos_)
    for (const auto& p : playerInfos_)
      if (!p.is_robot()) ++n;
  return n;
}

// The set drops repeated ids: eight entries with the team ids 1, 1, 2, 2, 3, 3, 4, 4 give 4.
int Matching::TeamCount() const {
  if (!hasPlayerInfos_) return 0;
  std::set<int64_t> teams;
  for (const auto& p : playerInfos_) teams.insert(p.team_id());
  return static_cast<int>(teams.size());
}

namespace {
// Update has work only while a request waits for its answer or its time-out.
bool UpdateWaitsIn(Matching::State s) {
  return s == Matching::State::SendMatchingRequest || s == Matching::State::Matching ||
         s == Matching::State::SendStartingRequest;
}
}  // namespace

// State changes after Awake go through here, because the idle flag of Update must follow the
// state; writing state_ directly could leave a waiting request without its time-out check.
void Matching::SetCurrentState(State s) {
  if (s == state_) return;
  engine::log::InfoF("Matching state {0} => {1}", StateName(state_), StateName(s));
  state_ = s;
  SetUpdateIdle(offline_ || !UpdateWaitsIn(state_));
}

// Read afresh at each use rather than cached, so a changed poll interval takes effect with the
// next poll. Without GameStates the defaults of the Settings struct apply.
Matching::Settings Matching::ReadSettings() {
  Settings s;
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  if (!gs) {
    engine::log::Error("Matching without GameStates: the default match settings are used");
    return s;
  }
  const foundation::GameInfo& info = gs->GameInfo();
  s.maxPlayers = info.maxPlayers;
  s.playerPerTeam = info.playerPerTeam;
  s.queryMatchingStatusInterval = info.queryMatchingStatusInterval;
  s.timeoutInterval = info.timeoutInterval;
  s.appVersion = gs->appConfig().appVersion;
  s.userId = gs->UserId();
  s.username = gs->Username();
  s.friendTeamId = gs->FriendTeamId();
  s.canOnlyJoinRobot = gs->CanOnlyJoinRobot;
  s.alwaysNewMatch = gs->AlwaysNewMatch;
  return s;
}

void Matching::Awake() {
  // The match scene's one matching client, for tools that look it up.
  engine::ClaimInstance(this);
  state_ = State::Idle;
  agent_ = engine::Ref<Agent>(Agent::Instance(&context()));
  offline_ = !agent_;
  // Set directly because SetCurrentState returns early when the state is already Idle. It has to
  // come after offline_ is known.
  SetUpdateIdle(offline_ || !UpdateWaitsIn(state_));
}

void Matching::OnDestroy() {
  engine::ReleaseInstance(this);
  // A component destroyed while it waits in a match still tells the backend to drop it; the
  // answer's callback then finds the reference empty and does nothing.
  if (state_ == State::Matching) StopMatching();
}

// ---------------------------------------------------------------- matching

void Matching::Succeed() {
  // The state and the time of the first poll are set before the event, so listeners already see
  // Matching. The first poll comes one full interval later.
  SetCurrentState(State::Matching);
  nextQueryStatusTime_ = Now() + ReadSettings().queryMatchingStatusInterval;
  MatchingSucceed.Raise();
}

// The caller picks the event, so one path serves both MatchingFailed and MatchingErrorOccurred.
// The state is Idle before the event is raised, which lets a listener call StartMatching again
// from its handler.
void Matching::Fail(MatchingErrorHandler& event, ErrorType error) {
  SetCurrentState(State::Idle);
  event.Raise(error);
}

void Matching::StartMatching() {
  if (state_ != State::Idle) {
    engine::log::InfoF("Can not start matching, current state is {0}", StateName(state_));
    Fail(MatchingFailed, ErrorType::AlreadyInMatching);
    return;
  }
  const Settings s = ReadSettings();
  if (offline_) {
    // The user id stands in for the backend's ids: user 7 gets room "R7" and match id 7. The
    // player count is full at once, as nobody else will join.
    RoomName = engine::Format("R{0}", s.userId);
    matchingId_ = s.userId;
    TeamIdWhileWaiting = GenUniqueTeamId(context());
    CurrentPlayerCount = s.maxPlayers;
    Succeed();
    return;
  }
  Agent* agent = LiveAgent();
  if (!agent || !agent->IsLogined()) {
    Fail(MatchingFailed, ErrorType::IsNotLogined);
    return;
  }
  SprotoType::StartMatching::request req;
  req.set_max_player_count(s.maxPlayers);
  req.set_player_per_team(s.playerPerTeam);
  req.set_friend_team_id(s.friendTeamId);
  req.set_mode(s.appVersion);
  req.set_can_only_join_robot(s.canOnlyJoinRobot);
  req.set_always_new_match(s.alwaysNewMatch);
  agent->StartMatching(req, [self = engine::Ref<Matching>(this)](const SprotoType::StartMatching::response& r) {
    Matching* m = self.get();
    if (!m) return;
    m->RoomName = r.room_name();
    m->CurrentPlayerCount = static_cast<int>(r.player_count());
    m->matchingId_ = r.matching_id();
    m->TeamIdWhileWaiting = static_cast<int>(r.team_id());
    m->Succeed();
  });
  SetCurrentState(State::SendMatchingRequest);
  // An absolute time, not a countdown: sent at 100 with an interval of 5, the request fails in the
  // first Update after 105.
  timeout_ = Now() + s.timeoutInterval;
}

void Matching::Update() {
  if (offline_) return;
  switch (state_) {
    case State::SendMatchingRequest:
      if (Now() > timeout_) Fail(MatchingFailed, ErrorType::MatchingTimeout);
      break;
    // This state has no deadline of its own; polling goes on until an answer, an error or a call
    // from outside changes the state.
    case State::Matching:
      QueryStatus();
      break;
    case State::SendStartingRequest:
      if (Now() > timeout_) StartFail(ErrorType::StarGameTimeout);
      break;
    default:
      break;
  }
}

void Matching::QueryStatus() {
  Agent* agent = LiveAgent();
  // Tested before the interval, so a lost login is reported in the next Update and not only when a
  // poll is due.
  if (!agent || !agent->IsLogined()) {
    Fail(MatchingErrorOccurred, ErrorType::IsNotLogined);
    return;
  }
  if (Now() < nextQueryStatusTime_) return;
  // Moved on before sending, so polls keep their spacing however long an answer takes, and a slow
  // answer doesn't hold back the next one.
  nextQueryStatusTime_ = Now() + ReadSettings().queryMatchingStatusInterval;
  SprotoType::GetMatchingStatus::request req;
  req.set_matching_id(matchingId_);
  agent->GetMatchingStatus(req, [self = engine::Ref<Matching>(this)](const SprotoType::GetMatchingStatus::response& r) {
    Matching* m = self.get();
    if (!m) {
      engine::log::Warning("Get matching status while Matching object was destroyed");
      return;
    }
    if (r.ok()) {
      m->CurrentPlayerCount = static_cast<int>(r.player_count());
      return;
    }
    engine::log::WarningF("GetMatchingStatus failed: {0}", Agent::GetError(r.reason()));
    // The answer may arrive after the state has moved on, for example once StartGame was called; a
    // failure is then only logged.
    if (m->state_ == State::Matching) m->Fail(m->MatchingFailed, ErrorType::MatchingInternalError);
  });
}

void Matching::StopMatching() {
  if (state_ != State::Matching) {
    engine::log::WarningF("Can not stop matching, current state is {0}", StateName(state_));
    return;
  }
  Agent* agent = LiveAgent();
  if (!agent || !agent->IsLogined()) return;
  SprotoType::StopMatching::request req;
  req.set_matching_id(matchingId_);
  agent->StopMatching(req, [self = engine::Ref<Matching>(this)](const SprotoType::StopMatching::response& r) {
    Matching* m = self.get();
    if (!m) return;
    if (!r.ok()) engine::log::ErrorF("Stop matching failed: {0}", Agent::GetError(r.reason()));
    // Until this answer arrives the state stays Matching and polling continues. A refusal is
    // logged but also ends in Idle.
    m->SetCurrentState(State::Idle);
  });
}

// ---------------------------------------------------------------- start

void Matching::StartSucceed() {
  // The roster must be stored before this is called, since listeners of GameStartSucceed may read
  // it at once.
  SetCurrentState(State::InGame);
  for (size_t i = 0; i < playerInfos_.size(); ++i) {
    const auto& p = playerInfos_[i];
    engine::log::InfoF("{0}: name:{1} tid:{2} pid:{3} is_robot:{4}", i, p.name(), p.team_id(), p.id(), p.is_robot());
  }
  GameStartSucceed.Raise();
}

void Matching::StartFail(ErrorType error) {
  SetCurrentState(State::InGame);
  GameStartFailed.Raise(error);
}

void Matching::MakeUpRoster(const Settings& s) {
  playerInfos_.clear();
  // Keeps the division below from dividing by zero; a team size of zero or less puts each entry in
  // its own team.
  const int perTeam = s.playerPerTeam > 0 ? s.playerPerTeam : 1;
  for (int i = 0; i < s.maxPlayers; ++i) {
    SprotoType::PlayerInfo p;
    // Integer division fills the teams in order, with ids from 1: with two per team, entries 0 and
    // 1 get team 1, entries 2 and 3 team 2, and entry 7 team 4.
    p.set_team_id(i / perTeam + 1);
    // Entry 0 is the own player with the stored id and name; the others are nameless robots whose
    // id is their index.
    p.set_id(i == 0 ? s.userId : i);
    p.set_name(i == 0 ? s.username : std::string());
    p.set_is_robot(i != 0);
    p.set_ai_level(RandomAILevel(context()));
    playerInfos_.push_back(std::move(p));
  }
  hasPlayerInfos_ = true;
}

void Matching::StartGame() {
  // A repeated call while the answer is pending sends no second request and doesn't extend the
  // deadline.
  if (state_ == State::SendStartingRequest) return;
  const Settings s = ReadSettings();
  if (offline_) {
    MakeUpRoster(s);
    CurrentPlayerCount = static_cast<int>(playerInfos_.size());
    StartSucceed();
    return;
  }
  engine::log::Assert(state_ == State::Matching, engine::Format("StartGame in state {0}", StateName(state_)));
  SprotoType::StartGame::request req;
  req.set_matching_id(matchingId_);
  // Without a live agent nothing is sent, but the state and the deadline below are still set, so
  // Update reports StarGameTimeout when the interval has passed.
  if (Agent* agent = LiveAgent()) {
    agent->StartGame(req, [self = engine::Ref<Matching>(this)](const SprotoType::StartGame::response& r) {
      Matching* m = self.get();
      if (!m) return;
      if (r.ok()) {
        m->playerInfos_ = r.players();
        m->hasPlayerInfos_ = true;
        m->CurrentPlayerCount = static_cast<int>(m->playerInfos_.size());
        m->StartSucceed();
      } else {
        engine::log::WarningF("Start game failed: {0}", Agent::GetError(r.reason()));
        m->StartFail(ErrorType::MatchingInternalError);
      }
    });
  }
  SetCurrentState(State::SendStartingRequest);
  timeout_ = Now() + s.timeoutInterval;
}

// Works only online and in the Matching state. Each refusal goes through Fail, so it puts the
// state back to Idle and raises MatchingErrorOccurred, and the callback isn't run. Otherwise the
// state is left alone and the callback gets the answer, whether it reports success or not.
void Matching::AddRobot(int level, int64_t friendId, AddRobotCallback callback) {
  if (state_ != State::Matching) {
    engine::log::ErrorF("Can not add robot, current state must be {0}, but {1}", StateName(State::Matching),
                        StateName(state_));
    Fail(MatchingErrorOccurred, ErrorType::AddRobotFailed);
    return;
  }
  if (offline_) {
    engine::log::Error("Can not add robot in offline mode");
    Fail(MatchingErrorOccurred, ErrorType::AddRobotFailed);
    return;
  }
  Agent* agent = LiveAgent();
  if (!agent) {
    Fail(MatchingErrorOccurred, ErrorType::AddRobotFailed);
    return;
  }
  SprotoType::AddRobot::request req;
  req.set_friend_id(friendId);
  req.set_ai_level(level);
  agent->AddRobot(req, [self = engine::Ref<Matching>(this), callback = std::move(callback)](const SprotoType::AddRobot::response& r) {
    // The callback may be empty, and it is skipped when the component is gone, so it may rely on
    // the component still existing.
    if (self && callback) callback(r);
  });
}

void MatchingInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  int m = static_cast<int>(mode);
  r.Read(f, "mode", m);
  // The mode is read as a plain number and only checked, not stored, since BattleRoyale is the
  // enum's one value. Another number is reported to the reader, and the remaining fields are still
  // read.
  if (m != static_cast<int>(MatchingGameMode::BattleRoyale)) {
    r.Error("mode", "unknown matching mode");
  }
  r.Read(f, "maxPlayerCount", maxPlayerCount);
  r.Read(f, "playerPerTeam", playerPerTeam);
  r.Read(f, "maxMatchingTime", maxMatchingTime);
  r.Read(f, "maxStartingTime", maxStartingTime);
}

}  // namespace backend
