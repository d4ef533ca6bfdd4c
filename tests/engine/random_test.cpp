/*
 * Pins down the random generator: its exact output, its determinism and the limits of its ranges.
 * Known words tie seeding and stepping to xorshift128, whose whole state is four words, so saving
 * and restoring them replays a sequence. Each draw advances that state, which is why the tests
 * reseed or restore it before comparing.
 */
#include "engine/core/random.h"

#include "engine/core/log.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace engine {
namespace {

TEST(Random, SeedGivesKnownSequence) {
  // Reference words computed independently from the published xorshift128 recurrence.
  struct Case {
    int seed;
    Random::State state;
    std::vector<uint32_t> words;
  };
  // Each state word is the one before times 0x6c078965 plus 1, modulo 2^32, starting from the
  // seed's bits. For seed 0 the first state word adds nothing, so the first output is 0x714acb3f ^
  // (0x714acb3f >> 19) = 1900725526.
  const std::vector<Case> cases = {
      {0, {0x0u, 0x1u, 0x6c078966u, 0x714acb3fu}, {1900725526u, 1900725046u, 559298752u, 107093222u}},
      {1024, {0x400u, 0x1e259401u, 0x790eed66u, 0x45b93f3fu}, {1167659916u, 1999504034u, 2034611452u, 4119411756u}},
      {-1, {0xffffffffu, 0x93f8769cu, 0x66c4478du, 0x695afa2u}, {110471304u, 1451848272u, 305508131u, 3111582328u}},
  };
  for (const auto& c : cases) {
    Random r(c.seed);
    EXPECT_EQ(r.GetState(), c.state) << c.seed;
    for (uint32_t w : c.words) EXPECT_EQ(r.NextUInt(), w) << c.seed;
  }
}

TEST(Random, SameSeedSameSequenceAcrossCalls) {
  Random a(77), b(1);
  b.InitState(77);
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(a.Range(0, 100), b.Range(0, 100));
    ASSERT_EQ(a.Range(-5.0f, 5.0f), b.Range(-5.0f, 5.0f));
    Vector2 pa = a.InsideUnitCircle(), pb = b.InsideUnitCircle();
    ASSERT_EQ(pa.x, pb.x);
    ASSERT_EQ(pa.y, pb.y);
  }
  Random c(78);
  Random d(77);
  int same = 0;
  for (int i = 0; i < 50; ++i) same += c.NextUInt() == d.NextUInt();
  EXPECT_LT(same, 5);
}

TEST(Random, StateSaveAndRestore) {
  Random r(42);
  for (int i = 0; i < 10; ++i) r.NextUInt();
  Random::State saved = r.GetState();
  std::vector<uint32_t> first;
  for (int i = 0; i < 20; ++i) first.push_back(r.NextUInt());

  r.InitState(9);  // wander off, then come back
  r.Value();
  r.SetState(saved);
  for (uint32_t w : first) EXPECT_EQ(r.NextUInt(), w);

  Random other;
  other.SetState(saved);
  EXPECT_EQ(other.NextUInt(), first[0]);
}

// Xorshift maps an all-zero state to itself and would return 0 forever, so SetState logs an error
// and falls back to the state of seed 0.
TEST(Random, AllZeroStateIsRefused) {
  Random r(5);
  const int errors = CurrentLogger().Count(LogType::Error);
  r.SetState(Random::State{});
  EXPECT_EQ(CurrentLogger().Count(LogType::Error), errors + 1);
  EXPECT_EQ(r.GetState(), Random(0).GetState());
  EXPECT_NE(r.NextUInt(), 0u);
}

TEST(Random, Bounds) {
  Random r(123);
  EXPECT_EQ(r.Range(5, 5), 5);
  EXPECT_EQ(r.Range(5, 2), 5);
  EXPECT_EQ(r.Range(3.5f, 3.5f), 3.5f);
  bool sawMin = false, sawMax = false;
  for (int i = 0; i < 2000; ++i) {
    int v = r.Range(-2, 3);
    ASSERT_GE(v, -2);
    ASSERT_LT(v, 3);
    sawMin |= v == -2;
    sawMax |= v == 2;
    // The width of this range, 2^32 - 1, does not fit in an int.
    int w = r.Range(INT_MIN, INT_MAX);
    ASSERT_LT(w, INT_MAX);
    float f = r.Range(-1.5f, 2.5f);
    ASSERT_GE(f, -1.5f);
    ASSERT_LE(f, 2.5f);
    float g = r.Range(2.0f, 1.0f);  // reversed ends stay between them
    ASSERT_GE(g, 1.0f);
    ASSERT_LE(g, 2.0f);
    float u = r.Value();
    ASSERT_GE(u, 0.0f);
    ASSERT_LE(u, 1.0f);
    Vector2 p = r.InsideUnitCircle();
    ASSERT_LE(p.x * p.x + p.y * p.y, 1.0f);
  }
  EXPECT_TRUE(sawMin);
  EXPECT_TRUE(sawMax);
}

TEST(Random, FloatEndsAreReached) {
  // States whose next word has the low 23 bits all set, and all clear.
  const Random::State top{0, 0, 0, 0x7ffff00u};
  // With three zero words the next output is w ^ (w >> 19): 0x7ffff00 ^ 0xff = 0x7ffffff for top,
  // 0x8000100 ^ 0x100 = 0x8000000 for bottom.
  const Random::State bottom{0, 0, 0, 0x8000100u};
  Random r;
  r.SetState(top);
  EXPECT_EQ(r.Value(), 1.0f);
  r.SetState(top);
  EXPECT_EQ(r.Range(-1.5f, 2.5f), 2.5f);
  r.SetState(top);
  // Neither 0.1 nor 0.7 is exact in a float, so rounding in the interpolation could miss the end;
  // equality is required.
  EXPECT_EQ(r.Range(0.1f, 0.7f), 0.7f);
  r.SetState(bottom);
  EXPECT_EQ(r.Value(), 0.0f);
  r.SetState(bottom);
  EXPECT_EQ(r.Range(0.1f, 0.7f), 0.1f);
}

}  // namespace
}  // namespace engine
