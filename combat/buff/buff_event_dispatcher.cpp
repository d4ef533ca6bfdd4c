/*
 * Relays one RoleMovement's sprint events as EventHappened: Load may name the movement, and Awake
 * falls back to the sibling and subscribes once, so a movement assigned afterwards is not
 * followed.
 */
#include "combat/buff/buff_event_dispatcher.h"

#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "match/role/role_movement.h"

namespace combat {

void BuffEventDispatcher::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "movement", movement);
}

void BuffEventDispatcher::Awake() {
  if (!movement) movement = engine::Ref<match::RoleMovement>(GetComponent<match::RoleMovement>());
  // The event always has a subscriber, as buffs expect.
  EventHappened.Subscribe(this, [](EventType) {});
  match::RoleMovement* m = movement.get();
  // Not fatal: EventHappened already has its subscriber, so buffs can still attach, but no sprint
  // event is relayed.
  if (!m) {
    engine::log::WarningF("BuffEventDispatcher on {0} has no movement to follow", node().name());
    return;
  }
  m->SprintStarted.Subscribe(this, [this] { EventHappened.Raise(EventType::SprintStart); });
  m->SprintStopped.Subscribe(this, [this] { EventHappened.Raise(EventType::SprintStopped); });
}

}  // namespace combat
