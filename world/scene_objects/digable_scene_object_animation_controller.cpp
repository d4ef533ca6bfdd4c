/*
 * Turns the events of a destroyable piece into animations, effects, a death sound and a blink
 * before expiry. Awake finds the piece and its figure and subscribes once; the handlers then read
 * the kind through info() and pass its names to PlayAnimation or Effect. OnEnable resets the blink
 * and the effect limiter for each new life, and OnDisable stops the repeating fade step. A missing
 * piece, kind or figure makes the affected reaction do nothing.
 */
#include "world/scene_objects/digable_scene_object_animation_controller.h"

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "foundation/audio/player_sound.h"
#include "foundation/entity/entity.h"
#include "foundation/helpers/scene_node_extension.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

namespace {
constexpr const char* kFade = "FadeStep";
}

const DigableSceneObjectInfo* DigableSceneObjectAnimationController::info() const {
  DigableSceneObject* d = digable.get();
  return d ? d->sceneItemInfo : nullptr;
}

// Awake subscribes once and OnDisable leaves the subscriptions in place, so events can still
// arrive while the node is inactive; each handler asks here first.
bool DigableSceneObjectAnimationController::Reacts() const { return node().activeInHierarchy(); }

void DigableSceneObjectAnimationController::Awake() {
  // The walk starts at this node and stops at the nearest ancestor carrying a piece.
  for (engine::Node* n = &node(); n && !digable; n = n->parent()) digable = engine::Ref<DigableSceneObject>(n->GetComponent<DigableSceneObject>());
  animation = engine::Ref<engine::SkeletonAnimation>(node().GetComponentInChildren<engine::SkeletonAnimation>(true));
  DigableSceneObject* d = digable.get();
  if (!d) {
    engine::log::ErrorF("{0}: the animation controller finds no DigableSceneObject", node().name());
    return;
  }
  d->Damaged.Subscribe(this, [this](float damage, foundation::Entity* from) { OnDamaged(damage, from); });
  d->DiedEvent.Subscribe(this, [this](foundation::Entity* who, foundation::Entity* killer) { OnDied(who, killer); });
  d->AutoDestroyed.Subscribe(this, [this] { OnAutoDestroyed(); });
  d->AutoDestroyStarted.Subscribe(this, [this] { OnAutoDestroyStarted(); });
  d->BuildStarted.Subscribe(this, [this](foundation::Entity* spawner) { OnBuildStarted(spawner); });
}

void DigableSceneObjectAnimationController::OnEnable() {
  nextDamageExposionTime = 0;
  fadeState = FadeState::Out;
  fadeTime = 0;
  // A life that ended in mid-blink leaves the figure partly transparent, so opacity is restored
  // before the idle loop starts.
  if (engine::SkeletonAnimation* a = animation.get()) a->SetAlpha(1);
  if (const DigableSceneObjectInfo* i = info()) PlayAnimation(i->idleAni, true);
}

void DigableSceneObjectAnimationController::OnDisable() { CancelInvoke(kFade); }

void DigableSceneObjectAnimationController::PlayAnimation(const std::string& name, bool loop) {
  engine::SkeletonAnimation* a = animation.get();
  if (name.empty() || !a) return;
  // The figure may wake after this controller (it sits on a child or later on the node).
  if (!a->state()) a->InitializeHost(context());
  if (!a->state()) return;
  a->SetAnimation(0, name, loop);
  const DigableSceneObjectInfo* i = info();
  // The idle loop is queued with the one-shot's own duration as its delay, so it takes over when
  // that animation ends.
  if (!loop && i && !i->idleAni.empty()) a->AddAnimation(0, i->idleAni, true, a->AnimationDuration(name));
}

void DigableSceneObjectAnimationController::OnBuildStarted(foundation::Entity*) {
  if (!Reacts()) return;
  if (const DigableSceneObjectInfo* i = info()) PlayAnimation(i->bornAni, false);
}

void DigableSceneObjectAnimationController::OnAutoDestroyStarted() {
  if (!Reacts()) return;
  InvokeRepeating(kFade, FadeUpdateInterval, FadeUpdateInterval, [this] { FadeStep(); });
}

void DigableSceneObjectAnimationController::OnAutoDestroyed() {
  if (!Reacts()) return;
  // The piece raises this event before it despawns, so the node is still active and Reacts() lets
  // the effect through.
  if (const DigableSceneObjectInfo* i = info()) Effect(i->autoDestroyExplosionTemplate);
}

void DigableSceneObjectAnimationController::OnDied(foundation::Entity* who, foundation::Entity* killer) {
  if (!Reacts()) return;
  const DigableSceneObjectInfo* i = info();
  if (!i) return;
  Effect(i->dieExplosionTemplate);
  // The sound is tied to the dead entity's node, or to no node when the event names no entity.
  foundation::PlayerSoundExtersion::PlayFrom(&i->dieSound, who ? &who->node() : nullptr, killer);
}

void DigableSceneObjectAnimationController::OnDamaged(float, foundation::Entity*) {
  if (!Reacts()) return;
  const DigableSceneObjectInfo* i = info();
  if (!i) return;
  PlayAnimation(i->takeDamageAni, false);
  const double now = context().time().time;
  // The hit animation restarts on every hit, but the effect is limited by time. Hits at 10.0, 10.1
  // and 10.25 s show it at 10.0 and 10.25, because the first one blocks it until 10.2.
  if (now > nextDamageExposionTime) {
    Effect(i->takeDamageExplosion);
    nextDamageExposionTime = now + DamageExplosionMinInterval;
  }
}

// Each step moves the blink on by 0.05 s, and the direction flips about every 0.25 s. The first
// step going out gives f = 1 - 0.05 / 0.25 = 0.8 and alpha 0.3 + 0.7 * 0.8 = 0.86; at the flip
// alpha is near 0.3 and climbs again.
void DigableSceneObjectAnimationController::FadeStep() {
  fadeTime += FadeUpdateInterval;
  if (fadeTime >= FadeInterval) {
    // Subtracting the interval instead of zeroing keeps any overshoot, so the rhythm doesn't
    // drift.
    fadeTime -= FadeInterval;
    fadeState = fadeState == FadeState::Out ? FadeState::In : FadeState::Out;
  }
  const float f = fadeState == FadeState::Out ? 1 - fadeTime / FadeInterval : fadeTime / FadeInterval;
  if (engine::SkeletonAnimation* a = animation.get()) a->SetAlpha(FadeMinA + (1 - FadeMinA) * f);
}

void DigableSceneObjectAnimationController::Effect(const std::string& effectTemplate) {
  DigableSceneObject* d = digable.get();
  // The piece's position is preferred because this controller may sit on a child node with an
  // offset.
  foundation::SceneNodeExtension::DoExplosionByTemplate(effectTemplate, d ? d->node().position() : node().position());
}

}  // namespace world
