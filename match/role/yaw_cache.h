#pragma once
// A node's yaw (its Euler angles' y) kept with the rotation it was taken from: the roles' aim and
// follow steps read it every frame, and most frames the role has not turned.
#include "engine/core/node.h"
#include "engine/math/quaternion.h"
#include "engine/math/same_bits.h"

namespace match {

class YawCache {
 public:
  float Of(const engine::Node& n) {
    const engine::Quaternion q = n.rotation();
    // The very bits: a rotation that differs at all is converted again.
    if (!known_ || !engine::SameBits(q, rotation_)) {
      rotation_ = q;
      yaw_ = q.eulerAngles().y;
      known_ = true;
    }
    return yaw_;
  }

 private:
  engine::Quaternion rotation_;
  float yaw_ = 0;
  bool known_ = false;
};

}  // namespace match
