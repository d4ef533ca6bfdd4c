#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/node.h"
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

// Agents keep the corners Detour last found while their position, path and the mesh hold: a
// seeded walk of moves (paths set, changed and blocked, agents stopped, pushed, warped, disabled,
// destroyed and made anew) plays to the same bits in a world that asks Detour every step.
TEST(NavAgentCorners, KeptCornersGiveTheBitsOfAskingAfresh) {
  struct World {
    Context ctx{[] {
      Context::Options o;
      o.consoleLog = false;
      return o;
    }()};
    std::vector<Ref<NavMeshAgent>> agents;
    int gate = 0, crate = 0;
  };
  World worlds[2];
  NavGrid g;
  g.width = 24;
  g.height = 16;
  std::vector<uint8_t> cells(24 * 16, 1);
  for (int z = 0; z < 12; ++z) cells[static_cast<size_t>(z) * 24 + 12] = 0;  // a wall with a gap at the top
  g.walkable = cells;
  const Vector3 starts[] = {{2, 0, 2}, {4, 0, 12}, {20, 0, 3}, {18, 0, 13}, {8, 0, 8}};
  auto make = [&](World& w, Vector3 at) {
    Node* n = w.ctx.CreateNode("agent");
    n->SetPosition(at);
    auto& a = n->AddComponent<NavMeshAgent>();
    a.SetSpeed(6);
    a.SetAcceleration(30);
    return Ref<NavMeshAgent>(&a);
  };
  for (int k = 0; k < 2; ++k) {
    Context::Scope scope(worlds[k].ctx);
    auto& nav = worlds[k].ctx.Service<NavigationWorld>();
    ASSERT_TRUE(nav.Build(g));
    nav.impl().reuseCorners = k == 1;
    for (Vector3 s : starts) worlds[k].agents.push_back(make(worlds[k], s));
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
      out += vec(a->node().position()) + " " + bits(a->remainingDistance()) + " " + vec(a->steeringTarget()) + " " +
             vec(a->velocity()) + " " + (a->hasPath() ? "path" : "none") + " " +
             std::to_string(static_cast<int>(a->pathStatus())) + "\n";
    }
    return out;
  };
  std::mt19937 rng(3);
  auto coord = [&](float hi) { return std::uniform_real_distribution<float>(-0.5f, hi)(rng); };
  int walking = 0, standing = 0;
  for (int frame = 0; frame < 1200; ++frame) {
    // One draw for both worlds: the same moves in each.
    const int act = std::uniform_int_distribution<int>(0, 22)(rng);
    const size_t who = std::uniform_int_distribution<size_t>(0, std::size(starts) - 1)(rng);
    // Exact corners of the field and a signed zero now and then, as well as points off the mesh.
    const Vector3 p = act % 7 == 0 ? Vector3{-0.0f, 0, 15.5f} : Vector3{coord(23.5f), 0, coord(15.5f)};
    const Vector3 v{coord(4) - 2, 0, coord(4) - 2};
    for (World& w : worlds) {
      Context::Scope scope(w.ctx);
      auto& nav = w.ctx.Service<NavigationWorld>();
      NavMeshAgent* a = w.agents[who].get();
      if (!a) {
        if (act < 4) w.agents[who] = make(w, starts[who]);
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
      if (NavMeshAgent* a = r.get(); a && a->hasPath()) ++(a->velocity() == Vector3::zero() ? standing : walking);
  }
  // The walk had agents both on their way and standing on their paths (where kept corners serve).
  EXPECT_GT(walking, 100);
  EXPECT_GT(standing, 100);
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
