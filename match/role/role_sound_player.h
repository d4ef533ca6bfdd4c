#pragma once
// Turns a role's events into its sounds and voice lines (from the role's RoleConfig): hits and
// heals, armour and shield, grass, death, quick messages, an ally's map sight, the match end.
// Every role's player plays the end-of-match sound, so it is heard once per role at its node.
#include "engine/core/component.h"
#include "foundation/audio/sound_player.h"
#include "match/role/voice_speaker.h"

namespace match {

class Role;

class RoleSoundPlayer : public engine::Component {
 public:
  engine::Ref<foundation::SoundPlayer> soundPlayer;  // on this node when unset
  engine::Ref<VoiceSpeaker> speaker;                 // on this node when unset
  engine::Ref<Role> role;                            // on this node when unset

  void Awake() override;
  void Start() override;

 private:
  void PlayFromRole(const foundation::PlayerSound& sound);
  void OnGameEnded();
};

}  // namespace match
