/*
 * Plays sound files by mixing voices into a float stereo buffer, either from SDL's audio thread
 * through Callback or from the caller through Render. OnStarted adds a voice with its decoded
 * sound, OnMix sets the gain and pan it should reach, and MixLocked adds its samples to the
 * output. Both threads share voices_, so code outside the callback touches it between Lock and
 * Unlock. Decoded sounds are cached by file name at the current rate, and voices hold them by
 * shared pointer.
 */
#include "engine/audio/sdl_mixer.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace engine {

SdlMixer::SdlMixer(Context& ctx) : ctx_(ctx) {}

SdlMixer::~SdlMixer() { Close(); }

// Closing the device comes first: once SDL_CloseAudioDevice returns, the callback no longer runs,
// so voices_ can be cleared without the lock. Decoded sounds and the list of failed files survive.
void SdlMixer::Close() {
  if (device_) {
    SDL_CloseAudioDevice(device_);
    device_ = 0;
  }
  if (sdlInit_) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdlInit_ = false;
  }
  offline_ = false;
  silent_ = false;
  voices_.clear();
}

// Turning output off also forgets the earlier open attempt, so after it is turned on again the
// next sound may try the device once more. Turning it on opens nothing by itself.
void SdlMixer::SetEnabled(bool on) {
  if (enabled_ == on) return;
  enabled_ = on;
  if (!on) {
    Close();
    tried_ = false;
  }
}

bool SdlMixer::OpenDevice() {
  if (device_) return true;
  tried_ = true;
  if (!enabled_) return false;
  if (!sdlInit_) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      ctx_.logger().Info(Format("No audio output ({0}); sounds are silent", SDL_GetError()));
      return false;
    }
    sdlInit_ = true;
  }
  SDL_AudioSpec want{};
  SDL_AudioSpec have{};
  want.freq = 48000;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = 1024;
  want.callback = &SdlMixer::Callback;
  want.userdata = this;
  // No changes allowed: SDL converts to whatever the device takes.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!device_) {
    ctx_.logger().Info(Format("No audio device ({0}); sounds are silent", SDL_GetError()));
    // Undoes the successful init above, so that each SDL_InitSubSystem is matched by one quit and
    // a later attempt starts from the beginning.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    sdlInit_ = false;
    return false;
  }
  rate_ = have.freq;
  offline_ = false;
  const char* driver = SDL_GetCurrentAudioDriver();
  silent_ = driver && std::strcmp(driver, "dummy") == 0;
  ctx_.logger().Info(Format("Audio device open: {0} Hz, driver {1}", rate_, SDL_GetCurrentAudioDriver()));
  // SDL opens a device paused, so rate_ and silent_ are settled before the callback first runs.
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void SdlMixer::OpenOffline(int sampleRate) {
  if (device_) Close();
  tried_ = true;
  offline_ = true;
  silent_ = false;
  rate_ = sampleRate > 0 ? sampleRate : 48000;
  // Cached samples were converted to the previous rate and would play at the wrong pitch, so they
  // are decoded again on demand.
  sounds_.clear();
}

// Only an open device has a callback thread to keep out. Offline, Render mixes on the caller's
// thread and this does nothing.
void SdlMixer::Lock() {
  if (device_) SDL_LockAudioDevice(device_);
}

void SdlMixer::Unlock() {
  if (device_) SDL_UnlockAudioDevice(device_);
}

int SdlMixer::voiceCount() const {
  auto* self = const_cast<SdlMixer*>(this);
  self->Lock();
  int n = static_cast<int>(voices_.size());
  self->Unlock();
  return n;
}

// A file that failed once is remembered in failed_, so later requests return null without touching
// the disk or logging again.
std::shared_ptr<const SdlMixer::Sound> SdlMixer::LoadSound(const std::string& file) {
  auto it = sounds_.find(file);
  if (it != sounds_.end()) return it->second;
  if (failed_.count(file)) return nullptr;
  auto fail = [&](const char* why) -> std::shared_ptr<const Sound> {
    failed_.insert(file);
    ctx_.logger().Warning(Format("Sound file {0} can not be played: {1}", file, why));
    return nullptr;
  };
  SDL_AudioSpec spec{};
  Uint8* buf = nullptr;
  Uint32 len = 0;
  if (!SDL_LoadWAV(file.c_str(), &spec, &buf, &len)) return fail(SDL_GetError());
  SDL_AudioStream* stream = SDL_NewAudioStream(spec.format, spec.channels, spec.freq, AUDIO_F32SYS, 2, rate_);
  if (!stream) {
    SDL_FreeWAV(buf);
    return fail(SDL_GetError());
  }
  auto sound = std::make_shared<Sound>();
  // The flush tells the stream that no more input follows, so the converter also hands over the
  // tail it was holding back.
  bool ok = SDL_AudioStreamPut(stream, buf, static_cast<int>(len)) == 0 && SDL_AudioStreamFlush(stream) == 0;
  SDL_FreeWAV(buf);
  if (ok) {
    int avail = SDL_AudioStreamAvailable(stream);
    sound->samples.resize(static_cast<size_t>(avail) / sizeof(float));
    int got = avail > 0 ? SDL_AudioStreamGet(stream, sound->samples.data(), avail) : 0;
    ok = got >= 0;
    // Cuts the data to whole stereo frames: 28 bytes are 7 floats, and 7 / 2 * 2 keeps 6.
    if (ok) sound->samples.resize(static_cast<size_t>(got) / sizeof(float) / 2 * 2);
  }
  SDL_FreeAudioStream(stream);
  if (!ok) return fail(SDL_GetError());
  sounds_[file] = sound;
  return sound;
}

void SdlMixer::OnStarted(const AudioVoiceView& v) {
  if (!enabled_ || v.description.sound.empty()) return;
  if (!open()) {
    // One failed attempt is enough: with tried_ set, later sounds return here instead of trying
    // the device each time.
    if (tried_ || !OpenDevice()) return;
  }
  // A headless client's dummy device hears nothing: the voice is kept without its samples.
  std::shared_ptr<const Sound> sound;
  if (!deviceSilent()) {
    // Loading happens before the lock is taken, so reading and decoding a file never holds up the
    // audio callback.
    sound = LoadSound(v.description.sound);
    if (!sound || sound->frames() == 0) return;
  }
  Lock();
  // An id that is already playing is reset and starts over, so ids stay unique. A fresh voice has
  // gain 0 and stays silent until OnMix gives it a target.
  auto it = std::find_if(voices_.begin(), voices_.end(), [&](const Voice& x) { return x.id == v.id; });
  if (it == voices_.end()) {
    voices_.push_back({});
    it = voices_.end() - 1;
  }
  *it = Voice{};
  it->id = v.id;
  it->sound = std::move(sound);
  it->loop = v.description.looping;
  Unlock();
}

void SdlMixer::RemoveVoice(uint32_t id) {
  if (!open()) return;
  Lock();
  voices_.erase(std::remove_if(voices_.begin(), voices_.end(), [id](const Voice& x) { return x.id == id; }), voices_.end());
  Unlock();
}

void SdlMixer::OnStopped(const AudioVoiceView& v) { RemoveVoice(v.id); }

void SdlMixer::OnReleased(const AudioVoiceView& v) { RemoveVoice(v.id); }

// The mix is the full list of what should sound: a voice missing from it is dropped at once.
// Voices that MixLocked marked done are erased here too, which keeps the removal out of the audio
// callback.
void SdlMixer::OnMix(const std::vector<AudioMix>& mix) {
  if (!open()) return;
  Lock();
  for (Voice& voice : voices_) {
    auto m = std::find_if(mix.begin(), mix.end(), [&](const AudioMix& x) { return x.id == voice.id; });
    if (m == mix.end()) {
      voice.done = true;
      continue;
    }
    voice.targetGain = m->gain;
    voice.targetPan = m->pan;
  }
  voices_.erase(std::remove_if(voices_.begin(), voices_.end(), [](const Voice& x) { return x.done; }), voices_.end());
  Unlock();
}

void SdlMixer::Callback(void* user, uint8_t* stream, int len) {
  auto* self = static_cast<SdlMixer*>(user);
  std::memset(stream, 0, static_cast<size_t>(len));
  if (self->silent_) return;
  // SDL holds the device lock during the callback, so none is taken here. A stereo float frame is
  // 8 bytes: 8192 bytes make 1024 frames.
  self->MixLocked(reinterpret_cast<float*>(stream), len / static_cast<int>(2 * sizeof(float)));
}

void SdlMixer::Render(float* out, int frames) {
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  if (!open()) return;
  Lock();
  MixLocked(out, frames);
  Unlock();
}

// Adds to what is in `out`, so the caller must zero it first and hold the device lock.
void SdlMixer::MixLocked(float* out, int frames) {
  if (frames <= 0) return;
  for (Voice& v : voices_) {
    if (v.done || !v.sound) continue;
    const std::vector<float>& s = v.sound->samples;
    const size_t total = v.sound->frames();
    // Gain and pan glide over one buffer so that changes do not click.
    const float g0 = v.gain, g1 = v.targetGain, p0 = v.pan, p1 = v.targetPan;
    for (int f = 0; f < frames; ++f) {
      // A looping voice can rewind and read on at once because OnStarted turns away sounds without
      // frames.
      if (v.cursor >= total) {
        if (!v.loop) {
          v.done = true;
          break;
        }
        v.cursor = 0;
      }
      // Runs from 1/frames to exactly 1, so the last frame reaches the target: with 4 frames the
      // steps are 0.25, 0.5, 0.75 and 1.
      float t = static_cast<float>(f + 1) / static_cast<float>(frames);
      float g = g0 + (g1 - g0) * t;
      float p = p0 + (p1 - p0) * t;
      // Pan only lowers the far side: 0 leaves both at full gain, 0.5 gives left 0.5 and right 1,
      // and -1 mutes the right.
      float gl = g * std::min(1.0f, 1.0f - p);
      float gr = g * std::min(1.0f, 1.0f + p);
      out[2 * f] += s[2 * v.cursor] * gl;
      out[2 * f + 1] += s[2 * v.cursor + 1] * gr;
      ++v.cursor;
    }
    v.gain = g1;
    v.pan = p1;
  }
  for (int i = 0; i < 2 * frames; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
}

}  // namespace engine
