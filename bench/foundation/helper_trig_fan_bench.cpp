// Table sine and cosine against the standard library, and the fan query among 500 colliders.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/random.h"
#include "engine/physics/collider.h"
#include "engine/physics/physics_world.h"
#include "foundation/helpers/helper.h"

using foundation::Helper;

namespace {

// Values run from -20 up to just below 20 in steps of 40/4096, so both signs and several full
// turns are covered; i = 2048 gives exactly 0.
std::vector<float> Angles() {
  std::vector<float> a(4096);
  for (size_t i = 0; i < a.size(); ++i) a[i] = -20.0f + 40.0f * static_cast<float>(i) / static_cast<float>(a.size());
  return a;
}

// Each iteration converts the 4096 angles; four sums keep the additions off the critical path.
template <class F>
void RunOverAngles(benchmark::State& state, F f) {
  // Built on the first call for each F, before the timed loop starts, so filling the table is
  // never measured.
  static const std::vector<float> angles = Angles();
  for (auto _ : state) {
    float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    // Reads up to i + 3 without a check, so the table length must stay a multiple of four, as 4096
    // is.
    for (size_t i = 0; i < angles.size(); i += 4) {
      s0 += f(angles[i]);
      s1 += f(angles[i + 1]);
      s2 += f(angles[i + 2]);
      s3 += f(angles[i + 3]);
    }
    benchmark::DoNotOptimize(s0 + s1 + s2 + s3);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(angles.size()));
}

void BM_HelperSin(benchmark::State& s) { RunOverAngles(s, [](float a) { return Helper::Sin(a); }); }
void BM_StdSin(benchmark::State& s) { RunOverAngles(s, [](float a) { return std::sin(a); }); }
void BM_HelperCos(benchmark::State& s) { RunOverAngles(s, [](float a) { return Helper::Cos(a); }); }
void BM_StdCos(benchmark::State& s) { RunOverAngles(s, [](float a) { return std::cos(a); }); }
BENCHMARK(BM_HelperSin);
BENCHMARK(BM_StdSin);
BENCHMARK(BM_HelperCos);
BENCHMARK(BM_StdCos);

// 500 small colliders over a 40 x 40 ground; fans of radius 5 from the centre in turning
// directions, as melee attacks gather their targets.
void BM_OverlapFan(benchmark::State& state) {
  engine::Context::Options o;
  o.consoleLog = false;
  engine::Context ctx(o);
  engine::Context::Scope scope(ctx);
  // The fixed seed gives every Arg the same collider layout, so their timings compare.
  ctx.random().InitState(1);
  for (int i = 0; i < 500; ++i) {
    engine::Node* n = ctx.CreateNode("c");
    n->SetPosition({ctx.random().Range(-20.0f, 20.0f), 0, ctx.random().Range(-20.0f, 20.0f)});
    n->AddComponent<engine::SphereCollider>().SetRadius(0.4f);
  }
  engine::Physics::SyncTransforms(ctx);
  const float degree = static_cast<float>(state.range(0));
  std::vector<engine::Collider*> result;
  // Reserved outside the loop; clear() keeps the capacity, so iterations reuse the storage.
  result.reserve(64);
  float yaw = 0;
  size_t found = 0;
  for (auto _ : state) {
    result.clear();
    // A unit vector on the ground plane: yaw 0 gives (0, 0, 1), and steps of 0.1 rad make a full
    // turn in about 63 iterations.
    engine::Vector3 dir{std::sin(yaw), 0, std::cos(yaw)};
    Helper::OverlapFan(result, {0, 0, 0}, dir, 5, degree, ~0);
    found += result.size();
    yaw += 0.1f;
  }
  benchmark::DoNotOptimize(found);
  // Mean number of colliders per fan, which shows how much of the cost comes with larger results.
  state.counters["hits/fan"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OverlapFan)->Arg(5)->Arg(90)->Arg(180);

}  // namespace
