/*
 * Runs the playback of audio events as a table of instances with states and timelines, and tells
 * the mixer and the other backends what to play. Handles carry only a slot index and a generation,
 * and each call on them goes through Lookup before it reaches the system. Starting an instance
 * merely marks it; OnLateUpdate makes it audible, moves it along its timeline and ends it through
 * Finish, which frees released ones. After that pass BuildMix works out gain and pan from the
 * listener, volume groups and running snapshots, and the result goes to the backends.
 */
#include "engine/audio/audio.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/audio/sdl_mixer.h"
#include "engine/core/node.h"

namespace engine {

// A value outside the enum falls through the switch and reads as Stopped.
const char* PlaybackStateName(PlaybackState s) {
  switch (s) {
    case PlaybackState::Playing: return "Playing";
    case PlaybackState::Sustaining: return "Sustaining";
    case PlaybackState::Stopped: return "Stopped";
    case PlaybackState::Starting: return "Starting";
    case PlaybackState::Stopping: return "Stopping";
  }
  return "Stopped";
}

float EventDescription::UserProperty(std::string_view name, float fallback) const {
  auto it = userProperties.find(name);
  return it == userProperties.end() ? fallback : it->second;
}

// What the frame's pass reads of each live instance lies in its first cache line: the instances
// lie all over the heap, and most of them only follow a resting node or play on.
struct alignas(64) AudioSystem::Instance {
  // Seconds since the start. It is held at sustainAt while sustaining and is not wrapped for
  // looping events.
  double elapsed = 0;
  Ref<Node> attached;
  PlaybackState state = PlaybackState::Stopped;
  // The followed node's pose stamp when attrs were last read from it; 0 once anything else set them.
  uint32_t followStamp = 0;
  // Counts down from fadeTotal to 0 while Stopping; their quotient is the fade's gain.
  float fadeLeft = 0;
  // The description's timeline, copied from it when made (a description never changes).
  float sustainAt = -1;
  float length = 0;
  bool endless = false;  // looping, or a snapshot
  // Kept apart from the reference, so that the update can tell a node that has gone from an
  // instance that never followed one.
  bool following = false;
  // Whether prevPos holds a position of the present node; until it does, the velocity is 0.
  bool havePrev = false;
  // The owner has let go: the slot is freed as soon as playback stops.
  bool released = false;
  bool audible = false;  // backends were told it started
  // Set by key-off, so the sustain point does not catch the timeline again until the next start.
  bool sustainPassed = false;
  bool live = false;
  // Free moves it on, which is what makes handles to the slot's former instance invalid.
  uint32_t generation = 1;

  std::shared_ptr<const EventDescription> desc;
  float fadeTotal = 0;
  std::vector<std::pair<std::string, float>> params;
  // Its forward and up axes are those of `axesOf` while axesStale: a followed node turns every
  // frame, and the axes are read only by the backends and get3DAttributes.
  Attributes3D attrs;
  Quaternion axesOf;
  bool axesStale = false;
  // Anything that needs forward or up has to come through here; reading attrs directly is right
  // only for position and velocity.
  const Attributes3D& Attrs() {
    if (axesStale) {
      attrs.forward = axesOf * Vector3::forward();
      attrs.up = axesOf * Vector3::up();
      axesStale = false;
    }
    return attrs;
  }
  // The flag has to be cleared, or the next Attrs() would overwrite the given axes with those of
  // the old rotation.
  void SetAttrs(const Attributes3D& a) {
    attrs = a;
    axesStale = false;
  }
  Vector3 prevPos;
  // The event's volume groups' values, found by name once (again after groups were added).
  static constexpr size_t kKeptGroups = 4;
  // These point straight at the system's volume values, so SetVolume takes effect without a new
  // lookup.
  const float* groups[kKeptGroups] = {};
  uint8_t groupCount = 0;
  uint32_t groupsVersion = 0;
};

// The instance table, shared weakly with the handles so that a handle outliving its system
// reads as invalid instead of dangling.
struct EventInstance::Core {
  AudioSystem* sys = nullptr;
  // Held by pointer, so an Instance reference stays good when a callback creates more instances
  // and the vector grows.
  std::vector<std::unique_ptr<AudioSystem::Instance>> slots;
  // Each slot's live flag beside the others: the frame's passes skip free slots without reading them.
  std::vector<uint8_t> liveSlots;
  std::vector<uint32_t> freeSlots;
  int live = 0;
};

namespace {
const std::string kEmpty;
enum NotifyKind { kStarted, kStopping, kStopped, kParameter, kReleased };

Attributes3D AttributesOf(const Node& n) { return {n.position(), {}, n.forward(), n.up()}; }
}  // namespace

// ---- handle ----

AudioSystem* EventInstance::system(std::shared_ptr<Core>& keep) const {
  // The caller's shared pointer keeps the table alive until its call is done, even if the system
  // goes away meanwhile.
  keep = sys_.lock();
  return keep ? keep->sys : nullptr;
}

// Leaves `in` null when the system is gone, the slot was freed or it now belongs to a later
// instance. The methods below then return false, zero or an empty value instead of failing.
#define MC_AUDIO_INSTANCE                    \
  std::shared_ptr<Core> keep;                \
  AudioSystem* sys = system(keep);           \
  AudioSystem::Instance* in = sys ? sys->Lookup(index_, generation_) : nullptr

bool EventInstance::isValid() const {
  MC_AUDIO_INSTANCE;
  return in != nullptr;
}

const std::string& EventInstance::path() const {
  const EventDescription* d = description();
  return d ? d->path : kEmpty;
}

const EventDescription* EventInstance::description() const {
  MC_AUDIO_INSTANCE;
  return in ? in->desc.get() : nullptr;
}

PlaybackState EventInstance::playbackState() const {
  MC_AUDIO_INSTANCE;
  return in ? in->state : PlaybackState::Stopped;
}

bool EventInstance::Start() {
  MC_AUDIO_INSTANCE;
  return in && sys->StartInstance(index_);
}

bool EventInstance::Stop(StopMode mode) {
  MC_AUDIO_INSTANCE;
  return in && sys->StopInstance(index_, mode);
}

bool EventInstance::Release() {
  MC_AUDIO_INSTANCE;
  return in && sys->ReleaseInstance(index_);
}

bool EventInstance::KeyOff() {
  MC_AUDIO_INSTANCE;
  return in && sys->KeyOffInstance(index_);
}

bool EventInstance::SetParameter(std::string_view name, float value) {
  MC_AUDIO_INSTANCE;
  return in && sys->SetInstanceParameter(index_, name, value);
}

float EventInstance::GetParameter(std::string_view name) const {
  MC_AUDIO_INSTANCE;
  return in ? sys->GetInstanceParameter(index_, name) : 0.0f;
}

bool EventInstance::Set3DAttributes(const Attributes3D& a) {
  MC_AUDIO_INSTANCE;
  if (!in) return false;
  in->SetAttrs(a);
  // Zero makes the next update read the node afresh, so on an instance that still follows a node
  // these attributes last only until then.
  in->followStamp = 0;
  return true;
}

bool EventInstance::Set3DAttributes(const Node& node) {
  MC_AUDIO_INSTANCE;
  if (!in) return false;
  in->SetAttrs(AttributesOf(node));
  in->followStamp = 0;
  return true;
}

Attributes3D EventInstance::get3DAttributes() const {
  MC_AUDIO_INSTANCE;
  return in ? in->Attrs() : Attributes3D{};
}

bool EventInstance::AttachTo(Node* node) {
  MC_AUDIO_INSTANCE;
  return in && sys->AttachInstance(index_, node);
}

bool EventInstance::Detach() {
  MC_AUDIO_INSTANCE;
  if (!in) return false;
  // The instance keeps the position it had; the update no longer moves it.
  in->attached.reset();
  in->following = false;
  return true;
}

double EventInstance::timelinePosition() const {
  MC_AUDIO_INSTANCE;
  return in ? in->elapsed : 0.0;
}

#undef MC_AUDIO_INSTANCE

// ---- system ----

AudioSystem::AudioSystem(Context& ctx) : ctx_(ctx), core_(std::make_shared<Core>()) {
  core_->sys = this;
  buses_.push_back("bus:/");
  mixer_ = std::make_unique<SdlMixer>(ctx);
}

AudioSystem::~AudioSystem() {
  // Comes first, so that handles already read as invalid while the mixer is being torn down.
  core_->sys = nullptr;
  mixer_.reset();
}

EventInstance AudioSystem::Handle(uint32_t index) const {
  return EventInstance(core_, index, core_->slots[index]->generation);
}

// A slot is reused, so the index alone proves nothing: a handle made at generation 1 fails once
// its slot was freed and stands at 2, even when a new instance lives there.
AudioSystem::Instance* AudioSystem::Lookup(uint32_t index, uint32_t generation) {
  if (index >= core_->slots.size()) return nullptr;
  Instance* in = core_->slots[index].get();
  return in->live && in->generation == generation ? in : nullptr;
}

void AudioSystem::ErrorOnce(const std::string& key, const std::string& message) const {
  // The key carries a prefix for its kind, such as "event " or "bus ", so the same path can be
  // reported once for each kind.
  if (!reported_.insert(key).second) return;
  ctx_.logger().Error(message);
}

void AudioSystem::Notify(uint32_t index, int what, std::string_view name, float value) {
  Instance& in = *core_->slots[index];
  // Built from the instance's present fields, so callers set the state before they notify. Going
  // through Attrs() brings the axes up to date. The description must still be there.
  AudioVoiceView v{index, *in.desc, in.state, in.Attrs(), in.params, ctx_.time().time};
  auto call = [&](AudioBackend& b) {
    switch (what) {
      case kStarted: b.OnStarted(v); break;
      case kStopping: b.OnStopping(v); break;
      case kStopped: b.OnStopped(v); break;
      case kParameter: b.OnParameter(v, name, value); break;
      case kReleased: b.OnReleased(v); break;
    }
  };
  if (mixer_) call(*mixer_);
  // Goes by index because a backend added during a callback may move the vector's storage.
  for (size_t i = 0; i < backends_.size(); ++i) call(*backends_[i]);
}

// A negative fadeOut asks for the system's default, while 0 means no fade at all.
float AudioSystem::FadeTime(const EventDescription& d) const { return d.fadeOut >= 0 ? d.fadeOut : defaultFadeOut_; }

// May free the slot, so callers must not touch the instance afterwards. OnStopped goes out only if
// OnStarted did, and audible is cleared before the call, so that a stop from within the callback
// does not send it twice.
void AudioSystem::Finish(uint32_t index) {
  Instance& in = *core_->slots[index];
  in.state = PlaybackState::Stopped;
  in.fadeLeft = in.fadeTotal = 0;
  if (in.audible) {
    in.audible = false;
    Notify(index, kStopped);
  }
  if (in.released) Free(index);
}

void AudioSystem::Free(uint32_t index) {
  Instance& in = *core_->slots[index];
  // Without this a second call would put the index on the free list twice, and two instances would
  // end up sharing the slot.
  if (!in.live) return;
  // Has to precede the clearing below, since the backends are handed the description and the
  // parameters.
  Notify(index, kReleased);
  in.live = false;
  core_->liveSlots[index] = 0;
  // Skips 0 when the counter wraps: 4294967295 is followed by 1.
  in.generation = in.generation + 1 == 0 ? 1 : in.generation + 1;
  in.desc.reset();
  in.params.clear();
  in.attached.reset();
  core_->freeSlots.push_back(index);
  core_->live--;
}

// ---- catalogue queries ----

// A one-shot names its event each time it plays: one hash of the path beats a walk down the
// ordered map, whose paths share long prefixes.
const AudioSystem::EventEntry* AudioSystem::FindEvent(std::string_view path) const {
  if (eventIndexStale_) {
    // A power of two, so that a mask can replace the modulo, and at least twice the number of
    // events: 5 events get 16 places. At least half the places stay empty, which guarantees that
    // the probing here and in the search below comes to an end.
    size_t size = 8;
    while (size < 2 * events_.size()) size *= 2;
    eventIndex_.assign(size, IndexedEvent{});
    for (const auto& [key, entry] : events_) {
      const size_t h = std::hash<std::string_view>{}(key);
      size_t i = h & (size - 1);
      while (eventIndex_[i].entry) i = (i + 1) & (size - 1);
      // Points at the entry inside the map, so whatever adds, removes or replaces entries there
      // has to mark the index stale.
      eventIndex_[i] = {h, key, &entry};
    }
    eventIndexStale_ = false;
  }
  const size_t h = std::hash<std::string_view>{}(path);
  const size_t mask = eventIndex_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    const IndexedEvent& e = eventIndex_[i];
    if (!e.entry) return nullptr;
    // Comparing the hashes first spares the string comparison for nearly all entries that merely
    // collided.
    if (e.hash == h && e.path == path) return e.entry;
  }
}

bool AudioSystem::HasEvent(std::string_view path) const { return FindEvent(path) != nullptr; }

const EventDescription* AudioSystem::GetEvent(std::string_view path) {
  if (const EventEntry* e = FindEvent(path)) return e->get();
  // An empty path counts as no event rather than a mistake, and is not reported.
  if (!path.empty()) ErrorOnce("event " + std::string(path), Format("Audio event {0} not found", path));
  return nullptr;
}

std::vector<std::string> AudioSystem::EventPaths() const {
  std::vector<std::string> out;
  for (auto& [k, v] : events_) out.push_back(k);
  return out;
}

std::vector<EventInstance> AudioSystem::GetInstances(std::string_view path) const {
  std::vector<EventInstance> out;
  for (uint32_t i = 0; i < core_->slots.size(); ++i) {
    const Instance& in = *core_->slots[i];
    if (in.live && in.desc->path == path) out.push_back(Handle(i));
  }
  return out;
}

int AudioSystem::InstanceCount(std::string_view path) const { return static_cast<int>(GetInstances(path).size()); }

int AudioSystem::liveInstanceCount() const { return core_->live; }

// ---- instances ----

EventInstance AudioSystem::CreateInstance(std::string_view path) {
  const uint32_t index = NewInstance(path);
  return index == kNoInstance ? EventInstance{} : Handle(index);
}

uint32_t AudioSystem::NewInstance(std::string_view path) {
  if (path.empty()) return kNoInstance;
  const EventEntry* entry = FindEvent(path);
  if (!entry) {
    GetEvent(path);  // reports it once
    return kNoInstance;
  }
  uint32_t index;
  // The slot freed last is taken first; the table grows only when none is free and never shrinks.
  if (!core_->freeSlots.empty()) {
    index = core_->freeSlots.back();
    core_->freeSlots.pop_back();
  } else {
    index = static_cast<uint32_t>(core_->slots.size());
    core_->slots.push_back(std::make_unique<Instance>());
    core_->liveSlots.push_back(0);
  }
  Instance& in = *core_->slots[index];
  // The generation has to survive the reset, otherwise handles to the slot's earlier instances
  // could match again.
  uint32_t gen = in.generation;
  in = Instance{};
  in.generation = gen;
  in.live = true;
  core_->liveSlots[index] = 1;
  // Shares the description, so the instance keeps the one it was made with as long as it lives.
  in.desc = *entry;
  in.sustainAt = in.desc->sustainAt;
  in.length = in.desc->length;
  in.endless = in.desc->looping || in.desc->snapshot;
  // One entry for each declared parameter, so setting one never has to add to the list.
  for (auto& [name, p] : in.desc->parameters) in.params.emplace_back(name, p.defaultValue);
  core_->live++;
  return index;
}

// What a handle would do, on the new instance's slot: nothing between its making and its release
// can free it (it is not heard before the next update).
bool AudioSystem::PlayOneShot(std::string_view path, Vector3 position) {
  const uint32_t index = NewInstance(path);
  if (index == kNoInstance) return false;
  Attributes3D a;
  a.position = position;
  core_->slots[index]->SetAttrs(a);
  core_->slots[index]->followStamp = 0;
  StartInstance(index);
  // The state is Starting by now, so this only sets the flag and Finish frees the slot at the end.
  // An endless event started this way plays on until something stops it, such as StopAllEvents.
  ReleaseInstance(index);
  return true;
}

bool AudioSystem::PlayOneShotAttached(std::string_view path, Node* node) {
  if (!node) return PlayOneShot(path);
  const uint32_t index = NewInstance(path);
  if (index == kNoInstance) return false;
  // The result is not checked: with a node already marked for destruction the sound still plays,
  // just unattached.
  AttachInstance(index, node);
  StartInstance(index);
  ReleaseInstance(index);
  return true;
}

bool AudioSystem::StartInstance(uint32_t index) {
  Instance& in = *core_->slots[index];
  // A start while playing plays again from the beginning.
  if (in.audible) {
    // Backends hear the end of the old run before the start of the new one, so each OnStarted is
    // matched by an OnStopped.
    in.audible = false;
    Notify(index, kStopped);
  }
  // Nothing is audible yet. The next OnLateUpdate turns this into Playing and tells the backends,
  // and a stop before then goes unheard.
  in.state = PlaybackState::Starting;
  in.elapsed = 0;
  in.sustainPassed = false;
  in.fadeLeft = in.fadeTotal = 0;
  return true;
}

bool AudioSystem::StopInstance(uint32_t index, StopMode mode) {
  Instance& in = *core_->slots[index];
  switch (in.state) {
    case PlaybackState::Stopped:
      return true;
    case PlaybackState::Starting:
      // Never heard: nothing to fade.
      Finish(index);
      return true;
    case PlaybackState::Stopping:
      // A second stop that allows a fade leaves the running one alone instead of beginning it
      // again.
      if (mode == StopMode::Immediate) Finish(index);
      return true;
    case PlaybackState::Playing:
    case PlaybackState::Sustaining: {
      float fade = mode == StopMode::Immediate ? 0.0f : FadeTime(*in.desc);
      if (fade <= 0) {
        Finish(index);
        return true;
      }
      in.state = PlaybackState::Stopping;
      in.fadeTotal = in.fadeLeft = fade;
      Notify(index, kStopping);
      return true;
    }
  }
  return true;
}

bool AudioSystem::ReleaseInstance(uint32_t index) {
  Instance& in = *core_->slots[index];
  in.released = true;
  // Otherwise the flag is enough: Finish looks at it when playback ends.
  if (in.state == PlaybackState::Stopped) Free(index);
  return true;
}

bool AudioSystem::KeyOffInstance(uint32_t index) {
  Instance& in = *core_->slots[index];
  if (in.state != PlaybackState::Sustaining) return false;
  in.state = PlaybackState::Playing;
  // Needed because elapsed still equals sustainAt: the next update would otherwise put the
  // instance straight back into Sustaining.
  in.sustainPassed = true;
  return true;
}

bool AudioSystem::SetInstanceParameter(uint32_t index, std::string_view name, float value) {
  Instance& in = *core_->slots[index];
  auto pd = in.desc->parameters.find(name);
  if (pd == in.desc->parameters.end()) {
    ErrorOnce("param " + in.desc->path + " " + std::string(name),
              Format("Audio event {0} has no parameter {1}", in.desc->path, name));
    return false;
  }
  // Infinities are refused along with NaN, and this is logged on each attempt, unlike an unknown
  // name.
  if (!std::isfinite(value)) {
    ctx_.logger().Error(Format("Audio event {0}: parameter {1} set to a value that is not a number", in.desc->path, name));
    return false;
  }
  // With a range of 0 to 1, a value of 3 is stored as 1.
  value = mathf::Clamp(value, pd->second.minimum, pd->second.maximum);
  for (auto& [n, v] : in.params) {
    if (n != name) continue;
    if (v != value) {
      v = value;
      // Before the start the value is only stored; OnStarted then hands over the parameters as
      // they are.
      if (in.audible) Notify(index, kParameter, name, value);
    }
    return true;
  }
  return false;
}

float AudioSystem::GetInstanceParameter(uint32_t index, std::string_view name) {
  Instance& in = *core_->slots[index];
  for (auto& [n, v] : in.params)
    if (n == name) return v;
  // Uses the same key as SetInstanceParameter, so a wrong name is reported once whether it is read
  // or written.
  ErrorOnce("param " + in.desc->path + " " + std::string(name), Format("Audio event {0} has no parameter {1}", in.desc->path, name));
  return 0;
}

bool AudioSystem::AttachInstance(uint32_t index, Node* node) {
  Instance& in = *core_->slots[index];
  // A null or dying node detaches the instance from whatever it followed before, and it stays at
  // its last position.
  if (!node || node->destroyRequested()) {
    in.attached.reset();
    in.following = false;
    return false;
  }
  in.attached = Ref<Node>(node);
  in.following = true;
  // Forgets the former node's position, so the jump to the new one does not show up as a huge
  // velocity.
  in.havePrev = false;
  in.followStamp = 0;
  // The axes as AttributesOf gives them, worked out only when read.
  in.attrs.position = node->position();
  in.attrs.velocity = {};
  in.axesOf = node->rotation();
  in.axesStale = true;
  return true;
}

// ---- buses, volume groups, snapshots ----

void AudioSystem::AddBus(const std::string& path) {
  // Registers the bus and its parents: "bus:/music/ui" adds itself, then "bus:/music", and ends
  // there because the last slash is now part of "bus:/".
  std::string p = path;
  while (p.size() > 5) {  // "bus:/" itself is always there
    if (std::find(buses_.begin(), buses_.end(), p) == buses_.end()) buses_.push_back(p);
    size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash < 5) break;
    p.resize(slash);
  }
}

bool AudioSystem::HasBus(std::string_view path) const { return std::find(buses_.begin(), buses_.end(), path) != buses_.end(); }

bool AudioSystem::BusContains(std::string_view bus, std::string_view eventBus) const {
  if (bus == "bus:/" || eventBus == bus) return true;
  // The slash test keeps to whole path segments: "bus:/sfx" contains "bus:/sfx/ui" but not
  // "bus:/sfx2".
  return eventBus.size() > bus.size() && eventBus.compare(0, bus.size(), bus) == 0 && eventBus[bus.size()] == '/';
}

bool AudioSystem::StopAllEvents(std::string_view busPath, StopMode mode) {
  if (!HasBus(busPath)) {
    ErrorOnce("bus " + std::string(busPath), Format("Audio bus {0} not found", busPath));
    return false;
  }
  for (uint32_t i = 0; i < core_->slots.size(); ++i) {
    Instance& in = *core_->slots[i];
    // Snapshots are left running; they end through StopSnapshot or their handles. Stopping may
    // free the slot, but the table keeps its size, so the loop stays valid.
    if (in.live && !in.desc->snapshot && BusContains(busPath, in.desc->bus)) StopInstance(i, mode);
  }
  return true;
}

bool AudioSystem::HasVolumeGroup(std::string_view path) const { return volumeGroups_.find(path) != volumeGroups_.end(); }

bool AudioSystem::SetVolume(std::string_view vcaPath, float volume) {
  auto it = volumeGroups_.find(vcaPath);
  if (it == volumeGroups_.end()) {
    ErrorOnce("vca " + std::string(vcaPath), Format("Audio volume group {0} not found", vcaPath));
    return false;
  }
  if (!std::isfinite(volume)) {
    ctx_.logger().Error(Format("Audio volume group {0}: volume is not a number", vcaPath));
    return false;
  }
  // Written in place, where the pointers kept by the instances see it, so the groups' version need
  // not change.
  it->second = mathf::Clamp01(volume);
  return true;
}

float AudioSystem::GetVolume(std::string_view vcaPath) const {
  auto it = volumeGroups_.find(vcaPath);
  if (it == volumeGroups_.end()) {
    ErrorOnce("vca " + std::string(vcaPath), Format("Audio volume group {0} not found", vcaPath));
    return 0;
  }
  return it->second;
}

bool AudioSystem::StartSnapshot(std::string_view path) {
  const EventEntry* entry = FindEvent(path);
  if (!entry || !(*entry)->snapshot) {
    ErrorOnce("snapshot " + std::string(path), Format("Audio snapshot {0} not found", path));
    return false;
  }
  auto cur = snapshots_.find(path);
  if (cur != snapshots_.end() && cur->second.isValid()) {
    PlaybackState s = cur->second.playbackState();
    // A snapshot that is starting or running is left as it is, so repeated calls do not restart
    // it.
    if (s != PlaybackState::Stopped && s != PlaybackState::Stopping) return true;
    // One that is fading out finishes by itself while the new one starts, and both act on the mix
    // in the meantime.
    cur->second.Release();
  }
  EventInstance e = CreateInstance(path);
  e.Start();
  snapshots_[std::string(path)] = e;
  return true;
}

bool AudioSystem::StopSnapshot(std::string_view path, StopMode mode) {
  auto cur = snapshots_.find(path);
  if (cur == snapshots_.end()) {
    // A known snapshot that is simply not running gives false without an error.
    if (!HasEvent(path)) ErrorOnce("snapshot " + std::string(path), Format("Audio snapshot {0} not found", path));
    return false;
  }
  // Copied before the erase, which destroys the map's own handle.
  EventInstance e = cur->second;
  snapshots_.erase(cur);
  e.Stop(mode);
  e.Release();
  return true;
}

bool AudioSystem::IsSnapshotActive(std::string_view path) const {
  auto cur = snapshots_.find(path);
  if (cur == snapshots_.end()) return false;
  PlaybackState s = cur->second.playbackState();
  // A snapshot that is fading out counts as inactive although it still affects the mix.
  return cur->second.isValid() && s != PlaybackState::Stopped && s != PlaybackState::Stopping;
}

// ---- backends ----

void AudioSystem::RemoveBackend(AudioBackend* b) {
  backends_.erase(std::remove_if(backends_.begin(), backends_.end(), [b](const auto& p) { return p.get() == b; }), backends_.end());
}

void AudioSystem::SetDeviceOutputEnabled(bool on) {
  if (mixer_) mixer_->SetEnabled(on);
}

// ---- the update ----

float AudioSystem::MixGain(Instance& in) const {
  // Multiplies the fade, the volume groups, the running snapshots and the distance falloff. It
  // reads activeSnapshots_, so BuildMix has to fill that list first.
  const EventDescription& d = *in.desc;
  float g = 1;
  // With 0.1 s left of a 0.4 s fade the factor is 0.25.
  if (in.state == PlaybackState::Stopping && in.fadeTotal > 0) g *= mathf::Clamp01(in.fadeLeft / in.fadeTotal);
  if (d.volumeGroups.size() <= Instance::kKeptGroups) {
    // The version tells that groups were added since, and one that was missing earlier may exist
    // now. A group that is not found leaves the gain as it is.
    if (in.groupsVersion != volumeGroupsVersion_) {
      in.groupCount = 0;
      for (const std::string& vca : d.volumeGroups)
        if (auto it = volumeGroups_.find(vca); it != volumeGroups_.end()) in.groups[in.groupCount++] = &it->second;
      in.groupsVersion = volumeGroupsVersion_;
    }
    for (uint8_t i = 0; i < in.groupCount; ++i) g *= *in.groups[i];
  } else {
    for (const std::string& vca : d.volumeGroups) {
      auto it = volumeGroups_.find(vca);
      if (it != volumeGroups_.end()) g *= it->second;
    }
  }
  for (uint32_t i : activeSnapshots_) {
    const Instance& s = *core_->slots[i];
    // A snapshot that is stopping loosens its hold by degrees: a scale of 0.5 at intensity 0.25
    // multiplies by 0.875, and at 0 by 1.
    float intensity = s.state == PlaybackState::Stopping && s.fadeTotal > 0 ? mathf::Clamp01(s.fadeLeft / s.fadeTotal) : 1.0f;
    for (auto& [bus, scale] : s.desc->busScales)
      if (BusContains(bus, d.bus)) g *= mathf::LerpUnclamped(1.0f, scale, intensity);
  }
  if (d.is3D) {
    float dist = Vector3::Distance(in.attrs.position, listener_.position);
    // Full gain up to minDistance, then a straight line down to 0 at maxDistance: with 2 and 10, a
    // sound at 6 gets 0.5. If the two distances do not span anything, all beyond the minimum is
    // silent.
    if (dist > d.minDistance) {
      float span = d.maxDistance - d.minDistance;
      g *= span > 0 ? mathf::Clamp01(1.0f - (dist - d.minDistance) / span) : 0.0f;
    }
  }
  return g;
}

void AudioSystem::OnLateUpdate() {
  const float dt = ctx_.time().deltaTime;
  // The size is read on each turn, so an instance that a callback starts in a later slot is still
  // handled in this same pass.
  for (uint32_t i = 0; i < core_->slots.size(); ++i) {
    if (!core_->liveSlots[i]) continue;
    Instance* in = core_->slots[i].get();
    if (in->following) {
      Node* n = in->attached.get();
      // A resting node costs no transform reads. A stamp of 0 means the attributes did not come
      // from the node, so they are read again below.
      if (n && !n->destroyRequested() && in->havePrev && in->followStamp != 0 && n->PoseUnchangedSince(in->followStamp)) {
        // Where it was: the position and the axes stand, and it is not moving.
        in->attrs.velocity = Vector3{};
      } else if (n && !n->destroyRequested()) {
        Vector3 p = n->position();
        // Moving 0.5 units in 0.25 s gives 2 units a second. On the first frame, or while time
        // stands still, there is nothing to divide and the velocity is 0.
        in->attrs.velocity = in->havePrev && dt > 0 ? (p - in->prevPos) / dt : Vector3{};
        in->attrs.position = p;
        in->axesOf = n->rotation();
        in->axesStale = true;
        in->prevPos = p;
        in->havePrev = true;
        in->followStamp = n->poseStamp();
      } else {
        // The node is gone: the sound stays where it was last heard.
        in->attached.reset();
        in->following = false;
        in->attrs.velocity = {};
      }
    }
    auto advance = [&]() -> bool {  // false when the timeline ended
      in->elapsed += dt;
      // Only a playing instance can be caught here, so a fade-out runs on past the sustain point.
      // A negative sustainAt means there is none.
      if (in->sustainAt >= 0 && !in->sustainPassed && in->elapsed >= in->sustainAt && in->state == PlaybackState::Playing) {
        // Set back to the exact point, so a frame that overshoots from 0.98 to 1.03 still holds at
        // 1.0 and key-off goes on from there.
        in->elapsed = in->sustainAt;
        in->state = PlaybackState::Sustaining;
      }
      return in->endless || in->state == PlaybackState::Sustaining || in->elapsed < in->length;
    };
    switch (in->state) {
      case PlaybackState::Starting:
        in->state = PlaybackState::Playing;
        // The timeline stays at 0 in this frame, so the first dt is counted on the next one.
        in->audible = true;
        Notify(i, kStarted);
        break;
      case PlaybackState::Playing:
        if (!advance()) Finish(i);
        break;
      case PlaybackState::Sustaining:
        break;
      case PlaybackState::Stopping:
        if (!advance()) {
          Finish(i);
          // The event ran out before its fade did. Going on would touch an instance that may have
          // been freed and finish it twice.
          break;
        }
        in->fadeLeft -= dt;
        if (in->fadeLeft <= 0) Finish(i);
        break;
      case PlaybackState::Stopped:
        if (in->released) Free(i);
        break;
    }
  }
  // A headless client has no backend and no device open, or only the dummy driver's: that one keeps
  // a voice from each start to its stop but reads no gain or pan. They would go nowhere.
  if (!(mixer_ && mixer_->open() && !mixer_->deviceSilent()) && backends_.empty()) {
    // The old mix_ is left in place and marked as out of date; BuildMix clears the mark when it
    // next runs.
    mixStale_ = true;
    return;
  }
  BuildMix();
  if (mixer_) mixer_->OnMix(mix_);
  for (size_t i = 0; i < backends_.size(); ++i) backends_[i]->OnMix(mix_);
}

void AudioSystem::BuildMix() const {
  mixStale_ = false;
  mix_.clear();
  activeSnapshots_.clear();
  for (uint32_t i = 0; i < core_->slots.size(); ++i) {
    if (!core_->liveSlots[i]) continue;
    // Gathered in a pass of its own, because a snapshot in a late slot must also act on voices in
    // earlier ones. Fading snapshots are still audible and therefore included.
    const Instance& s = *core_->slots[i];
    if (s.audible && s.desc->snapshot) activeSnapshots_.push_back(i);
  }
  // Up cross forward, in this order: up (0, 1, 0) and forward (0, 0, 1) give (1, 0, 0). Swapping
  // them would exchange left and right.
  const Vector3 right = Vector3::Cross(listener_.up, listener_.forward).normalized();
  for (uint32_t i = 0; i < core_->slots.size(); ++i) {
    if (!core_->liveSlots[i]) continue;
    Instance& in = *core_->slots[i];
    if (!in.audible || in.desc->snapshot) continue;
    float pan = 0;
    if (in.desc->is3D) {
      // Only the direction counts, not the distance: a sound straight to the right pans to 1, one
      // straight ahead to 0. The clamp takes care of rounding just past the ends.
      Vector3 to = (in.attrs.position - listener_.position).normalized();
      pan = mathf::Clamp(Vector3::Dot(to, right), -1.0f, 1.0f);
    }
    // The index is the one the notifications carry, so a backend can match the entry to its voice.
    // The description pointer is not owned and holds only while the instance does.
    mix_.push_back({i, in.desc.get(), MixGain(in), pan});
  }
}

}  // namespace engine
