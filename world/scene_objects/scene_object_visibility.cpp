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
  isRenderVisible = false;
  SetRenderVisible(true);
  invisibleTiggerObjects_.clear();
  isVisible_ = true;
}

void SceneObjectVisibility::KeepVisible(float time) { visibleEndTime = context().time().time + time; }

void SceneObjectVisibility::SetRenderVisible(bool on) {
  if (isRenderVisible == on) return;
  isRenderVisible = on;
  for (auto& r : renderers_)
    if (engine::Renderer* p = r.get()) p->SetEnabled(on);
}

void SceneObjectVisibility::OnTriggerEnter(engine::Collider& other) {
  foundation::Entity* e = foundation::EntityManager::Find(&other.node());
  if (!e || !(e->AttrMask & invisibleTriggerAttrMask)) return;
  for (auto& n : invisibleTiggerObjects_)
    if (n.get() == &other.node()) return;
  invisibleTiggerObjects_.push_back(engine::Ref<engine::Node>(&other.node()));
}

void SceneObjectVisibility::OnTriggerExit(engine::Collider& other) {
  for (size_t i = 0; i < invisibleTiggerObjects_.size(); ++i)
    if (invisibleTiggerObjects_[i].get() == &other.node()) {
      invisibleTiggerObjects_.erase(invisibleTiggerObjects_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

void SceneObjectVisibility::Update() {
  for (size_t i = invisibleTiggerObjects_.size(); i-- > 0;)
    if (!invisibleTiggerObjects_[i]) invisibleTiggerObjects_.erase(invisibleTiggerObjects_.begin() + static_cast<std::ptrdiff_t>(i));
  isVisible_ = invisibleTiggerObjects_.empty() || context().time().time <= visibleEndTime;
  const Kept& k = kept_.stamp == *destroyed_ + 1 ? kept_ : Keep();
  SetRenderVisible(foundation::EntityExtersion::IsRenderVisible(k.entity, k.visibility));
}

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
  burning_ = false;
}

}  // namespace world
