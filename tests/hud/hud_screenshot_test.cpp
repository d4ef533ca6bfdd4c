// A running match drawn offscreen through the window: the roles' camp circles and head bars, the
// two sticks and a feed line are where the camera and the HUD's data put them.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/nav/navigation_world.h"
#include "engine/render/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"
#include "engine/window/window.h"
#include "hud/camera/camera_manager.h"
#include "hud/feed/message_list.h"
#include "match/role/role.h"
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

}  // namespace
