#include "engine/ui/ui_system.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/small_sort.h"
#include "engine/render/camera.h"
#include "engine/render/render_system.h"
#include "engine/render/renderer.h"
#include "engine/ui/canvas.h"
#include "engine/ui/layout.h"
#include "engine/ui/rect_transform.h"

namespace engine {

UISystem::UISystem(Context& ctx) : ctx_(ctx) {
  auto& rs = ctx.Service<RenderSystem>();
  cameraHook_ = rs.cameraDrawn.Subscribe([this](Camera& c, DrawList& l) { DrawCameraCanvases(c, l); });
  overlayHook_ = rs.overlayDrawn.Subscribe([this](DrawList& l) { DrawOverlay(l); });
  Provide<LayoutWatch>(ctx, this);
}

// A node left watched tells no one once this is gone.
UISystem::~UISystem() { Unprovide<LayoutWatch>(ctx_, this); }

void UISystem::Add(Canvas* c) {
  if (std::find(canvases_.begin(), canvases_.end(), c) != canvases_.end()) return;
  canvases_.push_back(c);
  canvasNodes_.push_back(&c->node());
  parked_.push_back(0);
}

void UISystem::Remove(Canvas* c) {
  auto it = std::find(canvases_.begin(), canvases_.end(), c);
  if (it == canvases_.end()) return;
  const size_t i = static_cast<size_t>(it - canvases_.begin());
  UnparkAt(i);
  canvasNodes_.erase(canvasNodes_.begin() + static_cast<std::ptrdiff_t>(i));
  parked_.erase(parked_.begin() + static_cast<std::ptrdiff_t>(i));
  canvases_.erase(it);
}

void UISystem::Unpark(Canvas& c) {
  auto it = std::find(canvases_.begin(), canvases_.end(), &c);
  if (it != canvases_.end()) UnparkAt(static_cast<size_t>(it - canvases_.begin()));
}

void UISystem::UnparkAt(size_t i) {
  if (!parked_[i]) return;
  parked_[i] = 0;
  // The node stays watched while another canvas of it is parked.
  Node* n = canvasNodes_[i];
  for (size_t j = 0; j < parked_.size(); ++j)
    if (parked_[j] && canvasNodes_[j] == n) return;
  n->SetLayoutWatched(false);
}

void UISystem::LayoutMarked(Node& n) {
  for (size_t i = 0; i < parked_.size(); ++i)
    if (canvasNodes_[i] == &n) parked_[i] = 0;
}

void UISystem::AddDriver(UiComponent* d) {
  if (std::find(drivers_.begin(), drivers_.end(), d) == drivers_.end()) drivers_.push_back(d);
  d->node().MarkLayoutDirty();
}

void UISystem::RemoveDriver(UiComponent* d) {
  drivers_.erase(std::remove(drivers_.begin(), drivers_.end(), d), drivers_.end());
  d->node().MarkLayoutDirty();
}

namespace {
bool LiveRoot(Canvas* c) { return c->isActiveAndEnabled() && c->isRootCanvas(); }

bool PointInQuad(const Vector2 q[4], Vector2 p) {
  bool pos = false, neg = false;
  for (int i = 0; i < 4; ++i) {
    Vector2 a = q[i], b = q[(i + 1) % 4];
    float cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    if (cross > 0) pos = true;
    if (cross < 0) neg = true;
    if (pos && neg) return false;
  }
  return pos || neg;
}

Rect ScreenBounds(const Vector2 q[4]) {
  float x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
  for (int i = 1; i < 4; ++i) {
    x0 = std::fmin(x0, q[i].x);
    x1 = std::fmax(x1, q[i].x);
    y0 = std::fmin(y0, q[i].y);
    y1 = std::fmax(y1, q[i].y);
  }
  return Rect::MinMax(x0, y0, x1, y1);
}

Rect Intersect(const Rect& a, const Rect& b) {
  float x0 = std::fmax(a.xMin(), b.xMin()), y0 = std::fmax(a.yMin(), b.yMin());
  float x1 = std::fmin(a.xMax(), b.xMax()), y1 = std::fmin(a.yMax(), b.yMax());
  return Rect::MinMax(x0, y0, std::fmax(x0, x1), std::fmax(y0, y1));
}
}  // namespace

void UISystem::GatherRoots(std::vector<RootView>& out) const {
  out.clear();
  for (Canvas* c : canvases_) {
    if (!LiveRoot(c)) continue;
    const bool overlay = c->RootDrawsAsOverlay();
    out.push_back({c, overlay, overlay ? nullptr : c->RootEventCamera()});
  }
}

void UISystem::AppendRootCanvases(const std::vector<RootView>& roots, const Camera* cam, std::vector<Canvas*>& out) const {
  size_t start = out.size();
  for (const RootView& r : roots)
    if (cam ? !r.overlay && r.camera == cam : r.overlay) out.push_back(r.canvas);
  StableSortSmall(out.begin() + static_cast<std::ptrdiff_t>(start), out.end(),
                  [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
}

void UISystem::CollectDrawOrder(std::vector<Canvas*>& out) const {
  out.clear();
  GatherRoots(gathered_);
  if (auto* rs = ctx_.FindService<RenderSystem>()) {
    for (Camera* cam : rs->SortedCameras())
      if (!cam->targetTexture()) AppendRootCanvases(gathered_, cam, out);
  }
  AppendRootCanvases(gathered_, nullptr, out);
}

std::vector<Canvas*> UISystem::RootCanvasesInDrawOrder() const {
  std::vector<Canvas*> out;
  CollectDrawOrder(out);
  return out;
}

UIProjector UISystem::ProjectorFor(const RootView& root) {
  UIProjector p;
  if (root.overlay || !root.camera) return p;
  p.overlay = false;
  p.view = root.camera->View();
  return p;
}

namespace {
bool Finite(const Matrix4x4& m) {
  bool ok = true;
  for (const auto& row : m.m)
    for (float v : row) ok &= std::isfinite(v);
  return ok;
}

// Bit for bit, not ==: only then is the node's matrix exactly a translation.
bool PlainTranslation(const Node& n) {
  static constexpr Quaternion kIdentity = Quaternion::identity();
  static constexpr Vector3 kOne{1, 1, 1};
  const Quaternion q = n.localRotation();
  const Vector3 s = n.localScale();
  return std::memcmp(&q, &kIdentity, sizeof q) == 0 && std::memcmp(&s, &kOne, sizeof s) == 0;
}

// parent * TRS(t, identity, one) with the product's very bits, for a parent with finite entries:
// each of the first three columns is the parent's entry plus three products with zero, which
// leaves a non-zero entry as it is and makes a zero negative only when every term is.
void Translated(const Matrix4x4& p, Vector3 t, Matrix4x4& r) {
  for (int i = 0; i < 4; ++i) {
    const float* row = p.m[i];
    const bool allNegative = std::signbit(row[0]) && std::signbit(row[1]) && std::signbit(row[2]) && std::signbit(row[3]);
    for (int j = 0; j < 3; ++j) r.m[i][j] = allNegative ? row[j] : row[j] + 0.0f;
    r.m[i][3] = row[0] * t.x + row[1] * t.y + row[2] * t.z + row[3];
  }
}
}  // namespace

template <class F>
void UISystem::Walk(Canvas& root, const UIProjector& proj, F&& visit) const {
  Node& rn = root.node();
  WalkFrame top{rn.parent() ? NodeMatrix(*rn.parent()) : Matrix4x4::identity(), 1, true, false, true, {}, {}};
  top.finite = Finite(top.m);
  WalkNode(rn, rn, top, proj, visit);
}

// Depth first in sibling order, each level's frame on the stack (a visit may start another walk).
template <class F>
void UISystem::WalkNode(Node& n, const Node& root, const WalkFrame& parent, const UIProjector& proj, F& visit) const {
  if (!n.activeSelf()) return;
  // One look at each component's mark tells the parts apart.
  Canvas* canvas = nullptr;
  CanvasGroup* group = nullptr;
  RectMask2D* mask = nullptr;
  RectTransform* rt = nullptr;
  constexpr size_t kInline = 4;
  Graphic* inlineGraphics[kInline];
  std::vector<Graphic*> moreGraphics;
  size_t graphicCount = 0;
  if (n.kindMarks() & UiComponent::kUiMarks) {
    for (auto& comp : n.components()) {
      if (comp->destroyRequested()) continue;
      switch (comp->cachedKindMark()) {
        case Canvas::kNodeMark: if (!canvas) canvas = static_cast<Canvas*>(comp.get()); break;
        case CanvasGroup::kNodeMark: if (!group) group = static_cast<CanvasGroup*>(comp.get()); break;
        case RectMask2D::kNodeMark: if (!mask) mask = static_cast<RectMask2D*>(comp.get()); break;
        case RectTransform::kNodeMark: if (!rt) rt = static_cast<RectTransform*>(comp.get()); break;
        case Graphic::kNodeMark:
          if (!comp->enabled()) break;
          if (graphicCount < kInline)
            inlineGraphics[graphicCount] = static_cast<Graphic*>(comp.get());
          else
            moreGraphics.push_back(static_cast<Graphic*>(comp.get()));
          ++graphicCount;
          break;
        default: break;
      }
    }
  }
  if (&n != &root && canvas && !canvas->enabled()) return;
  WalkFrame f;
  f.alpha = parent.alpha;
  f.blocks = parent.blocks;
  f.clipped = parent.clipped;
  f.clip = parent.clip;
  // Most UI nodes only move their children: their matrix is the parent's with a new last column.
  if (parent.finite && PlainTranslation(n)) {
    Translated(parent.m, n.localPosition(), f.m);
    f.finite = std::isfinite(f.m.m[0][3]) && std::isfinite(f.m.m[1][3]) && std::isfinite(f.m.m[2][3]) && std::isfinite(f.m.m[3][3]);
  } else {
    f.m = parent.m * Matrix4x4::TRS(n.localPosition(), n.localRotation(), n.localScale());
    f.finite = Finite(f.m);
  }
  // As rect() works it out, from the parent's on the way down (the root's asks up).
  f.rect = !rt ? Rect() : &n == &root ? rt->rect() : rt->RectIn(parent.rect);
  if (group && group->enabled()) {
    f.alpha = group->ignoreParentGroups ? group->alpha : f.alpha * group->alpha;
    f.blocks = group->ignoreParentGroups ? group->blocksRaycasts : f.blocks && group->blocksRaycasts;
  }
  if (mask && mask->enabled() && rt) {
    const Rect& r = f.rect;
    Vector2 q[4];
    Vector3 lc[4] = {{r.xMin(), r.yMin(), 0}, {r.xMax(), r.yMin(), 0}, {r.xMax(), r.yMax(), 0}, {r.xMin(), r.yMax(), 0}};
    for (int i = 0; i < 4; ++i) q[i] = proj.ToScreen(f.m.MultiplyPoint3x4(lc[i]));
    Rect sb = ScreenBounds(q);
    f.clip = f.clipped ? Intersect(f.clip, sb) : sb;
    f.clipped = true;
  }
  for (size_t i = 0; i < graphicCount; ++i) {
    Graphic& g = *(i < kInline ? inlineGraphics[i] : moreGraphics[i - kInline]);
    visit(g, f.m, f.alpha, f.blocks, f.clipped, f.clip, g.UsesRectTransform(rt) ? &f.rect : nullptr);
  }
  for (size_t i = 0; i < n.childCount(); ++i) WalkNode(*n.child(i), root, f, proj, visit);
}

namespace {
// Nothing to do for the node: laid out in this rectangle with nothing changed since (its subtree
// would come out the same), or inactive with no marks to clear.
bool LayoutUnchanged(const Node& n, const Rect& r) {
  return n.activeSelf() ? n.LaidOutIn(r.x, r.y, r.width, r.height) : !n.layoutDirty();
}
// A world-space canvas with nothing to do, root or not: a root of one places nothing itself, and
// one under a node without a rect transform is laid out in the empty rectangle; unmarked and laid
// out there already, its subtree would come out the same. (Losing its rect transform marks it.)
bool WorldCanvasUnchanged(const Node& n) {
  if (n.layoutDirty()) return false;
  const Node* parent = n.parent();
  return !(parent && (parent->kindMarks() & RectTransform::kNodeMark)) && LayoutUnchanged(n, Rect());
}
}  // namespace

void UISystem::LayoutNode(Node& n, const Rect& parentRect) {
  if (LayoutUnchanged(n, parentRect)) return;
  n.SetLaidOutIn(parentRect.x, parentRect.y, parentRect.width, parentRect.height);
  // A hidden node takes off its own mark only: the marks below it stay until it is shown (which
  // marks it) and laid out, and changes under it stop at them on their way up, so a hidden map's
  // moving icons do not walk every pass down from the canvas.
  if (!n.activeSelf()) return;
  ++laidOut_;
  RectTransform* rt = nullptr;
  ContentSizeFitter* fit = nullptr;
  LayoutGroup* group = nullptr;
  // The node's marks tell which kinds it may hold: the scan stops once each has been found, so
  // most nodes look at their first component only (every component read is a cache miss here).
  uint32_t wanted = n.kindMarks() & (RectTransform::kNodeMark | ContentSizeFitter::kNodeMark | LayoutGroup::kNodeMark);
  for (auto& comp : n.components()) {
    if (!wanted) break;
    if (comp->destroyRequested()) continue;
    // A UI component's mark is its kind's, taken when attached: no call to ask the kind.
    switch (comp->cachedKindMark()) {
      case RectTransform::kNodeMark:
        if (!rt) rt = static_cast<RectTransform*>(comp.get());
        wanted &= ~RectTransform::kNodeMark;
        break;
      case ContentSizeFitter::kNodeMark:
        if (!fit) fit = static_cast<ContentSizeFitter*>(comp.get());
        wanted &= ~ContentSizeFitter::kNodeMark;
        break;
      case LayoutGroup::kNodeMark:
        if (!group) group = static_cast<LayoutGroup*>(comp.get());
        wanted &= ~LayoutGroup::kNodeMark;
        break;
      default: break;
    }
  }
  if (rt) rt->ApplyIn(parentRect);
  if (fit && fit->enabled()) fit->SetLayout();
  if (group && group->enabled()) group->SetLayout();
  const Rect mine = rt ? rt->RectIn(parentRect) : Rect();
  for (size_t i = 0; i < n.childCount(); ++i) n.child(i)->PrefetchForWalk();
  for (size_t i = 0; i < n.childCount(); ++i) {
    Node& child = *n.child(i);
    // Most children of a marked node are as they were: looked at here, without the call.
    if (!LayoutUnchanged(child, mine)) LayoutNode(child, mine);
  }
}

void UISystem::UpdateLayout() {
  Context::Scope scope(ctx_);
  layoutFrame_ = ctx_.time().frameCount;
  laidOut_ = 0;
  // A driver whose inputs are as they were would place its children where they are.
  for (UiComponent* d : drivers_) {
    // The kind's mark, taken when it was attached: no call to ask the kind.
    const bool changed = d->cachedKindMark() == LayoutGroup::kNodeMark ? static_cast<LayoutGroup*>(d)->InputsChanged()
                                                                       : static_cast<ContentSizeFitter*>(d)->InputsChanged();
    if (changed) d->node().MarkLayoutDirty();
  }
  std::vector<Canvas*>& roots = layoutRoots_;
  roots.clear();
  // A world-space canvas is told apart after the drivers' marks (its own could be among them):
  // most are the roles' heads, which a pass mostly finds as it left them. Laying out one root
  // leaves the others' marks as they are (no root lies in another's subtree), so those are passed
  // over here already.
  Canvas* const* canvases = canvases_.data();
  Node* const* nodes = canvasNodes_.data();
  uint8_t* parked = parked_.data();
  for (size_t i = 0, count = canvases_.size(); i < count; ++i) {
    if (parked[i]) continue;
    Canvas* c = canvases[i];
    if (c->renderMode != Canvas::RenderMode::WorldSpace) {
      if (LiveRoot(c)) roots.push_back(c);
    } else if (Node& n = *nodes[i]; !WorldCanvasUnchanged(n)) {
      roots.push_back(c);
    } else {
      // Found as it was left: passed over until it is told of a change.
      parked[i] = 1;
      n.SetLayoutWatched(true);
    }
  }
  for (Canvas* c : roots) {
    // A world root is placed by its node (placing it would return at once); a screen root's rect
    // transform is made sure of in placing it, a world root's here.
    if (c->renderMode == Canvas::RenderMode::WorldSpace) {
      if (!LiveRoot(c)) continue;
      c->rectTransform();
    } else {
      c->UpdateKnownRoot();
    }
    // Under a node that never held a rect transform (a role's head) the rectangle is an empty one.
    const Node* parent = c->node().parent();
    const bool underRect = parent && (parent->kindMarks() & RectTransform::kNodeMark);
    const Rect r = underRect ? c->rectTransform().parentRect() : Rect();
    // Most roots are as the last pass left them: looked at here, without the call.
    if (!LayoutUnchanged(c->node(), r)) LayoutNode(c->node(), r);
  }
  // Most frames of a headless client take no pointer: the hit list is made when first asked.
  hitsStale_ = true;
}

void UISystem::EnsureHits() const {
  if (!hitsStale_) return;
  hitsStale_ = false;
  Context::Scope scope(ctx_);
  hits_.clear();
  CollectDrawOrder(layoutOrder_);
  for (Canvas* c : layoutOrder_) {
    auto root = std::find_if(gathered_.begin(), gathered_.end(), [c](const RootView& r) { return r.canvas == c; });
    UIProjector proj = ProjectorFor(*root);
    Ref<Camera> cam(root->camera);
    Ref<Canvas> cref(c);
    Walk(*c, proj, [&](Graphic& g, const Matrix4x4& m, float, bool blocks, bool clipped, const Rect& clip, const Rect* rect) {
      if (!g.raycastTarget || !blocks) return;
      Rect r = rect ? *rect : g.rectTransform().rect();
      Hit h{Ref<Node>(&g.node()), Ref<Graphic>(&g), cref, cam, {}, clipped, clip};
      Vector3 lc[4] = {{r.xMin(), r.yMin(), 0}, {r.xMax(), r.yMin(), 0}, {r.xMax(), r.yMax(), 0}, {r.xMin(), r.yMax(), 0}};
      for (int i = 0; i < 4; ++i) h.quad[i] = proj.ToScreen(m.MultiplyPoint3x4(lc[i]));
      hits_.push_back(std::move(h));
    });
  }
}

void UISystem::EnsureDrawLayout() {
  if (drawLayoutFrame_ == ctx_.time().frameCount && drawLayoutBuilt_ == ctx_.Service<RenderSystem>().framesBuilt())
    return;
  UpdateLayout();
  drawLayoutFrame_ = ctx_.time().frameCount;
  drawLayoutBuilt_ = ctx_.Service<RenderSystem>().framesBuilt();
}

bool UISystem::HitTest(size_t i, Vector2 p, RaycastResult& out) const {
  const Hit& h = hits_[i];
  Node* n = h.node.get();
  Graphic* g = h.graphic.get();
  if (!n || !g || !n->activeInHierarchy() || !g->enabled() || !g->raycastTarget) return false;
  if (h.clipped && !(p.x >= h.clip.xMin() && p.x <= h.clip.xMax() && p.y >= h.clip.yMin() && p.y <= h.clip.yMax()))
    return false;
  if (!PointInQuad(h.quad, p)) return false;
  Vector2 local;
  if (RectTransformUtility::ScreenPointToLocalPointInRectangle(g->rectTransform(), p, h.camera.get(), local) &&
      !g->IsRaycastLocationValid(local))
    return false;
  out.node = h.node;
  out.graphic = g;
  out.canvas = h.canvas;
  out.eventCamera = h.camera;
  out.screenPosition = p;
  out.order = static_cast<int>(i);
  return true;
}

std::vector<RaycastResult> UISystem::RaycastAll(Vector2 p) const {
  EnsureHits();
  std::vector<RaycastResult> out;
  RaycastResult r;
  for (size_t i = hits_.size(); i-- > 0;)
    if (HitTest(i, p, r)) out.push_back(r);
  return out;
}

RaycastResult UISystem::Raycast(Vector2 p) const {
  // Every pointer asks this every frame: stop at the topmost hit.
  EnsureHits();
  RaycastResult r;
  for (size_t i = hits_.size(); i-- > 0;)
    if (HitTest(i, p, r)) return r;
  return {};
}

void UISystem::DrawCameraCanvases(Camera& cam, DrawList& list) {
  EnsureDrawLayout();
  drawRoots_.clear();
  GatherRoots(gathered_);
  AppendRootCanvases(gathered_, &cam, drawRoots_);
  if (drawRoots_.empty()) return;
  // Every canvas drawn here goes through this camera: its view is taken once (a role's head
  // is a canvas of its own).
  UIProjector proj;
  proj.overlay = false;
  proj.view = cam.View();
  for (Canvas* c : drawRoots_) DrawCanvas(*c, proj, list);
}

void UISystem::DrawOverlay(DrawList& list) {
  EnsureDrawLayout();
  drawRoots_.clear();
  GatherRoots(gathered_);
  AppendRootCanvases(gathered_, nullptr, drawRoots_);
  const UIProjector overlay;
  for (Canvas* c : drawRoots_) DrawCanvas(*c, overlay, list);
}

void UISystem::DrawCanvas(Canvas& c, const UIProjector& proj, DrawList& list) {
  UIDrawContext dc;
  dc.list = &list;
  dc.projector = proj;
  Walk(c, proj, [&](Graphic& g, const Matrix4x4& m, float alpha, bool, bool clipped, const Rect& clip, const Rect* rect) {
    dc.world = m;
    dc.alpha = alpha;
    dc.rect = rect;
    list.SetSource(g.handle());
    if (clipped) list.PushClip(clip);
    g.Populate(dc);
    if (clipped) list.PopClip();
  });
  list.SetSource({});
}

}  // namespace engine
