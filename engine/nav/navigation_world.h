#pragma once
// The context's navigation mesh (ctx.Service<NavigationWorld>()), built with Recast and queried
// with Detour.
//
// Model. A level hands in its ground grid (cells walkable or blocked) and optionally fixed box
// obstacles; the mesh is flat at the grid's ground height, kept agentRadius away from blocked
// space, and split into tiles. Run-time obstacles (NavMeshObstacle components, or AddObstacle)
// are counted into a voxel raster; a change marks the tiles it touches and only those are rebuilt,
// before the next query or agent step and at the start of every frame (OnPreUpdate).
// Agents (NavMeshAgent) move along the mesh every frame in OnPostUpdate, after Update.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/nav/nav_types.h"

namespace engine {

class NavMeshAgent;
class NavMeshObstacle;

class NavigationWorld : public System {
 public:
  static constexpr int kAllAreas = -1;

  explicit NavigationWorld(Context& ctx);
  ~NavigationWorld() override;
  NavigationWorld(const NavigationWorld&) = delete;
  NavigationWorld& operator=(const NavigationWorld&) = delete;

  int Order() const override { return 90; }
  void OnPreUpdate() override;   // obstacle movement, pending tile rebuilds
  void OnPostUpdate() override;  // agents move

  // Builds the whole mesh from a grid (replacing any earlier one). False, with a logged error and
  // no mesh, for a malformed grid or settings.
  bool Build(const NavGrid& grid, const NavMeshBuildSettings& settings = {},
             std::span<const NavObstacleShape> fixedObstacles = {});
  // The same, first looking in a baked file (written by SaveBaked): when it holds the polygons of
  // this very raster (grid, fixed and run-time obstacles, settings) they are placed as they are;
  // when it is missing, broken or was made for another raster the mesh is built as above, with a
  // logged warning naming the file.
  bool Build(const NavGrid& grid, const NavMeshBuildSettings& settings, std::span<const NavObstacleShape> fixedObstacles,
             const std::string& bakedFile);
  // Writes the present whole build's polygons (not the tiles rebuilt since) for Build to read
  // back; false, logged, without a mesh or when the file cannot be written.
  bool SaveBaked(const std::string& path) const;
  // Whether the present mesh's whole build was read from a baked file.
  bool builtFromBaked() const;
  void Clear();
  bool hasNavMesh() const;
  const NavMeshBuildSettings& settings() const;
  float groundHeight() const;

  // Run-time obstacles: an id (> 0) to update or remove it later. Kept across builds.
  int AddObstacle(const NavObstacleShape& shape);
  void UpdateObstacle(int id, const NavObstacleShape& shape);
  void RemoveObstacle(int id);
  size_t obstacleCount() const;
  // Rebuilds the tiles that changes touched; gives how many were rebuilt.
  int ApplyChanges();
  int pendingTileCount() const;
  // Moves on whenever the mesh changes (a build or rebuilt tiles).
  uint32_t version() const;

  // Nearest point on the mesh within maxDistance of source.
  bool SamplePosition(Vector3 source, NavMeshHit& hit, float maxDistance, int areaMask = kAllAreas);
  // A path between two points (each first moved onto the mesh within pathQueryExtents). True for
  // a complete path and for a partial one that ends as near the target as the mesh allows.
  bool CalculatePath(Vector3 source, Vector3 target, int areaMask, NavMeshPath& path);
  // The nearest boundary of the mesh around source.
  bool FindClosestEdge(Vector3 source, NavMeshHit& hit, int areaMask = kAllAreas);
  // Walks the mesh from source towards target; true when a boundary stops it (hit.position).
  bool Raycast(Vector3 source, Vector3 target, NavMeshHit& hit, int areaMask = kAllAreas);

  size_t agentCount() const;

  // Used by the components.
  void Register(NavMeshAgent& a);
  void Unregister(NavMeshAgent& a);
  void Register(NavMeshObstacle& o);
  void Unregister(NavMeshObstacle& o);
  void ForgetRest(const NavMeshObstacle& o);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  void StepAgent(NavMeshAgent& a, float dt);
  void ObstacleNodeMoved(const Node& n);
  Context& ctx_;
  std::unique_ptr<Impl> impl_;
};

// Static helpers in the platform's style, on a context's navigation world.
struct NavMesh {
  static constexpr int AllAreas = -1;
  static NavigationWorld& World(Context& ctx) { return ctx.Service<NavigationWorld>(); }
  static bool SamplePosition(Context& ctx, Vector3 source, NavMeshHit& hit, float maxDistance,
                             int areaMask = AllAreas) {
    return World(ctx).SamplePosition(source, hit, maxDistance, areaMask);
  }
  static bool CalculatePath(Context& ctx, Vector3 source, Vector3 target, int areaMask, NavMeshPath& path) {
    return World(ctx).CalculatePath(source, target, areaMask, path);
  }
  static bool FindClosestEdge(Context& ctx, Vector3 source, NavMeshHit& hit, int areaMask = AllAreas) {
    return World(ctx).FindClosestEdge(source, hit, areaMask);
  }
  static bool Raycast(Context& ctx, Vector3 source, Vector3 target, NavMeshHit& hit, int areaMask = AllAreas) {
    return World(ctx).Raycast(source, target, hit, areaMask);
  }
};

}  // namespace engine
