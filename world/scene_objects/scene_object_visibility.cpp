/*
 * Works out each frame whether a scene piece is drawn, from the triggers it stands in, a timed
 * reveal and the local view. Trigger callbacks keep a list of nodes; Update turns that list and
 * the reveal time into the visibility flag, asks EntityExtersion for the answer and switches the
 * renderers. A shown piece with an empty list leaves the frame's update, and a watch shared
 * through the context wakes it. The remaining classes decide when grass turns see-through and
 * despawn burning pieces after a delay.
 */
#include "world/scene_objects/scene_object_visibility.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/destroy_count.h"
#include "engine/core/loader.h"
#include "engine/physics/collider.h"
#include "engine/pool/pool.h"
#include "engine/render/renderer.h"
#include "foundation/contracts/match.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "world/scene_objects/scene_object_base.h"

namespace world {

// Checked before each frame's updates (and as the local role changes, when it changes): an idle
// piece's answer rests on its entity living and on the local view showing every visible entity.
struct SceneObjectVisibility::IdleWatch : engine::System {
  explicit IdleWatch(engine::Context& c)
      : ctx(c), destroyed(&c.Service<engine::DestroyCount>().n), seen(*destroyed) {
    selfMaked = ctx.Service<foundation::RoleManagerEvents>().SelfMaked.Subscribe(
        [this](foundation::IRole*, bool) { CheckView(); });
  }
  void OnPreUpdate() override {
    if (idle.empty()) return;
    if (*destroyed != seen) {
      seen = *destroyed;
      size_t kept = 0;
      for (size_t i = 0; i < idle.size(); ++i) {
        SceneObjectVisibility* v = idle[i].get();
        if (!v) continue;
        if (!v->entity_) {
          v->watched_ = false;
          v->SetUpdateIdle(false);
          continue;
        }
        // Compacts in place: kept never passes i, so no unread entry is overwritten.
        idle[kept++] = idle[i];
      }
      idle.resize(kept);
    }
    CheckView();
  }
  void CheckView() {
    if (idle.empty() || foundation::EntityExtersion::ShowsEveryVisibleEntity(ctx)) return;
    std::vector<engine::Ref<SceneObjectVisibility>> woken;
    woken.swap(idle);
    for (auto& r : woken)
      if (SceneObjectVisibility* v = r.get()) {
        v->watched_ = false;
        v->SetUpdateIdle(false);
      }
  }
  void Watch(SceneObjectVisibility& v) {
    // A piece woken by its own trigger stays listed with watched_ still set, so idling again must
    // not add it twice.
    if (v.watched_) return;
    v.watched_ = true;
    idle.emplace_back(&v);
  }
  engine::Context& ctx;
  const uint64_t* destroyed;
  uint64_t seen;
  std::vector<engine::Ref<SceneObjectVisibility>> idle;
  // Declared last and so destroyed first: the callback holding this goes while idle still exists.
  engine::ScopedConnection selfMaked;
};

void SceneObjectVisibility::Awake() {
  destroyed_ = &context().Service<engine::DestroyCount>().n;
  entity_ = engine::Ref<foundation::Entity>(GetComponent<foundation::Entity>());
  kept_ = {};
  std::vector<engine::Renderer*> rs;
  node().GetComponentsInChildren<engine::Renderer>(rs, true);
  renderers_.clear();
  for (auto* r : rs) renderers_.push_back(engine::Ref<engine::Renderer>(r));
}

void SceneObjectVisibility::OnEnable() {
  // Forces the next call past its early return, so the renderers are switched on even if the flag
  // was already true.
  isRenderVisible = false;
  SetRenderVisible(true);
  invisibleTiggerObjects_.clear();
  isVisible_ = true;
}

// Replaces the earlier end time, even with a sooner one: 5 s asked at time 10 gives 15, then 1 s
// asked at 11 gives 12.
void SceneObjectVisibility::KeepVisible(float time) { visibleEndTime = context().time().time + time; }

void SceneObjectVisibility::SetRenderVisible(bool on) {
  if (isRenderVisible == on) return;
  isRenderVisible = on;
  for (auto& r : renderers_)
    if (engine::Renderer* p = r.get()) p->SetEnabled(on);
}

void SceneObjectVisibility::OnTriggerEnter(engine::Collider& other) {
  foundation::Entity* e = foundation::EntityManager::Find(&other.node());
  // One shared bit is enough: with mask 512, an AttrMask of 768 passes and 256 does not.
  if (!e || !(e->AttrMask & invisibleTriggerAttrMask)) return;
  // Exit erases a single entry, so a duplicate would keep the piece in grass after it left.
  for (auto& n : invisibleTiggerObjects_)
    if (n.get() == &other.node()) return;
  invisibleTiggerObjects_.push_back(engine::Ref<engine::Node>(&other.node()));
  SetUpdateIdle(false);
}

// No wake is needed here: a piece idles only with an empty list, and entering already woke it.
void SceneObjectVisibility::OnTriggerExit(engine::Collider& other) {
  for (size_t i = 0; i < invisibleTiggerObjects_.size(); ++i)
    if (invisibleTiggerObjects_[i].get() == &other.node()) {
      invisibleTiggerObjects_.erase(invisibleTiggerObjects_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void SceneObjectVisibility::Update() {
  // Nodes destroyed while inside are dropped here; going backwards, an erase shifts only entries
  // already checked.
  for (size_t i = invisibleTiggerObjects_.size(); i-- > 0;)
    if (!invisibleTiggerObjects_[i]) invisibleTiggerObjects_.erase(invisibleTiggerObjects_.begin() + static_cast<std::ptrdiff_t>(i));
  isVisible_ = invisibleTiggerObjects_.empty() || context().time().time <= visibleEndTime;
  // With the count at 4 the stamp is 5; one destroy makes the test 6, and both pointers are read
  // afresh before use.
  const Kept& k = kept_.stamp == *destroyed_ + 1 ? kept_ : Keep();
  const bool shown = foundation::EntityExtersion::IsRenderVisible(k.entity, k.visibility);
  SetRenderVisible(shown);
  // In the open its own flag stays up, so the answer is the local view's alone.
  if (shown && invisibleTiggerObjects_.empty() && k.stamp != 0 && k.visibility == this && idleAllowed_ &&
      foundation::EntityExtersion::ShowsEveryVisibleEntity(context())) {
    context().Service<IdleWatch>().Watch(*this);
    SetUpdateIdle(true);
  }
}

// The result is usable even when not kept; stamp 0 just makes the next Update read again.
const SceneObjectVisibility::Kept& SceneObjectVisibility::Keep() {
  kept_.entity = entity_.get();
  kept_.visibility = kept_.entity ? kept_.entity->Visibility() : nullptr;
  // An entity that has not woken has no visibility yet: not kept.
  kept_.stamp = destroyed_ != &kNotCounted && kept_.visibility ? *destroyed_ + 1 : 0;
  return kept_;
}

void SceneObjectVisibility::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "invisibleTriggerAttrMask", invisibleTriggerAttrMask);
}

void SceneObjectGrassVisible::Awake() {
  if (!sceneObject) sceneObject = engine::Ref<SceneObjectBase>(node().GetComponentInParent<SceneObjectBase>());
}

bool SceneObjectGrassVisible::IsActive() const {
  if (!GrassVisible::IsActive()) return false;
  SceneObjectBase* so = sceneObject.get();
  if (so && so->IsBuildBySelf()) return true;
  // A missing role manager counts as an absent local role, so the answer is true.
  auto* roles = engine::Provided<foundation::IRoleManager>(&context());
  foundation::IRole* self = roles ? roles->Self() : nullptr;
  return !self || !self->IsAlive();
}

void BurnableSceneObject::Burn(foundation::Entity* from) {
  if (burning_) return;
  burning_ = true;
  Invoke("BurnDespawn", BurnDelay, [this] { context().Service<engine::Pool>().Despawn(&node()); });
}

void BurnableSceneObject::OnDisable() {
  // A pending despawn would otherwise take the node back after the pool handed it out again.
  CancelInvoke("BurnDespawn");
  // Lets a node reused from the pool burn again.
  burning_ = false;
}

}  // namespace world
