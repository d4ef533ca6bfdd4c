#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/nav/nav_mesh_obstacle.h"
#include "engine/nav/navigation_world.h"

namespace engine {
namespace {

constexpr float kDt = 1.0f / 60;

// A 20 x 10 field (cells centred on integer points from the origin) with a wall across x = 10
// that leaves a gap at the top (z 7.5..9 walkable).
class NavAgentTest : public ::testing::Test {
 protected:
  NavAgentTest() : ctx_(Options()), scope_(ctx_), nav_(ctx_.Service<NavigationWorld>()) {}
  static Context::Options Options() {
    Context::Options o;
    o.consoleLog = false;
    return o;
  }
  void SetUp() override {
    cells_.assign(200, 1);
    NavGrid g;
    g.width = 20;
    g.height = 10;
    g.walkable = cells_;
    ASSERT_TRUE(nav_.Build(g));
    wall_ = nav_.AddObstacle(NavObstacleShape::Box({10, 1, 3.25f}, {0.5f, 1, 3.75f}));
  }
  NavMeshAgent& Agent(Vector3 at) {
    Node* n = ctx_.CreateNode("role");
    n->SetPosition(at);
    return n->AddComponent<NavMeshAgent>();
  }
  bool OnMesh(Vector3 p) {
    NavMeshHit hit;
    return nav_.SamplePosition(p, hit, 0.02f);
  }
  // The bots' test of a finished move.
  static bool MoveStopped(const NavMeshAgent& a) {
    if (a.pathPending() || a.remainingDistance() > a.stoppingDistance()) return false;
    return !a.hasPath() || a.velocity().sqrMagnitude() == 0;
  }

  Context ctx_;
  Context::Scope scope_;
  NavigationWorld& nav_;
  std::vector<uint8_t> cells_;
  int wall_ = 0;
};

TEST_F(NavAgentTest, ReachesItsDestinationAroundTheWallAndStopsAtTheStoppingDistance) {
  NavMeshAgent& a = Agent({2, 0, 2});
  ASSERT_TRUE(a.isOnNavMesh());
  a.SetStoppingDistance(1.0f);
  ASSERT_TRUE(a.SetDestination({18, 0, 2}));
  EXPECT_TRUE(a.hasPath());
  EXPECT_FALSE(a.pathPending());
  EXPECT_EQ(a.pathStatus(), NavMeshPathStatus::PathComplete);
  EXPECT_NEAR(a.remainingDistance(), 19.7f, 0.3f);
  EXPECT_FALSE(MoveStopped(a));

  float top = 0, maxSpeed = 0;
  int frames = 0;
  while (!MoveStopped(a) && frames < 60 * 20) {
    ctx_.Step(kDt);
    ++frames;
    Vector3 p = a.node().position();
    ASSERT_TRUE(OnMesh(p)) << p.x << "," << p.z << " at frame " << frames;
    top = std::fmax(top, p.z);
    maxSpeed = std::fmax(maxSpeed, a.velocity().magnitude());
  }
  ASSERT_TRUE(MoveStopped(a));
  Vector3 end = a.node().position();
  // It went over the wall's top and came to rest one unit short of the destination along the path.
  EXPECT_GT(top, 7.4f);
  EXPECT_NEAR(a.remainingDistance(), 1.0f, 0.05f);
  EXPECT_LT(Vector3::Distance(end, {18, 0, 2}), 1.05f);
  EXPECT_GT(Vector3::Distance(end, {18, 0, 2}), 0.9f);
  EXPECT_EQ(a.velocity(), Vector3::zero());
  EXPECT_NEAR(maxSpeed, a.speed(), 1e-3f);
  // At 3.5 units per second the 18.7 units take a little over 5.3 s (plus speeding up and braking).
  EXPECT_GT(frames, 60 * 5);
  EXPECT_LT(frames, 60 * 7);
  EXPECT_EQ(end.y, 0.0f);
  // Facing follows the movement by default: along the last leg, from (10.75, 7.5) down to the end.
  Vector3 leg = (Vector3{18, 0, 2} - Vector3{10.75f, 0, 7.5f}).normalized();
  EXPECT_GT(Vector3::Dot(a.node().forward(), leg), 0.99f);

  // Staying put afterwards.
  for (int i = 0; i < 30; ++i) ctx_.Step(kDt);
  EXPECT_LT(Vector3::Distance(a.node().position(), end), 1e-4f);
  a.ResetPath();
  EXPECT_FALSE(a.hasPath());
  EXPECT_EQ(a.remainingDistance(), 0.0f);
  EXPECT_TRUE(MoveStopped(a));
}

TEST_F(NavAgentTest, RemovingTheWallShortensTheWayOfAMovingAgent) {
  NavMeshAgent& a = Agent({2, 0, 2});
  a.SetSpeed(6);
  ASSERT_TRUE(a.SetDestination({18, 0, 2}));
  for (int i = 0; i < 20; ++i) ctx_.Step(kDt);
  float before = a.remainingDistance();
  nav_.RemoveObstacle(wall_);
  ctx_.Step(kDt);
  Vector3 p = a.node().position();
  EXPECT_NEAR(a.remainingDistance(), Vector3::Distance(p, {18, 0, 2}), 0.05f);
  EXPECT_LT(a.remainingDistance(), before - 2);
}

// An agent that stands still on its path (stopped here) still sees every change of that path:
// a new destination, a target moved within the same polygons, a wall coming or going.
TEST_F(NavAgentTest, AStandingAgentsWayFollowsEveryChangeOfItsPath) {
  NavMeshAgent& a = Agent({2, 0, 2});
  a.SetIsStopped(true);
  const Vector3 at = a.node().position();
  // The way as a fresh path finds it from where the agent stands.
  auto expect = [&](Vector3 dest, const char* what) {
    NavMeshPath p;
    ASSERT_TRUE(nav_.CalculatePath(at, dest, NavMesh::AllAreas, p)) << what;
    ASSERT_GE(p.cornerCount(), 2) << what;
    for (int i = 0; i < 3; ++i) {
      ctx_.Step(kDt);
      ASSERT_EQ(a.node().position(), at) << what;
      EXPECT_NEAR(a.remainingDistance(), p.length(), 1e-3f) << what << " frame " << i;
      EXPECT_LT(Vector3::Distance(a.steeringTarget(), p.corners()[1]), 1e-3f) << what << " frame " << i;
    }
  };
  ASSERT_TRUE(a.SetDestination({18, 0, 2}));
  expect({18, 0, 2}, "round the wall");
  ASSERT_TRUE(a.SetDestination({18, 0, 2.3f}));
  expect({18, 0, 2.3f}, "target moved a little");
  ASSERT_TRUE(a.SetDestination({5, 0, 8}));
  expect({5, 0, 8}, "another way");
  ASSERT_TRUE(a.SetDestination({18, 0, 2.3f}));
  expect({18, 0, 2.3f}, "back again");
  nav_.RemoveObstacle(wall_);
  expect({18, 0, 2.3f}, "wall gone");
  wall_ = nav_.AddObstacle(NavObstacleShape::Box({10, 1, 5}, {0.5f, 1, 5.5f}));
  ctx_.Step(kDt);
  // Now no way through: the path ends by the wall, nearest the destination.
  NavMeshPath p;
  nav_.CalculatePath(at, {18, 0, 2.3f}, NavMesh::AllAreas, p);
  ASSERT_GE(p.cornerCount(), 2);
  EXPECT_NEAR(a.remainingDistance(), p.length(), 1e-3f);
  EXPECT_LT(Vector3::Distance(a.steeringTarget(), p.corners()[1]), 1e-3f);
  EXPECT_LT(p.corners()[p.cornerCount() - 1].x, 10);
}

TEST_F(NavAgentTest, WarpSnapsToTheMeshAndRefusesFarPoints) {
  NavMeshAgent& a = Agent({2, 0, 2});
  a.SetUpdateRotation(false);
  Quaternion turned = Quaternion::Euler(0, 30, 0);
  a.node().SetRotation(turned);

  // Into the wall: the agent lands on the nearest walkable point, half a unit off the wall's face.
  ASSERT_TRUE(a.Warp({9.8f, 0, 3}));
  Vector3 p = a.node().position();
  EXPECT_NEAR(p.x, 9.0f, 0.05f);
  EXPECT_NEAR(p.z, 3.0f, 0.05f);
  EXPECT_TRUE(a.isOnNavMesh());
  // From high above the ground too (a role ends a flight in the air).
  ASSERT_TRUE(a.Warp({5, 2.5f, 5}));
  EXPECT_EQ(a.node().position(), (Vector3{5, 0, 5}));
  // Too far from any walkable point: refused, nothing moves.
  EXPECT_FALSE(a.Warp({40, 0, 5}));
  EXPECT_EQ(a.node().position(), (Vector3{5, 0, 5}));
  EXPECT_TRUE(a.isOnNavMesh());

  // Warp clears the path.
  ASSERT_TRUE(a.SetDestination({18, 0, 2}));
  ASSERT_TRUE(a.Warp({3, 0, 3}));
  EXPECT_FALSE(a.hasPath());
  ctx_.Step(kDt);
  EXPECT_EQ(a.node().position(), (Vector3{3, 0, 3}));
  EXPECT_EQ(a.node().rotation(), turned);

  // The pull landing search: warp, read the node, put it back by hand; the agent follows the node.
  ASSERT_TRUE(a.Warp({9.8f, 0, 6}));
  Vector3 landing = a.node().position();
  a.node().SetPosition({3, 0, 3});
  ctx_.Step(kDt);
  EXPECT_NEAR(landing.x, 9.0f, 0.05f);
  EXPECT_EQ(a.node().position(), (Vector3{3, 0, 3}));
  EXPECT_EQ(a.nextPosition(), (Vector3{3, 0, 3}));
}

TEST_F(NavAgentTest, VelocityDrivenMovesSlideAlongTheMeshAndSlowDownWhenLetGo) {
  NavMeshAgent& a = Agent({2, 0, 2});
  a.SetUpdateRotation(false);
  for (int i = 0; i < 60; ++i) {
    a.SetVelocity({3, 0, 0});
    ctx_.Step(kDt);
  }
  EXPECT_NEAR(a.node().position().x, 5.0f, 1e-3f);
  EXPECT_TRUE(a.isStopped() == false && a.velocity() == (Vector3{3, 0, 0}));

  // Pushed diagonally into the wall it slides along it and never enters.
  for (int i = 0; i < 120; ++i) {
    a.SetVelocity({3, 0, 1});
    ctx_.Step(kDt);
    ASSERT_LE(a.node().position().x, 9.0f + 1e-3f);
  }
  EXPECT_NEAR(a.node().position().x, 9.0f, 1e-2f);
  EXPECT_NEAR(a.node().position().z, 2 + 2.0f, 0.05f);  // the z part of the push went on

  // Let go: it slows down at its acceleration (3 / 8 of a second) and stands.
  Vector3 at = a.node().position();
  ctx_.Step(kDt);
  EXPECT_LT(a.velocity().magnitude(), std::sqrt(10.0f));
  EXPECT_GT(a.velocity().magnitude(), 0.0f);
  for (int i = 0; i < 30; ++i) ctx_.Step(kDt);
  EXPECT_EQ(a.velocity(), Vector3::zero());
  EXPECT_GT(Vector3::Distance(at, a.node().position()), 0.0f);

  // The stop of a role: zero velocity and the stopped flag hold it in place even with a path.
  ASSERT_TRUE(a.SetDestination({2, 0, 2}));
  a.SetIsStopped(true);
  a.SetVelocity(Vector3::zero());
  at = a.node().position();
  for (int i = 0; i < 10; ++i) ctx_.Step(kDt);
  EXPECT_EQ(a.node().position(), at);
  a.SetIsStopped(false);
  for (int i = 0; i < 10; ++i) ctx_.Step(kDt);
  EXPECT_NE(a.node().position(), at);
}

TEST_F(NavAgentTest, NodesMovedByOtherCodeAreFollowedOnTheMesh) {
  NavMeshAgent& a = Agent({8, 0, 2});
  // A conveyor pushes the node a little each frame, towards the wall.
  for (int i = 0; i < 60; ++i) {
    a.node().SetPosition(a.node().position() + Vector3{0.05f, 0, 0});
    ctx_.Step(kDt);
  }
  EXPECT_NEAR(a.node().position().x, 9.0f, 1e-3f);  // held at the walkable edge
  // A long jump across the wall snaps to the far side.
  a.node().SetPosition({14, 0, 2});
  ctx_.Step(kDt);
  EXPECT_EQ(a.node().position(), (Vector3{14, 0, 2}));
  EXPECT_TRUE(a.isOnNavMesh());
}

TEST_F(NavAgentTest, AgentsWaitForAMeshAndPathQueriesNeedOne) {
  nav_.Clear();
  NavMeshAgent& a = Agent({3, 0, 3});
  EXPECT_FALSE(a.isOnNavMesh());
  int errors = ctx_.logger().Count(LogType::Error);
  EXPECT_FALSE(a.SetDestination({5, 0, 5}));
  EXPECT_EQ(ctx_.logger().Count(LogType::Error), errors + 1);
  NavMeshPath path;
  EXPECT_FALSE(a.CalculatePath({5, 0, 5}, path));
  EXPECT_FALSE(a.Warp({3, 0, 3}));
  ctx_.Step(kDt);

  SetUp();  // the level's mesh arrives
  EXPECT_TRUE(a.isOnNavMesh());
  ASSERT_TRUE(a.CalculatePath({5, 0, 5}, path));
  EXPECT_EQ(path.cornerCount(), 2);
  ASSERT_TRUE(a.SetPath(path));
  EXPECT_TRUE(a.hasPath());
  EXPECT_NEAR(a.remainingDistance(), std::sqrt(8.0f), 1e-3f);
  NavMeshHit hit;
  ASSERT_TRUE(a.FindClosestEdge(hit));
  EXPECT_NEAR(hit.distance, 3.0f, 0.05f);
  EXPECT_TRUE(a.Raycast({15, 0, 3}, hit));
  EXPECT_NEAR(hit.position.x, 9.0f, 0.05f);

  // Disabled, the agent is off the mesh and keeps no path.
  a.SetEnabled(false);
  EXPECT_FALSE(a.isOnNavMesh());
  EXPECT_FALSE(a.hasPath());
  a.SetEnabled(true);
  EXPECT_TRUE(a.isOnNavMesh());
  EXPECT_EQ(nav_.agentCount(), 1u);
}

TEST_F(NavAgentTest, TemplatesLoadAgentAndObstacleFields) {
  ctx_.templates().Add("Role", Json::parse(R"({
    "name": "Role",
    "components": [ { "type": "NavMeshAgent", "speed": 5, "acceleration": 20, "angularSpeed": 360,
                      "stoppingDistance": 0.5, "radius": 0.4, "updateRotation": false, "autoBraking": false } ]
  })"));
  ctx_.templates().Add("Chest", Json::parse(R"({
    "name": "Chest",
    "components": [ { "type": "NavMeshObstacle", "shape": "Box", "size": [2, 2, 2], "center": [0, 1, 0] },
                    { "type": "NavMeshObstacle", "shape": "Round" } ]
  })"));
  Node* role = ctx_.Instantiate("Role", {3, 0, 3});
  ASSERT_NE(role, nullptr);
  auto* a = role->GetComponent<NavMeshAgent>();
  ASSERT_NE(a, nullptr);
  EXPECT_FLOAT_EQ(a->speed(), 5);
  EXPECT_FLOAT_EQ(a->acceleration(), 20);
  EXPECT_FLOAT_EQ(a->stoppingDistance(), 0.5f);
  EXPECT_FLOAT_EQ(a->radius(), 0.4f);
  EXPECT_FALSE(a->updateRotation());
  EXPECT_FALSE(a->autoBraking());
  EXPECT_TRUE(a->isOnNavMesh());

  int errors = ctx_.logger().Count(LogType::Error);
  Node* chest = ctx_.Instantiate("Chest", {5, 0, 5});
  ASSERT_NE(chest, nullptr);
  EXPECT_EQ(ctx_.logger().Count(LogType::Error), errors + 1);  // the unknown shape
  auto* ob = chest->GetComponent<NavMeshObstacle>();
  ASSERT_NE(ob, nullptr);
  EXPECT_EQ(ob->shape(), NavMeshObstacle::Shape::Box);
  NavMeshHit hit;
  EXPECT_FALSE(nav_.SamplePosition({5, 0, 5}, hit, 1.0f));
}

}  // namespace
}  // namespace engine
