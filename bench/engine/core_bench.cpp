// Per-frame cost of many updating components, and the cost of scheduling timers.
#include <benchmark/benchmark.h>

#include "engine/core/context.h"

using namespace engine;

namespace {
struct Spinner : Component {
  float angle = 0;
  void Update() override { angle += context().time().deltaTime; }
};

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}
}  // namespace

static void BM_Frame10kUpdatingComponents(benchmark::State& state) {
  Context ctx(Quiet());
  for (int i = 0; i < 10000; ++i) ctx.CreateNode("n")->AddComponent<Spinner>();
  // One step ahead of the timed loop keeps the work of the components' first frame out of the
  // measurement.
  ctx.Step(0.016f);
  for (auto _ : state) ctx.Step(0.016f);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Frame10kUpdatingComponents)->Unit(benchmark::kMicrosecond);

static void BM_Schedule10kTimers(benchmark::State& state) {
  Context ctx(Quiet());
  std::vector<Spinner*> owners;
  for (int i = 0; i < 100; ++i) owners.push_back(&ctx.CreateNode("n")->AddComponent<Spinner>());
  int fired = 0;
  for (auto _ : state) {
    // Delays run from 0 to 0.049 s. Since 50 divides 100, an owner gets the same delay each time:
    // owners 7 and 57 both schedule 100 timers at 0.007 s per iteration.
    for (int i = 0; i < 10000; ++i) owners[i % 100]->Invoke("t", 0.001f * (i % 50), [&] { ++fired; });
    state.PauseTiming();
    // The step of 0.1 s is longer than the largest delay, 0.049 s, so the next iteration does not
    // schedule on top of this one's timers. The pause keeps firing out of the result.
    ctx.Step(0.1f);  // fire them all
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(fired);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Schedule10kTimers)->Unit(benchmark::kMicrosecond);

static void BM_Fire10kTimers(benchmark::State& state) {
  Context ctx(Quiet());
  auto& owner = ctx.CreateNode("n")->AddComponent<Spinner>();
  int fired = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Here the scheduling is paused and the firing is timed, the reverse of BM_Schedule10kTimers,
    // and a single owner holds all 10,000 timers.
    for (int i = 0; i < 10000; ++i) owner.Invoke("t", 0.001f * (i % 50), [&] { ++fired; });
    state.ResumeTiming();
    ctx.Step(0.1f);
  }
  benchmark::DoNotOptimize(fired);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_Fire10kTimers)->Unit(benchmark::kMicrosecond);
