/*
 * Switches HUD nodes on or off from game state or match events. The Start variants decide once,
 * while the Awake variants subscribe to an event and keep the connection as a member, since their
 * handlers capture this.
 */
#include "hud/binding/hud_switches.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/match.h"
#include "foundation/settings/game_states.h"

namespace hud {

// The first failing condition leaves the node as it was; an empty list hides it.
void DisableForCondition::Start() {
  for (const auto& c : conditions)
    if (!c.IsOk()) return;
  node().SetActive(false);
}

void DisableForCondition::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  auto it = f.find("conditions");
  if (it == f.end()) return;
  if (!it->is_array()) {
    scope.Error("conditions", "expected an array");
    return;
  }
  foundation::ConfigReader reader(scope.context(), scope.file());
  // Sized to the array, so loading replaces the earlier count; a missing or non-array field leaves
  // the list untouched.
  conditions.resize(it->size());
  for (size_t i = 0; i < it->size(); ++i) conditions[i].Load((*it)[i], reader);
}

void DisableForGameMode::Start() {
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  // Without game states the mode counts as not team, so a node with isTeamMode false is hidden.
  const bool team = gs && gs->IsTeamMode();
  node().SetActive(team != isTeamMode);
}

void DisableForGameMode::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.Read(f, "isTeamMode", isTeamMode); }

// Without game states the node is left as it is.
void DisableForOfflineMode::Start() {
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  if (gs && gs->IsOfflineMode()) node().SetActive(false);
}

void EnableWhileGameStarted::Awake() {
  started_ = context().Service<foundation::GameManagerEvents>().GameStarted.Subscribe(
      [this](foundation::IGameManager*) { node().SetActive(true); });
  // The subscription has to outlast this switch-off, as its handler is what shows the node again.
  node().SetActive(false);
}

void HideWhileGameLoadingStarted::Awake() {
  loading_ = context().Service<foundation::GameManagerEvents>().GameLoadingStarted.Subscribe(
      [this](foundation::IGameManager*) { node().SetActive(false); });
}

// Only hides: nothing in this class turns the node back on.
void JoinRoomTip::Awake() {
  joined_ = context().Service<foundation::GameManagerEvents>().GameJoinSucced.Subscribe(
      [this](foundation::IGameManager*) { node().SetActive(false); });
}

}  // namespace hud
