// The console's window drawn by Dear ImGui in an offscreen SDL window, on a desktop build (the
// phone check given from outside).
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_image.h>

#include <cstring>

#include "devtools/console/console.h"
#include "devtools/dev_access.h"
#include "engine/core/log.h"
#include "engine/window/window.h"
#include "tests/hud/menu_fixture.h"
#include "tests/support/temp_dir.h"

namespace {

struct Rgb {
  int r, g, b;
};

// Copies just BytesPerPixel bytes into a zeroed Uint32, so 24-bit and 32-bit surfaces both work,
// and lets SDL decode the value through the surface's own format. Nothing checks x and y: they
// must lie inside the surface.
Rgb PixelAt(SDL_Surface* s, int x, int y) {
  Uint32 p = 0;
  // Rows are stepped by pitch, not by width times pixel size, because SDL may pad each row.
  std::memcpy(&p, static_cast<const char*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
  Uint8 r, g, b, a;
  SDL_GetRGBA(p, s->format, &r, &g, &b, &a);
  return {r, g, b};
}

TEST(ConsoleWindow, DrawsItsEntriesThroughImGuiOnADesktopBuild) {
  hudtest::MenuClient c;
  testsupport::TempDir dir("mc-console-window");
  engine::Context& ctx = c.c();
  auto& platform = devtools::DevPlatform::Of(ctx);
  platform.isMobile = false;
  platform.workingDirectory = dir.path.string();
  engine::Context::Scope scope(ctx);
  auto win = engine::Window::Open(ctx, 480, 320, "console", engine::WindowOptions{.hidden = true, .offscreen = true});
  ASSERT_TRUE(win);
  ctx.device().SetScreenSize(480, 320);
  auto& console = ctx.CreateNode("Console")->AddComponent<devtools::Console>();
  console.show = true;
  for (int i = 0; i < 6; ++i) engine::log::Error("红色的错误 " + std::to_string(i));
  // Taken after the six test errors are logged, so an equal count after the frames shows that
  // drawing the console logged no error itself.
  const int errors = ctx.logger().Count(engine::LogType::Error);
  for (int i = 0; i < 4; ++i) {
    win->PumpEvents();
    ctx.Step(1.0f / 60);
    win->Present();
  }
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), errors);
  const std::string shot = (dir.path / "console.png").string();
  ASSERT_TRUE(win->SaveScreenshot(shot));
  SDL_Surface* img = IMG_Load(shot.c_str());
  ASSERT_TRUE(img);
  // The error lines are red text inside the window (20 px margins); nothing is drawn outside it.
  int red = 0, body = 0;
  for (int y = 20; y < 300; ++y)
    for (int x = 20; x < 460; ++x) {
      Rgb p = PixelAt(img, x, y);
      // A pixel like (200, 60, 60) counts as red; white text fails on green and blue.
      if (p.r > 150 && p.g < 90 && p.b < 90) ++red;
      // The scanned area is 440 by 280, or 123200 pixels, so the 20000 asked for below is about a
      // sixth of it.
      if (p.r + p.g + p.b > 20) ++body;
    }
  int outside = 0;
  for (int x = 0; x < 480; ++x) {
    // Row 5 lies in the top margin, above the area scanned before.
    Rgb p = PixelAt(img, x, 5);
    if (p.r + p.g + p.b > 60) ++outside;
  }
  SDL_FreeSurface(img);
  EXPECT_GT(red, 100);
  EXPECT_GT(body, 20000);
  EXPECT_EQ(outside, 0);
  win.reset();
}

}  // namespace
