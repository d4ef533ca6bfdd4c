#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/math/same_bits.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/nav/nav_internal.h"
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

// Agents reach their world through a pointer of their own: once the world is gone they are off the
// mesh (every query refused, no step), and a new world takes them when they are enabled again.
TEST(NavAgentWorld, AnAgentOutlivingItsWorldIsOffTheMeshUntilANewOneTakesIt) {
  Context::Options o;
  o.consoleLog = false;
  Context ctx(o);
  Context::Scope scope(ctx);
  NavGrid g;
  g.width = 20;
  g.height = 10;
  std::vector<uint8_t> cells(200, 1);
  g.walkable = cells;
  ASSERT_TRUE(ctx.Service<NavigationWorld>().Build(g));
  Node* n = ctx.CreateNode("role");
  n->SetPosition({3, 0, 3});
  NavMeshAgent& a = n->AddComponent<NavMeshAgent>();
  ASSERT_TRUE(a.SetDestination({8, 0, 3}));
  ctx.Step(kDt);

  ctx.RemoveService<NavigationWorld>();
  EXPECT_FALSE(a.isOnNavMesh());
  EXPECT_FALSE(a.SetDestination({5, 0, 5}));
  EXPECT_FALSE(a.Warp({4, 0, 4}));
  NavMeshHit hit;
  EXPECT_FALSE(a.FindClosestEdge(hit));
  NavMeshPath path;
  EXPECT_FALSE(a.CalculatePath({5, 0, 5}, path));
  const Vector3 at = n->position();
  a.Move({0.5f, 0, 0});
  EXPECT_EQ(n->position(), at);

  ASSERT_TRUE(ctx.Service<NavigationWorld>().Build(g));
  a.SetEnabled(false);
  a.SetEnabled(true);
  EXPECT_TRUE(a.isOnNavMesh());
  ASSERT_TRUE(a.SetDestination({8, 0, 3}));
  for (int i = 0; i < 120; ++i) ctx.Step(kDt);
  EXPECT_NEAR(n->position().x, 8, 0.01f);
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

// A seeded walk of moves (paths set, changed and blocked, agents stopped, pushed, warped, disabled,
// destroyed and made anew, settings changed under standing agents, nodes set where they stand or
// carried by a moving parent) played in a world that asks Detour every step and steps every agent
// (the reference) and in one set up by `fast`; every agent's state must have the same bits after
// every frame. Counts the frames' agents on their way and standing on their paths.
struct WalkCounts {
  int walking = 0, standing = 0;
  size_t skips = 0;  // the fast world's resting skips
};
void WalkAgainstReference(void (*fast)(NavigationWorld::Impl&), WalkCounts& counts) {
  struct World {
    Context ctx{[] {
      Context::Options o;
      o.consoleLog = false;
      return o;
    }()};
    std::vector<Ref<NavMeshAgent>> agents;
    Node* deck = nullptr;  // the last agent's parent
    int gate = 0, crate = 0;
  };
  World worlds[2];
  NavGrid g;
  g.width = 24;
  g.height = 16;
  std::vector<uint8_t> cells(24 * 16, 1);
  for (int z = 0; z < 12; ++z) cells[static_cast<size_t>(z) * 24 + 12] = 0;  // a wall with a gap at the top
  g.walkable = cells;
  const Vector3 starts[] = {{2, 0, 2}, {4, 0, 12}, {20, 0, 3}, {18, 0, 13}, {8, 0, 8}, {6, 0, 4}};
  constexpr size_t kOnDeck = std::size(starts) - 1;
  auto make = [&](World& w, size_t who) {
    Node* n = w.ctx.CreateNode("agent");
    if (who == kOnDeck) n->SetParent(w.deck);
    n->SetPosition(starts[who]);
    auto& a = n->AddComponent<NavMeshAgent>();
    a.SetSpeed(6);
    a.SetAcceleration(30);
    return Ref<NavMeshAgent>(&a);
  };
  for (int k = 0; k < 2; ++k) {
    Context::Scope scope(worlds[k].ctx);
    auto& nav = worlds[k].ctx.Service<NavigationWorld>();
    ASSERT_TRUE(nav.Build(g));
    nav.impl().reuseCorners = false;
    nav.impl().skipResting = false;
    if (k == 1) fast(nav.impl());
    worlds[k].deck = worlds[k].ctx.CreateNode("deck");
    worlds[k].deck->SetPosition({0.5f, 0, 0.25f});
    for (size_t who = 0; who < std::size(starts); ++who) worlds[k].agents.push_back(make(worlds[k], who));
  }
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return std::to_string(u);
  };
  auto vec = [&](Vector3 v) { return bits(v.x) + "," + bits(v.y) + "," + bits(v.z); };
  auto state = [&](World& w) {
    std::string out;
    for (auto& r : w.agents) {
      NavMeshAgent* a = r.get();
      if (!a) {
        out += "gone\n";
        continue;
      }
      const Quaternion q = a->node().rotation();
      out += vec(a->node().position()) + " " + bits(q.x) + "," + bits(q.y) + "," + bits(q.z) + "," + bits(q.w) + " " +
             bits(a->remainingDistance()) + " " + vec(a->steeringTarget()) + " " + vec(a->velocity()) + " " +
             vec(a->nextPosition()) + " " + (a->hasPath() ? "path" : "none") + " " +
             std::to_string(static_cast<int>(a->pathStatus())) + (a->isOnNavMesh() ? " on" : " off") + "\n";
    }
    return out;
  };
  std::mt19937 rng(3);
  auto coord = [&](float hi) { return std::uniform_real_distribution<float>(-0.5f, hi)(rng); };
  for (int frame = 0; frame < 1500; ++frame) {
    // One draw for both worlds: the same moves in each.
    const int act = std::uniform_int_distribution<int>(0, 30)(rng);
    const size_t who = std::uniform_int_distribution<size_t>(0, std::size(starts) - 1)(rng);
    // Exact corners of the field and a signed zero now and then, as well as points off the mesh.
    const Vector3 p = act % 7 == 0 ? Vector3{-0.0f, 0, 15.5f} : Vector3{coord(23.5f), 0, coord(15.5f)};
    const Vector3 v{coord(4) - 2, 0, coord(4) - 2};
    for (World& w : worlds) {
      Context::Scope scope(w.ctx);
      auto& nav = w.ctx.Service<NavigationWorld>();
      NavMeshAgent* a = w.agents[who].get();
      if (!a) {
        if (act < 4) w.agents[who] = make(w, who);
        continue;
      }
      switch (act) {
        case 0: case 1: case 2: a->SetDestination(p); break;
        case 3: a->SetIsStopped(!a->isStopped()); break;
        case 4: a->Warp(p); break;
        case 5: a->SetEnabled(!a->enabled()); break;
        case 6: a->SetVelocity(v); break;
        case 7: a->node().SetPosition(a->node().position() + v * 0.1f); break;  // a conveyor
        case 8: a->node().SetPosition(p); break;                                // a teleport
        case 9: {
          NavMeshPath path;
          if (a->CalculatePath(p, path)) a->SetPath(path);
          break;
        }
        case 10: a->ResetPath(); break;
        case 11: a->SetStoppingDistance(a->stoppingDistance() > 0 ? 0 : 0.7f); break;
        case 12:  // the gap shut and opened: paths blocked and rebuilt
          if (w.gate) {
            nav.RemoveObstacle(w.gate);
            w.gate = 0;
          } else {
            w.gate = nav.AddObstacle(NavObstacleShape::Box({12, 1, 14}, {0.5f, 1, 2.5f}));
          }
          break;
        case 13:
          if (frame % 2)
            w.ctx.Destroy(&a->node());
          else
            w.ctx.DestroyImmediate(&a->node());
          break;
        case 14: a->Move(v * 0.2f); break;
        case 15: a->node().SetPosition(a->node().position() + Vector3{0, 0, v.z * 0.3f}); break;  // along one axis
        case 16:  // a crate dropped by the way or taken away
          if (w.crate) {
            nav.RemoveObstacle(w.crate);
            w.crate = 0;
          } else {
            w.crate = nav.AddObstacle(NavObstacleShape::Box(p, {0.4f + 0.1f * (who + 1), 1, 0.6f}));
          }
          break;
        // Settings changed under an agent that may stand: some matter to a standing agent's step
        // (its stopping distance above, whether it is stopped), most only once it walks.
        case 17: a->SetSpeed(a->speed() > 3 ? 2.5f : 6); break;
        case 18: a->SetAcceleration(a->acceleration() > 10 ? 4 : 30); break;
        case 19: a->SetAutoBraking(!a->autoBraking()); break;
        case 20: a->SetIsStopped(a->isStopped()); break;  // told again what it is
        case 21: a->SetStoppingDistance(v.x > 0 ? 0.05f : 2.5f); break;
        case 22: a->SetUpdatePosition(!a->updatePosition()); break;
        case 23: a->node().SetPosition(a->node().position()); break;  // put where it stands
        case 24: a->node().SetPosition(a->node().position() + Vector3{0, 0.5f, 0}); break;  // lifted: x and z kept
        case 25: a->node().SetRotation(Quaternion::Euler({0, v.x * 40, 0})); break;
        case 26:  // the deck carried off and back within the frame, or moved for good
          w.deck->SetPosition(w.deck->position() + v * 0.1f);
          if (v.z > 0) w.deck->SetPosition(w.deck->position() - v * 0.1f);
          break;
        default: break;  // most frames the agents just walk
      }
    }
    for (World& w : worlds) {
      Context::Scope scope(w.ctx);
      w.ctx.Step(1.0f / 30);
    }
    const std::string ref = state(worlds[0]), got = state(worlds[1]);
    ASSERT_EQ(got, ref) << "frame " << frame << " after move " << act << " of agent " << who;
    for (auto& r : worlds[1].agents)
      if (NavMeshAgent* a = r.get(); a && a->hasPath())
        ++(a->velocity() == Vector3::zero() ? counts.standing : counts.walking);
  }
  counts.skips = worlds[1].ctx.Service<NavigationWorld>().impl().restingSkips;
}

// Agents keep the corners Detour last found while their position, path and the mesh hold.
TEST(NavAgentCorners, KeptCornersGiveTheBitsOfAskingAfresh) {
  WalkCounts c;
  WalkAgainstReference([](NavigationWorld::Impl& im) { im.reuseCorners = true; }, c);
  // The walk had agents both on their way and standing on their paths (where kept corners serve).
  EXPECT_GT(c.walking, 100);
  EXPECT_GT(c.standing, 100);
}

// An agent whose last step changed nothing skips its steps while nothing it reads changes; with
// the kept corners too (as shipped), the walk plays to the bits of stepping every agent afresh.
TEST(NavAgentCorners, RestingAgentsSkipStepsToTheSameBits) {
  WalkCounts c;
  WalkAgainstReference(
      [](NavigationWorld::Impl& im) {
        im.reuseCorners = true;
        im.skipResting = true;
      },
      c);
  EXPECT_GT(c.walking, 100);
  EXPECT_GT(c.standing, 100);
  EXPECT_GT(c.skips, 500u);
}

// An agent at rest on a deck (its parent) after reaching its destination, then one change to what
// its step reads: stepped on, the agent in a world that skips resting steps keeps the bits of one
// stepped every frame, and it was at rest (skipping) before the change.
TEST(NavAgentCorners, ARestingAgentWakesForEveryChangeItsStepReads) {
  struct World {
    Context ctx{[] {
      Context::Options o;
      o.consoleLog = false;
      return o;
    }()};
    Node* deck = nullptr;
    NavMeshAgent* agent = nullptr;
    NavigationWorld* nav = nullptr;
  };
  using Change = void (*)(World&);
  struct Case {
    const char* name;
    Change change;
    Change before = nullptr;  // at frame 20 (on the way) or 90 (arrived), as `beforeFrame` says
    int beforeFrame = 0;
  };
  const Case cases[] = {
      {"stopping distance lowered", [](World& w) { w.agent->SetStoppingDistance(0); }},
      {"stopping distance raised", [](World& w) { w.agent->SetStoppingDistance(1.5f); }},
      {"stopped", [](World& w) { w.agent->SetIsStopped(true); }},
      {"told again it is not stopped", [](World& w) { w.agent->SetIsStopped(false); }},
      {"speed, acceleration and braking", [](World& w) {
         w.agent->SetSpeed(1);
         w.agent->SetAcceleration(2);
         w.agent->SetAutoBraking(false);
       }},
      {"a crate dropped on it", [](World& w) { w.nav->AddObstacle(NavObstacleShape::Box({8.5f, 1, 5}, {0.6f, 1, 0.6f})); }},
      {"a crate dropped far away", [](World& w) { w.nav->AddObstacle(NavObstacleShape::Box({3, 1, 12}, {0.5f, 1, 0.5f})); }},
      {"the node lifted", [](World& w) { w.agent->node().SetPosition(w.agent->node().position() + Vector3{0, 1, 0}); }},
      {"the node put where it stands", [](World& w) { w.agent->node().SetPosition(w.agent->node().position()); }},
      {"the node turned", [](World& w) { w.agent->node().SetRotation(Quaternion::Euler(0, 30, 0)); }},
      {"the node pushed", [](World& w) { w.agent->node().SetPosition(w.agent->node().position() + Vector3{0.25f, 0, 0}); }},
      {"the deck moved", [](World& w) { w.deck->SetPosition({1, 0, 0}); }},
      {"the deck moved and back", [](World& w) {
         w.deck->SetPosition({1, 0, 0});
         w.deck->SetPosition({0, 0, 0});
       }},
      {"a velocity", [](World& w) { w.agent->SetVelocity({-2, 0, 1}); }},
      {"a new destination", [](World& w) { w.agent->SetDestination({4, 0, 3}); }},
      {"the same destination", [](World& w) { w.agent->SetDestination(w.agent->destination()); }},
      {"warped", [](World& w) { w.agent->Warp({6, 0, 6}); }},
      {"moved", [](World& w) { w.agent->Move({-0.5f, 0, 0.5f}); }},
      {"path reset", [](World& w) { w.agent->ResetPath(); }},
      {"path reset, then pushed", [](World& w) {
         w.agent->ResetPath();
         w.agent->node().SetPosition(w.agent->node().position() + Vector3{0, 0, 0.5f});
       }},
      {"no longer placing its node, which is pushed", [](World& w) {
         w.agent->SetUpdatePosition(false);
         w.agent->node().SetPosition(w.agent->node().position() + Vector3{0, 0, 0.5f});
       }},
      {"disabled and enabled", [](World& w) {
         w.agent->SetEnabled(false);
         w.agent->SetEnabled(true);
       }},
      {"stopped on the way, then let go", [](World& w) { w.agent->SetIsStopped(false); },
       [](World& w) { w.agent->SetIsStopped(true); }, 20},
      {"path reset, then a crate dropped on it",
       [](World& w) { w.nav->AddObstacle(NavObstacleShape::Box({8.5f, 1, 5}, {0.6f, 1, 0.6f})); },
       [](World& w) { w.agent->ResetPath(); }, 90},
  };
  NavGrid g;
  g.width = 20;
  g.height = 10;
  std::vector<uint8_t> cells(200, 1);
  g.walkable = cells;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World worlds[2];
    for (int k = 0; k < 2; ++k) {
      World& w = worlds[k];
      Context::Scope scope(w.ctx);
      w.nav = &w.ctx.Service<NavigationWorld>();
      ASSERT_TRUE(w.nav->Build(g));
      w.nav->impl().reuseCorners = k == 1;
      w.nav->impl().skipResting = k == 1;
      w.deck = w.ctx.CreateNode("deck");
      Node* n = w.ctx.CreateNode("agent", w.deck);
      n->SetPosition({3, 0, 5});
      w.agent = &n->AddComponent<NavMeshAgent>();
      w.agent->SetSpeed(6);
      w.agent->SetAcceleration(30);
      w.agent->SetStoppingDistance(0.5f);
      ASSERT_TRUE(w.agent->SetDestination({9, 0, 5}));
    }
    size_t skipsBefore = 0;
    for (int frame = 0; frame < 160; ++frame) {
      for (World& w : worlds) {
        Context::Scope scope(w.ctx);
        if (c.before && frame == c.beforeFrame) c.before(w);
        if (frame == 120) {
          if (&w == &worlds[1]) skipsBefore = w.nav->impl().restingSkips;
          c.change(w);
        }
        w.ctx.Step(kDt);
      }
      const NavMeshAgent &ref = *worlds[0].agent, &got = *worlds[1].agent;
      ASSERT_TRUE(SameBits(got.node().position(), ref.node().position())) << "frame " << frame;
      ASSERT_TRUE(SameBits(got.node().rotation(), ref.node().rotation())) << "frame " << frame;
      ASSERT_TRUE(SameBits(got.velocity(), ref.velocity())) << "frame " << frame;
      ASSERT_TRUE(SameBits(got.remainingDistance(), ref.remainingDistance())) << "frame " << frame;
      ASSERT_TRUE(SameBits(got.steeringTarget(), ref.steeringTarget())) << "frame " << frame;
      ASSERT_TRUE(SameBits(got.nextPosition(), ref.nextPosition())) << "frame " << frame;
      ASSERT_EQ(got.hasPath(), ref.hasPath()) << "frame " << frame;
    }
    // It had come to rest (arrived or stopped) for a while before the change.
    EXPECT_GT(skipsBefore, 20u);
  }
}

// A standing agent nudged along one axis alone (its other coordinates keep their bits) sees the
// corners from where it now stands, as an agent that asks Detour every step does: round the end
// of the wall the first corner changes with the move.
TEST_F(NavAgentTest, AStandingAgentNudgedAlongOneAxisSeesTheCornersFromThere) {
  Context fresh(Options());
  Context::Scope freshScope(fresh);
  auto& freshNav = fresh.Service<NavigationWorld>();
  NavGrid g;
  g.width = 20;
  g.height = 10;
  g.walkable = cells_;
  ASSERT_TRUE(freshNav.Build(g));
  freshNav.AddObstacle(NavObstacleShape::Box({10, 1, 3.25f}, {0.5f, 1, 3.75f}));
  freshNav.impl().reuseCorners = false;
  struct Nudge {
    Vector3 from, by;
  };
  const Nudge nudges[] = {
      {{8, 0, 7}, {0, 0, 0.9f}},  // up past the wall's end
      {{8, 0, 7.9f}, {0, 0, -0.9f}},
      {{7, 0, 7.2f}, {0, 0, 0.6f}},  // within its polygon: the same path
      {{8.5f, 0, 7.2f}, {0.9f, 0, 0}},  // along it, into the gap
      {{11, 0, 8}, {-0.9f, 0, 0}},
  };
  for (const Nudge& n : nudges) {
    SCOPED_TRACE(testing::Message() << n.from.x << "," << n.from.z << " by " << n.by.x << "," << n.by.z);
    NavMeshAgent* agents[2];
    Context* contexts[2] = {&ctx_, &fresh};
    for (int k = 0; k < 2; ++k) {
      Context::Scope scope(*contexts[k]);
      Node* node = contexts[k]->CreateNode("role");
      node->SetPosition(n.from);
      agents[k] = &node->AddComponent<NavMeshAgent>();
      agents[k]->SetIsStopped(true);
      ASSERT_TRUE(agents[k]->SetDestination({18, 0, 2}));
    }
    for (int frame = 0; frame < 3; ++frame) {
      for (int k = 0; k < 2; ++k) {
        Context::Scope scope(*contexts[k]);
        if (frame == 1) agents[k]->node().SetPosition(agents[k]->node().position() + n.by);
        contexts[k]->Step(kDt);
      }
      ASSERT_EQ(agents[0]->node().position(), agents[1]->node().position()) << "frame " << frame;
      EXPECT_EQ(agents[0]->steeringTarget(), agents[1]->steeringTarget()) << "frame " << frame;
      EXPECT_EQ(agents[0]->remainingDistance(), agents[1]->remainingDistance()) << "frame " << frame;
    }
    for (int k = 0; k < 2; ++k) {
      Context::Scope scope(*contexts[k]);
      contexts[k]->DestroyImmediate(&agents[k]->node());
    }
  }
}

}  // namespace
}  // namespace engine
