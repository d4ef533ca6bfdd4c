#pragma once
// The per-entity component that runs one skill at a time: its cast direction, silence and
// enabling, the six cast events, and the context's registry from node to caster (the scene
// helpers' SkillCaster.Find). The room variant (NetSkillCaster) overrides Cast and StopReading.
#include <memory>
#include <unordered_map>

#include "combat/skill/skill.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/math/vector.h"
#include "foundation/contracts/skill_caster.h"

namespace combat {

class SkillCaster : public engine::Component, public foundation::ISkillCaster {
 public:
  engine::Event<Skill*, bool> TryCastStarted;  // (skill, accepted), raised by every try
  engine::Event<Skill*> ReadingStarted;
  engine::Event<Skill*, bool> ReadingEnded;  // (skill, succeed)
  engine::Event<Skill*> CastStared;
  engine::Event<Skill*, bool> CastEnded;  // (skill, succeed)
  engine::Event<bool> EnableSeted;

  // The caster registered for the node; none.
  static SkillCaster* Find(const engine::Node* node);
  // The node's caster as GetComponent finds it, taken from the registry once the caster woke
  // (a node holds one caster; a role's is far down its components).
  static SkillCaster* Of(const engine::Node& node);

  engine::Vector3 CastDir() const override { return castDir_; }
  void SetCastDir(engine::Vector3 dir) { castDir_ = dir; }
  engine::Vector3 DefaultCastDir() const;
  bool IsSilent() const { return isSilent_; }
  void SetIsSilent(bool on) { isSilent_ = on; }
  // A disabled caster (a jumping role) accepts no cast.
  bool IsEnabled() const { return enabled(); }
  void SetIsEnabled(bool on);
  bool IsCasting() const { return current_ && current_->IsCasting(); }
  bool IsReading() const { return current_ && current_->IsReading(); }
  Skill* CurrentSkill() const { return current_.get(); }
  void SetCurrentSkill(std::shared_ptr<Skill> skill) {
    current_ = std::move(skill);
    SetUpdateIdle(false);
  }

  // False when disabled, silenced for a silenceable skill, or another skill is casting; else the
  // skill's own test.
  bool CanCast(const Skill* skill, bool ignoreCastDir) const;
  // CanCast, TryCastStarted(skill, verdict), and Cast when it passed.
  bool TryCast(std::shared_ptr<Skill> skill);
  // Runs the skill without the cast check; a skill without charge-up whose steps are all
  // instant has ended before this returns.
  virtual void Cast(std::shared_ptr<Skill> skill);
  // When the current skill charges up and may be stopped: StopReading, true.
  bool TryStopReading();
  virtual void StopReading();
  void Stop();

  void Awake() override;
  void Update() override;
  void OnDestroy() override;

 protected:
  void UpdateCurrent();

 private:
  void OnSkillReadingEnded(Skill* skill, bool ok);

  engine::Vector3 castDir_{0, 0, 1};
  bool isSilent_ = false;
  std::shared_ptr<Skill> current_;
  engine::ScopedConnection readingEnded_;
  const Skill* readingEndedOf_ = nullptr;  // the skill readingEnded_ listens to (a weapon casts its own again and again)
};

// SkillCaster.allCasters of one client, installed as the scene helpers' caster registry.
class SkillCasterRegistry : public foundation::ISkillCasterRegistry {
 public:
  explicit SkillCasterRegistry(engine::Context& ctx);
  ~SkillCasterRegistry() override;
  SkillCaster* Find(const engine::Node* node) const override;
  void Add(SkillCaster& c);
  void Remove(SkillCaster& c);

 private:
  engine::Context& ctx_;
  std::unordered_map<const engine::Node*, SkillCaster*> casters_;
};

}  // namespace combat
