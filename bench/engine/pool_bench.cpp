// Spawn/despawn cycles of the object pool, against instantiating and destroying each time, and of
// bullets with a body among the colliders of a fight.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/physics/physics_world.h"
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

// The game's bullet: no pool callbacks, its state reset when enabled, its end call cancelled when disabled.
class ShotBullet : public Component {
 public:
  float flown = 0;
  void OnEnable() override { flown = 0; }
  void OnDisable() override { CancelInvoke("OnAutoDestory"); }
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
    // The shipped bullet's make-up: a trigger capsule along its flight and a body.
    ctx.templates().Add("ShotBullet", [](Node& root) {
      root.AddComponent<ShotBullet>();
      auto& c = root.AddComponent<CapsuleCollider>();
      c.SetRadius(0.2f);
      c.SetHeight(0.6f);
      c.SetDirection(2);
      c.SetIsTrigger(true);
      root.AddComponent<Rigidbody>();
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

// Bullets with a body in a fire fight: 400 pieces on the ground and 200 bullets in flight, 16 taken
// from the pool among them, the world's next query (a probe far off) and the 16 sent back. Per
// bullet: its spawn, its entry into the physics world and its return.
void BM_PoolBulletWithBodyAmongColliders(benchmark::State& state) {
  Fixture f;
  Context::Scope scope(f.ctx);
  Pool& pool = f.ctx.Service<Pool>();
  PhysicsWorld& world = f.ctx.Service<PhysicsWorld>();
  for (int i = 0; i < 400; ++i) {
    Node* n = f.ctx.CreateNode("Piece");
    n->SetPosition({static_cast<float>(i % 20) * 2 - 20, 0.5f, static_cast<float>(i / 20) * 2 - 20});
    n->AddComponent<BoxCollider>();
  }
  auto at = [](int k) {
    return Vector3{static_cast<float>((k * 7) % 40) - 20, 0.5f, static_cast<float>((k * 13) % 40) - 20};
  };
  for (int k = 0; k < 200; ++k) pool.Spawn("ShotBullet", at(k), Quaternion::Euler(0, static_cast<float>(k * 37 % 360), 0));
  pool.Prewarm("ShotBullet", 216);
  world.SyncTransforms();
  constexpr int kBatch = 16;
  Node* batch[kBatch] = {};
  int k = 0;
  for (auto _ : state) {
    for (Node*& n : batch) {
      ++k;
      n = pool.Spawn("ShotBullet", at(k), Quaternion::Euler(0, static_cast<float>(k * 37 % 360), 0));
    }
    world.CheckSphere({1000, 0, 1000}, 0.1f);
    for (Node* n : batch) pool.Despawn(n);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.counters["colliders"] = static_cast<double>(world.colliderCount());
}
BENCHMARK(BM_PoolBulletWithBodyAmongColliders);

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
