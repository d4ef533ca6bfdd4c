#pragma once
// A looping audio event that its owner starts and stops (a map level's ambience): one instance
// at a time, silent while sound is muted.
#include <string>

#include "engine/audio/audio.h"

namespace engine {
class Context;
}

namespace foundation {

class LoopableSound {
 public:
  std::string sound;  // the event path; empty plays nothing

  bool IsPlaying() const { return isPlaying_; }
  // Starts the loop, unless the path is empty or sound is muted. A loop already playing is
  // stopped first, so the ambience never doubles.
  void Play(engine::Context* ctx = engine::Context::Current());
  // Fades the loop out and frees it; nothing while it is not playing.
  void Stop();

 private:
  engine::EventInstance instance_;
  bool isPlaying_ = false;
};

}  // namespace foundation
