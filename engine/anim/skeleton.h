#pragma once
// A figure at run time: bones posed from the data, slots showing attachments of a skin, a tint
// and a horizontal flip; and the animation state that poses it from tracks of animations.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/anim/skeleton_data.h"
#include "engine/core/event.h"
#include "engine/math/vector.h"

namespace engine {

// Aligned so that what a coasting step reads and writes shares one cache line (the first).
class alignas(64) Skeleton {
 public:
  // A pose of the bones kept as its inputs (each playing animation and its time, the kept bone
  // rotations, the flips), worked out only when something reads the bones: a client that draws
  // nothing never reads most figures. BeginDeferredPose hands out the inputs to fill. The slots
  // of a pose may wait too (AnimationState::DeferSlotsAndBones): their timelines at the kept
  // times, applied over the slots as they stood before.
  struct PoseTrack {
    const AnimationData* animation;
    float time;
  };
  struct DeferredPose {
    // The fields a coasting step writes first, within the skeleton's first cache line.
    std::vector<std::pair<int, float>> rotations;
    bool flipX = false, flipY = false;
    // Not 0: the rotations are the figure's kept rotations as they stood at this change of them
    // (SkeletonInstance's count), put there by the figure; whatever else writes them clears it.
    uint64_t keptCopy = 0;
    std::vector<PoseTrack> tracks;
  };

 private:
  // What AnimationState::CoastAgain touches, together.
  // A pose of the bones waits (kPosePending, as every new pose writes it), with rotations set over
  // it since (kPoseAndLate: lateRotations_), or none (0).
  static constexpr uint8_t kPosePending = 1, kPoseAndLate = 2;
  uint8_t posePending_ = 0;
  // pending_.tracks[0].time is still to be worked out from this track time and loop flag (beside
  // the pose's flag: a coasting step sets both).
  bool coastTimePending_ = false;
  // The kept tracks' slot timelines are still to be applied (they always belong to the pose
  // pending for the bones, or to the last one worked out).
  bool slotsPending_ = false;
  bool coastLoop_ = false;

 public:
  bool flipX = false;
  bool flipY = false;

 private:
  float coastTrackTime_ = 0;
  // When not none, pending_.tracks is this animation alone (cleared by whatever may change them)
  // and the slots wait (none once they are worked out), so a coasting step tests the one.
  const AnimationData* soleTrack_ = nullptr;
  DeferredPose pending_;

 public:
  explicit Skeleton(std::shared_ptr<const SkeletonData> data);
  const SkeletonData& data() const { return *data_; }
  // The bones of the last pose (a deferred pose is worked out here, on the first read).
  std::vector<Bone>& bones() {
    if (posePending_) PosePendingBones();
    return bones_;
  }
  // The slots of the last pose (a deferred one is worked out here, on the first read).
  std::vector<Slot>& slots() {
    if (slotsPending_) PosePendingSlots();
    return slots_;
  }
  // A bone's local rotation in the last pose, as `bones()[bone].rotation = degrees` sets it, without
  // working out a pose still unread: set over that pose when it is worked out (after its world
  // transform, as it would have been), and gone with it when another pose replaces it unread.
  void SetPosedRotation(int bone, float degrees);
  Bone* FindBone(std::string_view name);
  Slot* FindSlot(std::string_view name);

  // The skin by name ("" or "default" for the default skin alone); slots keep their attachment
  // names, looked up again in the new skin. An unknown skin is refused (logged).
  bool SetSkin(std::string_view name);
  const std::string& skinName() const { return skinName_; }
  // The attachment of a slot by name, from the skin or else the default skin; "" clears the
  // slot. An unknown slot or attachment is refused (logged).
  bool SetAttachment(std::string_view slot, std::string_view attachment);
  const AttachmentData* GetAttachment(int slot, std::string_view name) const;

  Color color = Color::white();  // tints every slot; its alpha fades the figure

  void SetToSetupPose();
  void SetBonesToSetupPose();
  void SetSlotsToSetupPose();
  void UpdateWorldTransform();

  // See DeferredPose above.
  DeferredPose& BeginDeferredPose();
  // A new pose that sets every bone replaces a deferred one unread (but for one with rotations set
  // over it, worked out now: setting them worked out the world transform that pose leaves).
  void DropDeferredPose() {
    if (posePending_ == kPoseAndLate) PosePendingBones();
    posePending_ = 0;
  }
  bool posePending() const { return posePending_ != 0; }
  bool slotsPending() const { return slotsPending_; }

  // Attachments kept on slots over every pose, whatever the animations key ("" shows none; one
  // the skin lacks leaves the slot as posed). SkeletonInstance sets them just before a pose; an
  // unread pose is worked out first with the pins it was posed with.
  struct Pin {
    int slot;
    std::string attachment;
  };
  void SetPins(std::vector<Pin> pins);
  const std::vector<Pin>& pins() const { return pins_; }

 private:
  friend class AnimationState;
  // A coast keeps its track's time as stepped; the time within the animation is worked out on
  // the first use of the kept track (see AnimationState::CoastAgain).
  void ResolveCoastTime() {
    if (coastTimePending_) ResolveCoastTimeNow();
  }
  void ResolveCoastTimeNow();
  void PosePendingBones();
  void PosePendingSlots();
  void ApplyPins();
  void UpdateWorldTransform(bool flipX, bool flipY);

  std::shared_ptr<const SkeletonData> data_;
  std::vector<Bone> bones_;
  std::vector<Slot> slots_;
  std::vector<std::pair<int, float>> lateRotations_;
  std::vector<Pin> pins_;
  const SkinData* skin_ = nullptr;
  std::string skinName_;
};

class AnimationState;

// One animation on a track. Entries are shared: holders keep them as long as they like; an
// entry that ended reads as complete.
class TrackEntry {
 public:
  const std::string& animationName() const { return name_; }
  const AnimationData* animation() const { return animation_; }
  int trackIndex() const { return track_; }
  bool loop = false;
  float timeScale = 1;
  // Seconds to wait, after the previous entry started, before this one starts.
  float delay = 0;
  float trackTime = 0;  // seconds since it started
  float duration() const { return animation_ ? animation_->duration : 0.0f; }
  // The time within the animation (wrapped when looping, held at the end otherwise).
  float animationTime() const;
  // Played once through (a looping entry after each full loop counts as complete too).
  bool IsComplete() const { return trackTime >= duration(); }
  bool ended() const { return ended_; }
  TrackEntry* next() const { return next_.get(); }

  Event<TrackEntry&> Start, Complete, End;
  Event<TrackEntry&, const EventKey&> EventFired;

 private:
  friend class AnimationState;
  std::string name_;
  const AnimationData* animation_ = nullptr;
  int track_ = 0;
  bool started_ = false;
  bool ended_ = false;
  bool completeFired_ = false;
  // Track times known to lie in one and the same whole loop (while looping): a step between two
  // of them completes no loop. Empty until a step finds one.
  float quietFrom_ = 1, quietTo_ = 0;
  std::shared_ptr<TrackEntry> next_;
};

// Aligned so that what a coasting step reads shares one cache line (the first).
class alignas(64) AnimationState {
 private:
  // The one entry the last coast stepped, until anything but a quiet step changes the tracks;
  // with its animation and the track times a step of it may go between raising nothing and
  // giving a time at which its animation writes every slot (for the loop flag it had then).
  TrackEntry* coast_ = nullptr;
  // Its animation's address, with kCoastQueued set when an entry waits behind it (coastNext_, held
  // by the coasting one): the waiting one's delay is a field of its own, compared with the time at
  // every step, so such a step fails the short way's first test and takes the queued one.
  // Without a coast it is kNoCoast, which no address (marked or not) equals, so the short way's
  // first test needs no test of coast_.
  static constexpr uintptr_t kCoastQueued = 1, kNoCoast = 2;
  uintptr_t coastAnimation_ = kNoCoast;
  float coastFrom_ = 1, coastTo_ = 0;
  bool coastLoop_ = false;
  TrackEntry* coastNext_ = nullptr;

 public:
  explicit AnimationState(std::shared_ptr<const SkeletonData> data) : data_(std::move(data)) {}

  // Plays the animation now on the track, replacing what plays and what was queued there.
  // An unknown animation is refused (logged, none).
  std::shared_ptr<TrackEntry> SetAnimation(int track, std::string_view name, bool loop);
  // Queues the animation after the track's last entry. A delay of 0 or less counts from the end
  // of that entry (for a looping one: the end of its current loop), plus the delay; a positive
  // delay counts from that entry's start. On an empty track it starts after `delay`.
  std::shared_ptr<TrackEntry> AddAnimation(int track, std::string_view name, bool loop, float delay);
  void ClearTrack(int track);
  void ClearTracks();
  // The data's animation by name (none for an unknown one): the few names last looked up are
  // kept, so a figure switching among its clips compares a name instead of searching the data.
  const AnimationData* FindAnimation(std::string_view name);
  TrackEntry* GetCurrent(int track) const;
  std::shared_ptr<TrackEntry> GetCurrentShared(int track) const;
  int trackCount() const { return static_cast<int>(tracks_.size()); }

  float timeScale = 1;
  // Advances the tracks: starts queued entries when due and raises Start, Complete, End and
  // animation events (on the state and on the entries).
  void Update(float delta);
  // Poses the skeleton from every track (later tracks over earlier ones), from the setup pose.
  void Apply(Skeleton& skeleton) const;
  // Apply's two halves: the slots (attachments, colours) now; the bones as a deferred pose
  // (see Skeleton::BeginDeferredPose), whose kept rotations and flips the caller adds (here and
  // below).
  void ApplySlots(Skeleton& skeleton) const;
  Skeleton::DeferredPose& DeferBones(Skeleton& skeleton) const;
  // Slots and bones both deferred (every figure of a headless client, every frame). The slots of
  // a pose still unread are skipped when their animations key no slot, or play on in this one from
  // their slotsWrittenFrom (writing again every slot they wrote), else applied first.
  Skeleton::DeferredPose& DeferSlotsAndBones(Skeleton& skeleton) const;
  // Update and DeferSlotsAndBones in one for the commonest step of a figure that draws nothing: one
  // track that raises nothing in the step, over an unread pose (of its animation, or of others: the
  // first step of a new clip, posed the long way). None, with nothing done, when the step needs
  // more (the caller then does both).
  Skeleton::DeferredPose* CoastDeferred(Skeleton& skeleton, float delta);
  // The same step again, for the entry the last CoastDeferred stepped while nothing but the
  // public fields can have changed its tracks since: the checks that stand are skipped, and a step
  // that stays within the span of track times found quiet then only moves the time (one past it,
  // when nothing hears the entry complete, moves the span too). None, with nothing done, otherwise.
  // The pose's rotations are left to the caller (they are the last pose's).
  Skeleton::DeferredPose* CoastAgain(Skeleton& sk, float delta) {
    // The entry's animation is the one it had when it coasted: only Make changes it, for an entry
    // that ended, and an entry ends only by steps and calls that clear coast_. The skeleton's
    // sole track is none while its slots do not wait, so matching it shows they wait.
    const auto sole = reinterpret_cast<uintptr_t>(sk.soleTrack_);
    TrackEntry* e = coast_;
    if (sole != coastAnimation_)
      return (sole | kCoastQueued) == coastAnimation_ && e->loop == coastLoop_ ? CoastOn<true>(sk, *e, delta) : nullptr;
    if (e->loop != coastLoop_) return nullptr;
    return CoastOn<false>(sk, *e, delta);
  }
  // One animation's bone timelines at time t over the bones' current pose.
  static void ApplyBoneTimelines(Skeleton& skeleton, const AnimationData& animation, float t);
  // Its slot timelines at time t over the slots as they stand (a deferred slot pose not worked out).
  static void ApplySlotTimelines(Skeleton& skeleton, const AnimationData& animation, float t);

  Event<TrackEntry&> Start, Complete, End;
  Event<TrackEntry&, const EventKey&> EventFired;

 private:
  void SetCurrent(int track, std::shared_ptr<TrackEntry> e);
  void EndEntry(TrackEntry& e);
  void Advance(TrackEntry& e, float delta);
  // Advances an entry whose step raises nothing; false (and nothing done) otherwise.
  static inline bool QuietStep(TrackEntry& e, float delta);  // defined where used
  std::shared_ptr<TrackEntry> Make(int track, std::string_view name, bool loop);
  // Whether the started tracks surely write again, at their times now, every slot the animation's
  // slot timelines write (false when that is not known).
  bool WrittenAgain(const AnimationData& old) const;
  // Sets coast_ and its span after a coast of e (or clears it).
  void ArmCoast(TrackEntry& e);
  void DropCoast() {
    coast_ = nullptr;
    coastAnimation_ = kNoCoast;
  }
  // A step of e from within the coast's span to past its end (over a loop's end, or to a one-shot's
  // end): true when it raises nothing, with what the step leaves of e besides its time done and the
  // span moved to where the step ends; false with nothing done.
  bool CoastPastSpan(TrackEntry& e, float prev, float now);
  // CoastAgain's step of e, its checks that stand passed; with an entry waiting behind it, it also
  // stays short of the waiting one's delay.
  template <bool kQueued>
  Skeleton::DeferredPose* CoastOn(Skeleton& sk, TrackEntry& e, float delta) {
    Skeleton::DeferredPose& p = sk.pending_;
    delta *= timeScale;
    if (delta < 0) delta = 0;
    const float prev = e.trackTime;
    const float now = prev + delta * e.timeScale;
    if constexpr (kQueued)
      if (!(now < coastNext_->delay)) return nullptr;
    if (!(prev >= coastFrom_ && prev <= coastTo_ && now >= coastFrom_ && now <= coastTo_) && !CoastPastSpan(e, prev, now))
      return nullptr;
    e.trackTime = now;
    sk.posePending_ = Skeleton::kPosePending;
    sk.coastTimePending_ = true;
    sk.coastLoop_ = coastLoop_;
    sk.coastTrackTime_ = now;
    p.flipX = sk.flipX;
    p.flipY = sk.flipY;
    return &p;
  }

  std::shared_ptr<const SkeletonData> data_;
  // Animations found in data_ by name (its keys, which hold as long as the data does); nextFound_
  // is the one to give way next.
  struct FoundAnimation {
    const std::string* name = nullptr;
    const AnimationData* animation = nullptr;
  };
  static constexpr size_t kFound = 4;
  FoundAnimation found_[kFound];
  size_t nextFound_ = 0;
  // The last few ended entries are kept; Make takes one that nobody else holds any more, so
  // animations set every shot allocate nothing.
  void Recycle(std::shared_ptr<TrackEntry>& e);
  std::vector<std::shared_ptr<TrackEntry>> spare_;
  std::vector<std::shared_ptr<TrackEntry>> tracks_;
};

}  // namespace engine
