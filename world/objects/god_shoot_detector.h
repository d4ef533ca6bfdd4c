#pragma once
// A shoot-through wall: a role that stays next to it for activeInterval seconds may shoot through
// it until it leaves (the wall entity's godShootActivator lets its bullets pass), and the wall's
// figure shows it. Every client runs it from the same contacts.
#include <string>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "world/scene_objects/digable_scene_object_animation_controller.h"

namespace engine {
class Collider;
class LineRenderer;
}  // namespace engine
namespace foundation {
class Entity;
}
namespace match {
class Role;
}

namespace world {

class GodShootDetector : public engine::Component {
 public:
  engine::Ref<foundation::Entity> entity;  // the wall's; found above when not given
  float activeInterval = 3;
  engine::Ref<engine::LineRenderer> lineRender;
  engine::Event<> ActivateStarted;
  engine::Event<> Activated;
  engine::Event<> Deactivated;

  match::Role* activator() const;
  double activeTime() const { return activeTime_; }
  // 0 without a living activator, else the share of activeInterval it has stood here (at most 1).
  float ActivePercent() const;

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  // Data: "entity", "activeInterval", "lineRender".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnActiveEnd();
  void Deactivate();
  void ShowLine(bool on);
  engine::Ref<match::Role> activator_;
  double activeTime_ = 0;
};

// The wall's figure: entering, open and leaving animations over the destroyable piece's own.
class WallAnimationController : public DigableSceneObjectAnimationController {
 public:
  engine::Ref<GodShootDetector> detector;  // found on the node or below when not given
  std::string shootIdle;
  std::string shootExit;
  std::string shootEnter;
  std::string idleAni;  // follows every other animation

  void Awake() override;
  // Sets the animation on track 0 and queues idleAni, looping, after it.
  void PlayAnimation(const std::string& animationName, bool loop) override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace world
