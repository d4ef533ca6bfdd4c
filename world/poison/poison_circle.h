#pragma once
// The poison circle as the map registry starts it: one per match scene (Instance); the master's
// start call reaches BeginDecrease on every client with the message's age and the seed. The
// stages and their shrinking belong to the circle itself.
#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"

namespace world {

class PoisonCircle : public engine::Component {
 public:
  static PoisonCircle* Instance(engine::Context* ctx = engine::Context::Current());
  // (age of the start call in seconds, seed)
  engine::Event<float, int> DecreaseBegun;
  virtual void BeginDecrease(float age, int seed) { DecreaseBegun.Raise(age, seed); }
  void Stop() {}

  void Awake() override;
  void OnDestroy() override;
};

}  // namespace world
