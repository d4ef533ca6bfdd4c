#include "engine/core/register.h"

#include "engine/core/loader.h"

namespace engine {

// Each engine part declares its registration function here and calls it below.
void RegisterAudioComponents(ComponentRegistry& registry);

void RegisterEngineComponents(ComponentRegistry& registry) {
  (void)registry;
  RegisterAudioComponents(registry);
}

}  // namespace engine
