#pragma once
// A role's voice: lines chosen by the listener's relation to the speaking role (own, ally,
// enemy), played on numbered channels of one line each. A channel takes a new line when it is
// free, its line stopped, or the new line is another one of at least the same priority; the
// same line never restarts itself while it plays.
#include <cstdint>
#include <vector>

#include "engine/audio/audio.h"
#include "engine/core/component.h"
#include "foundation/audio/voice_info.h"

namespace match {

class Role;

class VoiceSpeaker : public engine::Component {
 public:
  struct Channel {
    int Id = 0;
    const foundation::VoiceInfo::Voice* current = nullptr;
    engine::EventInstance eventInstance;
    // No current line, or its instance has stopped.
    bool IsStopped() const;
    // True when the channel took the line.
    bool Play(const foundation::VoiceInfo::Voice& voice, engine::Node& speaker);
    void Stop();
  };

  engine::Ref<Role> role;  // the role on this node when unset

  // Nothing for no info; true when a channel took the line.
  bool Play(const foundation::VoiceInfo* info);
  void Stop(const foundation::VoiceInfo* info);
  void StopAll();
  const std::vector<Channel>& channels() const { return channels_; }

  void Awake() override;
  void OnDisable() override;

 private:
  const foundation::VoiceInfo::Voice& Select(const foundation::VoiceInfo& info);
  const Role* ListenerOn(engine::Node& followed);
  Channel& ChannelOf(int id);
  std::vector<Channel> channels_;
  // The followed node's role as last found there (a role's node holds some thirty components),
  // good while that node's components stay as they were.
  engine::Ref<engine::Node> listenerNode_;
  uint32_t listenerVersion_ = 0;
  engine::Ref<Role> listenerRole_;
};

}  // namespace match
