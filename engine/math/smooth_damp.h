#pragma once
// Vector3::SmoothDamp in its two parts: the factors, which hang on the smoothing time and the step
// alone, and the step that applies them. A glide run every frame keeps its factors while its time
// and the frame's step are the same to the bit, and gives what SmoothDamp gives to the bit.
#include <cmath>

#include "engine/math/same_bits.h"
#include "engine/math/vector.h"

namespace engine {

struct SmoothDampFactors {
  float omega = 0;
  float k = 0;
  static SmoothDampFactors Of(float smoothTime, float dt) {
    smoothTime = std::fmax(0.0001f, smoothTime);
    SmoothDampFactors f;
    f.omega = 2.0f / smoothTime;
    const float x = f.omega * dt;
    f.k = 1.0f / (1.0f + x + 0.48f * x * x + 0.235f * x * x * x);
    return f;
  }
};

inline Vector3 SmoothDampWith(const SmoothDampFactors& f, Vector3 cur, Vector3 target, Vector3& velocity, float dt) {
  const Vector3 change = cur - target;
  const Vector3 temp = (velocity + change * f.omega) * dt;
  velocity = (velocity - temp * f.omega) * f.k;
  Vector3 result = target + (change + temp) * f.k;
  // Passing the target stops on it.
  if (Vector3::Dot(target - cur, result - target) > 0.0f) {
    result = target;
    velocity = {};
  }
  return result;
}

// The factors of the last smoothing time and step asked for.
class SmoothDampKept {
 public:
  const SmoothDampFactors& For(float smoothTime, float dt) {
    if (!kept_ || !SameBits(smoothTime, smoothTime_) || !SameBits(dt, dt_)) {
      factors_ = SmoothDampFactors::Of(smoothTime, dt);
      smoothTime_ = smoothTime;
      dt_ = dt;
      kept_ = true;
    }
    return factors_;
  }

 private:
  SmoothDampFactors factors_;
  float smoothTime_ = 0;
  float dt_ = 0;
  bool kept_ = false;
};

}  // namespace engine
