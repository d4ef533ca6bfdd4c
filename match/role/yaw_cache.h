#pragma once
// A node's yaw (its Euler angles' y) kept with the rotation it was taken from: the roles' follow
// steps read it every frame, and most frames the role has not turned. YawRotation is the
// other way round.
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

// The rotation of a yaw about the up axis (Euler(0, yaw, 0)) kept with the yaw it was made from.
// A remote role that has caught up with its streamed facing asks the same whole degree every
// frame: its rotation reads back a hair under that degree, so the follow step turns it again.
class YawRotation {
 public:
  engine::Quaternion Of(float yawDeg) {
    // By the bits, as the other kept answers: no yaw is taken for another.
    if (!known_ || !engine::SameBits(yawDeg, yaw_)) {
      yaw_ = yawDeg;
      rotation_ = engine::Quaternion::Euler(0, yawDeg, 0);
      known_ = true;
    }
    return rotation_;
  }

 private:
  engine::Quaternion rotation_;
  float yaw_ = 0;
  bool known_ = false;
};

}  // namespace match
