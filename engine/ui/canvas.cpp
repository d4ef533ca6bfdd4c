/*
 * Sizes and places root canvases for the current screen or camera, tells which camera a canvas
 * works with, and computes the scale factor between canvas units and pixels. In a layout pass
 * UpdateKnownRoot first lets the node's scaler set scaleFactor_, then writes anchors, pivot, size
 * and pose from it, so that order matters. Nested canvases take their overlay and event camera
 * answers from the outermost canvas. The rect transform and scaler are cached against the node's
 * components version, and a placement that proved stable is remembered so that later passes can
 * return early.
 */
#include "engine/ui/canvas.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/render/camera.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/ui_system.h"

namespace engine {

bool Canvas::isRootCanvas() const {
  for (Node* p = node().parent(); p; p = p->parent())
    if (p->GetComponent<Canvas>()) return false;
  return true;
}

Canvas* Canvas::rootCanvas() {
  // The walk goes on to the top of the tree, so the outermost canvas wins: with canvases on A, its
  // child B and B's child C, asking C gives A.
  Canvas* root = this;
  for (Node* p = node().parent(); p; p = p->parent())
    if (auto* c = p->GetComponent<Canvas>()) root = c;
  return root;
}

RectTransform& Canvas::FindRectTransform() {
  RectTransform* kept = rectTransform_.get();
  if (!kept || kept->destroyRequested()) {
    auto* rt = GetComponent<RectTransform>();
    // A node without a rect transform gets one here, which is why callers can take a reference
    // without a null check.
    kept = rt ? rt : &node().AddComponent<RectTransform>();
    rectTransform_ = Ref<RectTransform>(kept);
  }
  knownRt_ = kept;
  // Read after the possible AddComponent, whose attach moves the version on; an earlier reading
  // would make the next call search again.
  rtVersion_ = node().componentsVersion();
  return *kept;
}

CanvasScaler* Canvas::FindScaler() {
  // A live one stays the node's first: components only come after it.
  CanvasScaler* found = scaler_.get();
  if (!found || found->destroyRequested()) {
    found = GetComponent<CanvasScaler>();
    scaler_ = Ref<CanvasScaler>(found);
  }
  knownScaler_ = found;
  scalerVersion_ = node().componentsVersion();
  // A null result is cached as well. This flag tells "looked and found none" from "never looked",
  // so a node without a scaler is not searched again until its components change.
  scalerKnown_ = true;
  return found;
}

bool Canvas::drawsAsOverlay() const { return const_cast<Canvas*>(this)->rootCanvas()->RootDrawsAsOverlay(); }

bool Canvas::RootDrawsAsOverlay() const {
  if (renderMode == RenderMode::ScreenSpaceOverlay) return true;
  if (renderMode == RenderMode::ScreenSpaceCamera) {
    Camera* c = worldCamera();
    // Without a live camera the canvas falls back to being an overlay. RootEventCamera returns
    // null in the same case, so drawing and placing agree.
    return !c || !c->isActiveAndEnabled();
  }
  return false;
}

Camera* Canvas::eventCamera() const { return const_cast<Canvas*>(this)->rootCanvas()->RootEventCamera(); }

Camera* Canvas::RootEventCamera() const {
  switch (renderMode) {
    case RenderMode::ScreenSpaceOverlay:
      return nullptr;
    case RenderMode::ScreenSpaceCamera: {
      Camera* c = worldCamera();
      return c && c->isActiveAndEnabled() ? c : nullptr;
    }
    case RenderMode::WorldSpace: {
      Camera* c = worldCamera();
      if (c && c->isActiveAndEnabled()) return c;
      // Camera::main() takes no context argument, so this canvas's context is made current around
      // the call.
      Context::Scope s(context());
      return Camera::main();
    }
  }
  return nullptr;
}

void Canvas::UpdateRoot() {
  if (isRootCanvas()) UpdateKnownRoot();
}

void Canvas::UpdateKnownRoot() {
  // A world-space root is placed by its node, not by the screen (nor by a scaler): most roots of a
  // match are the roles' heads, whose nodes hold many components to look through.
  if (renderMode == RenderMode::WorldSpace) return;
  RectTransform& rt = rectTransform();
  const DeviceInfo& device = context().device();
  float sw = static_cast<float>(device.screenWidth());
  float sh = static_cast<float>(device.screenHeight());
  // Must come before any use of scaleFactor_ below: both the size and the scale of the root are
  // derived from it.
  if (CanvasScaler* scaler = Scaler(); scaler && scaler->isActiveAndEnabled()) scaler->ApplyToRoot(*this, sw, sh);
  // Null for an overlay and also for a camera canvas whose camera is missing or inactive; both are
  // then placed by screen size.
  Camera* cam = renderMode == RenderMode::ScreenSpaceCamera ? RootEventCamera() : nullptr;
  // Most passes find a screen root as they left it: the setters below would all find their values.
  // Asked in place first, without taking a placement to compare.
  if (!cam && placedSteady_) {
    const Node& n = node();
    const Node* parent = n.parent();
    if (!(parent && (parent->kindMarks() & RectTransform::kNodeMark)) && placed_.rt == &rt && placed_.parent == parent) {
      uint32_t stamp = 0;
      if (parent) {
        parent->position();  // a clean pose keeps its stamp until it changes
        stamp = parent->poseStamp();
      }
      const Vector3 p = n.localPosition(), s = n.localScale();
      const Quaternion q = n.localRotation();
      const float v[13] = {sw, sh, scaleFactor_, p.x, p.y, p.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z};
      static_assert(sizeof v == sizeof placed_.values);
      // Bit for bit, as the placement compares them (a NaN is the same NaN, -0 is not 0).
      uint32_t diff = 0;
      // XOR gives zero only for equal bits, so the OR of all 13 is zero only when every value
      // matches.
      for (int i = 0; i < 13; ++i) diff |= std::bit_cast<uint32_t>(v[i]) ^ std::bit_cast<uint32_t>(placed_.values[i]);
      if (stamp == placed_.parentStamp && diff == 0 && rt.StateIs(placed_.rtState)) return;
    }
  }
  // The state before the setters run, compared at the end with the state after them to see whether
  // this pass changed anything.
  Placement before;
  const bool capturable = !cam && CapturePlacement(rt, sw, sh, before);
  if (capturable && placedSteady_ && before == placed_) return;
  // Every pass: a setter is skipped when its value is there already (each one walks up to lay out).
  auto same = [](Vector2 a, Vector2 b) { return a.x == b.x && a.y == b.y; };
  if (!same(rt.anchorMin(), {0, 0}) || !same(rt.anchorMax(), {0, 0})) rt.SetAnchors({0, 0}, {0, 0});
  if (!same(rt.pivot(), {0.5f, 0.5f})) rt.SetPivot({0.5f, 0.5f});
  auto setSize = [&](Vector2 v) {
    if (!same(rt.sizeDelta(), v)) rt.SetSizeDelta(v);
  };
  if (!cam) {
    // For a 1920 by 1080 screen and a factor of 2 the size is 960 by 540 units; scaled by 2 and
    // centred on (960, 540), it covers the screen exactly.
    setSize({sw / scaleFactor_, sh / scaleFactor_});
    node().SetRotation(Quaternion::identity());
    node().SetLocalScale({scaleFactor_, scaleFactor_, scaleFactor_});
    node().SetPosition({sw * 0.5f, sh * 0.5f, 0});
  } else {
    Rect pr = cam->pixelRect();
    CameraView v = cam->View();
    // Kept between the clip planes, since a canvas nearer or farther than those would be cut away
    // by the camera.
    float dist = std::fmin(std::fmax(planeDistance, cam->nearClipPlane), cam->farClipPlane);
    float unitsPerPixel = v.PixelsPerUnit(dist) > 0 ? 1.0f / v.PixelsPerUnit(dist) : 1.0f;
    // World size of one canvas unit. At 50 pixels per unit and a factor of 2 it is 0.02 * 2 =
    // 0.04; a viewport 1000 pixels wide gives 500 canvas units, which is 20 world units or 1000
    // pixels again.
    float s = unitsPerPixel * scaleFactor_;
    setSize({pr.width / scaleFactor_, pr.height / scaleFactor_});
    node().SetRotation(v.rotation);
    node().SetLocalScale({s, s, s});
    node().SetPosition(v.position + v.rotation * Vector3(0, 0, dist));
  }
  // The node was moved on purpose: keep the anchored position at the centre.
  rt.SetAnchoredPosition(rt.anchoredPosition());
  Placement after;
  // Steady only if the pass left everything as it found it, so a pass that moves the root must be
  // followed by one that changes nothing before the early return applies. With a camera capturable
  // is false, and the root is placed anew every pass.
  placedSteady_ = capturable && CapturePlacement(rt, sw, sh, after) && after == before;
  if (placedSteady_) placed_ = after;
}

bool Canvas::CapturePlacement(const RectTransform& rt, float sw, float sh, Placement& out) const {
  const Node& n = node();
  const Node* parent = n.parent();
  if (parent && (parent->kindMarks() & RectTransform::kNodeMark)) return false;
  out.rt = &rt;
  out.parent = parent;
  // Without a parent the stamp keeps its default of 0, the value the quick check in
  // UpdateKnownRoot also uses.
  if (parent) {
    parent->position();  // a clean pose keeps its stamp until it changes
    out.parentStamp = parent->poseStamp();
  }
  const Vector3 p = n.localPosition(), s = n.localScale();
  const Quaternion q = n.localRotation();
  // The order must match the array built in UpdateKnownRoot, which is compared with this one index
  // by index.
  const float v[13] = {sw, sh, scaleFactor_, p.x, p.y, p.z, q.x, q.y, q.z, q.w, s.x, s.y, s.z};
  std::memcpy(out.values, v, sizeof v);
  out.rtState = rt.state();
  return true;
}

bool Canvas::Placement::operator==(const Placement& o) const {
  // Both parents' poses were clean when taken: the same stamp is the same pose.
  return rt == o.rt && parent == o.parent && parentStamp == o.parentStamp &&
         std::memcmp(values, o.values, sizeof values) == 0 && rtState == o.rtState;
}

// Makes sure the node has its rect transform from the start.
void Canvas::Awake() { rectTransform(); }

void Canvas::OnEnable() {
  context().Service<UISystem>().Add(this);
  listed_ = true;
  node().MarkLayoutDirty();
}

void Canvas::OnDisable() {
  node().MarkLayoutDirty();
  // Cleared before the removal, so a mode change from here on is no longer reported. FindService
  // may give null, so a canvas can be disabled with no UI system around.
  listed_ = false;
  if (auto* ui = context().FindService<UISystem>()) ui->Remove(this);
}

void Canvas::RenderModeChanged() {
  if (listed_)
    if (auto* ui = context().FindService<UISystem>()) ui->Unpark(*this);
}

void Canvas::Load(const nlohmann::json& f, LoadScope& scope) {
  static constexpr EnumName<RenderMode> kRenderModes[] = {{"ScreenSpaceOverlay", RenderMode::ScreenSpaceOverlay},
                                                          {"ScreenSpaceCamera", RenderMode::ScreenSpaceCamera},
                                                          {"WorldSpace", RenderMode::WorldSpace}};
  // renderMode is a wrapper object, so the value is read into a plain enum and assigned back; the
  // assignment notifies the UI system only if the mode differs.
  RenderMode mode = renderMode;
  scope.ReadEnum(f, "renderMode", mode, kRenderModes);
  renderMode = mode;
  scope.Read(f, "planeDistance", planeDistance);
  scope.Read(f, "sortingOrder", sortingOrder);
  scope.Read(f, "referencePixelsPerUnit", referencePixelsPerUnit);
  float sf = 1;
  if (scope.Read(f, "scaleFactor", sf)) SetScaleFactor(sf);
  // The camera: "main" for the main camera, else the path of a node of the same tree.
  if (auto it = f.find("worldCamera"); it != f.end()) {
    if (it->is_string() && it->get<std::string>() == "main")
      useMainCamera_ = true;
    else
      scope.ReadNodeRef(f, "worldCamera", cameraNode_);
  }
}

// An explicitly set camera wins over the loaded node, and that over the main camera. A live node
// without a Camera gives null and does not fall through to the main camera. The node's component
// is looked up on each call, so it may be attached after loading.
Camera* Canvas::worldCamera() const {
  if (Camera* c = camera_.get()) return c;
  if (Node* n = cameraNode_.get()) return n->GetComponent<Camera>();
  if (useMainCamera_) {
    Context::Scope s(context());
    return Camera::main();
  }
  return nullptr;
}

}  // namespace engine

namespace engine {

float CanvasScaler::ComputeScale(float w, float h) const {
  if (uiScaleMode == ScaleMode::ConstantPixelSize) return scaleFactor > 0 ? scaleFactor : 1.0f;
  // Keeps zero and negative sizes away from the divisions and logarithms below.
  if (w <= 0 || h <= 0 || referenceResolution.x <= 0 || referenceResolution.y <= 0) return 1.0f;
  float rx = w / referenceResolution.x, ry = h / referenceResolution.y;
  switch (screenMatchMode) {
    case ScreenMatchMode::MatchWidthOrHeight: {
      float lw = std::log2(rx), lh = std::log2(ry);
      float m = mathf::Clamp01(matchWidthOrHeight);
      // Blending in log space makes opposite ratios cancel: with rx = 2, ry = 0.5 and m = 0.5 the
      // logs 1 and -1 average to 0 and the scale is 1, where a linear blend would give 1.25.
      return std::pow(2.0f, lw + (lh - lw) * m);
    }
    case ScreenMatchMode::Expand:
      // The smaller ratio keeps the canvas at least as large as the reference: 1600 by 600 against
      // 800 by 600 gives 1, a canvas of 1600 by 600. Shrink gives 2 there, a canvas of 800 by 300,
      // never larger than the reference.
      return std::fmin(rx, ry);
    case ScreenMatchMode::Shrink:
      return std::fmax(rx, ry);
  }
  return 1.0f;
}

void CanvasScaler::Apply() {
  Canvas* c = GetComponent<Canvas>();
  // A scaler on a nested canvas has no effect.
  if (c && c->isRootCanvas()) ApplyToRoot(*c);
}

void CanvasScaler::ApplyToRoot(Canvas& root) {
  if (root.renderMode == Canvas::RenderMode::WorldSpace) return;
  const DeviceInfo& device = context().device();
  ApplyToRoot(root, static_cast<float>(device.screenWidth()), static_cast<float>(device.screenHeight()));
}

void CanvasScaler::ApplyToRoot(Canvas& root, float w, float h) {
  Canvas* c = &root;
  if (c->renderMode == Canvas::RenderMode::WorldSpace) return;
  // With a live camera its viewport replaces the screen size passed in, matching the rectangle
  // UpdateKnownRoot sizes the canvas to.
  if (c->renderMode == Canvas::RenderMode::ScreenSpaceCamera)
    if (Camera* cam = c->RootEventCamera()) {
      Rect pr = cam->pixelRect();
      w = pr.width;
      h = pr.height;
    }
  c->SetScaleFactor(ComputeScale(w, h));
  // The scaler's value overwrites the canvas's own each time it is applied.
  c->referencePixelsPerUnit = referencePixelsPerUnit;
}

void CanvasScaler::Load(const nlohmann::json& f, LoadScope& scope) {
  static constexpr EnumName<ScaleMode> kScaleModes[] = {{"ConstantPixelSize", ScaleMode::ConstantPixelSize},
                                                         {"ScaleWithScreenSize", ScaleMode::ScaleWithScreenSize}};
  static constexpr EnumName<ScreenMatchMode> kMatchModes[] = {{"MatchWidthOrHeight", ScreenMatchMode::MatchWidthOrHeight},
                                                              {"Expand", ScreenMatchMode::Expand},
                                                              {"Shrink", ScreenMatchMode::Shrink}};
  scope.ReadEnum(f, "uiScaleMode", uiScaleMode, kScaleModes);
  scope.ReadEnum(f, "screenMatchMode", screenMatchMode, kMatchModes);
  scope.Read(f, "scaleFactor", scaleFactor);
  scope.Read(f, "referenceResolution", referenceResolution);
  scope.Read(f, "matchWidthOrHeight", matchWidthOrHeight);
  scope.Read(f, "referencePixelsPerUnit", referencePixelsPerUnit);
  // Reported and replaced at load; ComputeScale still guards against a bad value assigned later
  // from code.
  if (scaleFactor <= 0) {
    scope.Error("scaleFactor", "must be positive");
    scaleFactor = 1;
  }
}

void CanvasGroup::Load(const nlohmann::json& f, LoadScope& scope) {
  scope.Read(f, "alpha", alpha);
  scope.Read(f, "interactable", interactable);
  scope.Read(f, "blocksRaycasts", blocksRaycasts);
  scope.Read(f, "ignoreParentGroups", ignoreParentGroups);
}

}  // namespace engine
