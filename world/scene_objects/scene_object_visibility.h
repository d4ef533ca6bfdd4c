#pragma once
// How scene objects are seen: a piece standing in grass is invisible to others except for a
// short while after it acted (SceneObjectVisibility), colliders that make grass see-through
// (GrassVisible, SceneObjectGrassVisible), and pieces that fire burns (BurnableSceneObject).
#include <cstdint>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "foundation/entity/entity_interfaces.h"

namespace engine {
class Renderer;
}
namespace foundation {
class Entity;
}

namespace world {

class SceneObjectBase;

class SceneObjectVisibility : public engine::Component, public foundation::IVisibility {
 public:
  int invisibleTriggerAttrMask = 512;  // IsInvisibleTriggable
  bool isRenderVisible = true;
  double visibleEndTime = 0;

  // Keeps the piece visible for `time` seconds (turrets after a shot).
  void KeepVisible(float time);
  size_t TriggerCount() const { return invisibleTiggerObjects_.size(); }

  bool IsIgnoreInVisible() const override { return false; }
  bool IsVisible() const override { return isVisible_; }
  bool IsInGrass() const override { return !invisibleTiggerObjects_.empty(); }
  bool IsMapSight() const override { return false; }
  float ViewScale() const override { return 1; }
  float GrassSightRange() const override { return 1; }

  void Awake() override;
  void OnEnable() override;
  void Update() override;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  // Data: "invisibleTriggerAttrMask".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
  // Runs every frame, as before it learnt to idle (for comparisons).
  void NeverIdle() {
    idleAllowed_ = false;
    SetUpdateIdle(false);
  }

 private:
  // A piece in the open and shown finds the same each frame until a grass enters, its entity goes
  // or the local view stops showing every visible entity: it leaves the frame's update meanwhile,
  // and the context's watch (the last two) or its own trigger (the first) brings it back.
  struct IdleWatch;
  void SetRenderVisible(bool on);
  engine::Ref<foundation::Entity> entity_;
  // The entity and its visibility as read while the context destroyed nothing (the entity takes
  // its parts once, as it wakes): each frame's render visibility then reads neither handle.
  struct Kept {
    uint64_t stamp;  // the destroy count + 1 when kept; 0: not kept
    const foundation::Entity* entity;
    const foundation::IVisibility* visibility;
  };
  static constexpr uint64_t kNotCounted = 0;
  const uint64_t* destroyed_ = &kNotCounted;  // the context's destroy count, from Awake
  Kept kept_{};
  const Kept& Keep();
  bool isVisible_ = true;
  bool idleAllowed_ = true;
  bool watched_ = false;  // on the watch's list
  std::vector<engine::Ref<engine::Node>> invisibleTiggerObjects_;
  std::vector<engine::Ref<engine::Renderer>> renderers_;
};

// Marks a collider that makes grass see-through while it is inside.
class GrassVisible : public engine::Component {
 public:
  virtual bool IsActive() const { return node().activeInHierarchy() && enabled(); }
};

// Only the local player's own pieces see through grass (or anyone's once the local role is
// dead or absent).
class SceneObjectGrassVisible : public GrassVisible {
 public:
  engine::Ref<SceneObjectBase> sceneObject;
  bool IsActive() const override;
  void Awake() override;
};

class BurnableSceneObject : public engine::Component, public foundation::IBurnable {
 public:
  static constexpr float BurnDelay = 0.3f;
  // Despawns the piece 0.3 s later; a burn while burning is ignored.
  void Burn(foundation::Entity* from) override;
  bool isBurning() const { return burning_; }
  void OnDisable() override;

 private:
  bool burning_ = false;
};

}  // namespace world
