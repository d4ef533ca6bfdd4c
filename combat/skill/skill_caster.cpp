/*
 * Runs a node's casts one at a time and maps nodes to their casters within a context. TryCast
 * checks and announces a try; Cast makes the skill current, starts it and updates it once, and
 * Update drives it on until it finishes and CastEnded is raised. Casters enter the registry in
 * Awake and leave it in OnDestroy, so the registry has to exist before the first caster wakes.
 */
#include "combat/skill/skill_caster.h"

#include "engine/core/context.h"
#include "engine/core/node.h"

namespace combat {

SkillCasterRegistry::SkillCasterRegistry(engine::Context& ctx) : ctx_(ctx) {
  engine::Provide<foundation::ISkillCasterRegistry>(ctx, this);
}

SkillCasterRegistry::~SkillCasterRegistry() { engine::Unprovide<foundation::ISkillCasterRegistry>(ctx_, this); }

SkillCaster* SkillCasterRegistry::Find(const engine::Node* node) const {
  auto it = casters_.find(node);
  return it == casters_.end() ? nullptr : it->second;
}

void SkillCasterRegistry::Add(SkillCaster& c) { casters_[&c.node()] = &c; }

void SkillCasterRegistry::Remove(SkillCaster& c) {
  auto it = casters_.find(&c.node());
  // If a second caster on the same node has replaced this one through Add, its entry must survive
  // the removal of the first.
  if (it != casters_.end() && it->second == &c) casters_.erase(it);
}

SkillCaster* SkillCaster::Find(const engine::Node* node) {
  if (!node) return nullptr;
  auto* reg = node->context().FindService<SkillCasterRegistry>();
  return reg ? reg->Find(node) : nullptr;
}

SkillCaster* SkillCaster::Of(const engine::Node& node) {
  SkillCaster* c = Find(&node);
  // A caster that has not woken is not in the registry, and one about to be destroyed is passed
  // over; in both cases the component search decides.
  return c && !c->destroyRequested() ? c : node.GetComponent<SkillCaster>();
}

void SkillCaster::Awake() { context().Service<SkillCasterRegistry>().Add(*this); }

void SkillCaster::OnDestroy() {
  if (auto* reg = context().FindService<SkillCasterRegistry>()) reg->Remove(*this);
}

engine::Vector3 SkillCaster::DefaultCastDir() const { return node().forward(); }

void SkillCaster::SetIsEnabled(bool on) {
  SetEnabled(on);
  EnableSeted.Raise(on);
}

bool SkillCaster::CanCast(const Skill* skill, bool ignoreCastDir) const {
  if (!skill || !skill->Info() || !enabled()) return false;
  if (isSilent_ && skill->CanSilent()) return false;
  if (IsCasting()) return false;
  return skill->CanCast(ignoreCastDir);
}

bool SkillCaster::TryCast(std::shared_ptr<Skill> skill) {
  bool ok = CanCast(skill.get(), false);
  TryCastStarted.Raise(skill.get(), ok);
  if (ok) Cast(std::move(skill));
  return ok;
}

void SkillCaster::Cast(std::shared_ptr<Skill> skill) {
  if (!skill || !skill->Info()) return;
  Skill* s = skill.get();
  // Set before the start: handlers of the start may try other casts.
  current_ = std::move(skill);
  SetUpdateIdle(false);
  // One subscription, to the current skill only, however often it is cast.
  if (readingEndedOf_ != s || !readingEnded_.Connected()) {
    readingEnded_ = s->ReadingEnded.Subscribe([this](Skill* k, bool ok) { OnSkillReadingEnded(k, ok); });
    readingEndedOf_ = s;
  }
  // The skill outlives this call even when a handler replaces the current one.
  std::shared_ptr<Skill> hold = current_;
  s->Start();
  // A skill that charges up raises CastStared only later, from OnSkillReadingEnded, and not at all
  // when the reading fails.
  if (s->IsReading())
    ReadingStarted.Raise(s);
  else
    CastStared.Raise(s);
  UpdateCurrent();
}

void SkillCaster::OnSkillReadingEnded(Skill* skill, bool ok) {
  ReadingEnded.Raise(skill, ok);
  if (ok) CastStared.Raise(skill);
}

void SkillCaster::UpdateCurrent() {
  // An ended cast stays current until the next one: no hold on it for a frame with nothing to do.
  if (!current_ || !current_->IsCasting()) return;
  std::shared_ptr<Skill> s = current_;
  s->Update();
  // Handlers run by the update may have cast another skill; current_ is then no longer s and must
  // not be reset. It is cleared before CastEnded is raised, so that a handler can start the next
  // cast at once.
  if (s->IsFinish() && current_ == s) {
    current_.reset();
    CastEnded.Raise(s.get(), s->IsSucceed());
  }
}

void SkillCaster::Update() {
  UpdateCurrent();
  if (!current_) SetUpdateIdle(true);  // until the next cast
}

bool SkillCaster::TryStopReading() {
  if (!current_ || !current_->IsReading() || !current_->Info()->canStopReading) return false;
  StopReading();
  return true;
}

void SkillCaster::StopReading() {
  if (current_) current_->StopReading();
}

void SkillCaster::Stop() {
  if (current_) current_->Stop();
}

}  // namespace combat
