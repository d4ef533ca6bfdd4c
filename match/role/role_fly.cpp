#include "match/role/role_fly.h"

#include <cmath>

namespace match {

namespace {
bool Finite(engine::Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}  // namespace

bool RoleFly::Setup(engine::Vector3 from, engine::Vector3 dest, float flySpeed, float flyHeight) {
  time = 0;
  if (!(flySpeed > 0) || !std::isfinite(flySpeed) || !std::isfinite(flyHeight) || !Finite(from) || !Finite(dest)) {
    to = current = Finite(from) ? from : engine::Vector3{};
    speed = 0;
    height = 0;
    totalTime = 0;
    return false;
  }
  to = dest;
  current = from;
  speed = flySpeed;
  height = flyHeight;
  totalTime = engine::Vector3::Distance(from, dest) / speed;
  // A zero-length arc has no apex to reach: it is over at its first step.
  if (height > 0 && totalTime > 0) {
    float h = totalTime / 2;
    y0 = from.y;
    ay = -2 * height / (h * h);
    vy0 = -ay * h;
  }
  return true;
}

bool RoleFly::Update(float deltaTime, engine::Vector3& position) {
  if (time >= totalTime) {
    position = current;
    return true;
  }
  float dx = to.x - current.x, dz = to.z - current.z;
  float d = std::sqrt(dx * dx + dz * dz);
  float step = speed * deltaTime;
  bool covered = step >= d;
  if (covered) step = d;
  engine::Vector3 next;
  time += deltaTime;
  if (height > 0) {
    // Along the ground at the full speed: a step taken in 3D from the raised arc would cover
    // less ground and end the arc short of the landing point that was searched.
    float k = d > 0 ? step / d : 0;
    next = {current.x + dx * k, y0 + vy0 * time + 0.5f * ay * time * time, current.z + dz * k};
  } else {
    next = engine::Vector3::MoveTowards(current, to, step);
  }
  current = next;
  position = next;
  return covered || time >= totalTime;
}

}  // namespace match
