// Per-frame cost of buffs on one client: 64 roles' carriers (entity, attributes, health, state,
// movement, dispatcher, buff manager) each with five live buffs (two attribute instances, one
// healing every frame's worth of ticks, a state and a multiple-state buff). The baseline is the
// same client's frame with the same carriers holding no buffs; both are stepped alternately in
// one loop, so the ratio stands on a noisy machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "combat/buff/buff_manager.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "match/role/role_attr.h"
#include "match/role/role_health.h"
#include "match/role/role_movement.h"
#include "match/role/role_state.h"

namespace {

using engine::Context;
constexpr int kRoles = 64;
constexpr float kDt = 1.0f / 60;

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

struct Client {
  Context ctx{Quiet()};
  std::vector<combat::BuffManager*> managers;

  explicit Client(bool withBuffs) {
    Context::Scope scope(ctx);
    auto& cat = ctx.Service<foundation::ConfigAssets>();
    using foundation::AttrModType;
    auto& haste = cat.Add("bench/Haste", std::make_unique<combat::AttrBuffInfo>());
    haste.canOverlapping = true;
    haste.duration = 1e6f;
    haste.slots = {{combat::AttrBuffInfo::Type::Speed, 0.3f, AttrModType::PercentAdd},
                   {combat::AttrBuffInfo::Type::Damage, 2, AttrModType::Flat}};
    auto& heal = cat.Add("bench/Heal", std::make_unique<combat::ResBuffInfo>());
    heal.duration = 1e6f;
    heal.triggerInterval = kDt;  // a tick every frame
    heal.resDeltaValue = 1;
    auto& silence = cat.Add("bench/Silence", std::make_unique<combat::StateBuffInfo>());
    silence.duration = 1e6f;
    auto& stun = cat.Add("bench/Stun", std::make_unique<combat::MutipleStateBuffInfo>());
    stun.duration = 1e6f;
    stun.states = {match::RoleState::Type::IsImprisoned, match::RoleState::Type::IsSilent};
    for (int i = 0; i < kRoles; ++i) {
      engine::Node* n = ctx.CreateNode("Role");
      n->AddComponent<match::RoleHealth>();
      n->AddComponent<match::RoleState>();
      n->AddComponent<match::RoleAttr>();
      n->AddComponent<match::RoleMovement>();
      n->AddComponent<combat::BuffEventDispatcher>();
      auto& m = n->AddComponent<combat::BuffManager>();
      n->AddComponent<foundation::Entity>();
      managers.push_back(&m);
      if (!withBuffs) continue;
      m.Add(&haste, n);
      m.Add(&haste, n);
      m.Add(&heal, n);
      m.Add(&silence, n);
      m.Add(&stun, n);
    }
    for (int f = 0; f < 3; ++f) ctx.Step(kDt);
  }
  double Frame() {
    Context::Scope scope(ctx);
    auto t0 = std::chrono::steady_clock::now();
    ctx.Step(kDt);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
};

void BM_Frame64RolesFiveLiveBuffs(benchmark::State& state) {
  Client buffs(true), bare(false);
  if (buffs.managers.front()->buffs.size() != 5) {
    state.SkipWithError("the buffs did not all start");
    return;
  }
  double withBuffs = 0, baseline = 0;
  for (auto _ : state) {
    double t = buffs.Frame();
    withBuffs += t;
    baseline += bare.Frame();
    state.SetIterationTime(t);
  }
  state.counters["live_buffs"] = static_cast<double>(kRoles * buffs.managers.front()->buffs.size());
  state.counters["ratio_to_bare_frame"] = baseline > 0 ? withBuffs / baseline : 0;
}
BENCHMARK(BM_Frame64RolesFiveLiveBuffs)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
