// Plane geometry: rect crossings in edge order, segment crossings, circle placement, rotations,
// ground angles, camera tests and ground-rect helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/random.h"
#include "engine/render/camera.h"
#include "foundation/helpers/geometry.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"

using namespace foundation;
using engine::Rect;
using engine::Vector2;
using engine::Vector3;

namespace {
engine::Context::Options Quiet() {
  engine::Context::Options o;
  o.consoleLog = false;
  return o;
}
int Problems(engine::Context& ctx) {
  return ctx.logger().Count(engine::LogType::Assert) + ctx.logger().Count(engine::LogType::Error);
}
}  // namespace

TEST(Geometry, RectIntersectionTakesTheFirstEdgeInOrder) {
  const Rect r(0, 0, 10, 4);
  struct Case {
    const char* what;
    Vector2 a, b;
    bool hit;
    Vector2 point;
  };
  const Case cases[] = {
      {"crosses left and right: left wins", {-5, 2}, {15, 2}, true, {0, 2}},
      {"from the right side still left first", {15, 2}, {-5, 2}, true, {0, 2}},
      {"crosses top and bottom: top wins", {5, -3}, {5, 7}, true, {5, 4}},
      {"crosses right and bottom: right wins", {8, 2}, {12, -2}, true, {10, 0}},
      {"only bottom", {5, 2}, {5, -2}, true, {5, 0}},
      {"inside", {1, 1}, {9, 3}, false, {0, 0}},
      {"outside", {-3, -3}, {-1, 10}, false, {0, 0}},
      {"along an edge (parallel)", {0, -1}, {0, 1}, true, {0, 0}},
  };
  for (const Case& c : cases) {
    Vector2 p{99, 99};
    EXPECT_EQ(Geometry::GetRectIntersection(c.a, c.b, r, p), c.hit) << c.what;
    EXPECT_NEAR(p.x, c.point.x, 1e-5f) << c.what;
    EXPECT_NEAR(p.y, c.point.y, 1e-5f) << c.what;
  }
}

TEST(Geometry, LineIntersection) {
  Vector2 p{7, 7};
  EXPECT_TRUE(Geometry::GetLineIntersection({0, 0}, {2, 2}, {0, 2}, {2, 0}, p));
  EXPECT_FLOAT_EQ(p.x, 1);
  EXPECT_FLOAT_EQ(p.y, 1);
  EXPECT_TRUE(Geometry::GetLineIntersection({0, 0}, {2, 0}, {2, -1}, {2, 1}, p));  // touching an end
  EXPECT_FLOAT_EQ(p.x, 2);
  EXPECT_FALSE(Geometry::GetLineIntersection({0, 0}, {1, 0}, {0, 1}, {1, 1}, p));  // parallel
  EXPECT_EQ(p, Vector2{});
  EXPECT_FALSE(Geometry::GetLineIntersection({0, 0}, {1, 0}, {0, 0}, {1, 0}, p));  // same line
  EXPECT_FALSE(Geometry::GetLineIntersection({0, 0}, {1, 1}, {2, 0}, {3, -1}, p));  // lines cross, segments not
  EXPECT_FALSE(Geometry::GetLineIntersection({0, 0}, {0, 0}, {0, 0}, {0, 0}, p));   // points
}

TEST(Geometry, CirclesInRects) {
  const Rect r(0, 0, 10, 6);
  EXPECT_TRUE(Geometry::IsCircleInRect({1, 1}, 1, r));    // touching two edges
  EXPECT_TRUE(Geometry::IsCircleInRect({9, 5}, 1, r));
  EXPECT_FALSE(Geometry::IsCircleInRect({0.5f, 3}, 1, r));
  EXPECT_FALSE(Geometry::IsCircleInRect({5, 5.5f}, 1, r));

  const Vector2 poses[] = {{0, 0}, {5, 5}};
  EXPECT_FALSE(Geometry::IsCirclePosOk({0, 0.5f}, poses, 2, 1));
  EXPECT_TRUE(Geometry::IsCirclePosOk({0, 1}, poses, 2, 1));     // exactly minR apart is fine
  EXPECT_TRUE(Geometry::IsCirclePosOk({5, 5.2f}, poses, 1, 1));  // only the first point counts
  EXPECT_TRUE(Geometry::IsCirclePosOk({5, 5.2f}, poses, 0, 1));
  EXPECT_FALSE(Geometry::IsCirclePosOk({5, 5.2f}, poses, 9, 1));  // a count beyond the array is clipped
}

TEST(Geometry, RandomPlacementKeepsTheCircleInside) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  ctx.random().InitState(7);
  const Rect r(-4, 2, 10, 6);
  for (int i = 0; i < 200; ++i) {
    Vector2 p = Geometry::RandomCirclePosInQuad(r, 1.5f);
    ASSERT_TRUE(Geometry::IsCircleInRect(p, 1.5f, r)) << p.x << "," << p.y;
  }
  // The draws are x then y from the context's generator.
  ctx.random().InitState(7);
  float u1 = ctx.random().Value(), u2 = ctx.random().Value();
  ctx.random().InitState(7);
  Vector2 p = Geometry::RandomCirclePosInQuad(r, 1);
  EXPECT_FLOAT_EQ(p.x, -4 + 8 * u1 + 1);
  EXPECT_FLOAT_EQ(p.y, 2 + 4 * u2 + 1);
  EXPECT_EQ(Problems(ctx), 0);

  // The corner form lies in its quad: its lower corner is added once.
  for (int i = 0; i < 200; ++i) {
    Vector2 q = Geometry::RandomCirclePosInQuad(Vector2{100, 50}, Vector2{110, 56}, 1);
    ASSERT_TRUE(Geometry::IsCircleInRect(q, 1, Rect(100, 50, 10, 6))) << q.x << "," << q.y;
  }
  // Too small for the radius: logged, and the draw goes on.
  Geometry::RandomCirclePosInQuad(Rect(0, 0, 1, 1), 2);
  EXPECT_EQ(Problems(ctx), 2);
}

TEST(Geometry, SpacedPositionsInAQuad) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  ctx.random().InitState(3);
  auto poses = Geometry::RandomCirclePosesInQuad({10, 10}, {40, 40}, 5, 8);
  ASSERT_EQ(poses.size(), 8u);
  for (size_t i = 0; i < poses.size(); ++i) {
    EXPECT_TRUE(Geometry::IsCircleInRect(poses[i], 0, Rect(10, 10, 30, 30))) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_GE(Vector2::Distance(poses[i], poses[j]), 5) << i << "," << j;
  }
  // No room: the points that find none stay at (0, 0).
  auto crowded = Geometry::RandomCirclePosesInQuad({0, 0}, {1, 1}, 10, 3);
  ASSERT_EQ(crowded.size(), 3u);
  EXPECT_NE(crowded[0], Vector2{});
  EXPECT_EQ(crowded[1], Vector2{});
  EXPECT_EQ(crowded[2], Vector2{});
  EXPECT_TRUE(Geometry::RandomCirclePosesInQuad({0, 0}, {1, 1}, 1, 0).empty());
}

TEST(Geometry, CirclePositionsRotationsAndAngles) {
  auto ring = Geometry::GenerateCirclePositions({1, 2, 3}, 2, 4);
  ASSERT_EQ(ring.size(), 4u);
  EXPECT_NEAR(ring[0].x, 3, 1e-5f);
  EXPECT_NEAR(ring[0].z, 3, 1e-5f);
  EXPECT_NEAR(ring[1].x, 1, 0.02f);
  EXPECT_NEAR(ring[1].z, 5, 0.02f);
  for (auto& p : ring) EXPECT_EQ(p.y, 2);
  EXPECT_TRUE(Geometry::GenerateCirclePositions({}, 1, 0).empty());

  const float pi = 3.14159265358979f;
  Vector2 r = Geometry::RotatoToPostion(Vector2{2, 1}, Vector2{1, 1}, pi / 2);
  EXPECT_NEAR(r.x, 1, 1e-5f);
  EXPECT_NEAR(r.y, 2, 1e-5f);
  Vector3 r3 = Geometry::RotatoToPostion(Vector3{2, 7, 1}, Vector3{1, 0, 1}, pi / 2);
  EXPECT_NEAR(r3.x, 1, 1e-5f);
  EXPECT_EQ(r3.y, 7);
  EXPECT_NEAR(r3.z, 2, 1e-5f);
  Vector2 v = SceneNodeExtension::Rotate({1, 0}, 90);
  EXPECT_EQ(v.x, Helper::CosTable()[256]);
  EXPECT_EQ(v.y, Helper::SinTable()[256]);

  struct Case {
    Vector3 a, b;
    float degrees;
  };
  const Case cases[] = {
      {{0, 0, 1}, {0, 0, 1}, 0},   {{0, 0, 1}, {1, 0, 0}, 90},  {{0, 0, 1}, {-1, 0, 0}, 270},
      {{0, 0, 1}, {0, 0, -1}, 180}, {{1, 5, 0}, {0, -3, 1}, 270}, {{0, 0, 0}, {1, 0, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_NEAR(Geometry::Angle(c.a, c.b), c.degrees, 1e-3f);
  EXPECT_EQ(Geometry::Vector3ToVector2({1, 2, 3}), Vector2(1, 3));
  EXPECT_EQ(Geometry::Vector2ToVector3({1, 3}), Vector3(1, 0, 3));
}

TEST(Geometry, NearestComponent) {
  engine::Context ctx(Quiet());
  std::vector<engine::Component*> list;
  for (Vector3 p : {Vector3{5, 0, 0}, Vector3{1, 0, 0}, Vector3{-1, 0, 0}}) {
    engine::Node* n = ctx.CreateNode("n");
    n->SetPosition(p);
    list.push_back(&n->AddComponent<engine::Component>());
  }
  EXPECT_EQ(Geometry::FindNearestComponent(list, {0, 0, 0}), list[1]);  // the first of two equal ones
  EXPECT_EQ(Geometry::FindNearestComponent(list, {4, 0, 0}), list[0]);
  EXPECT_EQ(Geometry::FindNearestComponent(std::vector<engine::Component*>{}, {}), nullptr);
  auto poses = Helper::ToPositions(list);
  ASSERT_EQ(poses.size(), 3u);
  EXPECT_EQ(poses[2], Vector3(-1, 0, 0));
}

TEST(Geometry, CameraTestsThroughATiltedCamera) {
  engine::Context ctx(Quiet());
  ctx.device().SetScreenSize(800, 600);
  engine::Node* n = ctx.CreateNode("cam");
  // 45 degrees down, looking along +z, from 10 up and 10 back.
  n->SetPosition({0, 10, -10});
  n->SetRotation(engine::Quaternion::Euler(45, 0, 0));
  auto& cam = n->AddComponent<engine::Camera>();
  cam.orthographic = true;
  cam.orthographicSize = 5;
  EXPECT_TRUE(Geometry::IsPositionUnderCamera(cam, {0, 0, 0}));
  EXPECT_TRUE(Geometry::IsPositionUnderCamera(cam, {6.5f, 0, 0}));
  EXPECT_FALSE(Geometry::IsPositionUnderCamera(cam, {7, 0, 0}));  // half width 6.67
  // Ground depth: 5 / sin 45 = 7.07 units from the centre each way.
  EXPECT_TRUE(Geometry::IsPositionUnderCamera(cam, {0, 0, 7}));
  EXPECT_FALSE(Geometry::IsPositionUnderCamera(cam, {0, 0, 7.2f}));
  // The sight box: half the pixel size around each other.
  EXPECT_TRUE(Geometry::CanSeeUnderTheSameCamera(cam, {0, 0, 0}, {6.5f, 0, 0}, 1, 1));
  EXPECT_FALSE(Geometry::CanSeeUnderTheSameCamera(cam, {0, 0, 0}, {6.9f, 0, 0}, 1, 1));
  EXPECT_TRUE(Geometry::CanSeeUnderTheSameCamera(cam, {0, 0, 0}, {6.9f, 0, 0}, 1.1f, 1));
  EXPECT_TRUE(Geometry::CanSeeUnderTheSameCamera(cam, {0, 0, 0}, {0, 0, 7}, 1, 1));
  EXPECT_FALSE(Geometry::CanSeeUnderTheSameCamera(cam, {0, 0, 0}, {0, 0, 7.2f}, 1, 1));
  // Height does not matter to the box along the view.
  EXPECT_TRUE(Geometry::CanSeeUnderTheSameCamera(cam, {0, 0, 0}, {0, 0, 0}, 0.01f, 0.01f));
}

// The sight box rounds the view's pixel size half away from zero before halving it: views whose
// pixel size ends in a half (a half-screen viewport of an odd screen) or just below one, against
// the box worked out plainly from the same view, along both axes across the box's edge.
TEST(Geometry, TheSightBoxRoundsTheViewsPixelSizeToTheNearestHalfAway) {
  struct Case {
    int w, h;
    Rect rect;
  };
  const Case cases[] = {
      {803, 601, Rect(0, 0.5f, 0.5f, 0.5f)},     // 401.5 x 300.5: up
      {805, 603, Rect(0.5f, 0, 0.5f, 0.5f)},     // 402.5 x 301.5
      {800, 600, Rect(0, 0, 1, 1)},              // whole pixels
      {1001, 777, Rect(0.1f, 0.3f, 0.3f, 0.7f)},  // 300.3 x 543.9: down, up
      {3, 5, Rect(0, 0, 0.5f, 0.5f)},            // 1.5 x 2.5: a box of one pixel or two
  };
  for (const Case& c : cases) {
    engine::Context ctx(Quiet());
    ctx.device().SetScreenSize(c.w, c.h);
    engine::Node* n = ctx.CreateNode("cam");
    n->SetPosition({0, 10, 0});
    n->SetRotation(engine::Quaternion::Euler(90, 0, 0));
    auto& cam = n->AddComponent<engine::Camera>();
    cam.orthographic = true;
    cam.orthographicSize = 5;
    cam.rect = c.rect;
    const engine::CameraView& view = cam.View();
    const float halfW = static_cast<float>(std::lround(view.pixelRect.width) / 2);
    const float halfH = static_cast<float>(std::lround(view.pixelRect.height) / 2);
    // World units per pixel, so that the walk crosses the edge in tenth-pixel steps.
    const float unit = 10.0f / view.pixelRect.height;
    const Vector3 a{0.3f, 0, -0.2f};
    const Vector2 sa = view.ToScreen(a);
    int inside = 0, outside = 0;
    for (int axis = 0; axis < 2; ++axis) {
      const float edge = axis == 0 ? halfW : halfH;
      for (int k = -40; k <= 40; ++k) {
        const float d = (edge + static_cast<float>(k) * 0.1f) * unit;
        const Vector3 b = axis == 0 ? a + Vector3(d, 0, 0) : a + Vector3(0, 0, d);
        const Vector2 sb = view.ToScreen(b);
        const bool plain = std::fabs(sa.x - sb.x) < halfW && std::fabs(sa.y - sb.y) < halfH;
        ASSERT_EQ(Geometry::CanSeeUnderTheSameCamera(cam, a, b, 1, 1), plain)
            << c.w << "x" << c.h << " axis " << axis << " step " << k;
        (plain ? inside : outside) += 1;
      }
    }
    EXPECT_GT(inside, 0);
    EXPECT_GT(outside, 0);
  }
}

TEST(Geometry, GroundRectHelpers) {
  Rect r = SceneNodeExtension::ToRect({4, 9, 6}, 2, 4);
  EXPECT_EQ(r, Rect(3, 4, 2, 4));
  auto b = SceneNodeExtension::ToBounds(Rect(0, 0, 2, 1));
  EXPECT_EQ(b[0], Vector3(0, 0, 0));
  EXPECT_EQ(b[1], Vector3(0, 0, 1));
  EXPECT_EQ(b[2], Vector3(2, 0, 1));
  EXPECT_EQ(b[3], Vector3(2, 0, 0));
  EXPECT_FLOAT_EQ(SceneNodeExtension::GetInnerCircleRadius(Rect(0, 0, 6, 8)), 3);
  EXPECT_FLOAT_EQ(SceneNodeExtension::GetOutterCircleRadius(Rect(0, 0, 6, 8)), 5);
  EXPECT_TRUE(SceneNodeExtension::Contains(Rect(0, 0, 10, 10), Rect(1, 1, 2, 2)));
  EXPECT_FALSE(SceneNodeExtension::Contains(Rect(0, 0, 10, 10), Rect(0, 0, 10, 10)));  // max edge excluded
  EXPECT_FALSE(SceneNodeExtension::Contains(Rect(0, 0, 10, 10), Rect(5, 5, 10, 1)));
  EXPECT_EQ(SceneNodeExtension::ToGround({1, 2, 3}), Vector3(1, 0, 3));
  EXPECT_EQ(SceneNodeExtension::ToGroundVector3(Vector2{1, 3}, 5), Vector3(1, 5, 3));
  const Vector3 ps[] = {{1, 2, 3}, {4, 5, 6}};
  auto g = SceneNodeExtension::ToGroundVector2(ps);
  ASSERT_EQ(g.size(), 2u);
  EXPECT_EQ(g[1], Vector2(4, 6));
  const int arr[] = {10, 25};
  EXPECT_EQ(SceneNodeExtension::ToArrayString(arr), "1025");
}
