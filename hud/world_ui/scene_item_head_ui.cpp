/*
 * Shows health bars over destroyable map pieces and colours the outlines of built ones. Damage or
 * the start of building shows a bar, sets the time it should hide and adds it to the manager's
 * list. The manager's Update then refreshes the listed bars, and a bar leaves the list when its
 * time has passed or it is disabled. A bar outside the list is not refreshed, so whatever shows
 * one must also add it. The line indicator works apart from this and recolours on start and on
 * building.
 */
#include "hud/world_ui/scene_item_head_ui.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/render/renderers.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity_extersion.h"
#include "world/items/item_config.h"
#include "world/scene_objects/scene_object_base.h"

namespace hud {

// ---- SceneItemHeadUI ----

void SceneItemHeadUI::SetHpHideTime(double t) { hpHideTime_ = std::max(hpHideTime_, t); }

bool SceneItemHeadUI::isShown() const {
  engine::Node* h = health.get();
  return h && h->activeSelf();
}

void SceneItemHeadUI::SetShown(bool on) {
  if (engine::Node* h = health.get(); h && h->activeSelf() != on) h->SetActive(on);
}

void SceneItemHeadUI::ShowHealth(float percent) {
  engine::SpriteRenderer* s = healthSpriteRender.get();
  if (!s) return;
  // Only x is scaled, always from the width taken in Awake and not from the current one, so calls
  // do not add up: a width of 0.8 at half health gives 0.4 however often it is set.
  engine::Vector3 scale = s->node().localScale();
  s->node().SetLocalScale({healthInitXScale_ * percent, scale.y, scale.z});
}

void SceneItemHeadUI::Awake() {
  if (!sceneItem) sceneItem = engine::Ref<world::DigableSceneObject>(node().GetComponentInParent<world::DigableSceneObject>());
  // Must be read before ShowHealth first scales the sprite, or a shortened bar would be taken for
  // the full width.
  if (engine::SpriteRenderer* s = healthSpriteRender.get()) healthInitXScale_ = s->node().localScale().x;
  world::DigableSceneObject* item = sceneItem.get();
  // Without a piece there is nothing to subscribe to, so the bar stays out of the event handlers
  // below.
  if (!item) {
    engine::log::Error(engine::Format("SceneItemHeadUI {0} has no destroyable piece", node().name()));
    return;
  }
  damaged_ = item->Damaged.Subscribe([this](float, foundation::Entity*) { OnDamaged(); });
  buildStarted_ = item->BuildStarted.Subscribe([this](foundation::Entity*) { OnBuildStarted(); });
}

void SceneItemHeadUI::OnEnable() {
  if (world::DigableSceneObject* item = sceneItem.get()) ShowHealth(item->HPPercent());
  SetShown(false);
}

void SceneItemHeadUI::OnDisable() {
  if (SceneItemHeadUIManager* m = SceneItemHeadUIManager::Instance(&context())) m->Remove(*this);
}

void SceneItemHeadUI::OnDamaged() {
  world::DigableSceneObject* item = sceneItem.get();
  if (!item) return;
  SetShown(true);
  // Each hit asks for five more seconds: hits at 10 and 12 hide the bar at 17. If a build already
  // holds it until 21, the hit at 12 changes nothing.
  SetHpHideTime(context().time().time + HPShowTime);
  ShowHealth(item->HPPercent());
  if (SceneItemHeadUIManager* m = SceneItemHeadUIManager::Instance(&context())) m->Add(*this);
}

void SceneItemHeadUI::OnBuildStarted() {
  world::DigableSceneObject* item = sceneItem.get();
  if (!item || !item->IsBuilding) return;
  ShowHealth(item->HPPercent());
  SetShown(true);
  // The extra second keeps the finished bar in view briefly after the build ends.
  SetHpHideTime(item->BuildEndTime + 1);
  if (SceneItemHeadUIManager* m = SceneItemHeadUIManager::Instance(&context())) m->Add(*this);
}

void SceneItemHeadUI::Refresh() {
  world::DigableSceneObject* item = sceneItem.get();
  // Only building needs the fill polled here; damage sets it through its own event.
  if (item && item->IsBuilding) ShowHealth(item->HPPercent());
  if (isShown() && context().time().time > hpHideTime_) {
    SetShown(false);
    // This shortens the manager's list while its Update is walking it, which is why that loop runs
    // backwards.
    if (SceneItemHeadUIManager* m = SceneItemHeadUIManager::Instance(&context())) m->Remove(*this);
  }
}

void SceneItemHeadUI::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "sceneItem", sceneItem);
  scope.ReadComponentRef(f, "healthSpriteRender", healthSpriteRender);
  scope.ReadNodeRef(f, "health", health);
}

// ---- SceneItemHeadUIManager ----

SceneItemHeadUIManager* SceneItemHeadUIManager::Instance(engine::Context* ctx) {
  return engine::InstanceOf<SceneItemHeadUIManager>(ctx);
}

void SceneItemHeadUIManager::Awake() {
  items_.reserve(32);
  // The manager made last serves the scene.
  context().Service<engine::InstanceSlot<SceneItemHeadUIManager>>().instance = engine::Ref<SceneItemHeadUIManager>(this);
}

void SceneItemHeadUIManager::OnDestroy() { engine::ReleaseInstance(this); }

void SceneItemHeadUIManager::Add(SceneItemHeadUI& item) {
  for (auto& r : items_)
    if (r.get() == &item) return;
  items_.emplace_back(&item);
}

void SceneItemHeadUIManager::Remove(SceneItemHeadUI& item) {
  // A bar that is not listed is simply passed over, as when OnDisable runs for a piece that was
  // never hit.
  auto it = std::find_if(items_.begin(), items_.end(), [&](const auto& r) { return r.get() == &item; });
  if (it != items_.end()) items_.erase(it);
}

void SceneItemHeadUIManager::Update() {
  // From the last to the first: a bar may leave the list while it is refreshed.
  for (size_t i = items_.size(); i-- > 0;) {
    // A refresh that removes only its own bar leaves the lower indices in place. This check covers
    // one that takes out several, after which i may lie past the new end.
    if (i >= items_.size()) continue;
    SceneItemHeadUI* item = items_[i].get();
    if (!item) {
      // Entries whose bar no longer resolves are dropped here.
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    item->Refresh();
  }
}

// ---- LineIndicator ----

void LineIndicator::Awake() {
  // Awake fills only what the data left unset, so references given in Load win over these lookups.
  if (!config) config = world::ItemConfig::Instance(&context());
  if (!lineRenderer) lineRenderer = engine::Ref<engine::LineRenderer>(node().GetComponent<engine::LineRenderer>());
  if (!sceneObject) sceneObject = engine::Ref<world::SceneObjectBase>(node().GetComponentInParent<world::SceneObjectBase>());
  if (world::SceneObjectBase* o = sceneObject.get())
    buildStarted_ = o->BuildStarted.Subscribe([this](foundation::Entity*) { UpdateColor(); });
}

// Colours a piece that already stands; the BuildStarted handler repeats it when building begins,
// as the entity's side may differ by then.
void LineIndicator::Start() { UpdateColor(); }

void LineIndicator::UpdateColor() {
  engine::LineRenderer* line = lineRenderer.get();
  world::SceneObjectBase* o = sceneObject.get();
  if (!line || !o || !config) return;
  engine::Color c = foundation::EntityExtersion::IsAllyToSelfRole(o->entity()) ? config->allyColor : config->enemyColor;
  line->SetColors(c, c);
}

void LineIndicator::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  std::string path;
  if (scope.Read(f, "config", path) && !path.empty()) {
    config = scope.context().Service<foundation::ConfigAssets>().Find<world::ItemConfig>(path);
    // A path that finds nothing is reported and leaves the config null, so Awake still falls back
    // to the shared one.
    if (!config) scope.Error("config", "no item config " + path);
  }
  scope.ReadComponentRef(f, "lineRenderer", lineRenderer);
  scope.ReadComponentRef(f, "sceneObject", sceneObject);
}

}  // namespace hud
