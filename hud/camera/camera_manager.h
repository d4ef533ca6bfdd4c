#pragma once
// The single match camera rig: it follows its binder by smooth-damp (or jumps to a point), zooms
// smoothly to a target size, shakes, shows the poison-circle overlay while the circle runs, and
// answers the ground geometry of its view.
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
  // Data: "bindCamera" (path of the node with the camera), "bindOffset", "clearCamera",
  // "pcOverlay".
  engine::Ref<engine::Node> bindCameraNode;
  engine::Vector3 bindOffset{0, 20, -12};
  engine::Ref<engine::Node> clearCameraNode;
  engine::Ref<engine::Node> pcOverlay;

  // The current context's camera manager: the rig created last (none outside the match scene,
  // and after any rig was destroyed).
  static CameraManager* Instance();
  // CameraManager.BinderChangged of the current context.
  static engine::Event<engine::Node*, engine::Node*>& BinderChangged();

  engine::Node* Binder() const override { return binder_.get(); }
  // Raises BinderChangged when the node differs from the current one.
  void SetBinder(engine::Node* node);
  void Bind(engine::Vector3 position) override;
  // Follows the node; with isInstant the rig also jumps to it.
  void Bind(engine::Node* binder, bool isInstant);
  engine::Vector3 CalPositionByBinder(engine::Vector3 position) const;
  engine::Camera* bindCamera() const override;
  float Height() const override;
  void Shake(float duration, float amount, float speed) override;

  // The view's size at wake: 2 x orthographic size x aspect, and its ground depth.
  float InitWidth() const;
  float InitHeight() const;
  // The view's width now: 2 x orthographic size x aspect.
  float Width() const;
  // Where the view's centre meets the ground for a camera at `cameraPosition`.
  engine::Vector3 GetCenterPositionOnGround(engine::Vector3 cameraPosition) const;
  // The centre of the rig's own view on the ground.
  engine::Vector3 GroundPos() const { return GetCenterPositionOnGround(node().position()); }
  engine::Vector3 GetLeftDownPositionOnGround(engine::Vector3 cameraPosition, float viewScale) const;
  // The ground rectangle (x, z) the camera shows, and shows when bound at a point.
  engine::Rect GetGroundRect(engine::Vector3 cameraPosition, float viewScale) const;
  engine::Rect GetGroundRectByBindPosition(engine::Vector3 bindPosition, float viewScale) const;

  // The orthographic size, its ratio to the size at wake, and the zoom target as such a ratio.
  float Size() const;
  void SetSize(float size);
  float Scale() const { return initSize_ > 0 ? Size() / initSize_ : 1; }
  float TargetScale() const { return initSize_ > 0 ? targetSize_ / initSize_ : 1; }
  void SetTargetScale(float value) { targetSize_ = initSize_ * value; }
  float InitSize() const { return initSize_; }
  void SetInitSize(float size) { initSize_ = size; }
  float targetSize() const { return targetSize_; }
  float moveTime() const { return moveTime_; }
  engine::Vector3 lastShakeOffset() const { return lastShakeOffset_; }

  float heightScale() const { return heightScale_; }
  bool isShaking() const { return isShaking_; }
  // The running shake's elapsed and whole time.
  float shakeTime() const { return shakeTime_; }
  float shakeTotalTime() const { return shakeTotalTime_; }
  float shakeAmount() const { return shakeAmount_; }
  float shakeSpeed() const { return shakeSpeed_; }
  engine::Vector2 shakeDir() const { return shakeDir_; }

  void Awake() override;
  void LateUpdate() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Ref<engine::Node> binder_;
  engine::Ref<engine::Camera> camera_;
  float heightScale_ = 1;
  float initSize_ = 5;
  float tiltDegrees_ = 90;
  bool isShaking_ = false;
  float shakeTime_ = 0, shakeTotalTime_ = 0, shakeAmount_ = 0, shakeSpeed_ = 0;
  engine::Vector2 shakeDir_;
  engine::Vector3 lastShakeOffset_;
  float targetSize_ = 5;
  float scaleVelocity_ = 0;
  engine::Vector3 moveVelocity_;
  engine::Vector3 lastTargetPosition_;
  float moveTime_ = 0;
  engine::Vector3 pcOverlayInitScale_{1, 1, 1};
};

}  // namespace hud
