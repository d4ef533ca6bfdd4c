/*
 * Forwards volume-group and bus calls made through IAudioMixer to the engine's audio system and
 * installs that adapter in a context. The adapter holds only the context reference and looks the
 * audio system up on each call; the fade-out flag becomes a stop mode.
 */
#include "engine/audio/audio.h"
#include "engine/core/context.h"
#include "foundation/app/engine_bindings.h"
#include "foundation/contracts/audio.h"

namespace foundation {
namespace {

class AudioBinding : public IAudioMixer {
 public:
  explicit AudioBinding(engine::Context& ctx) : ctx_(ctx) {}
  bool SetVcaVolume(std::string_view vcaPath, float volume) override {
    return ctx_.Service<engine::AudioSystem>().SetVolume(vcaPath, volume);
  }
  void StopAllEvents(std::string_view busPath, bool allowFadeOut) override {
    ctx_.Service<engine::AudioSystem>().StopAllEvents(busPath, allowFadeOut ? engine::StopMode::AllowFadeOut : engine::StopMode::Immediate);
  }

 private:
  engine::Context& ctx_;
};

}  // namespace

void InstallAudioBinding(engine::Context& ctx) { engine::Provide<IAudioMixer>(ctx, &ctx.Service<AudioBinding>()); }

}  // namespace foundation
