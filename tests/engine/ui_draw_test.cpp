// What canvases put into the frame: positions, order, clipping, fills and texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/render/render_system.h"
#include "engine/render/renderers.h"
#include "tests/engine/ui_fixture.h"

namespace engine {
namespace {

using testing_ui::UiFixture;

// Allows a hundredth of a pixel per side, for rectangles that come through a camera. Overlay
// rectangles with whole-pixel edges are compared exactly instead.
void ExpectRectNear(const Rect& a, const Rect& b) {
  EXPECT_NEAR(a.x, b.x, 1e-2f);
  EXPECT_NEAR(a.y, b.y, 1e-2f);
  EXPECT_NEAR(a.width, b.width, 1e-2f);
  EXPECT_NEAR(a.height, b.height, 1e-2f);
}

// The helpers look into the frame built last, so a test calls Frame() after changing the scene and
// before asking BoundsOf or IndexOf. The type is written engine::Rect here because the fixture's
// own Rect method hides it.
class UiDrawTest : public UiFixture, public ::testing::Test {
 protected:
  const DrawList& Frame() { return ctx.Service<RenderSystem>().BuildFrame(); }
  engine::Rect BoundsOf(Component& c) {
    const DrawList& f = ctx.Service<RenderSystem>().frame();
    auto cmds = f.CommandsOf(c.handle());
    // A component that drew nothing yields an empty rectangle, so a missing draw fails a
    // comparison of bounds rather than crashing. Only the first command is measured.
    if (cmds.empty()) return {};
    return f.BoundsOf(*cmds[0]);
  }
  // Position of the component's first command in drawing order, or -1 if it has none. Since -1 is
  // less than any real index, an order check needs to know that the earlier item was drawn at all.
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
  // A quarter of 200 leaves 50 pixels, kept at the left edge: 640 - 100 = 540.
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
  // Centred 50 to the right of the mask's centre, so its right half, x from 390 to 440, sticks out
  // of the mask.
  Image& inner = Widget(&mask.node(), "Inner", {50, 0}, {100, 100});
  Frame();
  // Rectangles start at the corner with the smallest x and y: 640 - 100 / 2 = 590 and 360 - 50 / 2
  // = 335.
  EXPECT_EQ(BoundsOf(img), engine::Rect(590, 335, 100, 50));
  auto cmds = ctx.Service<RenderSystem>().frame().CommandsOf(img.handle());
  ASSERT_EQ(cmds.size(), 1u);
  const DrawList& f = ctx.Service<RenderSystem>().frame();
  // Follows the command's first index to its vertex. The red stays 1 beside an alpha of 0.5, so
  // colours reach the vertices without being multiplied by alpha.
  EXPECT_EQ(f.vertices[f.indices[cmds[0]->firstIndex]].color, Color(1, 0, 0, 0.5f));
  EXPECT_EQ(BoundsOf(bar), engine::Rect(540, 250, 50, 20));
  engine::Rect pb = BoundsOf(pie);
  // The whole image would span 790 to 890; the left half keeps the 790 and halves the width, while
  // the height stays full.
  EXPECT_NEAR(pb.x, 790, 0.01f);
  EXPECT_NEAR(pb.width, 50, 0.01f);
  EXPECT_NEAR(pb.height, 100, 0.01f);
  // The text: its rectangle on screen, the runs of its mark-up, the font size in pixels.
  auto tcmds = f.CommandsOf(text.handle());
  ASSERT_EQ(tcmds.size(), 1u);
  EXPECT_EQ(tcmds[0]->kind, DrawCommand::Kind::Text);
  EXPECT_EQ(tcmds[0]->rect, engine::Rect(490, 440, 300, 40));
  // The tags split the text into the plain part and the coloured word, and do not appear in the
  // second run's text.
  ASSERT_EQ(tcmds[0]->runs.size(), 2u);
  EXPECT_EQ(tcmds[0]->runs[1].text, "队友");
  EXPECT_FLOAT_EQ(tcmds[0]->fontSize, 18);
  auto icmds = f.CommandsOf(inner.handle());
  ASSERT_EQ(icmds.size(), 1u);
  EXPECT_TRUE(icmds[0]->clipped);
  // The clip is the mask's full rectangle, starting at 340 - 50 = 290, and not its overlap with
  // the child, which would start at 340.
  EXPECT_EQ(icmds[0]->clip, engine::Rect(290, 310, 100, 100));
  // Later siblings draw later; a disabled graphic or canvas draws nothing.
  EXPECT_LT(IndexOf(img), IndexOf(bar));
  img.SetEnabled(false);
  Frame();
  EXPECT_EQ(IndexOf(img), -1);
  // Only the canvas is switched off; the bar itself stays enabled and still draws nothing.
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
  // The canvas plane lies 5 in front of the camera and the sprite 10, as the camera stands at z =
  // -10.
  camCanvas.planeDistance = 5;
  Image& hud = Widget(cc, "Hud", {0, 0}, {10, 10});
  Image& over = Widget(canvasNode, "Overlay", {0, 0}, {10, 10});
  Frame();
  int s = IndexOf(sprite), h = IndexOf(hud), o = IndexOf(over);
  // One guard is enough: with s at 0 or more, a missing hud or overlay (-1) fails one of the two
  // comparisons below.
  ASSERT_GE(s, 0);
  EXPECT_LT(s, h);
  EXPECT_LT(h, o);
  // The sprite of 2 units at 72 pixels a unit (720 / 2·5) around the centre.
  ExpectRectNear(BoundsOf(sprite), engine::Rect(640 - 72, 360 - 72, 144, 144));
  // A camera canvas also has one unit per pixel here: 10 units wide around 640 starts at 635.
  ExpectRectNear(BoundsOf(hud), engine::Rect(635, 355, 10, 10));
  EXPECT_TRUE(sprite.isVisible());
}

// A graphic that keeps the matrix and rectangle it was last drawn with.
class DrawProbe : public Graphic {
 public:
  Matrix4x4 world;
  engine::Rect rect;
  // Tells a null rectangle from an empty one, which `rect` alone could not.
  bool toldRect = false;
  // Counts the calls, so the test can tell that the matrix and rectangle come from exactly one
  // draw.
  int drawn = 0;
  void Populate(UIDrawContext& dc) override {
    world = dc.world;
    toldRect = dc.rect != nullptr;
    rect = dc.rect ? *dc.rect : engine::Rect();
    ++drawn;
  }
};

// Compares memory because == on floats takes 0 and -0 as equal and a NaN as different from itself.
// Both matter in the mirrored and not-a-number cases.
bool SameBits(const Matrix4x4& a, const Matrix4x4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool SameBits(const engine::Rect& a, const engine::Rect& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The drawing walk hands each graphic the product of its nodes' transforms and its rect
// transform's rectangle bit for bit, for nodes that only move (most of a HUD) and nodes that turn,
// on a world canvas whose holder scales, turns, mirrors (negative zeros in the matrix), scales
// without bound or stands at a NaN, and through a node without a rect transform.
TEST_F(UiDrawTest, GraphicsGetTheirNodesProductAndRectangleBitForBit) {
  // The local transform given to the holder above the world canvas; the tree below it is the same
  // in every case.
  struct Case {
    const char* name;
    Vector3 pos;
    Quaternion rot;
    Vector3 scale;
  };
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"plain", {3, 4, 0}, Quaternion::identity(), {1, 1, 1}},
      {"scaled", {-5, 2, 1}, Quaternion::identity(), {2, 0.5f, 1}},
      {"turned", {0, 0, 0}, Quaternion::Euler(0, 0, 90), {1, 1, 1}},
      {"mirrored in x and y", {5, 4, 0}, Quaternion::identity(), {-1, -1, 1}},
      {"mirrored behind the origin", {-7, -3, -0.0f}, Quaternion(-0.0f, 0, 1, 0), {-1, -1, -1}},
      {"unbounded", {1, 1, 0}, Quaternion::identity(), {inf, 1, 1}},
      {"not a number", {nan, 0, 0}, Quaternion::identity(), {1, 1, 1}},
  };
  Node* camNode = ctx.CreateNode("Cam");
  camNode->SetPosition({0, 0, -10});
  auto& cam = camNode->AddComponent<Camera>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Node* holder = ctx.CreateNode("Holder");
    holder->SetLocalPosition(c.pos);
    holder->SetLocalRotation(c.rot);
    holder->SetLocalScale(c.scale);
    Node* root = ctx.CreateNode("WorldCanvas", holder);
    auto& worldCanvas = root->AddComponent<Canvas>();
    worldCanvas.renderMode = Canvas::RenderMode::WorldSpace;
    worldCanvas.SetWorldCamera(&cam);
    Node* parent = &Rect(root, "Parent", {2, 3}, {200, 100}).node();
    Node* mover = &Rect(parent, "Mover", {10, -20}, {50, 40}).node();
    // The negative zero is deliberate: it equals zero by value, so only a comparison of bits would
    // show its sign being lost.
    Node* inner = &Rect(mover, "Inner", {-0.0f, 5}, {20, 10}).node();
    Node* turner = &Rect(parent, "Turner", {30, 30}, {40, 40}).node();
    turner->SetLocalRotation(Quaternion::Euler(0, 0, 30));
    Node* underTurner = &Rect(turner, "UnderTurner", {1, 2}, {8, 8}).node();
    // Has no rect transform, so it gets no probe, but its offset must still reach UnderBare's
    // matrix.
    Node* bare = ctx.CreateNode("Bare", parent);
    bare->SetLocalPosition({4, 4, 0});
    Node* underBare = &Rect(bare, "UnderBare", {2, 2}, {6, 6}).node();
    std::vector<Node*> drawnNodes = {root, parent, mover, inner, turner, underTurner, underBare};
    std::vector<DrawProbe*> probes;
    for (Node* n : drawnNodes) probes.push_back(&n->AddComponent<DrawProbe>());
    Frame();
    for (size_t i = 0; i < drawnNodes.size(); ++i) {
      SCOPED_TRACE(drawnNodes[i]->name());
      std::vector<const Node*> chain;
      // Climbs from the node to the holder, putting each node in front, so the chain runs from the
      // outside in. For Inner it is root, Parent, Mover, Inner; the holder is left out because its
      // world matrix starts the product.
      for (const Node* n = drawnNodes[i]; n != holder; n = n->parent()) chain.insert(chain.begin(), n);
      Matrix4x4 m = holder->localToWorldMatrix();
      // Multiplies one node at a time from the left. Float products round differently when grouped
      // differently, so another grouping could miss the exact bits.
      for (const Node* n : chain) m = m * Matrix4x4::TRS(n->localPosition(), n->localRotation(), n->localScale());
      ASSERT_EQ(probes[i]->drawn, 1);
      EXPECT_TRUE(SameBits(probes[i]->world, m));
      EXPECT_TRUE(probes[i]->toldRect);
      EXPECT_TRUE(SameBits(probes[i]->rect, probes[i]->rectTransform().rect()));
    }
    // Each case removes its tree before the next one is built; the step of zero seconds runs the
    // context without advancing time.
    ctx.Destroy(holder);
    ctx.Step(0);
  }
}
}  // namespace
}  // namespace engine
