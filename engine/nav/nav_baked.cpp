// Baked navigation files: a whole build's tile polygons with the raster key they were made from.
// Layout (little-endian, as written by this machine's kind):
//   "MCNAVBK1", u32 key size, u32 run count, runs of (u8 byte, u32 count) spelling the key,
//   u32 tile count, then per tile a u8 (0: no polygons) or 1 followed by
//   i32 nverts, npolys, nvp, borderSize; f32 bmin[3], bmax[3], cs, ch, maxEdgeError;
//   u16 verts[3 * nverts], polys[2 * nvp * npolys], regs[npolys], flags[npolys]; u8 areas[npolys].
#include <RecastAlloc.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/core/log.h"
#include "engine/nav/nav_internal.h"

namespace engine::nav {

namespace {

// These eight bytes open the file and ReadBaked compares them before anything else, so a change to
// the layout needs another value here, or older files would be read under the new layout.
constexpr char kMagic[8] = {'M', 'C', 'N', 'A', 'V', 'B', 'K', '1'};
// Far above any level's: a larger count is a broken file, not a big level.
constexpr uint32_t kMaxCount = 1u << 26;

class Writer {
 public:
  // Copies the value's bytes as they lie in memory, so T must be a plain type without padding or
  // pointers; the calls here pass fixed-width integers and floats.
  template <class T>
  void Put(const T& v) {
    Bytes(&v, sizeof v);
  }
  void Bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  std::vector<uint8_t> out;
};

class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : data_(b) {}
  template <class T>
  bool Get(T& v) {
    return Bytes(&v, sizeof v);
  }
  bool Bytes(void* p, size_t n) {
    // Compared with what is left rather than as at_ + n, which could wrap for a huge n. Since at_
    // never passes the size, the subtraction cannot wrap either. A refused read consumes nothing.
    if (n > data_.size() - at_) return false;
    if (n) std::memcpy(p, data_.data() + at_, n);
    at_ += n;
    return true;
  }
  bool done() const { return at_ == data_.size(); }

 private:
  // A reference, not a copy: the buffer must outlive the reader.
  const std::vector<uint8_t>& data_;
  size_t at_ = 0;
};

struct PolyMeshFree {
  void operator()(rcPolyMesh* m) const { rcFreePolyMesh(m); }
};

template <class T>
T* AllocArray(size_t n) {
  // Asks for at least one element, so that null means a failed allocation even for an empty array.
  // The memory comes from Recast's allocator because rcFreePolyMesh gives it back there.
  return static_cast<T*>(rcAlloc(sizeof(T) * (n ? n : 1), RC_ALLOC_PERM));
}

// One tile's polygons, checked so that Detour never reads outside what was read.
std::shared_ptr<const rcPolyMesh> ReadTile(Reader& r) {
  int32_t nverts = 0, npolys = 0, nvp = 0, border = 0;
  float bmin[3], bmax[3], cs = 0, ch = 0, maxEdgeError = 0;
  if (!r.Get(nverts) || !r.Get(npolys) || !r.Get(nvp) || !r.Get(border) || !r.Bytes(bmin, sizeof bmin) ||
      !r.Bytes(bmax, sizeof bmax) || !r.Get(cs) || !r.Get(ch) || !r.Get(maxEdgeError))
    return nullptr;
  // Checked before any allocation, so the sizes below stay small and positive. The vertex count
  // stays under 0xffff because that index is RC_MESH_NULL_IDX, which marks an unused corner.
  if (nverts <= 0 || nverts >= 0xffff || npolys <= 0 || npolys > 0xffff || nvp < 3 || nvp > DT_VERTS_PER_POLYGON)
    return nullptr;
  // Owns the mesh from here on, so each early return below also frees the arrays already hung on
  // it.
  std::unique_ptr<rcPolyMesh, PolyMeshFree> m(rcAllocPolyMesh());
  if (!m) return nullptr;
  const size_t nv = static_cast<size_t>(nverts), np = static_cast<size_t>(npolys), stride = 2 * static_cast<size_t>(nvp);
  m->verts = AllocArray<unsigned short>(3 * nv);
  m->polys = AllocArray<unsigned short>(stride * np);
  m->regs = AllocArray<unsigned short>(np);
  m->flags = AllocArray<unsigned short>(np);
  m->areas = AllocArray<unsigned char>(np);
  if (!m->verts || !m->polys || !m->regs || !m->flags || !m->areas) return nullptr;
  m->nverts = nverts;
  m->npolys = npolys;
  m->maxpolys = npolys;
  m->nvp = nvp;
  std::memcpy(m->bmin, bmin, sizeof bmin);
  std::memcpy(m->bmax, bmax, sizeof bmax);
  m->cs = cs;
  m->ch = ch;
  m->borderSize = border;
  m->maxEdgeError = maxEdgeError;
  if (!r.Bytes(m->verts, 3 * nv * sizeof(unsigned short)) || !r.Bytes(m->polys, stride * np * sizeof(unsigned short)) ||
      !r.Bytes(m->regs, np * sizeof(unsigned short)) || !r.Bytes(m->flags, np * sizeof(unsigned short)) ||
      !r.Bytes(m->areas, np))
    return nullptr;
  // A polygon takes 2 * nvp entries: its corners, then one neighbour for each edge. With nvp 6,
  // polygon 2 starts at entry 24, its corners are 24 to 29 and its neighbours 30 to 35. The first
  // null corner ends the list, and fewer than three corners make no polygon.
  for (size_t p = 0; p < np; ++p) {
    const unsigned short* poly = m->polys + p * stride;
    int corners = 0;
    for (int j = 0; j < nvp; ++j) {
      const unsigned short v = poly[j];
      if (v == RC_MESH_NULL_IDX) break;
      if (v >= nv) return nullptr;
      ++corners;
      const unsigned short n = poly[nvp + j];
      // An edge without a neighbour holds the null index, and one with the high bit set holds a
      // border mark instead of a polygon index. Only the others must lie below np: with 3
      // polygons, 2 passes and 5 fails.
      if (n != RC_MESH_NULL_IDX && !(n & 0x8000) && n >= np) return nullptr;
    }
    if (corners < 3) return nullptr;
  }
  // The deleter goes with the pointer because the mesh must return to Recast, not to delete; the
  // cast only serves rcFreePolyMesh, which takes a non-const pointer.
  return std::shared_ptr<const rcPolyMesh>(m.release(), [](const rcPolyMesh* p) { rcFreePolyMesh(const_cast<rcPolyMesh*>(p)); });
}

}  // namespace

// Builds the whole file in memory and then writes it in one go. The order of the fields must match
// what ReadBaked and ReadTile take, since nothing in the file names them.
bool WriteBaked(const std::string& path, const std::string& key, const BuiltTiles& tiles) {
  Writer w;
  w.Bytes(kMagic, sizeof kMagic);
  w.Put(static_cast<uint32_t>(key.size()));
  std::vector<std::pair<uint8_t, uint32_t>> runs;
  // Equal neighbouring bytes become one run of 5 bytes: "aaab" gives (a, 3) and (b, 1), 10 bytes
  // in all. Long stretches of one value shrink to almost nothing.
  for (char c : key) {
    const auto b = static_cast<uint8_t>(c);
    if (!runs.empty() && runs.back().first == b)
      ++runs.back().second;
    else
      runs.emplace_back(b, 1);
  }
  w.Put(static_cast<uint32_t>(runs.size()));
  for (auto [b, n] : runs) {
    w.Put(b);
    w.Put(n);
  }
  w.Put(static_cast<uint32_t>(tiles.tiles.size()));
  for (const auto& t : tiles.tiles) {
    // A missing tile still writes its zero byte, so a tile's place in the file stays its index.
    w.Put(static_cast<uint8_t>(t ? 1 : 0));
    if (!t) continue;
    const size_t nv = static_cast<size_t>(t->nverts), np = static_cast<size_t>(t->npolys);
    const size_t stride = 2 * static_cast<size_t>(t->nvp);
    w.Put(static_cast<int32_t>(t->nverts));
    w.Put(static_cast<int32_t>(t->npolys));
    w.Put(static_cast<int32_t>(t->nvp));
    w.Put(static_cast<int32_t>(t->borderSize));
    w.Bytes(t->bmin, sizeof t->bmin);
    w.Bytes(t->bmax, sizeof t->bmax);
    w.Put(t->cs);
    w.Put(t->ch);
    w.Put(t->maxEdgeError);
    w.Bytes(t->verts, 3 * nv * sizeof(unsigned short));
    w.Bytes(t->polys, stride * np * sizeof(unsigned short));
    w.Bytes(t->regs, np * sizeof(unsigned short));
    w.Bytes(t->flags, np * sizeof(unsigned short));
    w.Bytes(t->areas, np);
  }
  std::error_code ec;
  const std::filesystem::path target(path);
  // The error is not looked at here: without the directory, opening the temporary file fails and
  // is reported below.
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  // Written aside and moved over, so that a reader never meets half a file.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(w.out.data()), static_cast<std::streamsize>(w.out.size()));
    if (!out) {
      log::ErrorF("Navigation mesh: cannot write the baked mesh {0}", path);
      std::filesystem::remove(temp, ec);
      return false;
    }
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    // The message is taken before remove overwrites ec.
    log::ErrorF("Navigation mesh: cannot write the baked mesh {0}: {1}", path, ec.message());
    std::filesystem::remove(temp, ec);
    return false;
  }
  return true;
}

// Gives tiles only when the whole file has passed; every other way out leaves them null with a
// problem set.
BakedRead ReadBaked(const std::string& path, const std::string& key, size_t tileCount) {
  BakedRead res;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    res.problem = "there is no such file";
    return res;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Reader r(bytes);
  char magic[sizeof kMagic];
  uint32_t keySize = 0, runCount = 0;
  if (!r.Bytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0 || !r.Get(keySize) ||
      !r.Get(runCount) || runCount > kMaxCount) {
    res.problem = "it is not a baked navigation mesh";
    return res;
  }
  // The key is compared as it is read: a file made from another raster is stale, not broken.
  bool same = keySize == key.size();
  size_t at = 0;
  for (uint32_t i = 0; i < runCount; ++i) {
    uint8_t b = 0;
    uint32_t n = 0;
    if (!r.Get(b) || !r.Get(n)) {
      res.problem = "it is cut short";
      return res;
    }
    // After a mismatch the remaining runs are still read, so a truncated file is reported as cut
    // short rather than stale.
    if (!same) continue;
    // at never passes the key's size, so the subtraction cannot wrap. With a key of 10 bytes and
    // at 8, a run of 3 exceeds the 2 left and is a mismatch.
    if (n > key.size() - at) {
      same = false;
      continue;
    }
    for (uint32_t k = 0; k < n && same; ++k) same = static_cast<uint8_t>(key[at + k]) == b;
    at += n;
  }
  // The second test catches runs that spell only the beginning of the key: the stored size may say
  // 10 while the runs add up to 7.
  if (!same || at != key.size()) {
    res.stale = true;
    res.problem = "it was baked from another level, obstacles or build settings";
    return res;
  }
  uint32_t tiles = 0;
  // The count must equal the caller's before the resize below, so a bad file cannot ask for a huge
  // array.
  if (!r.Get(tiles) || tiles != tileCount) {
    res.problem = "its tiles do not fit the level";
    return res;
  }
  auto made = std::make_shared<BuiltTiles>();
  made->baked = true;
  made->tiles.resize(tiles);
  for (auto& t : made->tiles) {
    uint8_t present = 0;
    if (!r.Get(present) || present > 1) {
      res.problem = "it is cut short";
      return res;
    }
    if (!present) continue;
    t = ReadTile(r);
    if (!t) {
      res.problem = "a tile's polygons are broken";
      return res;
    }
  }
  if (!r.done()) {
    res.problem = "it has bytes after its last tile";
    return res;
  }
  res.tiles = std::move(made);
  return res;
}

}  // namespace engine::nav
