/*
 * Times a navigation world at building its mesh, finding paths, sampling positions, taking in
 * obstacle changes and moving agents. Apart from the build, which has its own context, the
 * benchmarks share one map, made on first use from a fixed seed so that runs compare like with
 * like. Because it is shared, those that add obstacles or agents must take them away again before
 * they return. Queries cycle through 512 start and end pairs picked while the map is made.
 */
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/core/random.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/nav/navigation_world.h"

namespace engine {
namespace {

// A 200 x 200 cell map: walls of 2 x 2 cells on a tenth of the 2 x 2 lattice, and 400 more as
// run-time obstacles, like a level's walls and chests.
struct Map {
  // The context is declared before the scope that refers to it: members are destroyed in reverse,
  // so the scope goes first.
  std::unique_ptr<Context> ctx;
  std::unique_ptr<Context::Scope> scope;
  NavigationWorld* nav = nullptr;
  std::vector<uint8_t> cells;
  std::vector<Vector3> starts, ends;
  std::vector<Vector3> freeSpots;

  Map() {
    Context::Options o;
    o.consoleLog = false;
    ctx = std::make_unique<Context>(o);
    scope = std::make_unique<Context::Scope>(*ctx);
    nav = &ctx->Service<NavigationWorld>();
    Random rnd(11);
    const int n = 200;
    cells.assign(n * n, 1);
    std::vector<Vector3> blocks;
    for (int z = 2; z < n - 2; z += 2)
      for (int x = 2; x < n - 2; x += 2) {
        // One draw decides the use of each 2 x 2 block. There are 98 * 98 = 9,604 blocks, so about
        // 960 become walls, 190 run-time obstacles and 290 free spots for BM_ObstacleChange; the
        // rest stay open floor.
        float r = rnd.Range(0.0f, 1.0f);
        if (r < 0.10f) {
          cells[z * n + x] = cells[z * n + x + 1] = cells[(z + 1) * n + x] = cells[(z + 1) * n + x + 1] = 0;
        } else if (r < 0.12f) {
          blocks.push_back({x + 0.5f, 1, z + 0.5f});
        } else if (r > 0.97f) {
          freeSpots.push_back({x + 0.5f, 0, z + 0.5f});
        }
      }
    NavGrid g;
    g.width = n;
    g.height = n;
    g.walkable = cells;
    nav->Build(g);
    for (Vector3 b : blocks) nav->AddObstacle(NavObstacleShape::Box(b, {1, 1, 1}));
    // Applied before the points are picked, so that the sampling below works on a mesh with the
    // obstacles in it.
    nav->ApplyChanges();
    NavMeshHit hit;
    while (starts.size() < 512) {
      Vector3 a{rnd.Range(0.0f, 199.0f), 0, rnd.Range(0.0f, 199.0f)};
      Vector3 b{rnd.Range(0.0f, 199.0f), 0, rnd.Range(0.0f, 199.0f)};
      // A pair is kept when both ends lie within 0.01 of the mesh, otherwise both are drawn again.
      // This does not promise a path between them, hence the found% counter of BM_PathQuery.
      if (nav->SamplePosition(a, hit, 0.01f) && nav->SamplePosition(b, hit, 0.01f)) {
        starts.push_back(a);
        ends.push_back(b);
      }
    }
  }
};

Map& Shared() {
  static Map m;
  return m;
}

void BM_Build200x200(benchmark::State& state) {
  Map& m = Shared();
  NavGrid g;
  g.width = 200;
  g.height = 200;
  // The grid has the walls but not the run-time obstacles, so this times a build from cells alone.
  g.walkable = m.cells;
  Context::Options o;
  o.consoleLog = false;
  Context ctx(o);
  Context::Scope scope(ctx);
  auto& nav = ctx.Service<NavigationWorld>();
  for (auto _ : state) benchmark::DoNotOptimize(nav.Build(g));
}
BENCHMARK(BM_Build200x200)->Unit(benchmark::kMillisecond);

void BM_PathQuery(benchmark::State& state) {
  Map& m = Shared();
  NavMeshPath path;
  size_t i = 0, found = 0;
  float len = 0;
  for (auto _ : state) {
    // Works as i % 512 since 512 is a power of two: query 512 starts again at pair 0.
    size_t k = i++ & 511;
    if (m.nav->CalculatePath(m.starts[k], m.ends[k], NavMesh::AllAreas, path)) {
      ++found;
      len += path.length();
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["found%"] = 100.0 * found / state.iterations();
  // Averages over the paths found, and gives 0 when there are none rather than dividing by zero.
  state.counters["avgLen"] = found ? len / found : 0;
}
BENCHMARK(BM_PathQuery);

void BM_SamplePosition(benchmark::State& state) {
  Map& m = Shared();
  NavMeshHit hit;
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(m.nav->SamplePosition(m.starts[i++ & 511] + Vector3{0.3f, 0, 0.3f}, hit, 2));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SamplePosition);

// One wall appears (a 2 x 2 box) or disappears, and the mesh is brought up to date.
void BM_ObstacleChange(benchmark::State& state) {
  Map& m = Shared();
  size_t i = 0;
  int id = 0;
  int tiles = 0;
  for (auto _ : state) {
    // A zero id means no box is standing, so iterations alternate: the first adds one at
    // freeSpots[0], the second removes it, the third adds one at freeSpots[1]. The result is the
    // mean of adding and removing.
    if (id) {
      m.nav->RemoveObstacle(id);
      id = 0;
    } else {
      id = m.nav->AddObstacle(NavObstacleShape::Box(m.freeSpots[i++ % m.freeSpots.size()] + Vector3{0, 1, 0}, {1, 1, 1}));
    }
    tiles += m.nav->ApplyChanges();
  }
  // After an odd number of iterations a box is still standing; it is removed so that later
  // benchmarks meet the same map.
  if (id) m.nav->RemoveObstacle(id);
  m.nav->ApplyChanges();
  state.counters["tiles/change"] = static_cast<double>(tiles) / state.iterations();
}
BENCHMARK(BM_ObstacleChange)->Unit(benchmark::kMicrosecond);

// 100 agents walking to random destinations, one frame.
void BM_AgentsFrame(benchmark::State& state) {
  Map& m = Shared();
  std::vector<NavMeshAgent*> agents;
  for (int k = 0; k < 100; ++k) {
    Node* n = m.ctx->CreateNode("agent");
    n->SetPosition(m.starts[k]);
    agents.push_back(&n->AddComponent<NavMeshAgent>());
    agents.back()->SetDestination(m.ends[k]);
  }
  // The loop calls the navigation world directly instead of Context::Step, so the frame time has
  // to be set by hand.
  m.ctx->time().deltaTime = 1.0f / 60;
  // The first 100 destinations were handed out above, so arriving agents go on from pair 100.
  size_t i = 100;
  for (auto _ : state) {
    m.nav->OnPostUpdate();
    for (auto* a : agents)
      if (a->remainingDistance() <= a->stoppingDistance()) a->SetDestination(m.ends[i++ & 511]);
  }
  // The library may run this function several times to settle the iteration count, so agents left
  // behind would add to the next run's load.
  for (auto* a : agents) m.ctx->DestroyImmediate(&a->node());
}
BENCHMARK(BM_AgentsFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace engine
