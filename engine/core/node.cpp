#include "engine/core/node.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/core/activation_watch.h"
#include "engine/core/context.h"
#include "engine/core/layout_watch.h"
#include "engine/core/scene.h"

namespace engine {

Node::~Node() = default;

void Node::SetLayer(int layer) {
  if (layer < 0 || layer > 31) {
    log::ErrorF("Layer {0} out of range for node {1}", layer, name_);
    return;
  }
  if (layer_ != layer) BumpPoseStamp();
  layer_ = layer;
}

void Node::SetLayerRecursively(int layer) {
  SetLayer(layer);
  for (auto& c : children_) c->SetLayerRecursively(layer);
}

void Node::SetActive(bool on) {
  if (activeSelf_ == on) return;
  activeSelf_ = on;
  MarkLayoutDirty();
  UpdateActiveInHierarchy();
}

void Node::UpdateActiveInHierarchy() {
  bool now = activeSelf_ && (parent_ ? parent_->activeInHierarchy_ : scene_ != nullptr);
  if (now == activeInHierarchy_) return;
  activeInHierarchy_ = now;
  context().OnNodeActivation(*this, now);
  if (ActivationWatch* w = Provided<ActivationWatch>(&context())) w->ActivationChanged(*this);
  // Children may be re-parented by the callbacks; walk by index and re-check bounds.
  for (size_t i = 0; i < children_.size(); ++i) children_[i]->UpdateActiveInHierarchy();
}

Node* Node::root() {
  Node* n = this;
  while (n->parent_) n = n->parent_;
  return n;
}

void Node::SetParent(Node* newParent, bool worldPositionStays) {
  if (newParent == parent_) return;
  if (newParent && (newParent == this || newParent->IsChildOf(this))) {
    log::ErrorF("Cannot parent {0} under its own descendant", name_);
    return;
  }
  Vector3 wp = position();
  Quaternion wr = rotation();
  Vector3 ws = lossyScale();

  std::unique_ptr<Node> self;
  if (parent_) {
    std::vector<std::unique_ptr<Node>>& from = parent_->children_;
    // Recently added nodes move most (pools): search from the back.
    auto rit = std::find_if(from.rbegin(), from.rend(), [this](const auto& p) { return p.get() == this; });
    if (rit == from.rend()) return;
    auto it = std::next(rit).base();
    self = std::move(*it);
    from.erase(it);
  } else {
    self = scene_->TakeRoot(this);
    if (!self) return;
  }

  Scene* targetScene = newParent ? newParent->scene_ : scene_;
  parent_ = newParent;
  MarkSubtreeDirty();  // its new ancestors may be marked while it is not
  layoutDirty_ = false;  // likewise for the layout's marks
  MarkLayoutDirty();
  if (newParent) {
    newParent->children_.push_back(std::move(self));
  } else {
    targetScene->AddRoot(std::move(self));
  }
  if (targetScene != scene_) {
    std::vector<Node*> stack{this};
    while (!stack.empty()) {
      Node* n = stack.back();
      stack.pop_back();
      n->scene_ = targetScene;
      for (auto& c : n->children_) stack.push_back(c.get());
    }
  }
  if (worldPositionStays) {
    SetPosition(wp);
    SetRotation(wr);
    Vector3 ps = parent_ ? parent_->lossyScale() : Vector3::one();
    SetLocalScale({ps.x != 0 ? ws.x / ps.x : ws.x, ps.y != 0 ? ws.y / ps.y : ws.y, ps.z != 0 ? ws.z / ps.z : ws.z});
  }
  UpdateActiveInHierarchy();
}

int Node::siblingIndex() const {
  const auto& list = parent_ ? parent_->children_ : scene_->roots_;
  int at = 0;
  for (const auto& p : list) {
    if (p.get() == this) return at;
    if (p) ++at;  // holes in the root list do not count
  }
  return 0;
}

void Node::SetSiblingIndex(int index) {
  if (!parent_) scene_->PackRoots();
  auto& list = parent_ ? parent_->children_ : scene_->roots_;
  auto it = std::find_if(list.begin(), list.end(), [this](const auto& p) { return p.get() == this; });
  if (it == list.end()) return;
  std::unique_ptr<Node> self = std::move(*it);
  list.erase(it);
  size_t i = index < 0 ? 0 : std::min(static_cast<size_t>(index), list.size());
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(i), std::move(self));
  if (!parent_) scene_->PackRoots();  // the places after it moved
  MarkLayoutDirty();
}

bool Node::IsChildOf(const Node* other) const {
  for (const Node* n = this; n; n = n->parent_)
    if (n == other) return true;
  return false;
}

Node* Node::Find(std::string_view path) const {
  const Node* cur = this;
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view part = path.substr(0, slash);
    const Node* next = nullptr;
    for (auto& c : cur->children_)
      if (c->name_ == part && !c->destroyRequested()) {
        next = c.get();
        break;
      }
    if (!next) return nullptr;
    cur = next;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return const_cast<Node*>(cur);
}

Node* Node::FindChildRecursive(std::string_view name) const {
  for (auto& c : children_) {
    if (c->name_ == name) return c.get();
    if (Node* n = c->FindChildRecursive(name)) return n;
  }
  return nullptr;
}

std::string Node::path() const {
  std::string p = name_;
  for (const Node* n = parent_; n; n = n->parent_) p = n->name_ + "/" + p;
  return p;
}

void Node::SetPosition(Vector3 p) {
  SetLocalPosition(parent_ ? parent_->InverseTransformPoint(p) : p);
}

void Node::ClearLayoutMarksUpTo(Node& top) {
  // Below top, unmarked and active when the move began, the move marked its path up alone (where
  // a node is active its marks go up with it, and a pass takes a hidden node's own mark only):
  // the parents lead there without a look at any sibling (a map's icons are many, each a miss).
  for (Node* n = this;; n = n->parent_) {
    n->layoutDirty_ = false;
    if (n == &top) break;
  }
}

void Node::SetRotation(Quaternion q) {
  SetNormalizedLocalRotation((parent_ ? Quaternion::Inverse(parent_->rotation()) * q : q).normalized());
}

namespace {
bool Uniform(Vector3 s) { return s.x == s.y && s.y == s.z; }
// Quaternion::operator*(Vector3) and (Quaternion) written out here, the same operations in the same
// order (floats are not contracted), so the pose walks make no call per node and pass no vector
// through registers and memory for one.
inline Vector3 Turned(const Quaternion& q, Vector3 v) {
  const Vector3 u(q.x, q.y, q.z);
  const Vector3 t = Vector3::Cross(u, v) * 2.0f;
  return v + t * q.w + Vector3::Cross(u, t);
}
inline Quaternion Product(const Quaternion& a, const Quaternion& o) {
  return {a.w * o.x + a.x * o.w + a.y * o.z - a.z * o.y, a.w * o.y + a.y * o.w + a.z * o.x - a.x * o.z,
          a.w * o.z + a.z * o.w + a.x * o.y - a.y * o.x, a.w * o.w - a.x * o.x - a.y * o.y - a.z * o.z};
}
// Apart, so that the refresh of a node whose chain has uniform scales (nearly all) sets up no frame
// for the matrices' aligned temporaries.
[[gnu::noinline]] void ChainMatrix(Matrix4x4& out, const Node* parent, Vector3 p, Quaternion r, Vector3 s) {
  out = parent ? parent->localToWorldMatrix() * Matrix4x4::TRS(p, r, s) : Matrix4x4::TRS(p, r, s);
}
}  // namespace

void Node::RefreshWorld() const {
  if (!parent_) {
    worldPosition_ = localPosition_;
    worldRotation_ = localRotation_;
    worldScale_ = localScale_;
    worldUniform_ = Uniform(localScale_);
  } else {
    const Node& p = *parent_;
    p.World();
    p.childRefreshed_ = true;
    // p.TransformPoint(localPosition_) and p.worldRotation_ * localRotation_, to the bit.
    worldPosition_ = p.worldUniform_ ? Turned(p.worldRotation_, Vector3::Scale(p.worldScale_, localPosition_)) + p.worldPosition_
                                     : p.worldMatrix_.MultiplyPoint3x4(localPosition_);
    worldRotation_ = Product(p.worldRotation_, localRotation_);
    worldScale_ = Vector3::Scale(p.worldScale_, localScale_);
    worldUniform_ = p.worldUniform_ && Uniform(localScale_);
  }
  // The matrix reads the parent's pose alone: this one counts as clean already.
  worldDirty_ = false;
  if (!worldUniform_) ChainMatrix(worldMatrix_, parent_, localPosition_, localRotation_, localScale_);
}

Matrix4x4 Node::localToWorldMatrix() const {
  World();
  return worldUniform_ ? Matrix4x4::TRS(worldPosition_, worldRotation_, worldScale_) : worldMatrix_;
}

void Node::TellPoseWatcher() {
  Context& c = context();
  if (kindMarks_ & kPoseWatchKindMark)
    if (PoseWatcher* w = c.poseWatcher()) w->PoseChanged(*this);
  if (kindMarks_ & kObstacleWatchKindMark)
    if (PoseWatcher* w = c.obstacleWatcher()) w->PoseChanged(*this);
}

void Node::TellLayoutWatch() {
  layoutWatched_ = false;
  if (LayoutWatch* w = Provided<LayoutWatch>(&context())) w->LayoutMarked(*this);
}

void Node::MarkSubtreeDirty() {
  worldDirty_ = true;
  BumpPoseStamp();
  // Children are born marked and marked when they come (SetParent): none refreshed, none to mark.
  if (!childRefreshed_) return;
  childRefreshed_ = false;
  for (auto& c : children_)
    if (!c->worldDirty_) c->MarkSubtreeDirty();
}

namespace {
// A rotation whose vector part is zeros (of either sign) with w 1, and a scale of ones (UI holders,
// role roots). Rotating a finite v by it gives v + 0 to the bit: the terms it adds to v are zeros,
// never all of them -0. Dividing by 1 is exact. Non-finite values keep the general path's NaNs.
// Asked of every node on the chain of every point set, so told by its bits, not by float compares.
bool Plain(const Quaternion& q, const Vector3& s) {
  uint64_t xy, zw, sxy;
  uint32_t sz;
  std::memcpy(&xy, &q.x, 8);
  std::memcpy(&zw, &q.z, 8);
  std::memcpy(&sxy, &s.x, 8);
  std::memcpy(&sz, &s.z, 4);
  constexpr uint64_t kOnes = 0x3f8000003f800000u;  // 1.0f twice
  return ((xy & 0x7fffffff7fffffffu) | ((zw & 0xffffffff7fffffffu) ^ (kOnes & 0xffffffff00000000u)) | (sxy ^ kOnes) |
          (sz ^ 0x3f800000u)) == 0;
}
bool Finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
bool Ones(const Vector3& s) {
  uint64_t xy;
  uint32_t z;
  std::memcpy(&xy, &s.x, 8);
  std::memcpy(&z, &s.z, 4);
  return ((xy ^ 0x3f8000003f800000u) | (z ^ 0x3f800000u)) == 0;
}
// A point in a turned or scaled node's parent's frame, less the node's position, into the node's
// own frame. Apart, so that the plain nodes' walk stays small enough to be taken inline.
[[gnu::noinline]] Vector3 TurnedIntoLocal(Vector3 p, const Quaternion& rotation, const Vector3& scale) {
  p = Turned(Quaternion::Inverse(rotation), p);
  // A turned node of unit scale (a role's root): a rotated value, never a signalling NaN, divided by
  // 1 is itself.
  if (Ones(scale)) return p;
  auto inv = [](float v, float s) { return s != 0 ? v / s : 0.0f; };
  return {inv(p.x, scale.x), inv(p.y, scale.y), inv(p.z, scale.z)};
}
}  // namespace

Vector3 Node::InverseTransformPoint(Vector3 world) const {
  Vector3 p = parent_ ? parent_->InverseTransformPoint(world) : world;
  p = p - localPosition_;
  if (Plain(localRotation_, localScale_) && Finite(p)) return {p.x + 0.0f, p.y + 0.0f, p.z + 0.0f};
  return TurnedIntoLocal(p, localRotation_, localScale_);
}

Vector3 Node::InverseTransformVector(Vector3 world) const {
  Vector3 v = parent_ ? parent_->InverseTransformVector(world) : world;
  v = Quaternion::Inverse(localRotation_) * v;
  auto inv = [](float a, float s) { return s != 0 ? a / s : 0.0f; };
  return {inv(v.x, localScale_.x), inv(v.y, localScale_.y), inv(v.z, localScale_.z)};
}

void Node::Translate(Vector3 delta, bool worldSpace) {
  SetPosition(position() + (worldSpace ? delta : rotation() * delta));
}

void Node::Rotate(Vector3 eulerDeg, bool worldSpace) {
  Quaternion r = Quaternion::Euler(eulerDeg);
  if (worldSpace)
    SetRotation(r * rotation());
  else
    SetLocalRotation(localRotation_ * r);
}

void Node::LookAt(Vector3 worldTarget, Vector3 up) {
  Vector3 d = worldTarget - position();
  if (d.sqrMagnitude() > 0) SetRotation(Quaternion::LookRotation(d, up));
}

void Node::ForgetComponent(const Component& c) {
  ++componentsVersion_;
  for (int k = 0; k < 3; ++k)
    if (c.hearsTrigger(k)) UnhearTrigger(k);
}

void Node::ReserveMore(size_t components, size_t children) {
  // Up to four, the first one added makes room for all (Attach, Context::CreateNode).
  if (const size_t n = components_.size() + components; n > 4 && n > components_.capacity()) components_.reserve(n);
  if (const size_t n = children_.size() + children; n > 4 && n > children_.capacity()) children_.reserve(n);
}

Component& Node::Attach(std::unique_ptr<Component> c) {
  Component& ref = *c;
  c->node_ = this;
  c->kindMark_ = c->kindMark();
  kindMarks_ |= c->kindMark_;
  if (c->kindMark_ & kLayoutKindMark) {
    MarkLayoutDirty();
    // A watched child was laid out in the empty rectangle of a parent without one: from now on
    // it is laid out in this one.
    for (auto& ch : children_)
      if (ch->layoutWatched_) ch->TellLayoutWatch();
  }
  context().Register(c.get());
  // Nodes of designer data carry a few components each: room for four at once, not regrown one by one.
  if (components_.size() == components_.capacity()) components_.reserve(std::max<size_t>(4, 2 * components_.size()));
  components_.push_back(std::move(c));
  ++componentsVersion_;
  for (int k = 0; k < 3; ++k)
    if (ref.hearsTrigger(k)) ++triggerHearers_[k];
  context().AttachComponent(*this, ref);
  return ref;
}

}  // namespace engine
