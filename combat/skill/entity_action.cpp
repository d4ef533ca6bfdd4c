/*
 * Runs the steps of a skill and the scene switch that fires the same instant actions. A skill
 * calls Reset on a step when its turn comes and then Update until it reports Finished; instant
 * steps do so on the first call, while timed steps compare the clock with an end time fixed in
 * Reset. The timed steps share the skill's SyncTime, each using up part of it so that a replayed
 * cast catches up.
 */
#include "combat/skill/entity_action.h"

#include <algorithm>

#include "combat/skill/skill.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role_animator.h"
#include "match/role/role_movement.h"

namespace combat {

EntityAction::UpdateResult TriggerableEntityAction::Update(Skill& skill) {
  roleActionInfo->Trigger(foundation::SceneNodeExtension::GetEntity(skill.Owner()), skill.Userdata);
  return UpdateResult::Finished;
}

std::shared_ptr<EntityAction> TriggerableEntityActionInfo::CreateAction(engine::Node*) const {
  // Made on first use and then shared, which works because the step holds only a pointer to this
  // config. The config must therefore outlive the skills using it.
  if (!action_) action_ = std::make_shared<TriggerableEntityAction>(*this);
  return action_;
}

namespace {
// The part of a replayed cast's age that a timed step of `time` seconds absorbs; the step waits
// the rest.
double AbsorbAge(Skill& skill, float time) {
  // With time 0.5 and SyncTime 0.2 the step waits 0.3 and SyncTime becomes 0. With SyncTime 0.8 it
  // waits 0 and leaves about 0.3 for the next timed step.
  float wait = std::max(0.0f, time - skill.SyncTime);
  skill.SyncTime -= time - wait;
  engine::Node* n = skill.Owner();
  double now = n ? n->context().time().time : 0;
  return now + wait;
}
double NowOf(const Skill& skill) {
  engine::Node* n = skill.Owner();
  return n ? n->context().time().time : 0;
}
}  // namespace

std::shared_ptr<EntityAction> PrepareSkillActionInfo::CreateAction(engine::Node*) const {
  // A new object per skill, since the end time and the animation flag belong to one cast.
  return std::make_shared<PrepareSkillAction>(*this);
}

void PrepareSkillActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "time", time);
  r.Read(f, "aniType", aniType);
  r.Read(f, "lockRotation", lockRotation);
}

void PrepareSkillAction::Reset(Skill& skill) {
  updateEndTime = AbsorbAge(skill, info->time);
  hasPlayAni = false;
}

EntityAction::UpdateResult PrepareSkillAction::Update(Skill& skill) {
  // The animation starts here and not in Reset, because the first step is reset before the skill's
  // charge-up.
  if (!hasPlayAni) {
    hasPlayAni = true;
    engine::Node* owner = skill.Owner();
    if (auto* anim = owner ? owner->GetComponent<match::RoleAnimationController>() : nullptr)
      anim->PlayAnimation(static_cast<match::AnimationType>(info->aniType), 1);
    // The lock covers what is left of the wait plus a margin of 0.1 s, so it does not end before
    // the step does.
    if (auto* m = owner && info->lockRotation ? owner->GetComponent<match::RoleMovement>() : nullptr)
      m->LockRotationForAWhile(static_cast<float>(updateEndTime - NowOf(skill)) + 0.1f);
  }
  return NowOf(skill) >= updateEndTime ? UpdateResult::Finished : UpdateResult::Running;
}

std::shared_ptr<EntityAction> WaitTimeActionInfo::CreateAction(engine::Node*) const {
  return std::make_shared<WaitTimeAction>(*this);
}

void WaitTimeActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { r.Read(f, "time", time); }

void WaitTimeAction::Reset(Skill& skill) { updateEndTime = AbsorbAge(skill, info->time); }

EntityAction::UpdateResult WaitTimeAction::Update(Skill& skill) {
  return NowOf(skill) >= updateEndTime ? UpdateResult::Finished : UpdateResult::Running;
}

void TriggerAction::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "actionOn", onPath_);
  scope.Read(f, "actionOff", offPath_);
}

void TriggerAction::Awake() {
  // Actions and an entity already set from code are kept; only empty ones are filled from the
  // loaded paths and the node.
  auto& assets = context().Service<foundation::ConfigAssets>();
  if (!actionOn && !onPath_.empty()) actionOn = assets.Find<TriggerableEntityActionInfo>(onPath_);
  if (!actionOff && !offPath_.empty()) actionOff = assets.Find<TriggerableEntityActionInfo>(offPath_);
  if (!entity) entity = engine::Ref<foundation::Entity>(node().GetComponent<foundation::Entity>());
}

void TriggerAction::TriggerOn() {
  if (actionOn) actionOn->Trigger(entity.get(), std::any{});
}

void TriggerAction::TriggerOff() {
  if (actionOff) actionOff->Trigger(entity.get(), std::any{});
}

}  // namespace combat
