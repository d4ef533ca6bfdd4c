// The coordinator's liveness (heartbeats, drop detection, taking over from a silent master),
// its match-error procedure, the end of the match, leaving, kicking and pause.
#include <algorithm>

#include "ai/role_ai.h"
#include "backend/agent.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/net/room_client.h"
#include "foundation/app/app_manager.h"
#include "foundation/audio/music_player.h"
#include "foundation/config/app_config.h"
#include "foundation/contracts/hud_services.h"
#include "foundation/settings/command_args.h"
#include "foundation/settings/game_states.h"
#include "match/game/game_manager.h"
#include "match/role/role_extersion.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"
#include "world/map/map.h"
#include "world/poison/poison_circle.h"

namespace match {

namespace room = engine::room;
using engine::Format;

// Ties the names used in Rpc calls to their handlers; the two must be spelled alike. R::Master
// marks calls that only the master may send, while most of the others are reports that each client
// makes about itself.
void GameManager::DeclareRpcs(room::RpcTable& rpcs) {
  using R = room::SenderRule;
  rpcs.Add("RPCGameWillStartCounterAfterTime", &GameManager::RPCGameWillStartCounterAfterTime, R::Master);
  rpcs.Add("RPCWaitReady", &GameManager::RPCWaitReady);
  rpcs.Add("RPCKickPlayer", &GameManager::RPCKickPlayer, R::Master);
  rpcs.Add("RPCStartLoadingGame", &GameManager::RPCStartLoadingGame, R::Master);
  rpcs.Add("RPCLoadMapFinished", &GameManager::RPCLoadMapFinished);
  rpcs.Add("RPCStartCreatePlayers", &GameManager::RPCStartCreatePlayers, R::Master);
  rpcs.Add("RPCLoadRolesFinished", &GameManager::RPCLoadRolesFinished);
  rpcs.Add("RPCStartGame", &GameManager::RPCStartGame, R::Master);
  rpcs.Add("RPCHeartbeat", &GameManager::RPCHeartbeat);
  // The master, or the client that takes over (it is master only after sending): checked below.
  rpcs.Add("RPCDestroyDroppedRole", &GameManager::RPCDestroyDroppedRole);
}

// ---- heartbeat and drop detection ----

void GameManager::SendHeartBeat() {
  if (isErrorOccured || !room().inRoom()) return;
  if (Now() < nextHeartbestTime) return;
  if (room::RoomView* v = View()) v->Rpc("RPCHeartbeat", room::Target::Others);
  // One beat per second at most. With a drop timeout of 5, several beats in a row must be lost
  // before a peer counts as silent.
  nextHeartbestTime = Now() + 1;
}

// Stores the receiver's own time, so clocks of different machines are never compared. Beats go to
// Others only, so the local player has no record.
void GameManager::RPCHeartbeat(const room::MessageInfo& info) { heartbeatRecords[info.sender.nickname] = Now(); }

// Judges silence from the records. With a timeout of 5 at time 100, a peer heard at 98 is fresh
// and a master heard at 94 is dropped. If nobody is fresh, the fault is taken to be this client's
// own connection. A master never heard from has no record and is not reported.
void GameManager::CalDropState(bool& isSelfDropped, bool& isMasterClientDropped) const {
  foundation::GameStates* gs = States();
  const double timeout = gs ? gs->appConfig().disconnetTimeout : 5;
  const room::Player master = room().masterClient();
  bool anyFresh = false;
  isMasterClientDropped = false;
  for (const auto& [name, heard] : heartbeatRecords) {
    if (Now() - heard < timeout) {
      anyFresh = true;
      continue;
    }
    room::Player p = FindRoomPlayer(name);
    if (p && master && p.number == master.number) isMasterClientDropped = true;
  }
  // No records at all means nobody has been heard yet, as when alone in the room, and does not
  // count as a drop.
  isSelfDropped = !heartbeatRecords.empty() && !anyFresh;
}

// The successor is the lowest player number apart from the master's. With master 1 and players 2
// and 3, only 2 gets true, so clients with the same player list agree without asking each other.
bool GameManager::CanSelfChangeToMasterClient() const {
  const room::Player master = room().masterClient();
  const room::Player self = room().localPlayer();
  for (const room::Player& p : room().players())
    if (p.number != master.number && p.number != self.number && p.number < self.number) return false;
  return true;
}

void GameManager::UpdateNetwork() {
  if (isErrorOccured || !room().inRoom()) return;
  if (Now() < nextUpdateNetworkTime) return;
  nextUpdateNetworkTime = Now() + 0.5;
  bool selfDropped = false, masterDropped = false;
  CalDropState(selfDropped, masterDropped);
  // Looked at before the master's state: a client that hears nobody must not declare itself
  // master.
  if (selfDropped) {
    Error("与游戏断开连接");
    return;
  }
  if (!masterDropped || !CanSelfChangeToMasterClient()) return;
  const room::Player master = room().masterClient();
  context().logger().Info(
      Format("Master client change from {0} to {1} because master client dorpped", master.nickname, PlayerName()));
  // Sent before the change of master, while the sender is still the successor that the receivers'
  // check names and the old master's name still matches. Buffered, so later joiners remove the
  // role as well.
  if (room::RoomView* v = View()) v->Rpc("RPCDestroyDroppedRole", room::Target::AllBufferedViaServer, master.nickname);
  room().SetMasterClient(room().localPlayer().number);
}

void GameManager::RPCDestroyDroppedRole(const std::string& name, const room::MessageInfo& info) {
  // Accepted from the master of its send, from the one client the take-over rule names (the
  // lowest number but the master's), or from the master it made itself (a replay to a later
  // joiner); the dropped name must not be the sender's own.
  const room::Player master = room().masterClient();
  // The take-over rule seen from the sender's side. With master 1, sender 2 passes beside player
  // 3, but sender 3 fails because 2 is lower.
  bool named = true;
  for (const room::Player& p : room().players())
    if (p.number != master.number && p.number < info.sender.number) named = false;
  named = named && info.sender.number != master.number;
  const bool allowed =
      info.senderWasMaster || info.sender.number == master.number || (named && name == master.nickname);
  if (!allowed || name == info.sender.nickname) {
    context().logger().Warning(
        Format("RPCDestroyDroppedRole({0}) from player {1}, who may not send it, refused", name, info.sender.number));
    return;
  }
  RoleManager::Of(context()).DestroyRole(name);
}

void GameManager::OnPlayerLeft(const room::Player& player) {
  context().logger().Info(Format("{0} disconnect, isMasterClient = {1}", player.nickname, room().isMasterClient()));
  // A player who left must no longer count as ready, or the count could reach the number of live
  // roles too early.
  readyPlayerIds.erase(player.number);
  // A record left behind would go stale. If it were the last one, CalDropState would report this
  // client itself as dropped and end the match.
  heartbeatRecords.erase(player.nickname);
}

// Nothing has to be handed over here: IsMaster is asked on each use, so the new master's next
// Update takes up the duties.
void GameManager::OnMasterClientSwitched(const room::Player& newMaster) {
  context().logger().Info(Format("Master client change to {0}", newMaster.nickname));
}

// Three cases: during an error the disconnect was made by ResetGame and is ignored; while Leaving
// it is the expected end; otherwise the connection was lost.
void GameManager::OnDisconnected(room::DisconnectCause) {
  if (isErrorOccured) return;
  if (state == State::Leaving) {
    context().logger().Info("Disconnect from room service succeed");
    ReturnToMainUI();
    return;
  }
  // Comes before the new routine is started, since it stops every routine of this object.
  StopAllRunningLogic();
  StartRoutine(ErrorAfter("与Master断开连接", 0.1f));
}

void GameManager::OnLeftRoom() {
  context().logger().Info(Format("{0} left room", PlayerName()));
  if (state != State::Leaving) Error("错误: 与游戏断开连接");
}

// ---- the match error procedure ----

void GameManager::Error(const std::string& err) {
  foundation::GameStates* gs = States();
  if ((gs && gs->IsQuitting()) || isErrorOccured) return;
  // Set before ResetGame disconnects, so the callbacks that follow do not start a second error.
  isErrorOccured = true;
  lastError_ = err;
  context().logger().Warning(err);
  if (auto* msg = engine::Provided<foundation::IFullScreenMessage>(&context())) msg->Show(err, 5);
  // The order matters: stopping first ends whatever the match was doing, and ResetGame, started
  // after it, survives.
  StopAllRunningLogic();
  StartRoutine(ResetGame());
}

// The text is taken by value because the routine outlives the call; a reference to the caller's
// temporary string would dangle after the wait.
engine::Routine GameManager::ErrorAfter(std::string err, float delay) {
  if (delay > 0) co_await engine::WaitSeconds(delay);
  Error(err);
}

engine::Routine GameManager::ResetGame() {
  if (backend::Agent* agent = backend::Agent::Instance(&context())) agent->Restart();
  if (room().connected()) {
    room().Disconnect();
    // Uses real time, which goes on while the game's time scale is 0.
    const double deadline = context().time().realtimeSinceStartup + 3;
    while (room().connected()) {
      if (context().time().realtimeSinceStartup > deadline) {
        context().logger().Warning("Disconnect from room service timeout");
        // A disconnect that hangs does not keep the player here; the login scene is loaded anyway.
        break;
      }
      co_await engine::NextFrame();
    }
  }
  foundation::GameStates* gs = States();
  if (foundation::AppManager* app = foundation::AppManager::Instance(&context()))
    app->LoadSceneWait(gs ? gs->appConfig().sceneLogin : std::string());
}

// Stops routines, pending Invoke calls and the bots together. Anything that should run afterwards
// has to be started after this call.
void GameManager::StopAllRunningLogic() {
  StopAllRoutines();
  CancelInvoke();
  if (ai::AIManager* bots = ai::AIManager::Instance(&context())) bots->Stop();
}

void GameManager::ReturnToMainUI() {
  foundation::GameStates* gs = States();
  foundation::AppManager* app = foundation::AppManager::Instance(&context());
  if (!gs || !app) return;
  // With a backend agent present the player goes back to the main UI, without one to the login
  // scene.
  app->LoadScene(backend::Agent::Instance(&context()) ? gs->appConfig().sceneMainUI : gs->appConfig().sceneLogin);
}

// ---- the end ----

void GameManager::GameEnd() {
  if (state == State::Ending) return;
  if (auto* music = foundation::MusicPlayer::Instance(&context()))
    music->Play(foundation::MusicType::GameEnd, foundation::MusicPlayMode::JustOne);
  if (world::Map* level = world::Map::Instance(&context())) level->envSound.Stop();
  if (world::PoisonCircle* pc = world::PoisonCircle::Instance(&context())) pc->Stop();
  TeamManager* tm = teamManager.get();
  // The user forced the end only if the match was undecided and their own role still alive.
  // Leaving after one's own death counts as a normal end, and its statistics are stored.
  isForceEndByUser = !(tm && tm->IsGameEnd()) && RoleExtersion::IsAlive(RoleManager::Of(context()).Self());
  foundation::GameStates* gs = States();
  Team* own = tm ? tm->Self() : nullptr;
  Player* me = own ? own->Self() : nullptr;
  if (!isForceEndByUser && gs && own && me) {
    if (own->IsWin()) gs->SetWinCount(gs->WinCount() + 1);
    gs->SetTotalRound(gs->TotalRound() + 1);
    gs->SetKillPlayerCount(gs->KillPlayerCount() + me->KillPlayerCount());
    gs->SetKillRobotCount(gs->KillRobotCount() + me->KillRobotCount());
    gs->SetLastKillCount(me->KillCount());
    gs->SetLastWin(own->IsWin());
  }
  // Set together with isForceEndByUser before the event, so listeners read the final values.
  state = State::Ending;
  Raise(Events().GameEnded);
  StopAllRunningLogic();
  // Started after StopAllRunningLogic, which would otherwise stop it.
  if (foundation::CommandArgs::Instance(context()).IsTrue("autorun"))
    StartRoutine(ExitGame(context().random().Range(5.0f, 10.0f)));
}

engine::Routine GameManager::ExitGame(float seconds) {
  co_await engine::WaitSeconds(seconds);
  // The state is Ending by now, so this call really disconnects instead of going to GameEnd again.
  LeaveRoom();
}

void GameManager::TeamManager_TeamDied(Team* team) {
  TeamManager* tm = teamManager.get();
  if (!tm || !team) return;
  // With "noWatch" a beaten team does not watch the rest: GameEnd follows after a few seconds. If
  // the match is decided sooner, GameEnd stops that waiting routine.
  if (team->IsSelf() && !tm->IsGameEnd() && foundation::CommandArgs::Instance(context()).IsTrue("noWatch"))
    StartRoutine(WaitForAWhileThenEndGame(context().random().Range(3, 8)));
  if (tm->IsGameEnd()) GameEnd();
}

engine::Routine GameManager::WaitForAWhileThenEndGame(int seconds) {
  co_await engine::WaitSeconds(static_cast<float>(seconds));
  GameEnd();
}

void GameManager::LeaveRoom() {
  if (state == State::Leaving) return;
  // Leaving a running match only ends it. A second call, made in Ending, does the disconnecting.
  if (state == State::Running) {
    GameEnd();
    return;
  }
  context().logger().Info("Start left room");
  // Must precede Disconnect, because the callbacks read it: in Leaving they return to the main UI,
  // in any other state they report an error.
  state = State::Leaving;
  room().Disconnect();
  StopAllRunningLogic();
}

void GameManager::RPCKickPlayer(int playerId) {
  auto& log = context().logger();
  room::Player p = room().FindPlayer(playerId);
  if (!p) {
    log.Error(Format("KickPlayer: Can not find player for Id {0}", playerId));
    return;
  }
  if (p.number == room().localPlayer().number) {
    // Replaces the current state so that LeaveRoom disconnects at once, even from Running, where
    // it would otherwise only end the match.
    state = State::KickOut;
    LeaveRoom();
    log.Warning(Format("{0} is kicked out", PlayerName()));
    return;
  }
  log.Info(Format("Player {0} is kicked out", p.nickname));
}

// ---- pause ----

void GameManager::Pause() {
  if (IsPaused) {
    context().logger().Warning("Pause failed: already paused");
    return;
  }
  if (!CanPause) return;
  // Now() follows the scaled clock, so deadlines and counters based on it stand still during a
  // pause as well.
  context().time().timeScale = 0;
  IsPaused = true;
  Raise(Events().GamePaused);
}

void GameManager::Resume() {
  if (!IsPaused) {
    context().logger().Warning("Resume failed: not paused");
    return;
  }
  if (!CanPause) return;
  // Sets 1 outright; the scale from before the pause is not remembered.
  context().time().timeScale = 1;
  IsPaused = false;
  Raise(Events().GameResumed);
}

}  // namespace match
