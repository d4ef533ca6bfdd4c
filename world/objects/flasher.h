#pragma once
// The flash pad's trigger as the map registry reaches it: the registry's flash call runs
// OnRPCTriggerFlash on every client. The pad's cast and cool-down belong to the pad itself.
#include "engine/core/component.h"
#include "engine/core/event.h"

namespace world {

class Flasher : public engine::Component {
 public:
  // Raised on every client when the registry's flash call reaches this pad.
  engine::Event<> Flashed;
  virtual void OnRPCTriggerFlash() { Flashed.Raise(); }
};

}  // namespace world
