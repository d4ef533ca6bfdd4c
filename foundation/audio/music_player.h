#pragma once
// The application's one music player, a persistent root: one music event at a time, chosen per
// music type from the designer's slots by a play mode, switched with a fade-out, silent while
// sound is muted. The menu screens, the rank board and the match session call it.
#include <map>
#include <string>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/component.h"
#include "engine/core/context.h"

namespace foundation {

enum class MusicType { Main = 0, ReadyGo = 1, Game = 2, GameEnd = 3 };
enum class MusicPlayMode { Random = 0, JustOne = 1, Loop = 2 };

class MusicPlayer : public engine::Component {
 public:
  struct Slot {
    std::string name;  // a label
    MusicType type = MusicType::Main;
    std::vector<std::string> musics;  // event paths, the tracks of that type
  };
  struct MusicRecord {
    const Slot* slot = nullptr;
    int lastPlayId = -1;  // the last track played in Loop mode
    engine::EventInstance eventInstance;
    std::string currSound;
  };

  std::vector<Slot> slots;

  static MusicPlayer* Instance(engine::Context* ctx = engine::Context::Current()) { return engine::InstanceOf<MusicPlayer>(ctx); }
  MusicType CurrentMusic() const { return currentMusic_; }
  bool IsPlaying() const { return isPlaying_; }

  // Nothing while muted or while this music already plays; otherwise the playing music fades
  // out and a track of `music` starts. A type without a slot or tracks logs and plays nothing.
  void Play(MusicType music, MusicPlayMode playMode);
  // Fades the current music out (nothing while muted or silent).
  void Stop();
  // A float parameter of the playing music event (logged and ignored without one).
  void SetParameter(const std::string& name, float value);
  // The path of the playing track; empty while silent.
  std::string CurrentSound() const;

  void Awake() override;
  void OnDestroy() override;
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  MusicRecord* Record(MusicType type);
  bool Muted();

  MusicType currentMusic_ = MusicType::Main;
  bool isPlaying_ = false;
  std::map<MusicType, MusicRecord> records_;
};

}  // namespace foundation
