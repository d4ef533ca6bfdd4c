// Pointer sequences through the event system: clicks, drags and their threshold, multi-touch,
// the topmost target, and what passes hits through.
#include <gtest/gtest.h>

#include "engine/render/camera.h"
#include "tests/engine/ui_fixture.h"

namespace engine {
namespace {

using testing_ui::ClickOnly;
using testing_ui::Recorder;
using testing_ui::UiFixture;
using Log = std::vector<std::string>;

class UiEventTest : public UiFixture, public ::testing::Test {};

// Screen centre is (640, 360); an overlay canvas has one unit per pixel.
TEST_F(UiEventTest, ClickWithoutMovingAndSmallJitterUnderTheThreshold) {
  Image& a = Widget(canvasNode, "A", {0, 0}, {100, 100});
  Record(&a.node());
  Step();
  Press(640, 360);
  Release(640, 360);
  EXPECT_EQ(log, (Log{"A:enter", "A:down", "A:up", "A:click"}));
  log.clear();
  // 9 pixels of movement stay below the 10-pixel threshold: still a click, no drag.
  Press(640, 360);
  Move(649, 360);
  Release(649, 360);
  EXPECT_EQ(log, (Log{"A:down", "A:up", "A:click"}));
}

TEST_F(UiEventTest, DragPastTheThresholdThenRelease) {
  Image& a = Widget(canvasNode, "A", {0, 0}, {100, 100});
  Recorder& r = Record(&a.node());
  Step();
  Press(640, 360);
  Move(650, 360);  // exactly the threshold
  Move(660, 365);
  Release(660, 365);
  // The drag handler is the pressed object: its click survives, before the drag ends.
  EXPECT_EQ(log, (Log{"A:enter", "A:down", "A:beginDrag", "A:drag", "A:drag", "A:up", "A:click", "A:endDrag"}));
  const PointerEventData& begin = r.events[2];
  EXPECT_EQ(begin.pointerId, -1);
  EXPECT_EQ(begin.pressPosition, Vector2(640, 360));
  EXPECT_EQ(begin.position, Vector2(650, 360));
  EXPECT_EQ(begin.delta, Vector2(10, 0));
  EXPECT_EQ(begin.pointerEnter.get(), &a.node());
  EXPECT_EQ(begin.camera(), nullptr);  // an overlay canvas has no camera
  EXPECT_EQ(r.events[4].delta, Vector2(10, 5));
}

TEST_F(UiEventTest, ReleasingOffThePressedObjectDropsInsteadOfClicking) {
  Image& a = Widget(canvasNode, "A", {-200, 0}, {100, 100});
  Image& b = Widget(canvasNode, "B", {200, 0}, {100, 100});
  Record(&a.node());
  Record(&b.node());
  Step();
  Press(440, 360);
  Move(640, 360);  // over nothing
  Move(840, 360);  // over B
  Release(840, 360);
  // Hovering is handled before dragging in each frame.
  EXPECT_EQ(log, (Log{"A:enter", "A:down", "A:exit", "A:beginDrag", "A:drag", "B:enter", "A:drag", "A:up", "B:drop",
                      "A:endDrag"}));
}

TEST_F(UiEventTest, ADragHandlerAboveThePressedObjectCancelsItsClick) {
  Image& list = Widget(canvasNode, "List", {0, 0}, {400, 400});
  Record(&list.node());
  Image& item = Widget(&list.node(), "Item", {0, 0}, {100, 100});
  auto& c = item.node().AddComponent<ClickOnly>();
  c.log = &log;
  Step();
  Press(640, 360);
  Move(700, 360);
  Release(700, 360);
  // The item took the press; the list's drag makes the item let go at once (up, no click), and
  // the release drops on what lies under the pointer (the list itself).
  EXPECT_EQ(log, (Log{"List:enter", "Item:down", "List:beginDrag", "Item:up", "List:drag", "List:drop", "List:endDrag"}));
}

TEST_F(UiEventTest, TouchesAreSeparatePointers) {
  Image& a = Widget(canvasNode, "A", {-300, 0}, {100, 100});
  Image& b = Widget(canvasNode, "B", {300, 0}, {100, 100});
  Recorder& ra = Record(&a.node());
  Recorder& rb = Record(&b.node());
  input().SetMousePresent(false);
  Step();
  input().TouchDown(0, {340, 360});
  input().TouchDown(1, {940, 360});
  Step();
  input().TouchMove(0, {370, 360});
  Step();
  input().TouchUp(1, {940, 360});
  Step();
  input().TouchMove(0, {380, 370});
  Step();
  input().TouchUp(0, {380, 370});
  Step();
  EXPECT_EQ(log, (Log{"A:enter", "A:down", "B:enter", "B:down", "A:beginDrag", "A:drag", "B:up", "B:click", "B:exit",
                      "A:drag", "A:up", "A:click", "A:endDrag", "A:exit"}));
  for (auto& e : ra.events) EXPECT_EQ(e.pointerId, 0);
  for (auto& e : rb.events) EXPECT_EQ(e.pointerId, 1);
  EXPECT_EQ(events().GetPointer(0), nullptr);  // released touches are forgotten
  // A tap that begins and ends between two frames still clicks.
  log.clear();
  input().TouchDown(5, {940, 360});
  input().TouchUp(5, {940, 360});
  Step();
  Step();
  EXPECT_EQ(log, (Log{"B:enter", "B:down", "B:up", "B:click", "B:exit"}));
}

TEST_F(UiEventTest, TopmostTargetWinsAndHitsPassThroughNonTargets) {
  Image& under = Widget(canvasNode, "Under", {0, 0}, {200, 200});
  Image& over = Widget(canvasNode, "Over", {0, 0}, {100, 100});  // later sibling: on top
  Record(&under.node());
  Record(&over.node());
  Step();
  EXPECT_EQ(ui().Raycast({640, 360}).node.get(), &over.node());
  EXPECT_EQ(ui().Raycast({720, 360}).node.get(), &under.node());
  EXPECT_EQ(ui().RaycastAll({640, 360}).size(), 2u);
  over.raycastTarget = false;
  EXPECT_EQ(ui().Raycast({640, 360}).node.get(), &under.node());
  over.raycastTarget = true;
  over.node().SetActive(false);
  EXPECT_EQ(ui().Raycast({640, 360}).node.get(), &under.node());
  over.node().SetActive(true);
  // A group that does not block lets hits through to what lies under it.
  over.node().AddComponent<CanvasGroup>().blocksRaycasts = false;
  Step();
  EXPECT_EQ(ui().Raycast({640, 360}).node.get(), &under.node());
  // Outside everything: nothing.
  EXPECT_FALSE(ui().Raycast({10, 10}).isValid());
  // Rotated by 45 degrees the corner area of the square is no longer inside it.
  Image& diamond = Widget(canvasNode, "Diamond", {-400, 0}, {100, 100});
  diamond.node().SetLocalEulerAngles({0, 0, 45});
  Step();
  EXPECT_EQ(ui().Raycast({240, 360}).node.get(), &diamond.node());
  EXPECT_FALSE(ui().Raycast({240 + 45, 360 + 45}).isValid());
  EXPECT_EQ(ui().Raycast({240 + 65, 360}).node.get(), &diamond.node());
}

TEST_F(UiEventTest, CanvasSortingOrderAndOverlaysOverCameraCanvases) {
  // A camera canvas, a low overlay and a high overlay all over the same point.
  Node* camNode = ctx.CreateNode("Cam");
  auto& cam = camNode->AddComponent<Camera>();
  cam.orthographicSize = 5;
  Node* cc = ctx.CreateNode("CameraCanvas");
  auto& camCanvas = cc->AddComponent<Canvas>();
  camCanvas.renderMode = Canvas::RenderMode::ScreenSpaceCamera;
  camCanvas.SetWorldCamera(&cam);
  camCanvas.planeDistance = 10;
  Image& inCam = Widget(cc, "InCam", {0, 0}, {100, 100});
  Node* hi = ctx.CreateNode("High");
  hi->AddComponent<Canvas>().sortingOrder = 5;
  Image& high = Widget(hi, "HighImg", {0, 0}, {100, 100});
  Image& low = Widget(canvasNode, "LowImg", {0, 0}, {100, 100});
  Step();
  auto all = ui().RaycastAll({640, 360});
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].node.get(), &high.node());
  EXPECT_EQ(all[1].node.get(), &low.node());
  EXPECT_EQ(all[2].node.get(), &inCam.node());
  EXPECT_EQ(all[2].eventCamera.get(), &cam);
  hi->GetComponent<Canvas>()->SetEnabled(false);
  Step();
  EXPECT_EQ(ui().Raycast({640, 360}).node.get(), &low.node());
}

TEST_F(UiEventTest, HandlersBubbleToTheNearestParent) {
  Image& panel = Widget(canvasNode, "Panel", {0, 0}, {300, 300});
  Record(&panel.node());
  Image& label = Widget(&panel.node(), "Label", {0, 0}, {50, 50});
  (void)label;
  Step();
  Press(640, 360);
  Release(640, 360);
  // The label has no handlers: the panel gets press and click; enter goes to every parent
  // with an enter handler.
  EXPECT_EQ(log, (Log{"Panel:enter", "Panel:down", "Panel:up", "Panel:click"}));
  EXPECT_TRUE(events().IsPointerOverGameObject(-1));
  Move(5, 5);
  EXPECT_FALSE(events().IsPointerOverGameObject(-1));
}

}  // namespace
}  // namespace engine
