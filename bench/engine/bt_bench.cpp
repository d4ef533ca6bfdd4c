// A frame's worth of behaviour-tree ticks: 1,000 small trees (five tasks each), against calling
// 5,000 trivial virtual functions in the same run, and the heap allocations per frame.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "bench/engine/alloc_count.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/core/context.h"

namespace {

using namespace engine;

class Check : public bt::Conditional {
 public:
  bt::Shared<bool> flag;
  bt::Status OnUpdate() override { return Get(flag) ? bt::Status::Success : bt::Status::Failure; }
  void Load(const Json& f, bt::TaskLoader& l) override { l.Read(f, "flag", flag); }
};

// Running for two ticks, then success; counts its runs into a variable.
class Work : public bt::Action {
 public:
  bt::Shared<int> done;
  void OnStart() override { left_ = 2; }
  bt::Status OnUpdate() override {
    // The test reads the old value and then decrements it: from 2 the updates see 2, 1 and 0 and
    // return Running, Running and Success. OnStart sets 2 again, so each new run takes three
    // updates.
    if (left_-- > 0) return bt::Status::Running;
    Set(done, Get(done) + 1);
    return bt::Status::Success;
  }
  void Load(const Json& f, bt::TaskLoader& l) override { l.ReadVariable(f, "done", done); }

 private:
  int left_ = 0;
};

// ready is true, so the Sequence goes on to the Selector; blocked is false, so the Selector's
// first child fails and it falls through to Work. A full run thus reaches all five tasks, and
// Work's Running spreads it over several ticks.
const char* kTree = R"({"name": "Small",
  "variables": [{"name": "ready", "type": "bool", "value": true},
                {"name": "blocked", "type": "bool", "value": false},
                {"name": "done", "type": "int"}],
  "root": {"type": "Sequence", "children": [
    {"type": "Check", "flag": {"var": "ready"}},
    {"type": "Selector", "children": [
      {"type": "Check", "flag": {"var": "blocked"}},
      {"type": "Work", "done": {"var": "done"}}]}]}})";

struct Trivial {
  virtual ~Trivial() = default;
  virtual void Step() = 0;
};
// Two implementations alternate in the baseline's list, so the call target changes from one object
// to the next.
struct TrivialA : Trivial {
  int n = 0;
  void Step() override { ++n; }
};
struct TrivialB : Trivial {
  int n = 0;
  void Step() override { n += 2; }
};

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

}  // namespace

static void BM_Tick1000SmallTreesVs5000VirtualCalls(benchmark::State& state) {
  Context ctx(Quiet());
  auto& reg = ctx.Service<bt::Registry>();
  // These names must match the type strings in kTree, and are registered before it is parsed.
  reg.RegisterTask<Check>("Check");
  reg.RegisterTask<Work>("Work");
  auto asset = bt::TreeAsset::Parse(ctx, Json::parse(kTree), "small.json");
  std::vector<bt::BehaviourTree*> trees;
  for (int i = 0; i < 1000; ++i) {
    auto& t = ctx.CreateNode("bot")->AddComponent<bt::BehaviourTree>();
    t.Build(asset);
    trees.push_back(&t);
  }
  std::vector<std::unique_ptr<Trivial>> trivial;
  // One call for each of the five tasks in 1,000 trees.
  for (int i = 0; i < 5000; ++i) {
    if (i % 2)
      trivial.push_back(std::make_unique<TrivialA>());
    else
      trivial.push_back(std::make_unique<TrivialB>());
  }
  for (int i = 0; i < 8; ++i)  // steady state: every tree has run and restarted
    for (auto* t : trees) t->Tick();

  using Clock = std::chrono::steady_clock;
  double treeSeconds = 0, baselineSeconds = 0;
  uint64_t allocations = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (auto& v : trivial) v->Step();
    // Makes the compiler treat the objects' counters as read, so the increments in the loop above
    // cannot be dropped.
    benchmark::ClobberMemory();
    auto t1 = Clock::now();
    // Read just before and after the tree ticks, so allocations made while building the trees or
    // running the baseline stay out of the sum.
    uint64_t a0 = bench::Allocations();
    for (auto* t : trees) benchmark::DoNotOptimize(t->Tick());
    allocations += bench::Allocations() - a0;
    auto t2 = Clock::now();
    baselineSeconds += std::chrono::duration<double>(t1 - t0).count();
    const double tree = std::chrono::duration<double>(t2 - t1).count();
    treeSeconds += tree;
    // Only the tree ticks count as the iteration's time; the baseline shows up in the counters
    // alone.
    state.SetIterationTime(tree);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["baseline_us"] = 1e6 * baselineSeconds / n;
  // Both sums cover the same iterations, so the ratio needs no division by n: 0.5 s against 0.1 s
  // gives 5.
  state.counters["x_baseline"] = treeSeconds / baselineSeconds;
  state.counters["allocs/frame"] = static_cast<double>(allocations) / n;
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Tick1000SmallTreesVs5000VirtualCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);
