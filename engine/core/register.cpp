/*
 * Fills a component registry by passing it to one registration function per engine part, in a
 * fixed sequence.
 */
#include "engine/core/register.h"

#include "engine/core/loader.h"

namespace engine {

// Each engine part declares its registration function here and calls it below.
void RegisterRoomComponents(ComponentRegistry& registry);
void RegisterAudioComponents(ComponentRegistry& registry);
void RegisterPhysicsAndNavigationComponents(ComponentRegistry& registry);
void RegisterRenderComponents(ComponentRegistry& registry);
void RegisterUiComponents(ComponentRegistry& registry);
void RegisterAnimationComponents(ComponentRegistry& registry);
void RegisterBehaviourTreeComponents(ComponentRegistry& registry);

// A new part needs both a declaration above and a call here. With the call missing the program
// still builds, but this function leaves that part's types out of the registry.
void RegisterEngineComponents(ComponentRegistry& registry) {
  RegisterRoomComponents(registry);
  RegisterAudioComponents(registry);
  RegisterPhysicsAndNavigationComponents(registry);
  RegisterRenderComponents(registry);
  RegisterUiComponents(registry);
  RegisterAnimationComponents(registry);
  RegisterBehaviourTreeComponents(registry);
}

}  // namespace engine
