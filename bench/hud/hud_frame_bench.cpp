// One frame of the match HUD on a client: 8 roles with their head displays, the camera following
// the local role, the move stick held, four feed lines, and the frame's drawing built. The
// baseline is the same client's frame with the HUD's canvas switched off (the roles, their head
// displays and the camera stay), so the ratio is what the screen HUD adds.
// BM_StatusTipsAndEdgeArrowsRatio runs two such clients in team mode side by side, frame about
// frame: one shows the match tips, a state bar, four edge arrows and 30 items in the nearby list,
// the other has those widgets switched off; its counters give both frame times and their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ai/role_ai.h"
#include "combat/buff/buff_info.h"
#include "combat/buff/buff_manager.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/input/input.h"
#include "engine/net/room_client.h"
#include "engine/render/render_system.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/config/data_root.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "hud/feed/message_list.h"
#include "hud/indicators/edge_indicators.h"
#include "hud/register_hud.h"
#include "match/register_match.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "match/role/role_state.h"
#include "tests/hud/nearby_fixture.h"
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

  // teamMode: role 1 is the local role's teammate, standing off screen.
  explicit Match(bool teamMode = false) {
    Context::Scope scope(c);
    foundation::SetDesignerDataRoot(c, MC_SOURCE_DIR "/data");
    foundation::RegisterEntityComponents(c.componentTypes());
    ai::RegisterAIComponents(c.componentTypes());
    world::RegisterWorldComponents(c.componentTypes());
    world::RegisterWorldKinds(c);  // item kinds, so the inventories hold what a match's do
    match::RegisterMatchComponents(c.componentTypes());
    hud::RegisterHudComponents(c.componentTypes());
    match::InstallMatchServices(c);
    c.templates().LoadDirectory(c, MC_SOURCE_DIR "/data/templates");
    c.device().SetScreenSize(1280, 720);
    auto& gs = c.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
    gs.SetUserId(100);
    gs.SetIsTeamMode(teamMode);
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
      d.teamId = teamMode && i == 1 ? 1 : i + 1;
      d.isRobot = i != 0;
      const engine::Vector3 at = teamMode && i == 1 ? engine::Vector3{60, 0, 5}
                                                    : engine::Vector3{static_cast<float>(i * 2), 0, static_cast<float>(i % 3)};
      match::RoleManager::Of(c).Create(at, d);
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

// ---- the match tips and the edge arrows ----

// The HUD nodes of the status tips and edge arrows; the baseline client has them switched off.
constexpr const char* kTipAndArrowNodes[] = {"GameStartTip", "GameTips", "PoisonTip", "RespawnTip",
                                             "StateBuffTip", "AllyTip", "GeneratorTip"};
// The nearby-item list's nodes go here, so the baseline leaves them out as well.
constexpr const char* kNearbyListNodes[] = {"PickableItems", "NearbyToggle", "Nearby", "ItemNotices"};

// 30 single medkits under the local role, whose medkit slot is full: they stand in its nearby list.
bool AddNearbyItems(Match& m, int count) {
  world::MapManager* map = nearbytest::SetUpMap(m.c);
  match::Role* self = match::RoleManager::Of(m.c).Self();
  return map && self && nearbytest::FillNearbyList(m.c, *map, *self, count, [&m] { m.Frame(); });
}

// One more general indicator in the HUD, built as the shipped generator tip is: a range the
// size of the screen less 20 px a side, a 56 px pointer that turns toward its target.
hud::OutScreenObjectIndicator* AddIndicator(Match& m, const std::string& name) {
  Context& c = m.c;
  engine::Node* holder = c.CreateNode(name, m.hud);
  auto& range = holder->AddComponent<engine::RectTransform>();
  range.SetAnchors({0, 0}, {1, 1});
  range.SetSizeDelta({-40, -40});
  engine::Node* pointer = c.CreateNode("Pointer", holder);
  auto& prt = pointer->AddComponent<engine::RectTransform>();
  prt.SetSizeDelta({56, 56});
  engine::Node* arrow = c.CreateNode("Arrow", pointer);
  auto& art = arrow->AddComponent<engine::RectTransform>();
  art.SetSizeDelta({56, 56});
  auto& img = arrow->AddComponent<engine::Image>();
  img.sprite = "hud/edge_arrow";
  img.raycastTarget = false;
  auto& ind = holder->AddComponent<hud::OutScreenObjectIndicator>();
  ind.positionTransform = engine::Ref<engine::RectTransform>(&prt);
  ind.rotatoTransform = engine::Ref<engine::RectTransform>(&art);
  ind.screenRangeRT = engine::Ref<engine::RectTransform>(&range);
  ind.image = engine::Ref<engine::Image>(&img);
  return &ind;
}

struct TipsMatch {
  Match m{true};
  std::unique_ptr<combat::StateBuffInfo> silence = std::make_unique<combat::StateBuffInfo>();
  int arrows = 0;
  bool nearby = false;

  explicit TipsMatch(bool withWidgets) {
    Context::Scope scope(m.c);
    nearby = AddNearbyItems(m, 30);
    // Three general arrows toward far spots (the shipped generator tip's among them) and the
    // teammate's: four arrows at the edges.
    std::vector<hud::OutScreenObjectIndicator*> inds;
    if (engine::Node* g = m.hud->Find("GeneratorTip")) inds.push_back(g->GetComponent<hud::OutScreenObjectIndicator>());
    inds.push_back(AddIndicator(m, "ExtraArrow1"));
    inds.push_back(AddIndicator(m, "ExtraArrow2"));
    const engine::Vector3 spots[] = {{-60, 0, 0}, {0, 0, 60}, {0, 0, -60}};
    for (size_t i = 0; i < inds.size() && i < 3; ++i) {
      if (!inds[i]) continue;
      engine::Node* target = m.c.CreateNode("Far" + std::to_string(i));
      target->SetPosition(spots[i]);
      inds[i]->Bind(target);
    }
    // A silence that lasts: the state bar shows.
    silence->state = match::RoleState::Type::IsSilent;
    silence->duration = 1e6f;
    if (match::Role* self = match::RoleManager::Of(m.c).Self())
      if (auto* bm = self->node().GetComponent<combat::BuffManager>()) bm->Add(silence.get(), nullptr);
    if (!withWidgets) {
      for (const char* n : kTipAndArrowNodes)
        if (engine::Node* w = m.hud->Find(n)) w->SetActive(false);
      for (const char* n : kNearbyListNodes)
        if (engine::Node* w = *n ? m.hud->Find(n) : nullptr) w->SetActive(false);
      for (const char* n : {"ExtraArrow1", "ExtraArrow2"})
        if (engine::Node* w = m.hud->Find(n)) w->SetActive(false);
    }
    m.Run(0.5f);
    for (const char* n : {"AllyTip/Marker/Arrow", "GeneratorTip/Pointer", "ExtraArrow1/Pointer", "ExtraArrow2/Pointer"})
      if (engine::Node* a = m.hud->Find(n); a && a->activeInHierarchy()) ++arrows;
  }
};

void BM_StatusTipsAndEdgeArrowsRatio(benchmark::State& state) {
  TipsMatch with(true);
  TipsMatch without(false);
  if (with.m.roles != 8 || with.arrows != 4 || without.arrows != 0 || !with.nearby) {
    state.SkipWithError(("set-up: " + std::to_string(with.m.roles) + " roles, " + std::to_string(with.arrows) +
                         " arrows shown, " + std::to_string(without.arrows) + " in the baseline, nearby list " +
                         (with.nearby ? "full" : "not filled"))
                            .c_str());
    return;
  }
  double tWith = 0, tWithout = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    {
      Context::Scope scope(with.m.c);
      with.m.Frame();
    }
    auto t1 = std::chrono::steady_clock::now();
    {
      Context::Scope scope(without.m.c);
      without.m.Frame();
    }
    auto t2 = std::chrono::steady_clock::now();
    tWith += std::chrono::duration<double>(t1 - t0).count();
    tWithout += std::chrono::duration<double>(t2 - t1).count();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["withUs"] = tWith / n * 1e6;
  state.counters["withoutUs"] = tWithout / n * 1e6;
  state.counters["ratio"] = tWithout > 0 ? tWith / tWithout : 0;
  state.counters["arrows"] = with.arrows;
}
BENCHMARK(BM_StatusTipsAndEdgeArrowsRatio)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
