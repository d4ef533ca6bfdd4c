/*
 * Turns the designer's slots into one record per music type and plays a single event instance at a
 * time through those records. Awake has to run before Play, since it fills them. currentMusic_ and
 * isPlaying_ together tell which record holds the live instance, and the methods that stop, tune
 * or name the music find it that way. The mute setting is read afresh on each Play and Stop.
 */
#include "foundation/audio/music_player.h"

#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "foundation/settings/game_states.h"

namespace foundation {

namespace {
constexpr engine::EnumName<MusicType> kMusicTypes[] = {
    {"Main", MusicType::Main}, {"ReadyGo", MusicType::ReadyGo}, {"Game", MusicType::Game}, {"GameEnd", MusicType::GameEnd}};
}

void MusicPlayer::Load(const engine::Json& f, engine::LoadScope& scope) {
  auto it = f.find("slots");
  if (it == f.end()) return;
  if (!it->is_array()) {
    scope.Error("slots", "expected an array");
    return;
  }
  slots.clear();
  for (const auto& item : *it) {
    if (!item.is_object()) {
      scope.Error("slots", "expected an object per slot");
      continue;
    }
    Slot s;
    scope.Read(item, "name", s.name);
    scope.ReadEnum(item, "type", s.type, kMusicTypes);
    scope.Read(item, "musics", s.musics);
    slots.push_back(std::move(s));
  }
}

void MusicPlayer::Awake() {
  if (!engine::ClaimInstance(this)) {
    context().Destroy(&node());
    return;
  }
  context().DontDestroyOnLoad(&node());
  records_.clear();
  for (const Slot& s : slots) {
    MusicRecord r;
    // Points into slots, so the vector must not be changed or resized once Awake has run.
    r.slot = &s;
    records_[s.type] = r;  // a later slot of the same type replaces an earlier one
  }
}

void MusicPlayer::OnDestroy() {
  // A duplicate turned away in Awake leaves here, so its destruction touches neither the music nor
  // the claim of the real instance.
  if (engine::InstanceOf<MusicPlayer>(&context()) != this) return;
  if (MusicRecord* r = Record(currentMusic_); r && isPlaying_) {
    r->eventInstance.Stop(engine::StopMode::Immediate);
    r->eventInstance.Release();
  }
  engine::ReleaseInstance(this);
}

bool MusicPlayer::Muted() {
  GameStates* gs = GameStates::Instance(&context());
  // Without a GameStates, sound counts as not muted.
  return gs && gs->IsMuteSound();
}

MusicPlayer::MusicRecord* MusicPlayer::Record(MusicType type) {
  auto it = records_.find(type);
  return it == records_.end() ? nullptr : &it->second;
}

void MusicPlayer::Play(MusicType music, MusicPlayMode playMode) {
  if (Muted()) return;
  if (isPlaying_ && currentMusic_ == music) return;
  MusicRecord* record = Record(music);
  // Checked before Stop, so asking for a type without tracks leaves the current music playing.
  if (!record || record->slot->musics.empty()) {
    engine::log::ErrorF("No music for MusicType {0}", static_cast<int>(music));
    return;
  }
  // Has to come before currentMusic_ changes, because Stop finds the record to fade out through
  // it.
  Stop();
  const std::vector<std::string>& tracks = record->slot->musics;
  const int count = static_cast<int>(tracks.size());
  int index = 0;
  switch (playMode) {
    case MusicPlayMode::Random: index = context().random().Range(0, count); break;
    case MusicPlayMode::JustOne: index = 0; break;
    case MusicPlayMode::Loop:
      // lastPlayId starts at -1 and keeps growing, and only the index wraps: with 3 tracks,
      // successive plays take 0, 1, 2, then 0 again. Each type has its own counter, so other music
      // in between does not disturb the sequence.
      record->lastPlayId++;
      index = record->lastPlayId % count;
      break;
    // An unknown mode is logged and still plays, with index left at 0.
    default: engine::log::ErrorF("Unknown MusicPlayMode {0}", static_cast<int>(playMode)); break;
  }
  const std::string& path = tracks[static_cast<size_t>(index)];
  record->eventInstance = context().Service<engine::AudioSystem>().CreateInstance(path);
  record->eventInstance.Start();
  record->currSound = path;
  engine::log::InfoF("Play music: {0}", path);
  currentMusic_ = music;
  isPlaying_ = true;
}

void MusicPlayer::Stop() {
  if (Muted() || !isPlaying_) return;
  if (MusicRecord* r = Record(currentMusic_)) {
    r->eventInstance.Stop(engine::StopMode::AllowFadeOut);
    r->eventInstance.Release();
    r->eventInstance.reset();
    engine::log::InfoF("Stop music: {0}", r->currSound);
    r->currSound.clear();
  }
  isPlaying_ = false;
}

void MusicPlayer::SetParameter(const std::string& name, float value) {
  MusicRecord* r = Record(currentMusic_);
  // A record alone proves nothing: currentMusic_ starts as Main and keeps its last value after a
  // stop, so isPlaying_ has to be tested too.
  if (!r || !isPlaying_) {
    engine::log::WarningF("Music: no music plays to set param {0}", name);
    return;
  }
  r->eventInstance.SetParameter(name, value);
  engine::log::InfoF("Music: {0} set param {1} = {2}", r->currSound, name, value);
}

std::string MusicPlayer::CurrentSound() const {
  auto it = records_.find(currentMusic_);
  return isPlaying_ && it != records_.end() ? it->second.currSound : std::string();
}

}  // namespace foundation
