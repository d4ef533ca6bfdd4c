// A baked navigation file: a whole build's polygons saved and placed again instead of a build,
// only while the file was made from the very raster being built.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/nav/navigation_world.h"
#include "tests/support/temp_dir.h"

namespace engine {
namespace {

// A 24 x 24 field with walls, a turned box and a post counted in before the build, as a level's
// pieces are.
struct Field {
  Context ctx{Options()};
  Context::Scope scope{ctx};
  NavigationWorld& nav = ctx.Service<NavigationWorld>();
  std::vector<uint8_t> cells = std::vector<uint8_t>(24 * 24, 1);
  std::vector<std::string> warnings;

  static Context::Options Options() {
    Context::Options o;
    o.consoleLog = false;
    return o;
  }
  explicit Field(bool extraWall = false) {
    ctx.logger().AddHook([this](const std::string& m, const std::string&, LogType t) {
      if (t == LogType::Warning || t == LogType::Error) warnings.push_back(m);
    });
    nav.AddObstacle(NavObstacleShape::Box({8, 1, 6}, {0.5f, 1, 6}));
    nav.AddObstacle(NavObstacleShape::Box({15, 1, 14}, {3, 1, 0.5f}, Quaternion::Euler(0, 30, 0)));
    nav.AddObstacle(NavObstacleShape::Cylinder({4, 1, 18}, 1.5f, 2));
    if (extraWall) nav.AddObstacle(NavObstacleShape::Box({18, 1, 4}, {0.5f, 1, 3}));
  }
  bool Build(const std::string& baked = {}) {
    NavGrid g;
    g.width = 24;
    g.height = 24;
    g.walkable = cells;
    return nav.Build(g, {}, {}, baked);
  }
};

// What the mesh answers: paths (status and corners), nearest points and rays, over the field.
std::vector<float> Answers(NavigationWorld& nav) {
  const Vector3 points[] = {{1, 0, 1}, {22, 0, 22}, {12, 0, 3}, {3, 0, 12}, {20, 0, 10}, {8, 0, 6}, {15, 0, 14},
                            {4, 0, 18}, {11.5f, 0, 20.2f}};
  std::vector<float> out;
  NavMeshPath path;
  for (Vector3 a : points)
    for (Vector3 b : points) {
      out.push_back(nav.CalculatePath(a, b, NavigationWorld::kAllAreas, path) ? 1.0f : 0.0f);
      out.push_back(static_cast<float>(path.status()));
      Vector3 corners[NavMeshPath::kMaxCorners];
      const int n = path.GetCornersNonAlloc(corners);
      for (int i = 0; i < n; ++i) out.insert(out.end(), {corners[i].x, corners[i].z});
      NavMeshHit hit;
      out.push_back(nav.Raycast(a, b, hit) ? 1.0f : 0.0f);
      out.insert(out.end(), {hit.position.x, hit.position.z});
    }
  for (Vector3 a : points) {
    NavMeshHit hit;
    out.push_back(nav.SamplePosition(a, hit, 3) ? 1.0f : 0.0f);
    out.insert(out.end(), {hit.position.x, hit.position.z});
  }
  return out;
}

std::vector<uint8_t> ReadBytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()),
                                                            static_cast<std::streamsize>(b.size()));
}

TEST(NavBaked, APlacedBakedMeshAnswersAsTheBuiltOneBeforeAndAfterARunTimeObstacle) {
  testsupport::TempDir dir;
  const std::string file = (dir.path / "nav" / "Field.nav").string();
  Field built;
  ASSERT_TRUE(built.Build());
  EXPECT_FALSE(built.nav.builtFromBaked());
  ASSERT_TRUE(built.nav.SaveBaked(file));

  Field placed;
  ASSERT_TRUE(placed.Build(file));
  EXPECT_TRUE(placed.nav.builtFromBaked());
  EXPECT_TRUE(placed.warnings.empty()) << placed.warnings.front();
  EXPECT_EQ(Answers(placed.nav), Answers(built.nav));

  // Tiles rebuilt around a crate dropped later come out alike on both.
  for (Field* f : {&built, &placed}) {
    f->nav.AddObstacle(NavObstacleShape::Box({12, 1, 8}, {1, 1, 1}));
    EXPECT_GT(f->nav.ApplyChanges(), 0);
  }
  EXPECT_EQ(Answers(placed.nav), Answers(built.nav));
}

TEST(NavBaked, AMissingStaleOrBrokenFileIsBuiltAsWithoutOneWithAWarningNamingIt) {
  testsupport::TempDir dir;
  const std::filesystem::path good = dir.path / "good.nav";
  Field reference;
  ASSERT_TRUE(reference.Build());
  ASSERT_TRUE(reference.nav.SaveBaked(good.string()));
  const std::vector<uint8_t> bytes = ReadBytes(good);
  ASSERT_GT(bytes.size(), 64u);
  const std::vector<float> answers = Answers(reference.nav);

  struct Case {
    const char* name;
    std::vector<uint8_t> content;  // empty: no file
    bool extraWall;                // the level changed since the file was baked
    const char* why;
  };
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2));
  std::vector<uint8_t> tail = bytes;
  tail.push_back(0);
  std::vector<uint8_t> magic = bytes;
  magic[0] = 'X';
  const Case cases[] = {
      {"missing", {}, false, "no such file"},
      {"stale", bytes, true, "another level"},
      {"cut short", cut, false, ""},
      {"trailing bytes", tail, false, "after its last tile"},
      {"not a baked mesh", magic, false, "not a baked navigation mesh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path file = dir.path / (std::string(c.name) + ".nav");
    if (!c.content.empty()) WriteBytes(file, c.content);
    Field f(c.extraWall);
    ASSERT_TRUE(f.Build(file.string()));
    EXPECT_TRUE(f.nav.hasNavMesh());
    EXPECT_FALSE(f.nav.builtFromBaked());
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_NE(f.warnings[0].find(file.string()), std::string::npos) << f.warnings[0];
    EXPECT_NE(f.warnings[0].find(c.why), std::string::npos) << f.warnings[0];
    if (!c.extraWall) {
      EXPECT_EQ(Answers(f.nav), answers);
    }
  }
}

TEST(NavBaked, ATileWhosePolygonsPointPastItsVerticesIsRefused) {
  testsupport::TempDir dir;
  const std::filesystem::path file = dir.path / "bad.nav";
  Field reference;
  ASSERT_TRUE(reference.Build());
  ASSERT_TRUE(reference.nav.SaveBaked(file.string()));
  const std::vector<uint8_t> bytes = ReadBytes(file);
  // A file ends with the last tile's polygons (2 * nvp words each), then per polygon a region and
  // flags word and an area byte. Setting the polygons' last word to 0x7ffe makes it a corner past
  // the vertices or a neighbour past the polygons, whichever it was; the tile's polygon count is
  // not known here, so each count is tried in turn: words after the polygons are not checked.
  bool refused = false;
  for (size_t n = 1; n < 400 && !refused; ++n) {
    const size_t at = bytes.size() - 5 * n - 2;
    if (at < 8) break;
    std::vector<uint8_t> b = bytes;
    b[at] = 0xfe;  // little-endian
    b[at + 1] = 0x7f;
    WriteBytes(file, b);
    Field f;
    ASSERT_TRUE(f.Build(file.string()));
    if (!f.nav.builtFromBaked()) {
      refused = true;
      ASSERT_EQ(f.warnings.size(), 1u);
      EXPECT_NE(f.warnings[0].find("broken"), std::string::npos) << f.warnings[0];
    }
  }
  EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace engine
