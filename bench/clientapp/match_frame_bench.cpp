// One client's frame in a full 8-player match (its own role and seven robots walking and
// shooting, 200 bullets in flight, the sample map, the HUD and the frame's draw list, its calls to
// a loopback server; alone in its room it writes no streams): the median and 99th percentile of the frame, and, in the same run, the
// same frame with one part left out at a time, so each part's share is the difference. The bare
// client (camera, registry, room; no map, roles, bullets or HUD) is the engine frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "tests/support/busy_match.h"

namespace {

using testsupport::BusyMatch;

// This thread's processor time: the machine is shared, so a frame's wall time includes the
// times the thread waited for a core.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Quantile(std::vector<double>& v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * static_cast<double>(v.size())))];
}

void Measure(benchmark::State& state, BusyMatch::Options o) {
  BusyMatch m(o);
  if (o.roles && m.LiveRoles() != 8) {
    state.SkipWithError(("the roles did not all come: " + std::to_string(m.LiveRoles())).c_str());
    return;
  }
  if (o.room && !m.inRoom()) {
    state.SkipWithError("the client is not in its room");
    return;
  }
  // Warm-up: the bullets reach their count and the pools and buffers their sizes.
  for (int f = 0; f < 120; ++f) m.Tick();
  std::vector<double> frames, cpu;
  frames.reserve(static_cast<size_t>(state.max_iterations));
  cpu.reserve(static_cast<size_t>(state.max_iterations));
  double bullets = 0;
  for (auto _ : state) {
    m.Drive();
    const double c0 = ThreadSeconds();
    auto t0 = std::chrono::steady_clock::now();
    m.Frame();
    auto t1 = std::chrono::steady_clock::now();
    cpu.push_back((ThreadSeconds() - c0) * 1e6);
    m.StepServer();
    const double s = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(s);
    frames.push_back(s * 1e6);
    bullets += m.LiveBullets();
  }
  if (frames.empty()) return;
  state.counters["p50_us"] = Quantile(frames, 0.5);
  state.counters["p99_us"] = Quantile(frames, 0.99);
  state.counters["cpu_p50_us"] = Quantile(cpu, 0.5);
  state.counters["cpu_p99_us"] = Quantile(cpu, 0.99);
  state.counters["bullets"] = bullets / static_cast<double>(frames.size());
  state.counters["roles"] = m.LiveRoles();
  state.counters["pieces"] = m.Pieces();
}

constexpr int kFrames = 3000;

void BM_MatchFrame(benchmark::State& s) { Measure(s, {}); }
void BM_MatchFrameWithoutHud(benchmark::State& s) { Measure(s, {.hud = false}); }
void BM_MatchFrameWithoutBullets(benchmark::State& s) { Measure(s, {.bullets = 0}); }
void BM_MatchFrameOffline(benchmark::State& s) { Measure(s, {.room = false}); }
void BM_MatchFrameRolesStanding(benchmark::State& s) { Measure(s, {.walking = false}); }
void BM_MatchFrameWithoutMap(benchmark::State& s) { Measure(s, {.map = false}); }
void BM_MatchFrameBareClient(benchmark::State& s) {
  Measure(s, {.map = false, .roles = false, .walking = false, .bullets = 0, .hud = false});
}

#define MATCH_FRAME(f) BENCHMARK(f)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(kFrames)
MATCH_FRAME(BM_MatchFrame);
MATCH_FRAME(BM_MatchFrameWithoutHud);
MATCH_FRAME(BM_MatchFrameWithoutBullets);
MATCH_FRAME(BM_MatchFrameOffline);
MATCH_FRAME(BM_MatchFrameRolesStanding);
MATCH_FRAME(BM_MatchFrameWithoutMap);
MATCH_FRAME(BM_MatchFrameBareClient);

}  // namespace
