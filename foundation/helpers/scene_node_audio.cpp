// Scene-node helpers on the audio system: one-shots at a node and stopping an event.
#include "engine/audio/audio.h"
#include "engine/core/context.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"

namespace foundation {

namespace {

// The audio system of the client that may play now, or none.
engine::AudioSystem* PlayingAudio(engine::Context* ctx) {
  if (!ctx || ctx->quitRequested()) return nullptr;
  GameStates* gs = GameStates::Instance(ctx);
  if (gs && (gs->IsQuitting() || gs->IsMuteSound())) return nullptr;
  return &ctx->Service<engine::AudioSystem>();
}

}  // namespace

void SceneNodeExtension::Play(std::string_view sound, engine::Node* binder) {
  if (sound.empty()) return;
  engine::Context* ctx = binder ? &binder->context() : engine::Context::Current();
  engine::AudioSystem* audio = PlayingAudio(ctx);
  if (!audio) return;
  if (binder)
    audio->PlayOneShotAttached(sound, binder);
  else
    audio->PlayOneShot(sound, engine::Vector3{});
}

void SceneNodeExtension::Stop(std::string_view sound) {
  if (sound.empty()) return;
  engine::Context* ctx = engine::Context::Current();
  auto* audio = ctx ? ctx->FindService<engine::AudioSystem>() : nullptr;
  if (!audio) return;
  for (engine::EventInstance& e : audio->GetInstances(sound)) e.Stop(engine::StopMode::AllowFadeOut);
}

}  // namespace foundation
