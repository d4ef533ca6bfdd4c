// The SDL window under the offscreen driver: a drawn scene with a Chinese text and a sprite,
// checked in the saved PNG; input from SDL events; pictures rendered by a camera.
#include "engine/window/window.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/core/device.h"
#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/render/quality.h"
#include "engine/render/render_system.h"
#include "engine/render/renderers.h"
#include "engine/render/sprite.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/window/sdl_runtime.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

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

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : ctx(Quiet()), scope(ctx) { setenv("SDL_VIDEODRIVER", "offscreen", 1); }
  // A 32x32 green PNG made with SDL itself.
  std::string MakeGreenPng() {
    std::string path = (fs::path(ctx.dataDir()) / "green.png").string();
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 32, 32, 32, SDL_PIXELFORMAT_RGBA32);
    SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, 0, 255, 0, 255));
    EXPECT_EQ(IMG_SavePNG(s, path.c_str()), 0);
    SDL_FreeSurface(s);
    return path;
  }
  Context ctx;
  Context::Scope scope;
};

TEST_F(WindowTest, DrawsASceneWithChineseTextIntoAScreenshot) {
  auto win = Window::Open(ctx, 320, 240, "test", WindowOptions{.hidden = true, .panelCjkFont = false});
  ASSERT_TRUE(win) << SDL_GetError();
  EXPECT_EQ(ctx.device().screenWidth(), 320);
  EXPECT_EQ(ctx.device().screenHeight(), 240);
  SpriteInfo si;
  si.id = "green";
  si.file = MakeGreenPng();
  ctx.Service<SpriteLibrary>().Add(si);

  // World: a camera on a dark blue background, a green sprite left of the centre.
  Node* camNode = ctx.CreateNode("Cam");
  camNode->SetPosition({0, 0, -10});
  auto& cam = camNode->AddComponent<Camera>();
  cam.orthographicSize = 2;  // 60 pixels a unit on 240 rows
  cam.backgroundColor = {0, 0, 0.5f, 1};
  Node* sprite = ctx.CreateNode("Sprite");
  sprite->SetPosition({-1.5f, 0, 0});  // screen x 160 - 90 = 70
  auto& sr = sprite->AddComponent<SpriteRenderer>();
  sr.sprite = "green";
  sr.size = {1, 1};
  // UI: a white Chinese line in the upper right.
  Node* canvas = ctx.CreateNode("Canvas");
  canvas->AddComponent<Canvas>();
  Node* tn = ctx.CreateNode("Text", canvas);
  auto& rt = tn->AddComponent<RectTransform>();
  rt.SetAnchors({1, 1}, {1, 1});
  rt.SetPivot({1, 1});
  rt.SetSizeDelta({160, 60});
  rt.SetAnchoredPosition({-10, -10});  // x 150..310, y 10..70 from the top
  auto& text = tn->AddComponent<Text>();
  text.text = "中文测试";
  text.fontSize = 32;
  text.alignment = TextAnchor::MiddleCenter;
  text.color = Color::white();

  ASSERT_TRUE(win->PumpEvents());
  ctx.Step(1.0f / 60);
  win->Present();
  std::string shot = (fs::path(ctx.dataDir()) / "shot.png").string();
  ASSERT_TRUE(win->SaveScreenshot(shot));

  SDL_Surface* img = IMG_Load(shot.c_str());
  ASSERT_TRUE(img) << IMG_GetError();
  EXPECT_EQ(img->w, 320);
  EXPECT_EQ(img->h, 240);
  Rgba s = PixelAt(img, 70, 120);  // the sprite's centre
  EXPECT_LT(s.r, 20);
  EXPECT_GT(s.g, 230);
  EXPECT_LT(s.b, 20);
  Rgba bg = PixelAt(img, 5, 5);
  EXPECT_LT(bg.r, 10);
  EXPECT_NEAR(bg.b, 128, 3);
  // The text: many bright pixels inside its box, none of them below it.
  int bright = 0, brightOutside = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      Rgba p = PixelAt(img, x, y);
      bool white = p.r > 200 && p.g > 200 && p.b > 200;
      bool inBox = x >= 150 && x < 310 && y >= 10 && y < 70;
      if (white && inBox) ++bright;
      if (white && !inBox) ++brightOutside;
    }
  EXPECT_GT(bright, 150);
  EXPECT_EQ(brightOutside, 0);
  SDL_FreeSurface(img);
  // The font really has the glyphs (no empty boxes).
  TTF_Font* f = TTF_OpenFontIndex(sdl::kDefaultFontPath, 16, sdl::kDefaultFontFace);
  ASSERT_TRUE(f);
  for (uint32_t cp : {0x4E2Du, 0x6587u, 0x6D4Bu, 0x8BD5u}) EXPECT_TRUE(TTF_GlyphIsProvided32(f, cp)) << cp;
  TTF_CloseFont(f);
  // A screenshot asked for through the render system is written at the next present.
  std::string asked = (fs::path(ctx.dataDir()) / "asked.png").string();
  ctx.Service<RenderSystem>().RequestScreenshot(asked);
  ctx.Step(1.0f / 60);
  win->Present();
  EXPECT_TRUE(fs::exists(asked));
}

TEST_F(WindowTest, FeedsSdlInputAndFollowsResizes) {
  auto win = Window::Open(ctx, 200, 100, "input", WindowOptions{.hidden = true, .panels = false});
  ASSERT_TRUE(win);
  Input& in = ctx.Service<Input>();
  SDL_Event e{};
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = SDL_GetWindowID(win->sdlWindow());
  e.motion.x = 30;
  e.motion.y = 10;
  SDL_PushEvent(&e);
  SDL_Event b{};
  b.type = SDL_MOUSEBUTTONDOWN;
  b.button.windowID = e.motion.windowID;
  b.button.button = SDL_BUTTON_LEFT;
  b.button.x = 30;
  b.button.y = 10;
  SDL_PushEvent(&b);
  SDL_Event k{};
  k.type = SDL_KEYDOWN;
  k.key.keysym.sym = SDLK_BACKQUOTE;
  SDL_PushEvent(&k);
  SDL_Event t{};
  t.type = SDL_TEXTINPUT;
  std::strcpy(t.text.text, "密码");
  SDL_PushEvent(&t);
  SDL_Event f{};
  f.type = SDL_FINGERDOWN;
  f.tfinger.fingerId = 77;
  f.tfinger.x = 0.5f;
  f.tfinger.y = 0.25f;
  SDL_PushEvent(&f);
  ASSERT_TRUE(win->PumpEvents());
  EXPECT_EQ(in.mousePosition(), Vector3(30, 90, 0));  // y counted from the bottom
  EXPECT_TRUE(in.GetMouseButtonDown(0));
  EXPECT_TRUE(in.GetKeyDown(KeyCode::BackQuote));
  EXPECT_EQ(in.inputString(), "密码");
  ASSERT_EQ(in.touchCount(), 1);
  EXPECT_EQ(in.GetTouch(0).fingerId, 0);
  EXPECT_EQ(in.GetTouch(0).position, Vector2(100, 75));
  // A resolution request resizes the window and the screen.
  ctx.Service<Screen>().SetResolution(300, 150, false);
  win->PumpEvents();
  EXPECT_EQ(win->width(), 300);
  EXPECT_EQ(ctx.device().screenWidth(), 300);
  SDL_Event q{};
  q.type = SDL_QUIT;
  SDL_PushEvent(&q);
  EXPECT_FALSE(win->PumpEvents());
}

TEST_F(WindowTest, CameraRendersIntoAPictureWithoutAWindow) {
  InstallSoftwareRasterizer(ctx);
  SpriteInfo si;
  si.id = "green";
  si.file = MakeGreenPng();
  ctx.Service<SpriteLibrary>().Add(si);
  Node* camNode = ctx.CreateNode("Snapshot");
  camNode->SetPosition({0, 0, -10});
  auto& cam = camNode->AddComponent<Camera>();
  cam.orthographicSize = 1;  // 32 pixels a unit on 64 rows
  cam.backgroundColor = Color::black();
  auto tex = std::make_shared<RenderTexture>(64, 64, "map");
  cam.SetTargetTexture(tex);
  Node* s = ctx.CreateNode("S");
  s->SetPosition({0.5f, 0.5f, 0});
  auto& sr = s->AddComponent<SpriteRenderer>();
  sr.sprite = "green";
  sr.size = {0.5f, 0.5f};
  ASSERT_TRUE(cam.Render());
  ASSERT_TRUE(tex->hasPixels());
  Color in = tex->GetPixel(48, 48);  // the sprite's centre, counted from the bottom
  EXPECT_GT(in.g, 0.9f);
  EXPECT_LT(in.r, 0.1f);
  Color out = tex->GetPixel(10, 10);
  EXPECT_LT(out.g, 0.1f);
  EXPECT_GT(out.a, 0.9f);
  std::string png = (fs::path(ctx.dataDir()) / "map.png").string();
  EXPECT_TRUE(SaveRenderTexturePng(*tex, png));
  SDL_Surface* img = IMG_Load(png.c_str());
  ASSERT_TRUE(img);
  Rgba p = PixelAt(img, 48, 64 - 1 - 48);
  EXPECT_GT(p.g, 230);
  SDL_FreeSurface(img);
}

// The engine's circle sprite, made in code, drawn by a UI image at a large and a small size:
// the corners of its square stay clear, its inside is a faint tint, its rim the full tint.
TEST_F(WindowTest, TheCircleSpriteDrawsATranslucentDiscWithAnOpaqueRim) {
  auto win = Window::Open(ctx, 320, 240, "circle", WindowOptions{.hidden = true, .panels = false});
  ASSERT_TRUE(win);
  const SpriteInfo* made = ctx.Service<SpriteLibrary>().Find(sprites::kCircle);
  ASSERT_TRUE(made && made->hasPicture() && made->file.empty());
  Node* canvas = ctx.CreateNode("Canvas");
  canvas->AddComponent<Canvas>();
  struct Case {
    float x, y, side;  // the square's lower-left corner and side, screen pixels from the lower left
  };
  const Case cases[] = {{20, 40, 160}, {240, 100, 48}};
  for (const Case& c : cases) {
    Node* n = ctx.CreateNode("Circle", canvas);
    auto& rt = n->AddComponent<RectTransform>();
    rt.SetAnchors({0, 0}, {0, 0});
    rt.SetPivot({0, 0});
    rt.SetSizeDelta({c.side, c.side});
    rt.SetAnchoredPosition({c.x, c.y});
    auto& image = n->AddComponent<Image>();
    image.sprite = sprites::kCircle;
    image.color = {1, 0.5f, 0, 1};
  }
  ASSERT_TRUE(win->PumpEvents());
  ctx.Step(1.0f / 60);
  win->Present();
  std::string shot = (fs::path(ctx.dataDir()) / "circle.png").string();
  ASSERT_TRUE(win->SaveScreenshot(shot));
  SDL_Surface* img = IMG_Load(shot.c_str());
  ASSERT_TRUE(img);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    auto at = [&](float x, float y) { return PixelAt(img, static_cast<int>(c.x + x), 239 - static_cast<int>(c.y + y)); };
    const float r = c.side / 2, rim = r - c.side * 3 / 128;  // the middle of the rim (6 of 128)
    for (Rgba corner : {at(2, 2), at(c.side - 3, 2), at(2, c.side - 3), at(c.side - 3, c.side - 3)}) {
      EXPECT_LT(corner.r, 10);
      EXPECT_LT(corner.g, 10);
    }
    Rgba centre = at(r, r);
    EXPECT_NEAR(centre.r, 77, 12);  // 0.3 of the tint over black
    EXPECT_NEAR(centre.g, 38, 12);
    EXPECT_LT(centre.b, 10);
    for (Rgba edge : {at(r + rim, r), at(r - rim, r), at(r, r + rim), at(r, r - rim)}) {
      EXPECT_GT(edge.r, 200);
      EXPECT_GT(edge.g, 90);
      EXPECT_LT(edge.b, 10);
    }
    // Just outside the rim along the diagonal, where the square still reaches: clear.
    Rgba beyond = at(r + (r + 2) * 0.7071f, r + (r + 2) * 0.7071f);
    EXPECT_LT(beyond.r, 10);
  }
  SDL_FreeSurface(img);
}

// The panels in ImGui: a pass runs and draws without errors, Chinese font included.
struct HelloPanel : GuiPanel {
  int clicks = 0;
  Rect rect{10, 10, 200, 120};
  void OnGUI(Gui& gui) override {
    rect = gui.Window(1, rect, "面板", [&] {
      gui.Label("你好");
      gui.BeginHorizontal();
      if (gui.Button("Clear")) ++clicks;
      gui.Toggle(true, "Collapse");
      gui.EndHorizontal();
    });
    gui.Label("outside");
  }
};

TEST_F(WindowTest, PanelsDrawThroughImGui) {
  auto win = Window::Open(ctx, 320, 240, "gui", WindowOptions{.hidden = true});
  ASSERT_TRUE(win);
  auto& p = ctx.CreateNode("Panel")->AddComponent<HelloPanel>();
  int errors = ctx.logger().Count(LogType::Error);
  for (int i = 0; i < 3; ++i) {
    win->PumpEvents();
    ctx.Step(1.0f / 60);
    win->Present();
  }
  EXPECT_EQ(ctx.logger().Count(LogType::Error), errors);
  EXPECT_EQ(p.rect, Rect(10, 10, 200, 120));
  std::string shot = (fs::path(ctx.dataDir()) / "gui.png").string();
  ASSERT_TRUE(win->SaveScreenshot(shot));
  SDL_Surface* img = IMG_Load(shot.c_str());
  ASSERT_TRUE(img);
  // The window body is drawn (not the black background) inside its rectangle.
  Rgba w = PixelAt(img, 100, 80);
  EXPECT_GT(w.r + w.g + w.b, 20);
  SDL_FreeSurface(img);
}

}  // namespace
}  // namespace engine
