#pragma once
// Value types of the navigation mesh: build input, obstacle shapes, query results and paths.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/math/quaternion.h"
#include "engine/math/vector.h"

namespace engine {

// A level's ground as a grid of square cells on the x-z plane.
struct NavGrid {
  int width = 0;   // cells along x
  int height = 0;  // cells along z
  Vector3 origin;  // centre of cell (0, 0); its y is the ground height
  float cellSize = 1;
  // width * height flags, row by row (z), non-zero = walkable: walkable[z * width + x].
  std::span<const uint8_t> walkable;
};

// A blocking shape on the ground: a box (any rotation) or an upright cylinder.
struct NavObstacleShape {
  enum class Kind { Box, Cylinder };
  Kind kind = Kind::Box;
  Vector3 center;
  Vector3 halfExtents{0.5f, 0.5f, 0.5f};  // box
  Quaternion rotation;                     // box
  float radius = 0.5f;                     // cylinder
  float height = 1.0f;                     // cylinder, centred on `center`
  static NavObstacleShape Box(Vector3 center, Vector3 halfExtents, Quaternion rotation = {}) {
    NavObstacleShape s;
    s.center = center;
    s.halfExtents = halfExtents;
    s.rotation = rotation;
    return s;
  }
  static NavObstacleShape Cylinder(Vector3 center, float radius, float height) {
    NavObstacleShape s;
    s.kind = Kind::Cylinder;
    s.center = center;
    s.radius = radius;
    s.height = height;
    return s;
  }
};

struct NavMeshBuildSettings {
  // The one agent kind the mesh is built for: walkable space keeps this far from anything blocked.
  float agentRadius = 0.5f;
  float agentHeight = 2.0f;
  float agentClimb = 0.4f;
  // Voxel size of the build on the ground plane; cell edges should fall on voxel edges.
  float voxelSize = 0.25f;
  float voxelHeight = 0.2f;
  // Tile edge in voxels: an obstacle change rebuilds only the tiles it touches.
  int tileSize = 48;
  // Search node pool of path queries.
  int maxPathNodes = 4096;
  // How far path ends are looked for around off-mesh start and end points (half box).
  Vector3 pathQueryExtents{3.0f, 2.0f, 3.0f};
  // How far an agent being enabled or warped may be moved to reach the mesh.
  float agentSnapDistance = 5.0f;
  // Closest-edge searches give up beyond this distance.
  float edgeSearchRadius = 50.0f;
};

struct NavMeshHit {
  Vector3 position;
  Vector3 normal;
  float distance = 0;
  int mask = 0;  // area bits of the polygon
  bool hit = false;
};

enum class NavMeshPathStatus { PathComplete = 0, PathPartial = 1, PathInvalid = 2 };

// Room for N values that a query writes before anything reads them: made without being filled
// (every agent and mover makes a path or two when loaded), copied whole.
template <class T, size_t N>
class UnfilledArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  UnfilledArray() : p_(static_cast<T*>(::operator new(sizeof(T) * N))) {}
  ~UnfilledArray() { ::operator delete(p_); }
  UnfilledArray(const UnfilledArray& o) : UnfilledArray() { *this = o; }
  UnfilledArray(UnfilledArray&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  UnfilledArray& operator=(const UnfilledArray& o) {
    if (this == &o || !o.p_) return *this;
    if (!p_) p_ = static_cast<T*>(::operator new(sizeof(T) * N));
    std::memcpy(p_, o.p_, sizeof(T) * N);
    return *this;
  }
  UnfilledArray& operator=(UnfilledArray&& o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  T* data() { return p_; }
  const T* data() const { return p_; }
  T& operator[](size_t i) { return p_[i]; }
  const T& operator[](size_t i) const { return p_[i]; }
  static constexpr size_t size() { return N; }

 private:
  T* p_;
};

// A reusable path: storage is made once with the object, queries refill it.
class NavMeshPath {
 public:
  static constexpr int kMaxPolys = 1024;
  static constexpr int kMaxCorners = 256;

  NavMeshPath();
  NavMeshPathStatus status() const { return status_; }
  int cornerCount() const { return cornerCount_; }
  std::span<const Vector3> corners() const { return {corners_.data(), static_cast<size_t>(cornerCount_)}; }
  // Copies the first corners into `out`; returns how many were written.
  int GetCornersNonAlloc(std::span<Vector3> out) const;
  void ClearCorners();
  // Length along the corners.
  float length() const;

 private:
  friend class NavigationWorld;
  friend class NavMeshAgent;
  UnfilledArray<Vector3, kMaxCorners> corners_;
  UnfilledArray<uint32_t, kMaxPolys> polys_;
  int cornerCount_ = 0;
  int polyCount_ = 0;
  NavMeshPathStatus status_ = NavMeshPathStatus::PathInvalid;
  uint32_t meshVersion_ = 0;
  Vector3 end_;
};

}  // namespace engine
