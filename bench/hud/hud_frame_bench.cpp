// One frame of the match HUD on a client: 8 roles with their head displays, the camera following
// the local role, the move stick held, four feed lines, and the frame's drawing built. The
// baseline is the same client's frame with the HUD's canvas switched off (the roles, their head
// displays and the camera stay), so the ratio is what the screen HUD adds.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "ai/role_ai.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/input/input.h"
#include "engine/net/room_client.h"
#include "engine/render/render_system.h"
#include "foundation/config/data_root.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "hud/feed/message_list.h"
#include "hud/register_hud.h"
#include "match/register_match.h"
#include "match/role/role_manager.h"
#include "world/register_world.h"

namespace {

using engine::Context;
constexpr float kDt = 1.0f / 60;

Context::Options Quiet() {
  Context::Options o;
  o.name = "hud";
  o.consoleLog = false;
  return o;
}

struct Match {
  Context c{Quiet()};
  engine::Node* hud = nullptr;
  int roles = 0;

  Match() {
    Context::Scope scope(c);
    foundation::SetDesignerDataRoot(c, MC_SOURCE_DIR "/data");
    foundation::RegisterEntityComponents(c.componentTypes());
    ai::RegisterAIComponents(c.componentTypes());
    world::RegisterWorldComponents(c.componentTypes());
    match::RegisterMatchComponents(c.componentTypes());
    hud::RegisterHudComponents(c.componentTypes());
    match::InstallMatchServices(c);
    c.templates().LoadDirectory(c, MC_SOURCE_DIR "/data/templates");
    c.device().SetScreenSize(1280, 720);
    c.CreateNode("GameStates")->AddComponent<foundation::GameStates>().SetUserId(100);
    auto& rc = c.Service<engine::room::RoomClient>();
    rc.SetOfflineMode(true);
    rc.JoinOrCreateRoom("R");
    Run(0.2f);
    c.Instantiate("Hud/MatchCamera");
    hud = c.Instantiate("Hud/MatchHud");
    for (int i = 0; i < 8; ++i) {
      match::RoleInitData d;
      d.id = i == 0 ? 100 : 1000 + i;
      d.name = "P" + std::to_string(i);
      d.teamId = i + 1;
      d.isRobot = i != 0;
      match::RoleManager::Of(c).Create({static_cast<float>(i * 2), 0, static_cast<float>(i % 3)}, d);
    }
    for (int i = 0; i < 4; ++i) hud::MessageList::Info("第" + std::to_string(i) + "条消息", 1e6f);
    // The move stick held a little to the right.
    auto& in = c.Service<engine::Input>();
    in.MouseMove({200, 200});
    in.MouseButtonDown(0);
    Run(0.1f);
    in.MouseMove({240, 200});
    Run(0.5f);
    roles = match::RoleManager::Of(c).AliveCount();
  }
  void Frame() {
    c.Step(kDt);
    c.Service<engine::RenderSystem>().BuildFrame();
  }
  void Run(float seconds) {
    for (int f = 0; f < static_cast<int>(seconds / kDt); ++f) Frame();
  }
};

void Measure(benchmark::State& state, bool withHud) {
  Match m;
  if (m.roles != 8 || !m.hud) {
    state.SkipWithError(("the match did not set up: " + std::to_string(m.roles) + " roles").c_str());
    return;
  }
  Context::Scope scope(m.c);
  m.hud->SetActive(withHud);
  m.Run(0.1f);
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    m.Frame();
    auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["feedLines"] = static_cast<double>(hud::MessageList::Instance()->lines().size());
}

void BM_HudFrame8RolesFourFeedLines(benchmark::State& state) { Measure(state, true); }
BENCHMARK(BM_HudFrame8RolesFourFeedLines)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_FrameWithoutScreenHud(benchmark::State& state) { Measure(state, false); }
BENCHMARK(BM_FrameWithoutScreenHud)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
