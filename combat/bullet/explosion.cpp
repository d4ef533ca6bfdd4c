/*
 * Plays a one-shot effect on a node and gives the node back once the effect's length has passed.
 * Awake fills an unset reference from the node's own component, Play starts the effect and reads
 * its duration, and ReturnAfter schedules the return. The skeletal kind first turns the requested
 * type into an animation name through the configs that Load collected.
 */
#include "combat/bullet/explosion.h"

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/pool/pool.h"
#include "engine/render/particle_effect.h"

namespace combat {

void Explosion::ReturnAfter(float delay) {
  auto& pool = context().Service<engine::Pool>();
  if (pool.IsSpawned(&node()))
    pool.Despawn(&node(), delay);
  else
    Invoke("AutoReturn", delay, [this] { node().SetActive(false); });
}

void ParticleExplosion::Awake() {
  if (!particleSystem) particleSystem = engine::Ref<engine::ParticleEffect>(node().GetComponent<engine::ParticleEffect>());
}

void ParticleExplosion::Play(std::string_view) {
  auto* p = particleSystem.get();
  if (!p) {
    // With no effect there is no duration to wait for, so the node goes back with zero delay.
    ReturnAfter(0);
    return;
  }
  p->Play();
  ReturnAfter(p->duration);
}

void SkeletalExplosion::Awake() {
  if (!skeletonAnimation)
    skeletonAnimation = engine::Ref<engine::SkeletonAnimation>(node().GetComponent<engine::SkeletonAnimation>());
}

void SkeletalExplosion::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  auto it = f.find("configs");
  if (it == f.end()) return;
  if (!it->is_array()) {
    scope.Error("configs", "expected an array");
    return;
  }
  for (const auto& c : *it) {
    Config cfg;
    scope.Read(c, "type", cfg.type);
    scope.Read(c, "animation", cfg.animation);
    // File order matters to GetAnimationByType: with types "a", "b", "a" in that order, both an
    // empty type and "a" give the first entry's animation, and the third is not reached.
    configs.push_back(std::move(cfg));
  }
}

std::string SkeletalExplosion::GetAnimationByType(std::string_view type) const {
  if (configs.empty()) return {};
  if (type.empty()) return configs.front().animation;
  for (const Config& c : configs)
    if (c.type == type) return c.animation;
  return {};
}

void SkeletalExplosion::Play(std::string_view type) {
  std::string anim = GetAnimationByType(type);
  auto* sk = skeletonAnimation.get();
  // An empty name stands for three cases: no configs, no matching type, or a match whose animation
  // is empty.
  if (anim.empty() || !sk) {
    context().logger().Error(engine::Format("Play [{0}] failed", std::string(type)));
    return;
  }
  sk->SetAnimation(0, anim, false);
  ReturnAfter(sk->AnimationDuration(anim));
}

}  // namespace combat
