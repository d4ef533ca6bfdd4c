#pragma once
// A grass tile: see-through for the viewer while an object that may see through grass stands in
// it (GrassVisible decides who may), rustling when one enters. Every client runs it for its own
// view; nothing is sent.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "foundation/config/config_asset.h"
#include "world/scene_objects/digable_scene_object_animation_controller.h"

namespace engine {
class Collider;
}

namespace world {

class GrassInfo : public foundation::ConfigAsset {
 public:
  std::string triggerAni;  // the rustle
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class Grass : public engine::Component {
 public:
  static constexpr float UpdateInterval = 0.2f;

  engine::Event<bool> TransparentChanged;
  engine::Event<> Triggered;
  const GrassInfo* info = nullptr;

  bool IsTransparent() const { return isTransparent_; }
  size_t ColliderCount() const { return transperentColliders_.size(); }
  // Drops colliders that were destroyed or deactivated inside, then recomputes.
  void UpdateTransparent();

  void OnEnable() override;
  void OnDisable() override;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  // Data: "info" (path of a GrassInfo).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void SetTransparent(bool on);
  std::vector<engine::Ref<engine::Collider>> transperentColliders_;
  bool isTransparent_ = false;
};

// The rustle and the half-transparent figure of a grass tile.
class GrassAnimationController : public DigableSceneObjectAnimationController {
 public:
  engine::Ref<Grass> grass;  // found on the node or above when not given

  void Awake() override;
  void OnEnable() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void SetAlpha(bool transparent);
};

}  // namespace world
