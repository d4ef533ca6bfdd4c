#pragma once
// The context's UI: its canvases, the layout pass (scalers, root canvases, anchors, layout groups),
// the hit list of raycast targets in draw order, and the drawing of canvases into the frame.
// Layout runs at the start of every frame (before pointer events) and again before drawing, on
// the subtrees marked as changed (see Node::MarkLayoutDirty) and the paths to the layout groups
// and fitters whose inputs changed; the hit list is made from it on the first raycast.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/layout_watch.h"
#include "engine/math/matrix.h"
#include "engine/render/draw_list.h"
#include "engine/ui/graphic.h"

namespace engine {

class Canvas;
class Camera;

struct RaycastResult {
  Ref<Node> node;         // the graphic's node
  Graphic* graphic = nullptr;  // valid during the frame the result was made
  Ref<Canvas> canvas;     // its root canvas
  Ref<Camera> eventCamera;
  Vector2 screenPosition;
  int order = 0;          // draw order (higher is on top)
  bool isValid() const { return static_cast<bool>(node); }
};

class UISystem : public System, private LayoutWatch {
 public:
  explicit UISystem(Context& ctx);
  ~UISystem() override;
  int Order() const override { return -950; }
  void OnPreUpdate() override { UpdateLayout(); }

  // Scalers, root canvases, rectangles and layout groups.
  void UpdateLayout();
  // Raycast targets under a screen point, topmost first.
  std::vector<RaycastResult> RaycastAll(Vector2 screenPoint) const;
  RaycastResult Raycast(Vector2 screenPoint) const;

  // Root canvases in drawing order: per camera (ascending depth) its canvases, then overlays.
  std::vector<Canvas*> RootCanvasesInDrawOrder() const;
  void DrawCameraCanvases(Camera& cam, DrawList& list);
  void DrawOverlay(DrawList& list);

  void Add(Canvas* c);
  void Remove(Canvas* c);
  // A canvas whose render mode changed is looked at again by the next pass.
  void Unpark(Canvas& c);
  // Enabled layout groups and content size fitters: laid out again in a pass when what they read
  // (fields, children and their sizes) changed, even without a setter.
  void AddDriver(UiComponent* d);
  void RemoveDriver(UiComponent* d);
  const std::vector<Canvas*>& canvases() const { return canvases_; }
  size_t hitCount() const {
    EnsureHits();
    return hits_.size();
  }
  // The frame of the last layout pass, and how many nodes it laid out (unchanged ones it skips).
  int64_t layoutFrame() const { return layoutFrame_; }
  size_t laidOutNodes() const { return laidOut_; }

 private:
  struct Hit {
    Ref<Node> node;
    Ref<Graphic> graphic;
    Ref<Canvas> canvas;
    Ref<Camera> camera;
    Vector2 quad[4];
    bool clipped;
    Rect clip;
  };
  struct WalkFrame {
    Matrix4x4 m;
    float alpha;
    bool blocks;
    bool clipped;
    bool finite;  // no infinity or NaN in m: a child's plain translation is then applied exactly
    Rect clip;
    Rect rect;  // the node's rect transform's rectangle (an empty one without)
  };
  template <class F>
  void Walk(Canvas& root, const UIProjector& proj, F&& visit) const;
  template <class F>
  void WalkNode(Node& n, const Node& root, const WalkFrame& parent, const UIProjector& proj, F& visit) const;
  void LayoutNode(Node& n, const Rect& parentRect);
  // A live root canvas with how it is drawn, found once per pass: finding a canvas's root walks
  // its ancestors' components, which is dear under nodes with many of them (a role's head).
  struct RootView {
    Canvas* canvas;
    bool overlay;
    Camera* camera;  // the event camera of a canvas not drawn as an overlay
  };
  void GatherRoots(std::vector<RootView>& out) const;
  // Appends the live root canvases drawn with that camera (none: the overlays), in sorting order.
  void AppendRootCanvases(const std::vector<RootView>& roots, const Camera* cam, std::vector<Canvas*>& out) const;
  // Fills gathered_ as well.
  void CollectDrawOrder(std::vector<Canvas*>& out) const;
  // Makes the hit list of the last layout pass if it is not made yet.
  void EnsureHits() const;
  // Whether hit i takes the screen point; fills the result when it does.
  bool HitTest(size_t i, Vector2 p, RaycastResult& out) const;
  static UIProjector ProjectorFor(const RootView& root);
  // Draws a root canvas through the projector of its camera (or the overlay's).
  void DrawCanvas(Canvas& c, const UIProjector& proj, DrawList& list);
  // Layout once more before the first drawing of a frame (things moved during the frame).
  void EnsureDrawLayout();
  void LayoutMarked(Node& n) override;
  void UnparkAt(size_t i);

  Context& ctx_;
  std::vector<Canvas*> canvases_;
  // Their nodes, side by side: a pass looks at every world canvas's node, and most are passed over
  // on that look alone.
  std::vector<Node*> canvasNodes_;
  // Beside them too: a world canvas a pass found with nothing to do is passed over by the next ones
  // without a look at it or its node, until its node is marked, its parent takes a rect transform
  // (its node watched, see LayoutWatch) or its render mode changes.
  std::vector<uint8_t> parked_;
  std::vector<UiComponent*> drivers_;
  mutable std::vector<Hit> hits_;
  mutable bool hitsStale_ = false;
  ScopedConnection cameraHook_, overlayHook_;
  int64_t layoutFrame_ = -1;
  size_t laidOut_ = 0;
  int64_t drawLayoutFrame_ = -1;
  int64_t drawLayoutBuilt_ = -1;
  // Per-frame lists kept for their storage.
  std::vector<Canvas*> layoutRoots_, drawRoots_;
  mutable std::vector<Canvas*> layoutOrder_;
  mutable std::vector<RootView> gathered_;
};

}  // namespace engine
