#pragma once
// The role's four display flags: visible (not hidden in grass; a hidden role is drawn faded),
// drawn at all for the local player, the hit highlight and the shield. The role core sets them
// every frame through the room variant (NetRoleRenderer); SkeletalRoleRenderer draws them on the
// skeletal figure and EngineRoleRenderer on plain renderers. This base only keeps the flags.
#include "engine/core/component.h"

namespace match {

class RoleRenderer : public engine::Component {
 public:
  virtual bool IsVisible() const { return isVisible_; }
  virtual void SetIsVisible(bool v) { isVisible_ = v; }
  virtual bool IsRenderVisible() const { return isRenderVisible_; }
  virtual void SetIsRenderVisible(bool v) { isRenderVisible_ = v; }
  virtual bool IsHighlight() const { return isHighlight_; }
  virtual void SetIsHighlight(bool v) { isHighlight_ = v; }
  virtual bool IsShieldActive() const { return isShieldActive_; }
  virtual void SetIsShieldActive(bool v) { isShieldActive_ = v; }
  // The role's per-frame mirror, the four setters in this order: the room variant answers the
  // owner-only flags of a copy it does not own without reading them.
  virtual void SetFrameFlags(bool visible, bool renderVisible, bool shieldActive, bool highlight) {
    SetIsVisible(visible);
    SetIsRenderVisible(renderVisible);
    SetIsShieldActive(shieldActive);
    SetIsHighlight(highlight);
  }

 private:
  bool isVisible_ = true;
  bool isRenderVisible_ = true;
  bool isHighlight_ = false;
  bool isShieldActive_ = false;
};

}  // namespace match
