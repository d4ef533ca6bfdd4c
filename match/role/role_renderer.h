#pragma once
// The role's four display flags: visible (not hidden in grass), visible to the local player,
// hit highlight and shield. This far the flags only; drawing them with the skin comes with role
// rendering. The room variant (NetRoleRenderer) overrides the four properties.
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

 private:
  bool isVisible_ = true;
  bool isRenderVisible_ = true;
  bool isHighlight_ = false;
  bool isShieldActive_ = false;
};

}  // namespace match
