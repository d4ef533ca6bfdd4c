#pragma once
// A lookout tower: one role that this client owns standing in it holds the tower's buffs and
// actions until it leaves. Each client lets only its own roles in, so nothing is sent.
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
class TriggerableEntityActionInfo;
}  // namespace combat

namespace world {

class SceneObjectBase;

class LookoutTowerInfo : public foundation::ConfigAsset {
 public:
  std::vector<const combat::BuffInfo*> buffsToRole;
  foundation::PlayerSound triggerSound;
  std::string triggerOnAni;
  std::string triggerOffAni;
  const combat::TriggerableEntityActionInfo* triggerOnAction = nullptr;
  const combat::TriggerableEntityActionInfo* triggerOffAction = nullptr;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class LookoutTower : public engine::Component {
 public:
  engine::Event<> TriggerStarted;
  engine::Event<> TriggerEnded;
  engine::Ref<SceneObjectBase> sceneObject;  // found above when not given
  const LookoutTowerInfo* info = nullptr;

  engine::Collider* activeCollider() const;
  void Trigger(engine::Collider& other);
  void Leave(engine::Collider& other);
  void ApplyEffect(combat::BuffManager& bm);
  void RemoveEffect(combat::BuffManager& bm);

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnTriggerEnter(engine::Collider& other) override { Trigger(other); }
  void OnTriggerExit(engine::Collider& other) override { Leave(other); }
  // Data: "info" (a LookoutTowerInfo), "sceneObject".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void End();
  engine::Ref<engine::Collider> activeCollider_;
  engine::Ref<combat::BuffManager> activeManager_;
  std::vector<std::shared_ptr<combat::Buff>> activeBuffs_;
};

class LookoutTowerAnimationController : public DigableSceneObjectAnimationController {
 public:
  engine::Ref<LookoutTower> tower;  // found on the node, below or above when not given
  std::string idleAni;

  void Awake() override;
  void PlayAnimation(const std::string& animationName, bool loop) override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Loop(const std::string& name);
};

}  // namespace world
