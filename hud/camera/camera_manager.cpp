/*
 * Follows a binder, zooms and shakes the camera rig once per frame, and computes which part of the
 * ground it shows. Callers set a binder, a target size or a shake, and LateUpdate turns that state
 * into the rig's position and the camera's orthographic size. Awake has to run first: it finds the
 * camera and records the initial size and tilt on which the ground geometry rests. The ground is
 * taken as the plane y = 0.
 */
#include "hud/camera/camera_manager.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/core/format.h"
#include "engine/render/camera.h"
#include "foundation/helpers/helper.h"
#include "world/poison/poison_circle.h"

namespace hud {

CameraManager* CameraManager::Instance() { return engine::InstanceOf<CameraManager>(); }

engine::Event<engine::Node*, engine::Node*>& CameraManager::BinderChangged() {
  return engine::Context::Require().Service<foundation::CameraManagerEvents>().BinderChangged;
}

// binder_ is stored before the event is raised, so a listener that asks Binder() already gets the
// new node. Setting the same node again raises nothing.
void CameraManager::SetBinder(engine::Node* node) {
  engine::Node* from = binder_.get();
  if (from == node) return;
  binder_ = engine::Ref<engine::Node>(node);
  context().Service<foundation::CameraManagerEvents>().BinderChangged.Raise(from, node);
}

void CameraManager::Bind(engine::Vector3 position) {
  // The smoothing state is kept: with a binder the next frame glides back to it.
  node().SetPosition(CalPositionByBinder(position));
}

void CameraManager::Bind(engine::Node* binder, bool isInstant) {
  SetBinder(binder);
  if (isInstant && binder) Bind(binder->position());
}

// The binder's own height is ignored and bindOffset.y is the rig's absolute height: with the
// default offset (0, 20, -12) a binder at (5, 3, 8) puts the rig at (5, 20, -4).
engine::Vector3 CameraManager::CalPositionByBinder(engine::Vector3 p) const {
  return {p.x + bindOffset.x, bindOffset.y, p.z + bindOffset.z};
}

float CameraManager::Size() const {
  engine::Camera* cam = camera_.get();
  return cam ? cam->orthographicSize : initSize_;
}

// Changes the current size only. targetSize_ stays, so LateUpdate glides from this size back to
// the target.
void CameraManager::SetSize(float size) {
  if (engine::Camera* cam = camera_.get()) cam->orthographicSize = size;
}

void CameraManager::LateUpdate() {
  const float dt = context().time().deltaTime;
  // Overlay: shown exactly while a started poison circle exists.
  if (engine::Node* o = pcOverlay.get()) {
    world::PoisonCircle* pc = world::PoisonCircle::Instance(&context());
    bool show = pc && pc->IsStart();
    if (o->activeSelf() != show) o->SetActive(show);
  }
  // Zoom, only while the size differs from the target.
  if (engine::Camera* cam = camera_.get(); cam && cam->orthographicSize != targetSize_) {
    cam->orthographicSize = engine::mathf::SmoothDamp(cam->orthographicSize, targetSize_, scaleVelocity_, 0.2f, dt);
    // Computed from the scale at wake, so factors do not pile up over frames: at twice the initial
    // size the overlay has twice its initial scale.
    if (engine::Node* o = pcOverlay.get()) o->SetLocalScale(pcOverlayInitScale_ * Scale());
  }
  engine::Vector3 pos = node().position();
  if (isShaking_) {
    shakeTime_ += dt;
    float r = shakeTotalTime_ > 0 ? shakeTime_ / shakeTotalTime_ : 1;
    float phase = shakeTime_ * shakeSpeed_;
    engine::Vector3 o{foundation::Helper::Sin(phase + shakeDir_.x) * shakeAmount_, 0,
                      foundation::Helper::Cos(phase + shakeDir_.y) * shakeAmount_};
    // Full strength for the first half, then a linear fade to nothing: at r = 0.75 the factor is
    // 0.5.
    if (r > 0.5f) o = o * ((1 - r) * 2);
    // The previous frame's offset is taken out before a new one goes in; otherwise the offsets
    // would add up and the rig would drift.
    pos = pos - lastShakeOffset_;
    if (shakeTime_ <= shakeTotalTime_) {
      pos = pos + o;
      lastShakeOffset_ = o;
    } else {
      isShaking_ = false;
      lastShakeOffset_ = {};
    }
    node().SetPosition(pos);
  }
  if (engine::Node* b = binder_.get()) {
    engine::Vector3 target = CalPositionByBinder(b->position());
    // Smoothing works on the position without the shake, which is added back to the result.
    // Otherwise the follow would try to smooth the shake away.
    engine::Vector3 current = pos - lastShakeOffset_;
    // The smoothing time follows the gap when the target moves: a step is followed at once, a
    // jump glides (50 units in about 0.25 s).
    if (!(target == lastTargetPosition_)) {
      // While the target rests, the time set at its last move is kept, so it does not shrink along
      // with the remaining gap.
      moveTime_ = engine::Vector3::Distance(target, current) / 200;
      lastTargetPosition_ = target;
    }
    if (!(current == target))
      node().SetPosition(engine::Vector3::SmoothDamp(current, target, moveVelocity_, moveTime_, dt) + lastShakeOffset_);
  }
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

float CameraManager::Width() const {
  engine::Camera* cam = camera_.get();
  return 2 * Size() * (cam ? cam->aspect() : 1.0f);
}

// With an initial size of 5 and a tilt of 30 degrees, heightScale_ is 2 and the view covers 2 * 5
// * 2 = 20 units of ground depth.
float CameraManager::InitHeight() const { return 2 * initSize_ * heightScale_; }

// Follows the view's centre line, looking towards +z, down to the ground: from height 20 at 45
// degrees it lands 20 units ahead. With a tilt near 0 the division is skipped and the point
// straight below is returned.
engine::Vector3 CameraManager::GetCenterPositionOnGround(engine::Vector3 p) const {
  float t = std::tan(tiltDegrees_ * 0.017453292f);
  return {p.x, 0, std::fabs(t) > 1e-6f ? p.z + p.y / t : p.z};
}

// viewScale is relative to the size at wake, not to the current zoom; Scale() gives the value for
// the view as it is now.
engine::Vector3 CameraManager::GetLeftDownPositionOnGround(engine::Vector3 p, float viewScale) const {
  engine::Vector3 c = GetCenterPositionOnGround(p);
  return {c.x - InitWidth() * viewScale / 2, 0, c.z - InitHeight() * viewScale / 2};
}

engine::Rect CameraManager::GetGroundRect(engine::Vector3 p, float viewScale) const {
  engine::Vector3 ld = GetLeftDownPositionOnGround(p, viewScale);
  return engine::Rect(ld.x, ld.z, InitWidth() * viewScale, InitHeight() * viewScale);
}

engine::Rect CameraManager::GetGroundRectByBindPosition(engine::Vector3 bindPosition, float viewScale) const {
  return GetGroundRect(bindPosition + bindOffset, viewScale);
}

// A new shake replaces a running one. lastShakeOffset_ must not be cleared here: the rig's
// position still contains it, and the next LateUpdate subtracts it. shakeDir_ serves as a random
// phase for each axis.
void CameraManager::Shake(float duration, float amount, float speed) {
  isShaking_ = true;
  shakeTime_ = 0;
  shakeTotalTime_ = duration;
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
  targetSize_ = initSize_;
  // The rig's cameras only draw: scene objects get no pointer events through them.
  if (engine::Camera* cam = camera_.get()) cam->eventMask = 0;
  if (engine::Node* clear = clearCameraNode.get())
    if (auto* cam = clear->GetComponentInChildren<engine::Camera>(true)) cam->eventMask = 0;
  if (engine::Node* o = pcOverlay.get()) pcOverlayInitScale_ = o->localScale();
  float tilt = tiltDegrees_ * engine::mathf::kDeg2Rad;
  float s = std::sin(tilt);
  // A tilt of 0 would divide by zero: refused, the ground depth then equals the view's height.
  if (std::fabs(s) > 1e-3f) {
    heightScale_ = 1 / s;
  } else {
    heightScale_ = 1;
    engine::log::Error(engine::Format("Camera rotation x = {0} cannot see the ground; HeightScale = 1", tiltDegrees_));
  }
  engine::log::Info(engine::Format("Camera rotation x = {0} HeightScale = {1}", tiltDegrees_, heightScale_));
  // No duplicate check: the rig created last is the one, and destroying any rig clears it.
  context().Service<engine::InstanceSlot<CameraManager>>().instance = engine::Ref<CameraManager>(this);
  engine::Provide<foundation::ICameraManager>(context(), this, this);
}

void CameraManager::OnDestroy() {
  if (auto* s = context().FindService<engine::InstanceSlot<CameraManager>>()) {
    // When another rig is the current one, its registration is withdrawn too, so the slot and the
    // provided interface become empty together.
    if (CameraManager* cur = s->instance.get(); cur && cur != this)
      engine::Unprovide<foundation::ICameraManager>(context(), cur);
    s->instance.reset();
  }
  engine::Unprovide<foundation::ICameraManager>(context(), this);
}

void CameraManager::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadNodeRef(f, "bindCamera", bindCameraNode);
  scope.Read(f, "bindOffset", bindOffset);
  scope.ReadNodeRef(f, "clearCamera", clearCameraNode);
  scope.ReadNodeRef(f, "pcOverlay", pcOverlay);
}

}  // namespace hud
