#pragma once
// Three small scene components: keep a node at a height, destroy a node once its particle effect
// has played, activate a list of nodes when created.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"

namespace engine {
class Node;
}

namespace foundation {

// Every frame, moves the node to height `y` when it is elsewhere, keeping x and z.
class KeepOnGround : public engine::Component {
 public:
  float y = 0;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

// Once, when created, activates every node of `objects` in order.
class EnableObjectsWhenAwake : public engine::Component {
 public:
  std::vector<std::string> descs;  // designer notes
  std::vector<engine::Ref<engine::Node>> objects;
  void Awake() override;
  // "objects": paths of nodes of the same tree; "descs": texts.
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace foundation
