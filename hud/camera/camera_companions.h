#pragma once
// Small companions of the camera rig: a second camera kept at the match camera's zoom, a camera
// trailing the binder, the fixed-aspect letterbox, and billboards facing the match camera.
#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"

namespace engine {
class Camera;
}

namespace hud {

class OverlayCamera : public engine::Component {
 public:
  engine::Ref<engine::Camera> bindCamera;
  void LateUpdate() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

class MinimapCamera : public engine::Component {
 public:
  engine::Vector3 distance{0, 50, 0};
  float smoothTime = 0.1f;
  void LateUpdate() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Vector3 velocity_;
};

// Bars above and below (or left and right) keep the view at aspectWidthValue:aspectHeightValue.
class CameraFixer : public engine::Component {
 public:
  float aspectWidthValue = 16;
  float aspectHeightValue = 9;
  engine::Vector2 resolution() const { return resolution_; }
  void Start() override { Apply(); }
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  // A screen of no height is skipped with a log (no ratio exists).
  void Apply();
  engine::Vector2 resolution_;
};

class FaceToCamera : public engine::Component {
 public:
  void OnEnable() override;
};

}  // namespace hud
