// Modifiable stats, capped values and interval-cached values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "engine/core/context.h"
#include "foundation/stats/attr.h"
#include "foundation/stats/cached_value.h"

using namespace foundation;

TEST(Stats, AttrFormulaWithSourcesRemoved) {
  int weapon = 0, buff = 0;
  Attr a(10);
  auto flat = AttrModifier::Make(5, AttrModType::Flat, &weapon);
  auto pct = AttrModifier::Make(0.5f, AttrModType::PercentAdd, &buff);
  a.AddModifier(flat);
  a.AddModifier(pct);
  EXPECT_FLOAT_EQ(a.Value(), 22.5f);  // 1.5 * (10 + 5)
  EXPECT_TRUE(a.RemoveAllModifiersFromSource(&buff));
  EXPECT_FLOAT_EQ(a.Value(), 15);
  a.SetBaseValue(20);  // a base change alone recomputes
  EXPECT_FLOAT_EQ(a.Value(), 25);
  EXPECT_FALSE(a.RemoveAllModifiersFromSource(&buff));

  // Percentages add up and scale base and flat amounts together.
  Attr b(10);
  b.AddModifier(AttrModifier::Make(5, AttrModType::Flat, &weapon));
  b.AddModifier(AttrModifier::Make(0.1f, AttrModType::PercentAdd, &buff));
  b.AddModifier(AttrModifier::Make(0.1f, AttrModType::PercentAdd, &buff));
  b.AddModifier(AttrModifier::Make(99, static_cast<AttrModType>(300), &buff));  // unknown: ignored
  EXPECT_FLOAT_EQ(b.Value(), 18);
  // All modifiers of one source go at once, the others stay in order.
  EXPECT_TRUE(b.RemoveAllModifiersFromSource(&buff));
  ASSERT_EQ(b.StatModifiers().size(), 1u);
  EXPECT_EQ(b.StatModifiers()[0]->Source(), &weapon);
  EXPECT_FLOAT_EQ(b.Value(), 15);
  b.Reset();
  EXPECT_TRUE(b.StatModifiers().empty());
  EXPECT_FLOAT_EQ(b.Value(), 10);
}

TEST(Stats, RemoveModifierTakesThatVeryObjectOnce) {
  int src = 0;
  Attr a(10);
  auto m = AttrModifier::Make(5, AttrModType::Flat, &src);
  auto twin = AttrModifier::Make(5, AttrModType::Flat, &src);  // equal, but another object
  EXPECT_FLOAT_EQ(a.Value(), 10);
  EXPECT_FALSE(a.RemoveModifier(m));  // never added: keeps the cached value
  EXPECT_FLOAT_EQ(a.Value(), 10);
  a.AddModifier(m);
  a.AddModifier(m);
  EXPECT_FALSE(a.RemoveModifier(twin));
  EXPECT_FLOAT_EQ(a.Value(), 20);
  EXPECT_TRUE(a.RemoveModifier(m));
  EXPECT_FLOAT_EQ(a.Value(), 15);
  EXPECT_TRUE(a.RemoveModifier(m));
  EXPECT_FALSE(a.RemoveModifier(m));
  EXPECT_FLOAT_EQ(a.Value(), 10);
}

// The kept value against one worked out afresh from the same base and modifiers, to the bit,
// over a seeded walk of adds (of every kind, the same object twice), removals (by object, by
// source, of one never added), resets and base changes (to the same value, to -0, NaN and
// infinity), read after one change or several.
TEST(Stats, AKeptValueIsTheOneWorkedOutAfresh) {
  std::mt19937 rng(5);
  auto chance = [&](int n) { return rng() % n == 0; };
  int sources[3] = {};
  const float bases[] = {10, 10, -0.0f, 0, NAN, INFINITY, 3.5f, -2};
  const AttrModType kinds[] = {AttrModType::Flat, AttrModType::PercentAdd, static_cast<AttrModType>(300)};
  Attr a(10);
  int reads = 0;
  for (int step = 0; step < 4000; ++step) {
    switch (rng() % 6) {
      case 0:
      case 1: {
        const bool again = chance(4) && !a.StatModifiers().empty();
        a.AddModifier(again ? a.StatModifiers()[rng() % a.StatModifiers().size()]
                            : AttrModifier::Make(static_cast<float>(static_cast<int>(rng() % 9) - 4) / 4,
                                                 kinds[rng() % 3], &sources[rng() % 3]));
        break;
      }
      case 2:
        if (chance(5) || a.StatModifiers().empty())
          a.RemoveModifier(AttrModifier::Make(1, AttrModType::Flat, &sources[0]));
        else
          a.RemoveModifier(a.StatModifiers()[rng() % a.StatModifiers().size()]);
        break;
      case 3: a.RemoveAllModifiersFromSource(&sources[rng() % 3]); break;
      case 4: a.SetBaseValue(chance(3) ? a.BaseValue() : bases[rng() % 8]); break;
      default:
        if (chance(10)) a.Reset();
        break;
    }
    if (!chance(3)) continue;
    Attr fresh(a.BaseValue());
    for (const AttrModifierPtr& m : a.StatModifiers()) fresh.AddModifier(m);
    const float kept = a.Value(), want = fresh.Value();
    ASSERT_EQ(std::memcmp(&kept, &want, sizeof kept), 0) << "step " << step << ": " << kept << " against " << want;
    ++reads;
  }
  EXPECT_GT(reads, 1000);
}

TEST(Stats, CappedValueClampsOnWriteOnly) {
  CappedAttr c(150, 100);  // stored as given
  EXPECT_EQ(c.Value(), 150);
  EXPECT_TRUE(c.IsFull());
  c.SetValue(150);
  EXPECT_EQ(c.Value(), 100);
  EXPECT_TRUE(c.IsFull());
  EXPECT_FLOAT_EQ(c.Percent(), 1);
  c.SetValue(-3);
  EXPECT_EQ(c.Value(), 0);
  EXPECT_TRUE(c.IsDepleted());
  c.SetValue(25);
  EXPECT_FALSE(c.IsFull());
  EXPECT_FALSE(c.IsDepleted());
  EXPECT_FLOAT_EQ(c.Percent(), 0.25f);
}

TEST(Stats, CachedValueRecomputesOncePerInterval) {
  engine::Context::Options o;
  o.consoleLog = false;
  engine::Context ctx(o);
  engine::Context::Scope scope(ctx);
  int calls = 0;
  CachedValue<int> v([&] { return ++calls; }, 0.2f);
  const double times[] = {0, 0.1, 0.2, 0.25};
  const int expected[] = {1, 1, 2, 2};
  for (int i = 0; i < 4; ++i) {
    ctx.time().time = times[i];
    EXPECT_EQ(v.Value(), expected[i]) << times[i];
    if (i == 2) {
      EXPECT_FLOAT_EQ(v.TimeStamp(), 0.2f);
    }
  }
  EXPECT_EQ(calls, 2);
  EXPECT_FLOAT_EQ(v.TimeStamp(), 0.2f);

  // Stepping the clock: 0.02 s fixed-rate frames, a recomputation every 0.2 s of game time.
  CachedValue<engine::Vector3> p([&] { return engine::Vector3{static_cast<float>(ctx.time().time), 0, 0}; }, 0.2f);
  ctx.time().time = 0;
  int computed = 0;
  float last = -1;
  for (int f = 0; f < 50; ++f) {
    ctx.Step(0.02f);
    float x = p.Value().x;
    if (x != last) ++computed;
    last = x;
  }
  EXPECT_GE(computed, 4);
  EXPECT_LE(computed, 6);
}
