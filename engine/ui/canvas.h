#pragma once
// Canvases: the roots of UI trees. A screen-overlay canvas covers the screen with one unit per
// pixel (divided by its scale factor) and draws over everything; a screen canvas with a camera
// sits `planeDistance` in front of that camera, covers its viewport and draws after that
// camera's world; a world-space canvas is a rectangle placed in the world, drawn by its camera
// (the main camera without one). Canvases in the same group draw in ascending sorting order.
#include "engine/math/shapes.h"
#include "engine/render/camera.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/ui_component.h"

namespace engine {

class Camera;
class CanvasScaler;
class RectTransform;

class Canvas : public UiComponent {
 public:
  Kind uiKind() const override { return Kind::Canvas; }
  static constexpr uint32_t kNodeMark = Mark(Kind::Canvas);
  enum class RenderMode { ScreenSpaceOverlay, ScreenSpaceCamera, WorldSpace };
  // Reads as the mode. A new one is told to the UI system, which passes over the world canvases it
  // found unchanged without looking at them again.
  class RenderModeField {
   public:
    explicit RenderModeField(Canvas& owner) : owner_(owner) {}
    RenderModeField(const RenderModeField&) = delete;
    RenderModeField& operator=(const RenderModeField&) = delete;
    operator RenderMode() const { return mode_; }
    RenderModeField& operator=(RenderMode m) {
      if (m != mode_) {
        mode_ = m;
        owner_.RenderModeChanged();
      }
      return *this;
    }

   private:
    Canvas& owner_;
    RenderMode mode_ = RenderMode::ScreenSpaceOverlay;
  };
  RenderModeField renderMode{*this};
  float planeDistance = 100;
  int sortingOrder = 0;
  float referencePixelsPerUnit = 100;

  Camera* worldCamera() const;
  void SetWorldCamera(Camera* c) { camera_ = Ref<Camera>(c); }
  // The camera pointer events and conversions go through: none for an overlay (or a screen
  // canvas without camera), the world camera (or the main camera) for a world canvas.
  Camera* eventCamera() const;
  float scaleFactor() const { return scaleFactor_; }
  void SetScaleFactor(float f) { scaleFactor_ = f > 0 ? f : 1; }
  bool isRootCanvas() const;
  Canvas* rootCanvas();
  // Asked several times a pass for every root: kept while the node's components read the same.
  RectTransform& rectTransform() {
    if (knownRt_ && rtVersion_ == node().componentsVersion()) return *knownRt_;
    return FindRectTransform();
  }
  // Drawn as a screen overlay (an overlay, or a camera canvas without its camera).
  bool drawsAsOverlay() const;
  // The same two answers for a canvas known to be a root, without looking for its root.
  bool RootDrawsAsOverlay() const;
  Camera* RootEventCamera() const;

  // Sizes and places a root canvas for the current screen (the UI system does it every pass).
  void UpdateRoot();
  // The same for a canvas known to be a root (the pass found it so).
  void UpdateKnownRoot();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 private:
  void RenderModeChanged();
  bool listed_ = false;  // in the UI system's list (enabled)
  Ref<Camera> camera_;
  Ref<Node> cameraNode_;
  Ref<RectTransform> rectTransform_;
  Ref<CanvasScaler> scaler_;
  bool useMainCamera_ = false;
  float scaleFactor_ = 1;
  // What placing a screen root without camera reads: a pass that found it as the last one left it,
  // when that one changed nothing, would change nothing either.
  struct Placement {
    const RectTransform* rt = nullptr;
    const Node* parent = nullptr;
    uint32_t parentStamp = 0;
    float values[13] = {};  // screen size, scale factor, local pose
    RectTransform::State rtState{};
    bool operator==(const Placement& o) const;
  };
  // False when the node's parent may lay it out (a rect transform of its own).
  bool CapturePlacement(const RectTransform& rt, float sw, float sh, Placement& out) const;
  // The node's scaler (every pass asks), kept while it lives.
  CanvasScaler* Scaler() {
    if (scalerKnown_ && scalerVersion_ == node().componentsVersion()) return knownScaler_;
    return FindScaler();
  }
  RectTransform& FindRectTransform();
  CanvasScaler* FindScaler();
  // The two answers as last found, trusted while the node's components read the same (an attach
  // or a destroy moves their version on): no look through the object table every pass.
  RectTransform* knownRt_ = nullptr;
  CanvasScaler* knownScaler_ = nullptr;
  uint32_t rtVersion_ = 0, scalerVersion_ = 0;
  bool scalerKnown_ = false;
  Placement placed_;
  bool placedSteady_ = false;
};

// Sets its canvas's scale factor: a constant factor, or scaled with the screen against a
// reference resolution (matching width, height or a blend of them in log space; or the smaller or
// larger of the two ratios).
class CanvasScaler : public Component {
 public:
  // Marked, so that every layout pass asking each root canvas for its scaler skips the nodes
  // without one (a role's head) in one test.
  static constexpr uint32_t kNodeMark = UiComponent::kUiMarks + 1;
  uint32_t kindMark() const override { return kNodeMark; }
  enum class ScaleMode { ConstantPixelSize, ScaleWithScreenSize };
  enum class ScreenMatchMode { MatchWidthOrHeight, Expand, Shrink };
  ScaleMode uiScaleMode = ScaleMode::ConstantPixelSize;
  float scaleFactor = 1;
  Vector2 referenceResolution{800, 600};
  ScreenMatchMode screenMatchMode = ScreenMatchMode::MatchWidthOrHeight;
  float matchWidthOrHeight = 0;  // 0 width, 1 height
  float referencePixelsPerUnit = 100;

  // The factor for a screen of this size (pure arithmetic; Apply uses the canvas's screen).
  float ComputeScale(float screenWidth, float screenHeight) const;
  void Apply();
  // Apply for the root canvas on this node.
  void ApplyToRoot(Canvas& root);
  // The same with the device's screen size given (the layout pass has read it already).
  void ApplyToRoot(Canvas& root, float screenWidth, float screenHeight);

  void Load(const nlohmann::json& f, LoadScope& scope) override;
};

// Alpha, interactivity and hit blocking for a subtree.
class CanvasGroup : public UiComponent {
 public:
  Kind uiKind() const override { return Kind::CanvasGroup; }
  static constexpr uint32_t kNodeMark = Mark(Kind::CanvasGroup);
  float alpha = 1;
  bool interactable = true;
  bool blocksRaycasts = true;
  bool ignoreParentGroups = false;
  void Load(const nlohmann::json& f, LoadScope& scope) override;
};

}  // namespace engine
