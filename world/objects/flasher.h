#pragma once
// The flash pad: a role that this client owns stepping on a ready pad casts the pad's flash skill;
// when the cast starts, the map registry's flash call starts the pad's cool-down on every client.
// FlasherMananger runs the cool-downs of the scene's pads; the animation controller shows them.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "foundation/config/config_asset.h"
#include "world/scene_objects/digable_scene_object_animation_controller.h"

namespace engine {
class Collider;
class SpriteRenderer;
}  // namespace engine
namespace combat {
class SkillInfo;
}

namespace world {

class SceneObjectBase;

class FlasherInfo : public foundation::ConfigAsset {
 public:
  float cd = 5;
  const combat::SkillInfo* flashSkill = nullptr;
  std::string triggerAni;
  std::string readyAni;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class Flasher : public engine::Component {
 public:
  engine::Event<> Triggered;
  engine::Event<> Ready;
  engine::Ref<engine::SpriteRenderer> cdSpriteRender;
  engine::Ref<SceneObjectBase> parentSceneObject;  // found above when not given
  const FlasherInfo* info = nullptr;

  float cdLeft() const { return cdLeft_; }
  bool IsReady() const { return cdLeft_ <= 0; }
  float CDPercent() const;
  // Run on every client by the map registry's flash call for this pad.
  virtual void OnRPCTriggerFlash();
  // The cool-down's step, from FlasherMananger.
  void Refresh(float dt);
  void SetCD(float percent);

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnTriggerEnter(engine::Collider& other) override;
  // Data: "info" (a FlasherInfo), "cdSpriteRender", "parentSceneObject".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  float cdLeft_ = 0;
  float initCDScaleX_ = 1;
};

// The scene's one runner of pad cool-downs: only cooling pads are listed.
class FlasherMananger : public engine::Component {
 public:
  static FlasherMananger* Instance(engine::Context* ctx = engine::Context::Current());
  const std::vector<engine::Ref<Flasher>>& flashers() const { return flashers_; }

  void Add(Flasher& f);
  // Removes one occurrence.
  void Remove(Flasher& f);

  void Awake() override;
  void OnDestroy() override;
  void Update() override;

 private:
  std::vector<engine::Ref<Flasher>> flashers_;
};

class FlasherAnimationController : public DigableSceneObjectAnimationController {
 public:
  engine::Ref<Flasher> flasher;  // found on the node, below or above when not given
  bool isBorning = false;

  void Awake() override;
  void OnEnable() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void PlayAniAfterBorn();
};

}  // namespace world
