#pragma once
// Skeletal figures as components: SkeletonAnimation draws one in the world (skeleton units are
// the node's local units, in its x-y plane), SkeletonGraphic draws one inside a UI canvas
// (skeleton units times `unitsPerSkeletonUnit` canvas units). Disabling the component hides the
// figure but its tracks go on (so completions still arrive while it is not drawn); an inactive
// node stops them. Both update after the frame's
// updates (tracks advance on game time, the pose is applied, then UpdateLocal lets code adjust
// bones and slots, then bone nodes follow and UpdateComplete is raised), so animations set in
// Update show in the same frame.
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/anim/skeleton.h"
#include "engine/core/activation_watch.h"
#include "engine/core/context.h"
#include "engine/render/renderer.h"
#include "engine/ui/graphic.h"

namespace engine {

class SkeletonBoneNode;
class SkeletonSystem;

// The figure and its animation state, shared by the world and UI components.
// What a coasting step reads of it lies in its first cache line (it is aligned, as the state and
// the skeleton held in it are): the clock scale, the flags, the count of the kept rotations'
// changes and the two events' emptiness. The figures' walk fetches that line ahead; the state and
// the skeleton, whose first lines the step reads next, are held in place after it, so no pointer
// to them is read first.
class SkeletonInstance {
 public:
  // Scales this figure's clock (SkeletonHost::timeScale).
  float timeScale = 1;

 private:
  // Update's first tests in one byte: the short way takes a made figure without bone nodes whose
  // pins are pushed, the one with none of kNotShort.
  static constexpr uint8_t kUnmade = 1;         // the state and the skeleton are not made
  static constexpr uint8_t kBoneNodes = 2;      // !boneNodes_.empty()
  static constexpr uint8_t kPinsChanged = 4;
  static constexpr uint8_t kNotShort = kUnmade | kBoneNodes | kPinsChanged;
  uint8_t flags_ = kUnmade;
  void SetFlag(uint8_t bit, bool on) { flags_ = static_cast<uint8_t>(on ? flags_ | bit : flags_ & ~bit); }
  bool pinsChanged() const { return flags_ & kPinsChanged; }
  // Counts the changes of overrides_ (from 1), naming the copy a pose holds (DeferredPose::keptCopy),
  // none kept included; here, a figure that keeps rotations reads no second line of the instance
  // as it coasts.
  uint64_t overridesCount_ = 1;

 public:
  Event<SkeletonInstance&> UpdateLocal, UpdateComplete;

 private:
  std::vector<std::pair<int, float>> overrides_;
  alignas(AnimationState) unsigned char stateRoom_[sizeof(AnimationState)];
  alignas(Skeleton) unsigned char skeletonRoom_[sizeof(Skeleton)];
  AnimationState& state_() const {
    return *std::launder(reinterpret_cast<AnimationState*>(const_cast<unsigned char*>(stateRoom_)));
  }
  Skeleton& skeleton_() const { return *std::launder(reinterpret_cast<Skeleton*>(const_cast<unsigned char*>(skeletonRoom_))); }
  void Forget();

 public:
  SkeletonInstance() = default;
  SkeletonInstance(const SkeletonInstance&) = delete;
  SkeletonInstance& operator=(const SkeletonInstance&) = delete;
  ~SkeletonInstance() { Forget(); }
  // The line a coasting step reads first, fetched ahead by the figures' walk.
  void FetchAhead() const { __builtin_prefetch(this); }
  bool Initialize(std::shared_ptr<const SkeletonData> data);
  bool valid() const { return !(flags_ & kUnmade); }
  Skeleton* skeleton() const { return valid() ? &skeleton_() : nullptr; }
  AnimationState* state() const { return valid() ? &state_() : nullptr; }
  const SkeletonData* data() const { return data_.get(); }
  const std::shared_ptr<const SkeletonData>& sharedData() const { return data_; }
  // One step of dt times timeScale: tracks, pose, bone overrides, UpdateLocal, world transform,
  // followers, UpdateComplete. With deferBones, a figure without bone nodes or UpdateLocal
  // handlers keeps its slots now and its bones when they are first read (Skeleton::bones).
  // True when it took the short way, which runs no code but the figure's own.
  bool Update(float dt, bool deferBones = false) {
    const uint8_t f = flags_;
    dt *= timeScale;
    // The commonest step of all, kept short: a figure nobody adjusts, of a client that draws
    // nothing, whose one track raises nothing (see AnimationState::CoastDeferred).
    if (deferBones && !(f & kNotShort) && UpdateLocal.empty() && UpdateComplete.empty()) {
      AnimationState& st = state_();
      Skeleton& sk = skeleton_();
      if (Skeleton::DeferredPose* p = st.CoastAgain(sk, dt); p || (p = st.CoastDeferred(sk, dt))) {
        // A pose that already holds this copy of the kept rotations keeps it (a role's aim stands
        // for many frames; most figures keep none, and their poses hold that).
        if (const uint64_t kept = overridesCount_; p->keptCopy != kept) {
          p->rotations.assign(overrides_.begin(), overrides_.end());
          p->keptCopy = kept;
        }
        return true;
      }
    }
    if (f & kUnmade) return false;
    const bool deferAll = deferBones && !(f & kBoneNodes) && UpdateLocal.empty();
    UpdateFull(dt, deferBones, deferAll && UpdateComplete.empty() && !(f & kPinsChanged));
    return false;
  }

  // A bone's local rotation kept over the animation until cleared.
  void SetBoneRotation(int bone, float degrees);
  void ClearBoneRotation(int bone);
  // The attachment a slot shows after every pose from the next one on, over what the animations
  // key ("" for none), until unpinned; kept across other data. A slot the data lacks is ignored.
  void PinAttachment(std::string_view slot, std::string_view attachment);
  void UnpinAttachment(std::string_view slot);
  // Scene units per skeleton unit for bone nodes (1 in the world, canvas units in the UI).
  float unitScale = 1;

  void AddBoneNode(SkeletonBoneNode* b);
  void RemoveBoneNode(SkeletonBoneNode* b);

 private:
  std::shared_ptr<const SkeletonData> data_;
  std::vector<Ref<SkeletonBoneNode>> boneNodes_;
  void PushPins();
  // Update's other steps (coastTried: the short way was taken for nothing).
  void UpdateFull(float dt, bool deferBones, bool coastTried);
  std::vector<std::pair<std::string, std::string>> pins_;  // slot, attachment
};

// What the world and UI figures have in common: the data to load and the start.
class SkeletonHost {
 public:
  virtual ~SkeletonHost() = default;
  std::string skeletonDataName;  // a name of the SkeletonDataLibrary
  std::string initialSkinName;
  std::string startingAnimation;
  bool startingLoop = true;
  // Scales this figure's clock; kept in the instance, beside what the figures' walk reads.
  float& timeScale = instance_.timeScale;

  SkeletonInstance& instance() { return instance_; }
  Skeleton* skeleton() const { return instance_.skeleton(); }
  AnimationState* state() const { return instance_.state(); }

  // Shortcuts over the skeleton and track state (nothing without data).
  std::shared_ptr<TrackEntry> SetAnimation(int track, const std::string& name, bool loop);
  std::shared_ptr<TrackEntry> AddAnimation(int track, const std::string& name, bool loop, float delay);
  bool SetSkin(const std::string& name);
  bool SetAttachment(const std::string& slot, const std::string& attachment);
  void SetColor(Color c);
  Color color() const;
  void SetAlpha(float a);
  void SetFlipX(bool on);
  bool flipX() const;
  // A bone's local rotation (degrees), kept until cleared: applied after every pose.
  void SetBoneRotation(const std::string& bone, float degrees);
  void ClearBoneRotation(const std::string& bone);
  float AnimationDuration(const std::string& name) const;

  // The node this figure lives on (it steps while that node is active).
  virtual Node& hostNode() const = 0;
  // Loads the data by name and applies skin and starting animation (components do this in Awake;
  // code that makes a figure calls it, or SetSkeletonData, once the fields are set).
  bool InitializeHost(Context& ctx);
  // Switches to other data (skin and starting animation applied again).
  bool SetSkeletonData(Context& ctx, const std::string& name);
  void ReadHostFields(const nlohmann::json& f, LoadScope& scope);
  // True when the step ran no code but the figure's own (SkeletonInstance::Update).
  bool Step(float dt, bool deferBones = false) { return instance_.Update(dt, deferBones); }
  // What the figures' walk touches first of this figure, to fetch ahead.
  void FetchAhead() const { instance_.FetchAhead(); }

 protected:
  // The sprite an attachment draws with (empty for a flat colour): by slot, looked up again only
  // when the slot shows another attachment or the sprite library changed.
  std::string_view TextureOf(const SpriteLibrary& lib, size_t slot, const AttachmentData& a);
  SkeletonInstance instance_;

 private:
  friend class SkeletonSystem;
  // Its place in the system's walk while it is there (checked against the entry).
  size_t hostedIndex_ = SIZE_MAX;
  struct SlotTexture {
    const AttachmentData* attachment = nullptr;
    std::string_view texture;
  };
  std::vector<SlotTexture> textures_;
  // Held so that the attachments remembered above stay where they are.
  std::shared_ptr<const SkeletonData> texturesData_;
  const SpriteLibrary* texturesLib_ = nullptr;
  uint32_t texturesVersion_ = 0;
};

class SkeletonAnimation : public Renderer, public SkeletonHost {
 public:
  // Its node is one the figures' walk is told about when its activity changes.
  static constexpr uint32_t kNodeMark = 1u << 18;
  uint32_t kindMark() const override { return kNodeMark; }
  Node& hostNode() const override { return node(); }
  void Awake() override;
  void OnDestroy() override;
  BoundingSphere WorldBounds() const override;
  void Draw(RenderContext& rc) override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;
};

class SkeletonGraphic : public Graphic, public SkeletonHost {
 public:
  SkeletonGraphic() { raycastTarget = false; }
  Node& hostNode() const override { return node(); }
  float unitsPerSkeletonUnit = 100;
  void Awake() override;
  void OnDestroy() override;
  void Populate(UIDrawContext& dc) override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;
};

// A node tied to a bone of the figure on a parent node: it follows the bone (its local position
// and z rotation become the bone's, in the figure's space), or it overrides the bone's local
// rotation with its own z rotation (taken from the bone when bound).
class SkeletonBoneNode : public Component {
 public:
  enum class Mode { Follow, Override };
  std::string boneName;
  Mode mode = Mode::Follow;
  void OnEnable() override;
  void OnDisable() override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

  // Used by the figure.
  void ApplyOverride(Skeleton& sk);
  void Follow(Skeleton& sk, float unitScale);
  // Binds to a figure (the first one above this node does it when enabled).
  void BindTo(SkeletonInstance& inst);
  int boneIndex = -1;

 private:
  SkeletonHost* Host() const;
  SkeletonInstance* bound_ = nullptr;
};

// Steps every figure on an active node after the frame's updates, in the order they were made.
// It keeps each figure's node activity beside it, told of every change (ActivationWatch), so the
// walk reads no node; a figure on an inactive node is not visited while no activity changes.
class SkeletonSystem : public System, private ActivationWatch {
 public:
  explicit SkeletonSystem(Context& ctx);
  ~SkeletonSystem() override;
  int Order() const override { return 500; }
  void OnPostUpdate() override;
  void Add(SkeletonHost* h);
  void Remove(SkeletonHost* h);
  size_t count() const { return hosts_.size(); }

 private:
  void ActivationChanged(Node& n) override;
  void Reindex(size_t from);
  // The walk of every entry by its flag, from `from` on.
  void StepFrom(size_t from, float dt, bool defer);
  // The walk of the due list (not empty), handing over to StepFrom when a step makes it stale.
  template <bool kDefer>
  void StepDue(float dt);
  void GatherDue();
  Context& ctx_;
  struct Hosted {
    SkeletonHost* host;
    bool active;  // the host's node's activeInHierarchy (false once the host is gone)
  };
  std::vector<Hosted> hosts_;
  // The active entries in walk order, as they stood when gathered: while nothing is added, removed
  // or changes activity (dueStale_), they are what a walk of every entry would step. Copies of
  // the last follow them, for fetching ahead.
  struct Due {
    SkeletonHost* host;
    size_t index;  // in hosts_
  };
  std::vector<Due> due_;
  bool dueStale_ = true;
  bool stepping_ = false;
  bool dirty_ = false;
};

}  // namespace engine
