#pragma once
// The rectangle of a UI node, laid out in its parent's rectangle: anchors (fractions of the
// parent), a pivot (fraction of its own size), an anchored position (pivot offset from the anchor
// point) and a size delta (size beyond the anchors' span). Scale and z rotation are the node's.
// The node's local x and y follow the anchored position; moving the node (SetPosition) moves the
// anchored position with it.
#include <cstring>

#include "engine/core/node.h"
#include "engine/ui/ui_component.h"
#include "engine/math/matrix.h"
#include "engine/math/ray.h"
#include "engine/math/shapes.h"

namespace engine {

class Camera;
class Canvas;

class RectTransform : public UiComponent {
 public:
  Kind uiKind() const override { return Kind::RectTransform; }
  static constexpr uint32_t kNodeMark = Mark(Kind::RectTransform);
  static_assert(kNodeMark == Node::kLayoutKindMark);
  enum class Edge { Left, Right, Top, Bottom };
  enum class Axis { Horizontal, Vertical };

  Vector2 anchorMin() const { return anchorMin_; }
  Vector2 anchorMax() const { return anchorMax_; }
  Vector2 pivot() const { return pivot_; }
  Vector2 anchoredPosition() const;
  Vector2 sizeDelta() const { return sizeDelta_; }
  void SetAnchorMin(Vector2 v);
  void SetAnchorMax(Vector2 v);
  void SetAnchors(Vector2 min, Vector2 max);
  void SetPivot(Vector2 v);
  void SetAnchoredPosition(Vector2 v);
  void SetSizeDelta(Vector2 v);
  // The same two with the parent's rectangle given, for a caller that has just worked it out.
  void SetAnchoredPositionIn(Vector2 v, const Rect& parentRect);
  void SetSizeDeltaIn(Vector2 v, const Rect& parentRect);
  // Edges relative to the anchor corners.
  Vector2 offsetMin() const;
  Vector2 offsetMax() const;
  void SetOffsetMin(Vector2 v);
  void SetOffsetMax(Vector2 v);
  void SetSizeWithCurrentAnchors(Axis axis, float size);
  void SetInsetAndSizeFromParentEdge(Edge edge, float inset, float size);

  // The rectangle in the node's local space (the pivot at the origin).
  Rect rect() const;
  // The parent's rectangle (its local space), or an empty one at the origin for a top node.
  Rect parentRect() const;
  RectTransform* parentRectTransform() const;
  // Corners in world space: lower-left, upper-left, upper-right, lower-right.
  void GetWorldCorners(Vector3 out[4]) const;
  void GetLocalCorners(Vector3 out[4]) const;

  // Puts the node where the anchors say (layout passes and setters call it).
  void Apply();
  // The same two with the parent's rectangle given: the layout pass walks down with it instead of
  // each node asking up its whole chain.
  void ApplyIn(const Rect& parentRect);
  Rect RectIn(const Rect& parentRect) const;

  // What placing the node reads of the rect transform itself, bit for bit.
  struct State {
    Vector2 v[10];
    bool hasWritten;
    bool operator==(const State& o) const { return std::memcmp(v, o.v, sizeof v) == 0 && hasWritten == o.hasWritten; }
  };
  State state() const {
    return {{anchorMin_, anchorMax_, pivot_, anchoredPosition_, sizeDelta_, written_, marked_[0], marked_[1], marked_[2], marked_[3]},
            hasWritten_};
  }
  // state() == s, bit for bit, without building the state (every pass asks it of each screen root).
  bool StateIs(const State& s) const {
    auto bits = [](Vector2 v) {
      uint64_t b;
      std::memcpy(&b, &v, sizeof b);
      return b;
    };
    const Vector2 f[10] = {anchorMin_, anchorMax_, pivot_, anchoredPosition_, sizeDelta_, written_, marked_[0], marked_[1], marked_[2], marked_[3]};
    uint64_t diff = 0;
    for (int i = 0; i < 10; ++i) diff |= bits(f[i]) ^ bits(s.v[i]);
    return diff == 0 && hasWritten_ == s.hasWritten;
  }

  RectTransform();
  ~RectTransform() override;
  void Awake() override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 private:
  mutable const Node* cachedParentNode_ = nullptr;
  mutable Ref<RectTransform> cachedParent_;
  mutable RectTransform* cachedRaw_ = nullptr;  // the same, trusted while no rect transform went
  mutable uint64_t cachedVersion_ = 0;
  void ReadBack() const;
  void MarkIfReshaped();
  // The topmost unmarked node of the path up when moving the node in the rectangle pr would
  // leave the layout pass nothing to do; none otherwise.
  Node* TopOfPassFreeMove(const Rect& pr) const;
  Vector2 AnchorReference(const Rect& parent) const;

  Vector2 anchorMin_{0.5f, 0.5f}, anchorMax_{0.5f, 0.5f}, pivot_{0.5f, 0.5f};
  mutable Vector2 anchoredPosition_;
  Vector2 sizeDelta_{100, 100};
  mutable Vector2 written_;
  Vector2 marked_[4] = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {100, 100}};  // the fields when last marked
  mutable bool hasWritten_ = false;
};

// Conversions between screen points and UI rectangles through a camera (none for a screen-space
// overlay canvas, whose world units are screen pixels).
namespace RectTransformUtility {
// The ray through a screen point: the camera's, or straight into the screen without one.
Ray ScreenPointToRay(const Camera* cam, Vector2 screenPoint);
// Where the ray through the screen point meets the rectangle's plane; false when it misses.
bool ScreenPointToWorldPointInRectangle(const RectTransform& rt, Vector2 screenPoint, const Camera* cam,
                                        Vector3& worldPoint);
// The same as a point of the rectangle's local space (x, y).
bool ScreenPointToLocalPointInRectangle(const RectTransform& rt, Vector2 screenPoint, const Camera* cam,
                                        Vector2& localPoint);
bool RectangleContainsScreenPoint(const RectTransform& rt, Vector2 screenPoint, const Camera* cam);
// A world point's screen point through the camera; without one its x and y.
Vector2 WorldToScreenPoint(const Camera* cam, Vector3 worldPoint);
}  // namespace RectTransformUtility

}  // namespace engine
