// The poison circle's 0.5 s check over 64 roles and the pickables' contacts of 64 moving roles
// among 500 pickables on the master, each against the same world stepping without that work.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "combat/buff/buff_manager.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/net/room_client.h"
#include "engine/net/room_view.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/data_root.h"
#include "foundation/entity/entity.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/register_world.h"

namespace {

constexpr int kRoles = 64;
constexpr int kPickables = 500;

struct Match {
  std::unique_ptr<engine::Context> ctx;
  world::PoisonCircle* circle = nullptr;
  std::vector<engine::Node*> roles;
  const combat::BuffInfo* poison = nullptr;

  Match(bool withPickables) {
    engine::Context::Options o;
    o.consoleLog = false;
    ctx = std::make_unique<engine::Context>(o);
    engine::Context::Scope scope(*ctx);
    foundation::SetDesignerDataRoot(*ctx, MC_SOURCE_DIR "/data");
    world::RegisterWorldKinds(*ctx);
    auto& room = ctx->Service<engine::room::RoomClient>();
    room.SetOfflineMode(true);
    room.JoinOrCreateRoom("Bench");
    ctx->Step(0.02f);
    auto& cat = ctx->Service<foundation::ConfigAssets>();
    poison = &cat.Add("bench/Poison", std::make_unique<combat::AttrBuffInfo>());
    auto pc = std::make_unique<world::PoisonCircleInfo>();
    pc->decreseInfos = {{0.05f, 0.001f, 0, poison, world::PoisonCircleInfo::PointType::Center, 0, 0}};
    cat.Add("bench/Circle", std::move(pc));
    engine::Node* mm = ctx->CreateNode("MapManager");
    mm->AddComponent<engine::room::RoomView>().SetSceneViewId(2);
    mm->AddComponent<foundation::Entity>();
    auto& map = mm->AddComponent<world::MapManager>();
    circle = &mm->AddComponent<world::PoisonCircle>();
    auto& level = ctx->CreateNode("Level")->AddComponent<world::Map>();
    level.width = level.height = 100;
    level.poisonCircleInfo = "bench/Circle";
    level.UpdateForCheckMap();
    match::RoleManager::Of(*ctx);
    for (int i = 0; i < kRoles; ++i) {
      engine::Node* n = ctx->CreateNode("Role");
      n->SetPosition({static_cast<float>(i % 8) * 12 - 45, 0, static_cast<float>(i / 8) * 12 - 45});
      n->AddComponent<engine::room::RoomView>().SetSceneViewId(100 + i);
      n->AddComponent<foundation::Entity>();
      n->AddComponent<match::RoleHealth>();
      n->AddComponent<combat::BuffManager>();
      n->AddComponent<engine::SphereCollider>().SetRadius(0.5f);
      n->AddComponent<engine::Rigidbody>();
      n->AddComponent<match::Role>();
      roles.push_back(n);
    }
    if (withPickables) {
      const world::PickableObjectInfo* kind = world::PickableObjectInfo::GetObject(1, ctx.get());
      for (int i = 0; i < kPickables; ++i) {
        engine::Node* p = ctx->CreateNode("Pickable");
        p->SetPosition({static_cast<float>(i % 25) * 4 - 48, 0, static_cast<float>(i / 25) * 5 - 48});
        auto& item = p->AddComponent<world::PickableItem>();
        item.info = kind;
        auto& col = p->AddComponent<engine::SphereCollider>();
        col.SetRadius(0.5f);
        col.SetIsTrigger(true);
        map.AddPickableObjectRecord(item);
      }
    }
    ctx->Step(0.02f);
  }

  // Every role walks a unit further along x, wrapping inside the map.
  void Walk() {
    for (engine::Node* n : roles) {
      engine::Vector3 p = n->position();
      p.x = p.x > 48 ? -48 : p.x + 1;
      n->SetPosition(p);
    }
  }
};

// One 0.5 s frame with the circle's check running (the circle shrinks to 2.5 units at once, so
// every role stands outside), against the same frame before the circle starts.
void BM_PoisonCheck(benchmark::State& state) {
  Match m(false);
  engine::Context::Scope scope(*m.ctx);
  if (state.range(0)) m.circle->BeginDecrease(0, 1);
  for (auto _ : state) m.ctx->Step(world::PoisonCircle::BuffCheckerInterval);
  int poisoned = 0;
  for (engine::Node* n : m.roles) poisoned += n->GetComponent<combat::BuffManager>()->ReferenceCount(m.poison) > 0;
  state.counters["poisoned"] = poisoned;
  state.SetLabel(state.range(0) ? "check" : "baseline");
}
BENCHMARK(BM_PoisonCheck)->Arg(0)->Arg(1);

// A physics frame of 64 walking roles among 500 pickables judged on the master, against the same
// roles walking on an empty map.
void BM_PickableContacts(benchmark::State& state) {
  Match m(state.range(0) != 0);
  engine::Context::Scope scope(*m.ctx);
  for (auto _ : state) {
    m.Walk();
    m.ctx->Step(0.02f);
  }
  state.SetLabel(state.range(0) ? "500 pickables" : "baseline");
}
BENCHMARK(BM_PickableContacts)->Arg(0)->Arg(1);

}  // namespace
