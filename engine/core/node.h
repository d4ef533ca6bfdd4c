#pragma once
// Scene nodes: a hierarchy with a transform, an active flag, a tag, a layer and components.
// The world pose is cached per node and recomputed on the first read after a local change of the
// node or of an ancestor (a change marks the subtree; a marked node's subtree is all marked).
// Along a chain of uniform scales it is a position, rotation and scale, applied as the ancestors'
// own rotations and scales would be; a non-uniform scale on the chain needs the matrix.
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/cached_cast.h"
#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/matrix.h"
#include "engine/math/quaternion.h"
#include "engine/math/same_bits.h"
#include "engine/math/vector.h"

namespace engine {

class Scene;

class Node : public Object {
 public:
  ~Node() override;

  const std::string& name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  const std::string& tag() const { return tag_; }
  void SetTag(std::string t) { tag_ = std::move(t); }
  bool CompareTag(std::string_view t) const { return tag_ == t; }
  // The template this node's tree was instantiated from ("" for a node built otherwise), kept
  // through renames: the pool takes a node that it did not make back into that template's pool.
  const std::string& templateName() const { return templateName_; }
  void SetTemplateName(std::string t) { templateName_ = std::move(t); }
  int layer() const { return layer_; }
  void SetLayer(int layer);
  void SetLayerRecursively(int layer);

  // Activity.
  bool activeSelf() const { return activeSelf_; }
  bool activeInHierarchy() const { return activeInHierarchy_; }
  void SetActive(bool on);

  // Hierarchy.
  Node* parent() const { return parent_; }
  Node* root();
  Scene* scene() const { return scene_; }
  size_t childCount() const { return children_.size(); }
  Node* child(size_t i) const { return i < children_.size() ? children_[i].get() : nullptr; }
  // Re-parents; with worldPositionStays the world pose is kept, else the local pose.
  // A null parent makes the node a root of its scene.
  void SetParent(Node* parent, bool worldPositionStays = true);
  int siblingIndex() const;
  void SetSiblingIndex(int index);
  void SetAsFirstSibling() { SetSiblingIndex(0); }
  void SetAsLastSibling() { SetSiblingIndex(1 << 30); }
  bool IsChildOf(const Node* other) const;
  // Finds a descendant by "a/b/c" path of names.
  Node* Find(std::string_view path) const;
  Node* FindChildRecursive(std::string_view name) const;
  std::string path() const;

  // Transform.
  Vector3 localPosition() const { return localPosition_; }
  Quaternion localRotation() const { return localRotation_; }
  Vector3 localScale() const { return localScale_; }
  // Setting the value a field already holds (bit for bit) marks nothing: scripts set poses every
  // frame, and a mark walks the subtree and sends its colliders and renderers to be synced.
  void SetLocalPosition(Vector3 p) {
    if (SameBits(p, localPosition_)) return;
    if ((kindMarks_ & kLayoutKindMark) && (p.x != localPosition_.x || p.y != localPosition_.y)) MarkLayoutDirty();
    localPosition_ = p;
    MarkWorldDirty();
  }
  void SetLocalRotation(Quaternion q) { SetNormalizedLocalRotation(q.normalized()); }
  void SetLocalScale(Vector3 s) {
    if (SameBits(s, localScale_)) return;
    localScale_ = s;
    MarkWorldDirty();
  }
  // Moves on whenever the world pose or the layer may change; never 0. A node that is not dirty and
  // still has the stamp read with its pose still has that pose, so watchers need not read it again.
  uint32_t poseStamp() const { return poseStamp_; }
  bool PoseUnchangedSince(uint32_t stamp) const { return !worldDirty_ && stamp == poseStamp_; }
  Vector3 localEulerAngles() const { return localRotation_.eulerAngles(); }
  void SetLocalEulerAngles(Vector3 e) { SetLocalRotation(Quaternion::Euler(e)); }

  Vector3 position() const {
    World();
    return worldPosition_;
  }
  void SetPosition(Vector3 p);
  Quaternion rotation() const {
    World();
    return worldRotation_;
  }
  void SetRotation(Quaternion q);
  Vector3 eulerAngles() const { return rotation().eulerAngles(); }
  void SetEulerAngles(Vector3 e) { SetRotation(Quaternion::Euler(e)); }
  Vector3 lossyScale() const {
    World();
    return worldScale_;
  }
  // Local-to-world, the ancestors' transforms applied in turn.
  Matrix4x4 localToWorldMatrix() const;
  void SetPositionAndRotation(Vector3 p, Quaternion q) {
    SetPosition(p);
    SetRotation(q);
  }

  Vector3 forward() const { return rotation() * Vector3::forward(); }
  Vector3 right() const { return rotation() * Vector3::right(); }
  Vector3 up() const { return rotation() * Vector3::up(); }
  void SetForward(Vector3 f) { SetRotation(Quaternion::LookRotation(f)); }

  Vector3 TransformPoint(Vector3 local) const {
    World();
    return worldUniform_ ? worldRotation_ * Vector3::Scale(worldScale_, local) + worldPosition_ : worldMatrix_.MultiplyPoint3x4(local);
  }
  Vector3 InverseTransformPoint(Vector3 world) const;
  Vector3 TransformDirection(Vector3 local) const { return rotation() * local; }
  Vector3 InverseTransformDirection(Vector3 world) const { return Quaternion::Inverse(rotation()) * world; }
  Vector3 TransformVector(Vector3 local) const {
    World();
    return worldUniform_ ? worldRotation_ * Vector3::Scale(worldScale_, local) : worldMatrix_.MultiplyVector(local);
  }
  Vector3 InverseTransformVector(Vector3 world) const;
  void Translate(Vector3 delta, bool worldSpace = false);
  void Rotate(Vector3 eulerDeg, bool worldSpace = false);
  void LookAt(Vector3 worldTarget, Vector3 up = Vector3::up());

  // Components.
  template <class T, class... A>
  T& AddComponent(A&&... args) {
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    T& ref = *c;
    Attach(std::move(c));
    return ref;
  }
  Component& AddComponent(std::unique_ptr<Component> c) { return Attach(std::move(c)); }

  // The first component of (or implementing) T on this node, destroyed ones skipped.
  template <class T>
  T* GetComponent() const {
    if constexpr (requires { T::kNodeMark; }) {
      if (!(kindMarks_ & T::kNodeMark)) return nullptr;
      for (auto& c : components_)
        if (!c->destroyRequested() && (c->kindMark_ & T::kNodeMark))
          if (auto* t = CachedCast<T>(c.get())) return t;
    } else {
      for (auto& c : components_)
        if (!c->destroyRequested())
          if (auto* t = CachedCast<T>(c.get())) return t;
    }
    return nullptr;
  }
  template <class T>
  void GetComponents(std::vector<T*>& out) const {
    if constexpr (requires { T::kNodeMark; })
      if (!(kindMarks_ & T::kNodeMark)) return;
    for (auto& c : components_)
      if (!c->destroyRequested())
        if (auto* t = CachedCast<T>(c.get())) out.push_back(t);
  }
  // The kind marks of every component ever attached (a hint: a set bit may be a destroyed one).
  uint32_t kindMarks() const { return kindMarks_; }
  template <class T>
  T* GetComponentInChildren(bool includeInactive = false) const {
    if (!includeInactive && !activeInHierarchy_) return nullptr;
    if (auto* t = GetComponent<T>()) return t;
    for (auto& ch : children_)
      if (auto* t = ch->GetComponentInChildren<T>(includeInactive)) return t;
    return nullptr;
  }
  template <class T>
  void GetComponentsInChildren(std::vector<T*>& out, bool includeInactive = false) const {
    if (!includeInactive && !activeInHierarchy_) return;
    GetComponents<T>(out);
    for (auto& ch : children_) ch->GetComponentsInChildren<T>(out, includeInactive);
  }
  template <class T>
  T* GetComponentInParent() const {
    for (const Node* n = this; n; n = n->parent_)
      if (auto* t = n->GetComponent<T>()) return t;
    return nullptr;
  }
  const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
  // Room for this many more components and children at once, where adding them one by one would
  // grow the lists more than once (a tree built from data knows its counts).
  void ReserveMore(size_t components, size_t children);
  // Moves on whenever a component is attached, asked to be destroyed or removed: a cache built
  // from components() stays valid while this reads the same.
  uint32_t componentsVersion() const { return componentsVersion_; }
  // Whether a component here may handle triggers of a kind (0 enter, 1 stay, 2 exit): none once
  // every one of them showed it has no handler of its own (see Component::hearsTriggerStay).
  bool mayHearTrigger(int kind) const { return triggerHearers_[kind] != 0; }

  // The UI layout pass skips a subtree that is unmarked and sits in the same parent rectangle as
  // when it was last laid out. Whatever may change a layout marks its node; a mark goes up to the
  // first marked ancestor, so an unmarked node has an unmarked subtree, except below a hidden
  // node: the pass clears its mark alone and the marks under it wait until it is shown.
  static constexpr uint32_t kLayoutKindMark = 1u;  // the rect transform's kind mark (engine/ui)
  // A node holding a component of this kind (a collider) tells its context's PoseWatcher each
  // time its pose stamp moves on. Engine marks count up from the bottom (the UI's bits 0-8, these
  // watch marks bits 16 and 17, the figures' bit 18), game marks down from bit 31.
  static constexpr uint32_t kPoseWatchKindMark = 1u << 16;
  // The same for a navigation obstacle, told to the context's obstacle watcher.
  static constexpr uint32_t kObstacleWatchKindMark = 1u << 17;
  // The watcher's own number for this node (-1 until it sets one), for it to read when told.
  int32_t poseWatchIndex() const { return poseWatchIndex_; }
  void SetPoseWatchIndex(int32_t i) { poseWatchIndex_ = i; }
  void MarkLayoutDirty() {
    for (Node* n = this; n && !n->layoutDirty_; n = n->parent_) {
      n->layoutDirty_ = true;
      if (n->layoutWatched_) n->TellLayoutWatch();
    }
  }
  bool layoutDirty() const { return layoutDirty_; }
  // Watched, the node tells its context's LayoutWatch (engine/core/layout_watch.h) once.
  void SetLayoutWatched(bool on) { layoutWatched_ = on; }
  bool layoutWatched() const { return layoutWatched_; }
  bool LaidOutIn(float x, float y, float w, float h) const {
    return !layoutDirty_ && layoutRect_[0] == x && layoutRect_[1] == y && layoutRect_[2] == w && layoutRect_[3] == h;
  }
  void SetLaidOutIn(float x, float y, float w, float h) {
    layoutDirty_ = false;
    layoutRect_[0] = x;
    layoutRect_[1] = y;
    layoutRect_[2] = w;
    layoutRect_[3] = h;
  }
  // Unmarks the path from here up to top, an ancestor or this node: a move that leaves the pass
  // nothing to do takes back the marks it set.
  void ClearLayoutMarksUpTo(Node& top);
  // Asks the cache for the fields a walk of the tree reads first (activity, components, children,
  // local pose), so a walk can overlap the misses of a node's children instead of taking them in turn.
  void PrefetchForWalk() const {
    __builtin_prefetch(&activeSelf_);
    __builtin_prefetch(&components_);
    __builtin_prefetch(&localPosition_);
  }

 private:
  friend class Context;
  friend class Component;
  friend class Scene;
  Node() = default;
  Component& Attach(std::unique_ptr<Component> c);
  void UpdateActiveInHierarchy();
  void World() const {
    if (worldDirty_) RefreshWorld();
  }
  void RefreshWorld() const;
  void MarkWorldDirty() {
    if (!worldDirty_) MarkSubtreeDirty();
  }
  void MarkSubtreeDirty();
  void SetNormalizedLocalRotation(Quaternion q) {
    if (SameBits(q, localRotation_)) return;
    localRotation_ = q;
    MarkWorldDirty();
  }
  void BumpPoseStamp() {
    if (++poseStamp_ == 0) poseStamp_ = 1;
    if (kindMarks_ & (kPoseWatchKindMark | kObstacleWatchKindMark)) TellPoseWatcher();
  }
  void TellPoseWatcher();
  void TellLayoutWatch();
  void BumpComponentsVersion() { ++componentsVersion_; }
  void UnhearTrigger(int kind) {
    if (triggerHearers_[kind]) --triggerHearers_[kind];
  }
  void ForgetComponent(const Component& c);

  std::string name_;
  std::string tag_ = "Untagged";
  std::string templateName_;
  int layer_ = 0;
  bool activeSelf_ = true;
  bool activeInHierarchy_ = false;
  bool layoutDirty_ = false;
  bool layoutWatched_ = false;  // in the byte before the rectangle, read with the mark
  float layoutRect_[4] = {};
  Node* parent_ = nullptr;
  Scene* scene_ = nullptr;
  uint32_t rootIndex_ = 0;  // its place in the scene's root list when it became a root (a hint)
  bool keepAcrossLoads_ = false;
  std::vector<std::unique_ptr<Node>> children_;
  std::vector<std::unique_ptr<Component>> components_;
  Vector3 localPosition_;
  Quaternion localRotation_;
  Vector3 localScale_ = Vector3::one();
  uint32_t kindMarks_ = 0;
  uint32_t componentsVersion_ = 0;
  uint32_t triggerHearers_[3] = {};  // components still hearing each trigger kind
  // The world pose, valid while not dirty.
  mutable bool worldDirty_ = true;
  // A child refreshed its pose since the last mark reached the children: while this is off every
  // child is marked, and a mark need not visit them (they lie all over the heap).
  mutable bool childRefreshed_ = false;
  uint32_t poseStamp_ = 1;
  int32_t poseWatchIndex_ = -1;
  mutable bool worldUniform_ = true;  // every scale from the root down to here is uniform
  mutable Vector3 worldPosition_;
  mutable Quaternion worldRotation_;
  mutable Vector3 worldScale_ = Vector3::one();
  mutable Matrix4x4 worldMatrix_;  // valid when not worldUniform_
};

template <class T>
T* Component::GetComponent() const {
  return node_->GetComponent<T>();
}

}  // namespace engine
