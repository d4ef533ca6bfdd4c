/*
 * Registers and loads skill configs, and drives a single cast from start to end. A config scans
 * its steps once for the values that aiming and casting read later, and creates skills holding one
 * step object per entry. Start opens a cast, with or without a charge-up, and Update then moves it
 * through the step list until it succeeds or is stopped. State, start time and step index are
 * shared by these calls, and Userdata and SyncTime must be set before Start, which may already use
 * them.
 */
#include "combat/skill/skill.h"

#include <algorithm>

#include "combat/shoot/shoot_actions.h"
#include "combat/skill/entity_action.h"
#include "combat/skill/skill_auto_aim_target_info.h"
#include "combat/skill/skill_caster.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "foundation/helpers/scene_node_extension.h"

namespace combat {

void SkillInfo::Register(engine::Context& ctx, const SkillInfo* info) {
  if (!info) return;
  // Refreshed before it is added, so a config found by id already has its ranges and other derived
  // values.
  info->Refresh();
  ctx.Service<foundation::IdRegistry<SkillInfo>>().Add(*info);
}

void SkillInfo::Unregister(engine::Context& ctx, const SkillInfo* info) {
  if (info) ctx.Service<foundation::IdRegistry<SkillInfo>>().Remove(*info);
}

const SkillInfo* SkillInfo::GetSkill(engine::Context& ctx, int id) {
  return ctx.Service<foundation::IdRegistry<SkillInfo>>().Find(id);
}

std::shared_ptr<Skill> SkillInfo::CreateSkill(engine::Context& ctx, int id, engine::Node* owner) {
  const SkillInfo* info = GetSkill(ctx, id);
  return info ? info->CreateSkill(owner) : nullptr;
}

std::shared_ptr<Skill> SkillInfo::CreateSkill(engine::Node* owner) const { return std::make_shared<Skill>(this, owner); }

int SkillInfo::GetEmptyID(engine::Context& ctx) const {
  return ctx.Service<foundation::IdRegistry<SkillInfo>>().EmptyId(assetName());
}

// The first step offering an interface supplies its values: two steps with ranges 8 and 5 give 8.
// Everything is cleared first, so a repeated call leaves nothing from an earlier step list.
void SkillInfo::Refresh() const {
  areaRenderer_ = nullptr;
  dirCastable_ = nullptr;
  range_ = 0;
  affectRange_ = 0;
  castOffset_ = {};
  shootOffset_ = {};
  bulletInfo_ = nullptr;
  // Separate flags are needed because a range of 0 or a null bullet is a possible result and
  // cannot mean "not found yet".
  bool ranged = false, shoot = false;
  for (const EntityActionInfo* a : actions) {
    if (!a) continue;
    if (!areaRenderer_) areaRenderer_ = dynamic_cast<const ISkillAreaDrawable*>(a);
    if (!dirCastable_) dirCastable_ = dynamic_cast<const ISkillDirCastable*>(a);
    if (!ranged)
      if (auto* r = dynamic_cast<const ISkillRangeable*>(a)) {
        ranged = true;
        range_ = r->Range();
        affectRange_ = r->AffectRange();
        castOffset_ = r->CastOffset();
      }
    if (!shoot)
      if (auto* s = dynamic_cast<const ShootActionBaseInfo*>(a)) {
        shoot = true;
        shootOffset_ = s->offset;
        bulletInfo_ = s->BulletInfo();
      }
  }
}

// Fills only the plain fields; OnLoaded calls Refresh to derive the rest from `actions`.
void SkillInfo::LoadSkill(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "id", id);
  r.Read(f, "name", name);
  r.Read(f, "cd", cd);
  r.Read(f, "readingTime", readingTime);
  r.Read(f, "canStopReading", canStopReading);
  r.ReadEnum(f, "castType", castType, kCastTypeNames);
  r.Read(f, "faceToCastDir", faceToCastDir);
  r.Read(f, "canSilent", canSilent);
  r.ReadEnum(f, "autoAimType", autoAimType, kAutoAimTypeNames);
  r.ReadAsset(f, "autoAimTargetInfo", autoAimTargetInfo);
  r.Read(f, "icon", icon);
  r.Read(f, "causeVisible", causeVisible);
  r.Read(f, "startRange", startRange);
  readingSound.Read(f, "readingSound", r);
  r.ReadAsset(f, "readingStartAction", readingStartAction);
  r.ReadAssetList(f, "actions", actions);
}

void SkillInfo::Load(const engine::Json& f, foundation::ConfigReader& r) { LoadSkill(f, r); }

// ---- Skill ----

Skill::Skill(const SkillInfo* info, engine::Node* owner) : owner_(owner), info_(info) {
  if (owner) {
    caster_ = engine::Ref<SkillCaster>(SkillCaster::Of(*owner));
    ownerEntity_ = engine::Ref<foundation::Entity>(foundation::SceneNodeExtension::GetEntity(owner));
  }
  // A null entry keeps its place as a null step, so indexes match the config's list; Start and
  // Update test for it.
  if (info)
    for (const EntityActionInfo* a : info->actions) actions_.push_back(a ? a->CreateAction(owner) : nullptr);
}

double Skill::Now() const {
  if (engine::Node* n = owner_.get()) return n->context().time().time;
  engine::Context* ctx = engine::Context::Current();
  return ctx ? ctx->time().time : 0;
}

SkillCaster* Skill::Caster() const { return caster_.get(); }

std::string_view Skill::Name() const { return info_ ? info_->assetName() : std::string_view(); }

// Measured from the cast start, so the charge-up counts toward the cool-down. With cd 5 and 2 s
// elapsed the result is 0.6.
float Skill::CDPercent() const {
  double elapsed = Now() - CastStartTime;
  float cd = CD();
  if (elapsed > cd || cd <= 0) return 0;
  return static_cast<float>(1 - elapsed / cd);
}

float Skill::CurrentReadingTime() const { return static_cast<float>(Now() - CastStartTime); }

float Skill::ReadingPercent() const {
  // Reads as full outside a charge-up, and at once when it is broken off.
  if (state_ != State::Reading || isReadingFailed_) return 1;
  float t = ReadingTotalTime();
  return t <= 0 ? 1 : std::min(1.0f, static_cast<float>(Now() - CastStartTime) / t);
}

bool Skill::CanCast(bool ignoreDir) const {
  if (CDPercent() > 0 || IsCasting()) return false;
  const ISkillDirCastable* dc = info_ ? info_->DirCastable() : nullptr;
  if (ignoreDir || !dc) return true;
  SkillCaster* c = caster_.get();
  engine::Vector3 dir = c ? c->CastDir() : engine::Vector3{};
  float len = dir.magnitude();
  // The length is a share of the range, so more than 1 is out of reach; the tolerance lets a
  // rounded unit vector pass.
  if (len > 1 && !engine::mathf::Approximately(len, 1)) return false;
  return dc->CanCastToDir(*this, dir);
}

void Skill::Start() {
  engine::log::Assert(!IsCasting(), "Skill.Start while the skill is reading or running");
  CastStartTime = Now();
  isReadingFailed_ = false;
  currentActionId_ = 0;
  // Reset comes before any charge-up, so a timed first step measures its wait from the cast start.
  if (!actions_.empty() && actions_[0]) actions_[0]->Reset(*this);
  if (info_ && info_->readingTime > 0) {
    state_ = State::Reading;
    readingEndTime_ = CastStartTime + info_->readingTime;
    if (info_->readingStartAction) info_->readingStartAction->Trigger(ownerEntity_.get(), Userdata);
    return;
  }
  state_ = State::Running;
  OnCastStarted();
}

void Skill::Update() {
  if (state_ == State::Reading) {
    // StopReading only sets the flag; the state change and the event happen here, on the next
    // Update. The state is set first, so handlers see the cast as failed.
    if (isReadingFailed_) {
      state_ = State::ReadingFailled;
      ReadingEnded.Raise(this, false);
      return;
    }
    if (Now() < readingEndTime_) return;
    state_ = State::Running;
    ReadingEnded.Raise(this, true);
    OnCastStarted();
  }
  // Also catches a Stop made by a ReadingEnded handler or by OnCastStarted.
  if (state_ != State::Running) return;
  // Finished steps chain within this call; an unfinished one returns and is updated again at the
  // same index next time. An empty list succeeds at once.
  while (currentActionId_ < actions_.size()) {
    EntityAction* a = actions_[currentActionId_].get();
    // A missing step (a bad entry in the data) is passed over.
    if (a && a->Update(*this) != EntityAction::UpdateResult::Finished) return;
    // A step may have stopped the cast (the owner died, a hook ended it).
    if (state_ != State::Running) return;
    ++currentActionId_;
    // The next step is reset only when its turn comes, so its wait starts now and it sees the
    // SyncTime left by earlier steps.
    if (currentActionId_ < actions_.size() && actions_[currentActionId_]) actions_[currentActionId_]->Reset(*this);
  }
  state_ = State::Succeed;
  OnCastEnded(true);
}

void Skill::StopReading() {
  if (state_ != State::Reading) return;
  // With a 2 s charge-up, a stop at 1.4 s leaves 0.6 s and breaks it off; at 1.6 s the call does
  // nothing and the cast goes on.
  if (ReadingTotalTime() - (Now() - CastStartTime) > 0.5) isReadingFailed_ = true;
}

// Raises neither event and leaves CastStartTime alone, so the cool-down keeps running. A step may
// call it from inside Update, which checks the state after each finished step.
void Skill::Stop() { state_ = State::Terminated; }

void Skill::Reset() {
  engine::log::Assert(!IsCasting(), "Skill.Reset while the skill is casting");
  // Only the state is cleared; the cool-down still counts from the last start.
  state_ = State::Idle;
}

}  // namespace combat
