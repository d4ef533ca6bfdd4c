#pragma once
// The health bar of a destroyable map piece, shown for a while after damage and while the piece
// builds up; the scene's manager refreshes the shown bars each frame and hides them when their
// time is up. The outline of a built piece takes the ally or enemy colour.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/object.h"

namespace engine {
class LineRenderer;
class SpriteRenderer;
}  // namespace engine
namespace world {
class DigableSceneObject;
class ItemConfig;
class SceneObjectBase;
}  // namespace world

namespace hud {

class SceneItemHeadUI : public engine::Component {
 public:
  static constexpr float HPShowTime = 5;

  // The piece on this node or above it when not set.
  engine::Ref<world::DigableSceneObject> sceneItem;
  engine::Ref<engine::SpriteRenderer> healthSpriteRender;
  engine::Ref<engine::Node> health;

  double HpHideTime() const { return hpHideTime_; }
  // Only ever moves the hiding later.
  void SetHpHideTime(double t);
  bool isShown() const;
  // The manager's per-frame step: the bar grows with a building piece, and hides when due.
  void Refresh();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void ShowHealth(float percent);
  void SetShown(bool on);
  void OnDamaged();
  void OnBuildStarted();
  double hpHideTime_ = 0;
  float healthInitXScale_ = 1;
  engine::ScopedConnection damaged_, buildStarted_;
};

class SceneItemHeadUIManager : public engine::Component {
 public:
  static SceneItemHeadUIManager* Instance(engine::Context* ctx = engine::Context::Current());

  // A bar is in the list at most once.
  void Add(SceneItemHeadUI& item);
  void Remove(SceneItemHeadUI& item);
  size_t count() const { return items_.size(); }

  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 private:
  std::vector<engine::Ref<SceneItemHeadUI>> items_;
};

class LineIndicator : public engine::Component {
 public:
  // The settings store's item config when the data names none.
  const world::ItemConfig* config = nullptr;
  // On this node when not set.
  engine::Ref<engine::LineRenderer> lineRenderer;
  // On this node or above it when not set.
  engine::Ref<world::SceneObjectBase> sceneObject;

  void Awake() override;
  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void UpdateColor();
  engine::ScopedConnection buildStarted_;
};

}  // namespace hud
