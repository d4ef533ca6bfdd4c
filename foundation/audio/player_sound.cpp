/*
 * Reads a pair of sound paths from a config and plays the one that fits the listener. Both
 * PlayFrom overloads end in Play, which takes the path chosen by is1P; the entity overload first
 * reduces the entity to its node.
 */
#include "foundation/audio/player_sound.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/entity/entity.h"
#include "foundation/helpers/scene_node_extension.h"

namespace foundation {

bool PlayerSound::Read(const nlohmann::json& f, const char* key, ConfigReader& r) {
  return r.ReadObject(f, key, [this](const engine::Json& s, ConfigReader& rr) {
    rr.Read(s, "sound1PPath", sound1PPath);
    rr.Read(s, "sound3PPath", sound3PPath);
  });
}

void PlayerSoundExtersion::Play(const PlayerSound* sound, engine::Node* binder, bool is1P) {
  if (!sound) return;
  SceneNodeExtension::Play(sound->GetSoundPath(is1P), binder);
}

void PlayerSoundExtersion::PlayFrom(const PlayerSound* sound, engine::Node* binder, const engine::Node* from) {
  if (!sound) return;
  // A missing binder falls back to the current context, which may itself be missing; then nothing
  // plays.
  engine::Context* ctx = binder ? &binder->context() : engine::Context::Current();
  auto* cm = ctx ? engine::Provided<ICameraManager>(ctx) : nullptr;
  if (!cm) return;
  engine::Node* followed = cm->Binder();
  // The test of followed keeps a missing source from matching a camera that follows nothing.
  Play(sound, binder, followed && from == followed);
}

void PlayerSoundExtersion::PlayFrom(const PlayerSound* sound, engine::Node* binder, const Entity* from) {
  PlayFrom(sound, binder, from ? &from->node() : nullptr);
}

}  // namespace foundation
