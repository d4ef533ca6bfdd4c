/*
 * Turns HUD controls and key presses into direct changes on the bound match role. Both the buttons
 * and the keys get their role through ActingRole, which yields none unless the component is bound
 * in a development setting. DebugButton subscribes its handlers in Awake, while the keyboard
 * controller polls the input in Update. Its network stall pauses the room client's dispatch and
 * leaves the restart to a delayed Resume, with stalled_ marking that the pause was started here.
 * AvailableInEditor stands apart and just switches its node off.
 */
#include "devtools/cheats/cheats.h"

#include <nlohmann/json.hpp>

#include "ai/role_ai.h"
#include "ai/role_ai_level.h"
#include "devtools/dev_access.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/net/room_client.h"
#include "engine/ui/selectable.h"
#include "foundation/app/app_manager.h"
#include "foundation/config/config_asset.h"
#include "foundation/settings/game_states.h"
#include "match/game/game_manager.h"
#include "match/net/player_message_manager.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "match/role/role_movement.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"
#include "world/resources/build_res_manager.h"

namespace devtools {

namespace {
// The names that data may use for resType.
constexpr engine::EnumName<world::BuildResType> kResTypes[] = {
    {"Brick", world::BuildResType::Brick}, {"Wood", world::BuildResType::Wood}, {"Seed", world::BuildResType::Seed}};

match::Role* RoleOf(engine::Node* obj) { return obj ? obj->GetComponent<match::Role>() : nullptr; }

// A bound role in a development setting, else none (and the cheat does nothing).
match::Role* ActingRole(const hud::LocalRoleBindable& self, const engine::Ref<match::Role>& role) {
  if (!self.IsBind()) return nullptr;
  if (!InDevelopmentSetting(self.context())) return nullptr;
  // A bound object may have no Role, so the result can still be null and callers test it.
  return role.get();
}

// A null role or one without an AI is ignored, so callers can pass the result of Acting straight
// in.
void SetBot(match::Role* role, bool on) {
  ai::RoleAI* ai = role ? role->ai() : nullptr;
  if (!ai) return;
  if (on) ai->Run();
  else ai->Stop();
}
}  // namespace

// ---- DebugButton ----

void DebugButton::Bind(engine::Node* obj) { role = RoleOf(obj); }

match::Role* DebugButton::Acting() const { return ActingRole(*this, role); }

void DebugButton::AddItem() {
  match::Role* r = Acting();
  if (!r || !item) return;
  world::InventoryManager* inventories = r->inventoryManager();
  // The item itself selects the inventory; when the role has none for it, nothing is added.
  world::Inventory* inventory = inventories ? inventories->GetInventory(item) : nullptr;
  if (inventory) inventory->TryAdd(item, itemCount);
}

void DebugButton::AddRes() {
  match::Role* r = Acting();
  if (world::BuildResManager* res = r ? r->buildResManager() : nullptr) res->ModifyRes(resType, static_cast<float>(resCount));
}

void DebugButton::ToggleAI(bool isOn) { SetBot(Acting(), isOn); }

// A control whose node or widget is absent is skipped, and the others still work. The handlers ask
// for the role at the moment of the click, so they can be subscribed before any role is bound.
void DebugButton::Awake() {
  LocalRoleBindable::Awake();
  if (engine::Node* n = addItemButton_.get())
    if (auto* b = n->GetComponent<engine::Button>()) b->onClick.Subscribe(this, [this] { AddItem(); });
  if (engine::Node* n = addResButton_.get())
    if (auto* b = n->GetComponent<engine::Button>()) b->onClick.Subscribe(this, [this] { AddRes(); });
  if (engine::Node* n = aiToggle_.get())
    if (auto* t = n->GetComponent<engine::Toggle>()) t->onValueChanged.Subscribe(this, [this](bool on) { ToggleAI(on); });
}

void DebugButton::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  std::string path;
  // An absent or empty path leaves item as it was, null by default, and AddItem then does nothing.
  // A path that finds no config is reported as a load error and sets item to null.
  if (scope.Read(f, "item", path) && !path.empty()) {
    item = scope.context().Service<foundation::ConfigAssets>().Find<world::ItemInfo>(path);
    if (!item) scope.Error("item", "no item config " + path);
  }
  scope.Read(f, "itemCount", itemCount);
  scope.ReadEnum(f, "resType", resType, std::span<const engine::EnumName<world::BuildResType>>(kResTypes));
  scope.Read(f, "resCount", resCount);
  scope.ReadNodeRef(f, "addItemButton", addItemButton_);
  scope.ReadNodeRef(f, "addResButton", addResButton_);
  scope.ReadNodeRef(f, "aiToggle", aiToggle_);
}

// ---- LocalRoleKeyboardController ----

void LocalRoleKeyboardController::Bind(engine::Node* obj) { role = RoleOf(obj); }

void LocalRoleKeyboardController::Update() {
  engine::Context& ctx = context();
  const engine::Input& in = ctx.Service<engine::Input>();
  // Most frames no key goes down: they cost nothing here.
  if (!in.anyKeyDown()) return;
  // Nothing below runs without an acting role, the tricks that do not use it, such as the network
  // stall, included.
  match::Role* r = ActingRole(*this, role);
  if (!r) return;
  using K = engine::KeyCode;
  // Read once before the tricks, so several movement keys pressed in the same frame share one
  // direction.
  const engine::Vector3 forward = r->node().forward();
  // Movement and health may each be null; their keys are then ignored while the rest still work.
  match::RoleMovement* move = r->movement();
  match::RoleHealth* health = r->health();
  if (in.GetKeyDown(K::F) && move) move->Flash(8, forward, true);
  if (in.GetKeyDown(K::V) && move) move->Jump(20, 30, 8, forward);
  if (in.GetKeyDown(K::C) && move) move->Sprint(200, 30, forward);
  if (in.GetKeyDown(K::R))
    if (world::BuildResManager* res = r->buildResManager()) res->FullFillAll();
  if (in.GetKeyDown(K::T) && health) health->AddHP(100);
  if (in.GetKeyDown(K::G) && health) health->AddBP(100);
  if (in.GetKeyDown(K::Y) && health) health->TakeDamage(nullptr, 100);
  if (in.GetKeyDown(K::H)) match::RoleExtersion::TakeDamgeToAlly(r, 100);
  if (in.GetKeyDown(K::B)) r->CastBornSkill();
  if (in.GetKeyDown(K::N))
    if (match::Role* ally = match::RoleExtersion::GetAlly(r)) ally->CastBornSkill();
  // Toggles the bot by asking for the opposite of its present state.
  if (in.GetKeyDown(K::F9))
    if (ai::RoleAI* ai = r->ai()) SetBot(r, !ai->IsRunning());
  if (in.GetKeyDown(K::F10)) match::RoleManager::Of(ctx).DestroyRandomRole();
  if (in.GetKeyDown(K::Alpha1))
    if (auto* messages = match::PlayerMessageManager::Instance(&ctx))
      messages->SendMessage(match::PlayerMessage::Type::FollowMe, match::PlayerMessage::Destination::Ally);
  if (in.GetKeyDown(K::Alpha2))
    if (auto* gm = match::GameManager::Instance(&ctx)) gm->AddRobot(0, static_cast<int>(ai::RoleAILevel::Level2));
  if (in.GetKeyDown(K::Alpha3))
    if (auto* app = foundation::AppManager::Instance(&ctx)) app->StopAllSounds();
  if (in.GetKeyDown(K::F11)) StallNetwork();
  if (in.GetKeyDown(K::F12)) engine::log::Error("Log error test");
}

// Pauses dispatch for longer than the disconnect time-out, so that the effect of a silent room
// link can be tried out.
void LocalRoleKeyboardController::StallNetwork() {
  auto& room = context().Service<engine::room::RoomClient>();
  // A pause that is already in force, whoever began it, is left alone. Pressing F11 again
  // therefore does not prolong it, and stalled_ is set just for a pause begun here.
  if (room.dispatchPaused()) return;
  room.SetDispatchPaused(true);
  stalled_ = true;
  engine::log::Info("Room message queue paused");
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  // Without game states the default of a fresh AppConfig serves as the time-out.
  const float timeout = gs ? gs->appConfig().disconnetTimeout : foundation::AppConfig().disconnetTimeout;
  // The extra second makes the pause outlast the time-out: with a time-out of 10 s, dispatch
  // resumes after 11 s.
  Invoke("ResumeNetwork", timeout + 1, [this] { Resume(); });
}

// Reached from the timer and from OnDestroy. The flag makes the second call do nothing and keeps
// this component from lifting a pause that it did not start.
void LocalRoleKeyboardController::Resume() {
  if (!stalled_) return;
  stalled_ = false;
  context().Service<engine::room::RoomClient>().SetDispatchPaused(false);
  engine::log::Info("Room message queue resumed");
}

// The delayed resume dies with this component: resume now, so the room link is never left paused.
void LocalRoleKeyboardController::OnDestroy() {
  Resume();
  LocalRoleBindable::OnDestroy();
}

// ---- AvailableInEditor ----

void AvailableInEditor::Awake() {
  // The node is deactivated, not destroyed, and nothing in this class activates it again.
  if (!DevPlatform::Of(context()).isEditor) node().SetActive(false);
}

}  // namespace devtools
