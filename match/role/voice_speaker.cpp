/*
 * Plays the speaking role's lines and keeps the channels they run on. Play and Stop take the same
 * path: Select asks the camera manager whom the camera follows, takes that node's role as the
 * listener and gets the voice for its relation to the speaker, and the voice's Channel number then
 * names the channel to act on. StopAll empties every channel when the component is disabled or the
 * camera leaves this node. A channel keeps a pointer to its voice, so the voice info must outlive
 * the playing line.
 */
#include "match/role/voice_speaker.h"

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/settings/game_states.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"

namespace match {

namespace {
bool Muted(engine::Context& ctx) {
  foundation::GameStates* gs = foundation::GameStates::Instance(&ctx);
  return gs && gs->IsMuteSound();
}
}  // namespace

bool VoiceSpeaker::Channel::IsStopped() const {
  return !current || eventInstance.playbackState() == engine::PlaybackState::Stopped;
}

// Play calls this before taking a line, so it also runs on a channel that has never played.
void VoiceSpeaker::Channel::Stop() {
  eventInstance.Stop(engine::StopMode::AllowFadeOut);
  eventInstance.Release();
  eventInstance.reset();
  current = nullptr;
}

bool VoiceSpeaker::Channel::Play(const foundation::VoiceInfo::Voice& voice, engine::Node& speaker) {
  engine::Context& ctx = speaker.context();
  // Tested before Stop, so a muted call leaves the running line alone.
  if (Muted(ctx)) return false;
  // IsStopped comes first because current may be null. Against a running line of priority 2,
  // another line of priority 2 gets in and one of priority 1 does not.
  bool canTake = IsStopped() || (current != &voice && voice.Priority >= current->Priority);
  if (!canTake) return false;
  Stop();
  eventInstance = ctx.Service<engine::AudioSystem>().CreateInstance(voice.sound);
  eventInstance.Set3DAttributes(speaker);
  eventInstance.AttachTo(&speaker);
  eventInstance.Start();
  current = &voice;
  return true;
}

void VoiceSpeaker::Awake() {
  if (!role) role = engine::Ref<Role>(node().GetComponent<Role>());
  context().Service<foundation::CameraManagerEvents>().BinderChangged.Subscribe(this, [this](engine::Node* from, engine::Node*) {
    if (from && from == &node()) StopAll();
  });
}

void VoiceSpeaker::OnDisable() { StopAll(); }

const Role* VoiceSpeaker::ListenerOn(engine::Node& followed) {
  // A missing role is kept as well: such a node is not searched again until its version changes.
  if (listenerNode_.get() != &followed || listenerVersion_ != followed.componentsVersion()) {
    listenerNode_ = engine::Ref<engine::Node>(&followed);
    listenerVersion_ = followed.componentsVersion();
    listenerRole_ = engine::Ref<Role>(followed.GetComponent<Role>());
  }
  return listenerRole_.get();
}

const foundation::VoiceInfo::Voice& VoiceSpeaker::Select(const foundation::VoiceInfo& info) {
  const Role* listener = nullptr;
  if (auto* cm = engine::Provided<foundation::ICameraManager>(&context()))
    if (engine::Node* followed = cm->Binder()) listener = ListenerOn(*followed);
  RoleRelation rel = RoleExtersion::GetRelationTo(role.get(), listener);
  return info.Get(static_cast<int>(rel), &context());
}

VoiceSpeaker::Channel& VoiceSpeaker::ChannelOf(int id) {
  for (Channel& c : channels_)
    if (c.Id == id) return c;
  // Growing the vector moves the channels, so callers use the returned reference at once and do
  // not keep it.
  channels_.push_back(Channel{});
  channels_.back().Id = id;
  return channels_.back();
}

bool VoiceSpeaker::Play(const foundation::VoiceInfo* info) {
  if (!info) return false;
  const foundation::VoiceInfo::Voice& voice = Select(*info);
  if (voice.sound.empty()) return false;
  return ChannelOf(voice.Channel).Play(voice, node());
}

void VoiceSpeaker::Stop(const foundation::VoiceInfo* info) {
  if (!info) return;
  const foundation::VoiceInfo::Voice& voice = Select(*info);
  ChannelOf(voice.Channel).Stop();
}

void VoiceSpeaker::StopAll() {
  for (Channel& c : channels_) c.Stop();
  channels_.clear();
}

}  // namespace match
