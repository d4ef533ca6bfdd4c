// The culling manager's refresh of 1,000 moving items' spheres against the baseline of reading as
// many node positions into an array, and one registration and removal (swap with the last).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/math/ray.h"
#include "world/culling/culling_mananger.h"

namespace {

// Each benchmark builds a Field, a context with one culling manager and its items, and then enters
// the context's scope again, because the one in the constructor ends with it. This setup stays
// outside the timed loops. The refresh and the baseline cover the same number of items, so their
// times compare directly, while the third benchmark takes out one item per iteration and puts it
// straight back.
constexpr int kItems = 1000;

struct Field {
  std::unique_ptr<engine::Context> ctx;
  world::CullingMananger* m = nullptr;
  std::vector<world::CullingItem*> items;
  Field() {
    engine::Context::Options o;
    o.consoleLog = false;
    ctx = std::make_unique<engine::Context>(o);
    engine::Context::Scope scope(*ctx);
    engine::Node* n = ctx->CreateNode("Culling");
    // Kept inactive while the component is added, so that dynamicCapacity is set before the
    // manager is activated.
    n->SetActive(false);
    m = &n->AddComponent<world::CullingMananger>();
    m->dynamicCapacity = kItems;
    n->SetActive(true);
    for (int i = 0; i < kItems; ++i) {
      engine::Node* it = ctx->CreateNode("Item");
      it->SetActive(false);
      // Items fill a grid 40 wide and 25 deep: i = 999 lands at x = 39, z = 24.
      it->SetPosition({static_cast<float>(i % 40), 0, static_cast<float>(i / 40)});
      auto& item = it->AddComponent<world::CullingItem>();
      item.radius = 1;
      item.isDynamic = true;
      it->SetActive(true);
      items.push_back(&item);
    }
  }
};

void BM_CullingRefresh1000(benchmark::State& state) {
  Field f;
  engine::Context::Scope scope(*f.ctx);
  for (auto _ : state) {
    f.m->Refresh();
    benchmark::DoNotOptimize(f.m->spheres());
  }
  state.counters["items"] = f.m->count();
}

void BM_BaselineReadPositions1000(benchmark::State& state) {
  Field f;
  engine::Context::Scope scope(*f.ctx);
  std::vector<engine::BoundingSphere> out(kItems);
  for (auto _ : state) {
    for (int i = 0; i < kItems; ++i) out[static_cast<size_t>(i)] = {f.items[static_cast<size_t>(i)]->node().position(), 1};
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_CullingRemoveAndAdd(benchmark::State& state) {
  Field f;
  engine::Context::Scope scope(*f.ctx);
  size_t k = 0;
  for (auto _ : state) {
    // k wraps round the items, so after 1000 iterations item 0 has its turn again.
    world::CullingItem& item = *f.items[k++ % f.items.size()];
    f.m->Remove(item);
    f.m->Add(item);
  }
}

BENCHMARK(BM_CullingRefresh1000);
BENCHMARK(BM_BaselineReadPositions1000);
BENCHMARK(BM_CullingRemoveAndAdd);

}  // namespace
