/*
 * Turns menu presses into scene loads, taking the scene names from the application config. The
 * plain buttons pass a pointer to one config field to OpenConfigScene, which reads the name and
 * gives it to Open. Online mode and the rank scene check the login first and divert to the login
 * scene. For an unattended run, Awake settles the match mode and Start launches the routine that
 * enters the waiting room.
 */
#include "hud/screens/mainui.h"

#include "foundation/audio/music_player.h"

#include "backend/agent.h"
#include "backend/records.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/ui/graphic.h"
#include "foundation/app/app_manager.h"
#include "foundation/config/app_config.h"
#include "foundation/settings/command_args.h"
#include "foundation/settings/game_states.h"

namespace hud {

namespace {
// Null without game states. The pointer leads into the states' own config, so callers use it at
// once and don't keep it.
const foundation::AppConfig* Config(engine::Context& ctx) {
  foundation::GameStates* gs = foundation::GameStates::Instance(&ctx);
  return gs ? &gs->appConfig() : nullptr;
}
}  // namespace

void MainUI::Open(const std::string& scene) {
  engine::Context& ctx = context();
  // One check covers two cases, since OpenConfigScene passes an empty string for a missing config
  // as well as for an unset field. The menu then stays open.
  if (scene.empty()) {
    engine::log::Error("MainUI: the application config names no such scene");
    return;
  }
  if (auto* app = foundation::AppManager::Instance(&ctx)) {
    app->LoadScene(scene);
  } else {
    engine::log::Error("MainUI without AppManager: the scene is loaded directly");
    ctx.scenes().LoadSceneAsync(scene);
  }
}

bool MainUI::IsLogined() const {
  // A missing agent counts as logged out, so the callers lead to the login scene.
  backend::Agent* agent = backend::Agent::Instance(&context());
  return agent && agent->IsLogined();
}

void MainUI::OpenConfigScene(std::string foundation::AppConfig::*scene) {
  const foundation::AppConfig* c = Config(context());
  // The member pointer selects the field, so a new menu scene needs just a config field and a
  // one-line method.
  Open(c ? c->*scene : std::string());
}

void MainUI::LoadOnlineMode() {
  if (!IsLogined()) {
    LoadLoging();
    return;
  }
  // Stored before the scene is requested, so the waiting room finds the mode already set.
  if (auto* gs = foundation::GameStates::Instance(&context())) gs->SetIsOfflineMode(false);
  LoadWaitingRoom();
}

void MainUI::LoadOfflineMode() {
  if (auto* gs = foundation::GameStates::Instance(&context())) gs->SetIsOfflineMode(true);
  LoadWaitingRoom();
}

void MainUI::LoadWaitingRoom() { OpenConfigScene(&foundation::AppConfig::sceneWaitingRoom); }
void MainUI::LoadLoging() { OpenConfigScene(&foundation::AppConfig::sceneLogin); }
void MainUI::LoadTutorial() { OpenConfigScene(&foundation::AppConfig::sceneTutorial); }
void MainUI::LoadNetworkTest() { OpenConfigScene(&foundation::AppConfig::sceneNetworkTest); }
void MainUI::LoadSetting() { OpenConfigScene(&foundation::AppConfig::sceneSettings); }
void MainUI::LoadSelectSkin() { OpenConfigScene(&foundation::AppConfig::sceneSelectSkin); }
void MainUI::LoadSelectTeamId() { OpenConfigScene(&foundation::AppConfig::sceneSelectTeamId); }
void MainUI::LoadAllObjects() { OpenConfigScene(&foundation::AppConfig::sceneAllObjects); }
void MainUI::LoadManual() { OpenConfigScene(&foundation::AppConfig::sceneManual); }

void MainUI::LoadRank() {
  if (!IsLogined()) {
    LoadLoging();
    return;
  }
  OpenConfigScene(&foundation::AppConfig::sceneRank);
}

void MainUI::Logout() {
  engine::Context& ctx = context();
  backend::Agent* agent = backend::Agent::Instance(&ctx);
  if (agent && agent->IsLogined()) {
    // The record is built and added before Logout, while the agent still holds the username it
    // carries.
    backend::LogoutRecord record{agent->username(), backend::RecordDeviceId(ctx)};
    backend::AgentExtension::AddRecord(*agent, record);
    agent->Logout();
  }
  LoadLoging();
}

void MainUI::ApplyMatchMode(engine::Context& ctx, int matchMode) {
  foundation::GameStates* gs = foundation::GameStates::Instance(&ctx);
  if (!gs) return;
  switch (matchMode) {
    case 0:
      break;
    case 1:
      gs->SetIsTeamMode(false);
      break;
    case 2:
      // While team mode is not open, modes 2 and 3 leave the stored flag as it was; they don't
      // fall back to single.
      if (gs->CanOpenTeamMode()) gs->SetIsTeamMode(true);
      break;
    case 3:
      // A draw of 0.7 chooses team mode, while 0.5 or less chooses single.
      if (gs->CanOpenTeamMode()) gs->SetIsTeamMode(ctx.random().Value() > 0.5f);
      break;
    default:
      engine::log::Error(std::to_string(matchMode));
      break;
  }
}

void MainUI::Awake() {
  engine::Context& ctx = context();
  const auto& args = foundation::CommandArgs::Instance(ctx);
  // Done in Awake so that the mode is stored before Start can launch the routine that enters the
  // waiting room.
  if (args.IsTrue("autorun")) ApplyMatchMode(ctx, args.Interger("matchMode"));
}

void MainUI::Start() {
  engine::Context& ctx = context();
  foundation::GameStates* gs = foundation::GameStates::Instance(&ctx);
  if (engine::Text* t = usernameText.get(); t && gs) t->text = gs->Username();
  if (auto* music = foundation::MusicPlayer::Instance(&ctx)) music->Play(foundation::MusicType::Main, foundation::MusicPlayMode::JustOne);
  // -stayAtMenu: logged in unattended, the client waits at the menu (an idle client, measured).
  const auto& args = foundation::CommandArgs::Instance(ctx);
  // stayAtMenu holds back just the timed entry; the match mode from Awake has been applied all the
  // same.
  if (args.IsTrue("autorun") && !args.IsTrue("stayAtMenu")) StartRoutine(AutorunRoutine());
}

engine::Routine MainUI::AutorunRoutine() {
  // The random wait, between the two limits, keeps several clients launched together from entering
  // at the same moment.
  co_await engine::WaitSeconds(context().random().Range(kAutorunMinWait, kAutorunMaxWait));
  // Goes straight to the waiting room, so there is no login check and the stored offline flag is
  // used as it stands.
  LoadWaitingRoom();
}

void MainUI::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "usernameText", usernameText);
}

}  // namespace hud
