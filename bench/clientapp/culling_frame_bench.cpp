// One client's frame on the larger level with every kind of interactive piece placed and eight
// roles walking, with the camera culling of far pieces on against off in the same run: the
// difference is what switching far pieces off saves (or costs) a frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "tests/support/busy_match.h"
#include "world/culling/culling_mananger.h"

namespace {

using testsupport::BusyMatch;

void Measure(benchmark::State& state, bool culling) {
  BusyMatch m({.bullets = 50, .mapSlot = 1, .culling = culling});
  if (m.LiveRoles() != 8) {
    state.SkipWithError(("the roles did not all come: " + std::to_string(m.LiveRoles())).c_str());
    return;
  }
  for (int f = 0; f < 120; ++f) m.Tick();
  std::vector<double> frames;
  frames.reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    m.Drive();
    auto t0 = std::chrono::steady_clock::now();
    m.Frame();
    auto t1 = std::chrono::steady_clock::now();
    m.StepServer();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    frames.push_back(s * 1e6);
  }
  std::sort(frames.begin(), frames.end());
  if (frames.empty()) return;
  state.counters["p50_us"] = frames[frames.size() / 2];
  state.counters["p99_us"] = frames[std::min(frames.size() - 1, frames.size() * 99 / 100)];
  world::CullingMananger* cm = world::CullingMananger::Instance(&m.client());
  state.counters["culled_items"] = cm ? cm->count() : 0;
  state.counters["pieces"] = m.Pieces();
}

void BM_Map02FrameCullingOff(benchmark::State& s) { Measure(s, false); }
void BM_Map02FrameCullingOn(benchmark::State& s) { Measure(s, true); }
BENCHMARK(BM_Map02FrameCullingOff)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_Map02FrameCullingOn)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
