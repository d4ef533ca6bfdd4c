#pragma once
// A buff pad: every role standing on it holds the pad's buff (every client alike from the same
// contacts); leaving the pad, or the pad being switched off, takes the buff away again.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "foundation/audio/player_sound.h"
#include "foundation/config/config_asset.h"
#include "world/scene_objects/digable_scene_object_animation_controller.h"

namespace engine {
class Collider;
}
namespace combat {
class Buff;
class BuffInfo;
class BuffManager;
}  // namespace combat

namespace world {

class SceneObjectBase;

class BuffTriggerInfo : public foundation::ConfigAsset {
 public:
  const combat::BuffInfo* buffInfo = nullptr;
  bool ignoreAlly = false;
  foundation::PlayerSound triggerSound;
  int addBuffMask = 8;  // IsGroundDamageable
  std::string triggerAni;
  std::string triggerExplosion;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class BuffTrigger : public engine::Component {
 public:
  engine::Event<engine::Node*, engine::Node*> TriggerStarted;  // (pad, entering node)
  engine::Event<engine::Node*, engine::Node*> TriggerEnded;
  engine::Ref<SceneObjectBase> sceneObject;  // found above when not given
  const BuffTriggerInfo* info = nullptr;

  // The builder's node, else the map registry's.
  engine::Node* Owner() const;
  size_t RecordCount() const { return records_.size(); }

  void Enter(engine::Collider& other);
  void Leave(engine::Collider& other);

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnTriggerEnter(engine::Collider& other) override { Enter(other); }
  void OnTriggerExit(engine::Collider& other) override { Leave(other); }
  // Data: "info" (a BuffTriggerInfo), "sceneObject".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  struct Record {
    engine::Ref<engine::Collider> collider;
    engine::Node* node = nullptr;  // compared only, never followed
    std::shared_ptr<combat::Buff> buff;
    engine::Ref<combat::BuffManager> manager;  // the one that added it
  };
  void End(size_t index);
  std::vector<Record> records_;
};

class BuffTriggerAnimationController : public DigableSceneObjectAnimationController {
 public:
  engine::Ref<BuffTrigger> trigger;  // found on the node, below or above when not given
  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace world
