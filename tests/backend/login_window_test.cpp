// The login scene in a window under the offscreen driver: its Chinese title and tip are drawn.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "engine/window/window.h"
#include "tests/backend/screen_fixture.h"

namespace {

using agenttest::Client;

struct Box {
  int x0, y0, x1, y1;  // pixels from the upper left
};

// Pixels in the box that pass `pick`.
template <class F>
int Count(SDL_Surface* s, Box b, F pick) {
  int n = 0;
  for (int y = b.y0; y < b.y1; ++y)
    for (int x = b.x0; x < b.x1; ++x) {
      Uint32 p = 0;
      std::memcpy(&p, static_cast<const char*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
                  s->format->BytesPerPixel);
      Uint8 r, g, bl, a;
      SDL_GetRGBA(p, s->format, &r, &g, &bl, &a);
      if (pick(r, g, bl)) ++n;
    }
  return n;
}

class LoginWindowTest : public agenttest::ScreenTest {
 protected:
  LoginWindowTest() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
};

TEST_F(LoginWindowTest, login_ScreenDrawsItsChineseTexts) {
  Client& c = OpenLogin();
  std::unique_ptr<engine::Window> win;
  c.In([&] { win = engine::Window::Open(c.c(), 1280, 720, "login", engine::WindowOptions{.hidden = true, .panels = false}); });
  ASSERT_TRUE(win) << SDL_GetError();
  backend::Login& login = LoginOf(c);
  // A fresh installation: the device is tried first and the tip says that names are for good.
  ASSERT_TRUE(StepUntil([&] { return login.Tip() == "提示: 玩家名字注册后不可被修改"; }));

  auto shoot = [&](const std::string& file) {
    c.In([&] {
      win->PumpEvents();
      c.c().Step(1.0f / 60);
      win->Present();
    });
    const std::string path = (dir_ / file).string();
    EXPECT_TRUE(win->SaveScreenshot(path));
    if (const char* keep = std::getenv("MC_SCREENSHOT_DIR")) std::filesystem::copy_file(path, std::filesystem::path(keep) / file, std::filesystem::copy_options::overwrite_existing);
    return IMG_Load(path.c_str());
  };
  SDL_Surface* shown = shoot("login.png");
  ASSERT_TRUE(shown) << IMG_GetError();
  EXPECT_EQ(shown->w, 1280);
  EXPECT_EQ(shown->h, 720);

  const Box title{240, 70, 1040, 150};
  const Box tip{140, 600, 1140, 650};
  auto light = [](int r, int g, int b) { return r > 200 && g > 200 && b > 200; };
  auto yellow = [](int r, int g, int b) { return r > 200 && g > 160 && b < 140; };
  const int titleInk = Count(shown, title, light);
  const int tipInk = Count(shown, tip, yellow);
  EXPECT_GT(titleInk, 400);
  EXPECT_GT(tipInk, 400);
  // The corners show the background only.
  EXPECT_EQ(Count(shown, {0, 0, 100, 60}, light), 0);

  // Without the tip its line is empty.
  login.ShowTip("", 0);
  SDL_Surface* cleared = shoot("login_no_tip.png");
  ASSERT_TRUE(cleared);
  EXPECT_EQ(Count(cleared, tip, yellow), 0);
  EXPECT_EQ(Count(cleared, title, light), titleInk);
  SDL_FreeSurface(shown);
  SDL_FreeSurface(cleared);
  c.In([&] { win.reset(); });
}

}  // namespace
