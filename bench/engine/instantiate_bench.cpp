// What loading costs per node: (1) component lookups on a node of ten components, the engine's
// lookup against a plain dynamic_cast walk of the same components; (2) a template of 41 nodes
// instantiated from its prepared form (Context::Instantiate) against the same tree walked as JSON
// (Context::InstantiateTree), alternated in one run. The counters "ratio" are the engine's time
// over the baseline's, both measured in this run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "engine/core/context.h"

using namespace engine;

namespace {

using Clock = std::chrono::steady_clock;

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

// Ten classes in a few families, as a role's components are.
struct Part : Component {
  float a = 0, b = 0;
  std::string label;
  // The keys match the fields that BranchyTemplate writes, so both ways of instantiating do three
  // reads per component.
  void Load(const Json& f, LoadScope& s) override {
    s.Read(f, "a", a);
    s.Read(f, "b", b);
    s.Read(f, "label", label);
  }
};
struct Shape : Part {};
struct Mover : Part {};
// Not derived from Component, so finding it from a Component pointer takes a cast sideways through
// the whole object, a harder case than casting down to a Leaf.
struct Listener {
  virtual ~Listener() = default;
};
// Each N gives a distinct type, so a lookup of Leaf<5> cannot be answered by Leaf<0>, though both
// are Shapes.
template <int N>
struct Leaf : Shape {};
template <int N>
struct Heard : Mover, Listener {};
// No node in these benchmarks gets one, which makes its lookup the case that finds nothing.
struct Missing : Component {};

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The baseline: tries the components in order and returns the first live one that casts to T, or
// null. Components already marked for destruction are passed over.
template <class T>
T* PlainLookup(const Node& n) {
  for (auto& c : n.components())
    if (!c->destroyRequested())
      if (auto* t = dynamic_cast<T*>(c.get())) return t;
  return nullptr;
}

// The order of the ten components sets the baseline's work: Leaf<5> is tenth, the first Listener
// (Heard<0>) third, Heard<3> ninth, and Missing fails on all ten. One round of PlainLookup thus
// makes 10 + 3 + 9 + 10 = 32 casts.
void BM_GetComponentOfTen(benchmark::State& state) {
  Context ctx(Quiet());
  Context::Scope scope(ctx);
  Node* n = ctx.CreateNode("n");
  n->AddComponent<Leaf<0>>();
  n->AddComponent<Leaf<1>>();
  n->AddComponent<Heard<0>>();
  n->AddComponent<Leaf<2>>();
  n->AddComponent<Heard<1>>();
  n->AddComponent<Leaf<3>>();
  n->AddComponent<Heard<2>>();
  n->AddComponent<Leaf<4>>();
  n->AddComponent<Heard<3>>();
  n->AddComponent<Leaf<5>>();
  constexpr int kRounds = 2000;
  double engineSec = 0, plainSec = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      benchmark::DoNotOptimize(n->GetComponent<Leaf<5>>());
      benchmark::DoNotOptimize(n->GetComponent<Listener>());
      benchmark::DoNotOptimize(n->GetComponent<Heard<3>>());
      benchmark::DoNotOptimize(n->GetComponent<Missing>());
    }
    // Read before the clock restarts, so the engine's time ends where the baseline's begins.
    // Running both in each iteration exposes them to the same machine conditions.
    const double e = Seconds(t0);
    t0 = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
      benchmark::DoNotOptimize(PlainLookup<Leaf<5>>(*n));
      benchmark::DoNotOptimize(PlainLookup<Listener>(*n));
      benchmark::DoNotOptimize(PlainLookup<Heard<3>>(*n));
      benchmark::DoNotOptimize(PlainLookup<Missing>(*n));
    }
    plainSec += Seconds(t0);
    engineSec += e;
    // With UseManualTime the reported time is the engine's half alone; the plain walk shows up
    // just in the counters.
    state.SetIterationTime(e);
  }
  // An iteration makes 2,000 rounds of 4 lookups, 8,000 in all, so 80 microseconds per iteration
  // would read as 10 ns per lookup.
  state.counters["ns_per_lookup"] = engineSec / (state.iterations() * kRounds * 4.0) * 1e9;
  state.counters["plain_ns_per_lookup"] = plainSec / (state.iterations() * kRounds * 4.0) * 1e9;
  state.counters["ratio"] = engineSec / plainSec;
}
BENCHMARK(BM_GetComponentOfTen)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A root with 8 branches of 4 nodes, every node with 3 components of 3 fields, poses and tags.
Json BranchyTemplate() {
  // Builds one node without children; the loops below add those. The type names must be ones the
  // benchmark registers.
  auto node = [](const std::string& name) {
    Json parts = Json::array();
    for (const char* type : {"Leaf0", "Heard0", "Leaf1"})
      parts.push_back({{"type", type}, {"a", 1.5}, {"b", 2}, {"label", name}});
    return Json{{"name", name}, {"tag", "Part"}, {"layer", "Default"}, {"position", {1, 2, 3}},
                {"rotation", {0, 90, 0}}, {"components", parts}};
  };
  Json root = node("Root");
  root["children"] = Json::array();
  for (int b = 0; b < 8; ++b) {
    Json branch = node("B" + std::to_string(b));
    // Points at the deepest node so far. Each pass hangs one child under it and moves down, giving
    // a chain of four below the branch's head: 1 + 8 * (1 + 4) = 41 nodes. The pointer stays valid
    // because just the node it points at is changed, and the branch is copied into the root after
    // the chain is complete.
    Json* at = &branch;
    for (int d = 0; d < 4; ++d) {
      (*at)["children"] = Json::array({node("N" + std::to_string(d))});
      at = &(*at)["children"][0];
    }
    root["children"].push_back(branch);
  }
  return root;
}

void BM_InstantiateTemplate41Nodes(benchmark::State& state) {
  Context ctx(Quiet());
  Context::Scope scope(ctx);
  ctx.componentTypes().Register<Leaf<0>>("Leaf0");
  ctx.componentTypes().Register<Leaf<1>>("Leaf1");
  ctx.componentTypes().Register<Heard<0>>("Heard0");
  ctx.templates().Add("Branchy", BranchyTemplate(), "Branchy.json");
  // The walk reads the tree held by the template library, so both halves start from the same data.
  const Json& tree = ctx.templates().Find("Branchy")->tree;
  constexpr int kCopies = 20;
  double preparedSec = 0, walkSec = 0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    // Both halves pair each new instance with the same Destroy call, so its cost is part of both
    // times and pulls the ratio towards 1.
    for (int i = 0; i < kCopies; ++i) ctx.Destroy(ctx.Instantiate("Branchy"));
    const double p = Seconds(t0);
    t0 = Clock::now();
    for (int i = 0; i < kCopies; ++i) {
      // A new scope for each copy, so its setup counts as part of the walk.
      LoadScope ls(ctx, "Branchy.json");
      ctx.Destroy(ctx.InstantiateTree(tree, ls, nullptr));
    }
    walkSec += Seconds(t0);
    preparedSec += p;
    state.SetIterationTime(p);
  }
  state.counters["us_per_instance"] = preparedSec / (state.iterations() * kCopies) * 1e6;
  state.counters["walk_us_per_instance"] = walkSec / (state.iterations() * kCopies) * 1e6;
  state.counters["ratio"] = preparedSec / walkSec;
}
BENCHMARK(BM_InstantiateTemplate41Nodes)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
