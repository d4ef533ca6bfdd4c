#pragma once
// What a destroyable piece shows of its life: the born, idle and hit animations of its skeletal
// figure, the hit, death and expiry effects, the death sound, and the blinking of its last
// seconds. The kinds' own controllers derive from it and add their reactions.
#include <string>

#include "engine/core/component.h"
#include "engine/core/object.h"

namespace engine {
class SkeletonAnimation;
}
namespace foundation {
class Entity;
}

namespace world {

class DigableSceneObject;
class DigableSceneObjectInfo;

class DigableSceneObjectAnimationController : public engine::Component {
 public:
  static constexpr float DamageExplosionMinInterval = 0.2f;
  static constexpr float FadeInterval = 0.25f;
  static constexpr float FadeMinA = 0.3f;
  static constexpr float FadeUpdateInterval = 0.05f;
  enum class FadeState { In = 0, Out = 1 };

  // Found when created: the piece on this node or above it, the figure on this node or below.
  engine::Ref<DigableSceneObject> digable;
  engine::Ref<engine::SkeletonAnimation> animation;
  double nextDamageExposionTime = 0;
  FadeState fadeState = FadeState::Out;
  float fadeTime = 0;

  // The creation step: finds the parts and follows the piece's events.
  void Awake() override;
  // Per life: effects allowed again, full opacity, the idle loop.
  void OnEnable() override;
  void OnDisable() override;

  // Plays the animation on track 0; one played once is followed by the idle loop. Nothing for
  // no animation or a figure without animation state.
  virtual void PlayAnimation(const std::string& animationName, bool loop);

 protected:
  const DigableSceneObjectInfo* info() const;

 private:
  // Reactions happen only while the node is active in the hierarchy.
  bool Reacts() const;
  void OnBuildStarted(foundation::Entity* spawner);
  void OnAutoDestroyStarted();
  void OnAutoDestroyed();
  void OnDied(foundation::Entity* who, foundation::Entity* killer);
  void OnDamaged(float damage, foundation::Entity* from);
  void FadeStep();
  void Effect(const std::string& effectTemplate);
};

}  // namespace world
