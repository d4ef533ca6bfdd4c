/*
 * Looks after what outlives a single scene: stored settings and volumes, scene changes, account
 * resets, handing over the room's master role, and the report at the end of a match. The engine's
 * callbacks and the game events subscribed in OnEnable drive it. Services are looked up at the
 * time of use and may be absent, in which case the step that needs them is skipped or logged.
 * GameStates holds the lasting values and the battle record that the match handlers fill between
 * them.
 */
#include "foundation/app/app_manager.h"

#include "engine/core/random.h"
#include "foundation/app/quality_manager.h"
#include "foundation/contracts/agent.h"
#include "foundation/contracts/audio.h"
#include "foundation/contracts/inventory.h"
#include "foundation/contracts/match.h"
#include "foundation/contracts/network_sim.h"
#include "foundation/contracts/quality.h"
#include "foundation/contracts/room.h"
#include "foundation/contracts/weapons.h"
#include "foundation/settings/command_args.h"
#include "foundation/settings/game_states.h"
#include "foundation/settings/protected_text.h"

namespace foundation {
namespace {
// Lives in the context's services and not in the manager, so subscribing needs no AppManager
// instance.
struct AppManagerEvents {
  AppManager::LoadSceneHandler sceneLoaded;
};
}  // namespace

AppManager::LoadSceneHandler& AppManager::SceneLoaded(engine::Context& ctx) { return ctx.Service<AppManagerEvents>().sceneLoaded; }

void AppManager::Awake() {
  // Another instance already holds the place, so this node is removed before it sets anything up.
  if (!engine::ClaimInstance(this)) {
    context().Destroy(&node());
    return;
  }
  // Scenes are loaded in Single mode, which would otherwise take this node away with the old
  // scene.
  context().DontDestroyOnLoad(&node());
  vcaMUS_ = kVcaMUS;
  vcaSFX_ = kVcaSFX;
  vcaVO_ = kVcaVO;
  // The digest method is fetched by the process's first digest (a stall of a few milliseconds, the
  // library's set-up): here, at start, rather than at the end of the first match.
  Sha256Hex({});
}

void AppManager::OnDestroy() { engine::ReleaseInstance(this); }

void AppManager::Start() {
  engine::Context& ctx = context();
  GameStates* gs = GameStates::Instance(&ctx);
  if (!gs) {
    engine::log::Error("AppManager starts without GameStates: stored settings are not applied");
  } else {
    const std::string gateHost = gs->GateHost();
    const std::string last = gs->LastGateHost();
    // An empty last host, as before the first stored one, counts as a change too.
    if (last.empty() || last != gateHost) {
      // The stored account belongs to another backend.
      gs->SetIsDeviceRegisted(false);
      gs->SetIsLastLoginSucceed(false);
      gs->SetIsFinishTutorial(false);
      gs->SetUsername("");
    }
    // Stored after the comparison; written earlier, it would hide the change of backend.
    gs->SetLastGateHost(gateHost);
  }
  // Seeds the current name, which the first scene change then records as the previous one.
  if (engine::Scene* active = ctx.scenes().activeScene()) currSceneName_ = active->path();
  if (gs) {
    // The stored volumes go through the setters because those hand them to the mixer; writing the
    // same value back to the store changes nothing.
    SetVolumeMUS(gs->VolumeMUS());
    SetVolumeSFX(gs->VolumeSFX());
    SetVolumeVO(gs->VolumeVO());
  }
  if (auto* room = engine::Provided<IRoomService>(&ctx)) {
    room->SetNickName(gs ? gs->Username() : std::string());
    room->SetUseRpcReceiverCache(true);
  }
  if (auto* quality = engine::Provided<IQualitySettings>(&ctx)) quality->SetScreenNeverSleep();

  const CommandArgs& args = CommandArgs::Instance(ctx);
  // The simulated lag, jitter and loss are applied just for runs started with networkTest.
  if (args.IsTrue("networkTest")) {
    if (auto* sim = engine::Provided<INetworkSimSettings>(&ctx)) {
      sim->SetIncomingLag(args.Interger("incomingLag"));
      sim->SetIncomingJitter(args.Interger("incomingJitter"));
      sim->SetIncomingLossPercentage(args.Interger("incomingLoss"));
    } else {
      engine::log::Warning("networkTest is set but no network simulation is installed");
    }
  }
}

void AppManager::OnEnable() {
  engine::Context& ctx = context();
  auto& game = ctx.Service<GameManagerEvents>();
  // The handlers capture this, so the subscriptions are collected here for OnDisable to drop
  // together.
  subscriptions_.emplace_back(game.GameStarted.Subscribe([this](IGameManager*) { OnGameStarted(); }));
  subscriptions_.emplace_back(game.GameEnded.Subscribe([this](IGameManager* gm) { OnGameEnded(gm); }));
  subscriptions_.emplace_back(game.GameJoinSucced.Subscribe([this](IGameManager*) { OnGameJoinSucced(); }));
  subscriptions_.emplace_back(ctx.Service<RoleManagerEvents>().Died.Subscribe([this](IRole* role, Entity*) { OnRoleDied(role); }));
}

void AppManager::OnDisable() { subscriptions_.clear(); }

// ---- volumes ----

float AppManager::VolumeMUS() const {
  // Read from the store on each call, with no copy kept here. Without GameStates the volume counts
  // as 1.
  GameStates* gs = GameStates::Instance(&context());
  return gs ? gs->VolumeMUS() : 1.0f;
}
float AppManager::VolumeSFX() const {
  GameStates* gs = GameStates::Instance(&context());
  return gs ? gs->VolumeSFX() : 1.0f;
}
float AppManager::VolumeVO() const {
  GameStates* gs = GameStates::Instance(&context());
  return gs ? gs->VolumeVO() : 1.0f;
}

// Sets the mixer and the stored value independently, so a volume chosen while no mixer is
// installed is still remembered. The store step is a plain function pointer, so the lambdas passed
// in cannot capture anything.
void AppManager::SetVolume(const std::string& vca, float v, void (*store)(GameStates&, float)) {
  if (auto* mixer = engine::Provided<IAudioMixer>(&context())) mixer->SetVcaVolume(vca, v);
  if (GameStates* gs = GameStates::Instance(&context())) store(*gs, v);
}
void AppManager::SetVolumeMUS(float v) {
  SetVolume(vcaMUS_, v, [](GameStates& gs, float x) { gs.SetVolumeMUS(x); });
}
void AppManager::SetVolumeSFX(float v) {
  SetVolume(vcaSFX_, v, [](GameStates& gs, float x) { gs.SetVolumeSFX(x); });
}
void AppManager::SetVolumeVO(float v) {
  SetVolume(vcaVO_, v, [](GameStates& gs, float x) { gs.SetVolumeVO(x); });
}

// ---- scenes ----

void AppManager::LoadScene(const std::string& sceneName) {
  // A request during a running load is dropped here, while LoadSceneWait waits for that load to
  // end.
  if (isLoadingScene_) {
    engine::log::InfoF("LoadScene {0} ignored: another scene is loading", sceneName);
    return;
  }
  StartRoutine(LoadSceneRoutine(sceneName, false));
}

void AppManager::LoadSceneWait(const std::string& sceneName) { StartRoutine(LoadSceneRoutine(sceneName, true)); }

// Takes the path by value because the routine goes on over several frames, after the caller's
// string may be gone. The two names are switched before the load starts, so code running during it
// already sees the new scene as current.
engine::Routine AppManager::LoadSceneRoutine(std::string path, bool wait) {
  if (wait) {
    while (isLoadingScene_) co_await engine::WaitEndOfFrame();
    co_await engine::WaitEndOfFrame();
  }
  isLoadingScene_ = true;
  prevSceneName_ = currSceneName_;
  currSceneName_ = path;
  // (No collector to run: memory of the old scene is freed as its nodes go.)
  if (QualityManager* q = QualityManager::instance(&context())) q->SetAcitve(false);
  // Holding the shared pointer in the routine keeps the operation alive while its state is polled
  // across frames.
  std::shared_ptr<engine::AsyncOperation> op = context().scenes().LoadSceneAsync(path, engine::LoadSceneMode::Single);
  while (!op->isDone()) co_await engine::WaitEndOfFrame();
  // Looked up again instead of reusing the earlier pointer, as the scene change may have removed
  // or replaced the manager.
  if (QualityManager* q = QualityManager::instance(&context())) q->SetAcitve(true);
  // Cleared before the event is raised, so a SceneLoaded handler can itself call LoadScene without
  // being ignored.
  isLoadingScene_ = false;
  if (op->failed()) {
    // The old scene is still there: keep its name and announce nothing.
    engine::log::ErrorF("Scene {0} could not be loaded", path);
    currSceneName_ = prevSceneName_;
    co_return;
  }
  SceneLoaded(context()).Raise(path);
}

// ---- sounds and account ----

void AppManager::StopAllSounds() {
  GameStates* gs = GameStates::Instance(&context());
  // While the game is quitting the mixer is left alone.
  if (gs && gs->IsQuitting()) return;
  if (auto* mixer = engine::Provided<IAudioMixer>(&context())) mixer->StopAllEvents(kMasterBus, true);
  engine::log::Info("Stop all sounds");
}

void AppManager::SyncUserInfo() {
  auto* agent = engine::Provided<IAgent>(&context());
  GameStates* gs = GameStates::Instance(&context());
  // Both are needed before anything is written, so the stored user data is not half updated.
  if (!agent || !gs) {
    engine::log::Error("SyncUserInfo needs the backend agent and GameStates");
    return;
  }
  std::optional<AgentUserInfo> info = agent->UserInfo();
  if (!info) {
    engine::log::Error("SyncUserInfo: the agent holds no user info");
    return;
  }
  gs->SetUsername(info->username);
  gs->SetUserId(static_cast<int>(info->id));
  gs->SetKillRobotCount(static_cast<int>(info->kill_robot_count));
  gs->SetKillPlayerCount(static_cast<int>(info->kill_player_count));
  gs->SetWinCount(static_cast<int>(info->win_rounds));
  gs->SetTotalRound(static_cast<int>(info->total_rounds));
}

void AppManager::ResetPlayer() { StartRoutine(ResetRoutine(false)); }
void AppManager::ResetDevice() { StartRoutine(ResetRoutine(true)); }

void AppManager::RestTutorial() {
  if (GameStates* gs = GameStates::Instance(&context())) gs->SetIsFinishTutorial(false);
}

// Either clears the stored device and login state or asks the agent to reset the player, then logs
// out, waits until the logout has taken effect, and goes to the login scene. For a player reset
// the stored flags are not touched here.
engine::Routine AppManager::ResetRoutine(bool device) {
  engine::Context& ctx = context();
  if (device) {
    if (GameStates* gs = GameStates::Instance(&ctx)) {
      gs->SetUsername("");
      gs->SetIsDeviceRegisted(false);
      gs->SetIsLastLoginSucceed(false);
      gs->SetIsFinishTutorial(false);
    }
  } else if (auto* agent = engine::Provided<IAgent>(&ctx)) {
    agent->ResetPlayer();
  }
  if (auto* agent = engine::Provided<IAgent>(&ctx); agent && agent->IsLogined()) {
    agent->Logout();
    for (;;) {
      // The agent is fetched anew on each round because it may disappear during the wait, which
      // also ends the loop.
      auto* a = engine::Provided<IAgent>(&ctx);
      if (!a || !a->IsLogined()) break;
      // Waits in real seconds, so a stopped or slowed game clock does not hold up the logout.
      co_await engine::WaitRealSeconds(0.1f);
    }
  }
  GameStates* gs = GameStates::Instance(&ctx);
  LoadScene(gs ? gs->appConfig().sceneLogin : std::string());
}

// ---- room ----

void AppManager::ChangeMasterClientIfNeedTo() {
  auto* room = engine::Provided<IRoomService>(&context());
  if (!room || !room->IsMasterClient()) return;
  std::vector<int> ids = room->PlayerIds();
  // With nobody else in the room there is no one to hand over to.
  if (ids.size() <= 1) return;
  const int master = room->MasterClientId();
  size_t next = 0;
  // Picks the player after the master in the list, wrapping at the end: for ids 3, 5, 9 and master
  // 9, i is 2 and (2 + 1) % 3 gives 0, so player 3 takes over. If the master is not listed, next
  // stays 0 and the first player is chosen.
  for (size_t i = 0; i < ids.size(); ++i)
    if (ids[i] == master) next = (i + 1) % ids.size();
  room->SetMasterClient(ids[next]);
}

void AppManager::OnApplicationPause(bool paused) {
  if (!paused) return;
  auto* room = engine::Provided<IRoomService>(&context());
  // Just the master has something to hand over when its app goes to the background.
  if (!room || !room->IsConnected() || !room->InRoom() || !room->IsMasterClient()) return;
  room->SetBackgroundTimeout(kBackgroundTimeout);
  ChangeMasterClientIfNeedTo();
  // Sends the handover now, since the app may be suspended before the next regular send.
  room->SendOutgoingCommands();
}

void AppManager::OnGameJoinSucced() {
  engine::Context& ctx = context();
  const CommandArgs& args = CommandArgs::Instance(ctx);
  if (!args.IsTrue("networkTest")) return;
  // A drop still pending from an earlier join would otherwise hit this match as well.
  CancelInvoke("Drop");
  int roll = ctx.random().Range(0, 100);
  // dropRate works as a percentage: at 0 no roll from 0 upward is below it, and at 30 the rolls 0
  // to 29 lead to a drop.
  if (roll < args.Interger("dropRate")) {
    int seconds = ctx.random().Range(1, 240);
    engine::log::InfoF("Client will drop in {0}s", seconds);
    Invoke("Drop", static_cast<float>(seconds), [this] { Drop(); });
  }
}

void AppManager::Drop() {
  auto* room = engine::Provided<IRoomService>(&context());
  // Checked when the timer fires and not when it was set, since the match or the connection may
  // have ended in the meantime. A client alone in the room stays connected.
  if (!engine::Provided<IGameManager>(&context()) || !room || !room->IsConnected()) return;
  if (room->PlayerIds().size() <= 1) return;
  room->Disconnect();
}

// ---- end-of-match report ----

void AppManager::OnGameStarted() {
  // Empties the record left by the previous match, as the handlers below add to the same object.
  if (GameStates* gs = GameStates::Instance(&context())) gs->EndBattleRecord().Clear();
  stageStartTime_ = static_cast<float>(context().time().time);
}

// Lets the role's weapons and inventory write their figures into the shared battle record; a role
// without one of the two contributes just the other.
void AppManager::PullRecords(IRole& role) {
  GameStates* gs = GameStates::Instance(&context());
  if (!gs) return;
  if (IWeaponManager* w = role.weaponManager()) w->PullRecord(gs->EndBattleRecord());
  if (IInventoryManager* i = role.inventoryManager()) i->PullRecord(gs->EndBattleRecord());
}

void AppManager::OnRoleDied(IRole* role) {
  auto* gm = engine::Provided<IGameManager>(&context());
  auto* roles = engine::Provided<IRoleManager>(&context());
  // Other roles' deaths, and deaths outside a running match, leave the record alone.
  if (!gm || !gm->IsStart() || !role || !roles || roles->Self() != role) return;
  // Taken at the moment of death, because OnGameEnded pulls records just from a role that is still
  // alive.
  PullRecords(*role);
}

// Sends two reports to the backend: the short result through EndBattle, then the detailed battle
// record. A match the user ended by force, or one without a logged-in agent, sends neither.
void AppManager::OnGameEnded(IGameManager* sender) {
  engine::Context& ctx = context();
  // Falls back to the installed game manager when the event carries no sender.
  IGameManager* gm = sender ? sender : engine::Provided<IGameManager>(&ctx);
  if (gm && gm->IsForceEndByUser()) return;
  auto* agent = engine::Provided<IAgent>(&ctx);
  if (!agent || !agent->IsLogined()) return;
  GameStates* gs = GameStates::Instance(&ctx);
  auto* teams = engine::Provided<ITeamManager>(&ctx);
  ITeam* team = teams ? teams->Self() : nullptr;
  IPlayer* self = team ? team->Self() : nullptr;
  if (!gs || !self) {
    engine::log::Error("End of match without the own team and player: nothing is reported");
    return;
  }
  // Robot kills and player kills travel as two counts.
  agent->EndBattle(team->Rank(), team->IsWin(), self->KillRobotCount(), self->KillPlayerCount());

  foundation::EndBattleRecord& record = gs->EndBattleRecord();
  record.deviceId = DeviceIdDigest(ctx);
  std::optional<AgentUserInfo> info = agent->UserInfo();
  // The name comes from the agent's current user info and is empty when it has none.
  record.username = info ? info->username : std::string();
  record.isWin = team->IsWin();
  record.mode = gs->GameInfo().title;
  record.skinName = gs->SkinName();
  // Game time since OnGameStarted: a start at 100 and an end at 460 give 360.
  record.stageTime = static_cast<float>(ctx.time().time) - stageStartTime_;
  record.killPlayerCount = self->KillPlayerCount();
  record.killRobotCount = self->KillRobotCount();
  auto* roles = engine::Provided<IRoleManager>(&ctx);
  // A role that died has already given its figures in OnRoleDied, so pulling again here could
  // count them twice.
  if (IRole* own = roles ? roles->Self() : nullptr; own && own->IsAlive()) PullRecords(*own);
  // Sent last, when the fields set above and the pulled figures are all in the record.
  AgentExtension::AddRecord(*agent, record);
}

}  // namespace foundation
