#pragma once
// A value recomputed at most once per interval of game time (bot perception keeps its queries
// in these).
#include <functional>
#include <utility>

#include "engine/core/context.h"

namespace foundation {

template <class T>
class CachedValue {
 public:
  CachedValue(std::function<T()> calFun, float calInterval) : calFun_(std::move(calFun)), calInterval_(calInterval) {}

  // Reads at the current context's game time (each read recomputes without a context).
  const T& Value() {
    engine::Context* ctx = engine::Context::Current();
    if (!ctx) return Compute(nextCalTime_);
    return Value(static_cast<float>(ctx->time().time));
  }
  // Reads at game time `now`: recomputes once `now` reached the next computation time.
  const T& Value(float now) {
    if (now >= nextCalTime_) Compute(now);
    return value_;
  }

  float TimeStamp() const { return timeStamp_; }
  void SetTimeStamp(float t) { timeStamp_ = t; }
  float calInterval() const { return calInterval_; }

 private:
  const T& Compute(float now) {
    if (calFun_) value_ = calFun_();
    timeStamp_ = now;
    nextCalTime_ = now + calInterval_;
    return value_;
  }

  T value_{};
  std::function<T()> calFun_;
  float nextCalTime_ = 0;
  float calInterval_;
  float timeStamp_ = 0;
};

}  // namespace foundation
