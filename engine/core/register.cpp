#include "engine/core/register.h"

#include "engine/core/loader.h"

namespace engine {

// Each engine part declares its registration function here and calls it below.

void RegisterEngineComponents(ComponentRegistry& registry) {
  (void)registry;
}

}  // namespace engine
