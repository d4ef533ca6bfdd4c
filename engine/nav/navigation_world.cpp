/*
 * Turns a grid of walkable cells and a set of blocking shapes into a tiled Detour mesh and answers
 * nearest-point, path, edge and ray queries on it. Build makes a voxel raster, then fills the
 * tiles from the load share, a baked file or Recast. Later obstacle changes only alter per-voxel
 * counts and mark tiles dirty; FlushDirty rebuilds those tiles, and queries flush before they look
 * up a polygon, because a rebuild makes older polygon references stale. Obstacle records outlive
 * Clear, so each Build carves the live ones again.
 */
#include "engine/nav/navigation_world.h"

#include <DetourCommon.h>
#include <DetourNavMeshBuilder.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/core/load_share.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/nav/nav_internal.h"
#include "engine/nav/nav_mesh_obstacle.h"

namespace engine {

namespace nav {
// Only errors are passed on; Recast's progress and warning messages are dropped. The text is cut
// by `len` and need not end in a zero.
void RcLog::doLog(const rcLogCategory category, const char* msg, const int len) {
  if (category == RC_LOG_ERROR) log::ErrorF("Navigation mesh build: {0}", std::string(msg, static_cast<size_t>(len)));
}
}  // namespace nav

using nav::ToVec;
using nav::V3;

// ---- NavMeshPath ----

NavMeshPath::NavMeshPath() = default;

int NavMeshPath::GetCornersNonAlloc(std::span<Vector3> out) const {
  // The smaller of the two counts wins: 5 corners into room for 3 writes the first 3, and an empty
  // span writes none.
  int n = std::min(cornerCount_, static_cast<int>(out.size()));
  std::copy(corners_.data(), corners_.data() + n, out.begin());
  return n;
}

// Leaves the corner storage alone and resets the counts and the status, so a path whose query
// fails afterwards reads as PathInvalid with no corners.
void NavMeshPath::ClearCorners() {
  cornerCount_ = 0;
  polyCount_ = 0;
  status_ = NavMeshPathStatus::PathInvalid;
}

float NavMeshPath::length() const {
  float d = 0;
  // Fewer than two corners give 0; corners at x-z (0, 0), (3, 0) and (3, 4) give 3 + 4 = 7.
  for (int i = 1; i < cornerCount_; ++i) d += Vector3::Distance(corners_[i - 1], corners_[i]);
  return d;
}

// ---- raster and tiles ----

namespace {

struct Pt {
  float x, z;
};

// Twice the signed area of the triangle o, a, b, positive when it turns counter-clockwise with x
// to the right and z up: (0, 0), (1, 0), (0, 1) gives 1. Hull and the inside test of ForEachVoxel
// both rely on this sign.
float Cross(Pt o, Pt a, Pt b) { return (a.x - o.x) * (b.z - o.z) - (a.z - o.z) * (b.x - o.x); }

// Convex hull, counter-clockwise, of up to 8 points; gives its size.
int Hull(Pt* p, int n, Pt* out) {
  // The two passes below need the points ordered by x, then z: the first walks the lower chain
  // from left to right, the second the upper chain back. Points that do not turn left are popped,
  // which also drops duplicates, such as the top and bottom corners of an upright box that fall on
  // the same spot.
  std::sort(p, p + n, [](Pt a, Pt b) { return a.x < b.x || (a.x == b.x && a.z < b.z); });
  int k = 0;
  for (int i = 0; i < n; ++i) {
    while (k >= 2 && Cross(out[k - 2], out[k - 1], p[i]) <= 0) --k;
    out[k++] = p[i];
  }
  // `t` protects the finished lower chain: the second pass may pop only points it has pushed
  // itself.
  for (int i = n - 2, t = k + 1; i >= 0; --i) {
    while (k >= t && Cross(out[k - 2], out[k - 1], p[i]) <= 0) --k;
    out[k++] = p[i];
  }
  // The second pass ends by pushing the first point again, so the last entry is left out of the
  // count.
  return k > 1 ? k - 1 : k;
}

// Contour simplification error, in voxels.
constexpr float kMaxEdgeError = 1.3f;

// Owns one Recast object and frees it when the scope ends, so the early returns in TileMesh leak
// nothing. Setting `p` to null hands the object over to someone else.
template <class T, void (*Free)(T*)>
struct RcPtr {
  T* p;
  explicit RcPtr(T* q) : p(q) {}
  ~RcPtr() {
    if (p) Free(p);
  }
  T* operator->() const { return p; }
  T& operator*() const { return *p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace

NavigationWorld::Impl::~Impl() {
  FreeMesh();
  ForgetTilePatterns();
}

void NavigationWorld::Impl::ForgetTilePatterns() { tilePatterns.clear(); }

// The query goes before the mesh it points into. Clearing `built` also keeps Carve from marking
// tiles until the next Build has finished.
void NavigationWorld::Impl::FreeMesh() {
  if (query) dtFreeNavMeshQuery(query);
  if (mesh) dtFreeNavMesh(mesh);
  query = nullptr;
  mesh = nullptr;
  built = false;
}

// Calls `f` with the index z * vw + x of each voxel whose centre lies strictly inside the shape's
// outline seen from above, and gives the voxel rectangle around it. On false nothing was visited
// and the rectangle may be unset; true can still mean that no centre was inside. The same shape on
// the same raster must give the same voxels each time, since Carve undoes a shape by walking it
// again.
template <class F>
bool NavigationWorld::Impl::ForEachVoxel(const NavObstacleShape& sh, F&& f, int& x0, int& z0, int& x1,
                                         int& z1) const {
  if (vw == 0 || vh == 0) return false;
  float ylo, yhi;
  Pt hull[16];
  int nh = 0;
  float minx, maxx, minz, maxz;
  if (sh.kind == NavObstacleShape::Kind::Cylinder) {
    if (!(sh.radius > 0)) return false;
    ylo = sh.center.y - sh.height * 0.5f;
    yhi = sh.center.y + sh.height * 0.5f;
    minx = sh.center.x - sh.radius;
    maxx = sh.center.x + sh.radius;
    minz = sh.center.z - sh.radius;
    maxz = sh.center.z + sh.radius;
  } else {
    Vector3 h = Vector3::Abs(sh.halfExtents);
    Pt pts[8];
    ylo = mathf::kInfinity;
    yhi = -mathf::kInfinity;
    for (int i = 0; i < 8; ++i) {
      // The bits of `i` pick the signs: 5 gives +x, -y, +z. All eight corners are turned, so a
      // tilted box gets its true height range and outline.
      Vector3 c{(i & 1) ? h.x : -h.x, (i & 2) ? h.y : -h.y, (i & 4) ? h.z : -h.z};
      Vector3 w = sh.center + sh.rotation * c;
      pts[i] = {w.x, w.z};
      ylo = std::fmin(ylo, w.y);
      yhi = std::fmax(yhi, w.y);
    }
    nh = Hull(pts, 8, hull);
    // A box with no area seen from above, such as an upright one of zero thickness, blocks
    // nothing.
    if (nh < 3) return false;
    hull[nh] = hull[0];  // the closing edge without a wrap-around
    minx = maxx = hull[0].x;
    minz = maxz = hull[0].z;
    for (int i = 1; i < nh; ++i) {
      minx = std::fmin(minx, hull[i].x);
      maxx = std::fmax(maxx, hull[i].x);
      minz = std::fmin(minz, hull[i].z);
      maxz = std::fmax(maxz, hull[i].z);
    }
  }
  // Only what stands in the agent's way counts.
  if (yhi < groundY - s.agentClimb || ylo > groundY + s.agentHeight) return false;
  // The floor matters left of the map: a right edge 0.1 outside with 0.25 voxels gives floor(-0.4)
  // = -1, so x1 < x0 and the shape is dropped. A plain cast would give 0 and let column 0 through.
  x0 = std::max(0, static_cast<int>(std::floor((minx - bmin[0]) / cs)));
  z0 = std::max(0, static_cast<int>(std::floor((minz - bmin[2]) / cs)));
  x1 = std::min(vw - 1, static_cast<int>(std::floor((maxx - bmin[0]) / cs)));
  z1 = std::min(vh - 1, static_cast<int>(std::floor((maxz - bmin[2]) / cs)));
  if (x0 > x1 || z0 > z1) return false;
  float r2 = sh.radius * sh.radius;
  // A hull edge's cross product with a voxel centre is (a.x - o.x) * (pz - o.z) - (a.z - o.z) *
  // (px - o.x): the first product is the row's, worked out once per row (the same value, so the
  // same voxels).
  float edgeDx[16], edgeDz[16], rowTerm[16];
  for (int i = 0; i < nh; ++i) {
    edgeDx[i] = hull[i + 1].x - hull[i].x;
    edgeDz[i] = hull[i + 1].z - hull[i].z;
  }
  auto centre = [&](int x) { return bmin[0] + (x + 0.5f) * cs; };
  for (int z = z0; z <= z1; ++z) {
    float pz = bmin[2] + (z + 0.5f) * cs;
    if (sh.kind == NavObstacleShape::Kind::Cylinder) {
      for (int x = x0; x <= x1; ++x) {
        float dx = centre(x) - sh.center.x, dz = pz - sh.center.z;
        if (dx * dx + dz * dz < r2) f(z * vw + x);
      }
      continue;
    }
    for (int i = 0; i < nh; ++i) rowTerm[i] = edgeDx[i] * (pz - hull[i].z);
    // Each edge's test, as a voxel centre moves along the row, changes its answer at most once
    // (every step of it rounds monotonically): the voxels inside all of them are one run, found
    // by halving per edge with the very same test instead of testing every voxel.
    int lo = x0, hi = x1 + 1;  // the run [lo, hi)
    for (int i = 0; i < nh && lo < hi; ++i) {
      auto in = [&](int x) { return rowTerm[i] - edgeDz[i] * (centre(x) - hull[i].x) > 0; };
      if (edgeDz[i] > 0) {  // inside up to some voxel: the first one outside ends the run
        // Halving keeps voxels below `a` inside and those from `b` on outside. With the run [0, 8)
        // and voxels 0 to 4 inside, it tests 4 (in), 6 (out) and 5 (out) and ends with hi = 5.
        int a = lo, b = hi;
        while (a < b) {
          const int m = a + (b - a) / 2;
          if (in(m)) a = m + 1; else b = m;
        }
        hi = a;
      } else if (edgeDz[i] < 0) {  // inside from some voxel on: the first one inside begins it
        int a = lo, b = hi;
        while (a < b) {
          const int m = a + (b - a) / 2;
          if (in(m)) b = m; else a = m + 1;
        }
        lo = a;
      } else if (!in(lo)) {  // the same answer for the whole row
        hi = lo;
      }
    }
    for (int x = lo; x < hi; ++x) f(z * vw + x);
  }
  return true;
}

// Takes an inclusive voxel rectangle and widens it by `border`, because a tile is made from voxels
// around it as well as its own. With 48-voxel tiles and a border of 5, a change at x = 50 marks
// tile (50 - 5) / 48 = 0 besides tile 1.
void NavigationWorld::Impl::MarkDirty(int x0, int z0, int x1, int z1) {
  auto fdiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
  int tx0 = std::max(0, fdiv(x0 - border, ts)), tx1 = std::min(tilesX - 1, fdiv(x1 + border, ts));
  int tz0 = std::max(0, fdiv(z0 - border, ts)), tz1 = std::min(tilesY - 1, fdiv(z1 + border, ts));
  for (int tz = tz0; tz <= tz1; ++tz)
    for (int tx = tx0; tx <= tx1; ++tx) {
      int t = tz * tilesX + tx;
      // The flag keeps a tile in the list once, however many changes touch it before the next
      // flush.
      if (!tileDirty[t]) {
        tileDirty[t] = 1;
        dirtyTiles.push_back(t);
      }
    }
}

// Adds `delta` to the count of each covered voxel. Counts rather than flags let obstacles overlap:
// where two cover a voxel, removing one leaves 1 and the voxel stays blocked. A removal must
// therefore pass the very shape that was added.
void NavigationWorld::Impl::Carve(const NavObstacleShape& shape, int delta) {
  int x0, z0, x1, z1;
  uint16_t* blocked = nullptr;
  bool any = ForEachVoxel(
      shape,
      [&](int i) {
        // Asked for at the first covered voxel only, so a shape that covers none leaves the counts
        // where they are.
        if (!blocked) blocked = WritableBlocked();
        int v = static_cast<int>(blocked[i]) + delta;
        blocked[i] = static_cast<uint16_t>(std::clamp(v, 0, 0xffff));
      },
      x0, z0, x1, z1);
  // During Build `built` is still false, so nothing is marked: every tile is made afterwards
  // anyway.
  if (any && built) MarkDirty(x0, z0, x1, z1);
}

// The old tile is removed first, as Detour takes no second tile at the same place. When TileMesh
// gives null the place stays empty, which is how a fully blocked tile looks. `builtTiles` is set
// only while Build gathers a whole set.
void NavigationWorld::Impl::BuildTile(int tx, int ty) {
  dtTileRef old = mesh->getTileRefAt(tx, ty, 0);
  if (old) mesh->removeTile(old, nullptr, nullptr);
  std::shared_ptr<const rcPolyMesh> pm = TileMesh(tx, ty);
  if (builtTiles) (*builtTiles)[static_cast<size_t>(ty) * tilesX + tx] = pm;
  if (pm) PlaceTile(tx, ty, *pm);
}

// Gives the polygons of one tile, or null when it has no walkable voxel or Recast fails. The
// eroded voxels are looked up among this world's recent patterns, then in the load share, and only
// then run through Recast. Vertices are in voxels from the tile's own corner, so one mesh serves
// every tile with the same pattern and PlaceTile supplies the position.
std::shared_ptr<const rcPolyMesh> NavigationWorld::Impl::TileMesh(int tx, int ty) {
  const int w = ts + 2 * border;
  float tmin[3] = {bmin[0] + (tx * ts - border) * cs, bmin[1], bmin[2] + (ty * ts - border) * cs};
  float tmax[3] = {tmin[0] + w * cs, bmin[1] + s.agentHeight + 2 * ch, tmin[2] + w * cs};

  // Walkable voxels of the tile and its border, kept walkableRadius (square) from anything blocked
  // or off the map, so that straight walls stay straight and corners stay square.
  const int r = walkableRadius, w2 = w + 2 * r;
  std::vector<uint8_t>& m = scratch;
  std::vector<uint8_t>& t = scratch2;
  // Starts as all blocked, so the voxels skipped below as off the map erode the ground like a
  // wall. With border 5 and radius 2, the first row of tile 0 is voxel row -7.
  m.assign(static_cast<size_t>(w2) * w2, 0);
  t.assign(m.size(), 0);
  const uint8_t* base = raster->base.data();
  const uint16_t* blocked = Blocked();
  for (int z = 0; z < w2; ++z) {
    int gz = ty * ts - border - r + z;
    if (gz < 0 || gz >= vh) continue;
    for (int x = 0; x < w2; ++x) {
      int gx = tx * ts - border - r + x;
      if (gx < 0 || gx >= vw) continue;
      size_t i = static_cast<size_t>(gz) * vw + gx;
      m[static_cast<size_t>(z) * w2 + x] = base[i] && !blocked[i];
    }
  }
  if (r > 0) {
    // Separable erosion: a voxel stays when its whole (2r+1) window along each axis is walkable.
    auto pass = [&](const std::vector<uint8_t>& in, std::vector<uint8_t>& out, bool rows) {
      for (int a = 0; a < w2; ++a) {
        int holes = 0;
        auto at = [&](int b) -> uint8_t {
          if (b < 0 || b >= w2) return 0;
          return rows ? in[static_cast<size_t>(a) * w2 + b] : in[static_cast<size_t>(b) * w2 + a];
        };
        // Loads the window for b = 0 except its last voxel. Each step then adds b + r, tests and
        // drops b - r, so the cost does not grow with r. With r = 1, the row 0 1 1 1 1 0 becomes 0
        // 0 1 1 0 0.
        for (int b = -r; b < r; ++b) holes += !at(b);
        for (int b = 0; b < w2; ++b) {
          holes += !at(b + r);
          uint8_t v = holes == 0;
          if (rows)
            out[static_cast<size_t>(a) * w2 + b] = v;
          else
            out[static_cast<size_t>(b) * w2 + a] = v;
          holes -= !at(b - r);
        }
      }
    };
    // Rows go from m to t and columns back into m, so the result ends up where the next step reads
    // it, also when r is 0 and no pass runs.
    pass(m, t, true);
    pass(t, m, false);
  }

  // The tile's walkable voxels: its pattern.
  std::vector<uint8_t>& k = cells;
  k.resize(static_cast<size_t>(w) * w);
  uint64_t hash = 1469598103934665603ull;
  bool any = false;
  for (int z = 0; z < w; ++z)
    for (int x = 0; x < w; ++x) {
      const uint8_t v = m[static_cast<size_t>(z + r) * w2 + x + r];
      k[static_cast<size_t>(z) * w + x] = v;
      any |= v != 0;
      hash = (hash ^ v) * 1099511628211ull;
    }
  if (!any) return nullptr;
  std::shared_ptr<const rcPolyMesh> pm;
  // The hash only makes the search quick; the cells are compared too, so two patterns with the
  // same hash are not mixed up.
  for (auto& t : tilePatterns)
    if (t.hash == hash && t.cells == k) {
      pm = t.mesh;
      break;
    }
  const bool known = pm != nullptr;
  // Longest border edge in voxels, from 12 world units: 48 at a voxel size of 0.25.
  const int maxEdge = static_cast<int>(12.0f / cs);
  if (!pm && share) {
    // Everything the polygons depend on besides the voxels: the tile's size and the settings.
    const int key[] = {w, walkableHeight, walkableClimb, border, maxEdge};
    const float fkey[] = {cs, ch, s.agentHeight, kMaxEdgeError};
    shareKey.assign(reinterpret_cast<const char*>(key), sizeof key);
    shareKey.append(reinterpret_cast<const char*>(fkey), sizeof fkey);
    shareKey.append(reinterpret_cast<const char*>(k.data()), k.size());
    pm = share->Find<rcPolyMesh>(shareKey);
  }
  if (!pm) {
    RcPtr<rcHeightfield, rcFreeHeightField> hf(rcAllocHeightfield());
    if (!hf || !rcCreateHeightfield(&rc, *hf, w, w, tmin, tmax, cs, ch)) return nullptr;
    // The ground is flat, so a walkable voxel becomes one span from 0 to 1 and a blocked one gets
    // none, which leaves a hole in the mesh.
    for (int z = 0; z < w; ++z)
      for (int x = 0; x < w; ++x)
        if (k[static_cast<size_t>(z) * w + x]) rcAddSpan(&rc, *hf, x, z, 0, 1, RC_WALKABLE_AREA, 1);

    RcPtr<rcCompactHeightfield, rcFreeCompactHeightfield> chf(rcAllocCompactHeightfield());
    if (!chf || !rcBuildCompactHeightfield(&rc, walkableHeight, walkableClimb, *hf, *chf)) return nullptr;
    // Layer partitioning needs no distance field and gives well-shaped polygons on grid maps.
    if (!rcBuildLayerRegions(&rc, *chf, border, 8)) return nullptr;
    RcPtr<rcContourSet, rcFreeContourSet> cset(rcAllocContourSet());
    if (!cset || !rcBuildContours(&rc, *chf, kMaxEdgeError, maxEdge, *cset)) return nullptr;
    if (cset->nconts == 0) return nullptr;
    RcPtr<rcPolyMesh, rcFreePolyMesh> built(rcAllocPolyMesh());
    if (!built || !rcBuildPolyMesh(&rc, *cset, DT_VERTS_PER_POLYGON, *built)) return nullptr;
    if (built->npolys == 0) return nullptr;
    // Recast leaves the polygon flags at zero, and a Detour filter passes over polygons that share
    // no flag with it, so without this no query would find them.
    for (int i = 0; i < built->npolys; ++i) {
      if (built->areas[i] == RC_WALKABLE_AREA) {
        built->areas[i] = 0;
        built->flags[i] = nav::kWalkFlag;
      }
    }
    // The shared pointer takes the mesh over with Recast's own free function; `built.p` must then
    // be cleared, or RcPtr would free it as well.
    pm = std::shared_ptr<const rcPolyMesh>(built.p, [](const rcPolyMesh* m) { rcFreePolyMesh(const_cast<rcPolyMesh*>(m)); });
    built.p = nullptr;
    if (share) pm = share->Add<rcPolyMesh>(shareKey, pm);
  }
  if (!known) {
    // The pattern stored longest ago makes room when the list is full; a pattern that is found
    // again does not move up.
    if (tilePatterns.size() >= kMaxTilePatterns) tilePatterns.erase(tilePatterns.begin());
    tilePatterns.push_back({hash, k, pm});
  }
  return pm;
}

// Turns a tile's polygons into Detour data and adds it at (tx, ty). The bounds are worked out here
// because the mesh may have been made for another tile with the same pattern. With 48-voxel tiles
// of 0.25, border 5 and the map corner at 0, tile 1 starts at 10.75, and the pad of 1.25 brings it
// to 12.
void NavigationWorld::Impl::PlaceTile(int tx, int ty, const rcPolyMesh& poly) {
  const int w = ts + 2 * border;
  float tmin[3] = {bmin[0] + (tx * ts - border) * cs, bmin[1], bmin[2] + (ty * ts - border) * cs};
  float tmax[3] = {tmin[0] + w * cs, bmin[1] + s.agentHeight + 2 * ch, tmin[2] + w * cs};
  const rcPolyMesh* pm = &poly;
  // The mesh's bounds are this tile's, as Recast derives them from the heightfield: the border
  // taken off the sides, the top raised by the walkable height.
  const float pad = static_cast<float>(border) * cs;
  float pbmin[3] = {tmin[0], tmin[1], tmin[2]};
  float pbmax[3] = {tmax[0], tmax[1], tmax[2]};
  pbmax[1] += static_cast<float>(walkableHeight) * ch;
  if (border > 0) {
    pbmin[0] += pad;
    pbmin[2] += pad;
    pbmax[0] -= pad;
    pbmax[2] -= pad;
  }
  dtNavMeshCreateParams p{};
  p.verts = pm->verts;
  p.vertCount = pm->nverts;
  p.polys = pm->polys;
  p.polyAreas = pm->areas;
  p.polyFlags = pm->flags;
  p.polyCount = pm->npolys;
  p.nvp = pm->nvp;
  // Detour takes these three in world units, unlike the voxel counts given to Recast.
  p.walkableHeight = s.agentHeight;
  p.walkableRadius = s.agentRadius;
  p.walkableClimb = s.agentClimb;
  p.tileX = tx;
  p.tileY = ty;
  p.tileLayer = 0;
  rcVcopy(p.bmin, pbmin);
  rcVcopy(p.bmax, pbmax);
  p.cs = cs;
  p.ch = ch;
  p.buildBvTree = true;
  unsigned char* data = nullptr;
  int size = 0;
  if (!dtCreateNavMeshData(&p, &data, &size)) {
    log::ErrorF("Navigation mesh build: tile ({0}, {1}) could not be made", tx, ty);
    return;
  }
  // Copied before addTile, which writes this mesh's links into the data; the copy must stay fit
  // for other meshes.
  if (placedData) (*placedData)[static_cast<size_t>(ty) * tilesX + tx].assign(data, data + size);
  // The mesh owns the data only when addTile succeeds, so a failure has to free it here.
  if (dtStatusFailed(mesh->addTile(data, size, DT_TILE_FREE_DATA, 0, nullptr))) {
    dtFree(data);
    log::ErrorF("Navigation mesh build: tile ({0}, {1}) could not be added", tx, ty);
  }
}

// Adds a tile from the bytes PlaceTile recorded in a build with the same inputs, which spares
// making the Detour data again.
void NavigationWorld::Impl::PlaceTileData(int tx, int ty, const std::vector<unsigned char>& made) {
  // Detour writes its links into the data it is given, so each mesh gets its own copy.
  auto* data = static_cast<unsigned char*>(dtAlloc(static_cast<int>(made.size()), DT_ALLOC_PERM));
  if (!data) {
    log::ErrorF("Navigation mesh build: tile ({0}, {1}) could not be made", tx, ty);
    return;
  }
  std::memcpy(data, made.data(), made.size());
  if (dtStatusFailed(mesh->addTile(data, static_cast<int>(made.size()), DT_TILE_FREE_DATA, 0, nullptr))) {
    dtFree(data);
    log::ErrorF("Navigation mesh build: tile ({0}, {1}) could not be added", tx, ty);
  }
}

int NavigationWorld::Impl::FlushDirty() {
  int n = static_cast<int>(dirtyTiles.size());
  for (int t : dirtyTiles) {
    // Undoes tz * tilesX + tx: with 4 tiles in a row, tile 9 is column 1 of row 2.
    BuildTile(t % tilesX, t / tilesX);
    tileDirty[t] = 0;
  }
  dirtyTiles.clear();
  // Raised once per flush, not per tile. Plan stores this number in the path, so a path made
  // before the change can be told from a current one.
  ++version;
  return n;
}

// Gives the polygon nearest to `p` within the box and its nearest point in `out`; returns 0 and
// leaves `out` alone when there is none.
dtPolyRef NavigationWorld::Impl::Nearest(Vector3 p, Vector3 extents, int areaMask, Vector3& out) {
  dtPolyRef ref = 0;
  float pt[3];
  V3 c(p), e(extents);
  const dtQueryFilter* f = Filter(areaMask);
  // A wide box asks Detour about every polygon in it; the wide box cut to k along each axis gives
  // the same answer once its nearest point lies well inside. Detour keeps the first nearest of the
  // polygons its box overlaps, in an order a larger box keeps, by a measure no more than the
  // straight distance; a polygon the cut box leaves out lies more than k off along a cut axis, so
  // its measure is at least k less the climb height (a point over the polygon). A point found
  // nearer than half of that is the wide box's answer too.
  const float climb = std::fmax(s.agentClimb, 0.0f);
  const bool finite = std::isfinite(extents.x) && std::isfinite(extents.y) && std::isfinite(extents.z);
  // A box with an infinite or NaN side gets 0 here, which skips the cut boxes and goes straight to
  // the full search.
  const float widest = finite ? std::fmax(extents.x, std::fmax(extents.y, extents.z)) : 0.0f;
  // With a climb of 0.4, k starts at 1.8 and accepts points nearer than 0.7, then grows to 7.2
  // with a limit of 3.4. For the default path extents only the first cut box is tried before the
  // full one.
  for (float k = 1.0f + 2.0f * climb; growNearest && k < widest; k *= 4) {
    V3 small(Vector3{std::fmin(k, extents.x), std::fmin(k, extents.y), std::fmin(k, extents.z)});
    if (dtStatusFailed(query->findNearestPoly(c, small, f, &ref, pt))) break;
    if (ref && dtVdist(c, pt) < 0.5f * (k - climb)) {
      out = Flat(ToVec(pt));
      return ref;
    }
  }
  // Drops what a cut box may have found too far away to be accepted.
  ref = 0;
  if (dtStatusFailed(query->findNearestPoly(c, e, f, &ref, pt)) || !ref) return 0;
  out = Flat(ToVec(pt));
  return ref;
}

// Flushes before the lookup, so the reference it returns belongs to the current tiles. Returns 0
// without a mesh or with no polygon near.
dtPolyRef NavigationWorld::Impl::QueryStart(Vector3 source, int areaMask, Vector3& start) {
  if (!Ready()) return 0;
  Flush();
  return Nearest(source, s.pathQueryExtents, areaMask, start);
}

// Expects `startRef` and `start` from QueryStart with no flush in between. The path is cleared
// first and filled only after the last Detour call succeeds, so on false it stays PathInvalid with
// no corners.
bool NavigationWorld::Impl::Plan(dtPolyRef startRef, Vector3 start, Vector3 target, int areaMask,
                                 NavMeshPath& path) {
  path.ClearCorners();
  Vector3 end;
  dtPolyRef endRef = Nearest(target, s.pathQueryExtents, areaMask, end);
  if (!startRef || !endRef) return false;
  const dtQueryFilter* f = Filter(areaMask);
  V3 sp(start), ep(end);
  int n = 0;
  dtStatus st = query->findPath(startRef, endRef, sp, ep, f, path.polys_.data(), &n, NavMeshPath::kMaxPolys);
  if (dtStatusFailed(st) || n == 0) return false;
  // Detour flags a target it could not reach; comparing the last polygon also catches a route cut
  // short by the polygon limit.
  bool partial = dtStatusDetail(st, DT_PARTIAL_RESULT) || path.polys_[n - 1] != endRef;
  if (partial) {
    // A partial path ends at the point of its last polygon nearest to the target; otherwise the
    // corners would aim at a point the route does not reach.
    float closest[3];
    if (dtStatusFailed(query->closestPointOnPoly(path.polys_[n - 1], ep, closest, nullptr))) return false;
    end = Flat(ToVec(closest));
  }
  float pts[NavMeshPath::kMaxCorners * 3];
  int nc = 0;
  V3 endv(end);
  if (dtStatusFailed(query->findStraightPath(sp, endv, path.polys_.data(), n, pts, nullptr, nullptr, &nc,
                                              NavMeshPath::kMaxCorners)) ||
      nc == 0)
    return false;
  for (int i = 0; i < nc; ++i) path.corners_[i] = Flat(ToVec(pts + 3 * i));
  path.cornerCount_ = nc;
  path.polyCount_ = n;
  path.status_ = partial ? NavMeshPathStatus::PathPartial : NavMeshPathStatus::PathComplete;
  path.meshVersion_ = version;
  path.end_ = end;
  return true;
}

// ---- world ----

NavigationWorld::NavigationWorld(Context& ctx) : ctx_(ctx), impl_(std::make_unique<Impl>()) {
  impl_->share = ctx.loadShare();
  impl_->watcher.world = this;
  ctx.SetObstacleWatcher(&impl_->watcher);
}

NavigationWorld::~NavigationWorld() {
  // The watcher is taken off only if it is still this world's own, so that one set later by
  // someone else stays.
  if (ctx_.obstacleWatcher() == &impl_->watcher) ctx_.SetObstacleWatcher(nullptr);
  // Components may outlive the world: a slot of -1 makes their later calls and destructors do
  // nothing, and an obstacle id means nothing without the world that gave it.
  for (NavMeshAgent* a : impl_->agents) a->slot_ = -1;
  for (NavMeshObstacle* o : impl_->obstacleComponents) {
    o->slot_ = -1;
    o->obstacleId_ = 0;
  }
}

bool NavigationWorld::hasNavMesh() const { return impl_->Ready(); }
const NavMeshBuildSettings& NavigationWorld::settings() const { return impl_->s; }
float NavigationWorld::groundHeight() const { return impl_->groundY; }
uint32_t NavigationWorld::version() const { return impl_->version; }
size_t NavigationWorld::agentCount() const { return impl_->agents.size(); }
size_t NavigationWorld::obstacleCount() const { return impl_->liveObstacles; }
int NavigationWorld::pendingTileCount() const { return static_cast<int>(impl_->dirtyTiles.size()); }
int NavigationWorld::ApplyChanges() { return impl_->Flush(); }

// Drops the mesh and the raster but keeps the obstacle records. They are marked as not carved, and
// with vw at 0 AddObstacle and UpdateObstacle only store shapes until the next Build.
void NavigationWorld::Clear() {
  Impl& im = *impl_;
  im.FreeMesh();
  im.vw = im.vh = 0;
  im.raster.reset();
  im.ownBlocked.clear();
  im.ownsBlocked = false;
  im.tileDirty.clear();
  im.dirtyTiles.clear();
  for (auto& o : im.obstacles) o.carved = false;
  ++im.version;
}

namespace {
// Every input of a build's raster, field by field (no padding bytes): equal keys make equal rasters.
std::string RasterKey(const NavGrid& grid, const NavMeshBuildSettings& s, std::span<const NavObstacleShape> fixed,
                      const std::vector<nav::ObstacleRecord>& obstacles) {
  // Once to count the bytes, once to write them: a level's hundreds of obstacles make thousands
  // of small appends otherwise.
  auto emit = [&](auto&& bytes) {
    auto put = [&bytes](auto v) { bytes(&v, sizeof v); };
    auto shape = [&](const NavObstacleShape& o) {
      put(static_cast<int>(o.kind));
      for (float f : {o.center.x, o.center.y, o.center.z, o.halfExtents.x, o.halfExtents.y, o.halfExtents.z,
                      o.rotation.x, o.rotation.y, o.rotation.z, o.rotation.w, o.radius, o.height})
        put(f);
    };
    put(grid.width);
    put(grid.height);
    for (float f : {grid.origin.x, grid.origin.y, grid.origin.z, grid.cellSize, s.agentRadius, s.agentHeight,
                    s.agentClimb, s.voxelSize, s.voxelHeight})
      put(f);
    put(s.tileSize);
    // Counts go before the parts of varying length, so that two different inputs cannot run
    // together into the same bytes.
    put(grid.walkable.size());
    bytes(grid.walkable.data(), grid.walkable.size());
    put(fixed.size());
    for (const auto& o : fixed) shape(o);
    // The live obstacles in slot order, as the build counts them in.
    for (const auto& o : obstacles)
      if (o.live) shape(o.shape);
  };
  size_t size = 0;
  emit([&size](const void*, size_t n) { size += n; });
  std::string key(size, '\0');
  char* out = key.data();
  emit([&out](const void* p, size_t n) {
    if (n) std::memcpy(out, p, n);
    out += n;
  });
  return key;
}
}  // namespace

bool NavigationWorld::Build(const NavGrid& grid, const NavMeshBuildSettings& settings,
                            std::span<const NavObstacleShape> fixedObstacles) {
  return Build(grid, settings, fixedObstacles, std::string());
}

// Replaces the mesh in three stages: the voxel raster, the empty Detour mesh, then the tiles.
// Clear runs before the checks, so a refused grid or setting leaves no mesh at all rather than the
// old one.
bool NavigationWorld::Build(const NavGrid& grid, const NavMeshBuildSettings& settings,
                            std::span<const NavObstacleShape> fixedObstacles, const std::string& bakedFile) {
  Impl& im = *impl_;
  im.wholeTiles.reset();
  im.fromBaked = false;
  Clear();
  if (grid.width <= 0 || grid.height <= 0 || !(grid.cellSize > 0) ||
      grid.walkable.size() != static_cast<size_t>(grid.width) * static_cast<size_t>(grid.height)) {
    log::ErrorF("Navigation mesh: bad grid {0} x {1} with {2} flags", grid.width, grid.height, grid.walkable.size());
    return false;
  }
  // Written as !(x > 0) instead of x <= 0 so that NaN is refused too.
  if (!(settings.voxelSize > 0) || !(settings.voxelHeight > 0) || !(settings.agentHeight > 0) ||
      !(settings.agentRadius >= 0) || !(settings.agentClimb >= 0) || settings.tileSize < 16 ||
      settings.tileSize > 1024 || settings.maxPathNodes < 16) {
    log::Error("Navigation mesh: bad build settings");
    return false;
  }
  // Patterns are compared by voxels alone, so those made with other settings must not be found
  // again.
  im.ForgetTilePatterns();
  im.s = settings;
  im.cs = settings.voxelSize;
  im.ch = settings.voxelHeight;
  im.groundY = grid.origin.y;
  // The origin is the centre of the first cell, so the map's corner lies half a cell before it:
  // -0.5 for origin 0 and cells of 1.
  float x0 = grid.origin.x - grid.cellSize * 0.5f, z0 = grid.origin.z - grid.cellSize * 0.5f;
  // The small allowance absorbs rounding: 40.0001 gives 40 voxels, not 41. Doubles keep the
  // product below from overflowing before it is checked.
  double vwd = std::ceil(grid.width * grid.cellSize / im.cs - 1e-3);
  double vhd = std::ceil(grid.height * grid.cellSize / im.cs - 1e-3);
  if (vwd * vhd > 64.0 * 1024 * 1024) {
    log::ErrorF("Navigation mesh: {0} x {1} voxels is too many; use a larger voxel size", vwd, vhd);
    return false;
  }
  im.vw = static_cast<int>(vwd);
  im.vh = static_cast<int>(vhd);
  im.bmin[0] = x0;
  im.bmin[1] = im.groundY - im.ch;  // spans end one voxel up, on the ground
  im.bmin[2] = z0;
  // Rounded to the cautious side: radius and height up, climb down. The default settings give 0.5
  // / 0.25 = 2, 2.0 / 0.2 = 10 and 0.4 / 0.2 = 2, and so a border of 5.
  im.walkableRadius = static_cast<int>(std::ceil(settings.agentRadius / im.cs));
  im.walkableHeight = static_cast<int>(std::ceil(settings.agentHeight / im.ch));
  im.walkableClimb = static_cast<int>(std::floor(settings.agentClimb / im.ch));
  im.border = im.walkableRadius + 3;
  im.ts = settings.tileSize;
  // Rounded up, so the last tile may be partly off the map: 100 voxels in tiles of 48 make 3
  // tiles, the last with 4 voxels of ground.
  im.tilesX = (im.vw + im.ts - 1) / im.ts;
  im.tilesY = (im.vh + im.ts - 1) / im.ts;
  // Bits needed to number the tiles: 9 tiles take 4. Tiles and polygons share 22 bits of Detour's
  // 32-bit reference, as it wants at least 10 for telling old references from new; at the limit of
  // 14 a tile can still hold 256 polygons.
  int tileBits = 0;
  while ((1 << tileBits) < im.tilesX * im.tilesY) ++tileBits;
  if (tileBits > 14) {
    log::ErrorF("Navigation mesh: {0} tiles are too many; use a larger tile size", im.tilesX * im.tilesY);
    Clear();
    return false;
  }
  // The raster and its key follow from the grid, the settings and the obstacles alone: another
  // client of the process that built from the very same inputs has left them in the share.
  std::string rasterKey;
  std::shared_ptr<const nav::BuiltRaster> raster;
  if (im.share) {
    rasterKey = RasterKey(grid, settings, fixedObstacles, im.obstacles);
    raster = im.share->Find<nav::BuiltRaster>(rasterKey);
  }
  if (raster) {
    im.ownsBlocked = false;
    // The live obstacles are part of the key, so their counts are already in the raster found;
    // carving them here would count them twice.
    for (auto& o : im.obstacles)
      if (o.live) o.carved = true;
  } else {
    auto made = std::make_shared<nav::BuiltRaster>();
    std::vector<uint8_t>& base = made->base;
    const size_t voxels = static_cast<size_t>(im.vw) * im.vh;
    im.ownBlocked.assign(voxels, 0);
    im.ownsBlocked = true;
    // A level's ground is mostly walkable everywhere; else each voxel column's cell column is
    // worked out once for every row.
    if (std::all_of(grid.walkable.begin(), grid.walkable.end(), [](uint8_t w) { return w != 0; })) {
      base.assign(voxels, 1);
    } else {
      base.resize(voxels);
      std::vector<int> cellOfColumn(static_cast<size_t>(im.vw));
      // Takes the cell under the voxel's centre: column 5 at 0.25 lies at 1.375, in cell 1 of size
      // 1. The limit covers a last voxel that reaches past the grid.
      for (int x = 0; x < im.vw; ++x)
        cellOfColumn[static_cast<size_t>(x)] =
            std::min(grid.width - 1, static_cast<int>(((x + 0.5f) * im.cs) / grid.cellSize));
      for (int z = 0; z < im.vh; ++z) {
        int cz = std::min(grid.height - 1, static_cast<int>(((z + 0.5f) * im.cs) / grid.cellSize));
        const uint8_t* cells = grid.walkable.data() + static_cast<size_t>(cz) * grid.width;
        uint8_t* row = base.data() + static_cast<size_t>(z) * im.vw;
        for (int x = 0; x < im.vw; ++x) row[x] = cells[cellOfColumn[static_cast<size_t>(x)]] ? 1 : 0;
      }
    }
    // Fixed shapes are cut out of the base itself and cannot be removed later, while the live
    // obstacles below go into the counts.
    for (const auto& sh : fixedObstacles) {
      int a, b, c, d;
      im.ForEachVoxel(sh, [&](int i) { base[i] = 0; }, a, b, c, d);
    }
    for (auto& o : im.obstacles)
      if (o.live) {
        im.Carve(o.shape, +1);
        o.carved = true;
      }
    // The raster key: what the tiles are made from (for the share and baked files).
    std::string& wholeKey = made->wholeKey;
    const int key[] = {im.vw, im.vh, im.ts, im.walkableRadius, im.walkableHeight, im.walkableClimb, im.border};
    const float fkey[] = {im.cs, im.ch, settings.agentHeight, kMaxEdgeError};
    wholeKey.assign(reinterpret_cast<const char*>(key), sizeof key);
    wholeKey.append(reinterpret_cast<const char*>(fkey), sizeof fkey);
    const size_t head = wholeKey.size(), n = base.size();
    wholeKey.resize(head + n);
    char* out = wholeKey.data() + head;
    const uint16_t* blocked = im.ownBlocked.data();
    // One byte per voxel with the final answer, so different grids or obstacles that leave the
    // same ground free share one set of tiles.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(base[i] & (blocked[i] == 0));
    // The counts go with the raster, read from it until this world carves again.
    made->blocked = std::move(im.ownBlocked);
    im.ownBlocked.clear();
    im.ownsBlocked = false;
    raster = im.share ? im.share->Add<nav::BuiltRaster>(rasterKey, made) : made;
  }
  im.raster = raster;
  const std::string& wholeKey = raster->wholeKey;

  dtNavMeshParams params{};
  rcVcopy(params.orig, im.bmin);
  params.tileWidth = im.ts * im.cs;
  params.tileHeight = im.ts * im.cs;
  params.maxTiles = im.tilesX * im.tilesY;
  // The bits the tile number leaves over: with 4 tile bits, 1 << 18 = 262144 polygons per tile at
  // most.
  params.maxPolys = 1 << (22 - tileBits);
  im.mesh = dtAllocNavMesh();
  im.query = dtAllocNavMeshQuery();
  if (!im.mesh || !im.query || dtStatusFailed(im.mesh->init(&params)) ||
      dtStatusFailed(im.query->init(im.mesh, settings.maxPathNodes))) {
    log::Error("Navigation mesh: Detour could not be set up");
    Clear();
    return false;
  }
  im.tileDirty.assign(static_cast<size_t>(im.tilesX) * im.tilesY, 0);
  im.dirtyTiles.clear();
  // Another client of the process may have built this very raster, or a baked file holds it: its
  // tiles' meshes are placed as they are, without looking at a voxel.
  const size_t tileCount = static_cast<size_t>(im.tilesX) * im.tilesY;
  std::shared_ptr<const nav::BuiltTiles> known;
  std::shared_ptr<const nav::RasterTiles> byInputs;
  // Two ways to find finished tiles. The entry under the input key also holds ready Detour data;
  // the one under the voxel key serves other inputs with the same result but holds polygons only,
  // which PlaceTile must still convert.
  if (im.share) {
    byInputs = im.share->Find<nav::RasterTiles>(rasterKey);
    if (byInputs) known = byInputs->tiles;
    if (!known) known = im.share->Find<nav::BuiltTiles>(wholeKey);
  }
  std::shared_ptr<nav::RasterTiles> placed;
  // Records the Detour data as tiles are placed, only when the share has no entry for these inputs
  // yet.
  if (im.share && !byInputs) {
    placed = std::make_shared<nav::RasterTiles>();
    placed->data.resize(tileCount);
    im.placedData = &placed->data;
  }
  if (!known && !bakedFile.empty()) {
    nav::BakedRead baked = nav::ReadBaked(bakedFile, wholeKey, tileCount);
    if (baked.tiles) {
      known = std::move(baked.tiles);
      if (im.share) known = im.share->Add<nav::BuiltTiles>(wholeKey, known);
    } else {
      log::WarningF("Navigation mesh: the baked mesh {0} is not used ({1}); building it{2}", bakedFile, baked.problem,
                    baked.stale ? ", rebake with nav_bake" : "");
    }
  }
  if (known) {
    im.fromBaked = known->baked;
    for (int ty = 0; ty < im.tilesY; ++ty)
      for (int tx = 0; tx < im.tilesX; ++tx) {
        const size_t t = static_cast<size_t>(ty) * im.tilesX + tx;
        // A null entry is a tile without walkable ground, and its place stays empty.
        if (const auto& pm = known->tiles[t]) {
          if (byInputs && t < byInputs->data.size() && !byInputs->data[t].empty())
            im.PlaceTileData(tx, ty, byInputs->data[t]);
          else
            im.PlaceTile(tx, ty, *pm);
        }
      }
    im.wholeTiles = std::move(known);
  } else {
    auto made = std::make_shared<nav::BuiltTiles>();
    made->tiles.resize(tileCount);
    im.builtTiles = &made->tiles;
    for (int ty = 0; ty < im.tilesY; ++ty)
      for (int tx = 0; tx < im.tilesX; ++tx) im.BuildTile(tx, ty);
    // Cleared so that tiles rebuilt after later obstacle changes do not write into the set that is
    // now shared; `placedData` is cleared below for the same reason.
    im.builtTiles = nullptr;
    if (im.share) im.share->Add<nav::BuiltTiles>(wholeKey, made);
    im.wholeTiles = std::move(made);
  }
  if (placed) {
    im.placedData = nullptr;
    placed->tiles = im.wholeTiles;
    im.share->Add<nav::RasterTiles>(rasterKey, std::move(placed));
  }
  // Set last: from here on Carve marks tiles dirty.
  im.built = true;
  ++im.version;
  return true;
}

// Writes the tiles as Build left them together with the key of that same raster. Tiles rebuilt
// since for obstacle changes do not go in, so key and tiles match.
bool NavigationWorld::SaveBaked(const std::string& path) const {
  const Impl& im = *impl_;
  if (!im.Ready() || !im.wholeTiles || !im.raster) {
    log::ErrorF("Navigation mesh: nothing built to bake into {0}", path);
    return false;
  }
  return nav::WriteBaked(path, im.raster->wholeKey, *im.wholeTiles);
}

bool NavigationWorld::builtFromBaked() const { return impl_->Ready() && impl_->fromBaked; }

// Returns the slot index plus one, which leaves 0 free to mean no obstacle. Freed slots are used
// again, so an id must be forgotten once it is removed. Before a Build the shape is only stored.
int NavigationWorld::AddObstacle(const NavObstacleShape& shape) {
  Impl& im = *impl_;
  int idx;
  if (!im.freeObstacles.empty()) {
    idx = im.freeObstacles.back();
    im.freeObstacles.pop_back();
  } else {
    idx = static_cast<int>(im.obstacles.size());
    im.obstacles.emplace_back();
  }
  auto& o = im.obstacles[idx];
  o.shape = shape;
  o.live = true;
  o.carved = im.vw > 0;
  if (o.carved) im.Carve(shape, +1);
  ++im.liveObstacles;
  return idx + 1;
}

void NavigationWorld::UpdateObstacle(int id, const NavObstacleShape& shape) {
  Impl& im = *impl_;
  if (id <= 0 || id > static_cast<int>(im.obstacles.size()) || !im.obstacles[id - 1].live) return;
  auto& o = im.obstacles[id - 1];
  // The old shape must come off before it is overwritten, as its voxels are found from it again.
  // Where old and new overlap, the counts go down and up and end the same.
  if (o.carved) im.Carve(o.shape, -1);
  o.shape = shape;
  o.carved = im.vw > 0;
  if (o.carved) im.Carve(o.shape, +1);
}

void NavigationWorld::RemoveObstacle(int id) {
  Impl& im = *impl_;
  if (id <= 0 || id > static_cast<int>(im.obstacles.size()) || !im.obstacles[id - 1].live) return;
  auto& o = im.obstacles[id - 1];
  if (o.carved) im.Carve(o.shape, -1);
  // Reset only after the carve above has used the shape.
  o = nav::ObstacleRecord{};
  im.freeObstacles.push_back(id - 1);
  --im.liveObstacles;
}

// ---- queries ----

bool NavigationWorld::SamplePosition(Vector3 source, NavMeshHit& hit, float maxDistance, int areaMask) {
  Impl& im = *impl_;
  hit = NavMeshHit{};
  if (!im.Ready() || !(maxDistance > 0)) return false;
  im.Flush();
  Vector3 p;
  // Caps the box, so that an infinite maxDistance still searches a finite one.
  float d = std::fmin(maxDistance, 1e4f);
  dtPolyRef ref = im.Nearest(source, {d, d, d}, areaMask, p);
  if (!ref) return false;
  float dist = Vector3::Distance(source, p);
  // The box reaches further at its corners than along its axes, up to 1.73 for a distance of 1, so
  // the straight distance is checked as well.
  if (dist > maxDistance) return false;
  hit.position = p;
  hit.normal = Vector3::up();
  hit.distance = dist;
  hit.mask = 1;
  hit.hit = true;
  return true;
}

// Both ends are moved to the mesh first, so the corners may start and end a little away from the
// given points.
bool NavigationWorld::CalculatePath(Vector3 source, Vector3 target, int areaMask, NavMeshPath& path) {
  Impl& im = *impl_;
  path.ClearCorners();
  if (!im.Ready()) return false;
  Vector3 start;
  dtPolyRef startRef = im.QueryStart(source, areaMask, start);
  return im.Plan(startRef, start, target, areaMask, path);
}

bool NavigationWorld::FindClosestEdge(Vector3 source, NavMeshHit& hit, int areaMask) {
  Impl& im = *impl_;
  hit = NavMeshHit{};
  Vector3 start;
  dtPolyRef ref = im.QueryStart(source, areaMask, start);
  if (!ref) return false;
  float dist = 0, pos[3], normal[3];
  V3 c(start);
  float radius = im.s.edgeSearchRadius;
  // Detour reports the search radius itself when it meets no wall, so a distance that reaches it
  // counts as nothing found. The distance is measured from the point on the mesh, not from
  // `source`.
  if (dtStatusFailed(im.query->findDistanceToWall(ref, c, radius, im.Filter(areaMask), &dist, pos, normal)) ||
      dist >= radius)
    return false;
  hit.position = im.Flat(ToVec(pos));
  hit.normal = ToVec(normal);
  hit.distance = dist;
  hit.mask = 1;
  hit.hit = true;
  return true;
}

bool NavigationWorld::Raycast(Vector3 source, Vector3 target, NavMeshHit& hit, int areaMask) {
  Impl& im = *impl_;
  hit = NavMeshHit{};
  Vector3 start;
  dtPolyRef ref = im.QueryStart(source, areaMask, start);
  if (!ref) return false;
  Vector3 end = im.Flat(target);
  float t = 0, normal[3];
  int n = 0;
  V3 a(start), b(end);
  if (dtStatusFailed(im.query->raycast(ref, a, b, im.Filter(areaMask), &t, normal, im.visited, &n, 16))) return false;
  // Detour leaves FLT_MAX when the ray reaches its end unhindered. That returns false with the end
  // as position and mask 1, while a source off the mesh returns false with mask 0.
  if (t == FLT_MAX) {
    hit.position = end;
    hit.distance = Vector3::Distance(start, end);
    hit.mask = 1;
    return false;
  }
  // `t` is the fraction of the way to the wall: from x = 0 to 10, 0.25 gives 2.5.
  hit.position = Vector3::Lerp(start, end, t);
  hit.normal = ToVec(normal);
  hit.distance = Vector3::Distance(start, hit.position);
  hit.mask = 1;
  hit.hit = true;
  return true;
}

}  // namespace engine
