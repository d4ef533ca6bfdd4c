/*
 * Polls the room's round trip every update and switches the sign's node on or off. Joining the
 * room opens the gate by setting activeStartTime_; until then Update returns early. The node's own
 * active flag is the shown state, so no separate flag can drift from it.
 */
#include "hud/feed/network_slow_notifier.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/net/room_client.h"
#include "foundation/config/app_config.h"
#include "foundation/contracts/match.h"
#include "foundation/settings/game_states.h"

namespace hud {

bool NetworkSlowNotifier::isShown() const {
  engine::Node* v = view.get();
  return v && v->activeSelf();
}

void NetworkSlowNotifier::SetShown(bool on) {
  if (engine::Node* v = view.get()) v->SetActive(on);
}

void NetworkSlowNotifier::Awake() {
  joined_ = context().Service<foundation::GameManagerEvents>().GameJoinSucced.Subscribe(
      [this](foundation::IGameManager*) { activeStartTime_ = context().time().time + 1; });
}

void NetworkSlowNotifier::Start() {
  // The value is still near 1e18 only if no join event came before Start, so an earlier join keeps
  // its time.
  SetShown(false);
  // No checks until the room is joined (the join event moves this to 1 s after it).
  if (activeStartTime_ > 1e17) activeStartTime_ = context().time().time + 9999;
}

void NetworkSlowNotifier::Update() {
  double now = context().time().time;
  if (now < activeStartTime_) return;
  int ping = context().Service<engine::room::RoomClient>().roundTripTimeMs();
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  int maxPing = gs ? gs->appConfig().maxPing : foundation::AppConfig().maxPing;
  if (isShown()) {
    // Both conditions must hold: shown at 10 s with showInterval 2, the sign stays until 12 s even
    // if the ping recovers at 10.5, and longer while it is still high.
    if (now >= showEndTime_ && ping <= maxPing) SetShown(false);
  } else if (ping > maxPing) {
    engine::log::Info(engine::Format("ping = {0} > {1}", ping, maxPing));
    SetShown(true);
    showEndTime_ = now + showInterval;
  }
}

void NetworkSlowNotifier::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "showInterval", showInterval);
  scope.ReadNodeRef(f, "view", view);
}

}  // namespace hud
