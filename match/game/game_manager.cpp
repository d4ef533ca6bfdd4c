/*
 * Takes a client from scene start to a running match as a chain of states. SceneStart subscribes
 * to the matching service and starts it; its success leads to connecting and joining, and the
 * master's counter call opens the waiting room. The master's Update ends that wait with
 * RPCStartLoadingGame, a long routine in which each client clears the waiting roles, loads the map
 * and spawns roles, meeting the others at two barriers. RPCStartGame then sets Running. Handlers
 * test the shared `state` first, so late or repeated calls are mostly ignored, while failures go
 * through Error.
 */
#include "match/game/game_manager.h"

#include <cmath>

#include "ai/role_ai.h"
#include "backend/agent.h"
#include "backend/matching.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/net/room_client.h"
#include "foundation/app/quality_manager.h"
#include "foundation/audio/music_player.h"
#include "foundation/config/app_config.h"
#include "foundation/config/game_info.h"
#include "foundation/config/loading_config.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/command_args.h"
#include "foundation/settings/game_states.h"
#include "hud/camera/camera_manager.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/pickables/pickable_items_manager.h"

namespace match {

namespace room = engine::room;
using engine::Format;

const char* GameManager::StateName(State s) {
  switch (s) {
    case State::Idle: return "Idle";
    case State::Matching: return "Matching";
    case State::ConnectToRoomService: return "ConnectToRoomService";
    case State::JoinRoom: return "JoinRoom";
    case State::WaitingMaster: return "WaitingMaster";
    case State::WaitingPlayers: return "WaitingPlayers";
    case State::WaitReady: return "WaitReady";
    case State::Counting: return "Counting";
    case State::Loading: return "Loading";
    case State::LoadFinished: return "LoadFinished";
    case State::Running: return "Running";
    case State::Ending: return "Ending";
    case State::KickOut: return "KickOut";
    case State::Leaving: return "Leaving";
  }
  // Reached only by a value outside the enum, since the switch names each state and has no
  // default.
  return "Unknown";
}

namespace {
// Range check for times that arrive from another client. isfinite turns away NaN and infinity;
// both ends, 0 and kMaxPeerSeconds, are accepted.
bool SaneSeconds(float s) { return std::isfinite(s) && s >= 0 && s <= GameManager::kMaxPeerSeconds; }
}  // namespace

// ---- small reads ----

double GameManager::Now() const { return context().time().time; }
// Owning the scene view stands for being master. Without a view the answer is false, so
// master-only steps are skipped. The answer is worked out anew on each call and follows a change
// of master.
bool GameManager::IsMaster() const {
  room::RoomView* v = View();
  return v && v->isMine();
}
foundation::GameStates* GameManager::States() const { return foundation::GameStates::Instance(&context()); }
foundation::GameManagerEvents& GameManager::Events() const { return context().Service<foundation::GameManagerEvents>(); }
room::RoomView* GameManager::View() const { return GetComponent<room::RoomView>(); }

int GameManager::MaxPlayerCount() const { return gameInfo ? gameInfo->maxPlayers : 8; }
// Counts live roles in RoleManager, not players in the room; the roles AddRobot makes are created
// in that same manager.
int GameManager::WaitPlayerCount() const { return RoleManager::Of(context()).AliveCount(); }
bool GameManager::IsRoomFull() const { return WaitPlayerCount() >= MaxPlayerCount(); }

// Barrier after map loading: distinct players who announced against the matching service's count.
// With a count of 3 and two announcements, 2 >= 3 keeps it closed. Without a matching service the
// needed count is 0 and it is open.
bool GameManager::AllLoadMapFinished() const {
  backend::Matching* m = matching.get();
  return static_cast<int>(loadMapFinishedPlayers.size()) >= (m ? m->PlayerCount() : 0);
}

// Barrier after role loading. An entry holds it closed only if it is not a robot, has not
// announced, and is still in the room. With A announced, B gone from the room and a robot R on the
// roster, the result is true.
bool GameManager::LoadRolesComplete() const {
  backend::Matching* m = matching.get();
  const auto* roster = m ? m->PlayerInfos() : nullptr;
  if (!roster) return true;
  for (const auto& entry : *roster) {
    if (entry.is_robot()) continue;
    if (finishLoadingRolesPlayers.count(entry.name())) continue;
    if (FindRoomPlayer(entry.name())) return false;
  }
  return true;
}

// Before Running this measures from scene start, because SceneStart also sets startGameTime;
// RPCStartGame then sets it again.
double GameManager::TimeFromGameStart() const { return Now() - startGameTime; }
std::string GameManager::PlayerName() const { return room().nickname(); }
world::MapManager* GameManager::MapManager() const { return world::MapManager::Instance(&context()); }

// A name that is not in the room gives a default Player, which callers test as false.
room::Player GameManager::FindRoomPlayer(const std::string& name) const {
  for (const room::Player& p : room().players())
    if (p.nickname == name) return p;
  return {};
}

// ---- creation and scene start ----

void GameManager::Awake() {
  // Must come first: a second manager returns here before it registers itself as IGameManager or
  // resets the shared managers under the first one.
  if (!engine::ClaimInstance(this)) {
    context().Destroy(this);
    return;
  }
  engine::Provide<foundation::IGameManager>(context(), this, this);
  foundation::GameStates* gs = States();
  gameInfo = gs ? &gs->GameInfo() : nullptr;
  engine::Random& rnd = context().random();
  // With a custom seed both values come from GameInfo, so the same settings repeat; otherwise, or
  // without GameInfo, each is drawn separately from the non-negative int range.
  const bool custom = gameInfo && gameInfo->isCustomSeed;
  mapGenSeed = custom ? gameInfo->mapGenSeed : rnd.Range(0, 2147483647);
  pCGenSeed = custom ? gameInfo->pcGenSeed : rnd.Range(0, 2147483647);
  if (gs) {
    room().SetSendRate(gs->appConfig().sendRate);
    room().SetSerializationRate(gs->appConfig().sendRateOnSerialize);
  }
  // Pause only changes the time scale of this process, so it is allowed only when no other client
  // is playing along.
  CanPause = gs && gs->IsOfflineMode();
  CanLeave = true;
  // Clears roles, pickables and team ids before this scene creates its first role, so nothing is
  // carried over from an earlier match.
  RoleManager::Of(context()).Reset();
  world::PickableItemsManager::Reset(context());
  TeamIdGenerator::Reset(context());
}

void GameManager::Start() { StartRoutine(SceneStart()); }

// Subscriptions are made before StartMatching, so a result that comes back quickly still finds its
// handler.
engine::Routine GameManager::SceneStart() {
  startGameTime = Now();
  // The position is picked once and kept: the camera is bound to it now, and the waiting role is
  // created at the same place when the master's counter arrives.
  if (world::MapManager* map = MapManager()) waitRoleStartPosition = map->RandomPosition();
  if (hud::CameraManager* cam = hud::CameraManager::Instance()) cam->Bind(waitRoleStartPosition);
  if (backend::Matching* m = matching.get()) {
    m->GameStartFailed.Subscribe(this, [this](backend::Matching::ErrorType e) { OnMatchingError(static_cast<int>(e)); });
    m->GameStartSucceed.Subscribe(this, [this] { context().logger().Info("Matching game start succeed"); });
    m->MatchingSucceed.Subscribe(this, [this] {
      backend::Matching& mm = *matching;
      context().logger().Info(
          Format("Matching succeed: id = {0}, now try to join room [{1}]", mm.MatchingId(), mm.RoomName));
      StartConnectRoomService();
    });
    m->MatchingFailed.Subscribe(this, [this](backend::Matching::ErrorType e) { OnMatchingError(static_cast<int>(e)); });
    m->MatchingErrorOccurred.Subscribe(this, [this](backend::Matching::ErrorType e) { OnMatchingError(static_cast<int>(e)); });
  }
  if (TeamManager* tm = teamManager.get()) tm->TeamDied.Subscribe(this, [this](Team* t) { TeamManager_TeamDied(t); });
  // Lets the rest of this frame finish first, so other components can complete their own start
  // before MatchingWillStarted is raised.
  co_await engine::WaitEndOfFrame();
  StartMatching();
  if (auto* music = foundation::MusicPlayer::Instance(&context())) music->Stop();
}

// Takes an int because the header only forward-declares backend::Matching, and a nested enum of an
// incomplete class cannot be named there. The cast here restores the type.
void GameManager::OnMatchingError(int error) {
  Error("错误: " + backend::Matching::GetErrroText(static_cast<backend::Matching::ErrorType>(error)));
}

void GameManager::OnDestroy() {
  subscriptions_.clear();
  engine::Unprovide<foundation::IGameManager>(context(), this);
  engine::ReleaseInstance(this);
}

void GameManager::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "matching", matching);
  scope.ReadComponentRef(fields, "teamManager", teamManager);
}

// ---- matching, connecting, joining ----

void GameManager::StartMatching() {
  // Idle is only the initial value and is not set again here, so a second call stops at this check
  // and one scene starts matching once.
  if (!context().logger().Assert(state == State::Idle, Format("StartMatching in state {0}", StateName(state)))) return;
  // Raised while the state is still Idle; listeners that read the state see it before the change.
  Raise(Events().MatchingWillStarted);
  state = State::Matching;
  if (backend::Matching* m = matching.get())
    m->StartMatching();
  else
    Error("错误: 没有匹配服务");
}

// The state is set before any branch because OnConnectedToMaster and StartJoinRoom both require
// ConnectToRoomService.
void GameManager::StartConnectRoomService() {
  state = State::ConnectToRoomService;
  foundation::GameStates* gs = States();
  if (gs && gs->IsOfflineMode()) {
    room().SetOfflineMode(true);
    return;
  }
  // With a connection already open there is no new connect to wait for, so joining begins
  // directly.
  if (room().connected()) {
    context().logger().Info("Already connect to master server");
    StartJoinRoom();
    return;
  }
  room().Connect(gs ? gs->appConfig().Version() : std::string("1.1"));
}

// The callback is expected in one state only. Anywhere else the sequence is broken, and the match
// ends through Error instead of joining a room out of turn.
void GameManager::OnConnectedToMaster() {
  if (state != State::ConnectToRoomService) {
    Error("内部错误1");
    return;
  }
  context().logger().Info("Connect to master succeed");
  StartJoinRoom();
}

void GameManager::OnConnectFailed(room::DisconnectCause cause) {
  if (state != State::ConnectToRoomService) {
    Error("内部错误2");
    return;
  }
  context().logger().Warning(Format("Connect to room service failed: {0}", room::CauseName(cause)));
  Error("连接Master出错");
}

// The room name comes from the matching service. Clients given the same name meet in one room: the
// first to arrive creates it and the others join.
void GameManager::StartJoinRoom() {
  if (!context().logger().Assert(state == State::ConnectToRoomService, Format("StartJoinRoom in state {0}", StateName(state))))
    return;
  state = State::JoinRoom;
  const std::string name = matching ? matching->RoomName : std::string();
  context().logger().Info(Format("Start join room [{0}]", name));
  room().JoinOrCreateRoom(name);
}

void GameManager::OnJoinRoomFailed(room::RoomError, const std::string&) {
  context().logger().Info(Format("Join room [{0}] failed", matching ? matching->RoomName : std::string()));
  Error("错误: 加入房间失败");
}

// JoinOrCreateRoom can fail on either half, and both failures end the match the same way.
void GameManager::OnCreateRoomFailed(room::RoomError e, const std::string& m) { OnJoinRoomFailed(e, m); }

void GameManager::OnJoinedRoom() {
  if (state != State::JoinRoom) return;
  context().logger().Info(Format("{0} join room succeed", PlayerName()));
  room().SetRoomOpen(true);
  // Must be set before the counter is sent: the handler creates the waiting role only in
  // WaitingMaster, and the master's own copy of the call comes to that same handler.
  state = State::WaitingMaster;
  if (IsMaster()) {
    const bool offline = States() && States()->IsOfflineMode();
    // The master is among the receivers and enters the waiting room through the same call as
    // everyone else. The wait is 1 second offline, otherwise startDelaySeconds, or 10 without
    // GameInfo.
    SendWaitingCounter(room::Target::AllViaServer, offline ? 1.0f : static_cast<float>(gameInfo ? gameInfo->startDelaySeconds : 10));
  } else {
    StartRoutine(WaitMasterCheck());
  }
}

// Started on non-masters only. The state is tested after the wait, because by then the counter has
// normally moved it on to WaitingPlayers and there is nothing to report.
engine::Routine GameManager::WaitMasterCheck() {
  co_await engine::WaitSeconds(kWaitMasterTimeout);
  if (state == State::WaitingMaster) Error("错误: 服务器回应超时");
}

void GameManager::SendWaitingCounter(room::Target target, float seconds) {
  if (room::RoomView* v = View()) v->Rpc("RPCGameWillStartCounterAfterTime", target, seconds);
}

// ---- the waiting room ----

void GameManager::RPCGameWillStartCounterAfterTime(float startTime, const room::MessageInfo& info) {
  auto& log = context().logger();
  log.Info(Format("RPCGameWillStartCounterAfterTime state = {0}", StateName(state)));
  // Checked before the switch, since the value goes straight into GameStartCounterTime; a NaN
  // there would make every later comparison with it false.
  if (!SaneSeconds(startTime)) {
    log.Error(Format("RPCGameWillStartCounterAfterTime: start time {0} from player {1} refused", startTime, info.sender.number));
    return;
  }
  switch (state) {
    case State::WaitingMaster: {
      CreatePlayerForWaiting(waitRoleStartPosition);
      // Subtracting the message's age makes the counters of all clients end at about the same
      // moment. With Now 100, a start time of 10 and an age of 0.3, the counter ends at 109.7.
      GameStartCounterTime = Now() + startTime - room().MessageAge(info);
      Raise(Events().GameJoinSucced);
      state = State::WaitingPlayers;
      // Players who joined while the master still waited for its own counter have none yet.
      if (IsMaster() && room().playerCount() > 1)
        SendWaitingCounter(room::Target::Others, static_cast<float>(std::max(0.0, GameStartCounterTime - Now())));
      break;
    }
    // A counter resent for newcomers also reaches clients that already have one. They keep their
    // first end time and do not create a second role.
    case State::WaitingPlayers:
    case State::WaitReady: break;
    default: log.Error(Format("RPCGameWillStartCounterAfterTime unknown state {0}", StateName(state)));
  }
}

// Returns null without a team manager or when no role is created. With the "autorun" argument the
// player's own role is driven by its AI.
Role* GameManager::CreatePlayerForWaiting(engine::Vector3 position) {
  TeamManager* tm = teamManager.get();
  if (!tm) return nullptr;
  Role* r = RoleManager::Of(context()).Create(position, tm->GenSelfRoleInitData());
  if (r && foundation::CommandArgs::Instance(context()).IsTrue("autorun"))
    if (ai::RoleAI* bot = r->ai()) bot->Run();
  return r;
}

// The state changes at once, so a second press does nothing. The call is buffered, so a player who
// joins later also receives it and counts this one as ready.
void GameManager::WaitReady() {
  if (state != State::WaitingPlayers) return;
  state = State::WaitReady;
  if (room::RoomView* v = View()) v->Rpc("RPCWaitReady", room::Target::AllBufferedViaServer);
}

// A set of player numbers, so a repeated call from one player counts once. OnPlayerLeft takes the
// number out again.
void GameManager::RPCWaitReady(const room::MessageInfo& info) {
  readyPlayerIds.insert(info.sender.number);
  Events().PlayerReadyCountModified.Raise(nullptr);
}

void GameManager::OnPlayerEntered(const room::Player& player) {
  if (!IsMaster()) return;
  if (state == State::WaitingPlayers) {
    context().logger().Info(Format("Player {0} connected", player.nickname));
    // Newcomers get the time that is left, not the full delay: a counter ending at 109.7 gives 5.7
    // at time 104. The clamp to 0 matters because SaneSeconds refuses negative values.
    SendWaitingCounter(room::Target::Others, static_cast<float>(std::max(0.0, GameStartCounterTime - Now())));
    return;
  }
  // Until the master's own counter came back it has none to give; it sends it then.
  if (state == State::WaitingMaster) return;
  // Goes to everyone; each client compares the number with its own, and only the one that matches
  // leaves the room.
  if (room::RoomView* v = View()) v->Rpc("RPCKickPlayer", room::Target::All, player.number);
}

void GameManager::AddRobot(int friendId, int level) {
  if (!IsMaster()) return;
  auto& log = context().logger();
  if (state != State::WaitingPlayers || !matching) {
    log.Warning(Format("AddRobot (friendId:{0}) failed, curr state = {1}", friendId, StateName(state)));
    return;
  }
  // The reply comes later, and the scene may be gone by then. The Ref gives null in that case,
  // where a captured `this` would dangle.
  engine::Ref<GameManager> self(this);
  matching->AddRobot(level, friendId, [self, friendId](const SprotoType::AddRobot::response& r) {
    GameManager* gm = self.get();
    if (!gm) return;
    auto& lg = gm->context().logger();
    if (!r.ok()) {
      lg.Warning(Format("AddRobot (friendId:{0}) failed: {1}", friendId, backend::Agent::GetError(r.reason())));
      return;
    }
    TeamManager* tm = gm->teamManager.get();
    world::MapManager* map = gm->MapManager();
    if (!tm) return;
    RoleInitData& data = tm->GetRoleInitData(r.robot(), true);
    // Without a map the robot is placed at a default position instead of being dropped.
    Role* role = RoleManager::Of(gm->context()).Create(map ? map->RandomPosition() : engine::Vector3(), data);
    if (role && role->ai()) role->ai()->Run();
    lg.Info(Format("Add robot {0} friendId:{1} aiLevel:{2}", data.name, friendId, static_cast<int>(data.level)));
  });
}

// ---- every frame ----

void GameManager::Update() {
  // Both network steps run on every client, master or not. UpdateNetwork can raise an Error or
  // take over as master, so the test below must follow it to see this frame's result.
  SendHeartBeat();
  UpdateNetwork();
  if (isErrorOccured || !IsMaster()) return;
  MasterDuties();
}

void GameManager::MasterDuties() {
  switch (state) {
    case State::WaitingPlayers:
    case State::WaitReady:
      // Any one of three things ends the wait: the counter has run out, the ready players number
      // at least the live roles, or the room is full. StartLoadingGame leaves both waiting states,
      // so this fires once.
      if (Now() >= GameStartCounterTime || WaitReadyCount() >= WaitPlayerCount() || IsRoomFull()) StartLoadingGame();
      break;
    case State::LoadFinished:
      // Measured from the end of this client's own role loading. The limit therefore covers
      // waiting for the other clients as well as the short delay of RPCStartGame.
      if (Now() - loadFinishTime > (gameInfo ? gameInfo->maxGameStartTime : 2)) Error("错误: 加载游戏超时");
      break;
    default: break;
  }
}

// ---- loading ----

void GameManager::StartLoadingGame() {
  if (!IsMaster()) return;
  if (state != State::WaitingPlayers && state != State::WaitReady) {
    context().logger().Error(Format("StartLoadingGame failed: state = {0}", StateName(state)));
    return;
  }
  room().RemoveKeptCalls();
  // Closed before loading is announced, so nobody joins a match that has left the waiting room.
  room().SetRoomOpen(false);
  foundation::GameStates* gs = States();
  const int sceneId = gs ? gs->CalLoadingSceneId() : 0;
  if (room::RoomView* v = View()) v->Rpc("RPCStartLoadingGame", room::Target::All, sceneId);
  // Leaves the waiting states at once, so the next Update does not announce loading again. For
  // this reason RPCStartLoadingGame also accepts Counting on the master.
  state = State::Counting;
}

// Runs on every client, and each stage has its own time limit. Failing to clear roles or load its
// own map ends the match here; slow peers at either barrier are only waited for until the
// deadline. Error stops all routines, this one included.
engine::Routine GameManager::RPCStartLoadingGame(int sceneId, const room::MessageInfo& info) {
  auto& log = context().logger();
  foundation::GameStates* gs = States();
  // The number comes from another client, so it is checked against the configured scenes before it
  // is stored.
  if (!gs || sceneId < 0 || sceneId >= gs->loadingConfig().SceneCount()) {
    log.Error(Format("RPCStartLoadingGame: no map slot {0}", sceneId));
    Error("错误: 地图编号无效");
    co_return;
  }
  // A repeat, or one arriving outside the waiting room, must not start a second loading.
  if (state != State::WaitingPlayers && state != State::WaitReady && !(state == State::Counting && IsMaster())) {
    log.Warning(Format("RPCStartLoadingGame ignored in state {0}", StateName(state)));
    co_return;
  }
  log.Info("Matching start game");
  // Only the request is made here. The countdown gives the service time to answer, and
  // IsStartSucceed is asked once it is over.
  if (matching) matching->StartGame();
  gs->SetLoadSceneId(sceneId);
  // The message's age is taken off so that countdowns end together: 5 seconds with an age of 0.2
  // leaves 4.8.
  const float countTime = static_cast<float>((gameInfo ? gameInfo->countDownSeconds : 5) - room().MessageAge(info));
  GameStartCounterEndTime = Now() + countTime;
  state = State::Counting;
  Raise(Events().GameStartCounterBegined);
  // Runs as its own routine, so the sound cue can wait for its moment while this one waits out the
  // whole countdown.
  StartRoutine(ReadyGoCue(countTime));
  co_await engine::WaitSeconds(countTime);

  if (!matching || !matching->IsStartSucceed()) {
    Error("错误: 读取角色信息失败");
    co_return;
  }
  state = State::Loading;
  Raise(Events().GameLoadingStarted);
  co_await engine::WaitSeconds(0.5f);

  Raise(Events().GameLoadingAnimationFinished);
  log.Info("Reset roles");
  RoleManager& roles = RoleManager::Of(context());
  roles.Reset();
  const double clearDeadline = Now() + 3;
  // Role removal may take some frames. The map is reset only once no waiting role is left, or the
  // match ends after 3 seconds.
  while (roles.AliveCount() > 0) {
    if (Now() > clearDeadline) {
      Error("错误: 清理角色超时");
      co_return;
    }
    co_await engine::NextFrame();
  }
  log.Info("Reset map");
  world::MapManager* map = MapManager();
  if (map) map->ResetForGameStart();
  co_await engine::WaitSeconds(0.1f);

  // Both limits are fixed before loading starts. With the defaults at time 100, the map has until
  // 105 and the roles until 110; a map that finishes early leaves its spare time to the roles.
  const double loadMapEndTime = Now() + (gameInfo ? gameInfo->maxLoadMapTime : 5);
  const double loadRolesTime = loadMapEndTime + (gameInfo ? gameInfo->maxLoadRolesTime : 5);
  co_await engine::WaitSeconds(0.1f);

  log.Info("Start load map");
  // Quality control stays off during loading; RPCStartGame switches it on again one second after
  // the match starts.
  if (auto* q = foundation::QualityManager::instance(&context())) q->SetAcitve(false);
  map = MapManager();
  if (map) map->LoadGameMap(mapGenSeed);
  // The instance is looked up again in each pass, and a missing map counts as not finished, so the
  // deadline covers that case too.
  while (!(map = MapManager()) || !map->IsMapLoadingFinished()) {
    if (Now() >= loadMapEndTime) {
      Error("错误: 加载地图超时");
      co_return;
    }
    co_await engine::NextFrame();
  }
  // Must be set before the announcement below. Once everyone has announced, the master may send
  // the start positions, and a client without this flag answers them with Error.
  canSpawnRoles = true;
  if (teamManager) teamManager->Setup();
  if (room::RoomView* v = View()) v->Rpc("RPCLoadMapFinished", room::Target::All);

  while (!AllLoadMapFinished() && Now() <= loadMapEndTime) co_await engine::NextFrame();
  log.Info(AllLoadMapFinished() ? "All roles Load map finished, now start load roles"
                                : "Some client load map timeout, now ignored them and start load roles");
  // Acts on the master only. Other clients go on to the loop below and wait for
  // RPCStartCreatePlayers to begin their spawning.
  StartCreatePlayers();

  while (!(teamManager && teamManager->IsSpawnFinished()) && Now() <= loadRolesTime) co_await engine::NextFrame();
  log.Info(teamManager && teamManager->IsSpawnFinished() ? "Local roles spawn finished" : "Local roles spawn timeout");
  // A slow client may already have been started by the master; it only announces its roles.
  if (state == State::Loading) {
    state = State::LoadFinished;
    // Starts the clock that MasterDuties checks in LoadFinished.
    loadFinishTime = Now();
  }
  // Sent even if this client is already Running or its spawning timed out, so that others do not
  // hold their barrier for it until the deadline.
  if (room::RoomView* v = View()) v->Rpc("RPCLoadRolesFinished", room::Target::All);
  if (state == State::Running) co_return;

  while (!LoadRolesComplete()) {
    if (Now() > loadRolesTime) break;
    co_await engine::WaitSeconds(0.1f);
    if (state == State::Running) co_return;
  }
  log.Info(LoadRolesComplete() ? "All client Load roles finished, now start game"
                               : "Some client load roles timeout, now ignored them and start game");
  // With fewer than two live teams there is no opponent, so the match is ended as an error on each
  // client that finds it so.
  if (!teamManager || teamManager->AliveTeamCount() < 2) {
    Error("错误: 游戏无法正常开始");
    co_return;
  }
  // Sends only on the master; for the others this routine ends here and RPCStartGame takes over.
  StartGame();
}

// Plays the cue when 5 seconds remain: a countdown of 8 waits 3 first, one of 4.8 plays at once.
engine::Routine GameManager::ReadyGoCue(float countTime) {
  if (countTime > 5) co_await engine::WaitSeconds(countTime - 5);
  if (auto* music = foundation::MusicPlayer::Instance(&context()))
    music->Play(foundation::MusicType::ReadyGo, foundation::MusicPlayMode::JustOne);
  foundation::Helper::HandheldVibrate();
}

void GameManager::RPCLoadMapFinished(const room::MessageInfo& info) {
  context().logger().Info(Format("{0} loading map finished", info.sender.nickname));
  loadMapFinishedPlayers.insert(info.sender.number);
}

void GameManager::StartCreatePlayers() {
  if (!IsMaster() || !matching) return;
  world::Map* level = world::Map::Instance(&context());
  if (!level) {
    context().logger().Error("StartCreatePlayers: no map level");
    return;
  }
  std::vector<engine::Vector3> positions = level->GenPlayerPositions(*matching);
  // Only ground coordinates are sent. The second component carries z, and the receiver puts height
  // 0 back in.
  std::vector<engine::Vector2> ground = foundation::SceneNodeExtension::ToGroundVector2(positions);
  if (room::RoomView* v = View()) v->Rpc("RPCStartCreatePlayers", room::Target::All, ground);
}

void GameManager::RPCStartCreatePlayers(const std::vector<engine::Vector2>& startPositions) {
  auto& log = context().logger();
  if (!canSpawnRoles) {
    Error("错误: 游戏加载超时");
    return;
  }
  TeamManager* tm = teamManager.get();
  // Once spawning has begun the team manager is no longer Idle, so a repeated call cannot create
  // the roles twice.
  if (!tm || tm->state() != TeamManager::State::Idle) {
    log.Warning("RPCStartCreatePlayers ignored: the roles are already spawning");
    return;
  }
  std::vector<engine::Vector3> positions;
  positions.reserve(startPositions.size());
  for (const engine::Vector2& p : startPositions) {
    // One bad position refuses the whole list. Nothing has been spawned yet, so there is no
    // partial result to undo.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) {
      log.Error("RPCStartCreatePlayers: a start position is not finite; refused");
      return;
    }
    // A received (3, 7) becomes (3, 0, 7).
    positions.emplace_back(p.x, 0.0f, p.y);
  }
  tm->SpawnRoles(positions);
}

void GameManager::RPCLoadRolesFinished(const room::MessageInfo& info) {
  context().logger().Info(Format("{0} loading roles finished", info.sender.nickname));
  // Kept by nickname, unlike the map barrier's numbers, because LoadRolesComplete compares with
  // the names on the matching roster.
  finishLoadingRolesPlayers.insert(info.sender.nickname);
}

// ---- the start ----

void GameManager::StartGame() {
  if (!IsMaster()) return;
  if (room::RoomView* v = View()) v->Rpc("RPCStartGame", room::Target::AllViaServer, 1.0f);
}

engine::Routine GameManager::RPCStartGame(float startWait, const room::MessageInfo& info) {
  auto& log = context().logger();
  if (!SaneSeconds(startWait)) {
    log.Error(Format("RPCStartGame: start wait {0} refused", startWait));
    co_return;
  }
  // Only a match that is loading starts; a repeat changes nothing.
  auto loading = [this] { return state == State::Counting || state == State::Loading || state == State::LoadFinished; };
  if (!loading()) {
    log.Warning(Format("RPCStartGame ignored in state {0}", StateName(state)));
    co_return;
  }
  // Evens out delivery time: 1 second with an age of 0.2 waits 0.8, and an age of 1.4 gives a
  // negative value and starts at once.
  const double wait = startWait - room().MessageAge(info);
  if (wait > 0) co_await engine::WaitSeconds(static_cast<float>(wait));
  // Asked again because the match may have failed, been left or been started by another copy of
  // the call during the wait; only the first copy to get here starts it.
  if (!loading()) co_return;
  state = State::Running;
  startGameTime = Now();
  // These counters belong to one match, so they start from zero with it.
  if (foundation::GameStates* gs = States()) {
    gs->OpenChestCount = 0;
    gs->BPRecoverUserCount = 0;
    gs->ChangeWeaponCount = 0;
    gs->BuildCapsuleCount = 0;
    gs->PickCapsuleCount = 0;
  }
  if (teamManager) teamManager->StartGame();
  if (world::MapManager* map = MapManager()) map->StartDecreasePoisonCircle(pCGenSeed);
  if (auto* music = foundation::MusicPlayer::Instance(&context()))
    music->Play(foundation::MusicType::Game, foundation::MusicPlayMode::Loop);
  if (world::Map* level = world::Map::Instance(&context())) level->envSound.Play(&context());
  Raise(Events().GameStarted);
  // Delayed through Invoke, so StopAllRunningLogic cancels it if the match ends within that
  // second.
  Invoke("QualityOn", 1.0f, [this] {
    if (auto* q = foundation::QualityManager::instance(&context())) q->SetAcitve(true);
  });
}

}  // namespace match
