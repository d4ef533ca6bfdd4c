// The shipped levels' baked navigation meshes: each level names its file, the file still matches
// the level as a client loads it (so a level or a blocking piece changed without running nav_bake
// fails here, saying so), and the placed mesh answers as the one a client builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/nav_bake.h"
#include "engine/nav/navigation_world.h"

namespace {

const std::string kData = MC_SOURCE_DIR "/data";

// Paths between points spread over a 60 x 60 level (status and corners), and the nearest mesh
// points to them.
std::vector<float> Answers(engine::NavigationWorld& nav) {
  std::vector<engine::Vector3> points;
  for (int x = -27; x <= 27; x += 9)
    for (int z = -27; z <= 27; z += 9) points.push_back({static_cast<float>(x) + 0.3f, 0, static_cast<float>(z) - 0.2f});
  std::vector<float> out;
  engine::NavMeshPath path;
  engine::Vector3 corners[engine::NavMeshPath::kMaxCorners];
  for (size_t a = 0; a < points.size(); a += 3)
    for (const engine::Vector3& b : points) {
      out.push_back(nav.CalculatePath(points[a], b, engine::NavigationWorld::kAllAreas, path) ? 1.0f : 0.0f);
      out.push_back(static_cast<float>(path.status()));
      const int n = path.GetCornersNonAlloc(corners);
      for (int i = 0; i < n; ++i) out.insert(out.end(), {corners[i].x, corners[i].z});
    }
  for (const engine::Vector3& p : points) {
    engine::NavMeshHit hit;
    out.push_back(nav.SamplePosition(p, hit, 4) ? 1.0f : 0.0f);
    out.insert(out.end(), {hit.position.x, hit.position.z});
  }
  return out;
}

TEST(ShippedLevelNavigation, EachLevelPlacesItsOwnBakedMeshWhichAnswersAsABuiltOne) {
  const std::vector<std::string> levels = app::LevelScenes(kData);
  ASSERT_GE(levels.size(), 2u);
  for (const std::string& level : levels) {
    SCOPED_TRACE(level);
    std::vector<float> placed, built;
    const app::LevelNavigation p =
        app::LoadLevelNavigation(kData, level, {.inspect = [&](engine::NavigationWorld& nav) { placed = Answers(nav); }});
    ASSERT_TRUE(p.built);
    ASSERT_FALSE(p.bakedFile.empty()) << level << " names no baked navigation mesh (its map's \"navMesh\")";
    ASSERT_TRUE(p.fromBaked) << "data/" << p.bakedFile << " no longer matches " << level
                             << ": run nav_bake after changing a level or a piece that blocks the way";
    const app::LevelNavigation b = app::LoadLevelNavigation(
        kData, level, {.placeBaked = false, .inspect = [&](engine::NavigationWorld& nav) { built = Answers(nav); }});
    ASSERT_TRUE(b.built);
    EXPECT_FALSE(b.fromBaked);
    EXPECT_GT(placed.size(), 200u);
    EXPECT_EQ(placed, built);
  }
}

}  // namespace
