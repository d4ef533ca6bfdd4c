// A running match drawn offscreen through the window: the roles' camp circles and head bars, the
// two sticks and a feed line are where the camera and the HUD's data put them; in a team match the
// status tips, the state bar and the teammate's edge arrow show where the HUD places them.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "combat/buff/buff_info.h"
#include "combat/buff/buff_manager.h"
#include "engine/core/context.h"
#include "engine/nav/navigation_world.h"
#include "engine/render/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"
#include "engine/window/window.h"
#include "hud/camera/camera_manager.h"
#include "hud/feed/message_list.h"
#include "foundation/settings/game_states.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_state.h"
#include "match/team/team_manager.h"
#include "tests/hud/nearby_fixture.h"
#include "tests/match/role_world.h"

namespace {

namespace fs = std::filesystem;
using engine::Vector2;
using engine::Vector3;
using matchtest::RoleWorld;

struct Rgba {
  int r, g, b, a;
};

Rgba PixelAt(SDL_Surface* s, int x, int y) {
  Uint32 p = 0;
  std::memcpy(&p, static_cast<const char*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
              s->format->BytesPerPixel);
  Uint8 r, g, b, a;
  SDL_GetRGBA(p, s->format, &r, &g, &b, &a);
  return {r, g, b, a};
}

TEST(HudScreenshot, AMatchShowsRolesHeadBarsSticksAndAFeedLine) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context& ctx = w.ctx(0);
  matchtest::BuildOpenField(ctx, 40);

  std::unique_ptr<engine::Window> win;
  {
    engine::Context::Scope scope(ctx);
    win = engine::Window::Open(ctx, 1280, 720, "hud", engine::WindowOptions{.hidden = true});
    ASSERT_TRUE(win) << SDL_GetError();
    // The client stands in the main menu: its screens go, the match is drawn alone.
    for (engine::Node* n : ctx.AllRoots())
      if (n->GetComponentInChildren<engine::Canvas>(true)) n->SetActive(false);
    ASSERT_TRUE(ctx.Instantiate("Hud/MatchCamera"));
    ASSERT_TRUE(ctx.Instantiate("Hud/MatchHud"));
  }
  match::Role* me = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "我", 1), {10, 0, 10});
  match::Role* enemy = w.Create(0, RoleWorld::Data(60, "敌人", 2, true), {16, 0, 12});
  ASSERT_TRUE(me && enemy);
  {
    engine::Context::Scope scope(ctx);
    hud::MessageList::Warning("敌人出现", 30);
  }
  for (int i = 0; i < 30; ++i) {
    {
      engine::Context::Scope scope(ctx);
      win->PumpEvents();
    }
    w.mw.Step(1);
    engine::Context::Scope scope(ctx);
    win->Present();
  }
  std::string shot = (fs::path(ctx.dataDir()) / "match.png").string();
  {
    engine::Context::Scope scope(ctx);
    ASSERT_TRUE(win->SaveScreenshot(shot));
  }
  SDL_Surface* img = IMG_Load(shot.c_str());
  ASSERT_TRUE(img) << IMG_GetError();
  ASSERT_EQ(img->w, 1280);
  ASSERT_EQ(img->h, 720);
  engine::Camera* cam = engine::InstanceOf<hud::CameraManager>(&ctx)->bindCamera();
  auto at = [&](Vector3 world) {
    Vector2 s = engine::RectTransformUtility::WorldToScreenPoint(cam, world);
    int x = static_cast<int>(s.x), y = 719 - static_cast<int>(s.y);
    EXPECT_TRUE(x >= 0 && x < 1280 && y >= 0 && y < 720) << x << "," << y;
    if (x < 0 || x >= 1280 || y < 0 || y >= 720) return Rgba{};
    return PixelAt(img, x, y);
  };
  // (Over the camera's dark background outside any map level's ground.)
  auto green = [](Rgba p) { return p.g > 125 && p.r < 120 && p.b < 140; };
  auto red = [](Rgba p) { return p.r > 130 && p.g < 110 && p.b < 110; };
  // The background where nothing stands.
  Rgba bg = PixelAt(img, 640, 690);
  EXPECT_NEAR(bg.g, 23, 6);
  // Camp circles: the local role's in the self colour at the screen's centre, the enemy's red.
  EXPECT_TRUE(green(at(me->node().position() + Vector3{0.45f, 0, 0})));
  EXPECT_TRUE(red(at(enemy->node().position() + Vector3{0.45f, 0, 0})));
  // Head bars 1.6 above the roles: full health in the camp colours.
  EXPECT_TRUE(green(at(me->node().position() + Vector3{-0.5f, 1.6f, 0})));
  EXPECT_TRUE(red(at(enemy->node().position() + Vector3{-0.5f, 1.6f, 0})));
  // The sticks at rest: the move thumb pale blue-white, the weapon stick's ring pale orange.
  Rgba move = PixelAt(img, 200, 719 - 170);
  EXPECT_GT(move.r, 180);
  EXPECT_GT(move.b, 190);
  Rgba fire = PixelAt(img, 1080 + 47, 719 - 170);
  EXPECT_GT(fire.r, 200);
  EXPECT_LT(fire.b, 190);
  EXPECT_GT(fire.r - fire.b, 40);
  // The feed line in the warning colour at the top centre, nothing of it below the feed.
  int bright = 0;
  for (int y = 16; y < 50; ++y)
    for (int x = 260; x < 1020; ++x) {
      Rgba p = PixelAt(img, x, y);
      if (p.r > 200 && p.g > 170 && p.b < 120) ++bright;
    }
  EXPECT_GT(bright, 60);
  SDL_FreeSurface(img);
  engine::Context::Scope scope(ctx);
  win.reset();
}

// What a screenshot must show in a rectangle of the image (top-left origin): at least `least`
// pixels that pass `is`.
struct Region {
  const char* what;
  int x0, y0, x1, y1;
  bool (*is)(Rgba);
  int least;
};

int CountIn(SDL_Surface* img, const Region& r) {
  int n = 0;
  for (int y = std::max(0, r.y0); y < std::min(img->h, r.y1); ++y)
    for (int x = std::max(0, r.x0); x < std::min(img->w, r.x1); ++x) n += r.is(PixelAt(img, x, y)) ? 1 : 0;
  return n;
}

TEST(HudScreenshot, ATeamMatchShowsItsTipsTheStateBarTheNearbyListAndTheTeammatesEdgeArrow) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context& ctx = w.ctx(0);
  matchtest::BuildOpenField(ctx, 80);
  world::MapManager* map = nearbytest::SetUpMap(ctx);
  ASSERT_TRUE(map);
  std::unique_ptr<engine::Window> win;
  {
    engine::Context::Scope scope(ctx);
    foundation::GameStates::Instance(&ctx)->SetIsTeamMode(true);
    win = engine::Window::Open(ctx, 1280, 720, "hud", engine::WindowOptions{.hidden = true});
    ASSERT_TRUE(win) << SDL_GetError();
    for (engine::Node* n : ctx.AllRoots())
      if (n->GetComponentInChildren<engine::Canvas>(true)) n->SetActive(false);
    ASSERT_TRUE(ctx.Instantiate("Hud/MatchCamera"));
    ASSERT_TRUE(ctx.Instantiate("Hud/MatchHud"));
  }
  // The local role in the middle, its teammate far to the right, a third teammate dead.
  match::Role* me = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "我", 1), {20, 0, 20});
  match::Role* mate = w.Create(0, RoleWorld::Data(900, "队友", 1, true), {60, 0, 20});
  match::Role* third = w.Create(0, RoleWorld::Data(901, "队友2", 1, true), {22, 0, 24});
  ASSERT_TRUE(me && mate && third);
  auto silence = std::make_unique<combat::StateBuffInfo>();
  silence->state = match::RoleState::Type::IsSilent;
  silence->duration = 60;
  {
    engine::Context::Scope scope(ctx);
    auto& tm = ctx.CreateNode("Teams")->AddComponent<match::TeamManager>();
    match::Team* t = tm.AddTeam(1, true);
    t->Add(RoleWorld::UserId(0), "我")->role = engine::Ref<match::Role>(me);
    t->Add(900, "队友", true)->role = engine::Ref<match::Role>(mate);
    match::Player* dead = t->Add(901, "队友2", true);
    dead->role = engine::Ref<match::Role>(third);
    tm.self = t;
    third->health()->TakeDamage(nullptr, 1e6f);
    dead->LastDeadTime = static_cast<float>(ctx.time().time);
    me->node().GetComponent<combat::BuffManager>()->Add(silence.get(), nullptr);
  }
  // Three medkits lying under the local role, whose medkit slot is full: the nearby list shows them.
  ASSERT_TRUE(nearbytest::FillNearbyList(ctx, *map, *me, 3, [&w] { w.mw.Step(1); }));
  for (int i = 0; i < 40; ++i) {
    {
      engine::Context::Scope scope(ctx);
      win->PumpEvents();
    }
    w.mw.Step(1);
    engine::Context::Scope scope(ctx);
    win->Present();
  }
  std::string shot = (fs::path(ctx.dataDir()) / "tips.png").string();
  {
    engine::Context::Scope scope(ctx);
    ASSERT_TRUE(win->SaveScreenshot(shot));
  }
  SDL_Surface* img = IMG_Load(shot.c_str());
  ASSERT_TRUE(img) << IMG_GetError();
  ASSERT_EQ(img->w, 1280);
  ASSERT_EQ(img->h, 720);
  // Colours of the shipped HUD over the dark ground: the arrow's ally green, the counts' yellow,
  // the state bar's violet fill, the respawn line's pale blue.
  auto arrowGreen = [](Rgba p) { return p.g > 150 && p.r < 120 && p.b < 150; };
  auto yellow = [](Rgba p) { return p.r > 200 && p.g > 170 && p.b < 120; };
  auto violet = [](Rgba p) { return p.b > 200 && p.r > 130 && p.r < 215 && p.g < 150; };
  auto paleBlue = [](Rgba p) { return p.b > 220 && p.g > 190 && p.r > 110 && p.r < 190; };
  auto white = [](Rgba p) { return p.r > 230 && p.g > 230 && p.b > 230; };
  auto red = [](Rgba p) { return p.r > 190 && p.g < 80 && p.b < 80; };
  // The range is the screen less 20 px a side; the 64 px arrow stands 32 px inside its right edge.
  const Region regions[] = {
      {"the teammate's arrow at the right edge", 1196, 328, 1260, 392, +arrowGreen, 120},
      {"nothing of it at the left edge", 20, 328, 84, 392, +arrowGreen, 0},
      {"the counts of roles left and kills, top right", 884, 60, 1264, 100, +yellow, 40},
      {"the silence bar's fill above the nearby lists", 500, 428, 780, 435, +violet, 300},
      {"the nearby medkits' white boxes, left of the middle above the bars", 388, 465, 624, 535, +white, 200},
      {"their red crosses", 388, 465, 624, 535, +red, 60},
      {"the teammate's respawn line", 380, 248, 900, 292, +paleBlue, 80},
  };
  for (const Region& r : regions) {
    const int n = CountIn(img, r);
    if (r.least == 0) {
      EXPECT_EQ(n, 0) << r.what;
    } else {
      EXPECT_GE(n, r.least) << r.what;
    }
  }
  SDL_FreeSurface(img);
  engine::Context::Scope scope(ctx);
  win.reset();
}

}  // namespace
