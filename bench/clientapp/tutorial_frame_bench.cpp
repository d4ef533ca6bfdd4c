// The tutorial scene's frame against the match frame, in one run: a client set up as the program
// sets it up plays the shipped tutorial (its local room, its role and target, the match HUD, the
// script tree ticked by the bot scheduler, the hand pointer), and the 8-player match frame of
// match_frame_bench runs beside it, frames interleaved so both meet the same machine load. The
// ratio of the medians is the tutorial's cost in match frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/bt/behaviour_tree.h"
#include "engine/render/render_system.h"
#include "match/role/role_manager.h"
#include "tests/hud/menu_fixture.h"
#include "tests/support/busy_match.h"

namespace {

double Median(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Time(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1e6;
}

void BM_TutorialFrameAgainstMatchFrame(benchmark::State& state) {
  hudtest::MenuClient tutorial;
  if (!tutorial.Open("Tutorial")) {
    state.SkipWithError("the tutorial scene did not load");
    return;
  }
  tutorial.Step(2);
  engine::Node* teacher = tutorial.Find("Tutorial/Teacher");
  auto* tree = teacher ? teacher->GetComponent<engine::bt::BehaviourTree>() : nullptr;
  if (!match::RoleManager::Of(tutorial.c()).Self() || !tree || tree->status() != engine::bt::Status::Running) {
    state.SkipWithError("the tutorial's script is not running");
    return;
  }
  testsupport::BusyMatch match({});
  for (int f = 0; f < 120; ++f) match.Tick();
  std::vector<double> tut, mat;
  for (auto _ : state) {
    const double t = Time([&] {
      engine::Context::Scope scope(tutorial.c());
      tutorial.c().Step(1.0f / 60);
      tutorial.c().Service<engine::RenderSystem>().BuildFrame();
    });
    match.Drive();
    const double m = Time([&] { match.Frame(); });
    match.StepServer();
    tut.push_back(t);
    mat.push_back(m);
    state.SetIterationTime((t + m) * 1e-6);
  }
  if (tut.empty()) return;
  const double tp = Median(tut), mp = Median(mat);
  state.counters["tutorial_p50_us"] = tp;
  state.counters["match_p50_us"] = mp;
  state.counters["tutorial_per_match"] = tp / mp;
}

BENCHMARK(BM_TutorialFrameAgainstMatchFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace
