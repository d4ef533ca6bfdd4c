/*
 * Passes the node's position, forward and up to the AudioSystem service, leaving the second
 * listener field value-initialised.
 */
#include "engine/audio/listener.h"

#include "engine/audio/audio.h"
#include "engine/core/context.h"

namespace engine {

void AudioListener::Apply() {
  const Node& n = node();
  context().Service<AudioSystem>().SetListener({n.position(), {}, n.forward(), n.up()});
}

void RegisterAudioComponents(ComponentRegistry& registry) { registry.Register<AudioListener>("AudioListener"); }

}  // namespace engine
