#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/context.h"
#include "engine/physics/physics_world.h"

namespace engine {
namespace {

class PhysicsQuery : public ::testing::Test {
 protected:
  PhysicsQuery() : ctx_(Options()), scope_(ctx_), world_(ctx_.Service<PhysicsWorld>()) {}
  static Context::Options Options() {
    Context::Options o;
    o.consoleLog = false;
    return o;
  }
  Node* Sphere(const char* name, Vector3 p, float r, int layer = 0, bool trigger = false) {
    Node* n = ctx_.CreateNode(name);
    n->SetPosition(p);
    n->SetLayer(layer);
    auto& c = n->AddComponent<SphereCollider>();
    c.SetRadius(r);
    c.SetIsTrigger(trigger);
    return n;
  }
  Node* Box(const char* name, Vector3 p, Vector3 size, int layer = 0) {
    Node* n = ctx_.CreateNode(name);
    n->SetPosition(p);
    n->SetLayer(layer);
    n->AddComponent<BoxCollider>().SetSize(size);
    return n;
  }
  Context ctx_;
  Context::Scope scope_;
  PhysicsWorld& world_;
};

TEST_F(PhysicsQuery, RaycastReportsNearestHitWithPointNormalAndDistance) {
  Node* near = Box("near", {5, 0, 0}, {2, 2, 2});
  Sphere("far", {10, 0, 0}, 1);
  RaycastHit hit;
  ASSERT_TRUE(world_.Raycast(Ray({0, 0, 0}, {1, 0, 0}), hit));
  EXPECT_EQ(hit.node(), near);
  EXPECT_NEAR(hit.distance, 4.0f, 1e-3f);
  EXPECT_NEAR(hit.point.x, 4.0f, 1e-3f);
  EXPECT_NEAR(hit.normal.x, -1.0f, 1e-3f);
  EXPECT_EQ(hit.rigidbody, nullptr);

  // Too short, pointing away, or starting inside: no hit.
  EXPECT_FALSE(world_.Raycast(Ray({0, 0, 0}, {1, 0, 0}), hit, 3.9f));
  EXPECT_FALSE(world_.Raycast(Ray({0, 0, 0}, {-1, 0, 0}), hit));
  ASSERT_TRUE(world_.Raycast(Ray({5, 0, 0}, {1, 0, 0}), hit));
  EXPECT_EQ(hit.node()->name(), "far");
  // A zero direction is no ray.
  EXPECT_FALSE(world_.Raycast(Ray({0, 0, 0}, {0, 0, 0}), hit));
}

TEST_F(PhysicsQuery, LayerMasksAndTriggersFilterEveryQuery) {
  int wall = ctx_.layers().NameToLayer("Wall");
  int grass = ctx_.layers().NameToLayer("Grass");
  ASSERT_GE(wall, 0);
  Sphere("wall", {5, 0, 0}, 1, wall);
  Sphere("grass", {3, 0, 0}, 1, grass, /*trigger=*/true);
  Sphere("ignored", {1.5f, 0, 0}, 0.4f, 2);  // "Ignore Raycast": skipped by the default mask
  RaycastHit hit;

  ASSERT_TRUE(world_.Raycast(Ray({0, 0, 0}, {1, 0, 0}), hit));
  EXPECT_EQ(hit.node()->name(), "grass");
  ASSERT_TRUE(world_.Raycast(Ray({0, 0, 0}, {1, 0, 0}), hit, 100, PhysicsWorld::kAllLayers));
  EXPECT_EQ(hit.node()->name(), "ignored");
  ASSERT_TRUE(world_.Raycast(Ray({0, 0, 0}, {1, 0, 0}), hit, 100, 1 << wall));
  EXPECT_EQ(hit.node()->name(), "wall");
  ASSERT_TRUE(world_.Raycast(Ray({0, 0, 0}, {1, 0, 0}), hit, 100, PhysicsWorld::kDefaultRaycastLayers,
                             QueryTriggerInteraction::Ignore));
  EXPECT_EQ(hit.node()->name(), "wall");
  world_.SetQueriesHitTriggers(false);
  ASSERT_TRUE(world_.Raycast(Ray({0, 0, 0}, {1, 0, 0}), hit));
  EXPECT_EQ(hit.node()->name(), "wall");
  ASSERT_TRUE(world_.Raycast(Ray({0, 0, 0}, {1, 0, 0}), hit, 100, PhysicsWorld::kDefaultRaycastLayers,
                             QueryTriggerInteraction::Collide));
  EXPECT_EQ(hit.node()->name(), "grass");
  world_.SetQueriesHitTriggers(true);

  Collider* found[8];
  EXPECT_EQ(world_.OverlapSphere({4, 0, 0}, 0.5f, found, 1 << grass), 1);
  EXPECT_EQ(world_.OverlapSphere({4, 0, 0}, 0.5f, found, 1 << grass, QueryTriggerInteraction::Ignore), 0);
  EXPECT_EQ(world_.OverlapSphere({4, 0, 0}, 0.5f, found, (1 << grass) | (1 << wall)), 2);
  EXPECT_EQ(world_.OverlapBox({4, 0, 0}, {0.2f, 0.2f, 0.2f}, {}, found, 1 << wall), 1);

  EXPECT_TRUE(world_.SphereCast(Ray({0, 0, 0}, {1, 0, 0}), 0.2f, hit, 100, 1 << wall));
  EXPECT_FALSE(world_.SphereCast(Ray({0, 0, 0}, {1, 0, 0}), 0.2f, hit, 100, 1 << 20));
}

TEST_F(PhysicsQuery, RaycastAllSortsNearestFirstAndKeepsTheNearestThatFit) {
  // Twelve spheres on a line, created far to near, more than the ten-hit buffer holds.
  for (int i = 12; i >= 1; --i) Sphere("s", {2.0f * i, 0, 0}, 0.5f)->SetName(Format("s{0}", i));
  RaycastHit hits[10];
  int n = world_.RaycastAll(Ray({0, 0, 0}, {1, 0, 0}), hits);
  ASSERT_EQ(n, 10);
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(hits[i].node()->name(), Format("s{0}", i + 1));
    EXPECT_NEAR(hits[i].distance, 2.0f * (i + 1) - 0.5f, 1e-3f);
  }
  EXPECT_EQ(world_.RaycastAll(Ray({0, 0, 0}, {1, 0, 0}), hits, 7.0f), 3);
  RaycastHit one[1];
  ASSERT_EQ(world_.RaycastAll(Ray({0, 0, 0}, {1, 0, 0}), one), 1);
  EXPECT_EQ(one[0].node()->name(), "s1");
  EXPECT_EQ(world_.RaycastAll(Ray({0, 0, 0}, {1, 0, 0}), std::span<RaycastHit>()), 0);
}

TEST_F(PhysicsQuery, SphereCastCountsStartOverlapsOnlyInTheMultiHitForm) {
  Sphere("start", {0, 0, 0}, 1);
  Box("wall", {5, 0, 0}, {1, 4, 4});
  RaycastHit hit;
  // Single: the collider around the origin is skipped; the wall's face is 4.5 away, less the radius.
  ASSERT_TRUE(world_.SphereCast(Ray({0, 0, 0}, {1, 0, 0}), 0.5f, hit));
  EXPECT_EQ(hit.node()->name(), "wall");
  EXPECT_NEAR(hit.distance, 4.0f, 2e-2f);
  EXPECT_NEAR(hit.point.x, 4.5f, 2e-2f);
  EXPECT_NEAR(hit.normal.x, -1.0f, 1e-2f);
  // A ray would pass beside the wall, the sphere clips its edge.
  EXPECT_FALSE(world_.Raycast(Ray({0, 2.3f, 0}, {1, 0, 0}), hit, 100, 1 << 0));
  EXPECT_TRUE(world_.SphereCast(Ray({0, 2.3f, 0}, {1, 0, 0}), 0.5f, hit));

  RaycastHit hits[10];
  int n = world_.SphereCastAll(Ray({0, 0, 0}, {1, 0, 0}), 0.5f, hits);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(hits[0].node()->name(), "start");
  EXPECT_EQ(hits[0].distance, 0.0f);
  EXPECT_EQ(hits[1].node()->name(), "wall");
  EXPECT_NEAR(hits[1].distance, 4.0f, 2e-2f);
  RaycastHit one[1];
  ASSERT_EQ(world_.SphereCastAll(Ray({0, 0, 0}, {1, 0, 0}), 0.5f, one), 1);
  EXPECT_EQ(one[0].node()->name(), "start");
}

TEST_F(PhysicsQuery, OverlapTestsMatchShapesAndStopAtTheBuffer) {
  Sphere("sphere", {0, 0, 0}, 1);
  Box("box", {4, 0, 0}, {2, 2, 2});
  Node* cap = ctx_.CreateNode("capsule");
  cap->SetPosition({0, 0, 6});
  auto& cc = cap->AddComponent<CapsuleCollider>();
  cc.SetRadius(0.5f);
  cc.SetHeight(4);
  cc.SetDirection(0);  // along x: spans x -2..2

  Collider* out[16];
  struct Case {
    Vector3 at;
    float r;
    const char* expect;  // nullptr: nothing
  } cases[] = {
      {{1.4f, 0, 0}, 0.5f, "sphere"},  // 0.1 deep
      {{1.6f, 0, 0}, 0.5f, nullptr},   // 0.1 apart
      {{2.4f, 0, 0}, 0.5f, nullptr},   // 0.1 short of the box face (x = 3)
      {{2.6f, 0, 0}, 0.5f, "box"},
      {{5.3f, 1.3f, 0}, 0.5f, "box"},  // near a corner, inside the rounded reach
      {{5.5f, 1.5f, 0}, 0.5f, nullptr},  // beyond the corner: 0.707 away
      {{1.8f, 0, 6}, 0.5f, "capsule"},
      {{2.6f, 0, 6}, 0.5f, nullptr},
      {{0, 0.95f, 6}, 0.5f, "capsule"},
      {{0, 1.05f, 6}, 0.5f, nullptr},
  };
  for (const auto& c : cases) {
    int n = world_.OverlapSphere(c.at, c.r, out);
    if (!c.expect) {
      EXPECT_EQ(n, 0) << c.at.x << "," << c.at.y << "," << c.at.z;
    } else {
      ASSERT_EQ(n, 1) << c.at.x << "," << c.at.y << "," << c.at.z;
      EXPECT_EQ(out[0]->node().name(), c.expect);
    }
  }
  EXPECT_TRUE(world_.CheckSphere({4, 0, 0}, 0.1f));
  EXPECT_FALSE(world_.CheckSphere({10, 0, 0}, 1));

  // Turned 45 degrees about y, the query box reaches 0.707 instead of 0.5 towards the box face (x = 5).
  EXPECT_EQ(world_.OverlapBox({5.6f, 0, 0}, {0.5f, 0.5f, 0.5f}, {}, out), 0);
  EXPECT_EQ(world_.OverlapBox({5.6f, 0, 0}, {0.5f, 0.5f, 0.5f}, Quaternion::Euler(0, 45, 0), out), 1);
  EXPECT_EQ(world_.OverlapBox({5.8f, 0, 0}, {0.5f, 0.5f, 0.5f}, Quaternion::Euler(0, 45, 0), out), 0);

  // Twenty small spheres around a point, a sixteen-collider buffer: exactly sixteen come back.
  for (int i = 0; i < 20; ++i) Sphere("crowd", {20 + 0.1f * i, 0, 0}, 0.3f);
  EXPECT_EQ(world_.OverlapSphere({21, 0, 0}, 2, out), 16);
  EXPECT_EQ(world_.OverlapSphere({21, 0, 0}, 2, std::span<Collider*>(out, 3)), 3);
}

TEST_F(PhysicsQuery, CollidersFollowTheirNodesScaleAndEnabledState) {
  Node* parent = ctx_.CreateNode("parent");
  parent->SetPosition({10, 0, 0});
  Node* n = Sphere("child", {0, 0, 0}, 0.5f);
  n->SetParent(parent, false);
  auto* c = n->GetComponent<SphereCollider>();
  c->SetCenter({0, 0, 1});
  world_.SyncTransforms();
  RaycastHit hit;
  ASSERT_TRUE(world_.Raycast(Ray({10, 0, -5}, {0, 0, 1}), hit));
  EXPECT_NEAR(hit.point.z, 0.5f, 1e-3f);

  // Scale grows the sphere by the largest axis; moving the parent moves the child.
  parent->SetLocalScale({1, 3, 1});
  parent->SetPosition({20, 0, 0});
  // Until the next sync the old pose answers: static colliders are synced once per phase.
  ASSERT_TRUE(world_.Raycast(Ray({10, 0, -5}, {0, 0, 1}), hit));
  world_.SyncTransforms();
  EXPECT_FALSE(world_.Raycast(Ray({10, 0, -5}, {0, 0, 1}), hit));
  ASSERT_TRUE(world_.Raycast(Ray({20, 0, -5}, {0, 0, 1}), hit));
  EXPECT_NEAR(hit.point.z, 1.0f - 1.5f, 1e-3f);
  Bounds b = c->bounds();
  EXPECT_NEAR(b.center.x, 20, 1e-3f);
  EXPECT_NEAR(b.extents.y, 1.5f, 1e-3f);
  EXPECT_TRUE(c->Raycast(Ray({20, 5, 1}, {0, -1, 0}), hit, 10));
  EXPECT_NEAR(hit.point.y, 1.5f, 1e-3f);

  // Stepping the context syncs by itself at the next phase.
  parent->SetPosition({30, 0, 0});
  ctx_.Step(1.0f / 60);
  EXPECT_TRUE(world_.Raycast(Ray({30, 0, -5}, {0, 0, 1}), hit));

  c->SetEnabled(false);
  EXPECT_FALSE(world_.Raycast(Ray({30, 0, -5}, {0, 0, 1}), hit));
  EXPECT_FALSE(c->Raycast(Ray({30, 5, 1}, {0, -1, 0}), hit, 10));
  EXPECT_EQ(world_.colliderCount(), 0u);
  c->SetEnabled(true);
  EXPECT_TRUE(world_.Raycast(Ray({30, 0, -5}, {0, 0, 1}), hit));
  parent->SetActive(false);
  EXPECT_FALSE(world_.Raycast(Ray({30, 0, -5}, {0, 0, 1}), hit));
  parent->SetActive(true);
  ctx_.Destroy(parent);
  ctx_.Step(1.0f / 60);
  EXPECT_FALSE(world_.Raycast(Ray({30, 0, -5}, {0, 0, 1}), hit));
  EXPECT_EQ(world_.colliderCount(), 0u);
}

// A sync skips colliders whose nodes did not change since the last one: every kind of change
// after a rest of several syncs is still seen, and a slot given to another collider syncs anew.
TEST_F(PhysicsQuery, CollidersAtRestStillFollowEveryLaterChange) {
  const int wall = ctx_.layers().NameToLayer("Wall");
  ASSERT_GE(wall, 0);
  Node* root = ctx_.CreateNode("root");
  Node* mid = ctx_.CreateNode("mid");
  mid->SetParent(root, false);
  Node* n = Box("box", {0, 0, 0}, {1, 1, 1});
  n->SetParent(mid, false);
  auto rest = [&] {
    for (int i = 0; i < 3; ++i) world_.SyncTransforms();
  };
  auto hitAt = [&](float x, int mask = PhysicsWorld::kDefaultRaycastLayers) {
    RaycastHit hit;
    return world_.Raycast(Ray({x, 0, -5}, {0, 0, 1}), hit, 100, mask) && hit.node() == n;
  };
  rest();
  ASSERT_TRUE(hitAt(0));
  root->SetPosition({4, 0, 0});  // a grandparent moves
  rest();
  EXPECT_TRUE(hitAt(4));
  EXPECT_FALSE(hitAt(0));
  mid->SetLocalRotation(Quaternion::Euler(0, 180, 0));
  n->SetLocalPosition({1, 0, 0});  // now at x 3, behind a turned parent
  rest();
  EXPECT_TRUE(hitAt(3));
  n->SetLayer(wall);  // only the layer changes
  rest();
  EXPECT_TRUE(hitAt(3, 1 << wall));
  EXPECT_FALSE(hitAt(3, 1));
  Node* other = ctx_.CreateNode("other");
  other->SetParent(root, false);
  n->SetParent(other, true);  // same world pose under another parent, which then moves
  other->SetLocalPosition({2, 0, 0});
  rest();
  EXPECT_TRUE(hitAt(5, 1 << wall));

  // Its slot goes to a new collider on another node.
  n->GetComponent<BoxCollider>()->SetEnabled(false);
  Node* m = Box("next", {-7, 0, 0}, {1, 1, 1});
  rest();
  RaycastHit hit;
  ASSERT_TRUE(world_.Raycast(Ray({-7, 0, -5}, {0, 0, 1}), hit));
  EXPECT_EQ(hit.node(), m);
  m->SetPosition({-9, 0, 0});
  rest();
  EXPECT_TRUE(world_.Raycast(Ray({-9, 0, -5}, {0, 0, 1}), hit));
  EXPECT_FALSE(hitAt(5, 1 << wall));
}

// A collider that only moves keeps the centre offset of its last turn, scale and centre: each
// of those changes, followed by plain moves, puts the shape where the node's pose says.
TEST_F(PhysicsQuery, AnOffCentreColliderMovedAfterATurnScaleOrCentreChangeStaysInPlace) {
  Node* n = Box("box", {0, 0, 0}, {1, 1, 1});
  auto* c = n->GetComponent<BoxCollider>();
  c->SetCenter({0, 0, 2});
  auto at = [&](Vector3 want) {
    world_.SyncTransforms();
    Bounds b = c->bounds();
    RaycastHit hit;
    bool ray = world_.Raycast(Ray({want.x, 10, want.z}, {0, -1, 0}), hit) && hit.node() == n;
    return ray && Vector3::Distance(b.center, want) < 1e-3f;
  };
  EXPECT_TRUE(at({0, 0, 2}));
  n->SetPosition({5, 0, 0});
  EXPECT_TRUE(at({5, 0, 2}));
  n->SetRotation(Quaternion::Euler(0, 180, 0));
  EXPECT_TRUE(at({5, 0, -2}));
  n->SetPosition({10, 0, 0});
  EXPECT_TRUE(at({10, 0, -2}));
  n->SetPosition({11, 0, 0});
  EXPECT_TRUE(at({11, 0, -2}));
  n->SetLocalScale({3, 3, 3});
  EXPECT_TRUE(at({11, 0, -6}));
  n->SetPosition({20, 0, 0});
  EXPECT_TRUE(at({20, 0, -6}));
  c->SetCenter({0, 0, 1});
  n->SetPosition({21, 0, 0});
  EXPECT_TRUE(at({21, 0, -3}));
  // Changed while off: taken when it is on again.
  c->SetEnabled(false);
  c->SetCenter({1, 0, 0});
  n->SetPosition({30, 0, 0});
  c->SetEnabled(true);
  EXPECT_TRUE(at({27, 0, 0}));
  n->SetPosition({40, 0, 0});
  EXPECT_TRUE(at({37, 0, 0}));
  // Turning back alone moves the shape too.
  n->SetRotation(Quaternion::identity());
  EXPECT_TRUE(at({43, 0, 0}));
}

// A collider that only moves keeps the bounds of its last turn or scale: long shapes turned
// to lie along x are found at their far ends after short and long moves, and after a scale.
TEST_F(PhysicsQuery, LongShapesTurnedThenMovedAreFoundAtTheirEnds) {
  struct Case {
    const char* name;
    int axis;  // a capsule's axis; -1: a box 4 long in z
    Quaternion turn;
  };
  const Case cases[] = {
      {"capsule x", 0, Quaternion::identity()},
      {"capsule y", 1, Quaternion::Euler(0, 0, 90)},
      {"capsule z", 2, Quaternion::Euler(0, 90, 0)},
      {"box z", -1, Quaternion::Euler(0, 90, 0)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Node* n = ctx_.CreateNode(k.name);
    if (k.axis >= 0) {
      auto& c = n->AddComponent<CapsuleCollider>();
      c.SetDirection(k.axis);
      c.SetRadius(0.1f);
      c.SetHeight(4);
    } else {
      n->AddComponent<BoxCollider>().SetSize({0.2f, 0.2f, 4});
    }
    n->SetRotation(k.turn);
    world_.SyncTransforms();
    // The shape reaches half its length either side along x, nothing past it.
    auto endsAt = [&](float x, float half) {
      Collider* found[2];
      world_.SyncTransforms();
      const int in = world_.OverlapSphere({x + half - 0.05f, 0, 0}, 0.02f, found);
      const bool inHit = in == 1 && found[0]->node().name() == k.name;
      const bool back = world_.OverlapSphere({x - half + 0.05f, 0, 0}, 0.02f, found) == 1;
      const bool past = world_.OverlapSphere({x + half + 0.1f, 0, 0}, 0.02f, found) > 0;
      return inHit && back && !past;
    };
    EXPECT_TRUE(endsAt(0, 2));
    for (float x : {0.01f, 0.03f, 3.0f, 10.0f, 10.5f}) {
      n->SetPosition({x, 0, 0});
      EXPECT_TRUE(endsAt(x, 2)) << x;
    }
    n->SetLocalScale({2, 2, 2});
    n->SetPosition({20, 0, 0});
    EXPECT_TRUE(endsAt(20, 4));
    n->SetPosition({30, 0, 0});
    EXPECT_TRUE(endsAt(30, 4));
    ctx_.DestroyImmediate(n);
  }
}

// A sync visits the colliders whose nodes said they moved: a move under a moving parent, moves
// while switched off and destruction while waiting to be synced all end where the nodes say.
TEST_F(PhysicsQuery, MovedCollidersWaitingForASyncEndWhereTheirNodesAre) {
  // Hits want first from above (none: hits anything).
  auto hits = [&](Vector3 at, const Node* want) {
    RaycastHit hit;
    return world_.Raycast(Ray({at.x, 10, at.z}, {0, -1, 0}), hit) && (!want || hit.node() == want);
  };
  Node* parent = ctx_.CreateNode("parent");
  Node* child = Box("child", {0, 0, 0}, {1, 1, 1});
  child->SetParent(parent, false);
  world_.SyncTransforms();
  // The parent moves, then the already marked child moves too: one pose, both changes.
  parent->SetPosition({5, 0, 0});
  child->SetLocalPosition({0, 0, 2});
  world_.SyncTransforms();
  EXPECT_TRUE(hits({5, 0, 2}, child));
  EXPECT_FALSE(hits({0, 0, 0}, child));

  // Moved while on, switched off, moved again, on again; and moved only while off.
  auto* c = child->GetComponent<BoxCollider>();
  parent->SetPosition({10, 0, 0});
  c->SetEnabled(false);
  parent->SetPosition({20, 0, 0});
  world_.SyncTransforms();
  EXPECT_FALSE(hits({20, 0, 2}, child));
  c->SetEnabled(true);
  world_.SyncTransforms();
  EXPECT_TRUE(hits({20, 0, 2}, child));
  parent->SetActive(false);
  parent->SetPosition({30, 0, 0});
  parent->SetActive(true);
  world_.SyncTransforms();
  EXPECT_TRUE(hits({30, 0, 2}, child));
  EXPECT_FALSE(hits({20, 0, 2}, child));
  // And it still follows after all that.
  parent->SetPosition({40, 0, 0});
  world_.SyncTransforms();
  EXPECT_TRUE(hits({40, 0, 2}, child));

  // Destroyed while waiting: its collider alone, then its node with another collider's slot
  // taken by a newcomer at once.
  Node* a = Box("a", {-10, 0, 0}, {1, 1, 1});
  Node* b = Box("b", {-20, 0, 0}, {1, 1, 1});
  world_.SyncTransforms();
  a->SetPosition({-11, 0, 0});
  b->SetPosition({-21, 0, 0});
  ctx_.DestroyImmediate(a->GetComponent<BoxCollider>());
  a->SetPosition({-12, 0, 0});  // a node that once held a collider moves without one
  ctx_.DestroyImmediate(b);
  Node* fresh = Box("fresh", {-30, 0, 0}, {1, 1, 1});
  world_.SyncTransforms();
  for (float x : {-10.0f, -11.0f, -12.0f, -20.0f, -21.0f}) EXPECT_FALSE(hits({x, 0, 0}, nullptr)) << x;
  EXPECT_TRUE(hits({-30, 0, 0}, fresh));
  fresh->SetPosition({-31, 0, 0});
  world_.SyncTransforms();
  EXPECT_TRUE(hits({-31, 0, 0}, fresh));
  EXPECT_EQ(world_.colliderCount(), 2u);

  // Two colliders on one node (the second off-centre) move together, with one of them off for a
  // while and after it is on again.
  Node* pair = Box("pair", {50, 0, 0}, {1, 1, 1});
  auto& second = pair->AddComponent<SphereCollider>();
  second.SetCenter({0, 0, 3});
  auto both = [&](float x) { return hits({x, 0, 0}, pair) && hits({x, 0, 3}, pair); };
  world_.SyncTransforms();
  EXPECT_TRUE(both(50));
  pair->SetPosition({52, 0, 0});
  world_.SyncTransforms();
  EXPECT_TRUE(both(52));
  pair->GetComponent<BoxCollider>()->SetEnabled(false);
  pair->SetPosition({54, 0, 0});
  world_.SyncTransforms();
  EXPECT_TRUE(hits({54, 0, 3}, pair));
  EXPECT_FALSE(hits({54, 0, 0}, pair));
  pair->GetComponent<BoxCollider>()->SetEnabled(true);
  pair->SetPosition({56, 0, 0});
  world_.SyncTransforms();
  EXPECT_TRUE(both(56));
}

// Within a phase a query syncs the moved bodies alone; a static collider moved meanwhile keeps
// waiting for the next phase, and is not lost by the bodies' syncs before it.
TEST_F(PhysicsQuery, QueriesSyncMovedBodiesAndLeaveMovedStaticsForTheNextPhase) {
  Node* wall = Box("wall", {0, 0, 0}, {1, 1, 1});
  Node* mover = Sphere("mover", {10, 0, 0}, 0.5f);
  mover->AddComponent<Rigidbody>();
  world_.SyncTransforms();
  RaycastHit hit;
  auto at = [&](float x) {
    return world_.Raycast(Ray({x, 10, 0}, {0, -1, 0}), hit) ? hit.node() : nullptr;
  };
  wall->SetPosition({5, 0, 0});
  mover->SetPosition({15, 0, 0});
  EXPECT_EQ(at(15), mover);
  EXPECT_EQ(at(0), wall);
  mover->SetPosition({20, 0, 0});
  EXPECT_EQ(at(20), mover);
  EXPECT_EQ(at(5), nullptr);
  world_.SyncTransforms();
  EXPECT_EQ(at(5), wall);
  EXPECT_EQ(at(0), nullptr);
  // The next phase syncs it by itself.
  wall->SetPosition({7, 0, 0});
  mover->SetPosition({25, 0, 0});
  EXPECT_EQ(at(25), mover);
  ctx_.Step(1.0f / 60);
  EXPECT_EQ(at(7), wall);
}

TEST_F(PhysicsQuery, BodiesAreSyncedBeforeEveryQuery) {
  Node* n = Sphere("mover", {0, 0, 0}, 0.5f);
  n->AddComponent<Rigidbody>();
  RaycastHit hit;
  ASSERT_TRUE(world_.Raycast(Ray({0, 0, -5}, {0, 0, 1}), hit));
  n->SetPosition({3, 0, 0});
  EXPECT_FALSE(world_.Raycast(Ray({0, 0, -5}, {0, 0, 1}), hit));
  EXPECT_TRUE(world_.Raycast(Ray({3, 0, -5}, {0, 0, 1}), hit));
  EXPECT_EQ(hit.rigidbody, n->GetComponent<Rigidbody>());
}

TEST_F(PhysicsQuery, StaticHelpersUseTheContextsWorld) {
  Sphere("s", {0, 0, 5}, 1);
  RaycastHit hit;
  EXPECT_TRUE(Physics::Raycast(ctx_, Vector3{0, 0, 0}, Vector3{0, 0, 1}, hit, 10));
  RaycastHit hits[10];
  EXPECT_EQ(Physics::RaycastNonAlloc(ctx_, Ray({0, 0, 0}, {0, 0, 1}), hits, 10), 1);
  Collider* cols[16];
  EXPECT_EQ(Physics::OverlapSphereNonAlloc(ctx_, {0, 0, 5}, 0.1f, cols), 1);
  EXPECT_EQ(Physics::OverlapBoxNonAlloc(ctx_, {0, 0, 5}, {0.1f, 0.1f, 0.1f}, cols), 1);
  EXPECT_TRUE(Physics::CheckSphere(ctx_, {0, 0, 5}, 0.1f));
  EXPECT_TRUE(Physics::SphereCast(ctx_, Ray({0, 0, 0}, {0, 0, 1}), 0.3f, hit));
  EXPECT_EQ(Physics::SphereCastNonAlloc(ctx_, Ray({0, 0, 0}, {0, 0, 1}), 0.3f, hits), 1);
}

TEST(PhysicsContexts, EachClientHasItsOwnWorld) {
  Context::Options o;
  o.consoleLog = false;
  Context a(o), b(o);
  {
    Context::Scope s(a);
    a.CreateNode("only in a")->AddComponent<SphereCollider>();
  }
  RaycastHit hit;
  EXPECT_TRUE(a.Service<PhysicsWorld>().Raycast(Ray({0, 0, -5}, {0, 0, 1}), hit));
  EXPECT_FALSE(b.Service<PhysicsWorld>().Raycast(Ray({0, 0, -5}, {0, 0, 1}), hit));
  EXPECT_EQ(b.Service<PhysicsWorld>().colliderCount(), 0u);
}

}  // namespace
}  // namespace engine
