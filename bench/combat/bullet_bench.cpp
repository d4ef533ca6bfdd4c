// One frame of one client with 200 live bullets flying among 64 damageable targets on the sample
// map (Map01 loaded with its pieces), bullets refired as they end. The baseline is the same
// client's frame with the targets and the map but no bullets.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "combat/bullet/bullet.h"
#include "combat/register_combat.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/physics/collider.h"
#include "engine/pool/pool.h"
#include "foundation/config/data_root.h"
#include "foundation/entity/entity.h"
#include "match/register_match.h"
#include "engine/core/random.h"
#include "engine/core/scene.h"
#include "world/map/map_manager.h"
#include "world/register_world.h"

namespace {

constexpr float kDt = 1.0f / 60;

// A target that never dies or turns immune: IsDead and IsUnharmed stay false whatever the setter
// is given, so the 64 targets do not drop out as the run goes on.
class Receiver : public engine::Component, public foundation::IBeDamageable {
 public:
  DiedHandler died;
  DiedHandler& Died() override { return died; }
  foundation::DamageType DamageType() const override { return foundation::DamageType::Role; }
  void TakeDamage(foundation::Entity*, float) override { ++hits; }
  bool IsDead() const override { return false; }
  bool IsUnharmed() const override { return false; }
  void SetIsUnharmed(bool) override {}
  bool IsUndead() const override { return false; }
  void SetIsUndead(bool) override {}
  foundation::Entity* Killer() const override { return nullptr; }
  int hits = 0;
};

struct Arena {
  engine::Context ctx{[] {
    engine::Context::Options o;
    o.name = "bench";
    o.consoleLog = false;
    return o;
  }()};
  // Declared after ctx, so it is built after it and destroyed before it. It covers the constructor
  // body and the arena's whole life, which is why the benchmarks open no scope of their own.
  engine::Context::Scope scope{ctx};
  const combat::BulletInfo* info = nullptr;
  std::vector<engine::Node*> shooters;

  Arena() {
    foundation::SetDesignerDataRoot(ctx, MC_SOURCE_DIR "/data");
    foundation::RegisterEntityComponents(ctx.componentTypes());
    match::RegisterMatchComponents(ctx.componentTypes());
    world::RegisterWorldComponents(ctx.componentTypes());
    combat::RegisterCombatComponents(ctx.componentTypes());
    world::RegisterWorldKinds(ctx);
    combat::RegisterCombatKinds(ctx);
    ctx.templates().LoadDirectory(ctx, MC_SOURCE_DIR "/data/templates");
    world::LoadWorldKinds(ctx);
    info = ctx.Service<foundation::ConfigAssets>().Find<combat::BulletInfo>("config/bullets/PistolBullet");
    int role = ctx.layers().NameToLayer("Role");
    // 64 targets on an 8 x 8 lattice, and walls around and between them.
    for (int i = 0; i < 64; ++i) {
      engine::Node* n = ctx.CreateNode("Target");
      // Spacing 6, centred on the origin, from -21 to 21 on both axes: i = 10 is column 2, row 1,
      // so x = -9 and z = -15.
      n->SetPosition({static_cast<float>(i % 8) * 6 - 21, 0, static_cast<float>(i / 8) * 6 - 21});
      n->SetLayer(role);
      n->AddComponent<Receiver>();
      n->AddComponent<engine::SphereCollider>().SetRadius(0.5f);
      auto& e = n->AddComponent<foundation::Entity>();
      e.TeamId = 2;
      e.AttrMask = 1;
      shooters.push_back(n);
    }
    engine::Node* mm = ctx.CreateNode("MapManager");
    mm->AddComponent<foundation::Entity>();
    mm->AddComponent<world::MapManager>();
    // Seeded before the scene loads, so what the load draws from this client's random starts from
    // the same point in both benchmarks.
    ctx.random().InitState(1234);
    ctx.scenes().LoadScene("Maps/Map01", engine::LoadSceneMode::Additive);
    for (int i = 0; i < 20; ++i) ctx.Step(kDt);
    pieces = world::MapManager::Instance(&ctx)->SceneObjectCount();
  }
  int pieces = 0;

  // Refill's loop ends only because its own spawns raise this number, so info->objectTemplate has
  // to name this same template.
  int Live() { return ctx.Service<engine::Pool>().SpawnedCount("Bullets/Bullet"); }
  // Tops the live bullets up to `count`, fired from the targets' lattice in all directions.
  void Refill(int count, size_t& seq) {
    auto& pool = ctx.Service<engine::Pool>();
    while (Live() < count) {
      engine::Node* from = shooters[seq % shooters.size()];
      // 37 and 360 share no factor, so the heading takes 360 different values before it repeats:
      // seq = 10 gives 370 % 360 = 10 degrees. With 64 shooters, the same shooter and heading meet
      // again only after 2,880 shots.
      float yaw = static_cast<float>((seq * 37) % 360);
      ++seq;
      engine::Quaternion q = engine::Quaternion::Euler(0, yaw, 0);
      // The offset turns with the heading and puts the start point 0.8 ahead of the target's
      // position, beyond its 0.5 collider radius.
      engine::Node* b = pool.Spawn(info->objectTemplate, from->position() + q * engine::Vector3{0, 0.3f, 0.8f}, q);
      // Without a new node the live count would not rise and the loop would not end.
      if (!b) return;
      b->GetComponent<combat::Bullet>()->Shoot(nullptr, *info, {});
    }
  }
};

void BM_Frame200BulletsAmong64TargetsAndPieces(benchmark::State& state) {
  Arena a;
  size_t seq = 0;
  a.Refill(200, seq);
  // Half a second of flight before timing, so the first timed frame meets bullets already spread
  // over the field, not 200 just fired.
  for (int i = 0; i < 30; ++i) {
    a.ctx.Step(kDt);
    a.Refill(200, seq);
  }
  for (auto _ : state) {
    // Refilled before the clock starts: the spawning stays out of the frame time, and the step
    // begins with at least 200 live bullets unless a spawn failed.
    a.Refill(200, seq);
    auto t0 = std::chrono::steady_clock::now();
    a.ctx.Step(kDt);
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["bullets"] = 200;
  state.counters["pieces"] = a.pieces;
}
BENCHMARK(BM_Frame200BulletsAmong64TargetsAndPieces)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FrameTargetsAndPiecesOnly(benchmark::State& state) {
  Arena a;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    a.ctx.Step(kDt);
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
}
BENCHMARK(BM_FrameTargetsAndPiecesOnly)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
