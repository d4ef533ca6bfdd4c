// Canvas scaling, anchors, layout groups and screen <-> rectangle conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/render/camera.h"
#include "engine/ui/layout.h"
#include "tests/engine/ui_fixture.h"

namespace engine {
namespace {

using testing_ui::UiFixture;

void ExpectNear2(Vector2 a, Vector2 b, float eps = 1e-2f) {
  EXPECT_NEAR(a.x, b.x, eps);
  EXPECT_NEAR(a.y, b.y, eps);
}

Vector2 Corner(RectTransform& rt, int i) {
  Vector3 c[4];
  rt.GetWorldCorners(c);
  return {c[i].x, c[i].y};
}

class UiLayoutTest : public UiFixture, public ::testing::Test {};

TEST(CanvasScalerTest, ScaleArithmetic) {
  struct Case {
    CanvasScaler::ScaleMode mode;
    CanvasScaler::ScreenMatchMode match;
    float matchValue, w, h, want;
  };
  using M = CanvasScaler::ScreenMatchMode;
  const auto S = CanvasScaler::ScaleMode::ScaleWithScreenSize;
  const Case cases[] = {
      {S, M::MatchWidthOrHeight, 0, 1920, 1080, 2.0f},
      {S, M::MatchWidthOrHeight, 1, 1280, 720, 720.0f / 540},
      // Halfway in log space: the geometric mean of the two ratios.
      {S, M::MatchWidthOrHeight, 0.5f, 1280, 1080, std::sqrt(1280.0f / 960 * 2.0f)},
      {S, M::Expand, 0, 1920, 720, 720.0f / 540},
      {S, M::Shrink, 0, 1920, 720, 2.0f},
      {CanvasScaler::ScaleMode::ConstantPixelSize, M::MatchWidthOrHeight, 0, 1920, 1080, 1.5f},
  };
  for (const Case& c : cases) {
    CanvasScaler s;
    s.uiScaleMode = c.mode;
    s.screenMatchMode = c.match;
    s.matchWidthOrHeight = c.matchValue;
    s.referenceResolution = {960, 540};
    s.scaleFactor = 1.5f;
    EXPECT_NEAR(s.ComputeScale(c.w, c.h), c.want, 1e-4f) << c.w << "x" << c.h << " match " << c.matchValue;
  }
}

TEST_F(UiLayoutTest, ScaledCanvasCoversTheScreen) {
  ctx.device().SetScreenSize(1920, 1080);
  auto& scaler = canvasNode->AddComponent<CanvasScaler>();
  scaler.uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
  scaler.referenceResolution = {960, 540};
  RectTransform& full = Rect(canvasNode, "Full", {0, 0}, {0, 0});
  full.SetAnchors({0, 0}, {1, 1});
  RectTransform& item = Rect(canvasNode, "Item", {100, 0}, {50, 50});
  ui().UpdateLayout();
  EXPECT_FLOAT_EQ(canvas->scaleFactor(), 2.0f);
  EXPECT_EQ(canvas->rectTransform().rect(), engine::Rect(-480, -270, 960, 540));
  EXPECT_EQ(full.rect(), engine::Rect(-480, -270, 960, 540));
  ExpectNear2(Corner(full, 0), {0, 0});
  ExpectNear2(Corner(full, 2), {1920, 1080});
  // 100 canvas units are 200 pixels.
  ExpectNear2(Corner(item, 0), {960 + 200 - 50, 540 - 50});
  // A new screen size is picked up by the next pass.
  ctx.device().SetScreenSize(960, 540);
  ui().UpdateLayout();
  EXPECT_FLOAT_EQ(canvas->scaleFactor(), 1.0f);
  ExpectNear2(Corner(full, 2), {960, 540});
}

// A screen canvas left as placed is not placed again; whatever placing reads, changed between
// passes, has it placed again: the screen, the scaler, a move of the canvas or of its parent, its
// rect transform's fields.
TEST_F(UiLayoutTest, SteadyScreenCanvasIsPlacedAgainWhenWhatItReadsChanges) {
  Node* holder = ctx.CreateNode("Holder");
  canvasNode->SetParent(holder);
  auto& scaler = canvasNode->AddComponent<CanvasScaler>();
  scaler.scaleFactor = 2;
  RectTransform& rt = canvas->rectTransform();
  auto expectPlaced = [&](float w, float h, float s) {
    EXPECT_EQ(canvasNode->position(), Vector3(w / 2, h / 2, 0));
    EXPECT_EQ(canvasNode->localScale(), Vector3(s, s, s));
    EXPECT_EQ(rt.sizeDelta(), Vector2(w / s, h / s));
  };
  const struct {
    const char* what;
    std::function<void()> change;
    float w, h, s;
  } cases[] = {
      {"nothing", [] {}, 1280, 720, 2},
      {"the screen", [&] { ctx.device().SetScreenSize(1000, 600); }, 1000, 600, 2},
      {"the scaler", [&] { scaler.scaleFactor = 4; }, 1000, 600, 4},
      {"the canvas moved", [&] { canvasNode->SetPosition({10, 20, 30}); }, 1000, 600, 4},
      {"the canvas scaled", [&] { canvasNode->SetLocalScale({1, 1, 1}); }, 1000, 600, 4},
      {"the parent moved", [&] { holder->SetPosition({-50, 5, 0}); }, 1000, 600, 4},
      {"its size set", [&] { rt.SetSizeDelta({3, 3}); }, 1000, 600, 4},
      {"its anchored position set", [&] { rt.SetAnchoredPosition({7, 7}); }, 1000, 600, 4},
  };
  for (int pass = 0; pass < 2; ++pass) ui().UpdateLayout();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    ui().UpdateLayout();
    expectPlaced(c.w, c.h, c.s);
    ui().UpdateLayout();  // and it stays put when nothing changed
    expectPlaced(c.w, c.h, c.s);
  }
}

// Lookups skip nodes by the kinds their components mark; subclasses, destroyed components and
// canvases added or removed above a canvas must still be seen as before.
TEST_F(UiLayoutTest, KindLookupsAndRootCanvases) {
  Node* panel = ctx.CreateNode("Panel", canvasNode);
  panel->AddComponent<RectTransform>();
  Node* leaf = ctx.CreateNode("Leaf", panel);
  Image& img = leaf->AddComponent<Image>();
  Canvas& inner = leaf->AddComponent<Canvas>();
  EXPECT_EQ(leaf->GetComponent<Graphic>(), &img);
  EXPECT_EQ(leaf->GetComponent<Image>(), &img);
  EXPECT_EQ(leaf->GetComponent<Text>(), nullptr);
  EXPECT_EQ(panel->GetComponent<Canvas>(), nullptr);
  std::vector<Graphic*> gs;
  leaf->GetComponents<Graphic>(gs);
  EXPECT_EQ(gs.size(), 1u);
  EXPECT_FALSE(inner.isRootCanvas());
  EXPECT_EQ(inner.rootCanvas(), canvas);

  // A canvas added between them is the new root's child, not a root.
  Canvas& mid = panel->AddComponent<Canvas>();
  EXPECT_EQ(panel->GetComponent<Canvas>(), &mid);
  EXPECT_EQ(inner.rootCanvas(), canvas);
  ctx.Destroy(canvas);
  EXPECT_EQ(canvasNode->GetComponent<Canvas>(), nullptr);
  EXPECT_TRUE(mid.isRootCanvas());
  EXPECT_EQ(inner.rootCanvas(), &mid);
  // Moved out from under every canvas, it is a root itself.
  leaf->SetParent(nullptr);
  EXPECT_TRUE(inner.isRootCanvas());
  ctx.Destroy(&img);
  EXPECT_EQ(leaf->GetComponent<Graphic>(), nullptr);

  // A scaler's mark is none of the UI kinds': found by its own lookup, never taken for a UI part.
  CanvasScaler& scaler = leaf->AddComponent<CanvasScaler>();
  EXPECT_EQ(leaf->GetComponent<CanvasScaler>(), &scaler);
  EXPECT_EQ(panel->GetComponent<CanvasScaler>(), nullptr);
  EXPECT_EQ(AsUiComponent(scaler), nullptr);
  EXPECT_EQ(AsUiComponent(inner), &inner);
}

// A headless context has no mouse until one says something: no pointer raycasts every frame.
TEST_F(UiLayoutTest, NoMouseUntilOneIsFed) {
  Record(&Widget(canvasNode, "Button", {0, 0}, {200, 200}).node());
  EXPECT_FALSE(input().mousePresent());
  Step();
  EXPECT_TRUE(log.empty());
  Move(640, 360);
  EXPECT_TRUE(input().mousePresent());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "Button:enter");
  EXPECT_GT(ui().hitCount(), 0u);
}

TEST_F(UiLayoutTest, AnchorsPivotsAndMovedNodes) {
  RectTransform& corner = Rect(canvasNode, "Corner", {0, 0}, {100, 50});
  corner.SetAnchors({1, 1}, {1, 1});
  corner.SetPivot({1, 1});
  corner.SetAnchoredPosition({-10, -10});
  RectTransform& inset = Rect(canvasNode, "Inset", {0, 0}, {-20, -40});
  inset.SetAnchors({0, 0}, {1, 1});
  ui().UpdateLayout();
  ExpectNear2(Corner(corner, 2), {1270, 710});
  ExpectNear2(Corner(corner, 0), {1170, 660});
  ExpectNear2(Corner(inset, 0), {10, 20});
  ExpectNear2(Corner(inset, 2), {1270, 700});
  EXPECT_EQ(inset.offsetMin(), Vector2(10, 20));
  EXPECT_EQ(inset.offsetMax(), Vector2(-10, -20));
  // Moving the node in world space moves its anchored position with it.
  corner.node().SetPosition({1000, 500, 0});
  EXPECT_EQ(corner.anchoredPosition(), Vector2(1000 - 1280, 500 - 720));
  // A resized parent keeps the anchored position: the corner follows the screen's corner.
  ctx.device().SetScreenSize(1000, 600);
  ui().UpdateLayout();
  EXPECT_EQ(corner.anchoredPosition(), Vector2(-280, -220));
  ExpectNear2(Corner(corner, 2), {720, 380});
  // Inset from an edge, as layout groups place children.
  RectTransform& edge = Rect(canvasNode, "Edge", {0, 0}, {10, 10});
  edge.SetInsetAndSizeFromParentEdge(RectTransform::Edge::Top, 30, 40);
  ui().UpdateLayout();
  EXPECT_NEAR(Corner(edge, 1).y, 600 - 30, 1e-3f);
  EXPECT_NEAR(Corner(edge, 0).y, 600 - 70, 1e-3f);
}

TEST_F(UiLayoutTest, HorizontalVerticalAndGridGroups) {
  RectTransform& row = Rect(canvasNode, "Row", {0, 0}, {400, 100});
  auto& h = row.node().AddComponent<HorizontalLayoutGroup>();
  h.padding = {10, 10, 10, 10};
  h.spacing = 5;
  h.childControlWidth = true;
  h.childForceExpandWidth = false;
  h.childControlHeight = true;
  RectTransform& a = Rect(&row.node(), "a", {0, 0}, {1, 1});
  a.node().AddComponent<LayoutElement>().preferredWidth = 50;
  RectTransform& b = Rect(&row.node(), "b", {0, 0}, {1, 1});
  b.node().AddComponent<LayoutElement>().preferredWidth = 100;
  ui().UpdateLayout();
  // The row's left edge is at 640 - 200 = 440, its top at 360 + 50.
  ExpectNear2(Corner(a, 1), {450, 400});
  ExpectNear2(Corner(a, 3), {500, 320});
  ExpectNear2(Corner(b, 1), {505, 400});
  ExpectNear2(Corner(b, 3), {605, 320});
  EXPECT_FLOAT_EQ(LayoutUtility::GetPreferredSize(row, 0), 10 + 50 + 5 + 100 + 10);

  // Flexible space shared out: two expanding children split what is left.
  h.childForceExpandWidth = true;
  ui().UpdateLayout();
  float left = 400 - 20 - 5 - 150;  // 225 to share
  EXPECT_NEAR(a.rect().width, 50 + left / 2, 1e-3f);
  EXPECT_NEAR(b.rect().width, 100 + left / 2, 1e-3f);

  // A vertical column sized to its content.
  RectTransform& col = Rect(canvasNode, "Col", {0, 0}, {200, 10});
  auto& v = col.node().AddComponent<VerticalLayoutGroup>();
  v.spacing = 4;
  v.childControlHeight = true;
  v.childForceExpandHeight = false;
  auto& fit = col.node().AddComponent<ContentSizeFitter>();
  fit.verticalFit = ContentSizeFitter::FitMode::PreferredSize;
  for (int i = 0; i < 3; ++i) {
    RectTransform& c = Rect(&col.node(), Format("c{0}", i), {0, 0}, {200, 1});
    c.node().AddComponent<LayoutElement>().preferredHeight = 30;
  }
  ui().UpdateLayout();
  EXPECT_FLOAT_EQ(col.rect().height, 3 * 30 + 2 * 4);

  // A grid of five 50x50 cells, two columns, 10 apart, from the upper left.
  RectTransform& grid = Rect(canvasNode, "Grid", {0, 0}, {200, 200});
  auto& g = grid.node().AddComponent<GridLayoutGroup>();
  g.cellSize = {50, 50};
  g.spacing = {10, 10};
  g.constraint = GridLayoutGroup::Constraint::FixedColumnCount;
  g.constraintCount = 2;
  std::vector<RectTransform*> cells;
  for (int i = 0; i < 5; ++i) cells.push_back(&Rect(&grid.node(), Format("g{0}", i), {0, 0}, {1, 1}));
  cells[3]->node().SetActive(false);  // inactive children take no cell
  ui().UpdateLayout();
  // Grid's upper-left corner: (540, 460).
  ExpectNear2(Corner(*cells[0], 1), {540, 460});
  ExpectNear2(Corner(*cells[1], 1), {600, 460});
  ExpectNear2(Corner(*cells[2], 1), {540, 400});
  ExpectNear2(Corner(*cells[4], 1), {600, 400});
}

// The pass lays out only what changed, layout groups and fitters included (whose inputs, public
// fields and their children's sizes, change unseen); what it skips sits where a full pass would
// put it.
TEST_F(UiLayoutTest, ThePassSkipsWhatDidNotChangeAndLaysOutWhatDid) {
  RectTransform& panel = Rect(canvasNode, "Panel", {0, 0}, {400, 400});
  std::vector<RectTransform*> rows, labels;
  for (int i = 0; i < 20; ++i) {
    RectTransform& row = Rect(&panel.node(), Format("row{0}", i), {0, 0}, {0, 20});
    row.SetAnchors({0, 1}, {1, 1});
    row.SetAnchoredPosition({0, -10.0f - 20.0f * static_cast<float>(i)});
    RectTransform& label = Rect(&row.node(), "label", {0, 0}, {-10, 0});
    label.SetAnchors({0, 0}, {1, 1});
    rows.push_back(&row);
    labels.push_back(&label);
  }
  ui().UpdateLayout();
  ui().UpdateLayout();
  EXPECT_EQ(ui().laidOutNodes(), 0u);

  // A resized panel: its rows and their labels follow.
  panel.SetSizeDelta({600, 400});
  ui().UpdateLayout();
  EXPECT_EQ(ui().laidOutNodes(), 42u);  // the canvas, the panel, its rows and their labels
  EXPECT_NEAR(labels[7]->rect().width, 590, 1e-3f);
  ExpectNear2(Corner(*labels[7], 1), {340 + 5, 560 - 140});
  ui().UpdateLayout();
  EXPECT_EQ(ui().laidOutNodes(), 0u);

  // Resized while a row is hidden, the row is laid out anew when shown again.
  rows[3]->node().SetActive(false);
  panel.SetSizeDelta({500, 400});
  ui().UpdateLayout();
  rows[3]->node().SetActive(true);
  ui().UpdateLayout();
  EXPECT_NEAR(labels[3]->rect().width, 490, 1e-3f);
  ExpectNear2(Corner(*labels[3], 1), {390 + 5, 560 - 60});
  // A row moved by code keeps its new place through the passes.
  rows[4]->node().SetLocalPosition(rows[4]->node().localPosition() + Vector3{0, 5, 0});
  ui().UpdateLayout();
  EXPECT_EQ(rows[4]->anchoredPosition(), Vector2(0, -90 + 5));

  // A group's field and a child's layout element, changed without a setter, take effect.
  RectTransform& bar = Rect(canvasNode, "Bar", {0, -300}, {400, 50});
  auto& h = bar.node().AddComponent<HorizontalLayoutGroup>();
  h.childControlWidth = true;
  h.childForceExpandWidth = false;
  RectTransform& a = Rect(&bar.node(), "a", {0, 0}, {1, 1});
  auto& ae = a.node().AddComponent<LayoutElement>();
  ae.preferredWidth = 50;
  RectTransform& b = Rect(&bar.node(), "b", {0, 0}, {1, 1});
  b.node().AddComponent<LayoutElement>().preferredWidth = 50;
  ui().UpdateLayout();
  ui().UpdateLayout();
  // Nothing it reads changed: nothing is laid out, the group included.
  EXPECT_EQ(ui().laidOutNodes(), 0u);
  ExpectNear2(Corner(b, 1), {440 + 50, 85});
  h.spacing = 10;
  ui().UpdateLayout();
  ExpectNear2(Corner(b, 1), {440 + 60, 85});
  ae.preferredWidth = 80;
  ui().UpdateLayout();
  ExpectNear2(Corner(b, 1), {440 + 90, 85});
  // A child moved by code goes back to its place in the group.
  b.node().SetLocalPosition(b.node().localPosition() + Vector3{30, 0, 0});
  ui().UpdateLayout();
  ExpectNear2(Corner(b, 1), {440 + 90, 85});
  // A child's text (its preferred width) written as a field moves the child after it; a fitter
  // follows its own text likewise, and a steady pass after each lays out nothing.
  auto& t = a.node().AddComponent<Text>();
  t.fontSize = 10;
  ae.preferredWidth = -1;
  t.text = "abcd";  // half a font size a character
  ui().UpdateLayout();
  ExpectNear2(Corner(b, 1), {440 + 20 + 10, 85});
  t.text = "abcdefgh";
  ui().UpdateLayout();
  ExpectNear2(Corner(b, 1), {440 + 40 + 10, 85});
  ui().UpdateLayout();  // the resized child is checked once
  ui().UpdateLayout();
  EXPECT_EQ(ui().laidOutNodes(), 0u);
  RectTransform& tag = Rect(canvasNode, "Tag", {0, 200}, {1, 1});
  auto& label = tag.node().AddComponent<Text>();
  label.fontSize = 10;
  label.text = "ab";
  auto& fit = tag.node().AddComponent<ContentSizeFitter>();
  fit.horizontalFit = ContentSizeFitter::FitMode::PreferredSize;
  ui().UpdateLayout();
  EXPECT_NEAR(tag.rect().width, 10, 1e-3f);
  label.text = "abcdef";
  ui().UpdateLayout();
  EXPECT_NEAR(tag.rect().width, 30, 1e-3f);
  ui().UpdateLayout();
  ui().UpdateLayout();
  EXPECT_EQ(ui().laidOutNodes(), 0u);
  fit.horizontalFit = ContentSizeFitter::FitMode::Unconstrained;
  fit.verticalFit = ContentSizeFitter::FitMode::PreferredSize;
  ui().UpdateLayout();
  EXPECT_NEAR(tag.rect().height, 12, 1e-3f);
}

// A camera 45 degrees over the ground, looking at the origin from 10 up and 10 back.
class TiltedCameraTest : public UiLayoutTest {
 protected:
  TiltedCameraTest() {
    Node* n = ctx.CreateNode("Cam");
    n->SetPosition({0, 10, -10});
    n->SetEulerAngles({45, 0, 0});
    cam = &n->AddComponent<Camera>();
    cam->orthographicSize = 5;
  }
  Vector2 Screen(Vector3 w) {
    Vector3 s = cam->WorldToScreenPoint(w);
    return {s.x, s.y};
  }
  Camera* cam;
};

TEST_F(TiltedCameraTest, ScreenCanvasWithCamera) {
  Node* cn = ctx.CreateNode("CamCanvas");
  auto& c = cn->AddComponent<Canvas>();
  c.renderMode = Canvas::RenderMode::ScreenSpaceCamera;
  c.SetWorldCamera(cam);
  c.planeDistance = 10;
  RectTransform& w = Rect(cn, "W", {100, 50}, {80, 40});
  w.node().AddComponent<Image>();
  ui().UpdateLayout();
  // The canvas faces the camera and maps one unit to one pixel.
  Vector3 wc[4];
  w.GetWorldCorners(wc);
  ExpectNear2(Screen(wc[0]), {700, 390});
  ExpectNear2(Screen(wc[2]), {780, 430});
  Vector2 local;
  ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(w, {745, 415}, cam, local));
  ExpectNear2(local, {5, 5});
  EXPECT_TRUE(RectTransformUtility::RectangleContainsScreenPoint(w, {779, 411}, cam));
  EXPECT_FALSE(RectTransformUtility::RectangleContainsScreenPoint(w, {781, 411}, cam));
  EXPECT_EQ(ui().Raycast({745, 415}).node.get(), &w.node());
  EXPECT_EQ(ui().Raycast({745, 415}).eventCamera.get(), cam);
}

TEST_F(TiltedCameraTest, WorldCanvasOnTheGround) {
  // A canvas lying on the ground: local x along world x, local y along world z, 100 units a metre.
  Node* cn = ctx.CreateNode("Ground");
  cn->SetEulerAngles({90, 0, 0});
  cn->SetLocalScale({0.01f, 0.01f, 0.01f});
  auto& c = cn->AddComponent<Canvas>();
  c.renderMode = Canvas::RenderMode::WorldSpace;
  c.SetWorldCamera(cam);
  RectTransform& root = c.rectTransform();
  root.SetSizeDelta({400, 200});
  RectTransform& child = Rect(cn, "Child", {100, 50}, {40, 40});
  child.node().AddComponent<Image>();
  ui().UpdateLayout();
  // Local (100, 50) is the world point (1, 0, 0.5).
  Vector2 s = Screen({1, 0, 0.5f});
  Vector2 local;
  ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(root, s, cam, local));
  ExpectNear2(local, {100, 50});
  ASSERT_TRUE(RectTransformUtility::ScreenPointToLocalPointInRectangle(child, s, cam, local));
  ExpectNear2(local, {0, 0});
  Vector3 world;
  ASSERT_TRUE(RectTransformUtility::ScreenPointToWorldPointInRectangle(child, s, cam, world));
  EXPECT_NEAR(world.x, 1, 1e-3f);
  EXPECT_NEAR(world.y, 0, 1e-3f);
  EXPECT_NEAR(world.z, 0.5f, 1e-3f);
  // The child shows foreshortened: 40 units deep on the ground cover 40 · 0.72 · sin 45 pixels.
  EXPECT_EQ(ui().Raycast(s).node.get(), &child.node());
  EXPECT_EQ(ui().Raycast(Screen({1, 0, 0.5f + 0.19f})).node.get(), &child.node());
  EXPECT_FALSE(ui().Raycast(Screen({1, 0, 0.5f + 0.21f})).isValid());
  EXPECT_FALSE(ui().Raycast(Screen({1.5f, 0, 0.5f})).isValid());
  // Without a camera a point converts as screen pixels.
  EXPECT_EQ(RectTransformUtility::WorldToScreenPoint(nullptr, {3, 4, 5}), Vector2(3, 4));
}

}  // namespace
}  // namespace engine
