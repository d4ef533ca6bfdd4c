// What the bots cost. (1) 64 robots on one master client: a frame of the match world with their
// trees scheduled against the same frame with the trees off, both timed in this run. (2) The whole
// eight-client match of the short test configuration with every client's own role driven by its
// tree (as under -autorun) against the same match played without trees.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "ai/role_ai.h"
#include "engine/core/device.h"
#include "engine/nav/navigation_world.h"
#include "engine/render/camera.h"
#include "foundation/contracts/match_camera.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "tests/support/match_world.h"
#include "tests/support/short_match.h"

namespace {

using Clock = std::chrono::steady_clock;

class FixedCamera : public engine::Component, public foundation::ICameraManager {
 public:
  engine::Ref<engine::Camera> camera;
  engine::Node* Binder() const override { return nullptr; }
  void Bind(engine::Vector3) override {}
  engine::Camera* bindCamera() const override { return camera.get(); }
  float Height() const override { return camera ? 2 * camera->orthographicSize : 0; }
  void Shake(float, float, float) override {}
};

// 64 robots of eight teams on an open field of one master client, their trees on or off. Seconds
// per frame over `frames` frames.
double RobotFrames(bool withTrees, int frames) {
  testsupport::MatchWorld w({.clients = 1, .seed = 1});
  if (!w.JoinAll("R")) return -1;
  engine::Context& ctx = w.client(0);
  engine::Context::Scope scope(ctx);
  const std::vector<uint8_t> cells(80 * 80, 1);
  engine::NavGrid g;
  g.width = g.height = 80;
  g.walkable = cells;
  ctx.Service<engine::NavigationWorld>().Build(g);
  ctx.device().SetScreenSize(800, 600);
  engine::Node* camNode = ctx.CreateNode("MatchCamera");
  camNode->SetPosition({40, 30, 40});
  camNode->SetRotation(engine::Quaternion::Euler(90, 0, 0));
  auto& cam = camNode->AddComponent<engine::Camera>();
  cam.orthographic = true;
  cam.orthographicSize = 8;
  auto& cm = camNode->AddComponent<FixedCamera>();
  cm.camera = &cam;
  engine::Provide<foundation::ICameraManager>(ctx, &cm, &cm);
  ctx.CreateNode("AI")->AddComponent<ai::AIManager>();
  std::vector<match::Role*> robots;
  for (int i = 0; i < 64; ++i) {
    match::RoleInitData d;
    d.id = 1000 + i;
    d.name = "Bot" + std::to_string(i);
    d.teamId = 1 + i % 8;
    d.isRobot = true;
    d.level = static_cast<ai::RoleAILevel>(i % 4);
    d.skinName = "Player02";
    match::Role* r = match::RoleManager::Of(ctx).Create({10.0f + 8.0f * static_cast<float>(i % 8), 0, 10.0f + 8.0f * static_cast<float>(i / 8)}, d);
    if (!r) return -1;
    r->node().SetActive(true);
    robots.push_back(r);
  }
  w.Step(30);
  if (withTrees)
    for (match::Role* r : robots)
      if (r->ai()) r->ai()->Run();
  w.Step(60);  // every tree ticked once or more
  const Clock::time_point t0 = Clock::now();
  w.Step(frames);
  return std::chrono::duration<double>(Clock::now() - t0).count() / frames;
}

void BM_64RobotsDecidingInOneMastersFrame(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  double with = 0, without = 0;
  int runs = 0;
  for (auto _ : state) {
    without += RobotFrames(false, 600);
    const double w = RobotFrames(true, 600);
    with += w;
    state.SetIterationTime(w * 600);
    ++runs;
  }
  state.counters["frame_us_with_trees"] = with / runs * 1e6;
  state.counters["frame_us_without"] = without / runs * 1e6;
  state.counters["with_vs_without"] = with / without;
}
BENCHMARK(BM_64RobotsDecidingInOneMastersFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole short match of eight clients, each client's own role driven by its tree once the match
// runs (or not). Process CPU seconds of the match; `game` its game seconds.
double WholeMatch(bool withTrees, bool& ended, double& game) {
  testsupport::ShortMatch::Options o{.clients = 8, .seed = 3};
  if (withTrees)
    o.everyFrame = [](testsupport::ShortMatch& m) {
      for (int i = 0; i < m.size(); ++i) {
        engine::Context::Scope scope(m.world().client(i));
        match::Role* self = match::RoleManager::Of(m.world().client(i)).Self();
        if (self && self->node().activeInHierarchy() && self->ai() && !self->ai()->IsRunning()) self->ai()->Run();
      }
    };
  testsupport::ShortMatch m(o);
  timespec a{}, b{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &a);
  ended = m.Run();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &b);
  game = m.matchSeconds();
  return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) * 1e-9;
}

void BM_WholeMatch8ClientsWithBots(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  setenv("SDL_VIDEODRIVER", "offscreen", 0);
  double with = 0, without = 0, gameWith = 0, gameWithout = 0;
  int ended = 0, runs = 0;
  for (auto _ : state) {
    bool e1 = false, e2 = false;
    double g1 = 0, g2 = 0;
    without += WholeMatch(false, e1, g1);
    const double w = WholeMatch(true, e2, g2);
    with += w;
    gameWithout += g1;
    gameWith += g2;
    state.SetIterationTime(w);
    ended += e1 && e2;
    ++runs;
  }
  state.counters["cpu_s_with_bots"] = with / runs;
  state.counters["cpu_s_without"] = without / runs;
  state.counters["with_vs_without"] = with / without;
  // A match whose roles fight ends sooner; per game second the two compare alike.
  state.counters["cpu_per_game_s_with"] = with / gameWith;
  state.counters["cpu_per_game_s_without"] = without / gameWithout;
  state.counters["per_game_s_with_vs_without"] = (with / gameWith) / (without / gameWithout);
  state.counters["matches_ended"] = static_cast<double>(ended) / runs;
}
BENCHMARK(BM_WholeMatch8ClientsWithBots)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
