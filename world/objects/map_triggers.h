#pragma once
// Small map pieces driven by their trigger volume or the frame: generic volumes that fire an
// instant action when something enters or leaves (ColliderTrigger, ColliderTrigger2), fire that
// sets what walks into its heart burning (Fire), and a spinning decoration (Rotator). Every client
// runs them from the same contacts; nothing is sent.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/quaternion.h"
#include "engine/math/vector.h"

namespace engine {
class Collider;
}
namespace foundation {
class Entity;
}
namespace combat {
class TriggerableEntityActionInfo;
}

namespace world {

class SceneObjectBase;

class ColliderTrigger : public engine::Component {
 public:
  engine::Ref<foundation::Entity> who;  // a fixed target, else the entering entity
  const combat::TriggerableEntityActionInfo* enterAction = nullptr;
  const combat::TriggerableEntityActionInfo* leaveAction = nullptr;
  int mask = -1;     // layers of the colliders that count
  int attrMask = 0;  // every bit must be on the entering entity; 0 accepts all

  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  // Data: "who", "enterAction", "leaveAction" (paths of instant actions), "mask", "attrMask".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  foundation::Entity* Counting(engine::Collider& other) const;
  void Fire(const combat::TriggerableEntityActionInfo* action, engine::Collider& other);
};

class ColliderTrigger2 : public engine::Component {
 public:
  const combat::TriggerableEntityActionInfo* enterAction = nullptr;
  const combat::TriggerableEntityActionInfo* leaveAction = nullptr;
  engine::Ref<SceneObjectBase> sceneObject;
  bool ignoreCreater = false;

  size_t ColliderCount() const { return colliders_.size(); }

  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  void OnDestroy() override;
  // Data: "enterAction", "leaveAction", "sceneObject", "ignoreCreater".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void Leave(size_t index);
  std::vector<engine::Ref<engine::Collider>> colliders_;
};

class Fire : public engine::Component {
 public:
  static constexpr float BurnDistance = 1;
  engine::Ref<SceneObjectBase> sceneObjectBase;  // found above when not given

  void Awake() override;
  void OnTriggerEnter(engine::Collider& other) override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class Rotator : public engine::Component {
 public:
  engine::Ref<engine::Node> rotateSceneNode;
  float rotatoSpeed = 120;
  engine::Vector3 rotatoAxis{0, 1, 0};

  void Update() override;
  // Data: "rotateSceneNode" (node), "rotatoSpeed", "rotatoAxis".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  // The turn for the angle and axis it was made from: a steady frame reuses it.
  float turnAngle_ = 0;
  engine::Vector3 turnAxis_;
  engine::Quaternion turn_ = engine::Quaternion::identity();
  bool turnKnown_ = false;
};

}  // namespace world
