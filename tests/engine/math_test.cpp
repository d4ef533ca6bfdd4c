// Vector and rotation maths the game relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include "engine/math/quaternion.h"
#include "engine/math/shapes.h"
#include "engine/math/smooth_damp.h"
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

// A glide that keeps its factors gives what one working them out afresh each step gives, to the
// bit, while its smoothing time and step change now and then, come back to earlier values, are
// clamped (0, -0, negative) or NaN, and its target jumps (passed, so stopped on) or stays.
TEST(Math, SmoothDampWithKeptFactorsMatchesTheFreshOneToTheBit) {
  // The damped spring written out, as a glide works it out every step.
  auto fresh = [](Vector3 cur, Vector3 target, Vector3& velocity, float smoothTime, float dt) {
    smoothTime = std::fmax(0.0001f, smoothTime);
    const float omega = 2.0f / smoothTime;
    const float x = omega * dt;
    const float k = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    const Vector3 change = cur - target;
    const Vector3 temp = (velocity + change * omega) * dt;
    velocity = (velocity - temp * omega) * k;
    Vector3 result = target + (change + temp) * k;
    if (Vector3::Dot(target - cur, result - target) > 0.0f) {
      result = target;
      velocity = {};
    }
    return result;
  };
  auto same = [](Vector3 a, Vector3 b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float times[] = {0.5f, 0.5f, 0.3f, 0.0f, -0.0f, -1.0f, 0.5f, 2.0f};
  const float steps[] = {1.0f / 60, 1.0f / 60, 1.0f / 30, 0.0f, 0.1f, nan, 1.0f / 60};
  SmoothDampKept kept;
  Vector3 pos{1, 2, 3}, vel, target{0, 3.5f, -2};
  unsigned seed = 5;
  auto next = [&](size_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  auto finite = [](Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
  for (int step = 0; step < 2000; ++step) {
    const float t = times[next(std::size(times))], dt = steps[next(std::size(steps))];
    if (next(40) == 0) target = {static_cast<float>(next(200)) - 100, 0.25f, -static_cast<float>(next(50))};
    Vector3 vFresh = vel, vKept = vel, vPlain = vel;
    const Vector3 want = fresh(pos, target, vFresh, t, dt);
    const Vector3 got = SmoothDampWith(kept.For(t, dt), pos, target, vKept, dt);
    const Vector3 plain = Vector3::SmoothDamp(pos, target, vPlain, t, dt);
    ASSERT_TRUE(same(got, want) && same(vKept, vFresh)) << "kept, step " << step << " time " << t << " dt " << dt;
    ASSERT_TRUE(same(plain, want) && same(vPlain, vFresh)) << "plain, step " << step << " time " << t << " dt " << dt;
    pos = want;
    vel = vFresh;
    if (!finite(pos) || !finite(vel)) pos = {1, 2, 3}, vel = {};  // a NaN step spoils all alike; start over
  }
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
