// Spawn/despawn cycles of the object pool, against instantiating and destroying each time.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/pool/pool.h"

namespace engine {
namespace {

// Like a bullet: per-life state reset when enabled, an end-of-flight call scheduled by name.
class BenchBullet : public Component, public IPoolable {
 public:
  float flown = 0;
  void OnEnable() override {
    flown = 0;
    node().SetLocalScale(Vector3::one());
  }
  void OnDisable() override { CancelInvoke("OnAutoDestory"); }
  void OnSpawned() override {
    Invoke("OnAutoDestory", 1.0f, [] {});
  }
};

// A plain part of a bigger effect.
class BenchPart : public Component {
 public:
  int frame = 0;
  void OnEnable() override { frame = 0; }
};

struct Fixture {
  Fixture() : ctx(Options()) {
    ctx.templates().Add("Bullet", [](Node& root) {
      root.AddComponent<BenchBullet>();
      root.context().CreateNode("Trail", &root);
    });
    // An effect of 8 nodes, 9 components.
    ctx.templates().Add("Effect", [](Node& root) {
      root.AddComponent<BenchBullet>();
      for (int i = 0; i < 7; ++i) root.context().CreateNode("Part", &root)->AddComponent<BenchPart>();
      root.AddComponent<BenchPart>();
    });
  }
  static Context::Options Options() {
    Context::Options o;
    o.consoleLog = false;
    return o;
  }
  Context ctx;
};

const char* TemplateOf(const benchmark::State& state) { return state.range(0) == 0 ? "Bullet" : "Effect"; }

// range(0): 0 the two-node bullet, 1 the eight-node effect.
void BM_PoolSpawnDespawn(benchmark::State& state) {
  Fixture f;
  Pool& pool = f.ctx.Service<Pool>();
  const char* name = TemplateOf(state);
  pool.Prewarm(name, 1);
  Vector3 at{1, 0, 2};
  int64_t i = 0;
  for (auto _ : state) {
    Node* n = pool.Spawn(name, at, Quaternion::identity());
    pool.Despawn(n);
    // Cancelled delayed calls leave the timer queue once their time has passed.
    if ((++i & 4095) == 0) f.ctx.Step(2.0f);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PoolSpawnDespawn)->Arg(0)->Arg(1);

// Many live at once, as in a fire fight: spawn a batch, then send it all back.
void BM_PoolSpawnDespawnBatch(benchmark::State& state) {
  Fixture f;
  Pool& pool = f.ctx.Service<Pool>();
  const int batch = static_cast<int>(state.range(0));
  pool.Prewarm("Bullet", batch);
  std::vector<Node*> live(static_cast<size_t>(batch));
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) live[static_cast<size_t>(i)] = pool.Spawn("Bullet", {static_cast<float>(i), 0, 0});
    for (Node* n : live) pool.Despawn(n);
    f.ctx.Step(2.0f);
  }
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PoolSpawnDespawnBatch)->Arg(64)->Arg(512);

// Despawn after a delay, due within the frame that follows.
void BM_PoolDelayedDespawn(benchmark::State& state) {
  Fixture f;
  Pool& pool = f.ctx.Service<Pool>();
  pool.Prewarm("Bullet", 64);
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) pool.Despawn(pool.Spawn("Bullet", {}), 0.01f);
    f.ctx.Step(0.02f);
  }
  state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_PoolDelayedDespawn);

// The same life without the pool: a new instance each time.
void BM_InstantiateDestroy(benchmark::State& state) {
  Fixture f;
  const char* name = TemplateOf(state);
  int64_t i = 0;
  for (auto _ : state) {
    Node* n = f.ctx.Instantiate(name, {1, 0, 2});
    n->GetComponent<BenchBullet>()->OnSpawned();
    f.ctx.DestroyImmediate(n);
    if ((++i & 4095) == 0) f.ctx.Step(2.0f);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InstantiateDestroy)->Arg(0)->Arg(1);

}  // namespace
}  // namespace engine
