// Engine demo: a tilted camera over a grid map with a few renderers, a skeletal figure that walks,
// a HUD with a text and a button, and a developer panel. Headless it steps for --seconds
// (default 3) and prints a line per second; with --window it opens a window (under
// SDL_VIDEODRIVER=offscreen too) until closed or, when given, --seconds passed.
//   engine_demo [--seconds N] [--window] [--screenshot out.png] [--size 1280x720] [--help]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/engine_demo_options.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/gui/gui.h"
#include "engine/render/camera.h"
#include "engine/render/particle_effect.h"
#include "engine/render/quality.h"
#include "engine/render/render_system.h"
#include "engine/render/renderers.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "engine/window/window.h"

namespace {

using namespace engine;

// Figure data, parsed in BuildScene. The legs swing against each other: at 0 s legL is at 25 and
// legR at -25, at 0.4 s they have swapped, and at 0.8 s the first pose is back, so the loop closes
// without a jump. The body rises by 0.05 twice per cycle, at 0.2 s and 0.6 s.
const char* kFigure = R"({
  "name": "Walker",
  "bones": [ { "name": "root" }, { "name": "body", "parent": "root", "y": 0.9 },
             { "name": "head", "parent": "body", "y": 0.55 },
             { "name": "legL", "parent": "root", "x": -0.15, "y": 0.45 },
             { "name": "legR", "parent": "root", "x": 0.15, "y": 0.45 } ],
  "slots": [ { "name": "legL", "bone": "legL", "attachment": "leg" },
             { "name": "legR", "bone": "legR", "attachment": "leg" },
             { "name": "body", "bone": "body", "attachment": "body" },
             { "name": "head", "bone": "head", "attachment": "head" } ],
  "skins": { "default": {
      "legL": { "leg": { "width": 0.18, "height": 0.9, "color": "#3355aa" } },
      "legR": { "leg": { "width": 0.18, "height": 0.9, "color": "#3355aa" } },
      "body": { "body": { "width": 0.6, "height": 0.8, "color": "#dd8833" } },
      "head": { "head": { "type": "circle", "radius": 0.25, "color": "#ffd0a0" } } } },
  "animations": {
    "walk": { "duration": 0.8,
      "bones": { "legL": { "rotate": [[0, 25], [0.4, -25], [0.8, 25]] },
                 "legR": { "rotate": [[0, -25], [0.4, 25], [0.8, -25]] },
                 "body": { "translate": [[0, 0, 0], [0.2, 0, 0.05], [0.4, 0, 0], [0.6, 0, 0.05], [0.8, 0, 0]] } } } }
})";

// The window is described anew in each OnGUI call. The rectangle gui.Window returns is stored back
// in rect, so a dragged window keeps its place in the next call.
struct StatsPanel : GuiPanel {
  int presses = 0;
  Rect rect{10, 10, 220, 110};
  void OnGUI(Gui& gui) override {
    rect = gui.Window(42, rect, "引擎", [&] {
      gui.Label(Format("frame {0}", context().time().frameCount));
      // The colour is state of the gui and not of one label, so it is set back to white after the
      // yellow line.
      gui.SetContentColor(Color::yellow());
      gui.Label(Format("renderers {0}", static_cast<int>(context().Service<RenderSystem>().renderers().size())));
      gui.SetContentColor(Color::white());
      if (gui.Button("Press")) ++presses;
      gui.DragWindow({0, 0, 10000, 20});
    });
  }
};

// Moves its node on an ellipse around the origin, 4 units along x and 3 along z. The angle grows
// by 0.6 radians per second of game time, so a lap takes about 6.28 / 0.6 = 10.5 s whatever the
// frame rate.
struct Walker : Component {
  float angle = 0;
  void Update() override {
    angle += context().time().deltaTime * 0.6f;
    node().SetPosition({std::cos(angle) * 4, 0, std::sin(angle) * 3});
  }
};

// Fills the context with the demo's nodes and hands the button's label back in status, whose text
// main prints once a second. The label belongs to the scene, so the pointer is good only while
// that node lives.
void BuildScene(Context& ctx, Text*& status) {
  // The camera: 60 degrees down, as the match camera looks.
  Node* camNode = ctx.CreateNode("Main Camera");
  camNode->SetTag("MainCamera");
  camNode->SetEulerAngles({60, 0, 0});
  // Backing off along the view direction keeps the origin in the middle of the view whatever the
  // tilt.
  camNode->SetPosition(Vector3(0, 0, 0) - camNode->forward() * 20);
  auto& cam = camNode->AddComponent<Camera>();
  cam.orthographicSize = 6;
  cam.backgroundColor = {0.12f, 0.16f, 0.12f, 1};

  Node* grid = ctx.CreateNode("Grid");
  grid->SetPosition({-10, 0, -10});
  auto& g = grid->AddComponent<GridRenderer>();
  g.cells = {20, 20};
  g.color = {1, 1, 1, 0.2f};
  // Six boxes at x = -5, -3, -1, 1, 3 and 5. Each is 1.8 wide at a spacing of 2, which leaves gaps
  // of 0.2.
  for (int i = 0; i < 6; ++i) {
    Node* wall = ctx.CreateNode("Wall");
    wall->SetPosition({-5.0f + 2 * i, 0.5f, 4});
    auto& s = wall->AddComponent<ShapeRenderer>();
    s.shape = ShapeRenderer::Shape::Box;
    s.size = {1.8f, 1, 1};
    s.color = {0.55f, 0.5f, 0.45f, 1};
  }
  Node* ring = ctx.CreateNode("Circle");
  auto& line = ring->AddComponent<LineRenderer>();
  line.loop = true;
  line.SetWidth(0.1f, 0.1f);
  line.SetColors({0.6f, 0.2f, 1, 1}, {0.6f, 0.2f, 1, 1});
  // 48 points on a circle of radius 7, 7.5 degrees apart. The last stops one step short of the
  // first, and loop closes the gap. The height of 0.02 keeps the line just above the grid's plane.
  for (int i = 0; i < 48; ++i) {
    float a = 2 * mathf::kPi * i / 48;
    // The count grows first, so that index i exists when it is set.
    line.SetPositionCount(i + 1);
    line.SetPosition(i, {std::cos(a) * 7, 0.02f, std::sin(a) * 7});
  }
  Node* fx = ctx.CreateNode("Sparks");
  fx->SetPosition({3, 0.5f, -2});
  auto& p = fx->AddComponent<ParticleEffect>();
  p.loop = true;
  p.startColor = {1, 0.8f, 0.2f, 1};

  LoadScope scope(ctx, "walker.json");
  // The data must be in the library before SetSkeletonData below asks for it by the name "Walker".
  ctx.Service<SkeletonDataLibrary>().Add("Walker", SkeletonData::FromJson(Json::parse(kFigure), scope));
  Node* walker = ctx.CreateNode("Walker");
  walker->AddComponent<Walker>();
  // The figure sits on a child node, so its tilt stays apart from the position that Walker writes
  // to the parent in each update.
  Node* figureNode = ctx.CreateNode("Figure", walker);
  figureNode->SetLocalEulerAngles({60, 0, 0});  // upright, facing the camera
  auto& fig = figureNode->AddComponent<SkeletonAnimation>();
  fig.SetSkeletonData(ctx, "Walker");
  fig.SetAnimation(0, "walk", true);
  walker->AddComponent<TrailRenderer>().startColor = {1, 1, 1, 0.6f};

  // The HUD.
  Node* hud = ctx.CreateNode("HUD");
  hud->AddComponent<Canvas>();
  auto& scaler = hud->AddComponent<CanvasScaler>();
  // Sizes below are in units of a 960 by 540 screen. At the default 1280x720 both sides are 4/3 of
  // that, so the 180 wide button covers 240 pixels.
  scaler.uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
  scaler.referenceResolution = {960, 540};
  Node* title = ctx.CreateNode("Title", hud);
  auto& trt = title->AddComponent<RectTransform>();
  // Anchor and pivot are both the middle of the top edge, so the offset of -10 puts the title's
  // top 10 units below the screen's.
  trt.SetAnchors({0.5f, 1}, {0.5f, 1});
  trt.SetPivot({0.5f, 1});
  trt.SetSizeDelta({600, 60});
  trt.SetAnchoredPosition({0, -10});
  auto& tt = title->AddComponent<Text>();
  tt.text = "引擎演示 <color=yellow>Engine</color> demo";
  tt.fontSize = 30;
  tt.alignment = TextAnchor::MiddleCenter;
  Node* btn = ctx.CreateNode("Button", hud);
  auto& brt = btn->AddComponent<RectTransform>();
  // Anchored by its bottom right corner, so the offset moves the button 20 units in from both
  // edges.
  brt.SetAnchors({1, 0}, {1, 0});
  brt.SetPivot({1, 0});
  brt.SetSizeDelta({180, 56});
  brt.SetAnchoredPosition({-20, 20});
  btn->AddComponent<Image>().color = {0.2f, 0.45f, 0.8f, 0.9f};
  auto& button = btn->AddComponent<Button>();
  Node* label = ctx.CreateNode("Label", btn);
  auto& lrt = label->AddComponent<RectTransform>();
  // Anchors in opposite corners with no extra size stretch the label over the whole button.
  lrt.SetAnchors({0, 0}, {1, 1});
  lrt.SetSizeDelta({0, 0});
  auto& lt = label->AddComponent<Text>();
  lt.text = "点我";
  lt.fontSize = 24;
  lt.alignment = TextAnchor::MiddleCenter;
  // Keeps the label out of hit testing, so the pointer meets the button's image beneath it.
  lt.raycastTarget = false;
  status = &lt;
  // The click count n lives in the closure, which is why the lambda is mutable.
  button.onClick.Subscribe([&lt, n = 0]() mutable { lt.text = Format("点了 {0} 次", ++n); });
  ctx.CreateNode("Stats")->AddComponent<StatsPanel>();
}

}  // namespace

int main(int argc, char** argv) {
  demo::DemoOptions o;
  int code = engine::cli::ParseOrExit("engine_demo", std::vector<std::string>(argv + 1, argv + argc),
                                      demo::DemoOptionTable(o), demo::DemoUsage());
  // A code of 0 or more ends the program here; a negative one means the options are in o and the
  // run goes on.
  if (code >= 0) return code;
  if (!o.screenshot.empty() && !o.window) {
    std::fprintf(stderr, "engine_demo: --screenshot needs --window\n%s", demo::DemoUsage().c_str());
    return 2;
  }
  const double seconds = o.seconds;
  const bool secondsGiven = o.secondsGiven, window = o.window;
  const std::string& screenshot = o.screenshot;
  const int width = o.width, height = o.height;

  Context::Options opts;
  opts.name = "demo";
  Context ctx(opts);
  Context::Scope scope(ctx);
  ctx.device().SetScreenSize(width, height);
  // The result is not used: the call only makes sure that the service exists before the scene is
  // built.
  ctx.Service<EventSystem>();
  ctx.Service<QualitySettings>().SetTargetFrameRate(60);
  Text* status = nullptr;
  BuildScene(ctx, status);

  const float dt = 1.0f / 60;
  if (!window) {
    ctx.Service<RenderSystem>().SetAutoBuild(true);  // build the frame as a window would
    // Rounded because the float dt lies slightly above 1/60: 3 / dt is just under 180, and a plain
    // cast would give 179 steps.
    int steps = static_cast<int>(std::lround(seconds / dt));
    for (int i = 1; i <= steps; ++i) {
      ctx.Step(dt);
      // One line per 60 steps, and one after the last step, so a run of 90 steps (1.5 s) still
      // reports its end. With --seconds 0 there is no step and no line.
      if (i % 60 == 0 || i == steps) {
        const DrawList& f = ctx.Service<RenderSystem>().frame();
        std::printf("t=%.1fs frame=%lld draws=%zu triangles=%zu\n", i * dt, static_cast<long long>(ctx.time().frameCount),
                    f.commands.size(), f.triangleCount());
        std::fflush(stdout);
      }
    }
    return 0;
  }

  WindowOptions wo;
  wo.panelGlyphs = "引擎";  // beyond the common set the panels load
  auto win = Window::Open(ctx, width, height, "Engine demo", wo);
  if (!win) {
    std::fprintf(stderr, "engine_demo: the window did not open (no display?); run without --window\n");
    return 1;
  }
  double elapsed = 0, nextLine = 1;
  // The scene advances by the measured frame time here, not by the fixed dt of the headless loop,
  // and is stepped before Present shows it.
  while (win->PumpEvents()) {
    float step = win->FrameDelta();
    ctx.Step(step);
    win->Present();
    elapsed += step;
    if (elapsed >= nextLine) {
      std::printf("t=%.1fs frame=%lld %s\n", elapsed, static_cast<long long>(ctx.time().frameCount),
                  status ? status->text.c_str() : "");
      std::fflush(stdout);
      // Moves on by one instead of restarting from elapsed, so the lines keep to whole seconds.
      // After a long frame the next frames print one line each until nextLine has caught up.
      nextLine += 1;
    }
    // The default of 3 seconds does not count here; without --seconds only PumpEvents ends the
    // loop.
    if (secondsGiven && elapsed >= seconds) break;
  }
  if (!screenshot.empty() && !win->SaveScreenshot(screenshot)) {
    std::fprintf(stderr, "engine_demo: the screenshot %s could not be saved\n", screenshot.c_str());
    return 1;
  }
  return 0;
}
