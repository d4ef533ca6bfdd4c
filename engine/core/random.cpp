#include "engine/core/random.h"

#include "engine/core/log.h"

namespace engine {

void Random::InitState(int seed) {
  state_.s0 = static_cast<uint32_t>(seed);
  state_.s1 = state_.s0 * 1812433253u + 1u;
  state_.s2 = state_.s1 * 1812433253u + 1u;
  state_.s3 = state_.s2 * 1812433253u + 1u;
}

void Random::SetState(const State& s) {
  if (s.s0 == 0 && s.s1 == 0 && s.s2 == 0 && s.s3 == 0) {
    log::Error("Random state of all zeros refused; seeding with 0");
    InitState(0);
    return;
  }
  state_ = s;
}

uint32_t Random::NextUInt() {
  uint32_t t = state_.s0 ^ (state_.s0 << 11);
  state_.s0 = state_.s1;
  state_.s1 = state_.s2;
  state_.s2 = state_.s3;
  state_.s3 = state_.s3 ^ (state_.s3 >> 19) ^ t ^ (t >> 8);
  return state_.s3;
}

float Random::Value() {
  // Both operands are exact in float and the division is correctly rounded, so the result is
  // the same everywhere.
  return static_cast<float>(NextUInt() & 0x7FFFFFu) / 8388607.0f;
}

int Random::Range(int min, int max) {
  if (max <= min) return min;
  // The span in unsigned arithmetic also covers INT_MIN..INT_MAX.
  uint32_t span = static_cast<uint32_t>(max) - static_cast<uint32_t>(min);
  uint32_t r = static_cast<uint32_t>(min) + NextUInt() % span;
  return static_cast<int>(r);
}

float Random::Range(float min, float max) {
  float t = Value();
  // Separate statements keep compilers from fusing the products into a multiply-add,
  // which would round differently on some machines.
  float a = (1.0f - t) * min;
  float b = t * max;
  float r = a + b;
  float lo = min < max ? min : max;
  float hi = min < max ? max : min;
  if (r < lo) r = lo;
  if (r > hi) r = hi;
  return r;
}

Vector2 Random::InsideUnitCircle() {
  // Four in five draws land inside; 64 misses in a row have odds below 1e-44.
  for (int i = 0; i < 64; ++i) {
    float x = Range(-1.0f, 1.0f);
    float y = Range(-1.0f, 1.0f);
    float xx = x * x;
    float yy = y * y;
    float d = xx + yy;
    if (d <= 1.0f) return {x, y};
  }
  return {0.0f, 0.0f};
}

}  // namespace engine
