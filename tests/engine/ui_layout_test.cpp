// Canvas scaling, anchors, layout groups and screen <-> rectangle conversions.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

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

// The canvas's first live scaler sets its factor: one added after it changes nothing, one destroyed
// during a frame no longer counts in that frame's passes, and without any the factor stays as set.
TEST_F(UiLayoutTest, TheFirstLiveScalerSetsTheFactor) {
  auto& first = canvasNode->AddComponent<CanvasScaler>();
  first.scaleFactor = 2;
  ui().UpdateLayout();
  EXPECT_FLOAT_EQ(canvas->scaleFactor(), 2);
  auto& second = canvasNode->AddComponent<CanvasScaler>();
  second.scaleFactor = 3;
  ui().UpdateLayout();
  EXPECT_FLOAT_EQ(canvas->scaleFactor(), 2);
  struct DestroysInFrame : Component {
    CanvasScaler* victim = nullptr;
    Canvas* canvas = nullptr;
    float seen = -1;
    void Update() override {
      if (!victim) return;
      context().Destroy(victim);
      victim = nullptr;
      context().Service<UISystem>().UpdateLayout();
      seen = canvas->scaleFactor();
    }
  };
  auto& killer = ctx.CreateNode("Killer")->AddComponent<DestroysInFrame>();
  killer.victim = &first;
  killer.canvas = canvas;
  Step();
  EXPECT_FLOAT_EQ(killer.seen, 3);
  ctx.Destroy(&second);
  canvas->SetScaleFactor(1.5f);
  ui().UpdateLayout();
  EXPECT_FLOAT_EQ(canvas->scaleFactor(), 1.5f);
  EXPECT_EQ(canvas->rectTransform().sizeDelta(), Vector2(1280 / 1.5f, 720 / 1.5f));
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

// A screen canvas placed over a seeded walk of changes to what placing reads (the screen, the
// scaler and its switch, the canvas's own factor, its pose with -0 and NaN among the values, its
// parent's pose, its rect transform's fields), mostly passes with nothing changed, comes out bit
// for bit as a canvas placed afresh from the same inputs.
TEST(UiLayoutWalkTest, SteadyScreenCanvasComesOutAsOnePlacedAfresh) {
  struct Screen : UiFixture {
    Node* holder = nullptr;
    CanvasScaler* scaler = nullptr;
    Screen() {
      holder = ctx.CreateNode("Holder");
      canvasNode->SetParent(holder);
      scaler = &canvasNode->AddComponent<CanvasScaler>();
    }
    // Every input of placing taken over from `o`, as it stands before a pass.
    void CopyInputs(Screen& o) {
      ctx.device().SetScreenSize(o.ctx.device().screenWidth(), o.ctx.device().screenHeight());
      scaler->scaleFactor = o.scaler->scaleFactor;
      scaler->SetEnabled(o.scaler->enabled());
      canvas->SetScaleFactor(o.canvas->scaleFactor());
      holder->SetLocalPosition(o.holder->localPosition());
      canvasNode->SetLocalPosition(o.canvasNode->localPosition());
      canvasNode->SetLocalScale(o.canvasNode->localScale());
      canvasNode->SetLocalRotation(o.canvasNode->localRotation());
      RectTransform &rt = canvas->rectTransform(), &ort = o.canvas->rectTransform();
      rt.SetAnchors(ort.anchorMin(), ort.anchorMax());
      rt.SetPivot(ort.pivot());
      rt.SetSizeDelta(ort.sizeDelta());
      rt.SetAnchoredPosition(ort.anchoredPosition());
    }
    std::vector<uint32_t> Outputs() {
      RectTransform& rt = canvas->rectTransform();
      const Vector3 p = canvasNode->localPosition(), sc = canvasNode->localScale();
      const Quaternion q = canvasNode->localRotation();
      const float f[] = {p.x, p.y, p.z, sc.x, sc.y, sc.z, q.x, q.y, q.z, q.w,
                         rt.anchorMin().x, rt.anchorMin().y, rt.anchorMax().x, rt.anchorMax().y, rt.pivot().x, rt.pivot().y,
                         rt.sizeDelta().x, rt.sizeDelta().y, rt.anchoredPosition().x, rt.anchoredPosition().y,
                         canvas->scaleFactor()};
      std::vector<uint32_t> out;
      for (float v : f) out.push_back(std::bit_cast<uint32_t>(v));
      return out;
    }
  };
  Screen steady;
  std::mt19937 rng(5);
  auto pick = [&](std::initializer_list<float> vs) { return *(vs.begin() + rng() % vs.size()); };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int step = 0; step < 600; ++step) {
    Node* n = steady.canvasNode;
    RectTransform& rt = steady.canvas->rectTransform();
    const int axis = static_cast<int>(rng() % 3);
    switch (rng() % 16) {
      case 0: steady.ctx.device().SetScreenSize(pick({1280, 1000, 640}), pick({720, 600})); break;
      case 1: steady.scaler->scaleFactor = pick({1, 2, 1.5f}); break;
      case 2: steady.scaler->SetEnabled(!steady.scaler->enabled()); break;
      case 3: steady.canvas->SetScaleFactor(pick({1, 3, 0.5f})); break;
      case 4: {
        Vector3 p = n->localPosition();
        (axis == 0 ? p.x : axis == 1 ? p.y : p.z) = pick({0.0f, -0.0f, 3, nan});
        n->SetLocalPosition(p);
        break;
      }
      case 5: {
        Vector3 s = n->localScale();
        (axis == 0 ? s.x : axis == 1 ? s.y : s.z) = pick({1, -0.0f, 2, nan});
        n->SetLocalScale(s);
        break;
      }
      case 6: n->SetLocalRotation(rng() % 2 ? Quaternion::identity() : Quaternion::Euler(0, 0, 30)); break;
      case 7: steady.holder->SetLocalPosition({pick({0, -0.0f, 5}), pick({0, 7}), pick({0, -0.0f})}); break;
      case 8: rt.SetSizeDelta({pick({3, 100}), pick({-0.0f, 4})}); break;
      case 9: rt.SetAnchoredPosition({pick({0, -0.0f, 7}), pick({0, 2})}); break;
      case 10: rt.SetAnchors({pick({0, 0.5f}), 0}, {pick({0, 1}), pick({0, -0.0f})}); break;
      case 11: rt.SetPivot({pick({0.5f, 0}), pick({0.5f, -0.0f})}); break;
      default: break;  // most passes find the canvas as they left it
    }
    Screen fresh;
    fresh.CopyInputs(steady);
    steady.ui().UpdateLayout();
    fresh.ui().UpdateLayout();
    ASSERT_EQ(steady.Outputs(), fresh.Outputs()) << "step " << step;
  }
}

// A canvas keeps its rect transform between passes; one destroyed, or asked to be during a frame,
// is never handed out again: the canvas makes a new one and places it.
TEST_F(UiLayoutTest, ACanvasWhoseRectTransformGoesMakesANewOne) {
  ui().UpdateLayout();
  Ref<RectTransform> first(&canvas->rectTransform());
  struct DestroysInFrame : Component {
    Canvas* canvas = nullptr;
    bool handedDoomed = true;
    void Update() override {
      if (!canvas) return;
      context().Destroy(&canvas->rectTransform());
      handedDoomed = canvas->rectTransform().destroyRequested();
      canvas = nullptr;
    }
  };
  auto& killer = ctx.CreateNode("Killer")->AddComponent<DestroysInFrame>();
  killer.canvas = canvas;
  Step();
  EXPECT_FALSE(killer.handedDoomed);
  EXPECT_FALSE(first);
  Ref<RectTransform> second(&canvas->rectTransform());
  ctx.Destroy(second.get());  // outside a frame: gone at once
  EXPECT_FALSE(second);
  ui().UpdateLayout();
  RectTransform& third = canvas->rectTransform();
  EXPECT_FALSE(third.destroyRequested());
  EXPECT_EQ(&third.node(), canvasNode);
  EXPECT_EQ(third.sizeDelta(), Vector2(1280, 720));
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

// Heads of roles (world canvases under nodes without a rect transform) are mostly found as they
// were left; whatever changes in or around one, the pass places everything where a pass that lays
// out every node anew does.
TEST_F(UiLayoutTest, WorldCanvasesAndMovedNodesComeOutAsAFullRelayout) {
  std::vector<RectTransform*> all;
  auto add = [&](RectTransform& rt) -> RectTransform& {
    all.push_back(&rt);
    return rt;
  };
  struct Head {
    Node* role;
    Canvas* canvas;
    RectTransform *bar, *fill, *row, *a, *b;
    LayoutElement* ae;
  };
  auto makeHead = [&](const std::string& name, Vector3 at) {
    Head h{};
    h.role = ctx.CreateNode(name);
    h.role->SetPosition(at);
    Node* hn = ctx.CreateNode("Head", h.role);
    h.canvas = &hn->AddComponent<Canvas>();
    h.canvas->renderMode = Canvas::RenderMode::WorldSpace;
    RectTransform& root = add(h.canvas->rectTransform());
    root.SetAnchors({0, 0}, {0, 0});
    root.SetSizeDelta({200, 60});
    root.SetAnchoredPosition({0, 150});
    h.bar = &add(Rect(hn, "Bar", {0, -10}, {-20, -40}));
    h.bar->SetAnchors({0, 0}, {1, 1});
    h.fill = &add(Rect(&h.bar->node(), "Fill", {0, 0}, {0, 0}));
    h.fill->SetAnchors({0, 0}, {0.5f, 1});
    h.row = &add(Rect(hn, "Row", {0, 20}, {180, 20}));
    auto& g = h.row->node().AddComponent<HorizontalLayoutGroup>();
    g.childControlWidth = true;
    g.childForceExpandWidth = false;
    h.a = &add(Rect(&h.row->node(), "a", {0, 0}, {1, 1}));
    h.ae = &h.a->node().AddComponent<LayoutElement>();
    h.ae->preferredWidth = 40;
    h.b = &add(Rect(&h.row->node(), "b", {0, 0}, {1, 1}));
    h.b->node().AddComponent<LayoutElement>().preferredWidth = 30;
    return h;
  };
  Head h1 = makeHead("Role1", {1, 0, 2}), h2 = makeHead("Role2", {-3, 0, 1});
  RectTransform& panel = add(Rect(canvasNode, "Panel", {0, 0}, {400, 300}));
  // Empty at first: a head put under it is laid out in a rectangle like the one of no parent.
  RectTransform& holder = add(Rect(ctx.CreateNode("Loose"), "Holder", {0, 0}, {0, 0}));
  // A world canvas inside the screen one: laid out as part of it, never as a root.
  RectTransform& nested = add(Rect(&panel.node(), "Nested", {10, 10}, {80, 40}));
  nested.node().AddComponent<Canvas>().renderMode = Canvas::RenderMode::WorldSpace;
  RectTransform& nestedChild = add(Rect(&nested.node(), "NestedChild", {0, 0}, {-10, -10}));
  nestedChild.SetAnchors({0, 0}, {1, 1});

  struct Placed {
    Vector3 local;
    engine::Rect rect;
  };
  auto snapshot = [&] {
    std::vector<Placed> out;
    for (RectTransform* rt : all) out.push_back({rt->node().localPosition(), rt->rect()});
    return out;
  };
  auto expectAsFull = [&](const char* step) {
    ui().UpdateLayout();
    const std::vector<Placed> passed = snapshot();
    for (RectTransform* rt : all) rt->node().MarkLayoutDirty();
    ui().UpdateLayout();
    const std::vector<Placed> full = snapshot();
    for (size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(std::string(step) + ": " + all[i]->node().name());
      EXPECT_EQ(passed[i].local, full[i].local);
      EXPECT_EQ(passed[i].rect.x, full[i].rect.x);
      EXPECT_EQ(passed[i].rect.width, full[i].rect.width);
      EXPECT_EQ(passed[i].rect.height, full[i].rect.height);
    }
  };
  ui().UpdateLayout();
  ui().UpdateLayout();
  EXPECT_EQ(ui().laidOutNodes(), 0u);
  EXPECT_EQ(h1.b->node().localPosition().x, -90 + 40 + 15);

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"fill resized", [&] { h1.fill->SetAnchors({0, 0}, {0.25f, 1}); }},
      {"bar moved by code", [&] { h2.bar->node().SetLocalPosition({5, -12, 0}); }},
      {"role moved", [&] { h1.role->SetPosition({4, 0, 4}); }},
      {"element field without a setter", [&] { h2.ae->preferredWidth = 70; }},
      {"head put under a rect transform", [&] { h1.canvas->node().SetParent(&holder.node(), false); }},
      {"that parent resized", [&] { holder.SetSizeDelta({500, 120}); }},
      {"that parent's field without a setter", [&] {
         EXPECT_EQ(h1.canvas->node().localPosition(), Vector3(-250, 90, 0)) << "at the holder's lower left";
         h1.ae->preferredWidth = 10;
       }},
      {"head taken back out", [&] { h1.canvas->node().SetParent(h1.role, false); }},
      {"head hidden and its bar resized", [&] {
         h2.canvas->node().SetActive(false);
         h2.bar->SetSizeDelta({-40, -30});
       }},
      {"head shown again", [&] { h2.canvas->node().SetActive(true); }},
      {"head canvas off and its row moved", [&] {
         h2.canvas->SetEnabled(false);
         h2.row->SetAnchoredPosition({3, 25});
       }},
      {"head canvas on again", [&] { h2.canvas->SetEnabled(true); }},
      {"nested canvas moved out to a role", [&] { nested.node().SetParent(h2.role, false); }},
      {"head moved into the screen canvas", [&] { h1.canvas->node().SetParent(&panel.node(), false); }},
      {"panel resized", [&] { panel.SetSizeDelta({600, 200}); }},
      {"head drawn as an overlay", [&] { h2.canvas->renderMode = Canvas::RenderMode::ScreenSpaceOverlay; }},
      {"and back in the world", [&] { h2.canvas->renderMode = Canvas::RenderMode::WorldSpace; }},
  };
  for (const Step& s : steps) {
    s.change();
    expectAsFull(s.name);
  }
  // The row's second child follows the first one's preferred width, changed without a setter;
  // the head taken into the resized panel stands at its lower left corner.
  EXPECT_EQ(h1.b->node().localPosition().x, -90 + 10 + 15);
  EXPECT_EQ(h1.canvas->node().localPosition(), Vector3(-300, -100 + 150, 0));
}

// Icons moved on a map in the rectangle the map gives them leave the pass nothing to do; moved
// under a layout group, in another rectangle, under a closed frame or with something above them
// changed, they come out, bit for bit, where a pass that lays out every node anew puts them.
TEST_F(UiLayoutTest, IconsMovedInTheirParentsRectangleComeOutAsAFullRelayout) {
  struct Icon {
    RectTransform* rt;
    bool alive;
  };
  std::vector<Icon> icons;
  std::vector<RectTransform*> all;
  auto add = [&](RectTransform& rt) -> RectTransform& {
    all.push_back(&rt);
    return rt;
  };
  auto icon = [&](RectTransform& parent, const std::string& name) {
    icons.push_back({&add(Rect(&parent.node(), name, {0, 0}, {8, 8})), true});
  };
  RectTransform& frame = add(Rect(canvasNode, "Frame", {300, 100}, {220, 220}));
  RectTransform& map = add(Rect(&frame.node(), "Map", {0, 0}, {200, 200}));
  for (int i = 0; i < 5; ++i) icon(map, "m" + std::to_string(i));
  RectTransform& closedFrame = add(Rect(canvasNode, "ClosedFrame", {0, 0}, {620, 620}));
  RectTransform& closedMap = add(Rect(&closedFrame.node(), "ClosedMap", {0, 0}, {600, 600}));
  for (int i = 0; i < 4; ++i) icon(closedMap, "c" + std::to_string(i));
  // A group places its children: one moved goes back.
  RectTransform& bar = add(Rect(canvasNode, "Bar", {0, -300}, {400, 40}));
  bar.node().AddComponent<HorizontalLayoutGroup>().childForceExpandWidth = false;
  icon(bar, "g0");
  icon(bar, "g1");
  // A fitter above a map: it is laid out again when anything under it is.
  RectTransform& fitted = add(Rect(canvasNode, "Fitted", {-300, 100}, {100, 100}));
  fitted.node().AddComponent<ContentSizeFitter>();
  RectTransform& fittedMap = add(Rect(&fitted.node(), "FittedMap", {0, 0}, {80, 80}));
  icon(fittedMap, "f0");
  // A role's head: a world canvas under a node without a rect transform.
  Node* role = ctx.CreateNode("Role");
  Node* headNode = ctx.CreateNode("Head", role);
  auto& head = headNode->AddComponent<Canvas>();
  head.renderMode = Canvas::RenderMode::WorldSpace;
  RectTransform& headRt = add(head.rectTransform());
  headRt.SetSizeDelta({120, 40});
  RectTransform& headMap = add(Rect(headNode, "HeadMap", {0, 10}, {100, 20}));
  icon(headMap, "h0");
  icon(headMap, "h1");

  struct Placed {
    Vector3 local;
    engine::Rect rect;
    Vector2 anchored;
  };
  auto snapshot = [&] {
    std::vector<Placed> out;
    for (RectTransform* rt : all) out.push_back({rt->node().localPosition(), rt->rect(), rt->anchoredPosition()});
    return out;
  };
  auto expectAsFull = [&](int step) {
    ui().UpdateLayout();
    const std::vector<Placed> passed = snapshot();
    for (RectTransform* rt : all) rt->node().MarkLayoutDirty();
    ui().UpdateLayout();
    const std::vector<Placed> full = snapshot();
    for (size_t i = 0; i < all.size(); ++i) {
      SCOPED_TRACE(std::to_string(step) + ": " + all[i]->node().name());
      EXPECT_EQ(std::memcmp(&passed[i], &full[i], sizeof(Placed)), 0)
          << passed[i].local.x << "," << passed[i].local.y << " / " << full[i].local.x << "," << full[i].local.y;
    }
  };
  ui().UpdateLayout();
  ui().UpdateLayout();
  EXPECT_EQ(ui().laidOutNodes(), 0u);

  std::mt19937 rng(5);
  std::uniform_real_distribution<float> spot(-120, 120), chance(0, 1);
  auto pick = [&]() -> Icon& {
    for (;;) {
      Icon& k = icons[std::uniform_int_distribution<size_t>(0, icons.size() - 1)(rng)];
      if (k.alive) return k;
    }
  };
  int passFree = 0;
  for (int step = 0; step < 300; ++step) {
    // One to three moves between passes, mostly in the parent's own rectangle.
    for (int m = 1 + static_cast<int>(chance(rng) * 3); m > 0; --m) {
      Icon& k = pick();
      engine::Rect in = k.rt->parentRect();
      // A rectangle the pass would not give it (under the closed frame too: the pass that lays it
      // out once the frame opens puts it back).
      if (chance(rng) < 0.15f) in.width += 10;
      k.rt->SetAnchoredPositionIn({spot(rng), spot(rng)}, in);
    }
    const float roll = chance(rng);
    if (roll < 0.06f) {
      closedFrame.node().SetActive(!closedFrame.node().activeSelf());
    } else if (roll < 0.10f) {
      map.SetSizeDelta({chance(rng) < 0.5f ? 200.0f : 240.0f, 200});
    } else if (roll < 0.13f) {
      closedMap.SetSizeDelta({chance(rng) < 0.5f ? 600.0f : 500.0f, 600});  // resized while closed, too
    } else if (roll < 0.16f) {
      Icon& k = pick();
      k.rt->node().SetLocalPosition(k.rt->node().localPosition() + Vector3{3, -3, 0});
    } else if (roll < 0.19f) {
      role->SetPosition({chance(rng), 0, chance(rng)});
    } else if (roll < 0.21f) {
      Icon& k = pick();
      if (&k == &icons[1]) continue;
      k.alive = false;
      all.erase(std::find(all.begin(), all.end(), k.rt));
      ctx.Destroy(&k.rt->node());
      Step();
    } else if (roll < 0.24f) {
      icon(chance(rng) < 0.5f ? map : closedMap, "new" + std::to_string(step));
    } else if (roll < 0.26f) {
      frame.node().SetActive(false);
      Icon& k = icons[0];
      if (k.alive) k.rt->SetAnchoredPositionIn({spot(rng), spot(rng)}, k.rt->parentRect());
      frame.node().SetActive(true);
    }
    expectAsFull(step);
    // A move in the parent's rectangle on the open map alone: nothing to lay out.
    if (icons[1].alive) {
      icons[1].rt->SetAnchoredPositionIn({spot(rng), spot(rng)}, map.rect());
      ui().UpdateLayout();
      if (ui().laidOutNodes() == 0) ++passFree;
    }
  }
  EXPECT_GT(passFree, 250);
}

// A size set with the parent's rectangle given leaves, bit for bit, what the one that asks up the
// chain leaves (the rect transform's fields, the node's place, its layout mark, and after a pass
// again), for anchors meeting and apart, pivots, sizes unchanged, new, -0 and NaN, a node moved by
// hand before the set and one not yet placed.
TEST_F(UiLayoutTest, ASizeSetInTheParentsRectangleIsAsOneAskedUpTheChain) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Anchors {
    Vector2 min, max;
  };
  const Anchors anchors[] = {{{0.5f, 0.5f}, {0.5f, 0.5f}}, {{0, 0}, {0, 0}}, {{0, 0}, {1, 1}}, {{0.2f, 0}, {0.2f, 1}}};
  const Vector2 pivots[] = {{0.5f, 0.5f}, {0, 1}};
  const Vector2 sizes[] = {{40, 40}, {40, 25}, {-0.0f, 40}, {nan, 40}, {-30, 0}};
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  RectTransform& holder = Rect(canvasNode, "Holder", {10, -20}, {300, 200});
  holder.SetPivot({0.25f, 0.75f});
  int cases = 0;
  for (const Anchors& a : anchors)
    for (Vector2 pivot : pivots)
      for (Vector2 size : sizes)
        for (int moved = 0; moved < 3; ++moved) {
          SCOPED_TRACE(cases);
          RectTransform* twins[2];
          for (RectTransform*& rt : twins) {
            rt = &Rect(&holder.node(), "Twin", {}, {40, 40});
            rt->SetAnchors(a.min, a.max);
            rt->SetPivot(pivot);
            if (moved != 2) rt->SetAnchoredPosition({7, -3});
          }
          ui().UpdateLayout();
          for (RectTransform* rt : twins)
            if (moved == 1) rt->node().SetLocalPosition(rt->node().localPosition() + Vector3{2, 5, 0});
          twins[0]->SetSizeDelta(size);
          twins[1]->SetSizeDeltaIn(size, twins[1]->parentRect());
          EXPECT_TRUE(twins[0]->state() == twins[1]->state());
          EXPECT_TRUE(same(twins[0]->node().localPosition(), twins[1]->node().localPosition()));
          EXPECT_EQ(twins[0]->node().layoutDirty(), twins[1]->node().layoutDirty());
          ui().UpdateLayout();
          EXPECT_TRUE(twins[0]->state() == twins[1]->state());
          EXPECT_TRUE(same(twins[0]->node().localPosition(), twins[1]->node().localPosition()));
          for (RectTransform* rt : twins) ctx.Destroy(&rt->node());
          Step();
          ++cases;
        }
  EXPECT_EQ(cases, 4 * 2 * 5 * 3);
}

// Changes under a hidden node take effect when it is shown: a child resized while hidden moves
// the children anchored to its corners once the pass lays it out again, as a full pass would.
TEST_F(UiLayoutTest, ChangesUnderAHiddenNodeShowWhenItIsShown) {
  RectTransform& frame = Rect(canvasNode, "Frame", {0, 0}, {300, 300});
  RectTransform& map = Rect(&frame.node(), "Map", {0, 0}, {200, 200});
  RectTransform& pin = Rect(&map.node(), "Pin", {0, 0}, {10, 10});
  pin.SetAnchors({1, 1}, {1, 1});
  RectTransform& other = Rect(&frame.node(), "Other", {50, 50}, {20, 20});
  RectTransform& icon = Rect(&other.node(), "Icon", {0, 0}, {4, 4});
  ui().UpdateLayout();
  EXPECT_EQ(pin.node().localPosition(), Vector3(100, 100, 0));
  frame.node().SetActive(false);
  ui().UpdateLayout();
  map.SetSizeDelta({240, 200});
  ui().UpdateLayout();
  // A move elsewhere under the hidden frame, in the rectangle the pass gives it.
  icon.SetAnchoredPositionIn({3, 4}, other.rect());
  ui().UpdateLayout();
  EXPECT_EQ(pin.node().localPosition(), Vector3(100, 100, 0)) << "hidden: not laid out";
  frame.node().SetActive(true);
  ui().UpdateLayout();
  EXPECT_EQ(pin.node().localPosition(), Vector3(120, 100, 0));
  EXPECT_EQ(icon.node().localPosition(), Vector3(3, 4, 0));
  ui().UpdateLayout();  // the moved pin is checked once
  ui().UpdateLayout();
  EXPECT_EQ(ui().laidOutNodes(), 0u);
}

// A role's head canvas is switched off while the role cannot be seen: what changes under it is
// laid out once it is back on, not while it is off.
TEST_F(UiLayoutTest, ASwitchedOffWorldCanvasIsLaidOutWhenSwitchedOn) {
  Node* role = ctx.CreateNode("Role");
  Node* head = ctx.CreateNode("Head", role);
  auto& hc = head->AddComponent<Canvas>();
  hc.renderMode = Canvas::RenderMode::WorldSpace;
  hc.rectTransform().SetSizeDelta({120, 40});
  RectTransform& bar = Rect(head, "Bar", {0, 0}, {20, 10});
  bar.SetAnchors({1, 1}, {1, 1});
  ui().UpdateLayout();
  EXPECT_EQ(bar.node().localPosition(), Vector3(60, 20, 0));
  hc.SetEnabled(false);
  hc.rectTransform().SetSizeDelta({200, 40});
  ui().UpdateLayout();
  EXPECT_EQ(bar.node().localPosition(), Vector3(60, 20, 0)) << "switched off: not laid out";
  hc.SetEnabled(true);
  ui().UpdateLayout();
  EXPECT_EQ(bar.node().localPosition(), Vector3(100, 20, 0));
}

// What the walks compare of every rect transform they hold, bit for bit.
struct Placed {
  Vector3 local;
  engine::Rect rect;
  Vector2 anchored;
};
template <class World>
std::vector<Placed> PlacesOf(World& w) {
  Context::Scope s(w.ctx);
  std::vector<Placed> out;
  for (auto& r : w.rts) {
    RectTransform* rt = r.get();
    out.push_back(rt ? Placed{rt->node().localPosition(), rt->rect(), rt->anchoredPosition()} : Placed{});
  }
  return out;
}
// One frame's layout of both walks' worlds (a by the pass, b in full), every place compared.
template <class World>
void LayOutBothAndCompare(World& a, World& b, int frame, int& laidOut) {
  {
    Context::Scope s(a.ctx);
    a.ui().UpdateLayout();
    laidOut += static_cast<int>(a.ui().laidOutNodes());
  }
  {
    Context::Scope s(b.ctx);
    b.FullLayout();
  }
  const std::vector<Placed> pa = PlacesOf(a), pb = PlacesOf(b);
  ASSERT_EQ(pa.size(), pb.size());
  for (size_t i = 0; i < pa.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(frame) + ": " + (a.rts[i].get() ? a.rts[i]->node().name() : "gone"));
    EXPECT_EQ(std::memcmp(&pa[i], &pb[i], sizeof(Placed)), 0)
        << pa[i].local.x << "," << pa[i].local.y << " " << pa[i].rect.width << "x" << pa[i].rect.height << " / "
        << pb[i].local.x << "," << pb[i].local.y << " " << pb[i].rect.width << "x" << pb[i].rect.height;
  }
}

// Two copies of a HUD-like screen (groups, fitters, texts, a hidden map with icons, a role's
// head) take the same seeded changes; every frame one is laid out by the pass, the other with
// every node marked, and every rectangle and place comes out the same bit for bit.
TEST(UiLayoutWalkTest, HudTreesComeOutAsAFullLayoutEveryFrame) {
  struct World : UiFixture {
    std::vector<Ref<Node>> nodes;  // every node below the canvas, in making order
    std::vector<Ref<RectTransform>> rts;
    std::vector<Ref<Text>> texts;
    std::vector<Ref<LayoutGroup>> groups;
    std::vector<Ref<LayoutElement>> elements;
    std::vector<Ref<ContentSizeFitter>> fitters;
    Node* role = nullptr;
    Ref<Node> mapFrame, head;
    Ref<RectTransform> map, headBar;  // under the nodes hidden most: their children hang at their corners
    Ref<RectTransform> key;           // beside the map in its frame, moved as icons are
    std::vector<Ref<Node>> kept;      // those, their corner children and the map's frame: never moved out or destroyed
    bool Kept(const Node* n) const {
      return std::any_of(kept.begin(), kept.end(), [n](const Ref<Node>& k) { return k.get() == n; });
    }
    RectTransform& Add(Node* parent, const std::string& name, Vector2 pos, Vector2 size, Vector2 anchor = {0.5f, 0.5f}) {
      RectTransform& rt = Rect(parent, name, pos, size);
      rt.SetAnchors(anchor, anchor);
      nodes.emplace_back(&rt.node());
      rts.emplace_back(&rt);
      return rt;
    }
    Text& Label(RectTransform& rt, const std::string& s) {
      auto& t = rt.node().AddComponent<Text>();
      t.fontSize = 10;
      t.text = s;
      texts.emplace_back(&t);
      return t;
    }
    World() {
      RectTransform& panel = Add(canvasNode, "Panel", {0, 0}, {400, 300});
      RectTransform& list = Add(&panel.node(), "List", {-100, 0}, {160, 260});
      auto& v = list.node().AddComponent<VerticalLayoutGroup>();
      v.childControlWidth = v.childControlHeight = true;
      v.childForceExpandHeight = false;
      v.spacing = 2;
      v.padding = {4, 4, 6, 6};
      groups.emplace_back(&v);
      for (int i = 0; i < 5; ++i) {
        RectTransform& row = Add(&list.node(), "Row" + std::to_string(i), {0, 0}, {10, 10});
        Label(row, std::string(static_cast<size_t>(i + 1), 'x'));
        if (i % 2 == 0) {
          auto& e = row.node().AddComponent<LayoutElement>();
          e.minHeight = 12;
          elements.emplace_back(&e);
        }
        Add(&row.node(), "Mark" + std::to_string(i), {-2, -2}, {6, 6}, {1, 1});
      }
      RectTransform& bar = Add(&panel.node(), "Bar", {80, 120}, {220, 30});
      auto& h = bar.node().AddComponent<HorizontalLayoutGroup>();
      h.childControlWidth = true;
      h.childForceExpandWidth = false;
      groups.emplace_back(&h);
      for (int i = 0; i < 3; ++i) Label(Add(&bar.node(), "Item" + std::to_string(i), {0, 0}, {1, 1}), "ab");
      RectTransform& grid = Add(&panel.node(), "Grid", {80, -40}, {200, 150});
      auto& g = grid.node().AddComponent<GridLayoutGroup>();
      g.cellSize = {40, 40};
      g.spacing = {4, 4};
      groups.emplace_back(&g);
      for (int i = 0; i < 5; ++i) Add(&grid.node(), "Cell" + std::to_string(i), {0, 0}, {1, 1});
      RectTransform& tag = Add(canvasNode, "Tag", {300, 200}, {1, 20});
      Label(tag, "tag");
      auto& fit = tag.node().AddComponent<ContentSizeFitter>();
      fit.horizontalFit = ContentSizeFitter::FitMode::PreferredSize;
      fitters.emplace_back(&fit);
      Add(&tag.node(), "Corner", {0, 0}, {4, 4}, {1, 0});
      // The big map: hidden at first, its icons moved in the map's rectangle as a minimap does.
      RectTransform& frame = Add(canvasNode, "Frame", {0, 0}, {620, 620});
      RectTransform& map = Add(&frame.node(), "Map", {0, 0}, {-20, -20});
      map.SetAnchors({0, 0}, {1, 1});
      for (int i = 0; i < 4; ++i) Add(&map.node(), "Icon" + std::to_string(i), {0, 0}, {8, 8});
      RectTransform& pin = Add(&map.node(), "Pin", {5, -5}, {6, 6}, {0, 1});
      RectTransform& legend = Add(&frame.node(), "Legend", {0, -290}, {200, 20});
      key = Ref<RectTransform>(&Add(&legend.node(), "Key", {0, 0}, {8, 8}));
      frame.node().SetActive(false);
      mapFrame = Ref<Node>(&frame.node());
      this->map = Ref<RectTransform>(&map);
      // A role's head: a world canvas under a node without a rect transform.
      role = ctx.CreateNode("Role");
      Node* head = ctx.CreateNode("Head", role);
      auto& hc = head->AddComponent<Canvas>();
      hc.renderMode = Canvas::RenderMode::WorldSpace;
      hc.rectTransform().SetSizeDelta({120, 40});
      nodes.emplace_back(head);
      rts.emplace_back(&hc.rectTransform());
      RectTransform& hb = Add(head, "HeadBar", {0, 0}, {-10, -20});
      hb.SetAnchors({0, 0}, {1, 1});
      this->head = Ref<Node>(head);
      headBar = Ref<RectTransform>(&hb);
      RectTransform& fill = Add(&hb.node(), "Fill", {0, 0}, {4, 4}, {1, 1});
      for (Node* k : {&frame.node(), &map.node(), &pin.node(), &legend.node(), &key->node(), head, &hb.node(), &fill.node()})
        kept.emplace_back(k);
    }
    // Marks every node, so the pass lays out the whole tree anew.
    void FullLayout() {
      canvasNode->MarkLayoutDirty();
      for (auto& n : nodes)
        if (Node* p = n.get()) p->MarkLayoutDirty();
      ui().UpdateLayout();
    }
    void Prune() {
      auto gone = [](const auto& r) { return !r.get(); };
      std::erase_if(nodes, gone);
      std::erase_if(rts, gone);
      std::erase_if(texts, gone);
      std::erase_if(groups, gone);
      std::erase_if(elements, gone);
      std::erase_if(fitters, gone);
    }
  };
  World a, b;  // a: the pass as it runs; b: laid out anew every frame
  std::mt19937 rng(11);
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto chance = [&] { return std::uniform_real_distribution<float>(0, 1)(rng); };
  const Vector2 sizes[] = {{0, 0}, {10, 10}, {40, 24}, {-20, -20}, {120, 30}, {-0.0f, 8}};
  const Vector2 anchors[] = {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 1}, {1, 0}};
  int hiddenShown = 0, laidOut = 0;
  const int frames = 1500;
  for (int frame = 0; frame < frames; ++frame) {
    // The same change to both copies: what to change is drawn once, then done in each.
    for (int m = 1 + static_cast<int>(chance() * 3); m > 0; --m) {
      const int what = static_cast<int>(chance() * 17);
      const size_t ni = below(a.nodes.size()), ri = below(a.rts.size()), nj = below(a.nodes.size());
      const size_t ti = a.texts.empty() ? 0 : below(a.texts.size()), gi = a.groups.empty() ? 0 : below(a.groups.size());
      const size_t ei = a.elements.empty() ? 0 : below(a.elements.size());
      const Vector2 size = sizes[below(std::size(sizes))], anchor = anchors[below(std::size(anchors))];
      const Vector2 spot{std::floor(chance() * 80 - 40), std::floor(chance() * 80 - 40)};
      const std::string text(below(12), 'y');
      const float roll = chance();
      const bool flip = chance() < 0.5f;
      for (World* w : {&a, &b}) {
        Context::Scope s(w->ctx);
        Node* n = w->nodes[ni].get();
        RectTransform* rt = w->rts[ri].get();
        Text* t = w->texts.empty() ? nullptr : w->texts[ti].get();
        LayoutGroup* g = w->groups.empty() ? nullptr : w->groups[gi].get();
        LayoutElement* e = w->elements.empty() ? nullptr : w->elements[ei].get();
        if (!n || !rt) continue;
        switch (what) {
          case 0:
            if (t) t->text = text;
            break;
          case 1:
          case 2: {  // the map and the head open and close most
            Node* target = roll < 0.4f ? w->mapFrame.get() : roll < 0.6f ? w->head.get() : n;
            if (target) target->SetActive(!target->activeSelf());
            break;
          }
          case 3: {
            RectTransform* to = roll < 0.3f ? w->map.get() : roll < 0.45f ? w->headBar.get() : rt;
            if (to) to->SetSizeDelta(size);
            break;
          }
          case 4: rt->SetAnchors(anchor, flip ? anchor : Vector2{1, 1}); break;
          case 5: rt->node().SetLocalPosition(rt->node().localPosition() + Vector3{spot.x, spot.y, 0}); break;
          case 6: {
            if (!g) break;
            g->padding.left = static_cast<int>(spot.x) / 4;
            g->childAlignment = flip ? TextAnchor::MiddleCenter : TextAnchor::UpperLeft;
            if (auto* hv = dynamic_cast<HorizontalOrVerticalLayoutGroup*>(g)) {
              hv->spacing = roll * 8;
              if (roll < 0.3f) hv->childControlWidth = !hv->childControlWidth;
            }
            break;
          }
          case 7:
            if (e) {
              if (roll < 0.3f) e->ignoreLayout = !e->ignoreLayout;
              else if (roll < 0.5f) e->SetEnabled(!e->enabled());
              else e->preferredWidth = flip ? -1 : spot.x + 50;
            }
            break;
          case 8:
            if (ContentSizeFitter* f = w->fitters.empty() ? nullptr : w->fitters[0].get())
              f->verticalFit = flip ? ContentSizeFitter::FitMode::PreferredSize : ContentSizeFitter::FitMode::Unconstrained;
            break;
          case 9: {  // re-parented, never under itself
            Node* to = w->nodes[nj].get();
            if (to && to != n && !to->IsChildOf(n) && !w->Kept(n)) n->SetParent(roll < 0.2f ? w->canvasNode : to, flip);
            break;
          }
          case 10: n->SetSiblingIndex(flip ? 0 : 99); break;
          case 11:  // destroyed mid-frame: the pass sees it asked to go
            if (w->Kept(n) || w->Kept(&rt->node())) break;
            if (roll < 0.3f && w->nodes.size() > 12) w->ctx.Destroy(n);
            else if (roll < 0.4f) w->ctx.Destroy(rt);
            break;
          case 12: w->Add(n, "New", spot, {8, 8}); break;
          case 13: {  // moved as a minimap moves its icons: in the rectangle the pass gives it, or not
            RectTransform* to = flip && w->key.get() ? w->key.get() : rt;
            to->SetAnchoredPositionIn(spot, roll < 0.8f ? to->parentRect() : engine::Rect{0, 0, 10, 10});
            break;
          }
          case 14: w->role->SetPosition({spot.x, 0, spot.y}); break;
          case 15:  // the map resized, open or closed
            if (RectTransform* m = w->map.get()) m->SetSizeDelta(size);
            break;
          case 16:  // and the key beside it moved in its rectangle
            if (RectTransform* k = w->key.get()) k->SetAnchoredPositionIn(spot, k->parentRect());
            break;
        }
      }
    }
    LayOutBothAndCompare(a, b, frame, laidOut);
    if (::testing::Test::HasFailure()) return;
    if (Node* f = a.mapFrame.get(); f && f->activeSelf()) ++hiddenShown;
    for (World* w : {&a, &b}) {
      Context::Scope s(w->ctx);
      w->Step();
      w->Prune();
    }
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    ASSERT_EQ(a.rts.size(), b.rts.size());
  }
  // The walk went through both the open and the closed map, and the pass skipped most of the tree.
  EXPECT_GT(hiddenShown, frames / 8);
  EXPECT_LT(hiddenShown, frames * 7 / 8);
  EXPECT_LT(laidOut, frames * 20);
}

// Roles' heads (world canvases) as a match keeps them: shown, hidden, switched off, resized,
// moved between roles, under a rect transform and into the screen canvas, drawn as an overlay and
// back, destroyed and made again, and under a role that takes a rect transform of its own. Two
// copies take the same seeded changes; one is laid out by the pass (which passes over the heads it
// found unchanged without looking at them), the other with every node marked, and every rectangle
// and place comes out the same bit for bit.
TEST(UiLayoutWalkTest, RoleHeadsComeOutAsAFullLayoutEveryFrame) {
  struct World : UiFixture {
    std::vector<Ref<Node>> nodes, roles, heads;
    std::vector<Ref<RectTransform>> rts;
    Ref<Node> holder, panel;
    RectTransform& Add(Node* parent, const std::string& name, Vector2 pos, Vector2 size, Vector2 a0, Vector2 a1) {
      RectTransform& rt = Rect(parent, name, pos, size);
      rt.SetAnchors(a0, a1);
      nodes.emplace_back(&rt.node());
      rts.emplace_back(&rt);
      return rt;
    }
    void MakeHead(Node* role) {
      Node* head = ctx.CreateNode("Head", role);
      auto& hc = head->AddComponent<Canvas>();
      hc.renderMode = Canvas::RenderMode::WorldSpace;
      // At its parent's lower left: a parent's rectangle, once it has one, moves it.
      hc.rectTransform().SetAnchors({0, 0}, {0, 0});
      hc.rectTransform().SetSizeDelta({120, 40});
      hc.rectTransform().SetAnchoredPosition({0, 150});
      nodes.emplace_back(head);
      heads.emplace_back(head);
      rts.emplace_back(&hc.rectTransform());
      RectTransform& bar = Add(head, "Bar", {0, -10}, {-20, -20}, {0, 0}, {1, 1});
      Add(&bar.node(), "Fill", {0, 0}, {0, 0}, {0, 0}, {0.5f, 1});
      Add(head, "Mark", {-4, -4}, {8, 8}, {1, 1}, {1, 1});
    }
    World() {
      for (int i = 0; i < 4; ++i) {
        Node* role = ctx.CreateNode("Role" + std::to_string(i));
        role->SetPosition({static_cast<float>(i), 0, 2});
        roles.emplace_back(role);
        MakeHead(role);
      }
      holder = Ref<Node>(&Add(ctx.CreateNode("Loose"), "Holder", {0, 0}, {300, 80}, {0.5f, 0.5f}, {0.5f, 0.5f}).node());
      panel = Ref<Node>(&Add(canvasNode, "Panel", {0, 0}, {400, 300}, {0.5f, 0.5f}, {0.5f, 0.5f}).node());
    }
    // Every node marked and every head's canvas switched off and on (the pass then knows nothing
    // of it), so the pass lays out the whole tree anew.
    void FullLayout() {
      for (auto& h : heads)
        if (Canvas* c = h.get() ? h->GetComponent<Canvas>() : nullptr; c && c->enabled()) {
          c->SetEnabled(false);
          c->SetEnabled(true);
        }
      canvasNode->MarkLayoutDirty();
      for (auto& n : nodes)
        if (Node* p = n.get()) p->MarkLayoutDirty();
      ui().UpdateLayout();
    }
  };
  World a, b;  // a: the pass as it runs; b: laid out anew every frame
  std::mt19937 rng(5);
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto chance = [&] { return std::uniform_real_distribution<float>(0, 1)(rng); };
  const Vector2 sizes[] = {{0, 0}, {10, 10}, {-20, -20}, {120, 30}, {-0.0f, 8}};
  const Vector2 anchors[] = {{0, 0}, {1, 1}, {0.5f, 0.5f}, {0, 1}};
  int laidOut = 0, gained = 0, overlays = 0, passedOver = 0;
  const int frames = 1500;
  for (int frame = 0; frame < frames; ++frame) {
    if (frame % 300 == 299) {
      // A role with a head the pass passes over takes a rect transform: its heads are laid out in
      // its rectangle from then on.
      size_t ri = a.roles.size();
      for (auto& h : a.heads)
        if (Node* n = h.get(); n && n->layoutWatched() && ri == a.roles.size())
          for (size_t i = 0; i < a.roles.size(); ++i)
            if (a.roles[i].get() == n->parent() && !n->parent()->GetComponent<RectTransform>()) ri = i;
      if (ri < a.roles.size()) {
        ++gained;
        for (World* w : {&a, &b}) {
          Context::Scope s(w->ctx);
          auto& own = w->roles[ri]->AddComponent<RectTransform>();
          own.SetSizeDelta({60, 30});
          w->rts.emplace_back(&own);
        }
      }
    }
    // Most frames change nothing of the heads, as in a match.
    for (int m = chance() < 0.6f ? 0 : 1 + static_cast<int>(chance() * 2); m > 0; --m) {
      const int what = static_cast<int>(chance() * 13);
      const size_t hi = below(a.heads.size()), ri = below(a.roles.size()), ti = below(a.rts.size());
      const Vector2 size = sizes[below(std::size(sizes))], anchor = anchors[below(std::size(anchors))];
      const Vector2 spot{std::floor(chance() * 80 - 40), std::floor(chance() * 80 - 40)};
      const float roll = chance();
      for (World* w : {&a, &b}) {
        Context::Scope s(w->ctx);
        Node* head = w->heads[hi].get();
        Node* role = w->roles[ri].get();
        RectTransform* rt = w->rts[ti].get();
        Canvas* hc = head ? head->GetComponent<Canvas>() : nullptr;
        switch (what) {
          case 0:  // hidden for a while, shown again soon
            if (head && (!head->activeSelf() || roll < 0.3f)) head->SetActive(!head->activeSelf());
            break;
          case 1:
            if (hc && (!hc->enabled() || roll < 0.3f)) hc->SetEnabled(!hc->enabled());
            break;
          case 2:  // a head resized or its bar: what hangs in them is placed by the pass alone
            if (RectTransform* own = hc ? &hc->rectTransform() : nullptr; own && roll < 0.5f)
              own->SetSizeDelta({120 + spot.x, 40 + spot.y});
            else if (Node* bar = head && head->childCount() ? head->child(0) : nullptr)
              if (auto* b = bar->GetComponent<RectTransform>()) b->SetSizeDelta(size);
            break;
          case 3:  // any part resized, re-anchored or moved
            if (!rt) break;
            if (roll < 0.4f) rt->SetSizeDelta(size);
            else if (roll < 0.7f) rt->SetAnchors(anchor, roll < 0.55f ? anchor : Vector2{1, 1});
            else rt->SetAnchoredPosition(spot);
            break;
          case 4:  // to a role (most), under the holder's rect transform or into the screen canvas
            if (head) head->SetParent(roll < 0.7f ? role : roll < 0.85f ? w->holder.get() : w->panel.get(), roll < 0.35f);
            break;
          case 5:
            if (hc && (hc->renderMode != Canvas::RenderMode::WorldSpace || roll < 0.4f)) {
              const bool world = hc->renderMode == Canvas::RenderMode::WorldSpace;
              hc->renderMode = world ? Canvas::RenderMode::ScreenSpaceOverlay : Canvas::RenderMode::WorldSpace;
              if (w == &a && world) ++overlays;
            }
            break;
          case 6:  // a role moves and turns: no layout mark (it holds no rect transform)
            role->SetPosition({spot.x, 0, spot.y});
            role->SetRotation(Quaternion::Euler(0, spot.x, 0));
            break;
          case 7:  // a head made under a role
            w->MakeHead(role);
            break;
          case 8:  // destroyed mid-frame, and another made under a role
            if (!head) break;
            if (Object* gone = roll < 0.8f ? static_cast<Object*>(head) : !hc ? nullptr : roll < 0.9f ? static_cast<Object*>(hc) : &hc->rectTransform())
              w->ctx.Destroy(gone);
            w->MakeHead(role);
            break;
          case 9:
            if (RectTransform* h = w->holder.get() ? w->holder->GetComponent<RectTransform>() : nullptr) h->SetSizeDelta({200 + spot.x, 60 + spot.y});
            break;
          case 10:  // a role out of the match for a while
            if (!role->activeSelf() || roll < 0.2f) role->SetActive(!role->activeSelf());
            break;
          case 11:
            if (RectTransform* p = w->panel.get() ? w->panel->GetComponent<RectTransform>() : nullptr) p->SetSizeDelta({300 + spot.x, 200});
            break;
          case 12:  // a new part on a head
            if (head) w->Add(head, "New", spot, size, anchor, anchor);
            break;
        }
      }
    }
    LayOutBothAndCompare(a, b, frame, laidOut);
    if (::testing::Test::HasFailure()) return;
    for (auto& h : a.heads)
      if (Node* n = h.get(); n && n->layoutWatched()) ++passedOver;

    for (World* w : {&a, &b}) {
      Context::Scope s(w->ctx);
      w->Step();
    }
  }
  // The walk went through a role taking a rect transform over heads passed over, and heads drawn
  // as overlays, and the pass passed over most heads on most frames.
  EXPECT_GT(gained, 0);
  EXPECT_GT(overlays, 0);
  EXPECT_GT(passedOver, frames * 2);
  EXPECT_LT(laidOut, frames * 4);
}

// Feeds, item rows and grids as a HUD keeps them: groups that neither measure nor control their
// children, whose children come, go, move out, resize and gain layout elements, next to groups that
// measure texts and nested groups, under a scaled canvas on a screen that changes size. What the
// pass leaves untouched (a group unmarked since it was last asked) sits where a full layout puts it.
struct GroupWalkWorld : UiFixture {
  std::vector<Ref<Node>> nodes;  // every node below the canvas, in making order
  std::vector<Ref<RectTransform>> rts;
  std::vector<Ref<LayoutGroup>> groups;
  std::vector<Ref<Node>> groupNodes;  // never destroyed
  std::vector<Ref<LayoutElement>> elements;
  std::vector<Ref<Text>> texts;
  std::vector<Ref<Canvas>> heads;
  RectTransform& Add(Node* parent, const std::string& name, Vector2 size) {
    RectTransform& rt = Rect(parent, name, {0, 0}, size);
    nodes.emplace_back(&rt.node());
    rts.emplace_back(&rt);
    return rt;
  }
  template <class G>
  G& Group(Node* parent, const std::string& name, Vector2 pos, Vector2 size) {
    RectTransform& rt = Add(parent, name, size);
    rt.SetAnchoredPosition(pos);
    auto& g = rt.node().AddComponent<G>();
    groups.emplace_back(&g);
    groupNodes.emplace_back(&rt.node());
    return g;
  }
  bool IsGroupNode(const Node* n) const {
    return std::any_of(groupNodes.begin(), groupNodes.end(), [n](const Ref<Node>& g) { return g.get() == n; });
  }
  GroupWalkWorld() {
    auto& scaler = canvasNode->AddComponent<CanvasScaler>();
    scaler.uiScaleMode = CanvasScaler::ScaleMode::ScaleWithScreenSize;
    scaler.referenceResolution = {1280, 720};
    scaler.matchWidthOrHeight = 0.5f;
    RectTransform& hud = Add(canvasNode, "Hud", {0, 0});
    hud.SetAnchors({0, 0}, {1, 1});
    for (int f = 0; f < 2; ++f) {  // a message feed and a kill feed
      auto& feed = Group<VerticalLayoutGroup>(&hud.node(), "Feed" + std::to_string(f), {-300.0f + 600 * f, 200}, {300, 200});
      feed.spacing = 2;
      feed.childControlWidth = feed.childControlHeight = false;
      feed.childForceExpandWidth = feed.childForceExpandHeight = false;
      feed.childAlignment = f ? TextAnchor::UpperRight : TextAnchor::UpperCenter;
      for (int i = 0; i < 4; ++i) {
        RectTransform& item = Add(&feed.node(), "Item" + std::to_string(i), {200.0f - 20 * i, 18});
        Add(&item.node(), "Icon", {10, 10}).SetAnchors({0, 1}, {0, 1});
        if (i == 3) item.node().SetActive(false);  // pooled
      }
    }
    // Items nearby: a row of cells, each a row of its own (a group as a child of a group).
    auto& near = Group<HorizontalLayoutGroup>(&hud.node(), "Nearby", {0, -250}, {500, 60});
    near.spacing = 6;
    near.childControlWidth = near.childControlHeight = false;
    near.childForceExpandWidth = near.childForceExpandHeight = false;
    near.childAlignment = TextAnchor::MiddleLeft;
    for (int i = 0; i < 3; ++i) {
      auto& cell = Group<HorizontalLayoutGroup>(&near.node(), "Cell" + std::to_string(i), {0, 0}, {50, 50});
      cell.childControlWidth = cell.childControlHeight = false;
      Add(&cell.node(), "Pic", {20, 20});
    }
    auto& grid = Group<GridLayoutGroup>(&hud.node(), "Grid", {300, -100}, {200, 150});
    grid.cellSize = {40, 30};
    grid.spacing = {4, 4};
    for (int i = 0; i < 5; ++i) Add(&grid.node(), "Slot" + std::to_string(i), {1, 1});
    // A list that measures its rows' texts and a nested row.
    auto& list = Group<VerticalLayoutGroup>(&hud.node(), "List", {-300, -100}, {160, 200});
    list.childControlWidth = list.childControlHeight = true;
    list.childForceExpandHeight = false;
    for (int i = 0; i < 3; ++i) {
      auto& t = Add(&list.node(), "Line" + std::to_string(i), {10, 10}).node().AddComponent<Text>();
      t.fontSize = 10;
      t.text = std::string(static_cast<size_t>(i + 2), 'x');
      texts.emplace_back(&t);
    }
    auto& inner = Group<HorizontalLayoutGroup>(&list.node(), "Inner", {0, 0}, {10, 10});
    inner.childControlWidth = true;
    inner.childForceExpandWidth = false;
    auto& e = Add(&inner.node(), "Part", {5, 5}).node().AddComponent<LayoutElement>();
    e.preferredWidth = 30;
    e.preferredHeight = 14;
    elements.emplace_back(&e);
    for (int i = 0; i < 3; ++i) {  // roles' heads: world canvases under nodes without rect transforms
      Node* head = ctx.CreateNode("Head", ctx.CreateNode("Role" + std::to_string(i)));
      auto& hc = head->AddComponent<Canvas>();
      hc.renderMode = Canvas::RenderMode::WorldSpace;
      hc.rectTransform().SetSizeDelta({120, 40});
      nodes.emplace_back(head);
      rts.emplace_back(&hc.rectTransform());
      heads.emplace_back(&hc);
      Add(head, "HeadBar", {-10, -20}).SetAnchors({0, 0}, {1, 1});
    }
  }
  void FullLayout() {
    canvasNode->MarkLayoutDirty();
    for (auto& n : nodes)
      if (Node* p = n.get()) p->MarkLayoutDirty();
    ui().UpdateLayout();
  }
  void Prune() {
    auto gone = [](const auto& r) { return !r.get(); };
    std::erase_if(nodes, gone);
    std::erase_if(rts, gone);
    std::erase_if(groups, gone);
    std::erase_if(elements, gone);
    std::erase_if(texts, gone);
  }
};
TEST(UiLayoutWalkTest, GroupsWhoseChildrenChangeComeOutAsAFullLayoutEveryFrame) {
  using World = GroupWalkWorld;
  World a, b;  // a: the pass as it runs; b: everything marked every frame
  // A size set to -0 where a group last wrote 0 marks nothing (the rectangle is the same), and a
  // group's sizes come out the same either way: compared as values.
  auto sizeDeltas = [](World& w) {
    Context::Scope s(w.ctx);
    std::vector<std::pair<float, float>> out;
    for (auto& r : w.rts) out.emplace_back(r.get() ? r->sizeDelta().x : 0, r.get() ? r->sizeDelta().y : 0);
    return out;
  };
  std::mt19937 rng(5);
  auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  auto chance = [&] { return std::uniform_real_distribution<float>(0, 1)(rng); };
  const Vector2 sizes[] = {{0, 0}, {30, 18}, {120, 24}, {-0.0f, 10}, {64, 64}};
  const int screens[][2] = {{1280, 720}, {1920, 1080}, {800, 600}, {720, 1280}};
  const int frames = 1500;
  int laidOut = 0;
  for (int frame = 0; frame < frames; ++frame) {
    for (int m = 1 + static_cast<int>(chance() * 3); m > 0; --m) {
      const int what = static_cast<int>(chance() * 18);
      const size_t ni = below(a.nodes.size()), ri = below(a.rts.size()), gi = below(a.groups.size());
      const size_t gni = below(a.groupNodes.size()), ei = a.elements.empty() ? 0 : below(a.elements.size());
      const size_t ti = a.texts.empty() ? 0 : below(a.texts.size());
      const size_t hi = below(a.heads.size());
      const Vector2 size = sizes[below(std::size(sizes))];
      const Vector2 spot{std::floor(chance() * 40 - 20), std::floor(chance() * 40 - 20)};
      const auto& screen = screens[below(std::size(screens))];
      const std::string text(below(10), 'y');
      const float roll = chance();
      const bool flip = chance() < 0.5f;
      for (World* w : {&a, &b}) {
        Context::Scope s(w->ctx);
        Node* n = w->nodes[ni].get();
        RectTransform* rt = w->rts[ri].get();
        LayoutGroup* g = w->groups[gi].get();
        Node* gn = w->groupNodes[gni].get();
        LayoutElement* e = w->elements.empty() ? nullptr : w->elements[ei].get();
        if (!n || !rt || !gn) continue;
        switch (what) {
          case 0:
          case 1: rt->SetSizeDelta(size); break;
          case 2: n->SetActive(!n->activeSelf() || roll < 0.6f); break;  // shown more than hidden
          case 3:  // into a group or out of one, never under itself
            if (!w->IsGroupNode(n) && gn != n && !gn->IsChildOf(n)) n->SetParent(roll < 0.3f ? w->canvasNode : gn, flip);
            break;
          case 4: n->SetSiblingIndex(flip ? 0 : 99); break;
          case 5:  // destroyed mid-frame: the pass sees it asked to go
            if (w->IsGroupNode(n) || w->IsGroupNode(&rt->node())) break;
            if (roll < 0.4f && w->nodes.size() > 16) w->ctx.Destroy(n);
            else if (roll < 0.6f) w->ctx.Destroy(rt);
            break;
          case 6: w->Add(gn, "New", size); break;
          case 7:
            if (!g) break;
            if (roll < 0.25f) g->padding.top = static_cast<int>(spot.y) / 4;
            else if (roll < 0.4f) g->childAlignment = flip ? TextAnchor::LowerRight : TextAnchor::MiddleCenter;
            else if (auto* hv = dynamic_cast<HorizontalOrVerticalLayoutGroup*>(g)) {
              if (roll < 0.7f) hv->spacing = roll * 10;
              else if (roll < 0.85f) hv->childControlWidth = !hv->childControlWidth;
              else hv->childForceExpandHeight = !hv->childForceExpandHeight;
            } else if (auto* grid = dynamic_cast<GridLayoutGroup*>(g)) {
              grid->constraint = flip ? GridLayoutGroup::Constraint::FixedColumnCount : GridLayoutGroup::Constraint::Flexible;
              grid->cellSize.x = 30 + spot.x;
            }
            break;
          case 8: {  // a layout element comes to a group's shown child, or one changes
            Node* to = nullptr;
            for (size_t k = 0; k < gn->childCount() && !to; ++k)
              if (Node* c = gn->child(k); c->activeSelf() && !(c->kindMarks() & LayoutElement::kNodeMark)) to = c;
            if (roll < 0.3f && to) {
              auto& le = to->AddComponent<LayoutElement>();
              le.ignoreLayout = flip;
              le.preferredWidth = 20 + spot.x;
              w->elements.emplace_back(&le);
            } else if (e) {
              if (roll < 0.55f) e->ignoreLayout = !e->ignoreLayout;
              else if (roll < 0.75f) e->SetEnabled(!e->enabled());
              else e->preferredWidth = flip ? -1 : 40 + spot.x;
            }
            break;
          }
          case 9:
            if (Text* t = w->texts.empty() ? nullptr : w->texts[ti].get()) t->text = text;
            break;
          case 10:
            if (g) g->SetEnabled(!g->enabled());
            break;
          case 11: gn->SetActive(!gn->activeSelf() || roll < 0.6f); break;
          case 12: w->ctx.device().SetScreenSize(screen[0], screen[1]); break;
          case 13:  // moved in the rectangle it was laid out in (a group, or something under one)
            (flip ? gn->GetComponent<RectTransform>() : rt)->SetAnchoredPositionIn(spot, (flip ? gn->GetComponent<RectTransform>() : rt)->parentRect());
            break;
          case 14: n->SetLocalPosition(n->localPosition() + Vector3{spot.x, spot.y, 0}); break;
          case 15: rt->SetAnchors(flip ? Vector2{0, 0} : Vector2{0.5f, 0.5f}, flip ? Vector2{1, 0} : Vector2{0.5f, 0.5f}); break;
          case 16:  // a head switched off and on (it leaves the canvases and comes back last), or shown
            if (Canvas* h = w->heads[hi].get()) {
              if (roll < 0.5f) h->SetEnabled(!h->enabled());
              else h->node().SetActive(!h->node().activeSelf() || roll < 0.8f);
            }
            break;
          case 17:  // a head resized or its role moved
            if (Canvas* h = w->heads[hi].get()) {
              if (flip) h->rectTransform().SetSizeDelta(size);
              else if (Node* role = h->node().parent()) role->SetPosition({spot.x, 0, spot.y});
            }
            break;
        }
      }
    }
    LayOutBothAndCompare(a, b, frame, laidOut);
    EXPECT_EQ(sizeDeltas(a), sizeDeltas(b)) << "frame " << frame;
    if (::testing::Test::HasFailure()) return;
    for (World* w : {&a, &b}) {
      Context::Scope s(w->ctx);
      w->Step();
      w->Prune();
    }
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
  }
  // Most frames the pass found most of the tree as it was.
  EXPECT_LT(laidOut, frames * 25);
}

// A node's parent rectangle is its parent's rect transform's, whatever came or went on the
// parent since it was last asked (a destroyed one counts as gone at once).
TEST_F(UiLayoutTest, ParentRectFollowsTheParentsRectTransform) {
  Node* bare = ctx.CreateNode("Bare", canvasNode);
  RectTransform& child = Rect(bare, "Child", {0, 0}, {10, 10});
  child.SetAnchors({0, 0}, {1, 1});
  EXPECT_EQ(child.parentRectTransform(), nullptr);
  EXPECT_EQ(child.rect().width, 10);
  auto& first = bare->AddComponent<RectTransform>();
  first.SetSizeDelta({200, 50});
  EXPECT_EQ(child.parentRectTransform(), &first);
  EXPECT_EQ(child.rect().width, 210);
  EXPECT_EQ(child.rect().width, 210);  // asked again with nothing changed
  // Another rect transform made elsewhere changes nothing here.
  Rect(canvasNode, "Elsewhere", {0, 0}, {1, 1});
  EXPECT_EQ(child.parentRectTransform(), &first);
  // Destroyed during a frame, it is still there until the frame ends but no longer counts.
  struct DestroysInFrame : Component {
    RectTransform* victim = nullptr;
    RectTransform* child = nullptr;
    RectTransform* seen = nullptr;
    float width = -1;
    void Update() override {
      if (!victim) return;
      context().Destroy(victim);
      victim = nullptr;
      seen = child->parentRectTransform();
      width = child->rect().width;
    }
  };
  auto& killer = ctx.CreateNode("Killer")->AddComponent<DestroysInFrame>();
  killer.victim = &first;
  killer.child = &child;
  Step();
  EXPECT_EQ(killer.seen, nullptr);
  EXPECT_EQ(killer.width, 10);
  EXPECT_EQ(child.parentRectTransform(), nullptr);
  auto& second = bare->AddComponent<RectTransform>();
  second.SetSizeDelta({100, 50});
  EXPECT_EQ(child.rect().width, 110);
  // Moved under another parent, it reads that one's.
  RectTransform& other = Rect(canvasNode, "Other", {0, 0}, {300, 50});
  child.node().SetParent(&other.node(), false);
  EXPECT_EQ(child.parentRectTransform(), &other);
  EXPECT_EQ(child.rect().width, 310);
  child.node().SetParent(bare, false);
  EXPECT_EQ(child.rect().width, 110);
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
