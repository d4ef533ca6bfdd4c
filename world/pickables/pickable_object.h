#pragma once
// The base component of every item, weapon and resource lying on the map. The registry knows it
// by id; a pick despawns it into the object pool, and any deactivation takes it off the registry.
// How contacts activate it and who takes it belong to the pickable kinds themselves.
#include "engine/core/component.h"

namespace engine {
class Node;
}

namespace world {

class PickableObjectInfo;

class PickableObject : public engine::Component {
 public:
  const PickableObjectInfo* info = nullptr;
  int Count = 1;

  // Taken by `picker` (none when unknown): the kind's pick effect, its sound when the match
  // camera follows the picker, then back to the pool under the template's name.
  virtual void OnPick(engine::Node* picker);
  // A role's activation changed, as decided by the registry's owner.
  virtual void OnTriggerActive(engine::Node* role, bool isActive) {}

  void OnDisable() override;
  // Data: "info" (path of the kind's config asset), "count".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace world
