/*
 * Drives a role's skeletal figure: its looping and one-shot animations, its weapon and hat
 * attachments, and the bone it aims with. The animator loads its configuration, indexes it in
 * Awake, and then in each Update either runs the queued triggers or switches between the idle and
 * move loops by speed; LateUpdate afterwards restores the node's world rotation. The aimer is a
 * separate component that turns its owner's yaw into a mirror flag and a bone angle. Both remember
 * what they last applied, so frames in which nothing turned cost little, and whatever changes the
 * figure by another route has to reset that memory.
 */
#include "match/role/skeletal_role_animator.h"

#include <cmath>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/math/same_bits.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "match/role/skeletal_role_renderer.h"
#include "match/skin/role_skin_config.h"

namespace match {

namespace {
const std::string kNone;
}

// ---- SkeletalRoleAnimator ----

void SkeletalRoleAnimator::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  // A missing key leaves the present list alone, while an array replaces it entirely. A bad entry
  // is reported and skipped without losing the ones after it.
  if (auto it = f.find("slots"); it != f.end()) {
    if (!it->is_array()) {
      scope.Error("slots", "expected an array");
    } else {
      slots.clear();
      for (const auto& item : *it) {
        AnimationConfig c;
        std::string type;
        if (!item.is_object() || !scope.Read(item, "roleAnimationType", type) || !ParseAnimationType(type, c.roleAnimationType)) {
          scope.Error("slots", "each slot needs a known roleAnimationType");
          continue;
        }
        scope.Read(item, "animation", c.animation);
        slots.push_back(std::move(c));
      }
    }
  }
  if (auto it = f.find("weaponConfigs"); it != f.end()) {
    if (!it->is_array()) {
      scope.Error("weaponConfigs", "expected an array");
    } else {
      weaponConfigs.clear();
      for (const auto& item : *it) {
        if (!item.is_object()) {
          scope.Error("weaponConfigs", "expected an object per weapon");
          continue;
        }
        WeaponConfig w;
        scope.Read(item, "weaponName", w.weaponName);
        scope.Read(item, "attachment", w.attachment);
        scope.Read(item, "idleAnimation", w.idleAnimation);
        scope.Read(item, "moveAnimation", w.moveAnimation);
        weaponConfigs.push_back(std::move(w));
      }
    }
  }
  scope.Read(f, "weaponSlot", weaponSlot);
  scope.Read(f, "initWeaponName", initWeaponName);
  scope.Read(f, "hatSlot", hatSlot);
  scope.Read(f, "hatAttachment", hatAttachment);
  scope.Read(f, "stepAniTemplate", stepAniTemplate);
  scope.Read(f, "explosionTemplate", explosionTemplate);
  scope.ReadNodeRef(f, "invincibleEffect", invincibleEffect);
  std::string skins;
  if (scope.Read(f, "roleSkinConfig", skins))
    roleSkinConfig = &scope.context().Service<foundation::ConfigAssets>().Get<RoleSkinConfig>(skins);
}

const RoleSkinConfig* SkeletalRoleAnimator::SkinConfig() {
  // A config named in the data file wins. Otherwise the game states' one is looked up on first use
  // and kept; while there are no game states the result is null, and the next call tries again.
  if (!roleSkinConfig)
    if (auto* gs = foundation::GameStates::Instance(&context())) roleSkinConfig = &gs->skinConfig();
  return roleSkinConfig;
}

void SkeletalRoleAnimator::Awake() {
  if (!skeletonAnimation) skeletonAnimation = engine::Ref<engine::SkeletonAnimation>(node().GetComponent<engine::SkeletonAnimation>());
  if (!renderer) renderer = engine::Ref<SkeletalRoleRenderer>(node().GetComponent<SkeletalRoleRenderer>());
  // The caches hold pointers into slots and weaponConfigs, so adding to or clearing those vectors
  // after this point would leave the pointers dangling until Awake runs again. Of two entries with
  // the same key the first is kept, as emplace doesn't overwrite.
  animationConfigCache_.clear();
  for (const AnimationConfig& c : slots)
    if (!animationConfigCache_.emplace(c.roleAnimationType, &c).second)
      engine::log::ErrorF("{0}: animation {1} is configured twice", node().name(), AnimationTypeName(c.roleAnimationType));
  weaponConfigCache_.clear();
  for (const WeaponConfig& w : weaponConfigs)
    if (!weaponConfigCache_.emplace(w.weaponName, &w).second)
      engine::log::ErrorF("{0}: weapon {1} is configured twice", node().name(), w.weaponName);
  if (!skeletonAnimation) engine::log::ErrorF("{0}: SkeletalRoleAnimator has no skeletal figure", node().name());
  ChangeWeapon(initWeaponName);
  // ChangeWeapon pins only when it finds the weapon, so this call still pins the hat slot after an
  // unknown initial name.
  PinSlots();
}

void SkeletalRoleAnimator::Start() {
  initRotation_ = engine::Quaternion::identity();
  // Makes the next LateUpdate set the rotation instead of trusting a remembered one.
  kept_ = false;
}

void SkeletalRoleAnimator::ChangeWeapon(const std::string& weaponName) {
  auto it = weaponConfigCache_.find(weaponName);
  // An unknown name leaves the current attachment and both loops as they were.
  if (it == weaponConfigCache_.end()) {
    engine::log::ErrorF("Can not find weapon config for {0}", weaponName);
    return;
  }
  weaponAttachment_ = it->second->attachment;
  idleAnimation_ = it->second->idleAnimation;
  moveAnimation_ = it->second->moveAnimation;
  PinSlots();
}

// Only the type is queued. Parameters such as Type::Animation are read when the trigger runs, so
// they give the value that stands then, not the one at the time of this call.
void SkeletalRoleAnimator::Trigger(Type type) { triggers_.push_back(type); }

void SkeletalRoleAnimator::ChangeSlot(Type key, const std::string& value) {
  if (key == Type::Weapon) ChangeWeapon(value);
}

void SkeletalRoleAnimator::SetSkin(const std::string& name) {
  // The base class gets the name even when there is no figure or skin config to show it on.
  RoleAnimator::SetSkin(name);
  const RoleSkinConfig* skins = SkinConfig();
  auto* fig = skeletonAnimation.get();
  if (!fig || !skins) return;
  fig->SetSkin(skins->GetSkeletalSkinName(name));
}

void SkeletalRoleAnimator::RunTrigger(Type type) {
  switch (type) {
    case Type::ChangeWeapon: break;  // the Trigger state puts on the new weapon's loop
    case Type::PlayAnimation: {
      auto it = animationConfigCache_.find(static_cast<AnimationType>(GetInt(Type::Animation)));
      auto* fig = skeletonAnimation.get();
      if (it != animationConfigCache_.end() && fig) {
        auto entry = fig->SetAnimation(0, it->second->animation, false);
        // The entry is kept because TriggerStep holds back the idle and move loops until it
        // completes. If none is returned, the earlier entry goes on deciding.
        if (entry) trackEntry0_ = std::move(entry);
      }
      break;
    }
    case Type::ActiveEnergyShield:
      isEnergyShieldActived_ = GetBool(Type::IsEnergyShiledActived);
      PinSlots();
      break;
    case Type::DoExplosition:
      if (!explosionTemplate.empty()) foundation::SceneNodeExtension::DoExplosionByTemplate(explosionTemplate, node().position());
      break;
    case Type::StartInvincible:
      if (auto* n = invincibleEffect.get()) n->SetActive(true);
      break;
    case Type::StopInvincible:
      if (auto* n = invincibleEffect.get()) n->SetActive(false);
      break;
    default: engine::log::ErrorF("Unknown trigger {0}", TypeName(type)); break;
  }
}

// The state advances even without a figure or an animation name, so a role lacking either still
// moves through its states.
void SkeletalRoleAnimator::SetLoop(const std::string& animation, State next) {
  if (auto* fig = skeletonAnimation.get(); fig && !animation.empty()) fig->SetAnimation(0, animation, true);
  state_ = next;
}

void SkeletalRoleAnimator::TriggerStep() {
  // While a one-shot plays, the state stays Trigger and speed is ignored; the loop is chosen in
  // the first step after it completes.
  if (trackEntry0_ && !trackEntry0_->IsComplete()) return;
  float speed = Speed();
  // Only a speed that is no number fails both comparisons. The state then stays Trigger, so the
  // choice is made again next frame.
  if (speed > 0)
    SetLoop(moveAnimation_, State::Run);
  else if (speed <= 0)
    SetLoop(idleAnimation_, State::Idle);
  else
    engine::log::Error("Unknown trigger end state");
}

void SkeletalRoleAnimator::RunTriggers() {
  // A trigger may queue another (an effect's own animator); those run next frame.
  for (size_t i = 0, n = triggers_.size(); i < n; ++i) RunTrigger(triggers_[i]);
  triggers_.clear();
  // Every batch of triggers passes through the Trigger state, even one that played nothing. That
  // is how a changed weapon's loop gets started, since Run and Idle set a loop only when the speed
  // crosses zero.
  state_ = State::Trigger;
  TriggerStep();
}

void SkeletalRoleAnimator::Update() {
  if (!triggers_.empty()) {
    RunTriggers();
  } else {
    switch (state_) {
      case State::Trigger: TriggerStep(); break;
      case State::Run:
        if (Speed() <= 0) SetLoop(idleAnimation_, State::Idle);
        break;
      case State::Idle:
        if (Speed() > 0) SetLoop(moveAnimation_, State::Run);
        break;
    }
  }
  // The cheap tests first: without a step template (as shipped) nothing else is asked.
  if (!stepAniTemplate.empty()) StepAnimation();
}

void SkeletalRoleAnimator::StepAnimation() {
  double now = context().time().time;
  SkeletalRoleRenderer* r = renderer.get();
  // The renderer must exist and be visible, so a hidden role leaves no step effects. The time
  // moves on only when an effect is spawned, so a role that starts moving after a long stop gets
  // one at once.
  if (now > nextStepAnimationTime_ && r && r->IsVisible() && node().activeInHierarchy() && Speed() > 0 &&
      node().position().y < kStepHeight) {
    foundation::SceneNodeExtension::DoExplosionByTemplate(stepAniTemplate, node().position());
    nextStepAnimationTime_ = now + kStepInterval;
  }
}

void SkeletalRoleAnimator::LateUpdate() {
  engine::Node& n = node();
  // The local rotation that keeps the world one is a function of the parent's: unchanged (to the
  // bit) since the last frame, and the local one still what it was set to, setting it is a no-op.
  const engine::Node* parent = n.parent();
  const engine::Quaternion parentRotation = parent ? parent->rotation() : engine::Quaternion::identity();
  const engine::Quaternion local = n.localRotation();
  if (kept_ && keptFor_ == parent && engine::SameBits(parentRotation, keptParentRotation_) &&
      engine::SameBits(local, keptLocalRotation_))
    return;
  n.SetRotation(initRotation_);
  kept_ = true;
  keptFor_ = parent;
  keptParentRotation_ = parentRotation;
  // Read back after the set, because the local rotation is derived from the parent's. Keeping the
  // value read earlier would make the comparison fail next frame whenever the set had changed it.
  keptLocalRotation_ = n.localRotation();
}

void SkeletalRoleAnimator::PinSlots() {
  // The figure puts them back over every pose itself, so its slots need not be posed unread.
  auto* fig = skeletonAnimation.get();
  if (!fig) return;
  if (!weaponSlot.empty()) fig->instance().PinAttachment(weaponSlot, weaponAttachment_);
  // The hat attachment shows only while the energy shield is active, so PinSlots must run again
  // after each change of that flag.
  if (!hatSlot.empty()) fig->instance().PinAttachment(hatSlot, isEnergyShieldActived_ ? hatAttachment : kNone);
}

// ---- SkeletalRoleAimer ----

void SkeletalRoleAimer::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadNodeRef(f, "ownerTransform", ownerTransform);
  scope.Read(f, "aimBone", aimBone);
}

void SkeletalRoleAimer::Awake() {
  if (!ownerTransform) ownerTransform = engine::Ref<engine::Node>(node().parent());
  if (!skeletonAnimation) skeletonAnimation = engine::Ref<engine::SkeletonAnimation>(node().GetComponent<engine::SkeletonAnimation>());
}

void SkeletalRoleAimer::Start() {
  auto* fig = skeletonAnimation.get();
  if (!fig || !fig->skeleton() || aimBone.empty()) return;
  // The offset makes an aim of 90 land on the bone's own data rotation: 90 + (rotation - 90) =
  // rotation.
  if (engine::Bone* b = fig->skeleton()->FindBone(aimBone)) aimBoneInitRotation = b->data->rotation - 90;
}

void SkeletalRoleAimer::SetFlipX(bool on) {
  // Clearing the flag makes the next Update face the owner again, so with an owner present a value
  // set from outside lasts only until then.
  shown_ = false;
  ShowFlipX(on);
}

void SkeletalRoleAimer::SetRotaion(float r) {
  shown_ = false;
  ShowRotation(r);
}

void SkeletalRoleAimer::ShowFlipX(bool on) {
  if (on == flipX_) return;
  flipX_ = on;
  if (auto* fig = skeletonAnimation.get()) fig->SetFlipX(on);
}

void SkeletalRoleAimer::ShowRotation(float r) {
  if (r == rotation_) return;
  rotation_ = r;
  Apply(r);
}

void SkeletalRoleAimer::Apply(float r) {
  auto* fig = skeletonAnimation.get();
  if (!fig || aimBone.empty() || !fig->skeleton()) return;
  // The index is looked up once and kept. While the bone isn't found it stays negative, and each
  // call searches again.
  if (aimBoneIndex_ < 0) aimBoneIndex_ = fig->skeleton()->data().FindBone(aimBone);
  if (aimBoneIndex_ < 0) return;
  // Angles past 90 are compressed to 60 percent of their excess: 45 stays 45, while 180 becomes 90
  // * 0.6 + 90 = 144.
  float a = r <= 90 ? r : (r - 90) * 0.6f + 90;
  // Applied at the figure's next pose, which follows this frame's updates.
  fig->instance().SetBoneRotation(aimBoneIndex_, a + aimBoneInitRotation);
  // And shown by the pose standing now, without working out one nobody has read.
  fig->skeleton()->SetPosedRotation(aimBoneIndex_, a + aimBoneInitRotation);
}

void SkeletalRoleAimer::Update() {
  engine::Node* owner = ownerTransform.get();
  if (!owner) return;
  const engine::Quaternion q = owner->rotation();
  // Most frames the role has not turned: the figure shows its facing still.
  if (shown_ && engine::SameBits(q, shownFor_)) return;
  Face(q);
}

void SkeletalRoleAimer::Face(const engine::Quaternion& ownerRotation) {
  const float yaw = ownerRotation.eulerAngles().y;
  // A turn that keeps the yaw (to the bit) keeps the facing worked out last time.
  if (!facingKnown_ || !engine::SameBits(yaw, facingYaw_)) {
    // fmod keeps the sign, so a yaw of -90 needs the added turn to become 270. Yaws above 180 are
    // mirrored, which keeps the angle within 0 to 180: 225 gives 45, then 180 - 45 = 135 with the
    // flip on, the same angle as an unflipped yaw of 135.
    float y = std::fmod(yaw, 360.0f);
    if (y < 0) y += 360;
    facingFlip_ = y > 180;
    float r = y > 180 ? y - 180 : y;
    if (facingFlip_) r = 180 - r;
    facingRotation_ = r;
    facingYaw_ = yaw;
    facingKnown_ = true;
  }
  ShowFlipX(facingFlip_);
  ShowRotation(facingRotation_);
  shownFor_ = ownerRotation;
  // No number equals itself: such a rotation is set again every frame, as any other is once.
  shown_ = rotation_ == facingRotation_;
}

}  // namespace match
