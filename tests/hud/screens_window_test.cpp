// The main menu, the skin selection and the end screen drawn in a window under the offscreen
// driver, checked by their pixels.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "engine/window/window.h"
#include "foundation/contracts/match.h"
#include "hud/screens/screens.h"
#include "match/team/team_manager.h"
#include "tests/hud/menu_fixture.h"

namespace {

using hudtest::MenuClient;

struct Rgb {
  int r, g, b;
};

Rgb PixelAt(SDL_Surface* s, int x, int y) {
  Uint32 p = 0;
  std::memcpy(&p, static_cast<const char*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel, s->format->BytesPerPixel);
  Uint8 r, g, b, a;
  SDL_GetRGBA(p, s->format, &r, &g, &b, &a);
  return {r, g, b};
}

bool Near(Rgb p, Rgb want, int tolerance = 12) {
  return std::abs(p.r - want.r) <= tolerance && std::abs(p.g - want.g) <= tolerance && std::abs(p.b - want.b) <= tolerance;
}

// Pixels of the box (from the upper left) that pass `pick`.
template <class F>
int Count(SDL_Surface* s, int x0, int y0, int x1, int y1, F pick) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (pick(PixelAt(s, x, y))) ++n;
  return n;
}

bool Light(Rgb p) { return p.r > 200 && p.g > 200 && p.b > 200; }

// The colours of the screens, as 0..255.
const Rgb kBackground{26, 33, 51};
const Rgb kButton{51, 140, 217};
const Rgb kGreen{77, 158, 107};
const Rgb kGold{255, 209, 64};
const Rgb kBlue{64, 128, 242};

class ScreensWindowTest : public ::testing::Test {
 protected:
  ScreensWindowTest() { setenv("SDL_VIDEODRIVER", "offscreen", 1); }

  SDL_Surface* Shoot(MenuClient& c, const std::string& file) {
    engine::Context::Scope scope(c.c());
    if (!win_) win_ = engine::Window::Open(c.c(), 1280, 720, "screens", engine::WindowOptions{.hidden = true, .panels = false});
    if (!win_) {
      ADD_FAILURE() << SDL_GetError();
      return nullptr;
    }
    win_->PumpEvents();
    c.c().Step(1.0f / 60);
    win_->Present();
    const std::string path = (std::filesystem::path(c.c().dataDir()) / file).string();
    EXPECT_TRUE(win_->SaveScreenshot(path));
    if (const char* keep = std::getenv("MC_SCREENSHOT_DIR"))
      std::filesystem::copy_file(path, std::filesystem::path(keep) / file, std::filesystem::copy_options::overwrite_existing);
    SDL_Surface* s = IMG_Load(path.c_str());
    EXPECT_TRUE(s) << IMG_GetError();
    if (s) {
      EXPECT_EQ(s->w, 1280);
      EXPECT_EQ(s->h, 720);
    }
    return s;
  }
  void Close(MenuClient& c) {
    engine::Context::Scope scope(c.c());
    win_.reset();
  }

  std::unique_ptr<engine::Window> win_;
};

TEST_F(ScreensWindowTest, MainMenuDrawsItsButtonsAndTitle) {
  MenuClient c;
  ASSERT_TRUE(c.Open("MainUI"));
  SDL_Surface* s = Shoot(c, "main_menu.png");
  ASSERT_TRUE(s);
  EXPECT_TRUE(Near(PixelAt(s, 20, 700), kBackground));
  // The online button (blue) above the offline one (green), both with their white labels.
  EXPECT_TRUE(Near(PixelAt(s, 500, 240), kButton));
  EXPECT_TRUE(Near(PixelAt(s, 500, 340), kGreen));
  EXPECT_GT(Count(s, 540, 215, 740, 265, Light), 150);
  EXPECT_GT(Count(s, 540, 315, 740, 365, Light), 150);
  // The title's text, and the row of scene buttons.
  EXPECT_GT(Count(s, 540, 30, 740, 95, Light), 300);
  for (int x : {310, 530, 750, 970}) EXPECT_TRUE(Near(PixelAt(s, x - 80, 490), kButton)) << x;
  SDL_FreeSurface(s);
  Close(c);
}

TEST_F(ScreensWindowTest, SkinSelectionFramesTheChosenSkinAndDimsTheLockedOnes) {
  MenuClient c;
  ASSERT_TRUE(c.Open("SelectSkin"));
  SDL_Surface* s = Shoot(c, "select_skin.png");
  ASSERT_TRUE(s);
  // Item centres at x 340, 640, 940, y 380; bodies 30 units above.
  EXPECT_TRUE(Near(PixelAt(s, 340, 350), kBlue, 16));  // the chosen, unlocked skin in full colour
  EXPECT_TRUE(Near(PixelAt(s, 214, 380), kGold));       // inside its gold frame
  EXPECT_FALSE(Near(PixelAt(s, 514, 380), kGold));      // the others have none
  // The locked red and green skins are dimmed by their lockers.
  Rgb red = PixelAt(s, 640, 350);
  EXPECT_GT(red.r, red.g + 20);
  EXPECT_LT(red.r, 150);
  Rgb green = PixelAt(s, 940, 350);
  EXPECT_GT(green.g, green.r + 20);
  EXPECT_LT(green.g, 150);
  // The locker's text over each locked skin, none over the chosen one.
  EXPECT_GT(Count(s, 560, 290, 720, 350, Light), 100);
  EXPECT_EQ(Count(s, 270, 290, 410, 350, Light), 0);
  SDL_FreeSurface(s);
  Close(c);
}

TEST_F(ScreensWindowTest, EndScreenShowsTheMedalAndTheRank) {
  MenuClient c;
  ASSERT_TRUE(c.Open("WaitingRoom"));
  SDL_Surface* before = Shoot(c, "end_screen_before.png");
  ASSERT_TRUE(before);
  EXPECT_EQ(Count(before, 540, 180, 740, 380, [](Rgb p) { return Near(p, kGold); }), 0);
  {
    engine::Context::Scope scope(c.c());
    match::TeamManager* teams = match::TeamManager::Instance(&c.c());
    ASSERT_TRUE(teams);
    match::Team* team = teams->AddTeam(1, true);
    team->rank = 1;
    teams->self = team;
    c.c().Service<foundation::GameManagerEvents>().GameEnded.Raise(nullptr);
  }
  c.Step(2.2f);
  SDL_Surface* s = Shoot(c, "end_screen.png");
  ASSERT_TRUE(s);
  EXPECT_TRUE(Near(PixelAt(s, 707, 280), kGold, 20));          // the medal's gold ring
  EXPECT_TRUE(Near(PixelAt(s, 400, 280), {191, 38, 38}));     // its ribbon
  EXPECT_GT(Count(s, 500, 395, 780, 470, [](Rgb p) { return Near(p, kGold, 40); }), 300);  // "第1名"
  EXPECT_GT(Count(s, 540, 550, 740, 600, Light), 50);           // the kill count
  SDL_FreeSurface(before);
  SDL_FreeSurface(s);
  Close(c);
}

}  // namespace
