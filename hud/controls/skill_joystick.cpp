/*
 * Turns the events of a MyJoystick into aiming, cancelling and casting. OnStart resets the aim,
 * OnMoved decides every frame between aiming and cancelling, and OnStopped casts or not by the
 * state the last frames left behind. A tap skips this path and casts without aim.
 */
#include "hud/controls/skill_joystick.h"

#include <nlohmann/json.hpp>

#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/helpers/helper.h"
#include "hud/controls/my_joystick.h"

namespace hud {

void SkillJoystick::Awake() {
  if (auto* r = cancelRange.get()) cancelRangeImage_ = engine::Ref<engine::Image>(r->node().GetComponent<engine::Image>());
}

void SkillJoystick::Start() {
  if (auto* j = joystick.get()) {
    started_ = j->MoveStated.Subscribe([this] { OnStart(); });
    moved_ = j->Moved.Subscribe([this](engine::Vector2 d) { OnMoved(d); });
    stopped_ = j->MoveStopped.Subscribe([this] { OnStopped(); });
    clicked_ = j->Clicked.Subscribe([this] { Casted.Raise(false); });
  }
  ShowCancleRange(false);
}

void SkillJoystick::ShowCancleRange(bool value) {
  // Hidden by a transparent colour instead of deactivating the node; the rectangle stays in place
  // for PointerOnCancelCircle.
  if (auto* img = cancelRangeImage_.get()) img->color = value ? engine::Color(1, 1, 1, 1) : engine::Color(0, 0, 0, 0);
}

void SkillJoystick::OnStart() {
  castDir_ = {};
  hasAimed_ = false;
  ShowCancleRange(true);
}

bool SkillJoystick::PointerOnCancelCircle() const {
  auto* r = cancelRange.get();
  auto* j = joystick.get();
  if (!r) return false;
  engine::Vector2 p;
  if (!foundation::Helper::GetNearestTouchPosInRect(*r, j ? j->GetEventCamera() : nullptr, {0, 0}, p)) return false;
  // A cancel range 200 wide with a rate of 0.4 reacts within 80 units of its origin.
  return p.magnitude() < r->sizeDelta().x * cancelRangeRadiusRate;
}

void SkillJoystick::OnMoved(engine::Vector2 dir) {
  castDir_ = dir.magnitude() > 1 ? dir.normalized() : dir;
  float len = castDir_.magnitude();
  // Two thresholds keep the state from flickering. With the defaults, 0.35 aims, 0.25 afterwards
  // changes nothing, 0.15 cancels, and 0.35 aims again. Without hasAimed_, each drag would be
  // cancelled on its way out of the centre.
  if ((hasAimed_ && len < cancleDistance) || PointerOnCancelCircle()) {
    AimStopped.Raise();
    isCancel_ = true;
  } else if (len > aimDistance) {
    hasAimed_ = true;
    Aimed.Raise(castDir_);
    isCancel_ = false;
  }
}

void SkillJoystick::OnStopped() {
  ShowCancleRange(false);
  // AimStopped was already raised by OnMoved when it cancelled, so only the flag is cleared.
  if (isCancel_) {
    isCancel_ = false;
    return;
  }
  Casted.Raise(hasAimed_);
  if (hasAimed_) AimStopped.Raise();
}

void SkillJoystick::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "joystick", joystick);
  scope.Read(f, "aimDistance", aimDistance);
  scope.Read(f, "cancleDistance", cancleDistance);
  scope.ReadComponentRef(f, "cancelRange", cancelRange);
  scope.Read(f, "cancelRangeRadiusRate", cancelRangeRadiusRate);
}

}  // namespace hud
