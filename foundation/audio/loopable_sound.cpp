/*
 * Runs one looping event instance, with isPlaying_ telling whether instance_ is in use.
 */
#include "foundation/audio/loopable_sound.h"

#include "engine/core/log.h"
#include "foundation/settings/game_states.h"

namespace foundation {

void LoopableSound::Play(engine::Context* ctx) {
  if (sound.empty() || !ctx) return;
  if (GameStates* gs = GameStates::Instance(ctx); gs && gs->IsMuteSound()) return;
  Stop();
  instance_ = ctx->Service<engine::AudioSystem>().CreateInstance(sound);
  instance_.Start();
  isPlaying_ = true;
  engine::log::InfoF("Play loop sound: {0}", sound);
}

void LoopableSound::Stop() {
  // Tests only isPlaying_, not the mute setting, so a loop started before muting can still be
  // stopped.
  if (!isPlaying_) return;
  instance_.Stop(engine::StopMode::AllowFadeOut);
  instance_.Release();
  instance_.reset();
  isPlaying_ = false;
  engine::log::InfoF("Stop loop sound: {0}", sound);
}

}  // namespace foundation
