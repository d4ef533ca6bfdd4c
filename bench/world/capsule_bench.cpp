// Deploying a capsule region of 10 wood boxes and packing it back (one list creation, one list
// removal, the region's own bookkeeping and the packing into a capsule), against creating and
// removing the same 10 boxes one call each. Both run the handlers every client runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/core/context.h"
#include "engine/net/room_view.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/data_root.h"
#include "foundation/entity/entity.h"
#include "world/capsule/capsule_info.h"
#include "world/capsule/capsule_region.h"
#include "world/capsule/packable_item.h"
#include "world/map/map_manager.h"
#include "world/register_world.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"

namespace {

// Each benchmark builds its own client with MakeClient, enters that client's context scope and
// calls the map manager's handlers directly as functions. Created objects are found by number: the
// manager's id counter is read just before creating, and the new ids are taken to run on from it.
// Every iteration asks for the removal of what it created and then steps the context once, inside
// the timed loop in both cases.
constexpr int kPieces = 10;
constexpr uint8_t kBox = 3;      // the shipped wood box
constexpr uint8_t kRegion = 90;  // a 10 x 4 region made here

// The nodes live in ctx, so map is a borrowed pointer, good only while ctx lives. The context sits
// on the heap, so returning a Client by value leaves map valid.
struct Client {
  std::unique_ptr<engine::Context> ctx;
  world::MapManager* map = nullptr;
  // Filled five to a row: i = 7 gives x = -4 + 2 * 2 = 0 and z = 2 * 1 = 2.
  std::vector<engine::Vector3> boxes;
  engine::Vector3 centre{0, 0, 1};
};

Client MakeClient() {
  Client c;
  engine::Context::Options o;
  o.consoleLog = false;
  c.ctx = std::make_unique<engine::Context>(o);
  engine::Context& ctx = *c.ctx;
  engine::Context::Scope scope(ctx);
  foundation::SetDesignerDataRoot(ctx, MC_SOURCE_DIR "/data");
  foundation::RegisterEntityComponents(ctx.componentTypes());
  world::RegisterWorldComponents(ctx.componentTypes());
  world::RegisterWorldKinds(ctx);
  ctx.templates().LoadDirectory(ctx, MC_SOURCE_DIR "/data/templates");
  world::LoadWorldKinds(ctx);
  auto kind = std::make_unique<world::SceneObjectInfo>();
  kind->id = kRegion;
  kind->mapMask = 4;
  kind->xGridCount = 10;
  kind->yGridCount = 4;
  kind->templateName = "Bench/Region";
  // The store takes over the kind and the template below keeps only the raw pointer k, so the
  // entry has to outlive every region built from it.
  const world::SceneObjectInfo* k = &ctx.Service<foundation::ConfigAssets>().Add("bench/Region", std::move(kind));
  ctx.templates().Add("Bench/Region", [k](engine::Node& root) {
    root.AddComponent<foundation::Entity>();
    root.AddComponent<world::InvincibleSceneObject>().sceneObjectInfo = k;
    root.AddComponent<world::CapsuleRegion>();
  });
  engine::Node* n = ctx.CreateNode("MapManager");
  n->AddComponent<engine::room::RoomView>().SetSceneViewId(2);
  n->AddComponent<foundation::Entity>();
  n->AddComponent<world::DigableSceneObjectMananger>();
  c.map = &n->AddComponent<world::MapManager>();
  c.map->Reset(60, 60);
  // Region cells x -5..5, z -1..3 around (0, 1): 5 x 2 boxes of 2 x 2.
  for (int i = 0; i < kPieces; ++i) c.boxes.push_back({static_cast<float>(-4 + 2 * (i % 5)), 0, static_cast<float>(2 * (i / 5))});
  return c;
}

void BM_DeployAndPackRegionOf10(benchmark::State& state) {
  Client c = MakeClient();
  engine::Context::Scope scope(*c.ctx);
  const engine::room::MessageInfo info;
  // Runs in parallel with poses. The region stands at index 0, so the lookup by the first id finds
  // it and the boxes follow.
  std::vector<uint8_t> kinds{kRegion};
  std::vector<engine::Vector3> poses{c.centre};
  for (const auto& p : c.boxes) {
    kinds.push_back(kBox);
    poses.push_back(p);
  }
  world::CapsuleInfo capsuleKind;
  std::vector<int> ids;
  size_t packed = 0;
  for (auto _ : state) {
    const int first = c.map->sceneObjectID();
    c.map->RPCGenSceneObjectList(-1, kinds, poses, info);
    auto* region = c.map->SceneObjectById(first)->node().GetComponent<world::CapsuleRegion>();
    world::Capsule capsule(&capsuleKind, nullptr);
    ids.clear();
    for (const auto& ref : region->Items()) {
      world::PackableItemBase* item = ref.get();
      auto entry = item->Pack();
      // Relative to the region's centre: a box at (-4, 0, 0) in a region at (0, 0, 1) gets (-4, 0,
      // -1). This has to come before entry is moved into the capsule.
      entry->SetOffset(item->node().position() - region->node().position());
      capsule.Add(std::move(entry));
      ids.push_back(c.map->SceneObjectId(item->SceneObject()));
    }
    ids.push_back(first);
    packed = static_cast<size_t>(capsule.Count());
    c.map->RPCRemoveSceneObjectList(ids);
    c.ctx->Step(1.0f / 60);
  }
  state.counters["packed"] = static_cast<double>(packed);
  state.counters["room calls"] = 2;
}
BENCHMARK(BM_DeployAndPackRegionOf10)->Unit(benchmark::kMicrosecond);

void BM_Create10AndRemove10OneByOne(benchmark::State& state) {
  Client c = MakeClient();
  engine::Context::Scope scope(*c.ctx);
  const engine::room::MessageInfo info;
  for (auto _ : state) {
    const int first = c.map->sceneObjectID();
    for (const auto& p : c.boxes) c.map->RPCGenSceneObject(-1, kBox, p, info);
    for (int id = first; id < first + kPieces; ++id) c.map->RPCRemoveSceneObject(id);
    c.ctx->Step(1.0f / 60);
  }
  // Written in, not measured: ten creations and ten removals make 20, against 2 for the lists.
  state.counters["room calls"] = 2 * kPieces;
}
BENCHMARK(BM_Create10AndRemove10OneByOne)->Unit(benchmark::kMicrosecond);

}  // namespace
