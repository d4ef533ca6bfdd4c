// Loading the larger sample level (build, walk, register, scatter) against building a tree of as
// many bare nodes; the objects in a camera's view rectangle against scanning its cells' masks.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/random.h"
#include "foundation/config/data_root.h"
#include "foundation/entity/entity.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/register_world.h"
#include "world/scene_objects/scene_object_base.h"

namespace {

const char* kLevel = "Maps/Map02";

std::unique_ptr<engine::Context> MakeClient() {
  engine::Context::Options o;
  o.consoleLog = false;
  auto ctx = std::make_unique<engine::Context>(o);
  engine::Context::Scope scope(*ctx);
  foundation::SetDesignerDataRoot(*ctx, MC_SOURCE_DIR "/data");
  foundation::RegisterEntityComponents(ctx->componentTypes());
  world::RegisterWorldComponents(ctx->componentTypes());
  world::RegisterWorldKinds(*ctx);
  ctx->templates().LoadDirectory(*ctx, MC_SOURCE_DIR "/data/templates");
  world::LoadWorldKinds(*ctx);
  engine::Node* n = ctx->CreateNode("MapManager");
  n->AddComponent<foundation::Entity>();
  n->AddComponent<world::MapManager>();
  return ctx;
}

int CountNodes(const engine::Json& node) {
  int n = 1;
  if (auto it = node.find("children"); it != node.end())
    for (const auto& c : *it) n += CountNodes(c);
  if (node.contains("template")) n += 0;
  return n;
}

void BM_LoadLevel(benchmark::State& state) {
  int objects = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto ctx = MakeClient();
    engine::Context::Scope scope(*ctx);
    ctx->random().InitState(1234);
    state.ResumeTiming();
    ctx->scenes().LoadScene(kLevel, engine::LoadSceneMode::Additive);
    ctx->Step(1.0f / 60);  // the level's start step registers and scatters
    state.PauseTiming();
    objects = world::MapManager::Instance()->SceneObjectCount() + world::MapManager::Instance()->PickableObjectCount();
    ctx.reset();
    state.ResumeTiming();
  }
  state.counters["objects"] = objects;
}
BENCHMARK(BM_LoadLevel)->Unit(benchmark::kMillisecond);

// The baseline: as many bare nodes (no components) as the level's scene file plus the pieces
// its templates add, built as one tree.
void BM_BareTreeOfTheLevelsSize(benchmark::State& state) {
  engine::Json level;
  engine::ReadJsonFile(MC_SOURCE_DIR "/data/scenes/Maps/Map02.json", level);
  const int nodes = CountNodes(level["nodes"][0]) + 60;  // + the scattered items, about
  engine::Json tree = {{"name", "Root"}, {"children", engine::Json::array()}};
  for (int i = 0; i < nodes; ++i) tree["children"].push_back({{"name", "N" + std::to_string(i)}});
  for (auto _ : state) {
    state.PauseTiming();
    auto ctx = MakeClient();
    engine::Context::Scope scope(*ctx);
    state.ResumeTiming();
    engine::LoadScope ls(*ctx, "bench");
    benchmark::DoNotOptimize(ctx->InstantiateTree(tree, ls, nullptr));
    ctx->Step(1.0f / 60);
    state.PauseTiming();
    ctx.reset();
    state.ResumeTiming();
  }
  state.counters["nodes"] = nodes;
}
BENCHMARK(BM_BareTreeOfTheLevelsSize)->Unit(benchmark::kMillisecond);

struct Loaded {
  std::unique_ptr<engine::Context> ctx = MakeClient();
  engine::Context::Scope scope{*ctx};
  world::MapManager* map = nullptr;
  Loaded() {
    ctx->random().InitState(1234);
    ctx->scenes().LoadScene(kLevel, engine::LoadSceneMode::Additive);
    ctx->Step(1.0f / 60);
    map = world::MapManager::Instance();
  }
};

// A 30 x 17 view (the match camera's ground rectangle at view scale 1), moved over the level.
void BM_SceneObjectsInCameraRect(benchmark::State& state) {
  Loaded l;
  std::vector<world::SceneObjectBase*> found;
  found.reserve(256);
  int i = 0;
  size_t total = 0;
  for (auto _ : state) {
    const float x = static_cast<float>((i * 7) % 80 - 40), z = static_cast<float>((i * 13) % 80 - 40);
    ++i;
    found.clear();
    l.map->GetSceneObjectsByRect(found, engine::Rect(x - 15, z - 8.5f, 30, 17));
    total += found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["found/query"] = static_cast<double>(total) / static_cast<double>(std::max(1, i));
}
BENCHMARK(BM_SceneObjectsInCameraRect);

// The baseline: reading the masks of the same cells.
void BM_MaskScanOfCameraRect(benchmark::State& state) {
  Loaded l;
  int i = 0;
  for (auto _ : state) {
    const float x = static_cast<float>((i * 7) % 80 - 40), z = static_cast<float>((i * 13) % 80 - 40);
    ++i;
    int x0, y0, x1, y1, acc = 0;
    l.map->GetGridRangeWorld(engine::Rect(x - 15, z - 8.5f, 30, 17), x0, y0, x1, y1);
    const auto& grids = l.map->grids();
    for (int y = y0; y < y1; ++y)
      for (int gx = x0; gx < x1; ++gx) acc += grids[static_cast<size_t>(y)][static_cast<size_t>(gx)].mapMask;
    benchmark::DoNotOptimize(acc);
  }
}
BENCHMARK(BM_MaskScanOfCameraRect);

}  // namespace
