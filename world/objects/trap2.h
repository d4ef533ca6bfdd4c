#pragma once
// A trap: fires its instant actions on the first role it catches (every client alike from the
// same contacts), moves its figure onto the role, can no longer be packed into a capsule, and
// vanishes disapperTime seconds later.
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
namespace combat {
class TriggerableEntityActionInfo;
}

namespace world {

class SceneObjectBase;

class Trap2Info : public foundation::ConfigAsset {
 public:
  std::vector<const combat::TriggerableEntityActionInfo*> roleActions;
  std::string triggerAni;
  std::string triggerExplosion;  // effect template
  bool triggerToAlly = false;
  float disapperTime = 2;
  bool bindToRoleWhileTriggerd = true;
  int tiggerMask = 8;  // IsGroundDamageable
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class Trap2 : public engine::Component {
 public:
  engine::Event<> Triggered;
  engine::Event<> Disappeared;
  engine::Ref<engine::Node> owner;  // the scene object's node; the piece above when not given
  engine::Ref<SceneObjectBase> sceneObject;
  engine::Ref<engine::Node> view;
  const Trap2Info* info = nullptr;

  bool isTriggered() const { return isTriggered_; }
  // The catch of one collider; nothing once fired, for no role, a role outside the mask or an
  // ally (unless the trap catches allies).
  void Trigger(engine::Collider& other);
  void Disappear();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnTriggerEnter(engine::Collider& other) override { Trigger(other); }
  // Data: "info" (a Trap2Info), "owner" and "view" (nodes).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  bool isTriggered_ = false;
};

class Trap2AnimationController : public DigableSceneObjectAnimationController {
 public:
  engine::Ref<Trap2> trap2;  // found on the node, below or above when not given
  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace world
