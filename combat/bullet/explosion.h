#pragma once
// Pooled visual effects played at a point (hits, blasts, the end of a flight): a particle
// effect, or a skeletal animation chosen by type. Each returns its node to the pool when done.
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "foundation/contracts/explosion.h"

namespace engine {
class ParticleEffect;
class SkeletonAnimation;
}  // namespace engine

namespace combat {

class Explosion : public engine::Component, public foundation::IExplosion {
 protected:
  // Back to the pool after `delay` (a node made outside the pool is deactivated).
  void ReturnAfter(float delay);
};

class ParticleExplosion : public Explosion {
 public:
  engine::Ref<engine::ParticleEffect> particleSystem;
  // Plays the effect and returns after its duration; the type is not used.
  void Play(std::string_view type) override;
  void Awake() override;
};

class SkeletalExplosion : public Explosion {
 public:
  struct Config {
    std::string type;
    std::string animation;
  };
  engine::Ref<engine::SkeletonAnimation> skeletonAnimation;
  std::vector<Config> configs;

  // The first config's animation for an empty type, else the first config of that type; "".
  std::string GetAnimationByType(std::string_view type) const;
  // Plays it once and returns after its duration; an unknown type logs "Play [{0}] failed".
  void Play(std::string_view type) override;
  void Awake() override;
  // Data-file field "configs": [{"type", "animation"}].
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;
};

}  // namespace combat
