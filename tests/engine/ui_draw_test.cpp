// What canvases put into the frame: positions, order, clipping, fills and texts.
#include <gtest/gtest.h>

#include "engine/render/render_system.h"
#include "engine/render/renderers.h"
#include "tests/engine/ui_fixture.h"

namespace engine {
namespace {

using testing_ui::UiFixture;

void ExpectRectNear(const Rect& a, const Rect& b) {
  EXPECT_NEAR(a.x, b.x, 1e-2f);
  EXPECT_NEAR(a.y, b.y, 1e-2f);
  EXPECT_NEAR(a.width, b.width, 1e-2f);
  EXPECT_NEAR(a.height, b.height, 1e-2f);
}

class UiDrawTest : public UiFixture, public ::testing::Test {
 protected:
  const DrawList& Frame() { return ctx.Service<RenderSystem>().BuildFrame(); }
  engine::Rect BoundsOf(Component& c) {
    const DrawList& f = ctx.Service<RenderSystem>().frame();
    auto cmds = f.CommandsOf(c.handle());
    if (cmds.empty()) return {};
    return f.BoundsOf(*cmds[0]);
  }
  int IndexOf(Component& c) {
    const DrawList& f = ctx.Service<RenderSystem>().frame();
    for (size_t i = 0; i < f.commands.size(); ++i)
      if (f.commands[i].source == c.handle()) return static_cast<int>(i);
    return -1;
  }
};

TEST_F(UiDrawTest, ImagesFillsTextsAndClipping) {
  Image& img = Widget(canvasNode, "Img", {0, 0}, {100, 50});
  img.color = {1, 0, 0, 0.5f};
  Image& bar = Widget(canvasNode, "Bar", {0, -100}, {200, 20});
  bar.type = Image::Type::Filled;
  bar.fillMethod = Image::FillMethod::Horizontal;
  bar.SetFillAmount(0.25f);
  Image& pie = Widget(canvasNode, "Pie", {200, 0}, {100, 100});
  pie.type = Image::Type::Filled;
  pie.SetFillAmount(0.5f);  // from the bottom, clockwise: the left half
  RectTransform& tr = Rect(canvasNode, "Text", {0, 100}, {300, 40});
  auto& text = tr.node().AddComponent<Text>();
  text.text = "你的<color=yellow>队友</color>";
  text.fontSize = 18;
  text.alignment = TextAnchor::MiddleCenter;
  // A mask cuts its child to its own rectangle.
  Image& mask = Widget(canvasNode, "Mask", {-300, 0}, {100, 100});
  mask.node().AddComponent<RectMask2D>();
  Image& inner = Widget(&mask.node(), "Inner", {50, 0}, {100, 100});
  Frame();
  EXPECT_EQ(BoundsOf(img), engine::Rect(590, 335, 100, 50));
  auto cmds = ctx.Service<RenderSystem>().frame().CommandsOf(img.handle());
  ASSERT_EQ(cmds.size(), 1u);
  const DrawList& f = ctx.Service<RenderSystem>().frame();
  EXPECT_EQ(f.vertices[f.indices[cmds[0]->firstIndex]].color, Color(1, 0, 0, 0.5f));
  EXPECT_EQ(BoundsOf(bar), engine::Rect(540, 250, 50, 20));
  engine::Rect pb = BoundsOf(pie);
  EXPECT_NEAR(pb.x, 790, 0.01f);
  EXPECT_NEAR(pb.width, 50, 0.01f);
  EXPECT_NEAR(pb.height, 100, 0.01f);
  // The text: its rectangle on screen, the runs of its mark-up, the font size in pixels.
  auto tcmds = f.CommandsOf(text.handle());
  ASSERT_EQ(tcmds.size(), 1u);
  EXPECT_EQ(tcmds[0]->kind, DrawCommand::Kind::Text);
  EXPECT_EQ(tcmds[0]->rect, engine::Rect(490, 440, 300, 40));
  ASSERT_EQ(tcmds[0]->runs.size(), 2u);
  EXPECT_EQ(tcmds[0]->runs[1].text, "队友");
  EXPECT_FLOAT_EQ(tcmds[0]->fontSize, 18);
  auto icmds = f.CommandsOf(inner.handle());
  ASSERT_EQ(icmds.size(), 1u);
  EXPECT_TRUE(icmds[0]->clipped);
  EXPECT_EQ(icmds[0]->clip, engine::Rect(290, 310, 100, 100));
  // Later siblings draw later; a disabled graphic or canvas draws nothing.
  EXPECT_LT(IndexOf(img), IndexOf(bar));
  img.SetEnabled(false);
  Frame();
  EXPECT_EQ(IndexOf(img), -1);
  canvas->SetEnabled(false);
  Frame();
  EXPECT_EQ(IndexOf(bar), -1);
}

TEST_F(UiDrawTest, CameraCanvasDrawsAfterItsCamerasWorld) {
  Node* camNode = ctx.CreateNode("Cam");
  camNode->SetPosition({0, 0, -10});
  auto& cam = camNode->AddComponent<Camera>();
  Node* world = ctx.CreateNode("Sprite");
  auto& sprite = world->AddComponent<SpriteRenderer>();
  sprite.size = {2, 2};
  Node* cc = ctx.CreateNode("CamCanvas");
  auto& camCanvas = cc->AddComponent<Canvas>();
  camCanvas.renderMode = Canvas::RenderMode::ScreenSpaceCamera;
  camCanvas.SetWorldCamera(&cam);
  camCanvas.planeDistance = 5;
  Image& hud = Widget(cc, "Hud", {0, 0}, {10, 10});
  Image& over = Widget(canvasNode, "Overlay", {0, 0}, {10, 10});
  Frame();
  int s = IndexOf(sprite), h = IndexOf(hud), o = IndexOf(over);
  ASSERT_GE(s, 0);
  EXPECT_LT(s, h);
  EXPECT_LT(h, o);
  // The sprite of 2 units at 72 pixels a unit (720 / 2·5) around the centre.
  ExpectRectNear(BoundsOf(sprite), engine::Rect(640 - 72, 360 - 72, 144, 144));
  ExpectRectNear(BoundsOf(hud), engine::Rect(635, 355, 10, 10));
  EXPECT_TRUE(sprite.isVisible());
}

}  // namespace
}  // namespace engine
