#include "engine/ui/rect_transform.h"

#include <atomic>
#include <cmath>

#include "engine/core/context.h"
#include "engine/render/camera.h"
#include "engine/ui/layout.h"

namespace engine {

namespace {
// Moves on whenever a rect transform is made or goes, so cached parent lookups are checked.
std::atomic<uint64_t> gRectVersion{1};
}  // namespace

RectTransform::RectTransform() { gRectVersion.fetch_add(1, std::memory_order_relaxed); }
RectTransform::~RectTransform() { gRectVersion.fetch_add(1, std::memory_order_relaxed); }

RectTransform* RectTransform::parentRectTransform() const {
  Node* p = node().parent();
  uint64_t v = gRectVersion.load(std::memory_order_relaxed);
  if (p == cachedParentNode_) {
    // None made or gone since the look: the one found then is there still (or there is none).
    if (v == cachedVersion_ && (!cachedRaw_ || !cachedRaw_->destroyRequested())) return cachedRaw_;
    // A parent's live one stays its first: components only come after it. Rect transforms made
    // elsewhere (any client's pop-ups) need no new look then.
    RectTransform* kept = cachedParent_.get();
    if (kept && !kept->destroyRequested()) {
      cachedVersion_ = v;
      return kept;
    }
  }
  RectTransform* rt = p ? p->GetComponent<RectTransform>() : nullptr;
  cachedParentNode_ = p;
  cachedParent_ = Ref<RectTransform>(rt);
  cachedRaw_ = rt;
  cachedVersion_ = v;
  return rt;
}

Rect RectTransform::parentRect() const {
  RectTransform* p = parentRectTransform();
  return p ? p->rect() : Rect();
}

Rect RectTransform::rect() const { return RectIn(parentRect()); }

Rect RectTransform::RectIn(const Rect& pr) const {
  Vector2 size{pr.width * (anchorMax_.x - anchorMin_.x) + sizeDelta_.x,
               pr.height * (anchorMax_.y - anchorMin_.y) + sizeDelta_.y};
  return {-pivot_.x * size.x, -pivot_.y * size.y, size.x, size.y};
}

Vector2 RectTransform::AnchorReference(const Rect& pr) const {
  float ax = anchorMin_.x + (anchorMax_.x - anchorMin_.x) * pivot_.x;
  float ay = anchorMin_.y + (anchorMax_.y - anchorMin_.y) * pivot_.y;
  return {pr.x + pr.width * ax, pr.y + pr.height * ay};
}

void RectTransform::ReadBack() const {
  if (!hasWritten_) {
    // First use: a node placed by code keeps its place; an unplaced one goes to its anchors.
    Vector3 lp = node().localPosition();
    if (lp.x != 0 || lp.y != 0) anchoredPosition_ = Vector2(lp.x, lp.y) - AnchorReference(parentRect());
    written_ = {lp.x, lp.y};
    hasWritten_ = true;
    return;
  }
  Vector3 lp = node().localPosition();
  Vector2 now{lp.x, lp.y};
  if (now.x != written_.x || now.y != written_.y) {
    anchoredPosition_ += now - written_;
    written_ = now;
  }
}

void RectTransform::Apply() {
  MarkIfReshaped();
  ApplyIn(parentRect());
}

void RectTransform::MarkIfReshaped() {
  // Every setter ends here: a changed rectangle marks the node for the layout pass (a move marks
  // it through the node).
  auto same = [](Vector2 a, Vector2 b) { return a.x == b.x && a.y == b.y; };
  if (!same(anchorMin_, marked_[0]) || !same(anchorMax_, marked_[1]) || !same(pivot_, marked_[2]) ||
      !same(sizeDelta_, marked_[3])) {
    marked_[0] = anchorMin_;
    marked_[1] = anchorMax_;
    marked_[2] = pivot_;
    marked_[3] = sizeDelta_;
    node().MarkLayoutDirty();
  }
}

void RectTransform::ApplyIn(const Rect& parentRect) {
  ReadBack();
  Vector2 p = AnchorReference(parentRect) + anchoredPosition_;
  Vector3 lp = node().localPosition();
  if (lp.x != p.x || lp.y != p.y) node().SetLocalPosition({p.x, p.y, lp.z});
  written_ = p;
}

Vector2 RectTransform::anchoredPosition() const {
  ReadBack();
  return anchoredPosition_;
}

void RectTransform::SetAnchoredPosition(Vector2 v) {
  ReadBack();
  anchoredPosition_ = v;
  Apply();
}

Node* RectTransform::TopOfPassFreeMove(const Rect& pr) const {
  Node& n = node();
  // Unmarked and laid out in pr: the pass would lay it out there again, which puts it where the
  // move does. A move in another rectangle marks as ever, under a closed node too (one that opens
  // before the pass lays it out in the rectangle it finds).
  if (!n.LaidOutIn(pr.x, pr.y, pr.width, pr.height)) return nullptr;
  // Under a hidden node the marks stay for the pass that lays it out once shown.
  if (!n.activeInHierarchy()) return nullptr;
  // A layout group places its children: one moved goes back in the pass. (Groups and fitters
  // higher up read sizes, which a move leaves as they are.)
  const Node* parent = n.parent();
  if (parent && (parent->kindMarks() & LayoutGroup::kNodeMark)) return nullptr;
  Node* top = &n;
  for (Node* p = n.parent(); p && !p->layoutDirty(); p = p->parent()) top = p;
  return top;
}

void RectTransform::SetAnchoredPositionIn(Vector2 v, const Rect& pr) {
  ReadBack();
  anchoredPosition_ = v;
  MarkIfReshaped();
  // A move in the rectangle the node was laid out in leaves the pass nothing to do (an icon on a
  // map moves so every few frames, and the pass would walk down to it from its canvas): the
  // marks it sets, on the unmarked part of the path up, are taken off again. Above that part the
  // marks were there already; below it the subtree was unmarked before.
  Node* top = TopOfPassFreeMove(pr);
  ApplyIn(pr);
  if (top && node().layoutDirty()) node().ClearLayoutMarksUpTo(*top);
}

void RectTransform::SetAnchorMin(Vector2 v) {
  ReadBack();
  anchorMin_ = v;
  Apply();
}

void RectTransform::SetAnchorMax(Vector2 v) {
  ReadBack();
  anchorMax_ = v;
  Apply();
}

void RectTransform::SetAnchors(Vector2 mn, Vector2 mx) {
  ReadBack();
  anchorMin_ = mn;
  anchorMax_ = mx;
  Apply();
}

void RectTransform::SetPivot(Vector2 v) {
  ReadBack();
  pivot_ = v;
  Apply();
}

void RectTransform::SetSizeDelta(Vector2 v) {
  ReadBack();
  sizeDelta_ = v;
  Apply();
}

void RectTransform::SetSizeDeltaIn(Vector2 v, const Rect& parentRect) {
  ReadBack();
  sizeDelta_ = v;
  MarkIfReshaped();
  ApplyIn(parentRect);
}

Vector2 RectTransform::offsetMin() const {
  Vector2 ap = anchoredPosition();
  return {ap.x - sizeDelta_.x * pivot_.x, ap.y - sizeDelta_.y * pivot_.y};
}

Vector2 RectTransform::offsetMax() const {
  Vector2 ap = anchoredPosition();
  return {ap.x + sizeDelta_.x * (1 - pivot_.x), ap.y + sizeDelta_.y * (1 - pivot_.y)};
}

void RectTransform::SetOffsetMin(Vector2 v) {
  Vector2 off = v - offsetMin();
  ReadBack();
  sizeDelta_ -= off;
  anchoredPosition_ += Vector2(off.x * (1 - pivot_.x), off.y * (1 - pivot_.y));
  Apply();
}

void RectTransform::SetOffsetMax(Vector2 v) {
  Vector2 off = v - offsetMax();
  ReadBack();
  sizeDelta_ += off;
  anchoredPosition_ += Vector2(off.x * pivot_.x, off.y * pivot_.y);
  Apply();
}

void RectTransform::SetSizeWithCurrentAnchors(Axis axis, float size) {
  int i = axis == Axis::Horizontal ? 0 : 1;
  Rect pr = parentRect();
  float parentSize = i == 0 ? pr.width : pr.height;
  Vector2 sd = sizeDelta_;
  sd[i] = size - parentSize * (anchorMax_[i] - anchorMin_[i]);
  SetSizeDelta(sd);
}

void RectTransform::SetInsetAndSizeFromParentEdge(Edge edge, float inset, float size) {
  int axis = (edge == Edge::Top || edge == Edge::Bottom) ? 1 : 0;
  bool end = edge == Edge::Top || edge == Edge::Right;
  float anchor = end ? 1.0f : 0.0f;
  ReadBack();
  anchorMin_[axis] = anchor;
  anchorMax_[axis] = anchor;
  sizeDelta_[axis] = size;
  anchoredPosition_[axis] = end ? -inset - size * (1 - pivot_[axis]) : inset + size * pivot_[axis];
  Apply();
}

void RectTransform::GetLocalCorners(Vector3 out[4]) const {
  Rect r = rect();
  out[0] = {r.xMin(), r.yMin(), 0};
  out[1] = {r.xMin(), r.yMax(), 0};
  out[2] = {r.xMax(), r.yMax(), 0};
  out[3] = {r.xMax(), r.yMin(), 0};
}

void RectTransform::GetWorldCorners(Vector3 out[4]) const {
  const_cast<RectTransform*>(this)->Apply();
  GetLocalCorners(out);
  for (int i = 0; i < 4; ++i) out[i] = node().TransformPoint(out[i]);
}

void RectTransform::Awake() { Apply(); }

void RectTransform::Load(const nlohmann::json& f, LoadScope& scope) {
  scope.Read(f, "anchorMin", anchorMin_);
  scope.Read(f, "anchorMax", anchorMax_);
  scope.Read(f, "pivot", pivot_);
  scope.Read(f, "sizeDelta", sizeDelta_);
  Vector2 ap;
  if (scope.Read(f, "anchoredPosition", ap)) {
    anchoredPosition_ = ap;
    hasWritten_ = true;
    Vector3 lp = node().localPosition();
    // The node is placed at the first layout pass (the parent's size is known then).
    written_ = {lp.x, lp.y};
  }
}

namespace RectTransformUtility {

Ray ScreenPointToRay(const Camera* cam, Vector2 s) {
  if (cam) return cam->ScreenPointToRay(s);
  return Ray({s.x, s.y, -100000.0f}, Vector3::forward());
}

bool ScreenPointToWorldPointInRectangle(const RectTransform& rt, Vector2 s, const Camera* cam, Vector3& world) {
  world = {};
  const_cast<RectTransform&>(rt).Apply();
  Ray ray = ScreenPointToRay(cam, s);
  Plane plane(rt.node().rotation() * Vector3::back(), rt.node().position());
  float enter;
  // A ray starting on the plane's far side still counts (overlay rays start far behind).
  float vdot = Vector3::Dot(ray.direction, plane.normal);
  if (std::fabs(vdot) < 1e-7f) return false;
  enter = (-Vector3::Dot(ray.origin, plane.normal) - plane.distance) / vdot;
  if (cam && enter < 0) return false;
  world = ray.GetPoint(enter);
  return true;
}

bool ScreenPointToLocalPointInRectangle(const RectTransform& rt, Vector2 s, const Camera* cam, Vector2& local) {
  local = {};
  Vector3 w;
  if (!ScreenPointToWorldPointInRectangle(rt, s, cam, w)) return false;
  Vector3 l = rt.node().InverseTransformPoint(w);
  local = {l.x, l.y};
  return true;
}

bool RectangleContainsScreenPoint(const RectTransform& rt, Vector2 s, const Camera* cam) {
  Vector2 l;
  if (!ScreenPointToLocalPointInRectangle(rt, s, cam, l)) return false;
  Rect r = rt.rect();
  return l.x >= r.xMin() && l.x <= r.xMax() && l.y >= r.yMin() && l.y <= r.yMax();
}

Vector2 WorldToScreenPoint(const Camera* cam, Vector3 w) {
  if (!cam) return {w.x, w.y};
  Vector3 s = cam->WorldToScreenPoint(w);
  return {s.x, s.y};
}

}  // namespace RectTransformUtility

}  // namespace engine
