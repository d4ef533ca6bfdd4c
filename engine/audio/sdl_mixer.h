#pragma once
// The device output of the audio system: a small float mixer on an SDL2 audio device that plays
// an event's sound file (WAV) while the instance is audible, at the gain and pan of the mix.
// The device is opened at the first sound that has a file; without a device, or with a file
// that cannot be read, everything stays silent (logged once) and the game goes on. On SDL's
// dummy driver nothing is ever heard: voices are kept as on a real device, but their files are
// neither decoded nor mixed.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/audio/audio.h"

namespace engine {

class SdlMixer : public AudioBackend {
 public:
  explicit SdlMixer(Context& ctx);
  ~SdlMixer() override;

  // Off closes the device and drops every voice.
  void SetEnabled(bool on);
  bool enabled() const { return enabled_; }
  // Opens the device now (normally done at the first sound with a file). False when none.
  bool OpenDevice();
  // Mixes without a device: voices are kept and Render pulls the output (tests, offline use).
  void OpenOffline(int sampleRate);
  bool deviceOpen() const { return device_ != 0; }
  // The open device is SDL's dummy driver, which throws its output away.
  bool deviceSilent() const { return device_ != 0 && silent_; }
  bool open() const { return device_ != 0 || offline_; }
  int sampleRate() const { return rate_; }
  int voiceCount() const;

  // `frames` interleaved stereo float frames, as the device callback produces them.
  void Render(float* out, int frames);

  void OnStarted(const AudioVoiceView& v) override;
  void OnStopped(const AudioVoiceView& v) override;
  void OnReleased(const AudioVoiceView& v) override;
  void OnMix(const std::vector<AudioMix>& voices) override;

 private:
  struct Sound {
    std::vector<float> samples;  // interleaved stereo at the mixer's rate
    size_t frames() const { return samples.size() / 2; }
  };
  struct Voice {
    uint32_t id = 0;
    std::shared_ptr<const Sound> sound;
    size_t cursor = 0;
    bool loop = false;
    bool done = false;
    float gain = 0, targetGain = 0;
    float pan = 0, targetPan = 0;
  };
  std::shared_ptr<const Sound> LoadSound(const std::string& file);
  static void Callback(void* user, uint8_t* stream, int len);
  void MixLocked(float* out, int frames);
  void Lock();
  void Unlock();
  void Close();
  void RemoveVoice(uint32_t id);

  Context& ctx_;
  uint32_t device_ = 0;  // SDL_AudioDeviceID
  bool offline_ = false;
  bool silent_ = false;
  bool tried_ = false;
  bool enabled_ = true;
  bool sdlInit_ = false;
  int rate_ = 48000;
  std::map<std::string, std::shared_ptr<const Sound>> sounds_;
  std::set<std::string> failed_;
  std::vector<Voice> voices_;  // under the device lock
};

}  // namespace engine
