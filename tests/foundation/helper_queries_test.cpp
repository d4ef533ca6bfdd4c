// Ray and fan queries on the physics world, ground and screen conversions through a tilted
// match camera, pooled effects, touches in rectangles and the three small components.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/device.h"
#include "engine/input/input.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "engine/pool/pool.h"
#include "engine/render/particle_effect.h"
#include "engine/ui/rect_transform.h"
#include "entity_fakes.h"
#include "foundation/contracts/explosion.h"
#include "foundation/helpers/components.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"

using namespace foundation;
using engine::Collider;
using engine::Context;
using engine::Vector2;
using engine::Vector3;

namespace {

class Queries : public ::testing::Test {
 protected:
  Queries() { ctx.device().SetScreenSize(800, 600); }
  Context ctx{fakes::Quiet()};
  Context::Scope scope{ctx};

  engine::SphereCollider& Ball(Vector3 at, float r = 0.1f, const char* name = "ball") {
    engine::Node* n = ctx.CreateNode(name);
    n->SetPosition(at);
    auto& c = n->AddComponent<engine::SphereCollider>();
    c.SetRadius(r);
    return c;
  }
  // A point `dist` from the origin at `deg` from +z towards +x.
  static Vector3 At(float deg, float dist) {
    float a = deg * engine::mathf::kDeg2Rad;
    return {std::sin(a) * dist, 0, std::cos(a) * dist};
  }
  void Sync() { engine::Physics::SyncTransforms(ctx); }
};

class Boom : public engine::Component, public IExplosion {
 public:
  static inline int plays = 0;
  void Play(std::string_view type) override {
    EXPECT_TRUE(type.empty());
    ++plays;
  }
};

}  // namespace

TEST_F(Queries, FanRayCountsByAngle) {
  struct Case {
    float degree;
    int rays;
    float step;
  };
  const Case cases[] = {
      {90, 17, 5.625f}, {5, 2, 5}, {0, 2, 0}, {5.48f, 2, 5.48f}, {30, 6, 6}, {180, 33, 5.625f}, {360, 66, 360.0f / 65},
  };
  for (const Case& c : cases) {
    float step;
    EXPECT_EQ(Helper::OverlapFanRays(c.degree, step), c.rays) << c.degree;
    EXPECT_NEAR(step, c.step, 1e-4f) << c.degree;
  }
  float step;
  EXPECT_LE(Helper::OverlapFanRays(1e30f, step), 4097);  // bounded
}

TEST_F(Queries, FanHitsWhatItsRaysCross) {
  // 90 degrees: rays every 5.625 degrees from -45 to +45.
  auto& onRay = Ball(At(11.25f, 5));    // on ray 10
  auto& edge = Ball(At(-45, 8));        // on the first ray
  auto& between = Ball(At(2.8f, 5));    // 0.24 from either neighbouring ray
  auto& outside = Ball(At(50, 5));      // beyond the fan
  auto& far = Ball(At(0, 12));          // beyond the radius
  auto& around = Ball({0, 0, 0}, 2, "around");  // the rays start inside it: found on the way back
  Sync();
  std::vector<Collider*> found;
  found.push_back(&edge);  // already held: not added twice
  Helper::OverlapFan(found, {0, 0, 0}, {0, 0, 3}, 10, 90, ~0);
  auto has = [&](Collider* c) { return std::count(found.begin(), found.end(), c); };
  EXPECT_EQ(has(&onRay), 1);
  EXPECT_EQ(has(&edge), 1);
  EXPECT_EQ(has(&around), 1);
  EXPECT_EQ(has(&between), 0);
  EXPECT_EQ(has(&outside), 0);
  EXPECT_EQ(has(&far), 0);
  EXPECT_EQ(found.size(), 3u);

  // A narrow fan: its two edge rays only.
  std::vector<Collider*> narrow;
  auto& left = Ball(At(-2.5f, 3), 0.05f);
  auto& mid = Ball(At(0, 3), 0.05f);
  Sync();
  Helper::OverlapFan(narrow, {0, 0, 0}, {0, 0, 1}, 10, 5, ~0);
  EXPECT_EQ(std::count(narrow.begin(), narrow.end(), &left), 1);
  EXPECT_EQ(std::count(narrow.begin(), narrow.end(), &mid), 0);

  // The layer mask filters.
  left.node().SetLayer(ctx.layers().NameToLayer("Wall"));
  Sync();
  std::vector<Collider*> walls;
  Helper::OverlapFan(walls, {0, 0, 0}, {0, 0, 1}, 10, 5, ctx.layers().GetMask({"Wall"}));
  ASSERT_EQ(walls.size(), 1u);
  EXPECT_EQ(walls[0], &left);
}

TEST_F(Queries, RaycastOnceKeepsTheTenNearestDistinctHits) {
  std::vector<engine::SphereCollider*> row;
  for (int i = 0; i < 12; ++i) row.push_back(&Ball({0, 0, 1.0f + i}, 0.2f));
  Sync();
  std::vector<Collider*> result;
  Helper::RaycastOnce(result, {0, 0, 0}, {0, 0, 1}, 20, ~0);
  ASSERT_EQ(result.size(), 10u);  // the shared buffer holds 10 hits
  EXPECT_EQ(result[0], row[0]);
  EXPECT_EQ(result[9], row[9]);
  Helper::RaycastOnce(result, {0, 0, 0}, {0, 0, 1}, 20, ~0);
  EXPECT_EQ(result.size(), 10u);
  Helper::RaycastOnce(result, {0, 0, 0}, {0, 0, 1}, 0.5f, ~0);  // too short
  Helper::RaycastOnce(result, {0, 0, 0}, {}, 20, ~0);           // no direction
  EXPECT_EQ(result.size(), 10u);
}

TEST_F(Queries, IsInObjectIgnoresTheNodesOwnCollider) {
  auto& self = Ball({0, 0, 0}, 0.5f, "self");
  Sync();
  EXPECT_FALSE(Helper::IsInObject(&self.node(), 1, ~0));  // only its own collider
  auto& second = self.node().AddComponent<engine::SphereCollider>();
  second.SetRadius(0.3f);
  Sync();
  EXPECT_TRUE(Helper::IsInObject(&self.node(), 1, ~0));  // two colliders in reach
  ctx.Destroy(&second);
  Ball({0.8f, 0, 0}, 0.5f, "other");
  Sync();
  EXPECT_TRUE(Helper::IsInObject(&self.node(), 1, ~0));
  EXPECT_FALSE(Helper::IsInObject(&self.node(), 1, ctx.layers().GetMask({"Wall"})));
  EXPECT_FALSE(Helper::IsInObject(nullptr, 1, ~0));
}

TEST_F(Queries, GroundAndScreenThroughATiltedCamera) {
  EXPECT_FALSE(Helper::IsValidPos(Helper::ScreenToGroundPoint({400, 300})));  // no match camera
  engine::Node* ground = ctx.CreateNode("Ground");
  ground->SetLayer(ctx.layers().NameToLayer("Ground"));
  ground->SetPosition({0, -0.5f, 0});
  ground->AddComponent<engine::BoxCollider>().SetSize({40, 1, 40});
  // Looking 45 degrees down along +z from 10 up and 10 back; half height 5.
  auto& cm = fakes::CameraManager::Make(ctx, {0, 10, -10}, 45, 5);
  Sync();
  EXPECT_EQ(Helper::GroundMask(), 1 << ctx.layers().NameToLayer("Ground"));

  Vector3 centre = Helper::ScreenToGroundPoint({400, 300});
  EXPECT_NEAR(centre.x, 0, 1e-3f);
  EXPECT_NEAR(centre.y, 0, 1e-3f);
  EXPECT_NEAR(centre.z, 0, 1e-3f);
  // The top edge of the screen reaches 5 / sin 45 further along the ground.
  Vector3 top = Helper::ScreenToGroundPoint({400, 600});
  EXPECT_NEAR(top.z, 5 / std::sin(engine::mathf::kPi / 4), 1e-2f);
  Vector3 right = Helper::ScreenToGroundPoint({800, 300});
  EXPECT_NEAR(right.x, 5 * 800.0f / 600, 1e-2f);
  // The screen point of a ground point comes back to it.
  Vector3 p{3, 0, -2};
  Vector3 s = cm.bindCamera()->WorldToScreenPoint(p);
  Vector3 back = Helper::ScreenToGroundPoint({s.x, s.y});
  EXPECT_NEAR(back.x, 3, 1e-2f);
  EXPECT_NEAR(back.z, -2, 1e-2f);

  // Only the ground layer counts, and only within twice the ground depth.
  ground->SetLayer(0);
  Sync();
  EXPECT_FALSE(Helper::IsValidPos(Helper::ScreenToGroundPoint({400, 300})));
  ground->SetLayer(ctx.layers().NameToLayer("Ground"));
  ground->SetPosition({0, -40, 0});
  Sync();
  EXPECT_FALSE(Helper::IsValidPos(Helper::ScreenToGroundPoint({400, 300})));
}

TEST_F(Queries, ExplosionsPlayOnlyNearTheView) {
  ctx.templates().Add("Boom", [](engine::Node& root) { root.AddComponent<Boom>(); });
  Boom::plays = 0;
  SceneNodeExtension::DoExplosionByTemplate("Boom", {0, 0, 0});  // no match camera: nothing
  EXPECT_EQ(Boom::plays, 0);
  // Straight down over the origin: 13.33 wide, 10 deep.
  fakes::CameraManager::Make(ctx, {0, 20, 0}, 90, 5);
  auto& pool = ctx.Service<engine::Pool>();
  struct Case {
    Vector2 viewport;
    bool plays;
  };
  const Case cases[] = {
      {{0.5f, 0.5f}, true},   {{1.05f, 0.5f}, true}, {{-0.05f, 0.5f}, true}, {{1.099f, 0.5f}, true},
      {{1.2f, 0.5f}, false},  {{0.5f, -0.2f}, false}, {{0.5f, 1.15f}, false},
  };
  for (const Case& c : cases) {
    int before = Boom::plays;
    Vector3 at{(c.viewport.x - 0.5f) * 40.0f / 3, 0, (c.viewport.y - 0.5f) * 10};
    SceneNodeExtension::DoExplosionByTemplate("Boom", at, engine::Quaternion::Euler(0, 90, 0));
    EXPECT_EQ(Boom::plays - before, c.plays ? 1 : 0) << c.viewport.x << "," << c.viewport.y;
  }
  EXPECT_EQ(pool.SpawnedCount("Boom"), 4);
  SceneNodeExtension::DoExplosionByTemplate("", {0, 0, 0});
  EXPECT_EQ(pool.SpawnedCount("Boom"), 4);
}

TEST_F(Queries, TouchesInRectangles) {
  engine::Node* n = ctx.CreateNode("Button");
  auto& rt = n->AddComponent<engine::RectTransform>();
  rt.SetSizeDelta({100, 50});
  n->SetPosition({200, 150, 0});  // covers 150..250 x 125..175 on an overlay
  auto& input = ctx.Service<engine::Input>();
  input.MouseMove({10, 10});
  ctx.Step(0.016f);
  EXPECT_FALSE(Helper::IsTouchInRectangle(rt));
  Vector2 result;
  EXPECT_FALSE(Helper::GetNearestTouchPosInRect(rt, nullptr, {0, 0}, result));
  EXPECT_EQ(result, Vector2(0, 0));

  input.TouchDown(1, {400, 400});
  input.TouchDown(2, {240, 170});
  ctx.Step(0.016f);
  EXPECT_TRUE(Helper::IsTouchInRectangle(rt));
  ASSERT_TRUE(Helper::GetNearestTouchPosInRect(rt, nullptr, {0, 0}, result));
  EXPECT_NEAR(result.x, 40, 1e-3f);  // local to the rect's pivot
  EXPECT_NEAR(result.y, 20, 1e-3f);

  // A held mouse counts first; a touch must be strictly nearer to replace it.
  input.MouseMove({210, 150});
  input.MouseButtonDown(0);
  ctx.Step(0.016f);
  ASSERT_TRUE(Helper::GetNearestTouchPosInRect(rt, nullptr, {0, 0}, result));
  EXPECT_NEAR(result.x, 10, 1e-3f);
  EXPECT_NEAR(result.y, 0, 1e-3f);
  ASSERT_TRUE(Helper::GetNearestTouchPosInRect(rt, nullptr, {200, 250}, result));
  EXPECT_NEAR(result.x, 200, 1e-3f);  // the far touch at (400, 400)
  EXPECT_NEAR(Helper::ScreenPosToRectPos(rt, {150, 125}, nullptr).x, -50, 1e-3f);
}

TEST_F(Queries, SmallComponents) {
  engine::Node* n = ctx.CreateNode("floating");
  n->SetPosition({1, 3, 2});
  n->AddComponent<KeepOnGround>().y = 0.5f;
  ctx.Step(0.016f);
  EXPECT_EQ(n->position(), Vector3(1, 0.5f, 2));

  engine::Node* a = ctx.CreateNode("a");
  engine::Node* b = ctx.CreateNode("b");
  a->SetActive(false);
  b->SetActive(false);
  auto& enabler = ctx.CreateNode("enabler")->AddComponent<EnableObjectsWhenAwake>();
  (void)enabler;
  engine::Node* host = ctx.CreateNode("host");
  host->SetActive(false);
  auto& e = host->AddComponent<EnableObjectsWhenAwake>();
  e.objects = {engine::Ref<engine::Node>(a), engine::Ref<engine::Node>(b), engine::Ref<engine::Node>()};
  host->SetActive(true);
  EXPECT_TRUE(a->activeSelf());
  EXPECT_TRUE(b->activeSelf());

  engine::Node* fx = ctx.CreateNode("fx");
  fx->SetActive(false);
  auto& ps = fx->AddComponent<engine::ParticleEffect>();
  ps.duration = 0.5f;
  fx->AddComponent<DestroyWhileParticleFinish>().ps = &ps;
  fx->SetActive(true);
  engine::Ref<engine::Node> fxRef(fx);
  for (int i = 0; i < 20; ++i) ctx.Step(0.02f);
  EXPECT_TRUE(fxRef);
  for (int i = 0; i < 20; ++i) ctx.Step(0.02f);
  EXPECT_FALSE(fxRef);

  engine::Node* boxNode = ctx.CreateNode("box");
  boxNode->SetPosition({1, 0, 0});
  auto& box = boxNode->AddComponent<engine::BoxCollider>();
  box.SetSize({2, 2, 2});
  EXPECT_TRUE(Externsions::Contains(box, {1.9f, 0, 0}));
  EXPECT_FALSE(Externsions::Contains(box, {2, 0, 0}));  // strictly inside
}
