#pragma once
// Three small scene components: keep a node at a height, destroy a node once its particle effect
// has played, activate a list of nodes when created.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"

namespace engine {
class Node;
class ParticleEffect;
}  // namespace engine

namespace foundation {

// Every frame, moves the node to height `y` when it is elsewhere, keeping x and z.
class KeepOnGround : public engine::Component {
 public:
  float y = 0;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

// When it starts, destroys its own node once the main duration of `ps` has passed.
class DestroyWhileParticleFinish : public engine::Component {
 public:
  engine::Ref<engine::ParticleEffect> ps;
  void Start() override;
  // "ps": path of the node with the particle effect (this node when empty).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Ref<engine::Node> psNode_;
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
