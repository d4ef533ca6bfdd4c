#pragma once
// The audio middleware's volume groups and buses as the application root uses them.
#include <string_view>

namespace foundation {

class IAudioMixer {
 public:
  virtual ~IAudioMixer() = default;
  // False (logged by the mixer) when no volume group has that path.
  virtual bool SetVcaVolume(std::string_view vcaPath, float volume) = 0;
  // Stops every event on the bus, letting each fade out when asked.
  virtual void StopAllEvents(std::string_view busPath, bool allowFadeOut) = 0;
};

}  // namespace foundation

namespace foundation {

// The match music as the world drives it (a parameter of the playing music event); with none
// installed the world's calls do nothing.
class IMusicPlayer {
 public:
  virtual ~IMusicPlayer() = default;
  virtual void SetParameter(std::string_view name, float value) = 0;
};

}  // namespace foundation
