#pragma once
// The role's real animator over its skeletal figure: an Idle, Run and Trigger state machine on
// track 0, the one-shot animations by AnimationType, the current weapon's attachment and loop
// animations, the energy-shield hat, step dust, death and state effects, and skins. The figure
// keeps a fixed world rotation; SkeletalRoleAimer shows the facing by mirroring the figure and
// bending its aim bone.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/skeleton_animation.h"
#include "engine/math/quaternion.h"
#include "match/role/role_animator.h"

namespace match {

class RoleSkinConfig;
class SkeletalRoleRenderer;

class SkeletalRoleAnimator : public RoleAnimator {
 public:
  enum class State { Idle = 0, Run = 1, Trigger = 2 };
  struct AnimationConfig {
    AnimationType roleAnimationType = AnimationType::Idle;
    std::string animation;
  };
  struct WeaponConfig {
    std::string weaponName;
    std::string attachment;  // for the weapon slot
    std::string idleAnimation;
    std::string moveAnimation;
  };
  static constexpr float kStepInterval = 0.2f;
  static constexpr float kStepHeight = 0.2f;

  engine::Ref<engine::SkeletonAnimation> skeletonAnimation;  // the figure on this node when unset
  std::vector<AnimationConfig> slots;
  std::string weaponSlot;
  std::vector<WeaponConfig> weaponConfigs;
  std::string initWeaponName;
  std::string hatSlot;
  std::string hatAttachment;
  std::string stepAniTemplate;
  std::string explosionTemplate;
  engine::Ref<SkeletalRoleRenderer> renderer;  // on this node when unset
  const RoleSkinConfig* roleSkinConfig = nullptr;  // the settings store's when unset
  engine::Ref<engine::Node> invincibleEffect;

  State CurrentState() const { return state_; }
  float Speed() const { return GetFloat(Type::Speed); }
  bool isEnergyShieldActived() const { return isEnergyShieldActived_; }
  const std::string& weaponAttachment() const { return weaponAttachment_; }
  const std::string& idleAnimation() const { return idleAnimation_; }
  const std::string& moveAnimation() const { return moveAnimation_; }
  // The one-shot playing on track 0 (or the last one), none before any.
  const std::shared_ptr<engine::TrackEntry>& trackEntry0() const { return trackEntry0_; }

  void Trigger(Type type) override;
  void ChangeSlot(Type key, const std::string& value) override;
  void SetSkin(const std::string& name) override;
  // Takes the named weapon's attachment and loop animations; an unknown name is logged.
  void ChangeWeapon(const std::string& weaponName);

  void Awake() override;
  void Start() override;
  void Update() override;
  void LateUpdate() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void RunTrigger(Type type);
  void TriggerStep();
  // Update's rarer parts, out of line: the usual frame saves no registers.
  [[gnu::noinline]] void RunTriggers();
  [[gnu::noinline]] void StepAnimation();
  void SetLoop(const std::string& animation, State next);
  // The weapon and hat attachments the figure keeps on their slots over its animations.
  void PinSlots();
  const RoleSkinConfig* SkinConfig();

  std::map<AnimationType, const AnimationConfig*> animationConfigCache_;
  std::map<std::string, const WeaponConfig*, std::less<>> weaponConfigCache_;
  std::vector<Type> triggers_;
  std::shared_ptr<engine::TrackEntry> trackEntry0_;
  // What LateUpdate reads, in one cache line: what it last set the rotation from and the local
  // rotation that gave (dropped by Start, the one writer of the rotation to keep), and that one.
  alignas(64) const engine::Node* keptFor_ = nullptr;
  bool kept_ = false;
  engine::Quaternion keptParentRotation_, keptLocalRotation_;
  engine::Quaternion initRotation_ = engine::Quaternion::identity();
  std::string idleAnimation_;
  std::string moveAnimation_;
  std::string weaponAttachment_;
  bool isEnergyShieldActived_ = false;
  double nextStepAnimationTime_ = 0;
  State state_ = State::Idle;
};

// Mirrors the figure by the role's facing and bends its aim bone towards it.
class SkeletalRoleAimer : public engine::Component {
 public:
  // With what Update reads every frame, in one cache line.
  alignas(64) engine::Ref<engine::Node> ownerTransform;  // the role's node (the parent when unset)

 private:
  // The owner's rotation (the very bits) whose facing the figure shows; a setter drops it.
  engine::Quaternion shownFor_;
  bool shown_ = false;
  bool flipX_ = false;
  // The facing of the owner's last yaw (the very bits).
  bool facingFlip_ = false, facingKnown_ = false;
  float facingYaw_ = 0, facingRotation_ = 0;
  float rotation_ = -1;

 public:
  engine::Ref<engine::SkeletonAnimation> skeletonAnimation;  // on this node when unset
  std::string aimBone;  // the figure's aim bone
  float aimBoneInitRotation = 0;

  bool FlipX() const { return flipX_; }
  void SetFlipX(bool on);
  float Rotaion() const { return rotation_; }
  void SetRotaion(float r);

  void Awake() override;
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  // The turned frames' part of Update, out of line: the usual frame saves no registers.
  [[gnu::noinline]] void Face(const engine::Quaternion& ownerRotation);
  void ShowFlipX(bool on);
  void ShowRotation(float r);
  void Apply(float r);
  int aimBoneIndex_ = -1;
};

}  // namespace match
