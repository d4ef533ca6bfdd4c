#include "engine/render/culling_group.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "engine/math/same_bits.h"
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
  Unvouch();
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
  room_.resize(static_cast<size_t>(count_), -1.0f);
  seen_.resize(static_cast<size_t>(count_));
  Unvouch();
}

void CullingGroup::Forget() {
  for (float& r : room_) r = -1;
  Unvouch();
}

CullingGroup::ViewShape CullingGroup::ViewShape::Of(const CameraView& v) {
  ViewShape s;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) s.m[r][c] = v.m[r][c];
  s.halfHeight = v.halfHeight;
  s.aspect = v.aspect;
  s.nearClip = v.nearClip;
  s.farClip = v.farClip;
  s.orthographic = v.orthographic;
  return s;
}

bool CullingGroup::ViewShape::Matches(const CameraView& v) const {
  return SameBits(m, v.m) && SameBits(halfHeight, v.halfHeight) && SameBits(aspect, v.aspect) &&
         SameBits(nearClip, v.nearClip) && SameBits(farClip, v.farClip) && orthographic == v.orthographic;
}

namespace {
// How fast each of the test's conditions can move per unit of camera travel (at least 1e-30), the
// same for every sphere of a view. A camera step d moves a point's coordinate k by at most
// |row k| * |d|, and the perspective half sizes by halfHeight (* aspect) times the depth's move.
struct FlipRates {
  double rate[4];
  static FlipRates Of(const CameraView& view) {
    double row[3];
    for (int k = 0; k < 3; ++k)
      row[k] = std::sqrt(double(view.m[k][0]) * view.m[k][0] + double(view.m[k][1]) * view.m[k][1] +
                         double(view.m[k][2]) * view.m[k][2]);
    const double kx = view.orthographic ? 0.0 : std::fabs(double(view.halfHeight) * view.aspect);
    const double ky = view.orthographic ? 0.0 : std::fabs(double(view.halfHeight));
    const double rate[4] = {row[2], row[2], row[0] + kx * row[2], row[1] + ky * row[2]};
    FlipRates f;
    for (int k = 0; k < 4; ++k) f.rate[k] = std::fmax(rate[k], 1e-30);
    return f;
  }
};

bool VisibleWithin(const CameraView& view, const FlipRates& rates, Vector3 c, float r, float& budget) {
  const bool visible = view.SphereVisible(c, r);
  // The same camera-space point the test used; then, in double, each of the test's conditions
  // with its distance from flipping.
  const Vector3 v = view.ToCamera(c);
  const double nearC = view.nearClip, farC = view.farClip, rr = r;
  double hw = double(view.halfHeight) * view.aspect, hh = view.halfHeight;
  if (!view.orthographic) {
    const double z = std::fmax(double(v.z) + rr, nearC);
    hw *= z;
    hh *= z;
  }
  const double slack[4] = {double(v.z) + rr - nearC, farC - (double(v.z) - rr), hw + rr - std::fabs(double(v.x)),
                           hh + rr - std::fabs(double(v.y))};
  // A distance is not below +0 (or NaN, which leaves the room as it is): the comparisons answer
  // as fmin and fmax would, without their calls.
  double room = visible ? HUGE_VAL : 0.0;
  for (int k = 0; k < 4; ++k) {
    const double d = std::fabs(slack[k]) / rates.rate[k];
    if (visible)
      room = d < room ? d : room;  // every condition must keep holding
    else if (slack[k] < 0)
      room = d > room ? d : room;  // one failing condition that keeps failing is enough
  }
  // Room for the float test's rounding (both at the last test and the next), and for the float
  // distance the group compares against.
  const double size = std::fabs(double(v.x)) + std::fabs(double(v.y)) + std::fabs(double(v.z)) +
                      std::fabs(double(c.x)) + std::fabs(double(c.y)) + std::fabs(double(c.z)) +
                      std::fabs(double(view.position.x)) + std::fabs(double(view.position.y)) +
                      std::fabs(double(view.position.z)) + std::fabs(rr) + std::fabs(nearC) + std::fabs(farC) +
                      std::fabs(hw) + std::fabs(hh) + 1.0;
  room = room * (1 - 1e-5) - 1e-5 * size;
  budget = room > 0 && room < 1e30 ? static_cast<float>(room) : -1.0f;
  return visible;
}
}  // namespace

bool SphereVisibleWithin(const CameraView& view, Vector3 c, float r, float& budget) {
  return VisibleWithin(view, FlipRates::Of(view), c, r, budget);
}

namespace {
// Takes `went` off every room and gives how many ran out (not above 0), and into `leastBits` the
// least room left above 0 as its bits (INT32_MAX: none): positive floats order as their bits do,
// and in this form the sweep goes many rooms at a time.
int SweepRooms(float* rooms, int n, float went, int32_t& leastBits) {
  int out = 0;
  int32_t least = INT32_MAX;
  for (int i = 0; i < n; ++i) {
    const float left = rooms[i] - went;
    rooms[i] = left;
    int32_t bits;
    std::memcpy(&bits, &left, sizeof bits);
    const int32_t isOut = -static_cast<int32_t>(!(left > 0));
    out -= isOut;
    const int32_t key = (bits & ~isOut) | (isOut & INT32_MAX);
    least = least < key ? least : key;
  }
  leastBits = least;
  return out;
}
}  // namespace

bool CullingGroup::IsVisible(int i) const { return i >= 0 && i < count_ && visible_[i]; }

void CullingGroup::MoveState(int from, int to) {
  if (from < 0 || from >= count_ || to < 0 || to >= count_) return;
  visible_[static_cast<size_t>(to)] = visible_[static_cast<size_t>(from)];
  room_[static_cast<size_t>(to)] = room_[static_cast<size_t>(from)];
  seen_[static_cast<size_t>(to)] = seen_[static_cast<size_t>(from)];
  Unvouch();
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
  // Nothing to look at: what a pass would keep is made afresh once spheres come (they start with
  // no room).
  if (count_ == 0) return;
  // The camera's own view, read in place; a copy is taken before a callback, which may move or
  // destroy the camera while the pass goes on with the view it began with.
  const CameraView* view = &cam->View();
  if (!shapeKnown_ || !shape_.Matches(*view)) {
    Forget();
    shape_ = ViewShape::Of(*view);
    shapeKnown_ = true;
  }
  const Vector3 at = view->position;
  const float dx = at.x - passPosition_.x, dy = at.y - passPosition_.y, dz = at.z - passPosition_.z;
  const float d2 = dx * dx + dy * dy + dz * dz;
  // Every sphere as last looked at: each keeps its copy's comparison until a callback, which may
  // rewrite any of them. An owner that tells its writes has the array compared only after one.
  bool allSeen = false;
  if (passValid_) {
    if (tellsWrites_ && !written_) {
      allSeen = true;
    } else if (std::memcmp(spheres_, seen_.data(), sizeof(BoundingSphere) * static_cast<size_t>(count_)) == 0) {
      allSeen = true;
      written_ = false;
    }
  }
  if (allSeen && ((dx == 0 && dy == 0 && dz == 0) || (passRoom_ > 0 && d2 < passRoom_ * passRoom_))) return;
  // Rooms are kept from the last pass's position: from here on they are shorter by the way the
  // camera came (rounded up, and by a little more).
  const float went = std::sqrt(d2) * (1 + 1e-5f) + 1e-6f;
  passValid_ = false;
  passBroken_ = false;
  float least = HUGE_VALF;
  // With no sphere moved, every room shrinks by the way the camera came in one sweep, and only the
  // spheres from the first to the last whose room ran out are looked at one by one (all after a
  // callback, which may rewrite any): the rooms and the least of them come out as a look at every
  // sphere would leave them.
  const bool swept = allSeen;
  int first = 0, last = count_ - 1;
  std::optional<CameraView> held;
  std::optional<FlipRates> rates;  // made at the pass's first test
  if (swept) {
    float* rooms = room_.data();
    const int n = count_;
    int32_t leastBits = INT32_MAX;
    const int out = SweepRooms(rooms, n, went, leastBits);
    if (leastBits != INT32_MAX) std::memcpy(&least, &leastBits, sizeof least);
    if (out == 0) {
      first = n;
    } else {
      first = 0;
      while (rooms[first] > 0) ++first;
      last = n - 1;
      while (rooms[last] > 0) --last;
    }
  }
  for (int i = first; i < count_ && (i <= last || !allSeen); ++i) {
    const BoundingSphere& s = spheres_[i];
    float& room = room_[static_cast<size_t>(i)];
    if (swept) {
      // Already brought here; a sphere a callback rewrote is looked at all the same.
      if (room > 0 && (allSeen || SameBits(s, seen_[static_cast<size_t>(i)]))) continue;
    } else if (room >= 0 && SameBits(s, seen_[static_cast<size_t>(i)])) {
      const float left = room - went;
      if (left > 0) {  // the answer cannot have changed
        room = left;
        least = std::min(least, left);
        continue;
      }
    }
    float budget = -1;
    if (!rates) rates = FlipRates::Of(*view);
    const bool now = VisibleWithin(*view, *rates, s.position, s.radius, budget);
    seen_[static_cast<size_t>(i)] = s;
    room = budget;
    least = std::min(least, budget);
    const bool was = visible_[i] != 0;
    if (now == was) continue;
    visible_[i] = now;
    if (onStateChanged) {
      if (!held) view = &held.emplace(*view);
      CullingGroupEvent e;
      e.index = i;
      e.isVisible = now;
      e.wasVisible = was;
      onStateChanged(e);
      allSeen = false;
      if (disposed_) return;
      if (i >= count_) break;
    }
  }
  // The sweep counted the room of a sphere that a callback's rewrite then had looked at again: the
  // least is that of the rooms as they now are.
  if (swept && !allSeen && count_ > 0) least = *std::min_element(room_.begin(), room_.begin() + count_);
  passPosition_ = at;
  passRoom_ = least * (1 - 1e-5f);
  passValid_ = true;
  // A change of count or state from the callback may have moved a room not yet brought to this
  // position: every sphere is tested at the next evaluation (a sphere the callback rewrote
  // differs from its copy anyway).
  if (passBroken_) Forget();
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
