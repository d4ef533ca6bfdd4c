/*
 * Turns pointer drags, or the W, A, S and D keys, into one stream of start, direction, stop and
 * tap events. Both inputs go through DragStart, Drag and EndDrag, which share the drag flag and
 * the thumb's position. Update then reads the thumb back each frame and raises Moved, so a finger
 * that rests still keeps reporting. Drag has no effect unless DragStart came before it.
 */
#include "hud/controls/my_joystick.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/input/input.h"
#include "engine/render/camera.h"
#include "engine/ui/rect_transform.h"
#include "foundation/helpers/helper.h"

namespace hud {

namespace {
// A tap this soon after a drag event is the drag's own release, not a tap.
constexpr double kTapAfterDrag = 0.2;
// A held pointer farther than this from the last drag point is another finger.
constexpr float kLostFingerDistance = 20;
}  // namespace

void MyJoystick::Awake() {
  context().Service<engine::EventSystem>();  // the sticks need pointer events wherever they are
  if (auto* c = moveCircle.get()) {
    moveCircleOriginPos_ = c->anchoredPosition();
    // A circle 200 wide with a ratio of 0.8 gives a radius of 160.
    moveRadius_ = c->rect().width * moveRadiusRatio;
  }
  if (auto* t = thumb.get()) thumbOriginPos_ = t->anchoredPosition();
}

void MyJoystick::ResetPositions() {
  if (auto* c = moveCircle.get()) c->SetAnchoredPosition(moveCircleOriginPos_);
  if (auto* t = thumb.get()) t->SetAnchoredPosition(thumbOriginPos_);
}

void MyJoystick::OnPointerDown(engine::PointerEventData& e) {
  auto* area = clickArea.get();
  auto* c = moveCircle.get();
  if (!area || !c) return;
  // The circle moves on the press, before a drag begins, so that drag points are then measured
  // from where the finger went down.
  c->SetAnchoredPosition(foundation::Helper::ScreenPosToRectPos(*area, e));
}

void MyJoystick::OnBeginDrag(engine::PointerEventData&) { DragStart(); }

void MyJoystick::OnDrag(engine::PointerEventData& e) {
  auto* c = moveCircle.get();
  if (!c) return;
  Drag(foundation::Helper::ScreenPosToRectPos(*c, e), e.camera());
}

void MyJoystick::OnEndDrag(engine::PointerEventData&) { EndDrag(); }

// The release of a drag can also arrive as a click. The flag catches it while the drag is still
// open, and the time check catches it just after EndDrag.
void MyJoystick::OnPointerClick(engine::PointerEventData&) {
  if (isDragging_) return;
  if (context().time().time - lastDragEventTime_ < kTapAfterDrag) return;
  ResetPositions();
  Clicked.Raise();
}

void MyJoystick::DragStart() {
  lastDragEventTime_ = context().time().time;
  isDragging_ = true;
  MoveStated.Raise();
}

void MyJoystick::Drag(engine::Vector2 point, engine::Camera* camera) {
  if (!isDragging_) return;
  lastDragEventTime_ = context().time().time;
  // The unclamped point is stored, because DragStep compares the finger with it; only the thumb is
  // clamped. With radius 160, a finger at (300, 0) is stored as such while the thumb sits at (160,
  // 0).
  lastDragPosition_ = point;
  lastDragCamera_ = engine::Ref<engine::Camera>(camera);
  if (point.magnitude() > moveRadius_) point = point.normalized() * moveRadius_;
  if (auto* t = thumb.get()) t->SetAnchoredPosition(point);
}

void MyJoystick::EndDrag() {
  isDragging_ = false;
  lastDragEventTime_ = context().time().time;
  ResetPositions();
  MoveStopped.Raise();
}

void MyJoystick::Update() {
  // The drag is reported before the keys are read, so a key pressed in this frame first shows up
  // in Moved in the next one.
  DragStep();
  if (isSimMove) SimulationStep();
}

void MyJoystick::DragStep() {
  if (!isDragging_) return;
  auto* c = moveCircle.get();
  auto* t = thumb.get();
  if (!c || !t) return;
  // Ends the drag when its pointer is gone or the nearest one is too far from the last drag point.
  // A simulated drag has no pointer and would be ended at once, so it skips the test.
  if (!isSimDragging_) {
    engine::Vector2 nearest;
    bool held = foundation::Helper::GetNearestTouchPosInRect(*c, lastDragCamera_.get(), lastDragPosition_, nearest);
    if (!held || engine::Vector2::Distance(nearest, lastDragPosition_) > kLostFingerDistance) {
      EndDrag();
      return;
    }
  }
  // Measured in the circle's own space, where moveRadius is: the thumb's offset from the
  // circle's origin, whatever the canvas's scale.
  engine::Vector3 local = t->node().localPosition();
  engine::Vector2 offset{local.x, local.y};
  float distance = offset.magnitude();
  engine::Vector2 direction = offset.normalized();
  // The length tells how far the thumb is out: 80 of 160 gives 0.5. A radius of 0 yields the plain
  // direction and avoids the division.
  engine::Vector2 dir = distance <= moveRadius_ && moveRadius_ > 0 ? direction * (distance / moveRadius_) : direction;
  Moved.Raise(dir);
}

void MyJoystick::SimulationStep() {
  auto& in = context().Service<engine::Input>();
  engine::Vector2 key;
  if (in.GetKey(engine::KeyCode::A)) key.x = -1;
  if (in.GetKey(engine::KeyCode::D)) key.x += 1;
  if (in.GetKey(engine::KeyCode::W)) key.y += 1;
  if (in.GetKey(engine::KeyCode::S)) key.y -= 1;
  // Makes W with D, about (0.71, 0.71), as long as a single key. Opposite keys cancel to zero,
  // which counts as letting go.
  key = key.normalized();
  // Turns gradually towards the keys, by about a sixth of the remaining way per frame at 60 frames
  // per second.
  float t = simDir_ == key ? 1 : context().time().deltaTime * 10;
  if (key.sqrMagnitude() > 0) {
    simDir_ = engine::Vector2::Lerp(simDir_, key, t);
    // In the circle's own space, like a finger's drag point (not offset by where the circle sits).
    engine::Vector2 point = simDir_ * moveRadius_;
    if (!isSimDragging_) {
      isSimDragging_ = true;
      DragStart();
    }
    Drag(point, nullptr);
  } else if (isSimDragging_) {
    isSimDragging_ = false;
    simDir_ = {};
    EndDrag();
  }
}

// A disabled stick gets no more updates to notice a lost finger, so the drag is ended here and
// listeners still receive MoveStopped.
void MyJoystick::OnDisable() {
  if (isDragging_) {
    isSimDragging_ = false;
    EndDrag();
  }
}

void MyJoystick::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "clickArea", clickArea);
  scope.ReadComponentRef(f, "moveCircle", moveCircle);
  scope.ReadComponentRef(f, "thumb", thumb);
  scope.Read(f, "moveRadiusRatio", moveRadiusRatio);
  scope.Read(f, "isSimMove", isSimMove);
}

}  // namespace hud
