#pragma once
// The single match camera: what it follows, where it jumps, its ground depth and its shake.
// Following, zoom and the shake's motion belong to the camera's own behaviour.
#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"
#include "foundation/contracts/match_camera.h"

namespace engine {
class Camera;
class Node;
}  // namespace engine

namespace hud {

class CameraManager : public engine::Component, public foundation::ICameraManager {
 public:
  // Data: "bindCamera" (path of the node with the camera), "offset".
  engine::Ref<engine::Node> bindCameraNode;
  engine::Vector3 offset{0, 20, -12};

  // The current context's camera manager (none outside the match scene).
  static CameraManager* Instance();
  // CameraManager.BinderChangged of the current context.
  static engine::Event<engine::Node*, engine::Node*>& BinderChangged();

  engine::Node* Binder() const override { return binder_.get(); }
  // Raises BinderChangged when the node differs from the current one.
  void SetBinder(engine::Node* node);
  void Bind(engine::Vector3 position) override;
  engine::Camera* bindCamera() const override;
  float Height() const override;
  void Shake(float duration, float amount, float speed) override;

  // The view's size at wake: 2 x orthographic size x aspect, and its ground depth.
  float InitWidth() const;
  float InitHeight() const;
  // Where the view's centre meets the ground for a camera at `cameraPosition`.
  engine::Vector3 GetCenterPositionOnGround(engine::Vector3 cameraPosition) const;
  engine::Vector3 GetLeftDownPositionOnGround(engine::Vector3 cameraPosition, float viewScale) const;
  // The ground rectangle (x, z) the camera shows, and shows when bound at a point.
  engine::Rect GetGroundRect(engine::Vector3 cameraPosition, float viewScale) const;
  engine::Rect GetGroundRectByBindPosition(engine::Vector3 bindPosition, float viewScale) const;

  float heightScale() const { return heightScale_; }
  bool isShaking() const { return isShaking_; }
  float shakeElapsed() const { return shakeElapsed_; }
  float shakeTime() const { return shakeTime_; }
  float shakeAmount() const { return shakeAmount_; }
  float shakeSpeed() const { return shakeSpeed_; }
  engine::Vector2 shakeDir() const { return shakeDir_; }

  void Awake() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Ref<engine::Node> binder_;
  engine::Ref<engine::Camera> camera_;
  float heightScale_ = 1;
  float initSize_ = 5;
  float tiltDegrees_ = 90;
  bool isShaking_ = false;
  float shakeElapsed_ = 0, shakeTime_ = 0, shakeAmount_ = 0, shakeSpeed_ = 0;
  engine::Vector2 shakeDir_;
};

}  // namespace hud
