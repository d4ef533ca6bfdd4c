/*
 * Plays sounds attached to one node from a cache of event instances, and picks hit sounds by the
 * surface of the target. SoundPlayer makes an instance at a sound's first play and starts that
 * same one again later. SurfaceSound caches nothing and hands its sound to PlayerSoundExtersion.
 */
#include "foundation/audio/sound_player.h"

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"

namespace foundation {

namespace {
bool Muted(engine::Context& ctx) {
  GameStates* gs = GameStates::Instance(&ctx);
  return gs && gs->IsMuteSound();
}
}  // namespace

void SoundPlayer::Awake() {
  // The event reaches every subscribed player, so each compares the first node with its own and
  // reacts only when they match.
  context().Service<CameraManagerEvents>().BinderChangged.Subscribe(this, [this](engine::Node* from, engine::Node*) {
    if (from == &node()) StopAll();
  });
}

void SoundPlayer::OnDestroy() { StopAll(); }

void SoundPlayer::Play(const PlayerSound* sound, const engine::Node* who) {
  engine::Context& ctx = context();
  if (!sound || Muted(ctx) || !sound->IsValid()) return;
  auto* cm = engine::Provided<ICameraManager>(&ctx);
  if (!cm) return;
  const engine::Node* followed = cm->Binder();
  const std::string& path = sound->GetSoundPath(followed && who == followed);
  // Leaves before the cache is touched, so an empty path adds no entry.
  if (path.empty()) return;
  // The key is the record's address, not its paths: two records with equal paths get an instance
  // each. A first lookup inserts an empty instance, which the validity test below then fills.
  engine::EventInstance& cached = eventsCache_[sound];
  if (!cached.isValid()) {
    cached = ctx.Service<engine::AudioSystem>().CreateInstance(path);
    cached.Set3DAttributes(node());
    cached.AttachTo(&node());
  }
  cached.Start();
}

void SoundPlayer::Stop(const PlayerSound* sound) {
  if (!sound || Muted(context()) || !sound->IsValid()) return;
  auto it = eventsCache_.find(sound);
  if (it != eventsCache_.end()) it->second.Stop(engine::StopMode::AllowFadeOut);
}

void SoundPlayer::StopAll() {
  for (auto& [sound, instance] : eventsCache_) {
    instance.Stop(engine::StopMode::AllowFadeOut);
    instance.Release();
  }
}

engine::EventInstance SoundPlayer::Cached(const PlayerSound* sound) const {
  auto it = eventsCache_.find(sound);
  return it == eventsCache_.end() ? engine::EventInstance() : it->second;
}

void SurfaceSound::Play(const engine::Node* from, engine::Node* target) const {
  if (!target) return;
  Entity* e = EntityManager::Find(target);
  if (!e) return;
  // Slot order matters: the search ends at the first match, so a later slot for the same surface
  // is not reached.
  for (const Slot& s : slots)
    if (s.surfaceType == e->SurfaceType) {
      PlayerSoundExtersion::PlayFrom(&s.sound, target, from);
      return;
    }
}

bool SurfaceSound::Read(const nlohmann::json& f, const char* key, ConfigReader& r) {
  return r.ReadList(f, key, slots, [](const engine::Json& item, ConfigReader& rr, Slot& s) {
    // Starts from the slot's default, so the surface stays as it was if the read leaves the number
    // alone.
    int type = static_cast<int>(s.surfaceType);
    rr.Read(item, "surfaceType", type);
    s.surfaceType = static_cast<SurfaceType>(type);
    s.sound.Read(item, "sound", rr);
  });
}

}  // namespace foundation
