#pragma once
// One flight arc of a role, held by value: the owner's flight and the other clients' replay of it
// follow the same record, so both land at the same time. The ground part runs at a fixed speed;
// with a height the role rises on a parabola that peaks halfway through.
#include "engine/math/vector.h"

namespace match {

struct RoleFly {
  engine::Vector3 to;       // the end; its height is the role's height at the start
  engine::Vector3 current;  // the position reached
  float time = 0;           // seconds flown
  float speed = 0;          // ground units per second
  float height = 0;         // apex above the start; 0 or less: a flat flight
  float y0 = 0;
  float vy0 = 0;
  float ay = 0;
  float totalTime = 0;

  float Speed() const { return speed; }

  // False (the record left a finished zero-length arc at `from`) for a speed that is not above 0
  // or points that are not finite: such an arc would never end.
  bool Setup(engine::Vector3 from, engine::Vector3 to, float speed, float height);
  // Advances by deltaTime; true when the flight is over.
  bool Update(float deltaTime, engine::Vector3& position);
};

}  // namespace match
