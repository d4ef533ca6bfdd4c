#include "combat/skill/skill.h"

#include "engine/core/format.h"
#include "engine/core/log.h"

namespace combat {

void SkillInfo::Register(engine::Context& ctx, const SkillInfo* info) {
  if (info) ctx.Service<foundation::IdRegistry<SkillInfo>>().Add(*info);
}

void SkillInfo::Unregister(engine::Context& ctx, const SkillInfo* info) {
  if (info) ctx.Service<foundation::IdRegistry<SkillInfo>>().Remove(*info);
}

const SkillInfo* SkillInfo::Find(engine::Context& ctx, int id) {
  return ctx.Service<foundation::IdRegistry<SkillInfo>>().Find(id);
}

std::shared_ptr<Skill> SkillInfo::CreateSkill(engine::Context& ctx, int id, engine::Node* owner) {
  const SkillInfo* info = Find(ctx, id);
  return info ? info->CreateSkill(owner) : nullptr;
}

std::shared_ptr<Skill> SkillInfo::CreateSkill(engine::Node* owner) const { return std::make_shared<Skill>(this, owner); }

void SkillInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "id", id);
  r.Read(f, "name", name);
  r.Read(f, "cd", cd);
  r.Read(f, "readingTime", readTime);
  r.Read(f, "canStopReading", canStopReading);
  r.Read(f, "faceToCastDir", faceToCastDir);
  r.Read(f, "causeVisible", causeVisible);
}

bool Skill::CanCast(bool ignoreCastDir) const {
  if (reading_ || casting_) return false;
  engine::Node* n = owner_.get();
  if (n && n->context().time().time - castStartTime_ < CD()) return false;
  return true;
}

void Skill::Begin(bool withCharge) {
  if (engine::Node* n = owner_.get()) castStartTime_ = n->context().time().time;
  if (withCharge) {
    reading_ = true;
    return;
  }
  casting_ = true;
  OnCastStarted();
}

void Skill::EndReading(bool succeed) {
  if (!reading_) return;
  reading_ = false;
  ReadingEnded.Raise(this, succeed);
  if (succeed) {
    casting_ = true;
    OnCastStarted();
  }
}

void Skill::EndCast(bool ok) {
  if (!casting_) return;
  casting_ = false;
  CastEnded.Raise(this, ok);
}

}  // namespace combat
