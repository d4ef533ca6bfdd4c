/*
 * Small components that follow, frame or complement the match camera. OverlayCamera, MinimapCamera
 * and FaceToCamera read the shared CameraManager and do nothing while there is none; CameraFixer
 * works from the screen size alone. ClearSight casts a ray and attaches or renews an
 * AutoTransparent on what it hits, and that component restores the materials when it is destroyed.
 * SnapshotCamera waits for the map, draws it into a texture with culling lifted, and can offer the
 * pixels as a sprite.
 */
#include "hud/camera/camera_companions.h"

#include <array>

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/math/same_bits.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/render/camera.h"
#include "engine/render/material.h"
#include "engine/render/render_system.h"
#include "engine/render/renderer.h"
#include "engine/render/sprite.h"
#include "hud/camera/camera_manager.h"
#include "world/culling/culling_mananger.h"
#include "world/map/map.h"

namespace hud {

void OverlayCamera::LateUpdate() {
  CameraManager* cm = CameraManager::Instance();
  if (auto* c = bindCamera.get(); c && cm) c->orthographicSize = cm->Size();
}

void OverlayCamera::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "bindCamera", bindCamera);
}

// Eases the camera towards the binder's position plus distance, carrying velocity_ from frame to
// frame. Once a step has changed nothing, its inputs are remembered in rest_ and equal later
// frames return early.
void MinimapCamera::LateUpdate() {
  CameraManager* cm = CameraManager::Instance();
  engine::Node* b = cm ? cm->Binder() : nullptr;
  if (!b) return;
  engine::Node& n = node();
  const float dt = context().time().deltaTime;
  // Both poses clean and unmoved: reading them refreshes nothing, and they read as before.
  if (rest_.kept && rest_.binder.get() == b && n.PoseUnchangedSince(rest_.ownStamp) &&
      b->PoseUnchangedSince(rest_.binderStamp) && engine::SameBits(dt, rest_.deltaTime) &&
      engine::SameBits(smoothTime, rest_.smoothTime) && engine::SameBits(distance, rest_.distance))
    return;
  // SmoothDamp rewrites velocity_ in place, so the old value is kept to tell afterwards whether
  // the step changed it.
  const engine::Vector3 speed = velocity_;
  const engine::Vector3 at = n.position();
  const engine::Vector3 target = b->position() + distance;
  // Taken after both positions were read and before the node is moved, so a later difference can
  // only come from the step itself.
  const uint32_t ownStamp = n.poseStamp(), binderStamp = b->poseStamp();
  n.SetPosition(engine::Vector3::SmoothDamp(at, target, velocity_, smoothTime, dt));
  // An unmoved position isn't enough: a changed velocity would feed into the next step, so
  // skipping that step would give another result. The binder is checked too, as its pose must be
  // the one the target was computed from.
  rest_.kept = n.PoseUnchangedSince(ownStamp) && b->PoseUnchangedSince(binderStamp) && engine::SameBits(velocity_, speed);
  if (!rest_.kept) return;
  if (rest_.binder.get() != b) rest_.binder = engine::Ref<engine::Node>(b);
  rest_.ownStamp = ownStamp;
  rest_.binderStamp = binderStamp;
  rest_.deltaTime = dt;
  rest_.smoothTime = smoothTime;
  rest_.distance = distance;
}

void MinimapCamera::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "distance", distance);
  scope.Read(f, "smoothTime", smoothTime);
}

// Polls the screen size. Changing the aspect values at run time has no effect until the size
// changes or Apply runs again.
void CameraFixer::Update() {
  auto& d = context().device();
  if (static_cast<float>(d.screenWidth()) != resolution_.x || static_cast<float>(d.screenHeight()) != resolution_.y)
    Apply();
}

void CameraFixer::Apply() {
  auto& d = context().device();
  float w = static_cast<float>(d.screenWidth()), h = static_cast<float>(d.screenHeight());
  // Stored before the early returns, so a missing camera or an unusable size is handled once per
  // size instead of being retried, and logged, on each frame.
  resolution_ = {w, h};
  auto* cam = node().GetComponent<engine::Camera>();
  if (!cam) return;
  if (h <= 0 || aspectHeightValue <= 0 || aspectWidthValue <= 0) {
    engine::log::Warning(engine::Format("CameraFixer: no aspect for a screen of {0} x {1}; viewport kept", w, h));
    return;
  }
  // r is the screen's ratio over the wanted one. For 16:9 on 1024 x 768, r is 0.75: full width,
  // height 0.75, starting at 0.125. On 2560 x 1080, r is about 1.333: full height, width 0.75,
  // starting at 0.125.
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

// Copies the rotation once per enabling; a camera that turns later isn't followed until the node
// is enabled again.
void FaceToCamera::OnEnable() {
  CameraManager* cm = CameraManager::Instance();
  engine::Camera* c = cm ? cm->bindCamera() : nullptr;
  if (c) node().SetRotation(c->node().rotation());
}

void ClearSight::Update() {
  if (layers == 0) return;
  // See-through shows only in frames drawn as they come: a headless client (which draws a frame
  // only when asked for one) skips the ray every frame.
  const auto* rs = context().FindService<engine::RenderSystem>();
  if (!rs || !rs->autoBuild()) return;
  // Hits beyond this many are left visible (nearest first).
  std::array<engine::RaycastHit, 16> hits;
  engine::Ray ray(node().position(), node().up());
  // Only the first n entries of hits are filled, which is why the loop stops at n and not at the
  // array's size.
  int n = engine::Physics::RaycastNonAlloc(context(), ray, hits, DistanceToPlayer, layers);
  double now = context().time().time;
  for (int i = 0; i < n; ++i) {
    engine::Node* hit = hits[static_cast<size_t>(i)].node();
    if (!hit || !hit->GetComponent<engine::Renderer>()) continue;
    // An existing component is renewed instead of adding a second one, which would save the
    // transparent shader as the old one and put that back at the end.
    auto* t = hit->GetComponent<AutoTransparent>();
    if (!t) t = &hit->AddComponent<AutoTransparent>();
    // Pushes the end forward on each hit: with keepTime 0.05, a hit at 10.00 lasts until 10.05 and
    // another at 10.02 moves that to 10.07.
    t->destroyTime = now + AutoTransparent::keepTime;
  }
}

void ClearSight::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "DistanceToPlayer", DistanceToPlayer);
  scope.ReadLayerMask(f, "layers", layers);
}

// Saves each renderer's shader and colour before overwriting them. The three vectors grow
// together, so one index names the same renderer in all of them when OnDestroy restores it.
void AutoTransparent::Start() {
  std::vector<engine::Renderer*> found;
  node().GetComponentsInChildren<engine::Renderer>(found, true);
  for (engine::Renderer* r : found) {
    engine::Material& m = r->material();
    renderers_.emplace_back(r);
    oldShaders_.push_back(m.shader());
    oldColors_.push_back(m.color);
    m.SetShader("Transparent/Diffuse");
    m.color = {m.color.r, m.color.g, m.color.b, Alpha()};
  }
  switched_ = true;
  destroyTime = context().time().time + keepTime;
}

void AutoTransparent::Update() {
  // removing_ keeps a further Update from asking for destruction twice, should one run before the
  // component is gone.
  if (removing_ || context().time().time < destroyTime) return;
  removing_ = true;
  context().Destroy(this);
}

void AutoTransparent::OnDestroy() {
  // Destroyed before Start ran, there is nothing saved to give back.
  if (!switched_) return;
  for (size_t i = 0; i < renderers_.size(); ++i) {
    engine::Renderer* r = renderers_[i].get();
    if (!r) continue;
    engine::Material& m = r->material();
    m.SetShader(oldShaders_[i]);
    m.color = oldColors_[i];
  }
  switched_ = false;
}

// Finds the camera, keeps its texture and subscribes to the end of map loading. This happens in
// Awake so that Start can decide whether to wait for that event.
void SnapshotCamera::Awake() {
  if (!bindCamera) bindCamera = engine::Ref<engine::Camera>(node().GetComponent<engine::Camera>());
  engine::Camera* cam = bindCamera.get();
  if (!cam) {
    engine::log::Error(engine::Format("SnapshotCamera {0} has no camera", node().name()));
    return;
  }
  cam->eventMask = 0;
  // Holding a share here keeps the texture alive after TakeSnapshot takes it off the camera.
  picture_ = cam->targetTexture();
  if (!picture_) engine::log::Error(engine::Format("SnapshotCamera {0} has no picture target", node().name()));
  mapLoaded_ = world::Map::Statics(context()).LoadingFinished.Subscribe([this](world::Map*) { TakeIfShown(); });
}

void SnapshotCamera::Start() {
  // With a map present the picture waits for LoadingFinished; without one nothing would trigger
  // it, so it is taken now.
  if (!world::Map::Instance(&context())) TakeIfShown();
}

void SnapshotCamera::TakeIfShown() {
  const auto* rs = context().FindService<engine::RenderSystem>();
  if (rs && (rs->autoBuild() || rs->hasRasterizer())) {
    TakeSnapshot();
    return;
  }
  // Headless: a picture drawn now would have no pixels, so nothing could ever show it; the camera
  // is switched off as after a picture, without drawing the whole map.
  if (engine::Camera* cam = bindCamera.get()) {
    cam->SetTargetTexture(nullptr);
    cam->SetEnabled(false);
  }
}

void SnapshotCamera::OnDestroy() { mapLoaded_.Disconnect(); }

void SnapshotCamera::TakeSnapshot() {
  engine::Camera* cam = bindCamera.get();
  if (!cam || !picture_) return;
  // The camera draws only into the picture, and only this once.
  // Culled pieces belong in the picture of the whole map; culling resumes right after.
  world::CullingMananger* culling = world::CullingMananger::Instance(&context());
  if (culling) culling->ShowAll();
  // Set anew on each call because the target is cleared again right after the drawing.
  cam->SetTargetTexture(picture_);
  cam->Render();
  cam->SetTargetTexture(nullptr);
  if (culling) culling->Restore();
  cam->SetEnabled(false);
  ++taken_;
  // The camera is already off and the picture counted; what follows just copies pixels for the
  // sprite library.
  if (pictureSprite.empty() || !picture_->hasPixels()) return;
  const int w = picture_->width(), h = picture_->height();
  // The cast comes first so that the whole product is computed in size_t and not in int.
  auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(w) * h * 4);
  const std::vector<uint32_t>& px = picture_->pixels();  // 0xRRGGBBAA, rows from the top
  // Splits each pixel into four bytes by shifting, so the order doesn't depend on the machine:
  // 0x11223344 becomes 11, 22, 33, 44. The second bound keeps the writes inside the buffer if
  // there are more pixels than width times height.
  for (size_t i = 0; i < px.size() && i * 4 + 3 < bytes->size(); ++i) {
    (*bytes)[i * 4] = static_cast<uint8_t>(px[i] >> 24);
    (*bytes)[i * 4 + 1] = static_cast<uint8_t>(px[i] >> 16);
    (*bytes)[i * 4 + 2] = static_cast<uint8_t>(px[i] >> 8);
    (*bytes)[i * 4 + 3] = static_cast<uint8_t>(px[i]);
  }
  engine::SpriteInfo info;
  info.id = pictureSprite;
  info.rect = engine::Rect(0, 0, static_cast<float>(w), static_cast<float>(h));
  info.pixels = std::move(bytes);
  context().Service<engine::SpriteLibrary>().Add(std::move(info));
}

void SnapshotCamera::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "bindCamera", bindCamera);
  scope.Read(f, "pictureSprite", pictureSprite);
}

}  // namespace hud
