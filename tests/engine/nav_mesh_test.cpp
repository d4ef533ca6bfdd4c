#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/nav/nav_internal.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/nav/nav_mesh_obstacle.h"
#include "engine/nav/navigation_world.h"

namespace engine {
namespace {

// A walkable field of w x h unit cells whose cell (0, 0) is centred on the world origin, so cell
// (x, z) covers x-0.5..x+0.5 and z-0.5..z+0.5. Agents keep 0.5 from blocked space.
class NavMeshTest : public ::testing::Test {
 protected:
  NavMeshTest() : ctx_(Options()), scope_(ctx_), nav_(ctx_.Service<NavigationWorld>()) {}
  static Context::Options Options() {
    Context::Options o;
    o.consoleLog = false;
    return o;
  }
  bool Build(int w, int h, const std::vector<Vector2Int>& blocked = {}) {
    cells_.assign(static_cast<size_t>(w) * h, 1);
    for (auto c : blocked) cells_[static_cast<size_t>(c.y) * w + c.x] = 0;
    NavGrid g;
    g.width = w;
    g.height = h;
    g.walkable = cells_;
    return nav_.Build(g);
  }
  // A wall across x = 10 from z = -0.5 up to z = 7 (the field is 10 deep: a gap remains at the top).
  static NavObstacleShape Wall() { return NavObstacleShape::Box({10, 1, 3.25f}, {0.5f, 1, 3.75f}); }

  Context ctx_;
  Context::Scope scope_;
  NavigationWorld& nav_;
  std::vector<uint8_t> cells_;
};

TEST_F(NavMeshTest, SamplePositionFindsTheNearestPointWithinReach) {
  ASSERT_TRUE(Build(20, 10, {{5, 5}, {6, 5}, {5, 6}, {6, 6}}));
  struct Case {
    Vector3 from;
    float maxDistance;
    bool found;
    Vector3 at;  // expected point when found
  } cases[] = {
      {{3, 0, 3}, 0.5f, true, {3, 0, 3}},        // on the mesh
      {{3, 1.5f, 3}, 1, false, {}},              // 1.5 above it
      {{3, 1.5f, 3}, 2, true, {3, 0, 3}},
      {{-3, 0, 3}, 2, false, {}},                // off the field: its walkable edge is at x = 0
      {{-3, 0, 3}, 4, true, {0, 0, 3}},
      {{5.5f, 0, 4.3f}, 1, true, {5.5f, 0, 4}},  // by the blocked block (4.5..6.5), kept 0.5 off it
      {{5.5f, 0, 5.5f}, 1, false, {}},           // its centre is 1.5 from walkable space
      {{5.5f, 0, 5.5f}, 2, true, {}},
  };
  for (const auto& c : cases) {
    NavMeshHit hit;
    bool found = nav_.SamplePosition(c.from, hit, c.maxDistance);
    EXPECT_EQ(found, c.found) << c.from.x << "," << c.from.y << "," << c.from.z;
    EXPECT_EQ(hit.hit, c.found);
    if (!found) continue;
    EXPECT_NEAR(hit.distance, Vector3::Distance(c.from, hit.position), 1e-4f);
    EXPECT_EQ(hit.position.y, 0.0f);
    if (c.at != Vector3{}) {
      EXPECT_NEAR(hit.position.x, c.at.x, 0.05f) << c.from.x << "," << c.from.z;
      EXPECT_NEAR(hit.position.z, c.at.z, 0.05f) << c.from.x << "," << c.from.z;
    }
  }
  NavMeshHit hit;
  EXPECT_FALSE(nav_.SamplePosition({3, 0, 3}, hit, 0));
}

// The nearest-point search grown out from a small box answers as one query over the whole box, to
// the bit: points on the mesh, in blocked blocks and carved holes (nearest polygons on a slant),
// off the field, above and below it, across tile edges, reaches short and long, as a sample, as the
// two ends of a path and as an agent's warp, while obstacles come and go; with the default path
// box and with a flat wide one (the grown box cut to it along its short axis).
class NearestPointsTest : public NavMeshTest, public ::testing::WithParamInterface<Vector3> {};

TEST_P(NearestPointsTest, AnswerAsOneQueryOverTheWholeBox) {
  std::vector<Vector2Int> blocked;
  for (int x = 0; x < 40; ++x)
    for (int z = 0; z < 40; ++z)
      if ((x % 9 < 3 && z % 7 < 2) || (x > 25 && z > 25 && (x + z) % 5 == 0)) blocked.push_back({x, z});
  cells_.assign(40 * 40, 1);
  for (auto c : blocked) cells_[static_cast<size_t>(c.y) * 40 + c.x] = 0;
  NavGrid g;
  g.width = g.height = 40;
  g.walkable = cells_;
  NavMeshBuildSettings settings;
  settings.pathQueryExtents = GetParam();
  ASSERT_TRUE(nav_.Build(g, settings));
  std::string out;
  auto put = [&out](float v) {
    uint32_t u;
    std::memcpy(&u, &v, sizeof u);
    out += std::to_string(u) + " ";
  };
  auto putVec = [&](Vector3 v) {
    put(v.x);
    put(v.y);
    put(v.z);
  };
  Node* node = ctx_.CreateNode("agent");
  node->SetPosition({4, 0, 4});
  NavMeshAgent& agent = node->AddComponent<NavMeshAgent>();
  NavMeshPath path;
  std::mt19937 rng(3);
  auto uni = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  int obstacles[4] = {};
  int found = 0, far = 0, paths = 0, warps = 0;
  for (int i = 0; i < 3000; ++i) {
    if (i % 150 == 0) {  // carve or open a hole: the next query rebuilds its tiles first
      int& id = obstacles[(i / 150) % 4];
      if (id) {
        nav_.RemoveObstacle(id);
        id = 0;
      } else {
        Vector3 c{uni(0, 39), 1, uni(0, 39)};
        id = nav_.AddObstacle(i % 300 ? NavObstacleShape::Box(c, {uni(0.5f, 4), 1, uni(0.5f, 4)},
                                                             Quaternion::Euler(0, uni(0, 90), 0))
                                      : NavObstacleShape::Cylinder(c, uni(1, 5), 2));
      }
    }
    const int kind = i % 6;
    Vector3 from{uni(-8, 48), kind == 0 ? uni(-6, 6) : 0.0f, uni(-8, 48)};
    if (kind == 1) from = {std::round(from.x) + 0.5f, 0, std::round(from.z) + 0.5f};  // cell corners
    if (kind == 2) from = {-0.0f, 0, from.z};
    const float reach = kind == 3 ? uni(0.01f, 3) : kind == 4 ? uni(3, 20) : uni(20, 200);
    const int mask = i % 50 == 0 ? 0 : NavMesh::AllAreas;
    const Vector3 source{uni(-2, 42), 0, uni(-2, 42)};
    std::string answers[2];
    for (int grown = 1; grown >= 0; --grown) {
      nav_.impl().growNearest = grown == 1;
      out.clear();
      NavMeshHit hit;
      const bool sampled = nav_.SamplePosition(from, hit, reach, mask);
      out += sampled ? "found " : "none ";
      putVec(hit.position);
      putVec(hit.normal);
      put(hit.distance);
      out += std::to_string(hit.mask) + (hit.hit ? " hit | " : " | ");
      const bool planned = nav_.CalculatePath(source, from, mask, path);
      out += (planned ? "path " : "no path ") + std::to_string(static_cast<int>(path.status())) + " ";
      for (Vector3 c : path.corners()) putVec(c);
      if (kind == 5) {  // the agent snapped where it is told to go, or left where it was
        out += agent.Warp(from) ? "| warped " : "| stayed ";
        putVec(agent.nextPosition());
        agent.Warp({4, 0, 4});
      }
      answers[grown] = out;
      if (grown) {
        found += sampled;
        far += sampled && hit.distance > 2;
        paths += planned;
        warps += kind == 5 && out.find("warped") != std::string::npos;
      }
    }
    ASSERT_EQ(answers[1], answers[0]) << i << ": " << from.x << "," << from.y << "," << from.z << " within "
                                      << reach << " from " << source.x << "," << source.z;
  }
  nav_.impl().growNearest = true;
  // The walk reaches both answers of each, and nearest points beyond the first boxes.
  EXPECT_GT(found, 1500);
  EXPECT_GT(far, 100);
  EXPECT_GT(paths, 1000);
  EXPECT_GT(warps, 100);
  EXPECT_LT(found, 3000);
  EXPECT_LT(paths, 3000);
  EXPECT_LT(warps, 500);
}

INSTANTIATE_TEST_SUITE_P(PathBoxes, NearestPointsTest,
                         ::testing::Values(NavMeshBuildSettings{}.pathQueryExtents, Vector3{12, 0.5f, 12}));

TEST_F(NavMeshTest, PathGoesAroundAWallAndShortensWhenItIsRemoved) {
  ASSERT_TRUE(Build(64, 64));
  int id = nav_.AddObstacle(Wall());
  EXPECT_GT(nav_.pendingTileCount(), 0);
  // One change rebuilds only the tiles near it (the mesh has 6 x 6 tiles of 12 units).
  int rebuilt = nav_.ApplyChanges();
  EXPECT_GE(rebuilt, 1);
  EXPECT_LE(rebuilt, 4);
  EXPECT_EQ(nav_.pendingTileCount(), 0);

  NavMeshPath path;
  ASSERT_TRUE(nav_.CalculatePath({2, 0, 2}, {18, 0, 2}, NavMesh::AllAreas, path));
  EXPECT_EQ(path.status(), NavMeshPathStatus::PathComplete);
  ASSERT_GE(path.cornerCount(), 4);  // start, round the wall's two top corners, end
  float around = path.length();
  EXPECT_GT(around, 19.0f);  // over the wall's eroded top corners (9, 7.5) and (11, 7.5): about 19.8
  for (Vector3 c : path.corners()) EXPECT_FALSE(c.x > 9.4f && c.x < 10.6f && c.z < 7.4f) << c.x << "," << c.z;
  EXPECT_NEAR(path.corners().front().x, 2, 1e-3f);
  EXPECT_NEAR(path.corners().back().x, 18, 1e-3f);

  Vector3 few[2];
  EXPECT_EQ(path.GetCornersNonAlloc(few), 2);
  EXPECT_EQ(few[1], path.corners()[1]);

  nav_.RemoveObstacle(id);
  // Queries apply pending changes first.
  ASSERT_TRUE(nav_.CalculatePath({2, 0, 2}, {18, 0, 2}, NavMesh::AllAreas, path));
  EXPECT_EQ(path.cornerCount(), 2);
  EXPECT_NEAR(path.length(), 16.0f, 1e-3f);
  EXPECT_LT(path.length(), around);
}

TEST_F(NavMeshTest, APathReusedCopiedOrMovedReadsAsAFreshOne) {
  ASSERT_TRUE(Build(64, 64));
  nav_.AddObstacle(Wall());
  const auto same = [](const NavMeshPath& a, const NavMeshPath& b) {
    if (a.status() != b.status() || a.cornerCount() != b.cornerCount()) return false;
    for (int i = 0; i < a.cornerCount(); ++i)
      if (!(a.corners()[i] == b.corners()[i])) return false;
    return a.length() == b.length();
  };
  NavMeshPath around, straight;
  ASSERT_TRUE(nav_.CalculatePath({2, 0, 2}, {18, 0, 2}, NavMesh::AllAreas, around));
  ASSERT_TRUE(nav_.CalculatePath({2, 0, 2}, {8, 0, 5}, NavMesh::AllAreas, straight));
  ASSERT_GE(around.cornerCount(), 4);
  ASSERT_EQ(straight.cornerCount(), 2);

  // A short path into one that held a long one holds the short one alone; a failed query
  // empties it.
  NavMeshPath reused = around;
  ASSERT_TRUE(nav_.CalculatePath({2, 0, 2}, {8, 0, 5}, NavMesh::AllAreas, reused));
  EXPECT_TRUE(same(reused, straight));
  EXPECT_FALSE(nav_.CalculatePath({2, 0, 2}, {200, 0, 5}, NavMesh::AllAreas, reused));
  EXPECT_EQ(reused.status(), NavMeshPathStatus::PathInvalid);
  EXPECT_EQ(reused.cornerCount(), 0);
  EXPECT_EQ(reused.length(), 0);
  ASSERT_TRUE(nav_.CalculatePath({2, 0, 2}, {18, 0, 2}, NavMesh::AllAreas, reused));
  EXPECT_TRUE(same(reused, around));

  // Copies hold their own corners: refilling the original leaves them as they were.
  NavMeshPath copied(around);
  NavMeshPath assigned;
  assigned = straight;
  EXPECT_TRUE(same(copied, around));
  EXPECT_TRUE(same(assigned, straight));
  assigned = around;
  EXPECT_TRUE(same(assigned, around));
  ASSERT_TRUE(nav_.CalculatePath({2, 0, 2}, {8, 0, 5}, NavMesh::AllAreas, around));
  EXPECT_TRUE(same(around, straight));
  EXPECT_TRUE(same(copied, assigned));
  EXPECT_GE(copied.cornerCount(), 4);
  Vector3 few[8];
  ASSERT_EQ(copied.GetCornersNonAlloc(few), std::min(copied.cornerCount(), 8));
  for (int i = 0; i < std::min(copied.cornerCount(), 8); ++i) EXPECT_EQ(few[i], copied.corners()[i]);

  // A moved path reads as the one it came from; the one moved from takes a copy or a query again.
  NavMeshPath moved(std::move(copied));
  EXPECT_TRUE(same(moved, assigned));
  copied = straight;
  EXPECT_TRUE(same(copied, straight));
  NavMeshPath swapped;
  swapped = std::move(moved);
  EXPECT_TRUE(same(swapped, assigned));
  ASSERT_TRUE(nav_.CalculatePath({2, 0, 2}, {18, 0, 2}, NavMesh::AllAreas, moved));
  EXPECT_TRUE(same(moved, assigned));
}

// Open tiles share one voxel pattern and so one polygon mesh: each must still lie at its own
// place, and a carved tile that opens again must join its neighbours as before.
TEST_F(NavMeshTest, TilesOfOnePatternEachLieAtTheirOwnPlace) {
  ASSERT_TRUE(Build(72, 72));  // 6 x 6 tiles of 12 units, the inner 4 x 4 alike
  for (int tz = 0; tz < 6; ++tz)
    for (int tx = 0; tx < 6; ++tx) {
      const Vector3 centre{12.0f * tx + 5.5f, 0, 12.0f * tz + 5.5f};
      NavMeshHit hit;
      ASSERT_TRUE(nav_.SamplePosition(centre, hit, 0.1f)) << tx << "," << tz;
      EXPECT_NEAR(hit.position.x, centre.x, 1e-3f);
      EXPECT_NEAR(hit.position.z, centre.z, 1e-3f);
    }
  NavMeshPath path;
  ASSERT_TRUE(nav_.CalculatePath({1, 0, 1}, {69, 0, 69}, NavMesh::AllAreas, path));
  EXPECT_EQ(path.status(), NavMeshPathStatus::PathComplete);
  EXPECT_EQ(path.cornerCount(), 2);
  EXPECT_NEAR(path.length(), 68 * std::sqrt(2.0f), 1e-2f);

  // A block in the middle of an inner tile, then gone again.
  const int id = nav_.AddObstacle(NavObstacleShape::Box({29.5f, 1, 29.5f}, {2, 1, 2}));
  ASSERT_TRUE(nav_.CalculatePath({1, 0, 1}, {69, 0, 69}, NavMesh::AllAreas, path));
  EXPECT_EQ(path.status(), NavMeshPathStatus::PathComplete);
  EXPECT_GT(path.cornerCount(), 2);
  nav_.RemoveObstacle(id);
  ASSERT_TRUE(nav_.CalculatePath({1, 0, 1}, {69, 0, 69}, NavMesh::AllAreas, path));
  EXPECT_EQ(path.cornerCount(), 2);
  EXPECT_NEAR(path.length(), 68 * std::sqrt(2.0f), 1e-2f);
}

TEST_F(NavMeshTest, ObstacleComponentsCarveWhileEnabled) {
  ASSERT_TRUE(Build(20, 10));
  Node* wall = ctx_.CreateNode("wall");
  wall->SetPosition({10, 1, 3.25f});
  auto& ob = wall->AddComponent<NavMeshObstacle>();
  ob.SetSize({1, 2, 7.5f});
  EXPECT_EQ(wall->GetComponent<NavMeshObstacle>()->typeName(), "NavMeshObstacle");

  NavMeshPath path;
  ASSERT_TRUE(NavMesh::CalculatePath(ctx_, {2, 0, 2}, {18, 0, 2}, NavMesh::AllAreas, path));
  EXPECT_GT(path.length(), 19.0f);
  wall->SetActive(false);  // a dug wall goes back to the pool
  ASSERT_TRUE(NavMesh::CalculatePath(ctx_, {2, 0, 2}, {18, 0, 2}, NavMesh::AllAreas, path));
  EXPECT_NEAR(path.length(), 16.0f, 1e-3f);
  wall->SetActive(true);
  ASSERT_TRUE(NavMesh::CalculatePath(ctx_, {2, 0, 2}, {18, 0, 2}, NavMesh::AllAreas, path));
  EXPECT_GT(path.length(), 19.0f);

  // Moving the wall down by 3 closes the gap at the top and opens one at the bottom; the carve
  // follows once the wall has stood still for carvingTimeToStationary.
  wall->SetPosition({10, 1, 6.25f});
  for (int i = 0; i < 10; ++i) ctx_.Step(1.0f / 60);
  ASSERT_TRUE(NavMesh::CalculatePath(ctx_, {2, 0, 9}, {18, 0, 9}, NavMesh::AllAreas, path));
  EXPECT_NEAR(path.length(), 16.0f, 1e-3f);  // not yet carved anew
  for (int i = 0; i < 40; ++i) ctx_.Step(1.0f / 60);
  ASSERT_TRUE(NavMesh::CalculatePath(ctx_, {2, 0, 9}, {18, 0, 9}, NavMesh::AllAreas, path));
  EXPECT_GT(path.length(), 20.0f);
  ASSERT_TRUE(NavMesh::CalculatePath(ctx_, {2, 0, 1}, {18, 0, 1}, NavMesh::AllAreas, path));
  EXPECT_NEAR(path.length(), 16.0f, 1e-3f);

  // A wall at rest is not looked at again until it moves, yet every move is still seen: one
  // back to the top, then one within a raised threshold, carved once the threshold is lowered.
  auto steps = [&](int n) {
    for (int i = 0; i < n; ++i) ctx_.Step(1.0f / 60);
  };
  auto openAt = [&](float z) {
    EXPECT_TRUE(NavMesh::CalculatePath(ctx_, {2, 0, z}, {18, 0, z}, NavMesh::AllAreas, path));
    return std::fabs(path.length() - 16.0f) < 1e-3f;
  };
  steps(30);
  wall->SetPosition({10, 1, 3.25f});
  steps(50);
  EXPECT_TRUE(openAt(9));
  EXPECT_FALSE(openAt(1));
  ob.SetCarvingMoveThreshold(5);
  steps(30);
  wall->SetPosition({10, 1, 6.25f});
  steps(50);
  EXPECT_TRUE(openAt(9));  // within the threshold: not carved anew
  ob.SetCarvingMoveThreshold(0.1f);
  steps(50);
  EXPECT_FALSE(openAt(9));
  EXPECT_TRUE(openAt(1));

  // Obstacles made before the mesh are carved into it when it is built.
  ctx_.Destroy(wall);
  ctx_.Step(1.0f / 60);
  EXPECT_EQ(nav_.obstacleCount(), 0u);
  nav_.Clear();
  int id = nav_.AddObstacle(Wall());
  ASSERT_TRUE(Build(20, 10));
  ASSERT_TRUE(nav_.CalculatePath({2, 0, 2}, {18, 0, 2}, NavMesh::AllAreas, path));
  EXPECT_GT(path.length(), 19.0f);
  nav_.RemoveObstacle(id);
}

// Among many resting obstacles the frame's scan still finds the one that moved, wherever it
// stands in the list (first, in the middle, last) and whether or not its neighbours moved too.
TEST(NavObstacleScan, TheMovedOneIsFoundWhereverItStandsAmongRestingOnes) {
  struct Case {
    int wallAt;  // the wall's place among 9 obstacles
    bool neighbourMoves;
  };
  for (Case c : {Case{0, false}, Case{4, false}, Case{8, false}, Case{4, true}, Case{8, true}}) {
    SCOPED_TRACE(testing::Message() << "wall at " << c.wallAt << (c.neighbourMoves ? ", a neighbour moves" : ""));
    Context::Options o;
    o.consoleLog = false;
    Context ctx(o);
    Context::Scope scope(ctx);
    NavigationWorld& nav = ctx.Service<NavigationWorld>();
    NavGrid g;
    g.width = 20;
    g.height = 10;
    std::vector<uint8_t> cells(200, 1);
    g.walkable = cells;
    ASSERT_TRUE(nav.Build(g));
    Node* wall = nullptr;
    std::vector<Node*> posts;
    for (int k = 0; k < 9; ++k) {
      Node* n = ctx.CreateNode("obstacle");
      auto& ob = n->AddComponent<NavMeshObstacle>();
      if (k == c.wallAt) {
        n->SetPosition({10, 1, 3.25f});
        ob.SetSize({1, 2, 7.5f});
        wall = n;
      } else {
        n->SetPosition({12.0f + 0.5f * static_cast<float>(k), 1, 5});  // small posts out of the ways tested
        ob.SetSize({0.1f, 2, 0.1f});
        posts.push_back(n);
      }
    }
    auto steps = [&](int n) {
      for (int i = 0; i < n; ++i) ctx.Step(1.0f / 60);
    };
    NavMeshPath path;
    auto openAt = [&](float z) {
      EXPECT_TRUE(nav.CalculatePath({2, 0, z}, {18, 0, z}, NavMesh::AllAreas, path));
      return std::fabs(path.length() - 16.0f) < 1e-3f;
    };
    steps(30);
    EXPECT_TRUE(openAt(9));
    EXPECT_FALSE(openAt(1));
    wall->SetPosition({10, 1, 6.25f});
    if (c.neighbourMoves) {
      Node* next = posts[static_cast<size_t>(std::min(c.wallAt, static_cast<int>(posts.size()) - 1))];
      next->SetPosition(next->position() + Vector3{0, 0, 0.5f});
    }
    steps(50);
    EXPECT_FALSE(openAt(9));
    EXPECT_TRUE(openAt(1));
  }
}

// A wall at rest is skipped by the frame's scan until its node tells of a new pose: moves that
// reach it through a parent or a new parent are seen, and so is one made while it was switched
// off, also after a marked obstacle's leaving has given the wall another place in the world's
// list (over more obstacles than one word of marks holds).
TEST_F(NavMeshTest, ARestingObstacleSeesMovesThroughItsParentsWhateverItsPlaceInTheList) {
  ASSERT_TRUE(Build(20, 10));
  NavMeshPath path;
  auto steps = [&](int n) {
    for (int i = 0; i < n; ++i) ctx_.Step(1.0f / 60);
  };
  auto openAt = [&](float z) {
    EXPECT_TRUE(NavMesh::CalculatePath(ctx_, {2, 0, z}, {18, 0, z}, NavMesh::AllAreas, path));
    return std::fabs(path.length() - 16.0f) < 1e-3f;
  };
  // Small posts away from the ways tested, made before the wall.
  std::vector<Node*> posts;
  for (int k = 0; k < 70; ++k) {
    Node* p = ctx_.CreateNode("post");
    p->SetPosition({12.0f + 0.1f * static_cast<float>(k % 60), 1, 5});
    p->AddComponent<NavMeshObstacle>().SetSize({0.05f, 2, 0.05f});
    posts.push_back(p);
  }
  Node* holder = ctx_.CreateNode("holder");
  Node* wall = ctx_.CreateNode("wall", holder);
  wall->SetLocalPosition({10, 1, 3.25f});
  wall->AddComponent<NavMeshObstacle>().SetSize({1, 2, 7.5f});
  steps(30);
  EXPECT_TRUE(openAt(9));
  EXPECT_FALSE(openAt(1));

  // The wall goes down by 3 as a resting post leaves: the wall, last in the list, takes the post's
  // place with its news.
  holder->SetPosition({0, 0, 3});
  ctx_.Destroy(posts[5]);
  steps(50);
  EXPECT_FALSE(openAt(9));
  EXPECT_TRUE(openAt(1));

  // A post told of a move and left before the scan: the wall takes its place in the list.
  posts[3]->SetPosition(posts[3]->position() + Vector3{0, 0, 0.2f});
  ctx_.Destroy(posts[3]);
  steps(30);
  Node* other = ctx_.CreateNode("other");
  wall->SetParent(other, false);  // back up by 3
  steps(50);
  EXPECT_TRUE(openAt(9));
  EXPECT_FALSE(openAt(1));

  // Moved while off: carved where it stands when on again.
  wall->SetActive(false);
  steps(2);
  EXPECT_TRUE(openAt(1));
  wall->SetLocalPosition({10, 1, 6.25f});
  steps(2);
  wall->SetActive(true);
  steps(2);
  EXPECT_FALSE(openAt(9));
  EXPECT_TRUE(openAt(1));

  // Its own move, then a new post in the slot the last one left.
  ctx_.Destroy(posts.back());
  steps(2);
  Node* late = ctx_.CreateNode("late");
  late->SetPosition({14, 1, 5});
  late->AddComponent<NavMeshObstacle>().SetSize({0.05f, 2, 0.05f});
  wall->SetLocalPosition({10, 1, 3.25f});
  steps(50);
  EXPECT_TRUE(openAt(9));
  EXPECT_FALSE(openAt(1));

  other->SetLocalScale({1, 1, 0.1f});  // squashed to a stub near z = 0
  steps(50);
  EXPECT_TRUE(openAt(9));
  EXPECT_TRUE(openAt(3));
}

TEST_F(NavMeshTest, UnreachableTargetsGivePartialPathsAndFarOnesNone) {
  // A walled-in pocket around cell (15, 5).
  std::vector<Vector2Int> ring;
  for (int x = 12; x <= 18; ++x)
    for (int z = 2; z <= 8; ++z)
      if (x == 12 || x == 18 || z == 2 || z == 8) ring.push_back({x, z});
  ASSERT_TRUE(Build(20, 10, ring));
  NavMeshPath path;
  ASSERT_TRUE(nav_.CalculatePath({2, 0, 5}, {15, 0, 5}, NavMesh::AllAreas, path));
  EXPECT_EQ(path.status(), NavMeshPathStatus::PathPartial);
  Vector3 last = path.corners().back();
  EXPECT_GT(Vector3::Distance(last, {15, 0, 5}), 3.9f);  // outside the ring, as near as the mesh allows
  EXPECT_FALSE(last.x > 12.5f && last.x < 17.5f && last.z > 2.5f && last.z < 7.5f) << last.x << "," << last.z;

  // Beyond the search box around the target, or no mesh at all: no path.
  EXPECT_FALSE(nav_.CalculatePath({2, 0, 5}, {40, 0, 5}, NavMesh::AllAreas, path));
  EXPECT_EQ(path.status(), NavMeshPathStatus::PathInvalid);
  EXPECT_EQ(path.cornerCount(), 0);
  EXPECT_FALSE(nav_.CalculatePath({2, 0, 5}, {4, 0, 5}, 0, path));  // no area allowed
  nav_.Clear();
  EXPECT_FALSE(nav_.CalculatePath({2, 0, 5}, {4, 0, 5}, NavMesh::AllAreas, path));
  NavMeshHit hit;
  EXPECT_FALSE(nav_.SamplePosition({2, 0, 5}, hit, 1));
}

TEST_F(NavMeshTest, ClosestEdgeAndRaycastAlongTheMesh) {
  ASSERT_TRUE(Build(20, 10));
  nav_.AddObstacle(Wall());
  NavMeshHit hit;
  ASSERT_TRUE(nav_.FindClosestEdge({3, 0, 2}, hit));
  EXPECT_NEAR(hit.distance, 2.0f, 0.05f);  // the field's lower edge, kept 0.5 in, is at z = 0
  EXPECT_NEAR(hit.position.z, 0.0f, 0.05f);
  EXPECT_NEAR(hit.normal.z, 1.0f, 0.05f);

  // Towards the wall (its near face is at 9.5, walkable space stops 0.5 before it).
  EXPECT_TRUE(nav_.Raycast({2, 0, 2}, {18, 0, 2}, hit));
  EXPECT_TRUE(hit.hit);
  EXPECT_NEAR(hit.position.x, 9.0f, 0.05f);
  EXPECT_NEAR(std::fabs(hit.normal.x), 1.0f, 0.05f);
  EXPECT_FALSE(nav_.Raycast({2, 0, 8.5f}, {18, 0, 8.5f}, hit));  // through the gap
  EXPECT_FALSE(hit.hit);
  EXPECT_NEAR(hit.position.x, 18, 1e-3f);
}

TEST_F(NavMeshTest, MalformedInputIsRefusedWithAnError) {
  int before = ctx_.logger().Count(LogType::Error);
  std::vector<uint8_t> three(3, 1);
  NavGrid g;
  g.width = 2;
  g.height = 2;
  g.walkable = three;
  EXPECT_FALSE(nav_.Build(g));
  g.width = 0;
  EXPECT_FALSE(nav_.Build(g));
  std::vector<uint8_t> four(4, 1);
  g.width = 2;
  g.walkable = four;
  NavMeshBuildSettings bad;
  bad.voxelSize = 0;
  EXPECT_FALSE(nav_.Build(g, bad));
  EXPECT_EQ(ctx_.logger().Count(LogType::Error), before + 3);
  EXPECT_FALSE(nav_.hasNavMesh());
  // A grid with nothing walkable builds an empty mesh.
  std::vector<uint8_t> none(4, 0);
  g.walkable = none;
  EXPECT_TRUE(nav_.Build(g));
  NavMeshHit hit;
  EXPECT_FALSE(nav_.SamplePosition({0, 0, 0}, hit, 5));
  // Removing an unknown obstacle is harmless.
  nav_.RemoveObstacle(12345);
  nav_.UpdateObstacle(-1, Wall());
}

TEST_F(NavMeshTest, CylindersAndTurnedBoxesCarveTheirFootprint) {
  ASSERT_TRUE(Build(20, 20));
  nav_.AddObstacle(NavObstacleShape::Cylinder({5, 1, 5}, 1, 2));
  nav_.AddObstacle(NavObstacleShape::Box({14, 1, 14}, {2, 1, 0.25f}, Quaternion::Euler(0, 45, 0)));
  nav_.AddObstacle(NavObstacleShape::Box({14, 5, 4}, {2, 0.5f, 2}));  // above the agents' heads: no effect
  NavMeshHit hit;
  EXPECT_FALSE(nav_.SamplePosition({5, 0, 5}, hit, 1.0f));  // walkable space starts about 1.5 out
  EXPECT_TRUE(nav_.SamplePosition({5, 0, 5}, hit, 2.2f));
  EXPECT_NEAR(hit.distance, 1.5f, 0.35f);
  // Turned 45 degrees, the bar runs from (14, 14) through (15, 13); (15, 15) lies 1.4 beside it.
  EXPECT_FALSE(nav_.SamplePosition({15, 0, 13}, hit, 0.3f));
  EXPECT_TRUE(nav_.SamplePosition({15, 0, 15}, hit, 0.1f));
  EXPECT_TRUE(nav_.SamplePosition({14, 0, 4}, hit, 0.01f));
}

}  // namespace
}  // namespace engine
