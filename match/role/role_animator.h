#pragma once
// The role's animator interface and its animation driver. This far only the skin the role's
// init data applies; the animation types, commands and their stream come with role animation.
#include <string>

#include "engine/core/component.h"

namespace match {

class RoleAnimator : public engine::Component {
 public:
  virtual void SetSkin(const std::string& skinName) { skin_ = skinName; }
  const std::string& skin() const { return skin_; }

 private:
  std::string skin_;
};

// Drives the animator from the role's state, casts and flights (switched off at death).
class RoleAnimationController : public engine::Component {};

}  // namespace match
