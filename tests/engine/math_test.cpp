// Vector and rotation maths the game relies on.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/math/quaternion.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"

using namespace engine;

TEST(Math, RoundingHalvesToEven) {
  struct Case {
    float v;
    int expected;
  } cases[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {-1.5f, -2}, {2.4f, 2}, {2.6f, 3}, {-2.6f, -3}};
  for (auto c : cases) EXPECT_EQ(mathf::RoundToInt(c.v), c.expected) << c.v;
}

TEST(Math, VectorOperations) {
  EXPECT_EQ(Vector3().normalized(), Vector3());  // zero stays zero
  EXPECT_EQ(Vector2().normalized(), Vector2());
  EXPECT_NEAR(Vector3(3, 0, 4).normalized().magnitude(), 1.0f, 1e-6f);
  EXPECT_EQ(Vector3::Reflect({1, -1, 0}, {0, 1, 0}), Vector3(1, 1, 0));
  EXPECT_EQ(Vector3::MoveTowards({0, 0, 0}, {10, 0, 0}, 3), Vector3(3, 0, 0));
  EXPECT_EQ(Vector3::MoveTowards({0, 0, 0}, {1, 0, 0}, 3), Vector3(1, 0, 0));
  EXPECT_NEAR(Vector3::Angle({1, 0, 0}, {0, 0, 1}), 90, 1e-4);
  EXPECT_NEAR(Vector3::SignedAngle({1, 0, 0}, {0, 0, 1}, Vector3::up()), -90, 1e-4);  // y up: x to z is clockwise
  EXPECT_NEAR(Vector2::SignedAngle({1, 0}, {0, 1}), 90, 1e-4);
  EXPECT_TRUE(Vector3(1, 2, 3) == Vector3(1, 2, 3.000001f));  // approximate equality
  EXPECT_FALSE(Vector3(1, 2, 3) == Vector3(1, 2, 3.01f));
  EXPECT_TRUE(mathf::Approximately(1.0f, 1.0000001f));
}

TEST(Math, RotationsAndEuler) {
  Quaternion yaw = Quaternion::Euler(0, 90, 0);
  EXPECT_EQ(yaw * Vector3::forward(), Vector3::right());
  Quaternion look = Quaternion::LookRotation({1, 0, 0});
  EXPECT_EQ(look * Vector3::forward(), Vector3(1, 0, 0));
  EXPECT_EQ(look * Vector3::up(), Vector3::up());
  // A zero direction gives no rotation rather than NaN.
  EXPECT_EQ(Quaternion::LookRotation({0, 0, 0}), Quaternion::identity());
  for (Vector3 e : {Vector3(30, 45, 0), Vector3(10, 200, 5), Vector3(0, 359, 0), Vector3(300, 10, 20)}) {
    Quaternion q = Quaternion::Euler(e);
    Quaternion back = Quaternion::Euler(q.eulerAngles());
    EXPECT_NEAR(Quaternion::Angle(q, back), 0, 0.05f) << e.x << "," << e.y << "," << e.z;
  }
  EXPECT_NEAR(Quaternion::Angle(Quaternion::identity(), yaw), 90, 1e-3);
  Quaternion half = Quaternion::RotateTowards(Quaternion::identity(), yaw, 45);
  EXPECT_NEAR(Quaternion::Angle(Quaternion::identity(), half), 45, 1e-2);
}

TEST(Math, SmoothDampReachesTheTargetWithoutPassingIt) {
  float v = 0, x = 0;
  float last = 0;
  for (int i = 0; i < 300; ++i) {
    x = mathf::SmoothDamp(x, 10, v, 0.3f, 1.0f / 60);
    EXPECT_LE(x, 10.0f);
    EXPECT_GE(x, last);
    last = x;
  }
  EXPECT_NEAR(x, 10, 1e-3);
  Vector3 vel;
  Vector3 p = Vector3::SmoothDamp({0, 0, 0}, {0, 0, 5}, vel, 0.0f, 1.0f);  // smoothing time is clamped
  EXPECT_TRUE(std::isfinite(p.z));
  EXPECT_EQ(p, Vector3(0, 0, 5));
}

TEST(Math, RectsBoundsAndColours) {
  Rect r(0, 0, 10, 5);
  EXPECT_TRUE(r.Contains({0, 0}));
  EXPECT_FALSE(r.Contains({10, 5}));  // upper bounds are outside
  EXPECT_TRUE(r.Overlaps(Rect(9, 4, 5, 5)));
  EXPECT_FALSE(r.Overlaps(Rect(10, 0, 5, 5)));
  Bounds b({0, 0, 0}, {2, 2, 2});
  b.Encapsulate({3, 0, 0});
  EXPECT_EQ(b.max(), Vector3(3, 1, 1));
  Color c;
  EXPECT_TRUE(Color::TryParseHtml("#ff000080", c));
  EXPECT_NEAR(c.a, 128 / 255.0f, 1e-6);
  EXPECT_TRUE(Color::TryParseHtml("yellow", c));
  EXPECT_FALSE(Color::TryParseHtml("#12", c));
  EXPECT_FALSE(Color::TryParseHtml("nocolour", c));
}
