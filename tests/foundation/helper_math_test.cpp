// Table trigonometry, lob maths, rounding, MD5, time text, random selection and small helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/core/context.h"
#include "engine/core/random.h"
#include "foundation/helpers/helper.h"

using namespace foundation;
using engine::Vector3;

namespace {
// Only the console is silenced. The logger still counts entries, which the random selection test
// reads after provoking a complaint on purpose.
engine::Context::Options Quiet() {
  engine::Context::Options o;
  o.consoleLog = false;
  return o;
}
}  // namespace

TEST(HelperTrig, TablesAreBuiltByAccumulatedSinglePrecisionSteps) {
  const float* s = Helper::SinTable();
  const float* c = Helper::CosTable();
  // The angle must be summed in float, one step at a time. Working it out as i times the step
  // would round differently and break the exact comparisons below. The sine itself is taken in
  // double and narrowed last.
  float angle = 0;
  for (int i = 0; i < Helper::LookupTableSize; ++i) {
    ASSERT_EQ(s[i], static_cast<float>(std::sin(static_cast<double>(angle)))) << i;
    ASSERT_EQ(c[i], static_cast<float>(std::cos(static_cast<double>(angle)))) << i;
    angle += 0.0061359233f;
  }
  EXPECT_EQ(s[0], 0.0f);
  EXPECT_EQ(c[0], 1.0f);
  // The table has 1024 entries, so index 256 is a quarter turn: 256 * 0.0061359233 is about
  // 1.5708. The summed angle drifts slightly, hence a tolerance here.
  EXPECT_NEAR(s[256], 1.0f, 1e-6f);
  EXPECT_NEAR(s[768], -1.0f, 1e-6f);
}

TEST(HelperTrig, IndexAtTheBoundaries) {
  const float pi = 3.14159265358979f;
  struct Case {
    float angle;
    int index;
  };
  // The angle is divided by the step, cut toward zero and wrapped into 0..1023. For example
  // -0.0062 is -1.01 steps, which becomes -1 and wraps to 1023, while -pi / 2 is -256 steps and
  // wraps to 768.
  const Case cases[] = {
      {0, 0},           {-0.001f, 0},  // truncation toward zero
      {pi / 2, 256},    {-pi / 2, 768}, {pi, 512},
      {2 * pi, 0},      {-2 * pi, 0},   {0.0061359233f * 3.5f, 3},
      {4 * pi + pi / 2, 256},           {-0.0062f, 1023},
  };
  for (const Case& c : cases) EXPECT_EQ(Helper::TableIndex(c.angle), c.index) << c.angle;
  EXPECT_EQ(Helper::Sin(pi / 2), Helper::SinTable()[256]);
  EXPECT_EQ(Helper::Sin(-pi / 2), Helper::SinTable()[768]);
  EXPECT_EQ(Helper::Cos(2 * pi), 1.0f);
  EXPECT_EQ(Helper::Sin(-0.001f), Helper::Sin(0));
  // Degenerate angles stay in the table.
  EXPECT_EQ(Helper::TableIndex(NAN), 0);
  EXPECT_EQ(Helper::TableIndex(INFINITY), 0);
  EXPECT_EQ(Helper::TableIndex(-INFINITY), 0);
  // The quotient of 1e12 and the step is about 1.6e14, too large for a 32-bit int, and that of
  // 3e38 overflows even a float. No particular index is expected here, just one inside the table.
  for (float big : {1e12f, -1e12f, 3e38f, -3e38f}) {
    int i = Helper::TableIndex(big);
    EXPECT_GE(i, 0);
    EXPECT_LT(i, 1024);
    EXPECT_TRUE(std::isfinite(Helper::Sin(big)));
  }
  // Every angle matches the true sine within the table's step.
  for (float a = -20; a < 20; a += 0.37f) EXPECT_NEAR(Helper::Sin(a), std::sin(a), 0.0062f) << a;
}

TEST(HelperLob, ReachesApexAndEnd) {
  float a, v;
  Helper::CalAccAndVec(0, 4, 1, 2, a, v);  // from 0 over 4 down to 1 in 2 s
  // Under one constant acceleration, rise and fall times go as the square roots of their heights.
  // The rise is 4 and the fall 3, so k is 0.866 and the apex comes at 2 / 1.866 = 1.07 s.
  float k = std::sqrt(3.0f / 4.0f), t1 = 2 / (k + 1);
  auto h = [&](float t) { return v * t + 0.5f * a * t * t; };
  EXPECT_NEAR(h(t1), 4, 1e-4f);
  EXPECT_NEAR(h(2), 1, 1e-4f);
  EXPECT_NEAR(v + a * t1, 0, 1e-4f);  // still at the apex

  Vector3 va, vv;
  // The ground axes move at constant speed, 6 / 2 = 3 and 8 / 2 = 4, and only y accelerates.
  Helper::CalAccAndVec({0, 1, 0}, {6, 1, 8}, 3, 2, va, vv);
  EXPECT_EQ(va.x, 0);
  EXPECT_EQ(va.z, 0);
  EXPECT_FLOAT_EQ(vv.x, 3);
  EXPECT_FLOAT_EQ(vv.z, 4);
  Vector3 end = Vector3{0, 1, 0} + vv * 2 + va * 2;  // y: v t + a t^2 / 2
  EXPECT_NEAR(1 + vv.y * 2 + 0.5f * va.y * 4, 1, 1e-4f);
  EXPECT_FLOAT_EQ(end.x, 6);
}

TEST(HelperLob, DegenerateInputStaysFinite) {
  struct Case {
    float s0, s1, s2, t;
  };
  const Case cases[] = {
      {0, 0, 0, 1},  {1, 1, 0, 1},   // apex at the start
      {0, -1, 0, 1},                 // apex below the start
      {0, 2, 3, 1},                  // apex below the end
      {0, 2, 0, 0},  {0, 2, 0, -1},  {0, 2, 0, NAN}, {NAN, 2, 0, 1}, {0, INFINITY, 0, 1},
  };
  for (const Case& c : cases) {
    float a = 1, v = 1;
    Helper::CalAccAndVec(c.s0, c.s1, c.s2, c.t, a, v);
    EXPECT_TRUE(std::isfinite(a) && std::isfinite(v)) << c.s0 << " " << c.s1 << " " << c.s2 << " " << c.t;
  }
  // Both are left unset, so the call has to write the zeros itself even when there is no arc.
  float a, v;
  Helper::CalAccAndVec(0, 0, 0, 1, a, v);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(v, 0);
  // With no fall k is 0 and the apex comes at the full 2 s, giving v = 1 and a = -0.5. The height
  // at the end is then 2 - 1 = 1.
  Helper::CalAccAndVec(0, 1, 1, 2, a, v);  // apex at the end is a real arc
  EXPECT_NEAR(v * 2 + 0.5f * a * 4, 1, 1e-5f);
  Vector3 va, vv;
  // A flight time of zero must give zero vectors rather than a division of the distance 5 by 0.
  Helper::CalAccAndVec({0, 0, 0}, {5, 0, 5}, 0, 0, va, vv);
  EXPECT_EQ(vv, Vector3{});
  EXPECT_EQ(va, Vector3{});
}

TEST(HelperRounding, HalvesGoToEven) {
  struct Case {
    float v, div, expected;
  };
  // The value is divided by div, rounded, and multiplied back, so the tie is judged on the
  // quotient: 12.5 / 5 = 2.5 goes to 2 and gives 10, and 7.5 / 5 = 1.5 also goes to 2 and gives
  // 10. A div of 0 returns the value unchanged.
  const Case cases[] = {
      {2.5f, 1, 2},  {3.5f, 1, 4},    {-2.5f, 1, -2}, {7, 5, 5},     {7.5f, 5, 10},
      {12.5f, 5, 10}, {0.75f, 0.5f, 1}, {0.25f, 0.5f, 0}, {1.2f, 0, 1.2f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(Helper::RoundBest(c.v, c.div), c.expected) << c.v << "/" << c.div;
}

TEST(HelperText, Md5AndTimeAndNumbers) {
  EXPECT_EQ(Helper::GetMd5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Helper::GetMd5Hash("123456"), "e10adc3949ba59abbe56e057f20f883e");
  EXPECT_EQ(Helper::GetMd5Hash("密码"), "a8105204604a0b11e916f3879aae3b0b");  // UTF-8 bytes

  struct Case {
    float seconds;
    const char* text;
  };
  // Rounding to whole seconds, halves to even, comes before the split into minutes. So 62.5 shows
  // as 1:02 but 63.5 as 1:04, and 59.5 becomes 1:00 instead of 0:60. Negative and NaN times show
  // as zero.
  const Case cases[] = {
      {0, "0:00"},       {5, "0:05"},        {59, "0:59"},       {60, "1:00"},  {61.4f, "1:01"},
      {62.5f, "1:02"},   {63.5f, "1:04"},    {59.5f, "1:00"},    {119.7f, "2:00"}, {600, "10:00"},
      {-3, "0:00"},      {NAN, "0:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Helper::CovertTimeStr(c.seconds), c.text) << c.seconds;

  EXPECT_EQ(StringManager::GetString(0), "0");
  EXPECT_EQ(StringManager::GetString(99), "99");
  EXPECT_EQ(StringManager::GetString(100), "100");
  EXPECT_EQ(StringManager::GetString(-1), "-1");
}

TEST(HelperRandom, SelectsDistinctValuesAndNeverMoreThanThePool) {
  engine::Context ctx(Quiet());
  // RandomSelect takes no context argument, so the scope has to make this one current for its
  // draws to follow the seed set below.
  engine::Context::Scope scope(ctx);
  ctx.random().InitState(42);
  std::vector<int> r = Helper::RandomSelect(10, 20, 5);
  ASSERT_EQ(r.size(), 5u);
  // A set drops repeats, so an equal size proves that the five values are distinct.
  std::set<int> seen(r.begin(), r.end());
  EXPECT_EQ(seen.size(), 5u);
  for (int v : r) {
    EXPECT_GE(v, 10);
    EXPECT_LT(v, 20);
  }
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Assert) + ctx.logger().Count(engine::LogType::Error), 0);
  // The same seed draws the same list on every client.
  ctx.random().InitState(42);
  EXPECT_EQ(Helper::RandomSelect(10, 20, 5), r);

  // Asking for more than the range holds: logged, and the whole range comes back.
  std::vector<int> all = Helper::RandomSelect(0, 3, 5);
  EXPECT_EQ(all.size(), 3u);
  EXPECT_EQ(std::set<int>(all.begin(), all.end()).size(), 3u);
  EXPECT_GE(ctx.logger().Count(engine::LogType::Assert) + ctx.logger().Count(engine::LogType::Error), 1);
  EXPECT_TRUE(Helper::RandomSelect(5, 5, 1).empty());
  EXPECT_TRUE(Helper::RandomSelect(0, 5, -2).empty());
}

TEST(HelperMisc, NearestFlatDistanceAndMarkers) {
  const Vector3 poses[] = {{3, 0, 0}, {0, 0, 3}, {1, 0, 1}, {-1, 0, -1}};
  // The squared distances are 9, 9, 2 and 2, so indexes 2 and 3 tie and the earlier one is kept.
  EXPECT_EQ(Helper::GetNearestId(poses, {0, 0, 0}), 2);  // the first of two equal ones
  EXPECT_EQ(Helper::GetNearestId(std::span<const Vector3>{}, {0, 0, 0}), -1);
  // The height difference of 15 is ignored, which leaves the 3-4-5 triangle on the ground.
  EXPECT_FLOAT_EQ(Helper::DistanceFlat({0, 10, 0}, {3, -5, 4}), 5);
  EXPECT_FALSE(Helper::IsValidPos(Helper::InValidPos));
  EXPECT_FALSE(Helper::IsValidPos(Helper::InValidCastDir));
  EXPECT_FALSE(Helper::IsValidPos({1, INFINITY, 0}));
  EXPECT_TRUE(Helper::IsValidPos({1, 2, 3}));
  EXPECT_TRUE(Helper::LayerMaskContains(1 << 9, 9));
  EXPECT_FALSE(Helper::LayerMaskContains(1 << 9, 8));
  // A layer above 31 belongs to no mask, even one with every bit set. Shifting a 32-bit int by 40
  // would be undefined.
  EXPECT_FALSE(Helper::LayerMaskContains(~0, 40));
}
