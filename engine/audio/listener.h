#pragma once
// The ear of the audio system: the node that carries it (usually the camera) sets the listener
// position and orientation every frame while enabled. Data files name it "AudioListener".
#include "engine/core/component.h"

namespace engine {

class ComponentRegistry;

class AudioListener : public Component {
 public:
  void OnEnable() override { Apply(); }
  void LateUpdate() override { Apply(); }

 private:
  void Apply();
};

// The audio part's data-loadable components.
void RegisterAudioComponents(ComponentRegistry& registry);

}  // namespace engine
