#pragma once
// The role's transform stream. This far the two values the role's room identity feeds it on the
// owner (ground velocity and facing); the stream itself comes with movement synchronisation.
#include <cstdint>

#include "engine/core/component.h"
#include "engine/math/vector.h"

namespace match {

class RoleTransformSync : public engine::Component {
 public:
  engine::Vector2 NetVelocity;
  int16_t NetFacingDir = 0;  // yaw in whole degrees, 0..359
};

}  // namespace match
