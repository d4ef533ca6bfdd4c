#pragma once
// Shared between the navigation world and its components; not for other modules.
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <DetourPathCorridor.h>
#include <Recast.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/nav/nav_mesh_agent.h"
#include "engine/nav/navigation_world.h"

namespace engine {

static_assert(sizeof(dtPolyRef) == sizeof(uint32_t), "paths store 32-bit polygon references");

namespace nav {

constexpr unsigned short kWalkFlag = 1;

struct V3 {
  float v[3];
  explicit V3(Vector3 p) : v{p.x, p.y, p.z} {}
  operator float*() { return v; }
  operator const float*() const { return v; }
};
inline Vector3 ToVec(const float* f) { return {f[0], f[1], f[2]}; }

class RcLog : public rcContext {
 public:
  RcLog() : rcContext(true) {}

 protected:
  void doLog(const rcLogCategory category, const char* msg, const int len) override;
};

struct ObstacleRecord {
  NavObstacleShape shape;
  bool live = false;
  bool carved = false;  // counted into the present raster
};

// The tile meshes of one whole build (none for a tile without walkable voxels), in tile order.
struct BuiltTiles {
  std::vector<std::shared_ptr<const rcPolyMesh>> tiles;
  bool baked = false;  // read from a baked file
};

// The voxel raster a whole build starts from (fixed walkability, the counts of the obstacles live
// at the build) and the raster key worked out from it, kept in a LoadShare under every input of
// it: a client building the same level with the same obstacles copies it without a voxel test.
struct BuiltRaster {
  std::vector<uint8_t> base;
  std::vector<uint16_t> blocked;  // as the build began (a world that carves copies them first)
  std::string wholeKey;
};

// A whole build's tiles kept under the inputs of its raster too (their RasterKey, a fraction of the
// raster key's length): the raster follows from those inputs and the tiles from the raster.
// With them, each tile's Detour data as it was made (none where no tile was placed), before Detour
// links it into a mesh: a tile is placed from a copy of those very bytes.
struct RasterTiles {
  std::shared_ptr<const BuiltTiles> tiles;
  std::vector<std::vector<unsigned char>> data;
};

// A baked file (nav_baked.cpp): a whole build's tiles kept with the raster key they were made from
// (the build settings, the raster's size and its walkable voxels), so that a file made for another
// level, other obstacles or other settings is never placed.
bool WriteBaked(const std::string& path, const std::string& key, const BuiltTiles& tiles);
struct BakedRead {
  std::shared_ptr<const BuiltTiles> tiles;  // none: `problem` says why
  bool stale = false;                       // well formed, made from another key
  std::string problem;
};
BakedRead ReadBaked(const std::string& path, const std::string& key, size_t tileCount);

}  // namespace nav

// Line-aligned: a step of an agent at rest reads its first line alone.
struct alignas(64) NavMeshAgent::State {
  // What an agent's frequent questions (isOnNavMesh) read: the world it is registered with while
  // its slot is taken (the world's end frees every slot) and the mesh version seen.
  NavigationWorld* world = nullptr;
  NavigationWorld::Impl* im = nullptr;
  uint32_t version = 0;
  dtPolyRef poly = 0;
  // The last step changed nothing (standing on its path, stopped, or idle without one, with the
  // node where it put it) and none of its branches read the frame's time: while the node, the
  // mesh and the settings the step reads are as they were, the next step would change nothing
  // either. Everything else the step reads is changed only by the agent's calls, which drop it.
  struct Rest {
    bool valid = false;
    bool hasPath = false, isStopped = false;
    uint32_t stamp = 0;    // the node's pose stamp, read with its pose
    uint32_t version = 0;  // the mesh's
    float stoppingDistance = 0;
  } rest;
  dtPathCorridor corridor;
  Vector3 pos;
  Vector3 lastWritten;
  bool written = false;
  // The corners last found and what they were found from: an agent standing on its path (arrived,
  // stopped, waiting) finds the same corners every frame.
  struct Corners {
    bool valid = false;
    uint32_t version = 0;
    float pos[3] = {}, target[3] = {};
    std::vector<dtPolyRef> path;
    int count = 0;
    float verts[8 * 3] = {};
    unsigned char flags[8] = {};
  } corners;
  NavMeshPath scratch;  // a new path's, read once
  State() {
    corridor.init(NavMeshPath::kMaxPolys);
    corners.path.reserve(64);
  }
};

struct NavigationWorld::Impl {
  // Asked before every query and agent step: side by side.
  bool built = false;
  uint32_t version = 1;
  std::vector<int> dirtyTiles;
  NavMeshBuildSettings s;
  // Voxel raster of the whole map: fixed walkability and run-time obstacle counts.
  int vw = 0, vh = 0;
  float cs = 0.25f, ch = 0.2f;
  float bmin[3] = {0, 0, 0};
  float groundY = 0;
  // Fixed walkability and the raster key, never changed once built (the share's when another
  // client built the same raster). The obstacle counts are read from the raster until this world
  // first changes one: then they are this world's own copy (most levels never carve after the build).
  std::shared_ptr<const nav::BuiltRaster> raster;
  std::vector<uint16_t> ownBlocked;
  bool ownsBlocked = false;
  const uint16_t* Blocked() const { return ownsBlocked ? ownBlocked.data() : raster->blocked.data(); }
  uint16_t* WritableBlocked() {
    if (!ownsBlocked) {
      if (raster)
        ownBlocked = raster->blocked;
      else
        ownBlocked.assign(static_cast<size_t>(vw) * vh, 0);
      ownsBlocked = true;
    }
    return ownBlocked.data();
  }
  int walkableHeight = 0, walkableClimb = 0, walkableRadius = 0;
  int ts = 64, border = 0, tilesX = 0, tilesY = 0;
  std::vector<uint8_t> tileDirty;
  std::vector<uint8_t> scratch, scratch2, cells;
  // The build works in the tile's own voxels, so tiles of the same walkable voxels (the open
  // ground between pieces, mostly) get the same polygons: each pattern's polygon mesh is made once
  // per build settings and kept for the next tile of that pattern. With the context's LoadShare
  // the meshes are also found among those the other clients made (under the settings and voxels:
  // a mesh is never changed once made).
  struct TilePattern {
    uint64_t hash = 0;
    std::vector<uint8_t> cells;
    std::shared_ptr<const rcPolyMesh> mesh;
  };
  LoadShare* share = nullptr;
  std::string shareKey;  // scratch: the settings and voxels of a tile
  // While a whole build is recorded: each tile's mesh.
  std::vector<std::shared_ptr<const rcPolyMesh>>* builtTiles = nullptr;
  // The last whole build's tiles (for SaveBaked, with the raster's key), and whether they came from a file.
  std::shared_ptr<const nav::BuiltTiles> wholeTiles;
  bool fromBaked = false;
  static constexpr size_t kMaxTilePatterns = 64;
  std::vector<TilePattern> tilePatterns;
  void ForgetTilePatterns();

  dtNavMesh* mesh = nullptr;
  dtNavMeshQuery* query = nullptr;
  dtQueryFilter filter;
  nav::RcLog rc;

  std::vector<nav::ObstacleRecord> obstacles;  // index + 1 is the id
  std::vector<int> freeObstacles;
  size_t liveObstacles = 0;

  std::vector<NavMeshAgent*> agents;
  std::vector<NavMeshObstacle*> obstacleComponents;
  // Per obstacle slot, its node and that node's pose stamp when the pose was last found within
  // the threshold of the carved one (0: not since the last carve). The frame's scan reads only
  // these and the node while the stamp holds: most obstacles are walls that never move.
  struct ObstacleRest {
    const Node* node = nullptr;
    uint32_t stamp = 0;
  };
  std::vector<ObstacleRest> obstacleRest;
  // A bit per obstacle slot: the frame's scan looks at it. Clear only for a resting obstacle whose
  // node has not told of a new pose since its stamp (a stamp moves on only with a word to the
  // watcher), so the scan skips what it would have found unchanged without reading the node.
  std::vector<uint64_t> obstacleLook;
  void Look(size_t slot) {
    if ((slot >> 6) >= obstacleLook.size()) obstacleLook.resize((slot >> 6) + 1, 0);
    obstacleLook[slot >> 6] |= uint64_t{1} << (slot & 63);
  }
  void Unlook(size_t slot) {
    if ((slot >> 6) < obstacleLook.size()) obstacleLook[slot >> 6] &= ~(uint64_t{1} << (slot & 63));
  }
  bool Looked(size_t slot) const {
    return (slot >> 6) < obstacleLook.size() && ((obstacleLook[slot >> 6] >> (slot & 63)) & 1);
  }
  // The first looked-at slot at or after from (SIZE_MAX: none).
  size_t NextLook(size_t from) const {
    for (size_t w = from >> 6; w < obstacleLook.size(); ++w) {
      uint64_t bits = obstacleLook[w];
      if (w == (from >> 6)) bits &= ~uint64_t{0} << (from & 63);
      if (bits) return (w << 6) + static_cast<size_t>(__builtin_ctzll(bits));
    }
    return SIZE_MAX;
  }
  struct Watcher final : PoseWatcher {
    NavigationWorld* world = nullptr;
    void PoseChanged(Node& n) override { world->ObstacleNodeMoved(n); }
  } watcher;
  dtPolyRef visited[16];
  // Off: every agent step asks Detour for its corners afresh (the reference the kept ones are tested against).
  bool reuseCorners = true;
  // Off: an agent at rest is stepped as any other (the reference its skipped steps are tested against).
  bool skipResting = true;
  size_t restingSkips = 0;  // steps skipped so, for tests
  // Off: a nearest-point search asks Detour once over its whole box (the reference for the grown one).
  bool growNearest = true;

  ~Impl();
  void FreeMesh();
  bool Ready() const { return built && mesh && query; }
  const dtQueryFilter* Filter(int areaMask) {
    filter.setIncludeFlags(static_cast<unsigned short>(areaMask & 0xffff));
    filter.setExcludeFlags(0);
    return &filter;
  }
  // Rebuilds the dirty tiles; gives their number. Asked before every query and agent step, mostly
  // with nothing to do.
  int Flush() { return built && !dirtyTiles.empty() ? FlushDirty() : 0; }
  int FlushDirty();
  void BuildTile(int tx, int ty);
  // The polygons of a tile's walkable voxels (from the kept patterns, the share or built); none
  // when the tile has no walkable voxel or the build failed.
  std::shared_ptr<const rcPolyMesh> TileMesh(int tx, int ty);
  // Adds a tile of those polygons at the tile's own bounds.
  void PlaceTile(int tx, int ty, const rcPolyMesh& poly);
  // Adds a tile from a copy of the data made for it (in RasterTiles).
  void PlaceTileData(int tx, int ty, const std::vector<unsigned char>& made);
  // While a whole build is recorded for RasterTiles: each placed tile's data as made.
  std::vector<std::vector<unsigned char>>* placedData = nullptr;
  // Adds delta to the obstacle count of every voxel under the shape and marks the tiles it touches.
  void Carve(const NavObstacleShape& shape, int delta);
  template <class F>
  bool ForEachVoxel(const NavObstacleShape& shape, F&& f, int& x0, int& z0, int& x1, int& z1) const;
  void MarkDirty(int x0, int z0, int x1, int z1);

  dtPolyRef Nearest(Vector3 p, Vector3 extents, int areaMask, Vector3& out);
  // The start of a query from `source`: the mesh brought up to date, then the nearest polygon
  // within the path query extents (0 without a mesh or a polygon).
  dtPolyRef QueryStart(Vector3 source, int areaMask, Vector3& start);
  // Fills `path` from a start polygon and point; false when no path.
  bool Plan(dtPolyRef startRef, Vector3 start, Vector3 target, int areaMask, NavMeshPath& path);
  Vector3 Flat(Vector3 p) const { return {p.x, groundY, p.z}; }
};

}  // namespace engine
