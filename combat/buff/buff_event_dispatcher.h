#pragma once
// Turns a role's sprint start and stop into the one event that buffs with trigger slots listen
// to, so a buff hears its owner's movement without knowing it.
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"

namespace match {
class RoleMovement;
}

namespace combat {

class BuffEventDispatcher : public engine::Component {
 public:
  enum class EventType : int { SprintStart = 0, SprintStopped = 1 };

  // The role's movement; the sibling one when the data names none.
  engine::Ref<match::RoleMovement> movement;
  engine::Event<EventType> EventHappened;

  void Awake() override;
  // Data-file field: "movement" (a component reference, optional).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace combat
