#include "hud/camera/camera_companions.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/render/camera.h"
#include "hud/camera/camera_manager.h"

namespace hud {

void OverlayCamera::LateUpdate() {
  CameraManager* cm = CameraManager::Instance();
  if (auto* c = bindCamera.get(); c && cm) c->orthographicSize = cm->Size();
}

void OverlayCamera::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "bindCamera", bindCamera);
}

void MinimapCamera::LateUpdate() {
  CameraManager* cm = CameraManager::Instance();
  engine::Node* b = cm ? cm->Binder() : nullptr;
  if (!b) return;
  node().SetPosition(engine::Vector3::SmoothDamp(node().position(), b->position() + distance, velocity_, smoothTime,
                                                 context().time().deltaTime));
}

void MinimapCamera::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "distance", distance);
  scope.Read(f, "smoothTime", smoothTime);
}

void CameraFixer::Update() {
  auto& d = context().device();
  if (static_cast<float>(d.screenWidth()) != resolution_.x || static_cast<float>(d.screenHeight()) != resolution_.y)
    Apply();
}

void CameraFixer::Apply() {
  auto& d = context().device();
  float w = static_cast<float>(d.screenWidth()), h = static_cast<float>(d.screenHeight());
  resolution_ = {w, h};
  auto* cam = node().GetComponent<engine::Camera>();
  if (!cam) return;
  if (h <= 0 || aspectHeightValue <= 0 || aspectWidthValue <= 0) {
    engine::log::Warning(engine::Format("CameraFixer: no aspect for a screen of {0} x {1}; viewport kept", w, h));
    return;
  }
  float r = (w / h) / (aspectWidthValue / aspectHeightValue);
  if (r < 1)
    cam->rect = engine::Rect(0, (1 - r) / 2, 1, r);
  else
    cam->rect = engine::Rect((1 - 1 / r) / 2, 0, 1 / r, 1);
}

void CameraFixer::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "aspectWidthValue", aspectWidthValue);
  scope.Read(f, "aspectHeightValue", aspectHeightValue);
}

void FaceToCamera::OnEnable() {
  CameraManager* cm = CameraManager::Instance();
  engine::Camera* c = cm ? cm->bindCamera() : nullptr;
  if (c) node().SetRotation(c->node().rotation());
}

}  // namespace hud
