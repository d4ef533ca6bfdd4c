// What the bots cost. (1) 64 robots on one master client: a frame of the match world with their
// trees scheduled against the same frame with the trees off, both timed in this run; and the
// shipped tree with its item and capsule branches against the same tree without them, every robot
// hurt and carrying a medkit, pieces and resources for its capsule layout. (2) The whole
// eight-client match of the short test configuration with every client's own role driven by its
// tree (as under -autorun) against the same match played without trees.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ai/role_ai.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/bt/tree_asset.h"
#include "foundation/config/config_asset.h"
#include "match/role/role_health.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/resources/build_res_manager.h"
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

// The shipped robot tree without its item and capsule branches, as it was before them.
engine::Json TreeWithoutItems() {
  std::ifstream in(std::string(MC_SOURCE_DIR) + "/data/trees/bots/Robot.json");
  engine::Json tree = engine::Json::parse(in, nullptr, false);
  if (tree.is_discarded()) return {};
  static const std::set<std::string> kItemBranches = {"heal", "bigChest", "openChest", "packCapsule", "furnishCapsule"};
  engine::Json kept = engine::Json::array();
  for (engine::Json& c : tree["root"]["children"]) {
    const std::string name = c.value("name", "");
    if (kItemBranches.count(name)) continue;
    if (name == "loot") {
      kept.push_back(c["children"][1]);  // its walk, without the drop before it
      continue;
    }
    kept.push_back(c);
  }
  tree["root"]["children"] = kept;
  return tree;
}

enum class Trees { Off, WithoutItems, Shipped };

// 64 robots of eight teams on an open field of one master client, their trees on or off. Seconds
// per frame over `frames` frames.
double RobotFrames(Trees trees, int frames) {
  const bool withTrees = trees != Trees::Off;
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
  // Every robot has something to do with items: hurt, a medkit, pieces and their resources.
  auto& assets = ctx.Service<foundation::ConfigAssets>();
  const auto* medkit = assets.Find<world::ItemInfo>("config/pickables/Medkit");
  const auto* wall = assets.Find<world::ItemInfo>("config/pickables/WallItem");
  const auto* box = assets.Find<world::ItemInfo>("config/pickables/WoodBoxItem");
  for (match::Role* r : robots) {
    world::InventoryManager* im = r->inventoryManager();
    if (!im || !medkit || !wall || !box) return -1;
    if (world::Inventory* inv = im->GetInventory(medkit)) inv->TryAdd(medkit, 3);
    if (world::Inventory* inv = im->BuildableInventory()) {
      inv->TryAdd(wall, 1);
      inv->TryAdd(box, 1);
    }
    r->buildResManager()->ModifyRes(world::BuildResType::Brick, 99);
    r->buildResManager()->ModifyRes(world::BuildResType::Wood, 99);
    r->health()->TakeDamage(nullptr, 70);
  }
  if (trees == Trees::WithoutItems) {
    auto asset = ctx.Service<engine::bt::TreeLibrary>().Add("RobotWithoutItems", TreeWithoutItems());
    if (!asset) return -1;
    for (match::Role* r : robots) {
      ai::RoleAI* a = r->ai();
      if (!a || !a->behaviorTree) return -1;
      a->behaviorTree->SetEnabled(false);
      auto& t = r->node().AddComponent<engine::bt::BehaviourTree>();
      t.Build(asset);
      a->behaviorTree = &t;
    }
  }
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
  double with = 0, without = 0, base = 0;
  int runs = 0;
  for (auto _ : state) {
    without += RobotFrames(Trees::Off, 600);
    base += RobotFrames(Trees::WithoutItems, 600);
    const double w = RobotFrames(Trees::Shipped, 600);
    with += w;
    state.SetIterationTime(w * 600);
    ++runs;
  }
  state.counters["frame_us_with_trees"] = with / runs * 1e6;
  state.counters["frame_us_without"] = without / runs * 1e6;
  state.counters["with_vs_without"] = with / without;
  state.counters["frame_us_trees_without_items"] = base / runs * 1e6;
  state.counters["items_vs_without_items"] = with / base;
}
BENCHMARK(BM_64RobotsDecidingInOneMastersFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole short match of eight clients, each client's own role driven by its tree once the match
// runs (or not). Process CPU seconds of the match; `game` its game seconds.
double WholeMatch(bool withTrees, bool& ended, double& game) {
  testsupport::ShortMatch::Options o{.clients = 8, .seed = 3, .describeWorlds = false, .transcribeRpcs = false};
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
