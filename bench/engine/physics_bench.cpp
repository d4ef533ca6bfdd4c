/*
 * Times physics queries, contact steps and transform syncing against one scene of random
 * colliders. The scene is built on first use from a fixed seed, with its rays and points made in
 * advance, so that the query loops do not pay for random numbers. The benchmarks share it:
 * BM_ContactStep moves the bodies and leaves them where its last step put them, while the queries
 * just read.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/random.h"
#include "engine/physics/physics_world.h"

namespace engine {
namespace {

// 2,000 colliders (spheres, boxes, capsules) over a 200 x 200 ground, plus 50 moving bodies.
struct Scene {
  // Declared before the scope, which refers to it, so that it is destroyed after the scope.
  std::unique_ptr<Context> ctx;
  std::unique_ptr<Context::Scope> scope;
  PhysicsWorld* world = nullptr;
  std::vector<Ray> rays;
  std::vector<Vector3> points;
  std::vector<Node*> bodies;

  explicit Scene(int colliders = 2000) {
    Context::Options o;
    o.consoleLog = false;
    ctx = std::make_unique<Context>(o);
    scope = std::make_unique<Context::Scope>(*ctx);
    world = &ctx->Service<PhysicsWorld>();
    Random rnd(7);
    for (int i = 0; i < colliders; ++i) {
      Node* n = ctx->CreateNode("c");
      n->SetPosition({rnd.Range(-100.0f, 100.0f), 0.5f, rnd.Range(-100.0f, 100.0f)});
      // Layer, shape and trigger flag follow from the index with periods 8, 3 and 5, which have no
      // common factor, so all combinations occur. Collider 10, for one, is a box on layer 10 and a
      // trigger.
      n->SetLayer(8 + i % 8);
      switch (i % 3) {
        case 0: n->AddComponent<SphereCollider>().SetRadius(rnd.Range(0.3f, 1.0f)); break;
        case 1: n->AddComponent<BoxCollider>().SetSize({2, 2, 2}); break;
        default: n->AddComponent<CapsuleCollider>().SetRadius(0.4f); break;
      }
      // Looked up by the base class, so one line serves all three shapes. Every fifth collider
      // gives 400 triggers.
      if (i % 5 == 0) n->GetComponent<Collider>()->SetIsTrigger(true);
    }
    for (int i = 0; i < 50; ++i) {
      Node* n = ctx->CreateNode("body");
      n->SetPosition({rnd.Range(-100.0f, 100.0f), 0.5f, rnd.Range(-100.0f, 100.0f)});
      n->SetLayer(8);
      n->AddComponent<CapsuleCollider>().SetRadius(0.5f);
      n->AddComponent<Rigidbody>();
      bodies.push_back(n);
    }
    // Rays are level, at the height of the collider centres (0.5), and point anywhere in a full
    // turn. The count is a power of two, so that "& 4095" in the loops wraps from the last ray to
    // the first.
    for (int i = 0; i < 4096; ++i) {
      Vector3 from{rnd.Range(-100.0f, 100.0f), 0.5f, rnd.Range(-100.0f, 100.0f)};
      float a = rnd.Range(0.0f, 6.2831853f);
      rays.emplace_back(from, Vector3{std::cos(a), 0, std::sin(a)});
      points.push_back(from);
    }
    // Done in setup so that the first timed query does not have to take in 2,050 new colliders.
    world->SyncTransforms();
  }
};

Scene& Shared() {
  static Scene s;
  return s;
}

void BM_Raycast(benchmark::State& state) {
  Scene& s = Shared();
  RaycastHit hit;
  size_t i = 0, hits = 0;
  for (auto _ : state) {
    // A hit adds 1 and a miss 0, which hit% turns into a share of all rays cast.
    hits += s.world->Raycast(s.rays[i++ & 4095], hit, 30.0f, PhysicsWorld::kAllLayers);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["hit%"] = 100.0 * hits / state.iterations();
}
BENCHMARK(BM_Raycast);

void BM_RaycastAll10(benchmark::State& state) {
  Scene& s = Shared();
  // Reused by all iterations, so the loop allocates no result storage of its own.
  RaycastHit hits[10];
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(s.world->RaycastAll(s.rays[i++ & 4095], hits, 30.0f, PhysicsWorld::kAllLayers));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RaycastAll10);

void BM_SphereCast(benchmark::State& state) {
  Scene& s = Shared();
  RaycastHit hit;
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(s.world->SphereCast(s.rays[i++ & 4095], 0.3f, hit, 30.0f));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SphereCast);

void BM_OverlapSphere16(benchmark::State& state) {
  Scene& s = Shared();
  Collider* out[16];
  size_t i = 0;
  // The radius comes from the registration below: 1 in one run, 3 in the other.
  float r = static_cast<float>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(s.world->OverlapSphere(s.points[i++ & 4095], r, out));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OverlapSphere16)->Arg(1)->Arg(3);

void BM_OverlapBox16(benchmark::State& state) {
  Scene& s = Shared();
  Collider* out[16];
  size_t i = 0;
  // The rotation is made from its angles inside the loop, so that conversion is part of the
  // measured time.
  for (auto _ : state)
    benchmark::DoNotOptimize(s.world->OverlapBox(s.points[i++ & 4095], {2, 1, 2}, Quaternion::Euler(0, 30, 0), out));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OverlapBox16);

// Moving the bodies and computing one fixed step of contacts (2,050 colliders).
void BM_ContactStep(benchmark::State& state) {
  Scene& s = Shared();
  float t = 0;
  for (auto _ : state) {
    // Each body circles its own point at a radius of 3, with k shifting the phase so that they do
    // not move in unison. A step of 0.02 radians moves a body about 0.06 units, so contacts change
    // gradually, as in play.
    t += 0.02f;
    for (size_t k = 0; k < s.bodies.size(); ++k)
      s.bodies[k]->SetPosition(s.points[k] + Vector3{std::sin(t + k) * 3, 0, std::cos(t + k) * 3});
    s.world->OnFixedStep();
  }
  // The count after the last step, not an average over the run.
  state.counters["pairs"] = static_cast<double>(s.world->contactPairCount());
}
BENCHMARK(BM_ContactStep)->Unit(benchmark::kMicrosecond);

void BM_SyncTransforms(benchmark::State& state) {
  Scene& s = Shared();
  // Nothing moves between iterations, so from the second call on this is the cost of a sync that
  // finds no changed pose.
  for (auto _ : state) s.world->SyncTransforms();
}
BENCHMARK(BM_SyncTransforms)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace engine
