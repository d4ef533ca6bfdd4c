#pragma once
// Deterministic random numbers: xorshift128 over four 32-bit words. Every result is derived with
// integer arithmetic and single IEEE float operations (no library distributions, no sin/cos),
// so one seed yields the same sequence on every machine and compiler.
#include <cstdint>

#include "engine/math/vector.h"

namespace engine {

class Random {
 public:
  struct State {
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    bool operator==(const State&) const = default;
  };

  explicit Random(int seed = 0) { InitState(seed); }

  // s0 = seed, each next word = previous * 1812433253 + 1 (mod 2^32).
  void InitState(int seed);
  State GetState() const { return state_; }
  // An all-zero state would only ever yield zero; it is refused (logged) and seed 0 is used.
  void SetState(const State& s);

  // The next raw 32-bit word of the xorshift128 sequence.
  uint32_t NextUInt();
  // 0..1, both ends included: the low 23 bits of the next word divided by 2^23 - 1.
  float Value();
  // min..max-1 (the next word modulo the span); min when max <= min.
  int Range(int min, int max);
  // min..max, both ends included: (1 - t) * min + t * max with t = Value().
  float Range(float min, float max);
  // A point in the unit disc by rejection from the square -1..1 (a few draws, bounded).
  Vector2 InsideUnitCircle();

 private:
  State state_;
};

}  // namespace engine
