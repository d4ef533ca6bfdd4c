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
class SkeletonInstance {
 private:
  // What a coasting step reads, together (after the host's timeScale).
  std::unique_ptr<Skeleton> skeleton_;
  std::unique_ptr<AnimationState> state_;
  bool pinsChanged_ = false;
  bool boneNodesEmpty_ = true;  // boneNodes_.empty()
  std::vector<std::pair<int, float>> overrides_;

 public:
  bool Initialize(std::shared_ptr<const SkeletonData> data);
  bool valid() const { return skeleton_ != nullptr; }
  Skeleton* skeleton() const { return skeleton_.get(); }
  AnimationState* state() const { return state_.get(); }
  const SkeletonData* data() const { return data_.get(); }
  const std::shared_ptr<const SkeletonData>& sharedData() const { return data_; }
  // One step: tracks, pose, bone overrides, UpdateLocal, world transform, followers,
  // UpdateComplete. With deferBones, a figure without bone nodes or UpdateLocal handlers keeps
  // its slots now and its bones when they are first read (Skeleton::bones).
  void Update(float dt, bool deferBones = false) {
    if (!skeleton_) return;
    // The commonest step of all, kept short: a figure nobody adjusts, of a client that draws
    // nothing, whose one track raises nothing (see AnimationState::CoastDeferred).
    const bool deferAll = deferBones && boneNodesEmpty_ && UpdateLocal.empty();
    if (deferAll && UpdateComplete.empty() && !pinsChanged_)
      if (Skeleton::DeferredPose* p = state_->CoastAgain(*skeleton_, dt); p || (p = state_->CoastDeferred(*skeleton_, dt))) {
        if (!overrides_.empty()) p->rotations.assign(overrides_.begin(), overrides_.end());
        return;
      }
    UpdateFull(dt, deferBones, deferAll && UpdateComplete.empty() && !pinsChanged_);
  }
  Event<SkeletonInstance&> UpdateLocal, UpdateComplete;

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
  float timeScale = 1;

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
  void Step(float dt, bool deferBones = false) { instance_.Update(dt * timeScale, deferBones); }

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
// walk reads no node, and a figure on an inactive node costs it one test.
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
  Context& ctx_;
  struct Hosted {
    SkeletonHost* host;
    bool active;  // the host's node's activeInHierarchy (false once the host is gone)
  };
  std::vector<Hosted> hosts_;
  bool stepping_ = false;
  bool dirty_ = false;
};

}  // namespace engine
