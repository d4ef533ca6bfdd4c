#pragma once
// Audio middleware runtime: events addressed by path ("event:/SFX/Shoot") from a catalogue
// loaded from data, their instances, buses ("bus:/", "bus:/SFX"), volume groups ("vca:/SFX")
// and snapshots ("snapshot:/..."). One AudioSystem per context (ctx.Service<AudioSystem>()).
//
// Instances live on the game clock: Start moves an instance to Starting, the next audio update
// (after LateUpdate) makes it Playing; a non-looping event stops by itself after its length;
// Stop with fade-out passes through Stopping for the fade time. A released instance is freed as
// soon as it is stopped, so its handles read as invalid from then on.
//
// Output goes to backends: the device mixer on SDL2 (plays the description's sound file when
// it has one and a device exists) and any number of observers such as RecordingBackend.
// Silence is never an error; a missing path is logged once and gives an invalid instance.
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"

namespace engine {

class Node;
class AudioSystem;
class SdlMixer;

// Values as the middleware numbers them (callers compare with Stopped = 2).
enum class PlaybackState { Playing = 0, Sustaining = 1, Stopped = 2, Starting = 3, Stopping = 4 };
const char* PlaybackStateName(PlaybackState s);

enum class StopMode { AllowFadeOut, Immediate };

struct Attributes3D {
  Vector3 position;
  Vector3 velocity;
  Vector3 forward = Vector3::forward();
  Vector3 up = Vector3::up();
};

struct ParameterDescription {
  float minimum = -1e30f;
  float maximum = 1e30f;
  float defaultValue = 0;
};

struct EventDescription {
  std::string path;
  bool snapshot = false;   // a "snapshot:/" entry: scales buses while active, never on a bus
  bool looping = false;
  float length = 0;        // seconds, for non-looping events
  float sustainAt = -1;    // seconds; the timeline holds there (Sustaining) until KeyOff
  bool is3D = false;
  float minDistance = 1;   // 3D rolloff: full volume within, silent beyond maxDistance
  float maxDistance = 40;
  float fadeOut = -1;      // seconds; < 0 uses the system's default
  std::string bus = "bus:/";
  std::vector<std::string> volumeGroups;
  std::string sound;       // resolved file path of the sound, empty for none
  std::map<std::string, float, std::less<>> userProperties;
  std::map<std::string, ParameterDescription, std::less<>> parameters;
  std::map<std::string, float, std::less<>> busScales;  // snapshots: bus path -> volume factor

  bool HasUserProperty(std::string_view name) const { return userProperties.count(name) > 0; }
  // The named float user property, or `fallback` when the event has none of that name.
  float UserProperty(std::string_view name, float fallback = 0) const;
};

// A weak handle to an event instance: every call on a freed instance (or one of a destroyed
// system) is ignored and reads neutral values.
class EventInstance {
 public:
  EventInstance() = default;

  bool isValid() const;
  const std::string& path() const;
  const EventDescription* description() const;
  PlaybackState playbackState() const;

  bool Start();
  bool Stop(StopMode mode = StopMode::AllowFadeOut);
  // Frees the instance once it is stopped (at once when it already is).
  bool Release();
  // Lets a sustaining timeline go on.
  bool KeyOff();

  // Parameters declared by the event; values are clamped to the declared range.
  bool SetParameter(std::string_view name, float value);
  float GetParameter(std::string_view name) const;

  bool Set3DAttributes(const Attributes3D& a);
  // Position, orientation and (from the node's movement) velocity of a node, taken once.
  bool Set3DAttributes(const Node& node);
  Attributes3D get3DAttributes() const;
  // Follows the node every audio update until detached or the node is destroyed.
  bool AttachTo(Node* node);
  bool Detach();

  // Elapsed timeline seconds since the last start.
  double timelinePosition() const;
  uint32_t id() const { return index_; }

  bool operator==(const EventInstance& o) const { return index_ == o.index_ && generation_ == o.generation_ && sys_.lock() == o.sys_.lock(); }
  bool operator!=(const EventInstance& o) const { return !(*this == o); }
  explicit operator bool() const { return isValid(); }
  void reset() { *this = EventInstance(); }

 private:
  friend class AudioSystem;
  struct Core;
  AudioSystem* system(std::shared_ptr<Core>& keep) const;
  EventInstance(std::weak_ptr<Core> sys, uint32_t index, uint32_t generation) : sys_(std::move(sys)), index_(index), generation_(generation) {}
  std::weak_ptr<Core> sys_;
  uint32_t index_ = 0;
  uint32_t generation_ = 0;
};

// What an audio backend sees of an instance.
struct AudioVoiceView {
  uint32_t id;
  const EventDescription& description;
  PlaybackState state;
  const Attributes3D& attributes;
  const std::vector<std::pair<std::string, float>>& parameters;
  double time;  // game time
};

// One audible instance and its mix for this frame.
struct AudioMix {
  uint32_t id;
  const EventDescription* description;
  float gain;  // fade x volume groups x snapshots x 3D rolloff
  float pan;   // -1 left .. 1 right (3D events), 0 for 2D
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual void OnStarted(const AudioVoiceView& v) {}  // became audible (also a restart)
  virtual void OnStopping(const AudioVoiceView& v) {} // fade-out began
  virtual void OnStopped(const AudioVoiceView& v) {}  // no longer audible (end, stop, fade over)
  virtual void OnParameter(const AudioVoiceView& v, std::string_view name, float value) {}
  virtual void OnReleased(const AudioVoiceView& v) {} // freed
  // Once per audio update, after every instance advanced.
  virtual void OnMix(const std::vector<AudioMix>& voices) {}
};

class AudioSystem : public System {
 public:
  explicit AudioSystem(Context& ctx);
  ~AudioSystem() override;
  AudioSystem(const AudioSystem&) = delete;
  AudioSystem& operator=(const AudioSystem&) = delete;

  // After gameplay's LateUpdate, so attached instances read final node poses.
  int Order() const override { return 900; }
  void OnLateUpdate() override;

  // Catalogue. Loading adds to (and replaces entries of) what is loaded; a broken file logs an
  // error and changes nothing; a bad entry or field is reported and skipped. Sound files are
  // resolved against `baseDir` (the file's folder for LoadCatalogue). False when anything
  // was reported.
  bool LoadCatalogue(const std::string& file);
  bool LoadCatalogueJson(const Json& catalogue, const std::string& baseDir = {}, const std::string& sourceName = "audio catalogue");
  bool HasEvent(std::string_view path) const;
  // The description, or null (logged once per path) when the path is unknown.
  const EventDescription* GetEvent(std::string_view path);
  std::vector<std::string> EventPaths() const;
  // Live (not yet freed) instances of an event.
  std::vector<EventInstance> GetInstances(std::string_view path) const;
  int InstanceCount(std::string_view path) const;
  int liveInstanceCount() const;

  // Instances. An empty path gives an invalid instance silently; an unknown one logs once.
  EventInstance CreateInstance(std::string_view path);
  // Create, place, start and release: plays to its end by itself.
  bool PlayOneShot(std::string_view path, Vector3 position = {});
  // The same, attached to a node so that it follows it.
  bool PlayOneShotAttached(std::string_view path, Node* node);

  // Buses: stops every event routed to the bus or any bus below it ("bus:/" is everything).
  bool HasBus(std::string_view path) const;
  bool StopAllEvents(std::string_view busPath, StopMode mode = StopMode::AllowFadeOut);

  // Volume groups, 0..1 (values outside are clamped). Unknown groups are logged once; Get gives 0.
  bool HasVolumeGroup(std::string_view path) const;
  bool SetVolume(std::string_view vcaPath, float volume);
  float GetVolume(std::string_view vcaPath) const;

  // Snapshots by path: one active instance each.
  bool StartSnapshot(std::string_view path);
  bool StopSnapshot(std::string_view path, StopMode mode = StopMode::AllowFadeOut);
  bool IsSnapshotActive(std::string_view path) const;

  // The ear of 3D events (set by an AudioListener component or the camera).
  void SetListener(const Attributes3D& a) { listener_ = a; }
  const Attributes3D& listener() const { return listener_; }

  float defaultFadeOut() const { return defaultFadeOut_; }
  void SetDefaultFadeOut(float seconds) { defaultFadeOut_ = seconds < 0 ? 0 : seconds; }

  // Backends.
  template <class T, class... A>
  T& AddBackend(A&&... args) {
    auto b = std::make_unique<T>(std::forward<A>(args)...);
    T& ref = *b;
    backends_.push_back(std::move(b));
    return ref;
  }
  void RemoveBackend(AudioBackend* b);
  // The device mixer (on by default; opens the device at the first sound that has a file).
  void SetDeviceOutputEnabled(bool on);
  SdlMixer* deviceMixer() const { return mixer_.get(); }

  // The mix of the last update, for tools and tests. A client nobody hears (no open device, no
  // backend) makes it only when asked, from the voices as they are then.
  const std::vector<AudioMix>& lastMix() const {
    if (mixStale_) BuildMix();
    return mix_;
  }

 private:
  friend class EventInstance;
  using Core = EventInstance::Core;
  struct Instance;

  using EventEntry = std::shared_ptr<const EventDescription>;
  static constexpr uint32_t kNoInstance = ~0u;

  EventInstance Handle(uint32_t index) const;
  Instance* Lookup(uint32_t index, uint32_t generation);
  // The catalogue's entry of a path, or null.
  const EventEntry* FindEvent(std::string_view path) const;
  // A new stopped instance of a known event (kNoInstance, reported once, for an unknown path).
  uint32_t NewInstance(std::string_view path);
  void ErrorOnce(const std::string& key, const std::string& message) const;
  void Notify(uint32_t index, int what, std::string_view name = {}, float value = 0);
  void Finish(uint32_t index);
  void Free(uint32_t index);
  float FadeTime(const EventDescription& d) const;
  bool BusContains(std::string_view bus, std::string_view eventBus) const;
  void AddBus(const std::string& path);
  float MixGain(Instance& in) const;
  void BuildMix() const;

  // Instance operations, reached through EventInstance.
  bool StartInstance(uint32_t index);
  bool StopInstance(uint32_t index, StopMode mode);
  bool ReleaseInstance(uint32_t index);
  bool KeyOffInstance(uint32_t index);
  bool SetInstanceParameter(uint32_t index, std::string_view name, float value);
  float GetInstanceParameter(uint32_t index, std::string_view name);
  bool AttachInstance(uint32_t index, Node* node);

  Context& ctx_;
  std::shared_ptr<Core> core_;
  std::map<std::string, EventEntry, std::less<>> events_;
  // events_ by hashed path in one open-addressed table (a power of two long, at most half full),
  // its keys viewing the map's; made again after any entry was set.
  struct IndexedEvent {
    size_t hash = 0;
    std::string_view path;
    const EventEntry* entry = nullptr;  // null: a free place
  };
  mutable std::vector<IndexedEvent> eventIndex_;
  mutable bool eventIndexStale_ = true;
  std::vector<std::string> buses_;
  std::map<std::string, float, std::less<>> volumeGroups_;
  uint32_t volumeGroupsVersion_ = 1;  // moves on when a catalogue sets a group (map values stay put)
  std::map<std::string, EventInstance, std::less<>> snapshots_;
  mutable std::set<std::string, std::less<>> reported_;
  Attributes3D listener_;
  float defaultFadeOut_ = 0.25f;
  std::vector<std::unique_ptr<AudioBackend>> backends_;
  std::unique_ptr<SdlMixer> mixer_;
  mutable std::vector<AudioMix> mix_;
  mutable std::vector<uint32_t> activeSnapshots_;
  mutable bool mixStale_ = false;
};

}  // namespace engine
