#pragma once
// The per-entity component that runs one skill at a time: its cast direction, silence, the
// charge-up ("reading") that moving or a hit may break, and the cast events. This far a cast
// runs its charge-up and then ends (the skill's ends reach the items that follow them); the step
// framework comes with combat's skills. The room variant (NetSkillCaster) overrides Cast and
// StopReading.
#include <memory>

#include "combat/skill/skill.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/math/vector.h"

namespace combat {

class SkillCaster : public engine::Component {
 public:
  engine::Event<Skill*> ReadingStarted;
  engine::Event<Skill*, bool> TryCastStarted;  // (skill, accepted)

  engine::Vector3 CastDir() const { return castDir_; }
  void SetCastDir(engine::Vector3 dir) { castDir_ = dir; }
  bool IsSilent() const { return isSilent_; }
  void SetIsSilent(bool on) { isSilent_ = on; }
  // A disabled caster (a jumping role) accepts no cast.
  bool IsEnabled() const { return isEnabled_; }
  void SetIsEnabled(bool on) { isEnabled_ = on; }
  bool IsCasting() const { return current_ != nullptr; }
  bool IsReading() const { return reading_; }
  Skill* CurrentSkill() const { return current_.get(); }

  // Accepted when enabled, not silent, not casting and the skill's own test passes; raises
  // TryCastStarted either way.
  bool TryCast(std::shared_ptr<Skill> skill);
  bool CanCast(const Skill* skill, bool ignoreCastDir) const;
  // Runs the skill without the cast check.
  virtual void Cast(std::shared_ptr<Skill> skill);
  // Ends the charge-up of the current skill (and so the cast).
  virtual void StopReading();
  // StopReading when a charge-up is under way.
  void TryStopReading();
  // Ends the current cast.
  void Stop();

  void Update() override;

 private:
  engine::Vector3 castDir_{0, 0, 1};
  bool isSilent_ = false;
  bool isEnabled_ = true;
  bool reading_ = false;
  double readEnd_ = 0;
  std::shared_ptr<Skill> current_;
};

}  // namespace combat
