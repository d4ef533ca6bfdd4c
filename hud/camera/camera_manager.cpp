#include "hud/camera/camera_manager.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/render/camera.h"

namespace hud {

CameraManager* CameraManager::Instance() { return engine::InstanceOf<CameraManager>(); }

engine::Event<engine::Node*, engine::Node*>& CameraManager::BinderChangged() {
  return engine::Context::Require().Service<foundation::CameraManagerEvents>().BinderChangged;
}

void CameraManager::SetBinder(engine::Node* node) {
  engine::Node* from = binder_.get();
  if (from == node) return;
  binder_ = engine::Ref<engine::Node>(node);
  context().Service<foundation::CameraManagerEvents>().BinderChangged.Raise(from, node);
}

void CameraManager::Bind(engine::Vector3 position) {
  binder_.reset();
  node().SetPosition({position.x + offset.x, offset.y, position.z + offset.z});
}

engine::Camera* CameraManager::bindCamera() const { return camera_.get(); }

float CameraManager::Height() const {
  engine::Camera* cam = camera_.get();
  return cam ? 2 * cam->orthographicSize * heightScale_ : 0;
}

float CameraManager::InitWidth() const {
  engine::Camera* cam = camera_.get();
  return 2 * initSize_ * (cam ? cam->aspect() : 1.0f);
}

float CameraManager::InitHeight() const { return 2 * initSize_ * heightScale_; }

engine::Vector3 CameraManager::GetCenterPositionOnGround(engine::Vector3 p) const {
  float t = std::tan(tiltDegrees_ * 0.017453292f);
  return {p.x, 0, std::fabs(t) > 1e-6f ? p.z + p.y / t : p.z};
}

engine::Vector3 CameraManager::GetLeftDownPositionOnGround(engine::Vector3 p, float viewScale) const {
  engine::Vector3 c = GetCenterPositionOnGround(p);
  return {c.x - InitWidth() * viewScale / 2, 0, c.z - InitHeight() * viewScale / 2};
}

engine::Rect CameraManager::GetGroundRect(engine::Vector3 p, float viewScale) const {
  engine::Vector3 ld = GetLeftDownPositionOnGround(p, viewScale);
  return engine::Rect(ld.x, ld.z, InitWidth() * viewScale, InitHeight() * viewScale);
}

engine::Rect CameraManager::GetGroundRectByBindPosition(engine::Vector3 bindPosition, float viewScale) const {
  return GetGroundRect(bindPosition + offset, viewScale);
}

void CameraManager::Shake(float duration, float amount, float speed) {
  isShaking_ = true;
  shakeElapsed_ = 0;
  shakeTime_ = duration;
  shakeAmount_ = amount;
  shakeSpeed_ = speed * 2 * engine::mathf::kPi;
  shakeDir_ = context().random().InsideUnitCircle();
}

void CameraManager::Awake() {
  engine::Node* camNode = bindCameraNode ? bindCameraNode.get() : &node();
  camera_ = camNode->GetComponentInChildren<engine::Camera>(true);
  // The ground depth of the view grows with 1 / sine of the tilt; fixed once.
  tiltDegrees_ = camNode->eulerAngles().x;
  if (engine::Camera* cam = camera_.get()) initSize_ = cam->orthographicSize;
  float tilt = tiltDegrees_ * engine::mathf::kDeg2Rad;
  float s = std::sin(tilt);
  heightScale_ = std::fabs(s) > 1e-3f ? 1 / s : 1;
  if (!engine::ClaimInstance(this)) {
    engine::log::Warning("A second CameraManager is ignored");
    return;
  }
  engine::Provide<foundation::ICameraManager>(context(), this, this);
}

void CameraManager::OnDestroy() {
  engine::Unprovide<foundation::ICameraManager>(context(), this);
  engine::ReleaseInstance(this);
}

void CameraManager::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadNodeRef(f, "bindCamera", bindCameraNode);
  scope.Read(f, "offset", offset);
}

}  // namespace hud
