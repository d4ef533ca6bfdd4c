/*
 * Ties small match-scene widgets to the match's events, mostly by switching nodes on and off. The
 * widgets subscribe in Awake or Start, and their handlers do the later work as the match pauses,
 * starts, ends or loses a team. Presses take a direct path instead: Leave asks through the dialog
 * and then calls the game manager, and ChangeView passes the request to the camera controller.
 */
#include "hud/screens/match_buttons.h"

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "foundation/app/app_manager.h"
#include "foundation/contracts/hud_services.h"
#include "foundation/contracts/match.h"
#include "hud/camera/camera_controller.h"
#include "hud/dialogs/confirm_dialog.h"
#include "hud/minimap/minimap.h"
#include "match/game/game_manager.h"
#include "match/team/team_manager.h"

namespace hud {

namespace {
foundation::GameManagerEvents& Events(engine::Context& ctx) { return ctx.Service<foundation::GameManagerEvents>(); }
}  // namespace

void PauseButton::Awake() {
  PauseButton* self = this;
  Events(context()).GameEnded.Subscribe(self, [self](foundation::IGameManager*) { self->node().SetActive(false); });
}

void PauseButton::Start() {
  match::GameManager* gm = gameManager.get();
  // A missing manager is treated like one that doesn't allow pausing.
  if (!gm || !gm->CanPause) node().SetActive(false);
}

void PauseButton::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "gameManager", gameManager);
}

void PauseGameScreen::Awake() {
  PauseGameScreen* self = this;
  auto& events = Events(context());
  events.GamePaused.Subscribe(self, [self](foundation::IGameManager*) { self->node().SetActive(true); });
  events.GameResumed.Subscribe(self, [self](foundation::IGameManager*) { self->node().SetActive(false); });
  // The screen hides itself right after subscribing. Its pause handler must keep working while the
  // node is inactive, because that handler is what shows it again.
  node().SetActive(false);
}

const char* LeaveButton::Question() const {
  engine::Context& ctx = context();
  match::GameManager* gm = match::GameManager::Instance(&ctx);
  match::TeamManager* teams = match::TeamManager::Instance(&ctx);
  match::Team* self = teams ? teams->Self() : nullptr;
  // The warning about lost results needs a started match, a living local team and a game not yet
  // over; if one fails, the plain question is used. A non-null self implies a non-null teams, so
  // the last test needs no check of its own.
  const bool running = gm && gm->IsStart() && self && !self->IsDead() && !teams->IsGameEnd();
  return running ? kAskRunning : kAsk;
}

void LeaveButton::Leave() {
  engine::Context& ctx = context();
  ConfirmDialog* dialog = ConfirmDialog::Instance();
  if (!dialog) {
    if (match::GameManager* gm = match::GameManager::Instance(&ctx)) gm->LeaveRoom();
    return;
  }
  // The coordinator is looked up when the answer comes, not held: it may be gone by then.
  engine::Context* c = &ctx;
  // The callback captures the context and not this, so the answer doesn't depend on the button
  // still existing.
  dialog->Show(Question(), [c] {
    if (match::GameManager* gm = match::GameManager::Instance(c)) gm->LeaveRoom();
  });
}

void LeaveButton::Awake() {
  engine::Context& ctx = context();
  LeaveButton* self = this;
  auto& events = Events(ctx);
  events.GameStartCounterBegined.Subscribe(self, [self](foundation::IGameManager*) {
    match::GameManager* gm = match::GameManager::Instance(&self->context());
    // CanLeave is read when the start countdown begins, not at Awake, so its value at that moment
    // decides.
    if (!gm || !gm->CanLeave) self->node().SetActive(false);
  });
  events.GameEnded.Subscribe(self, [self](foundation::IGameManager*) { self->node().SetActive(false); });
  // The full map covers the button; the corner map leaves its place free.
  if (Minimap* map = Minimap::Instance()) {
    map->CenterShowed().Subscribe(self, [self] { self->node().SetActive(false); });
    map->RightupShowed().Subscribe(self, [self] { self->node().SetActive(true); });
  }
}

void ChangeViewButton::Start() {
  // Hidden until the local team dies, and hidden again when the game ends.
  if (engine::Node* v = view.get()) v->SetActive(false);
  ChangeViewButton* self = this;
  Events(context()).GameEnded.Subscribe(self, [self](foundation::IGameManager*) {
    if (engine::Node* v = self->view.get()) v->SetActive(false);
  });
  if (match::TeamManager* teams = match::TeamManager::Instance(&context()))
    teams->TeamDied.Subscribe(self, [self](match::Team* team) { self->OnTeamDied(team); });
}

void ChangeViewButton::ChangeView() {
  // With no controller set in the data, the first press searches the scene roots and keeps the
  // first one found for later presses. If none is found, the press does nothing.
  if (!cameraController)
    for (engine::Node* root : context().AllRoots())
      if (auto* c = root->GetComponentInChildren<CameraController>()) {
        cameraController = engine::Ref<CameraController>(c);
        break;
      }
  if (CameraController* c = cameraController.get()) c->BindToNextRole();
}

void ChangeViewButton::Load(const nlohmann::json& fields, engine::LoadScope& scope) {
  scope.ReadComponentRef(fields, "cameraController", cameraController);
  scope.ReadNodeRef(fields, "view", view);
}

void ChangeViewButton::OnTeamDied(match::Team* team) {
  // The event carries the team that died; deaths of other teams must not reveal the button.
  if (!team || !team->IsSelf()) return;
  if (engine::Node* v = view.get()) v->SetActive(true);
}

void WaitingRoom::Start() {
  if (Minimap* map = Minimap::Instance()) map->HideAll();
  WaitingRoom* self = this;
  // self serves just as the subscriber. The handler looks the minimap up when the match starts and
  // doesn't hold the pointer found in Start.
  Events(context()).GameStarted.Subscribe(self, [](foundation::IGameManager*) {
    if (Minimap* map = Minimap::Instance()) map->ShowRightup();
  });
}

// Runs whenever the component is disabled, so switching its node off stops the sounds too, not
// just leaving the scene.
void WaitingRoom::OnDisable() {
  if (auto* app = foundation::AppManager::Instance(&context())) app->StopAllSounds();
}

}  // namespace hud
