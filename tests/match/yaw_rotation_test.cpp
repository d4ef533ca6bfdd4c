// The kept rotation of a yaw against Euler(0, yaw, 0) made afresh, to the bit, over a seeded walk
// of the yaws a follow step asks: the same degree many frames running, a turn degree by degree,
// snaps across the int16 range, -0 next to 0, fractions and no numbers.
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "engine/math/same_bits.h"
#include "match/role/yaw_cache.h"

namespace matchtest {
namespace {

TEST(YawRotation, EveryAnswerHasTheBitsOfAFreshEulerOverASeededWalk) {
  const float awkward[] = {0.0f,
                           -0.0f,
                           360.0f,
                           -360.0f,
                           89.0f,
                           std::nextafter(89.0f, 90.0f),
                           32767.0f,
                           -32768.0f,
                           std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::quiet_NaN(),
                           std::numeric_limits<float>::infinity()};
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> pick(0, 9), degree(-400, 400), repeat(1, 6);
  match::YawRotation kept;
  std::vector<float> asked;
  float yaw = 0;
  for (int step = 0; step < 4000; ++step) {
    switch (pick(rng)) {
      case 0: yaw = awkward[static_cast<size_t>(degree(rng) + 400) % std::size(awkward)]; break;
      case 1: yaw = static_cast<float>(static_cast<int16_t>(degree(rng) * 80)); break;  // a snap
      case 2: yaw = static_cast<float>(degree(rng)) + 0.5f; break;
      case 3: yaw = -yaw; break;  // 0 becomes -0
      default: yaw = std::trunc(yaw) + static_cast<float>(pick(rng) % 3 - 1); break;  // a turn step or none
    }
    for (int r = repeat(rng); r > 0; --r) {
      const engine::Quaternion got = kept.Of(yaw);
      const engine::Quaternion fresh = engine::Quaternion::Euler(0, yaw, 0);
      ASSERT_TRUE(engine::SameBits(got, fresh)) << "step " << step << ", yaw " << yaw << " (sign " << std::signbit(yaw)
                                                << "), after " << (asked.empty() ? 0.0f : asked.back());
      asked.push_back(yaw);
    }
  }
  // The walk did go through the cases that tell a kept answer from a fresh one.
  auto saw = [&](auto pred) {
    for (size_t i = 1; i < asked.size(); ++i)
      if (pred(asked[i - 1], asked[i])) return true;
    return false;
  };
  EXPECT_TRUE(saw([](float a, float b) { return a == 0 && b == 0 && std::signbit(a) != std::signbit(b); }));
  EXPECT_TRUE(saw([](float a, float b) { return std::isnan(a) && !std::isnan(b); }));
  EXPECT_TRUE(saw([](float a, float b) { return engine::SameBits(a, b); }));
}

}  // namespace
}  // namespace matchtest
