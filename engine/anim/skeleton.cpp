#include "engine/anim/skeleton.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "engine/core/log.h"

namespace engine {

namespace {
// Most entries and states have no handler: an event without one is not raised, which would do
// nothing but cost a call.
template <class E, class... A>
inline void RaiseIfAny(E& event, A&... args) {
  if (!event.empty()) event.Raise(args...);
}
}  // namespace

void Bone::SetToSetupPose() {
  x = data->x;
  y = data->y;
  rotation = data->rotation;
  scaleX = data->scaleX;
  scaleY = data->scaleY;
}

float Bone::WorldRotationX() const { return std::atan2(c, a) * mathf::kRad2Deg; }

Skeleton::Skeleton(std::shared_ptr<const SkeletonData> data) : data_(std::move(data)) {
  skin_ = data_->defaultSkin();
  // The setup pose the data worked out once (its very bones and slots, not a copy's).
  const SkeletonData& d = *data_;
  if (d.setupBones.size() == d.bones.size() && d.setupSlots.size() == d.slots.size() && !d.bones.empty() &&
      d.setupBones.front().data == d.bones.data() && (d.slots.empty() || d.setupSlots.front().data == d.slots.data())) {
    bones_ = d.setupBones;
    slots_ = d.setupSlots;
    return;
  }
  bones_.reserve(data_->bones.size());
  slots_.reserve(data_->slots.size());
  for (const BoneData& bd : data_->bones) {
    Bone b;
    b.data = &bd;
    b.parent = bd.parent;
    b.SetToSetupPose();
    bones_.push_back(b);
  }
  for (const SlotData& sd : data_->slots) {
    Slot s;
    s.data = &sd;
    s.bone = sd.bone;
    slots_.push_back(s);
  }
  SetSlotsToSetupPose();
  UpdateWorldTransform();
}

Bone* Skeleton::FindBone(std::string_view n) {
  int i = data_->FindBone(n);
  return i < 0 ? nullptr : &bones()[i];
}

Slot* Skeleton::FindSlot(std::string_view n) {
  int i = data_->FindSlot(n);
  return i < 0 ? nullptr : &slots()[i];
}

const AttachmentData* Skeleton::GetAttachment(int slot, std::string_view name) const {
  if (name.empty()) return nullptr;
  if (skin_)
    if (auto* a = skin_->Find(slot, name)) return a;
  if (const SkinData* d = data_->defaultSkin()) return d->Find(slot, name);
  return nullptr;
}

bool Skeleton::SetSkin(std::string_view name) {
  const SkinData* s = name.empty() ? data_->defaultSkin() : data_->FindSkin(name);
  if (!s) {
    log::ErrorF("Skeleton {0} has no skin {1}", data_->name, std::string(name));
    return false;
  }
  if (slotsPending_) PosePendingSlots();  // with the skin they were posed in
  skin_ = s;
  skinName_ = std::string(name);
  for (size_t i = 0; i < slots_.size(); ++i)
    slots_[i].attachment = GetAttachment(static_cast<int>(i), slots_[i].attachmentName);
  return true;
}

bool Skeleton::SetAttachment(std::string_view slotName, std::string_view att) {
  int i = data_->FindSlot(slotName);
  if (i < 0) {
    log::ErrorF("Skeleton {0} has no slot {1}", data_->name, std::string(slotName));
    return false;
  }
  Slot& s = slots()[i];
  if (att.empty()) {
    s.attachmentName.clear();
    s.attachment = nullptr;
    return true;
  }
  const AttachmentData* a = GetAttachment(i, att);
  if (!a) {
    log::ErrorF("Skeleton {0}: no attachment {1} for slot {2}", data_->name, std::string(att), std::string(slotName));
    return false;
  }
  s.attachmentName = std::string(att);
  s.attachment = a;
  return true;
}

void Skeleton::SetToSetupPose() {
  SetBonesToSetupPose();
  SetSlotsToSetupPose();
}

void Skeleton::SetBonesToSetupPose() {
  for (Bone& b : bones()) b.SetToSetupPose();
}

Skeleton::DeferredPose& Skeleton::BeginDeferredPose() {
  ResolveCoastTime();
  if (slotsPending_) PosePendingSlots();  // before its tracks go
  posePending_ = kPosePending;
  soleTrack_ = nullptr;  // the caller fills the tracks
  pending_.tracks.clear();
  pending_.rotations.clear();
  pending_.keptCopy = 0;
  pending_.flipX = flipX;
  pending_.flipY = flipY;
  return pending_;
}

void Skeleton::PosePendingBones() {
  ResolveCoastTime();
  const bool late = posePending_ == kPoseAndLate;
  posePending_ = 0;
  for (Bone& b : bones_) b.SetToSetupPose();
  for (const PoseTrack& t : pending_.tracks) AnimationState::ApplyBoneTimelines(*this, *t.animation, t.time);
  for (const auto& [bone, degrees] : pending_.rotations)
    if (bone >= 0 && bone < static_cast<int>(bones_.size())) bones_[bone].rotation = degrees;
  UpdateWorldTransform(pending_.flipX, pending_.flipY);
  if (late)
    for (const auto& [bone, degrees] : lateRotations_) bones_[bone].rotation = degrees;
}

void Skeleton::SetPosedRotation(int bone, float degrees) {
  if (bone < 0 || bone >= static_cast<int>(bones_.size())) return;
  if (!posePending_) {
    bones_[bone].rotation = degrees;
    return;
  }
  if (posePending_ != kPoseAndLate) {
    lateRotations_.clear();
    posePending_ = kPoseAndLate;
  }
  lateRotations_.emplace_back(bone, degrees);
}

void Skeleton::PosePendingSlots() {
  ResolveCoastTime();
  slotsPending_ = false;
  soleTrack_ = nullptr;
  for (const PoseTrack& t : pending_.tracks) AnimationState::ApplySlotTimelines(*this, *t.animation, t.time);
  ApplyPins();
}

void Skeleton::SetPins(std::vector<Pin> pins) {
  if (slotsPending_) PosePendingSlots();  // with the pins it was posed with
  pins_ = std::move(pins);
}

void Skeleton::ApplyPins() {
  for (const Pin& p : pins_) {
    if (p.slot < 0 || p.slot >= static_cast<int>(slots_.size())) continue;
    Slot& s = slots_[p.slot];
    if (s.attachmentName == p.attachment) continue;
    if (p.attachment.empty()) {
      s.attachmentName.clear();
      s.attachment = nullptr;
    } else if (const AttachmentData* a = GetAttachment(p.slot, p.attachment)) {
      s.attachmentName = p.attachment;
      s.attachment = a;
    }
  }
}

void Skeleton::SetSlotsToSetupPose() {
  slotsPending_ = false;  // every slot is set again
  soleTrack_ = nullptr;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& s = slots_[i];
    s.color = s.data->color;
    s.attachmentName = s.data->attachment;
    s.attachment = GetAttachment(static_cast<int>(i), s.attachmentName);
  }
}

void Skeleton::UpdateWorldTransform() {
  if (posePending_) PosePendingBones();
  UpdateWorldTransform(flipX, flipY);
}

void Skeleton::UpdateWorldTransform(bool fx, bool fy) {
  float sx = fx ? -1.0f : 1.0f, sy = fy ? -1.0f : 1.0f;
  for (Bone& b : bones_) {
    float r = b.rotation * mathf::kDeg2Rad;
    float cs = std::cos(r), sn = std::sin(r);
    float la = cs * b.scaleX, lb = -sn * b.scaleY, lc = sn * b.scaleX, ld = cs * b.scaleY;
    if (b.parent < 0) {
      b.a = la * sx;
      b.b = lb * sx;
      b.c = lc * sy;
      b.d = ld * sy;
      b.worldX = b.x * sx;
      b.worldY = b.y * sy;
    } else {
      const Bone& p = bones_[b.parent];
      b.a = p.a * la + p.b * lc;
      b.b = p.a * lb + p.b * ld;
      b.c = p.c * la + p.d * lc;
      b.d = p.c * lb + p.d * ld;
      b.worldX = p.a * b.x + p.b * b.y + p.worldX;
      b.worldY = p.c * b.x + p.d * b.y + p.worldY;
    }
  }
}

// ---- TrackEntry ----

namespace {
// fmod(t, d) to the bit.
float LoopRemainder(float t, float d) {
  if (t >= 0 && t < d) return t;
  // For floats the quotient in double truncates to the right count of whole loops while it is
  // below 2^29, and then count * d and t - count * d are exact in double: the same bits as
  // fmod, without the library call the figures paid for every track of every pose.
  if (t >= 0 && d > 0 && std::isfinite(t) && std::isfinite(d)) {
    const double q = static_cast<double>(t) / static_cast<double>(d);
    if (q < 536870912.0) {
      const double n = static_cast<double>(static_cast<int64_t>(q));
      return static_cast<float>(static_cast<double>(t) - n * static_cast<double>(d));
    }
  }
  return std::fmod(t, d);
}

inline float TimeWithin(float trackTime, float dur, bool loop) {
  if (dur <= 0) return 0;
  if (loop) return LoopRemainder(trackTime, dur);
  return trackTime < dur ? trackTime : dur;  // fmin's result, NaN included, without its call
}
}  // namespace

float TrackEntry::animationTime() const { return TimeWithin(trackTime, duration(), loop); }

void Skeleton::ResolveCoastTimeNow() {
  coastTimePending_ = false;
  PoseTrack& t = pending_.tracks[0];
  t.time = TimeWithin(coastTrackTime_, t.animation->duration, coastLoop_);
}

// ---- AnimationState ----

const AnimationData* AnimationState::FindAnimation(std::string_view name) {
  for (const FoundAnimation& f : found_)
    if (f.name && *f.name == name) return f.animation;
  auto it = data_->animations.find(name);
  if (it == data_->animations.end()) return nullptr;
  found_[nextFound_] = {&it->first, &it->second};
  nextFound_ = (nextFound_ + 1) % kFound;
  return &it->second;
}

std::shared_ptr<TrackEntry> AnimationState::Make(int track, std::string_view name, bool loop) {
  if (track < 0 || track > 64) {
    log::ErrorF("Animation track {0} out of range", track);
    return nullptr;
  }
  const AnimationData* a = FindAnimation(name);
  if (!a) {
    log::ErrorF("Skeleton {0} has no animation {1}", data_->name, std::string(name));
    return nullptr;
  }
  std::shared_ptr<TrackEntry> e;
  auto free = std::find_if(spare_.begin(), spare_.end(), [](const auto& s) { return s.use_count() == 1; });
  if (free != spare_.end()) {
    e = std::move(*free);
    spare_.erase(free);
    e->timeScale = 1;
    e->delay = 0;
    e->trackTime = 0;
    e->started_ = e->ended_ = e->completeFired_ = false;
    e->quietFrom_ = 1;
    e->quietTo_ = 0;
    e->next_.reset();
    e->Start.Clear();
    e->Complete.Clear();
    e->End.Clear();
    e->EventFired.Clear();
  } else {
    e = std::make_shared<TrackEntry>();
  }
  e->name_.assign(name);
  e->animation_ = a;
  e->track_ = track;
  e->loop = loop;
  return e;
}

void AnimationState::Recycle(std::shared_ptr<TrackEntry>& e) {
  constexpr size_t kSpare = 4;
  if (e && e->ended_) {
    if (spare_.size() >= kSpare) spare_.erase(spare_.begin());
    spare_.push_back(std::move(e));
  }
  e.reset();
}

void AnimationState::EndEntry(TrackEntry& e) {
  if (e.ended_) return;
  e.ended_ = true;
  RaiseIfAny(e.End, e);
  RaiseIfAny(End, e);
}

void AnimationState::SetCurrent(int track, std::shared_ptr<TrackEntry> e) {
  DropCoast();
  if (static_cast<int>(tracks_.size()) <= track) tracks_.resize(track + 1);
  std::shared_ptr<TrackEntry> old = tracks_[track];
  tracks_[track] = e;
  if (old && old != e) {
    // What was queued after the old entry goes with it.
    for (auto q = old->next_; q; q = q->next_) q->ended_ = true;
    std::shared_ptr<TrackEntry> q = std::move(old->next_);
    EndEntry(*old);
    Recycle(old);
    while (q) {
      std::shared_ptr<TrackEntry> after = q->next_;
      Recycle(q);
      q = std::move(after);
    }
  }
}

std::shared_ptr<TrackEntry> AnimationState::SetAnimation(int track, std::string_view name, bool loop) {
  auto e = Make(track, name, loop);
  if (!e) return nullptr;
  SetCurrent(track, e);
  if (tracks_[track] == e && !e->started_) {
    e->started_ = true;
    RaiseIfAny(e->Start, *e);
    RaiseIfAny(Start, *e);
  }
  return e;
}

std::shared_ptr<TrackEntry> AnimationState::AddAnimation(int track, std::string_view name, bool loop, float delay) {
  auto e = Make(track, name, loop);
  if (!e) return nullptr;
  TrackEntry* last = GetCurrent(track);
  if (!last) {
    e->delay = std::fmax(delay, 0.0f);
    SetCurrent(track, e);
    if (e->delay <= 0 && !e->started_) {
      e->started_ = true;
      RaiseIfAny(e->Start, *e);
      RaiseIfAny(Start, *e);
    }
    return e;
  }
  DropCoast();  // a step of the track may start it
  while (last->next_) last = last->next_.get();
  if (delay <= 0) {
    float dur = last->duration();
    if (dur > 0) {
      if (last->loop)
        delay += dur * (1 + std::floor(last->trackTime / dur));
      else
        delay += std::fmax(dur, last->trackTime);
    } else {
      delay = last->trackTime;
    }
  }
  e->delay = delay;
  last->next_ = e;
  return e;
}

void AnimationState::ClearTrack(int track) {
  if (track < 0 || track >= static_cast<int>(tracks_.size()) || !tracks_[track]) return;
  SetCurrent(track, nullptr);
}

void AnimationState::ClearTracks() {
  for (int i = 0; i < static_cast<int>(tracks_.size()); ++i) ClearTrack(i);
}

TrackEntry* AnimationState::GetCurrent(int track) const {
  if (track < 0 || track >= static_cast<int>(tracks_.size())) return nullptr;
  return tracks_[track].get();
}

std::shared_ptr<TrackEntry> AnimationState::GetCurrentShared(int track) const {
  if (track < 0 || track >= static_cast<int>(tracks_.size())) return nullptr;
  return tracks_[track];
}

void AnimationState::Advance(TrackEntry& e, float d) {
  float prev = e.trackTime;
  e.trackTime += d;
  float now = e.trackTime;
  float dur = e.duration();
  const AnimationData* a = e.animation_;
  // Whether a handler replaced the entry: the caller holds e, so no other entry takes its address.
  const TrackEntry* keep = tracks_[e.track_].get();
  auto fire = [&](const EventKey& k) {
    RaiseIfAny(e.EventFired, e, k);
    RaiseIfAny(EventFired, e, k);
  };
  // Events whose track times fall in (prev, now]; the first step includes time 0.
  if (a && !a->events.empty() && dur > 0) {
    auto due = [&](float at) { return (at > prev || (at == 0 && prev == 0)) && at <= now; };
    if (e.loop) {
      float c0 = std::floor(prev / dur), c1 = std::floor(now / dur);
      for (float c = c0; c <= c1 && c - c0 < 8; c += 1)
        for (const EventKey& k : a->events)
          if (k.time < dur && due(c * dur + k.time)) fire(k);
    } else {
      for (const EventKey& k : a->events)
        if (k.time <= dur && due(k.time)) fire(k);
    }
  }
  if (tracks_[e.track_].get() != keep) return;
  int completes = 0;
  if (dur <= 0) {
    if (!e.completeFired_) completes = 1;
  } else if (e.loop) {
    completes = static_cast<int>(std::floor(now / dur) - std::floor(prev / dur));
    if (completes > 8) completes = 8;
  } else if (!e.completeFired_ && now >= dur) {
    completes = 1;
  }
  for (int i = 0; i < completes; ++i) {
    e.completeFired_ = true;
    RaiseIfAny(e.Complete, e);
    RaiseIfAny(Complete, e);
    if (tracks_[e.track_].get() != keep) return;
  }
}

inline bool AnimationState::QuietStep(TrackEntry& e, float d) {
  // What Advance would do when it raises nothing and nothing starts after it (what waits behind
  // it starts once the track time reaches its delay, as Update checks): most steps of most
  // figures, without holding the entry for handlers that cannot run.
  if (!e.started_) return false;
  const AnimationData* a = e.animation_;
  if (a && !a->events.empty()) return false;
  const float prev = e.trackTime;
  const float now = prev + d;
  const float dur = e.duration();
  if (dur <= 0) {
    if (!e.completeFired_) return false;
  } else if (e.loop) {
    if (!(prev >= e.quietFrom_ && prev <= e.quietTo_ && now >= e.quietFrom_ && now <= e.quietTo_)) {
      const float k = std::floor(prev / dur);
      if (std::floor(now / dur) != k) return false;
      // The quotient and its floor only grow with the time, so every time between two of this
      // loop is in it too: remember the span from here to near the loop's end, checked the same
      // way, and the next steps within it divide nothing.
      float to = std::fmax(prev, now);
      const auto nearEnd = static_cast<float>((static_cast<double>(k) + 1) * dur * (1 - 1e-6));
      if (nearEnd > to && std::floor(nearEnd / dur) == k) to = nearEnd;
      e.quietFrom_ = std::fmin(prev, now);
      e.quietTo_ = to;
    }
  } else if (!e.completeFired_ && now >= dur) {
    return false;
  }
  if (e.next_ && !(now < e.next_->delay)) return false;
  e.trackTime = now;
  return true;
}

Skeleton::DeferredPose* AnimationState::CoastDeferred(Skeleton& sk, float delta) {
  if (tracks_.size() != 1 || !sk.slotsPending_) return nullptr;
  sk.ResolveCoastTime();
  TrackEntry* e = tracks_[0].get();
  Skeleton::DeferredPose& p = sk.pending_;
  const AnimationData* a = e ? e->animation_ : nullptr;
  if (!a) return nullptr;
  // Update's own arithmetic for its one track.
  delta *= timeScale;
  if (delta < 0) delta = 0;
  if (!QuietStep(*e, delta * e->timeScale)) return nullptr;
  // Another animation than the unread pose's (the first step of a new clip) is posed the long way,
  // which keeps this track alone: the next steps coast.
  if (p.tracks.size() != 1 || p.tracks[0].animation != a) {
    Skeleton::DeferredPose& posed = DeferSlotsAndBones(sk);
    sk.soleTrack_ = a;
    ArmCoast(*e);
    return &posed;
  }
  sk.soleTrack_ = a;
  const float t = TimeWithin(e->trackTime, a->duration, e->loop);
  if (!(t >= a->slotsWrittenFrom)) return &DeferSlotsAndBones(sk);
  p.tracks[0].time = t;
  sk.posePending_ = Skeleton::kPosePending;
  p.rotations.clear();
  p.keptCopy = 0;
  p.flipX = sk.flipX;
  p.flipY = sk.flipY;
  ArmCoast(*e);
  return &p;
}

void AnimationState::ArmCoast(TrackEntry& e) {
  // The span is what QuietStep and TimeWithin would find of any time in it, worked out once: a
  // step within it raises nothing, and the time it gives is one at which the animation writes
  // every slot it writes at all (slotsWrittenFrom of 0 or less: a time of 0 or more does).
  DropCoast();
  const AnimationData& a = *e.animation_;
  const float dur = a.duration;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  if (!std::isfinite(dur) || !(a.slotsWrittenFrom <= 0)) return;
  float from = -kInf, to = kInf;
  if (dur <= 0) {
    if (!e.completeFired_) return;
  } else if (e.loop) {
    // The span QuietStep found, finite here: an infinite time has no remainder to pass the check.
    from = e.quietFrom_;
    to = e.quietTo_;
  } else if (!e.completeFired_) {
    to = std::nextafter(dur, -kInf);  // the step that reaches the end completes
  }
  if (a.slotsWrittenFrom > -kInf) from = std::fmax(from, 0.0f);
  coast_ = &e;
  static_assert(alignof(AnimationData) > kNoCoast, "the marks need bits no address has");
  coastNext_ = e.next_.get();
  coastAnimation_ = reinterpret_cast<uintptr_t>(e.animation_) | (coastNext_ ? kCoastQueued : 0);
  coastFrom_ = from;
  coastTo_ = to;
  coastLoop_ = e.loop;
}

bool AnimationState::CoastPastSpan(TrackEntry& e, float prev, float now) {
  // Advance's step of an entry whose animation raises no event: it completes the loops passed, or
  // the one-shot that reaches its end, which with nobody to hear of it only marks the entry.
  if (!(prev >= coastFrom_ && prev <= coastTo_ && now > coastTo_) || !std::isfinite(now)) return false;
  if (!e.Complete.empty() || !Complete.empty()) return false;
  if (!coastLoop_) {
    // The span ended just short of the end (ArmCoast): this step reaches it, and every later one
    // is quiet.
    e.completeFired_ = true;
    coastTo_ = std::numeric_limits<float>::infinity();
    return true;
  }
  const float dur = e.animation_->duration;
  const float k = std::floor(now / dur);
  const float loops = k - std::floor(prev / dur);
  if (!(loops >= 0 && loops <= 8)) return false;
  if (loops >= 1) e.completeFired_ = true;
  // The span QuietStep would find from here, and ArmCoast keep: the quotient's floor only grows
  // with the time, so every time between its ends lies in the one loop.
  float to = now;
  const auto nearEnd = static_cast<float>((static_cast<double>(k) + 1) * dur * (1 - 1e-6));
  if (nearEnd > to && std::floor(nearEnd / dur) == k) to = nearEnd;
  e.quietFrom_ = coastFrom_ = now;
  e.quietTo_ = coastTo_ = to;
  return true;
}

void AnimationState::Update(float delta) {
  delta *= timeScale;
  if (delta < 0) delta = 0;
  for (size_t i = 0; i < tracks_.size(); ++i) {
    TrackEntry* quiet = tracks_[i].get();
    if (!quiet) continue;
    if (QuietStep(*quiet, delta * quiet->timeScale)) continue;
    DropCoast();  // this step may start, complete or end entries
    std::shared_ptr<TrackEntry> cur = tracks_[i];
    float d = delta * cur->timeScale;
    if (!cur->started_) {
      cur->delay -= d;
      if (cur->delay > 0) continue;
      d = -cur->delay;
      cur->delay = 0;
      cur->started_ = true;
      RaiseIfAny(cur->Start, *cur);
      RaiseIfAny(Start, *cur);
      if (tracks_[i] != cur) continue;
    }
    Advance(*cur, d);
    // Queued entries start once the current one has run their delay.
    for (int guard = 0; guard < 16; ++guard) {
      if (tracks_[i] != cur || !cur->next_) break;
      std::shared_ptr<TrackEntry> nx = cur->next_;
      if (cur->trackTime < nx->delay) break;
      float over = cur->trackTime - nx->delay;
      nx->delay = 0;
      cur->next_.reset();
      tracks_[i] = nx;
      EndEntry(*cur);
      if (tracks_[i] != nx) break;
      nx->started_ = true;
      RaiseIfAny(nx->Start, *nx);
      RaiseIfAny(Start, *nx);
      if (tracks_[i] != nx) break;
      Recycle(cur);
      cur = nx;
      Advance(*cur, over);
    }
  }
}

namespace {
int KeyIndex(const std::vector<float>& times, float t) {
  // The last key at or before t; -1 before the first.
  auto it = std::upper_bound(times.begin(), times.end(), t);
  return static_cast<int>(it - times.begin()) - 1;
}
float Sample(const Timeline& tl, float t, int width, int component, bool angle) {
  int n = static_cast<int>(tl.times.size());
  if (n == 0) return 0;
  int i = KeyIndex(tl.times, t);
  if (i < 0) return tl.values[component];
  if (i >= n - 1) return tl.values[(n - 1) * width + component];
  float t0 = tl.times[i], t1 = tl.times[i + 1];
  float v0 = tl.values[i * width + component], v1 = tl.values[(i + 1) * width + component];
  float f = t1 > t0 ? (t - t0) / (t1 - t0) : 0;
  float dv = v1 - v0;
  if (angle) dv = mathf::DeltaAngle(v0, v1);
  return v0 + dv * f;
}
// A colour key's four components at t, with one search for the key.
Color SampleColor(const Timeline& tl, float t) {
  const int n = static_cast<int>(tl.times.size());
  if (n == 0) return {0, 0, 0, 0};
  const int i = KeyIndex(tl.times, t);
  const float* v = tl.values.data();
  if (i < 0) return {v[0], v[1], v[2], v[3]};
  if (i >= n - 1) {
    const float* l = v + (n - 1) * 4;
    return {l[0], l[1], l[2], l[3]};
  }
  const float t0 = tl.times[i], t1 = tl.times[i + 1];
  const float f = t1 > t0 ? (t - t0) / (t1 - t0) : 0;
  const float* a = v + i * 4;
  const float* b = a + 4;
  return {a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f, a[2] + (b[2] - a[2]) * f, a[3] + (b[3] - a[3]) * f};
}
}  // namespace

void AnimationState::ApplyBoneTimelines(Skeleton& sk, const AnimationData& a, float t) {
  // Called while posing: the bones as they stand, with no deferred pose worked out first.
  auto& bones = sk.bones_;
  for (const Timeline& tl : a.timelines) {
    switch (tl.kind) {
      case Timeline::Kind::Rotate: {
        Bone& b = bones[tl.target];
        b.rotation = b.data->rotation + Sample(tl, t, 1, 0, true);
        break;
      }
      case Timeline::Kind::Translate: {
        Bone& b = bones[tl.target];
        b.x = b.data->x + Sample(tl, t, 2, 0, false);
        b.y = b.data->y + Sample(tl, t, 2, 1, false);
        break;
      }
      case Timeline::Kind::Scale: {
        Bone& b = bones[tl.target];
        b.scaleX = b.data->scaleX * Sample(tl, t, 2, 0, false);
        b.scaleY = b.data->scaleY * Sample(tl, t, 2, 1, false);
        break;
      }
      case Timeline::Kind::Attachment:
      case Timeline::Kind::Color: break;
    }
  }
}

void AnimationState::ApplySlots(Skeleton& sk) const {
  if (sk.slotsPending_) sk.PosePendingSlots();
  for (const auto& e : tracks_) {
    if (!e || !e->started_ || !e->animation_) continue;
    ApplySlotTimelines(sk, *e->animation_, e->animationTime());
  }
  sk.ApplyPins();
}

void AnimationState::ApplySlotTimelines(Skeleton& sk, const AnimationData& a, float t) {
  // Over the slots as they stand: callers work out a deferred pose of them first.
  auto& slots = sk.slots_;
  const size_t from = std::min(a.slotTimelinesFrom, a.timelines.size());
  for (auto it = a.timelines.begin() + static_cast<std::ptrdiff_t>(from); it != a.timelines.end(); ++it) {
    const Timeline& tl = *it;
    switch (tl.kind) {
      case Timeline::Kind::Attachment: {
        int i = KeyIndex(tl.times, t);
        if (i < 0) break;
        Slot& s = slots[tl.target];
        if (s.attachmentName != tl.names[i]) {
          s.attachmentName = tl.names[i];
          s.attachment = sk.GetAttachment(tl.target, s.attachmentName);
        }
        break;
      }
      case Timeline::Kind::Color: {
        Slot& s = slots[tl.target];
        s.color = SampleColor(tl, t);
        break;
      }
      default: break;
    }
  }
}

bool AnimationState::WrittenAgain(const AnimationData& old) const {
  // An animation that keys no slot wrote none; one playing on writes again, from its
  // slotsWrittenFrom on, every slot it wrote. Others are not looked into: finding the slots two
  // animations key cost what applying the unread pose does.
  if (old.slotTimelinesFrom >= old.timelines.size()) return true;
  for (const auto& e : tracks_)
    if (e && e->started_ && e->animation_ == &old && e->animationTime() >= old.slotsWrittenFrom) return true;
  return false;
}

Skeleton::DeferredPose& AnimationState::DeferSlotsAndBones(Skeleton& sk) const {
  sk.ResolveCoastTime();
  // The kept tracks are the unread slot pose's, replaced by this pose's.
  Skeleton::DeferredPose& p = sk.pending_;
  // Most steps of most figures: one track, on the animation the unread pose holds, at a time from
  // which it writes every slot again; the loop below would only move that track's time.
  if (sk.slotsPending_ && tracks_.size() == 1 && p.tracks.size() == 1) {
    const TrackEntry* e = tracks_[0].get();
    if (e && e->started_ && e->animation_ && e->animation_ == p.tracks[0].animation) {
      const float t = e->animationTime();
      if (t >= e->animation_->slotsWrittenFrom) {
        p.tracks[0].time = t;
        sk.posePending_ = Skeleton::kPosePending;
        p.rotations.clear();
        p.keptCopy = 0;
        p.flipX = sk.flipX;
        p.flipY = sk.flipY;
        return p;
      }
    }
  }
  sk.soleTrack_ = nullptr;  // the tracks change below
  // The unread slot pose goes unapplied when this one writes again every slot it wrote, else it is
  // applied first.
  if (sk.slotsPending_)
    for (const Skeleton::PoseTrack& old : p.tracks)
      if (!WrittenAgain(*old.animation)) {
        sk.PosePendingSlots();
        break;
      }
  p.tracks.clear();
  for (const auto& e : tracks_)
    if (e && e->started_ && e->animation_) p.tracks.push_back({e->animation_, e->animationTime()});
  sk.posePending_ = Skeleton::kPosePending;
  sk.slotsPending_ = true;
  p.rotations.clear();
  p.keptCopy = 0;
  p.flipX = sk.flipX;
  p.flipY = sk.flipY;
  return p;
}

Skeleton::DeferredPose& AnimationState::DeferBones(Skeleton& sk) const {
  Skeleton::DeferredPose& p = sk.BeginDeferredPose();
  for (const auto& e : tracks_)
    if (e && e->started_ && e->animation_) p.tracks.push_back({e->animation_, e->animationTime()});
  return p;
}

void AnimationState::Apply(Skeleton& sk) const {
  // Every bone is set again: a deferred pose nobody read is dropped, not worked out.
  sk.DropDeferredPose();
  sk.SetBonesToSetupPose();
  for (const auto& e : tracks_) {
    if (!e || !e->started_ || !e->animation_) continue;
    ApplyBoneTimelines(sk, *e->animation_, e->animationTime());
  }
  ApplySlots(sk);
}

}  // namespace engine
