// Presentation costs per frame: UI pointer dispatch over 500 widgets, and building (and painting)
// a frame of 500 widgets and 2,000 world renderers.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "bench/engine/alloc_count.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/input/input.h"
#include "engine/render/camera.h"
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

// The walk swings the body from -5 to 5 degrees and back in 0.8 s. Its first and last keys are
// equal, so the loop has no jump, and the head follows as a child of the body.
const char* kFigure = R"({"bones": [{"name": "root"}, {"name": "body", "parent": "root", "y": 0.9},
  {"name": "head", "parent": "body", "y": 0.5}],
  "slots": [{"name": "body", "bone": "body", "attachment": "b"}, {"name": "head", "bone": "head", "attachment": "h"}],
  "skins": {"default": {"body": {"b": {"width": 0.6, "height": 0.8}}, "head": {"h": {"type": "circle", "radius": 0.25}}}},
  "animations": {"walk": {"duration": 0.8, "bones": {"body": {"rotate": [[0, -5], [0.4, 5], [0.8, -5]]}}}}})";

struct Scene {
  Scene(int widgets, int renderers) : ctx(Opts()), scope(ctx) {
    ctx.device().SetScreenSize(1280, 720);
    ctx.Service<EventSystem>();
    Node* camNode = ctx.CreateNode("Cam");
    camNode->SetEulerAngles({60, 0, 0});
    // Backing off 30 units along the camera's own forward direction makes its line of sight pass
    // through the origin, the middle of the field. The angles have to be set first, since
    // forward() depends on them.
    camNode->SetPosition(Vector3() - camNode->forward() * 30);
    auto& cam = camNode->AddComponent<Camera>();
    cam.orthographicSize = 14;
    LoadScope ls(ctx, "bench");
    // The data has to be in the library before the loop below, where the figures ask for it by
    // name.
    ctx.Service<SkeletonDataLibrary>().Add("Fig", SkeletonData::FromJson(Json::parse(kFigure), ls));
    // 2,000 world renderers on a 50 by 40 field: sprites, shapes, lines and figures.
    for (int i = 0; i < renderers; ++i) {
      Node* n = ctx.CreateNode("R");
      // Fills rows of 50 by integer division: renderer 123 stands in column 23 of row 2, at x =
      // -2, z = -18.
      n->SetPosition({(i % 50) - 25.0f, 0, (i / 50) - 20.0f});
      // Ten indices make one mix of five sprites, two shapes, a line and two figures. For 2,000
      // renderers that is 1,000 sprites, 400 shapes, 200 lines and 400 figures.
      switch (i % 10) {
        case 0: case 1: case 2: case 3: case 4: n->AddComponent<SpriteRenderer>().size = {0.8f, 0.8f}; break;
        case 5: case 6: {
          auto& s = n->AddComponent<ShapeRenderer>();
          // Index 5 of each ten is odd and becomes a box; index 6 is even and becomes a circle.
          s.shape = i % 2 ? ShapeRenderer::Shape::Box : ShapeRenderer::Shape::Circle;
          s.size = {0.9f, 0.9f, 0.9f};
          break;
        }
        case 7: {
          auto& l = n->AddComponent<LineRenderer>();
          // The points are then relative to the node. In world space all the lines would lie on
          // top of each other near the origin.
          l.useWorldSpace = false;
          l.SetPositions({{0, 0, 0}, {0.5f, 0, 0.2f}, {0.8f, 0, 0.8f}});
          break;
        }
        default: {
          auto& f = n->AddComponent<SkeletonAnimation>();
          f.SetSkeletonData(ctx, "Fig");
          f.SetAnimation(0, "walk", true);
          break;
        }
      }
    }
    // 500 widgets: 25 panels of 20 buttons (image and label each counted as widgets).
    Node* canvasNode = ctx.CreateNode("HUD");
    canvasNode->AddComponent<Canvas>();
    int made = 0;
    // A full panel counts as 21 widgets: itself, ten buttons and ten labels. For 500 that makes 23
    // full panels (483) and a 24th with 8 labelled buttons (17). The count is tested before each
    // button and each label, so the total is met exactly.
    for (int p = 0; made < widgets; ++p) {
      Node* panel = ctx.CreateNode("Panel", canvasNode);
      auto& prt = panel->AddComponent<RectTransform>();
      prt.SetSizeDelta({240, 130});
      // Five panels to a row, 260 apart, with rows 140 apart. Panel 7 is in column 2 of row 1, at
      // (0, -140). Panels of 240 x 130 leave gaps, so they do not overlap.
      prt.SetAnchoredPosition({-520.0f + (p % 5) * 260, -280.0f + (p / 5) * 140});
      panel->AddComponent<Image>().color = {0, 0, 0, 0.3f};
      ++made;
      for (int b = 0; b < 10 && made < widgets; ++b) {
        Node* btn = ctx.CreateNode("Button", panel);
        auto& rt = btn->AddComponent<RectTransform>();
        rt.SetSizeDelta({44, 56});
        // Two rows of five, 48 apart: button 7 sits at (0, -30). At 44 wide, neighbours are 4
        // apart.
        rt.SetAnchoredPosition({-96.0f + (b % 5) * 48, b < 5 ? 30.0f : -30.0f});
        btn->AddComponent<Image>();
        btn->AddComponent<Button>();
        ++made;
        if (made < widgets) {
          Node* label = ctx.CreateNode("Label", btn);
          label->AddComponent<RectTransform>().SetSizeDelta({44, 20});
          auto& t = label->AddComponent<Text>();
          t.text = "按钮";
          // The label lies over its button, so it is taken out of pointer hits to leave them to
          // the button.
          t.raycastTarget = false;
          ++made;
        }
      }
    }
    // One frame is run in setup, so the first layout of the new widgets does not fall into a timed
    // loop.
    ctx.Step(1.0f / 60);
  }
  static Context::Options Opts() {
    Context::Options o;
    o.consoleLog = false;
    return o;
  }
  // The scope is built from the context, so the context must be declared first; it is then also
  // destroyed last.
  Context ctx;
  Context::Scope scope;
};

// A pointer dragging over the HUD and tapping a button, a step of events each frame.
void BM_UiEventDispatch(benchmark::State& state) {
  // No world renderers here, as the cost sought is that of the HUD.
  Scene s(500, 0);
  Input& in = s.ctx.Service<Input>();
  UISystem& ui = s.ctx.Service<UISystem>();
  EventSystem& es = s.ctx.Service<EventSystem>();
  int frame = 0;
  for (auto _ : state) {
    float t = frame * 0.05f;
    // The pointer swings about the screen centre, with x from 140 to 1140 and y from 60 to 660, so
    // it stays on the 1280 x 720 screen. The factor 1.3 keeps the two swings out of step, so the
    // path crosses many widgets.
    in.MouseMove({640 + 500 * std::cos(t), 360 + 300 * std::sin(t * 1.3f)});
    // Pressed at frames 0, 20, 40 and released at 10, 30, 50, so half of the frames are a drag and
    // half a hover.
    if (frame % 20 == 0) in.MouseButtonDown(0);
    if (frame % 20 == 10) in.MouseButtonUp(0);
    // A second pointer touches down each frame, its x going from 200 to 980 in steps of 20 and
    // starting over after 40 frames.
    in.TouchDown(1, {200 + (frame % 40) * 20.0f, 200});
    // Layout comes before event processing, so hits are tested against current rectangles. Driving
    // these parts by hand instead of through Context::Step leaves the rest of the frame out of the
    // time.
    ui.UpdateLayout();
    es.Process();
    in.TouchUp(1, {200 + (frame % 40) * 20.0f, 200});
    in.OnEndFrame();
    ++frame;
  }
  state.counters["widgets"] = 500;
  state.counters["hitTargets"] = static_cast<double>(ui.hitCount());
}
BENCHMARK(BM_UiEventDispatch)->Unit(benchmark::kMicrosecond);

// The frame's draw list: layout, culling and sorting of 2,000 renderers, and 500 widgets.
void BM_BuildFrame(benchmark::State& state) {
  Scene s(500, 2000);
  RenderSystem& rs = s.ctx.Service<RenderSystem>();
  size_t commands = 0, triangles = 0;
  // Three builds first, so that storage which grows on early frames does not count as allocation
  // per frame. The counter is read after them for that reason.
  for (int i = 0; i < 3; ++i) rs.BuildFrame();
  uint64_t before = bench::Allocations();
  for (auto _ : state) {
    const DrawList& f = rs.BuildFrame();
    // Overwritten in each iteration, so the counters report the last frame built. The scene does
    // not change between builds.
    commands = f.commands.size();
    triangles = f.triangleCount();
    benchmark::DoNotOptimize(commands);
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench::Allocations() - before) / static_cast<double>(state.iterations());
  state.counters["commands"] = static_cast<double>(commands);
  state.counters["triangles"] = static_cast<double>(triangles);
}
BENCHMARK(BM_BuildFrame)->Unit(benchmark::kMicrosecond);

// A whole frame step (updates, 200 figures posed, layout, events, frame built).
void BM_StepFrame(benchmark::State& state) {
  Scene s(500, 2000);
  s.ctx.Service<RenderSystem>().SetAutoBuild(true);
  // Half a second of frames is run before both the clock and the allocation count start.
  for (int i = 0; i < 30; ++i) s.ctx.Step(1.0f / 60);
  uint64_t before = bench::Allocations();
  for (auto _ : state) s.ctx.Step(1.0f / 60);
  state.counters["allocs_per_frame"] =
      static_cast<double>(bench::Allocations() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StepFrame)->Unit(benchmark::kMicrosecond);

// Painting that frame in software (SDL) into a 1280x720 picture, text included.
void BM_PaintFrameSoftware(benchmark::State& state) {
  Scene s(500, 2000);
  InstallSoftwareRasterizer(s.ctx);
  RenderSystem& rs = s.ctx.Service<RenderSystem>();
  RenderTexture target(1280, 720);
  // Built once, outside the loop, so each iteration paints the same list and the time is that of
  // painting alone.
  const DrawList& f = rs.BuildFrame();
  for (auto _ : state) benchmark::DoNotOptimize(rs.Rasterize(f, target));
}
BENCHMARK(BM_PaintFrameSoftware)->Unit(benchmark::kMillisecond);

}  // namespace
