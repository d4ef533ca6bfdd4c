#include "hud/screens/tutorial.h"

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/input/input.h"
#include "foundation/app/app_manager.h"
#include "foundation/contracts/room.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "hud/binding/hud_switches.h"
#include "hud/minimap/minimap.h"
#include "hud/screens/menu_widgets.h"

namespace hud {

void Tutorial::Start() {
  if (Minimap* map = Minimap::Instance()) map->HideAll();
  // The lesson's room is local, with no match to join: the HUD's notice of joining one would stay
  // up all along.
  if (auto* tip = node().GetComponentInChildren<JoinRoomTip>()) tip->node().SetActive(false);
}

void Tutorial::Update() {
  if (returning_ || !context().Service<engine::Input>().GetKeyDown(engine::KeyCode::Space)) return;
  returning_ = true;
  if (auto* gs = foundation::GameStates::Instance(&context())) gs->SetIsFinishTutorial(true);
  LoadMainMenu(context());
}

void Tutorial::RetrunToMainUI() {
  if (returning_) return;
  returning_ = true;
  if (auto* room = engine::Provided<foundation::IRoomService>(&context())) room->Disconnect();
  StartRoutine(ReturnOnceDisconnected());
}

engine::Routine Tutorial::ReturnOnceDisconnected() {
  while (auto* room = engine::Provided<foundation::IRoomService>(&context())) {
    if (!room->IsConnected()) break;
    co_await engine::WaitSeconds(0.1f);
  }
  LoadMainMenu(context());
}

void Tutorial::OnDisable() {
  foundation::SceneNodeExtension::Stop(kGuideSnapshot);
  if (auto* app = foundation::AppManager::Instance(&context())) app->StopAllSounds();
  // A routine stops with its owner: a return under way is asked for again next time.
  returning_ = false;
}

}  // namespace hud
