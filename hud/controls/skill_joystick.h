#pragma once
// The aiming stick over a MyJoystick: beyond a dead zone it aims, back near the centre or on the
// cancel circle it cancels, a release casts unless cancelled, and a tap casts with automatic aim.
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"

namespace engine {
class Image;
class RectTransform;
}  // namespace engine

namespace hud {

class MyJoystick;

class SkillJoystick : public engine::Component {
 public:
  engine::Ref<MyJoystick> joystick;
  float aimDistance = 0.3f;
  float cancleDistance = 0.2f;
  engine::Ref<engine::RectTransform> cancelRange;
  float cancelRangeRadiusRate = 0.4f;

  engine::Event<engine::Vector2> Aimed;
  engine::Event<> AimStopped;
  engine::Event<bool> Casted;  // hasAimed

  void ShowCancleRange(bool value);
  engine::Vector2 castDir() const { return castDir_; }
  bool hasAimed() const { return hasAimed_; }
  bool isCancel() const { return isCancel_; }

  void Awake() override;
  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void OnStart();
  void OnMoved(engine::Vector2 dir);
  void OnStopped();
  bool PointerOnCancelCircle() const;

  engine::Ref<engine::Image> cancelRangeImage_;
  engine::Vector2 castDir_;
  bool hasAimed_ = false;
  bool isCancel_ = false;
  engine::ScopedConnection started_, moved_, stopped_, clicked_;
};

}  // namespace hud
