#include "combat/skill/skill_caster.h"

#include "engine/core/context.h"

namespace combat {

bool SkillCaster::CanCast(const Skill* skill, bool ignoreCastDir) const {
  return skill && skill->Info() && isEnabled_ && !isSilent_ && !IsCasting() && skill->CanCast(ignoreCastDir);
}

bool SkillCaster::TryCast(std::shared_ptr<Skill> skill) {
  bool ok = CanCast(skill.get(), false);
  TryCastStarted.Raise(skill.get(), ok);
  if (ok) Cast(std::move(skill));
  return ok;
}

void SkillCaster::Cast(std::shared_ptr<Skill> skill) {
  if (!skill || !skill->Info()) return;
  float read = skill->Info()->readTime - skill->SyncTime;
  if (read <= 0) {
    // Without a charge-up the cast acts at once; its steps come with combat's skills.
    current_.reset();
    reading_ = false;
    skill->Begin(false);
    skill->EndCast(true);
    return;
  }
  current_ = std::move(skill);
  reading_ = true;
  readEnd_ = context().time().time + read;
  current_->Begin(true);
  ReadingStarted.Raise(current_.get());
}

void SkillCaster::StopReading() {
  if (!reading_) return;
  std::shared_ptr<Skill> s = current_;
  Stop();
  if (s) s->EndReading(false);
}

void SkillCaster::TryStopReading() {
  if (IsCasting() && reading_) StopReading();
}

void SkillCaster::Stop() {
  current_.reset();
  reading_ = false;
}

void SkillCaster::Update() {
  if (!reading_ || context().time().time < readEnd_) return;
  std::shared_ptr<Skill> s = current_;
  Stop();
  if (s) {
    s->EndReading(true);
    s->EndCast(true);
  }
}

}  // namespace combat
