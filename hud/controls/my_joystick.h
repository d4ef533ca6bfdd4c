#pragma once
// The floating on-screen stick: its circle jumps under the finger, the thumb follows within
// moveRadius, and it reports start, direction (every frame while dragging), stop and tap. It
// knows nothing of roles; with isSimMove the W, A, S and D keys drive it too.
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "engine/ui/event_system.h"

namespace engine {
class Camera;
class RectTransform;
}  // namespace engine

namespace hud {

class MyJoystick : public engine::Component,
                   public engine::IPointerDownHandler,
                   public engine::IBeginDragHandler,
                   public engine::IDragHandler,
                   public engine::IEndDragHandler,
                   public engine::IPointerClickHandler {
 public:
  engine::Ref<engine::RectTransform> clickArea;
  engine::Ref<engine::RectTransform> moveCircle;
  engine::Ref<engine::RectTransform> thumb;
  float moveRadiusRatio = 0.8f;
  bool isSimMove = false;

  engine::Event<> MoveStated;
  engine::Event<engine::Vector2> Moved;
  engine::Event<> MoveStopped;
  engine::Event<> Clicked;

  engine::Camera* GetEventCamera() const { return lastDragCamera_.get(); }
  // The circle's full width times the ratio, in the circle's own units.
  float moveRadius() const { return moveRadius_; }
  bool isDragging() const { return isDragging_; }
  bool isSimDragging() const { return isSimDragging_; }

  void OnPointerDown(engine::PointerEventData& e) override;
  void OnBeginDrag(engine::PointerEventData& e) override;
  void OnDrag(engine::PointerEventData& e) override;
  void OnEndDrag(engine::PointerEventData& e) override;
  void OnPointerClick(engine::PointerEventData& e) override;

  void DragStart();
  // point in the circle's local space; camera of the event (none when simulated).
  void Drag(engine::Vector2 point, engine::Camera* camera);
  void EndDrag();

  void Awake() override;
  void Update() override;
  void OnDisable() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void DragStep();
  void SimulationStep();
  void ResetPositions();

  engine::Vector2 moveCircleOriginPos_, thumbOriginPos_;
  float moveRadius_ = 0;
  double lastDragEventTime_ = -1e9;
  bool isDragging_ = false;
  bool isSimDragging_ = false;
  engine::Vector2 simDir_;
  engine::Vector2 lastDragPosition_;
  engine::Ref<engine::Camera> lastDragCamera_;
};

}  // namespace hud
