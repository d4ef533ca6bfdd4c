/*
 * Tracks which colliders with an active GrassVisible stand in a tile and tells the figure when to
 * fade. Entering only adds to the list and raises Triggered; the repeating UpdateTransparent turns
 * the tile see-through on its next run, while an exit recomputes at once. TransparentChanged is
 * raised on real changes only, so GrassAnimationController reads the current state again when it
 * is enabled.
 */
#include "world/objects/grass.h"

#include <nlohmann/json.hpp>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/physics/collider.h"
#include "world/objects/info_ref.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_visibility.h"

namespace world {

namespace {
constexpr const char* kUpdate = "UpdateTransparent";
constexpr float kTransparentAlpha = 0.5f;
}  // namespace

void GrassInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { r.Read(f, "triggerAni", triggerAni); }

void Grass::OnEnable() {
  transperentColliders_.clear();
  // With the list just emptied, this also takes back a transparency left over from before the tile
  // was disabled.
  UpdateTransparent();
  // Polling catches colliders that vanish inside without an exit. It also means a newcomer fades
  // the tile up to 0.2 seconds after stepping in.
  InvokeRepeating(kUpdate, UpdateInterval, UpdateInterval, [this] { UpdateTransparent(); });
}

// Repeating calls survive disabling; a pooled tile must not keep checking while put away.
void Grass::OnDisable() { CancelInvoke(kUpdate); }

void Grass::SetTransparent(bool on) {
  if (on == isTransparent_) return;
  isTransparent_ = on;
  TransparentChanged.Raise(on);
}

void Grass::OnTriggerEnter(engine::Collider& other) {
  engine::Node* n = &other.node();
  // The tile's own piece (the collider on this node or its parent) never counts.
  if (n == &node() || n == node().parent()) return;
  // Each collider is listed once, because an exit removes a single entry; a duplicate would keep
  // the tile transparent after its owner left.
  for (auto& c : transperentColliders_)
    if (c.get() == &other) return;
  auto* gv = n->GetComponent<GrassVisible>();
  // Checked on entry only: an object that is not active now is not listed later while it stays
  // inside.
  if (!gv || !gv->IsActive()) return;
  transperentColliders_.emplace_back(&other);
  Triggered.Raise();
}

void Grass::OnTriggerExit(engine::Collider& other) {
  for (size_t i = 0; i < transperentColliders_.size(); ++i)
    if (transperentColliders_[i].get() == &other) {
      transperentColliders_.erase(transperentColliders_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  // With two colliders inside, the first exit leaves one entry and the tile stays transparent; the
  // second restores it.
  SetTransparent(!transperentColliders_.empty());
}

void Grass::UpdateTransparent() {
  // Walked from the end so that erasing an entry does not shift those still to be checked.
  for (size_t i = transperentColliders_.size(); i-- > 0;) {
    engine::Collider* c = transperentColliders_[i].get();
    if (!c || !c->node().activeInHierarchy())
      transperentColliders_.erase(transperentColliders_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  SetTransparent(!transperentColliders_.empty());
}

void Grass::Load(const nlohmann::json& f, engine::LoadScope& scope) { ReadInfoRef(f, scope, "info", info); }

// ---- GrassAnimationController ----

void GrassAnimationController::Awake() {
  // A grass tile is mostly an invincible piece: the base's reactions need a destroyable one.
  bool digableAbove = false;
  // The search starts at this node and climbs to the root, stopping at the first match.
  for (engine::Node* n = &node(); n && !digableAbove; n = n->parent()) digableAbove = n->GetComponent<DigableSceneObject>() != nullptr;
  if (digableAbove)
    DigableSceneObjectAnimationController::Awake();
  else
    animation = engine::Ref<engine::SkeletonAnimation>(node().GetComponentInChildren<engine::SkeletonAnimation>(true));
  // The search goes up first and then down, including inactive nodes.
  if (!grass) grass = engine::Ref<Grass>(node().GetComponentInParent<Grass>());
  if (!grass) grass = engine::Ref<Grass>(node().GetComponentInChildren<Grass>(true));
  Grass* g = grass.get();
  if (!g) return;
  g->Triggered.Subscribe(this, [this] {
    if (!node().activeInHierarchy()) return;
    if (Grass* gr = grass.get(); gr && gr->info) PlayAnimation(gr->info->triggerAni, false);
  });
  g->TransparentChanged.Subscribe(this, [this](bool transparent) {
    if (node().activeInHierarchy()) SetAlpha(transparent);
  });
}

void GrassAnimationController::OnEnable() {
  // Without a destroyable piece the base's OnEnable is skipped, and the figure is simply made
  // opaque.
  if (digable) DigableSceneObjectAnimationController::OnEnable();
  else if (engine::SkeletonAnimation* a = animation.get()) a->SetAlpha(1);
  // Changes raised while this node was inactive were ignored by the handler, so the present state
  // is applied here.
  if (Grass* g = grass.get(); g && g->IsTransparent()) SetAlpha(true);
}

void GrassAnimationController::SetAlpha(bool transparent) {
  if (engine::SkeletonAnimation* a = animation.get()) a->SetAlpha(transparent ? kTransparentAlpha : 1);
}

void GrassAnimationController::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "grass", grass);
}

}  // namespace world
