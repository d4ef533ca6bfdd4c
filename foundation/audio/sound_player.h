#pragma once
// Cached sounds on one object (a role's charge-up hum, its conveyor-belt loops): at most one
// instance per PlayerSound, attached to the object so it follows it, restarted on every play and
// kept until the camera leaves the object or the object goes. The path (1P or 3P) is chosen
// when the instance is made and stays with it.
#include <map>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/component.h"
#include "foundation/audio/player_sound.h"
#include "foundation/entity/entity_types.h"

namespace foundation {

class SoundPlayer : public engine::Component {
 public:
  // Nothing while muted, for an invalid sound, without a match camera, or when the chosen path
  // is empty. `who` decides 1P (the followed node) or 3P.
  void Play(const PlayerSound* sound, const engine::Node* who);
  // Fades the cached instance out; it stays cached.
  void Stop(const PlayerSound* sound);
  // Fades out and frees every cached instance.
  void StopAll();
  // The cached instance of a sound (invalid when none).
  engine::EventInstance Cached(const PlayerSound* sound) const;

  void Awake() override;
  void OnDestroy() override;

 private:
  // Keyed by the config's record, which outlives every player.
  std::map<const PlayerSound*, engine::EventInstance> eventsCache_;
};

// Hit sounds by the surface of what was hit.
struct SurfaceSound {
  struct Slot {
    SurfaceType surfaceType = SurfaceType::Role;
    PlayerSound sound;
  };
  std::vector<Slot> slots;

  // The first slot of the target entity's surface, played at the target, 1P when `from` is the
  // followed node; nothing without a target entity or a matching slot.
  void Play(const engine::Node* from, engine::Node* target) const;
  // Reads [{"surfaceType": ..., "sound": {...}}, ...] under `key`.
  bool Read(const nlohmann::json& fields, const char* key, ConfigReader& r);
};

}  // namespace foundation
