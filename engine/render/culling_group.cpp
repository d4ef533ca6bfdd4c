#include "engine/render/culling_group.h"

#include <algorithm>

#include "engine/render/camera.h"

namespace engine {

CullingGroup::CullingGroup(Context& ctx) : ctx_(ctx) { ctx_.Service<CullingSystem>().Add(this); }

CullingGroup::~CullingGroup() { Dispose(); }

void CullingGroup::Dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (auto* s = ctx_.FindService<CullingSystem>()) s->Remove(this);
}

void CullingGroup::SetBoundingSpheres(const BoundingSphere* spheres, int capacity) {
  spheres_ = spheres;
  capacity_ = spheres ? std::max(capacity, 0) : 0;
  if (count_ > capacity_) SetBoundingSphereCount(capacity_);
}

void CullingGroup::SetBoundingSphereCount(int count) {
  if (count < 0) count = 0;
  if (count > capacity_) {
    log::ErrorF("CullingGroup sphere count {0} exceeds the array of {1}", count, capacity_);
    count = capacity_;
  }
  count_ = count;
  // Indices beyond the count forget their state: a sphere moved in starts invisible.
  if (static_cast<int>(visible_.size()) > count_) visible_.resize(count_);
  while (static_cast<int>(visible_.size()) < count_) visible_.push_back(0);
}

bool CullingGroup::IsVisible(int i) const { return i >= 0 && i < count_ && visible_[i]; }

void CullingGroup::MoveState(int from, int to) {
  if (from < 0 || from >= count_ || to < 0 || to >= count_) return;
  visible_[static_cast<size_t>(to)] = visible_[static_cast<size_t>(from)];
}

int CullingGroup::QueryIndices(bool visible, int* result, int capacity, int firstIndex) const {
  int n = 0;
  for (int i = std::max(firstIndex, 0); i < count_ && n < capacity; ++i)
    if (static_cast<bool>(visible_[i]) == visible) result[n++] = i;
  return n;
}

void CullingGroup::Evaluate() {
  if (disposed_ || !spheres_) return;
  Camera* cam = camera_.get();
  if (!cam || !cam->isActiveAndEnabled()) return;
  CameraView view = cam->View();
  for (int i = 0; i < count_; ++i) {
    const BoundingSphere& s = spheres_[i];
    bool now = view.SphereVisible(s.position, s.radius);
    bool was = visible_[i] != 0;
    if (now == was) continue;
    visible_[i] = now;
    if (onStateChanged) {
      CullingGroupEvent e;
      e.index = i;
      e.isVisible = now;
      e.wasVisible = was;
      onStateChanged(e);
      if (disposed_) return;
      if (i >= count_) break;
    }
  }
}

void CullingSystem::Remove(CullingGroup* g) {
  auto it = std::find(groups_.begin(), groups_.end(), g);
  if (it == groups_.end()) return;
  if (evaluating_)
    *it = nullptr;
  else
    groups_.erase(it);
}

void CullingSystem::OnLateUpdate() {
  evaluating_ = true;
  for (size_t i = 0; i < groups_.size(); ++i)
    if (groups_[i]) groups_[i]->Evaluate();
  evaluating_ = false;
  groups_.erase(std::remove(groups_.begin(), groups_.end(), nullptr), groups_.end());
}

}  // namespace engine
