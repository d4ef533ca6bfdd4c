#pragma once
// The timed object generators as the bots hear them: a spot being prepared for a template and
// a spot filled. The generators' schedule belongs to the generators; until they are placed on
// the map nothing raises these.
#include <string>

#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/math/vector.h"

namespace engine {
class Node;
}

namespace world {

class ObjectGenerator;

// One spot a generator fills.
struct GeneratePosition {
  engine::Vector3 position;
};

class ObjectGenerator {
 public:
  struct Events {
    // (generator, template name, spot, delay until it is filled)
    engine::Event<ObjectGenerator*, const std::string&, const GeneratePosition*, float> Prepared;
    // (generator, the new object, spot)
    engine::Event<ObjectGenerator*, engine::Node*, const GeneratePosition*> Generated;
  };
  static Events& Statics(engine::Context& ctx) { return ctx.Service<Events>(); }
};

}  // namespace world
