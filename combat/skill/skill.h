#pragma once
// A skill config (byte id, cool-down, charge-up, cast and aim rules, its ordered steps) and one
// cast of it: the state machine that charges up, then runs the steps in order, instant steps
// chaining within one frame. The config's derived values (area drawer, direction check, ranges,
// muzzle and bullet of its first shoot step) are computed once when it loads.
#include <any>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "foundation/audio/player_sound.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/id_registry.h"
#include "foundation/entity/entity.h"

namespace match {
class Role;
}
namespace world {
class MapManager;
}

namespace combat {

class Skill;
class SkillCaster;
class EntityAction;
class EntityActionInfo;
class TriggerableEntityActionInfo;
class ISkillAreaDrawable;
class ISkillDirCastable;
class BulletInfo;
class SkillAutoAimTargetInfo;

class SkillInfo : public foundation::ConfigAsset {
 public:
  using ConfigFamily = SkillInfo;
  static constexpr foundation::IdFamily kIdFamily{"SkillInfo", "skill", "找不到id:{0}对应的技能对象"};

  enum class CastType { Shoot = 0, Click = 1, Throw = 2 };
  enum class AutoAimType { NearestTarget = 0, Front = 1, Any = 2 };

  int id = 0;
  std::string name;  // a display name for designers
  float cd = 5;
  float readingTime = 0;  // charge-up before the steps run; 0 runs them at once
  bool canStopReading = true;
  CastType castType = CastType::Shoot;
  bool faceToCastDir = true;
  bool canSilent = true;
  AutoAimType autoAimType = AutoAimType::NearestTarget;
  const SkillAutoAimTargetInfo* autoAimTargetInfo = nullptr;
  std::string icon;
  bool causeVisible = true;
  float startRange = 2;
  foundation::PlayerSound readingSound;
  const TriggerableEntityActionInfo* readingStartAction = nullptr;
  std::vector<const EntityActionInfo*> actions;

  // Derived from the steps when the config loads (or is registered from code).
  const ISkillAreaDrawable* AreaRenderer() const { return areaRenderer_; }
  const ISkillDirCastable* DirCastable() const { return dirCastable_; }
  float Range() const { return range_; }
  float AffectRange() const { return affectRange_; }
  engine::Vector3 CastOffset() const { return castOffset_; }
  engine::Vector3 ShootOffset() const { return shootOffset_; }
  const combat::BulletInfo* BulletInfo() const { return bulletInfo_; }

  // A config made in code enters (leaves) the context's registry by id; entering computes its
  // derived values.
  static void Register(engine::Context& ctx, const SkillInfo* info);
  static void Unregister(engine::Context& ctx, const SkillInfo* info);
  // The config registered under `id`; none with the error "找不到id:{0}对应的技能对象".
  static const SkillInfo* GetSkill(engine::Context& ctx, int id);
  static const SkillInfo* Find(engine::Context& ctx, int id) { return GetSkill(ctx, id); }
  // A cast of the config with that id for `owner`; none (logged) for an unknown id.
  static std::shared_ptr<Skill> CreateSkill(engine::Context& ctx, int id, engine::Node* owner);
  // The run-time skill of this config for the caster's node.
  virtual std::shared_ptr<Skill> CreateSkill(engine::Node* owner) const;
  // The lowest free id of 1..126 in the context's registry, else 0 with "No empty id for skill {0}".
  int GetEmptyID(engine::Context& ctx) const;
  // A direction from the role toward `position` for bots: the flat vector scaled to
  // distance / Range when nearer than Range, of length 1 otherwise.
  engine::Vector3 GetCastDir(const match::Role& role, engine::Vector3 position) const;

  // Recomputes the derived values from the steps.
  void Refresh() const;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
  void OnLoaded() override { Refresh(); }

 protected:
  void LoadSkill(const engine::Json& f, foundation::ConfigReader& r);

 private:
  mutable const ISkillAreaDrawable* areaRenderer_ = nullptr;
  mutable const ISkillDirCastable* dirCastable_ = nullptr;
  mutable float range_ = 0;
  mutable float affectRange_ = 0;
  mutable engine::Vector3 castOffset_{};
  mutable engine::Vector3 shootOffset_{};
  mutable const combat::BulletInfo* bulletInfo_ = nullptr;
};

class Skill : public std::enable_shared_from_this<Skill> {
 public:
  enum class State { Idle = 0, Reading = 1, ReadingFailled = 2, Running = 3, Succeed = 4, Failed = 5, Terminated = 6 };

  Skill(const SkillInfo* info, engine::Node* owner);
  virtual ~Skill() = default;
  Skill(const Skill&) = delete;
  Skill& operator=(const Skill&) = delete;

  // (skill, ok): the charge-up ended, false when it was broken off.
  engine::Event<Skill*, bool> ReadingEnded;
  // (skill, ok): raised when every step finished.
  engine::Event<Skill*, bool> CastEnded;

  double CastStartTime = 0;
  // The per-cast context handed to every instant step (a capsule, an item's target).
  std::any Userdata;
  // The age of a replayed cast still to be absorbed by its timed steps.
  float SyncTime = 0;
  foundation::Entity* OwnerEntity() const { return ownerEntity_.get(); }
  void SetOwnerEntity(foundation::Entity* e) { ownerEntity_ = engine::Ref<foundation::Entity>(e); }

  // The config asset's name; empty without a config.
  std::string_view Name() const;
  const SkillInfo* Info() const { return info_; }
  engine::Node* Owner() const { return owner_.get(); }
  SkillCaster* Caster() const;
  State state() const { return state_; }
  float CD() const { return info_ ? info_->cd : 0; }
  // 1 at the cast start down to 0 once cd has passed (a skill never started counts from 0).
  float CDPercent() const;
  float ReadingTotalTime() const { return info_ ? info_->readingTime : 0; }
  float CurrentReadingTime() const;
  float ReadingPercent() const;
  bool CanSilent() const { return info_ && info_->canSilent; }
  bool IsReading() const { return state_ == State::Reading && !isReadingFailed_; }
  bool IsCasting() const { return state_ == State::Reading || state_ == State::Running; }
  bool IsFinish() const { return !IsCasting(); }
  bool IsFailed() const { return state_ == State::ReadingFailled || state_ == State::Failed; }
  bool IsSucceed() const { return state_ == State::Succeed; }
  const ISkillAreaDrawable* AreaRenderer() const { return info_ ? info_->AreaRenderer() : nullptr; }
  bool HasArea() const { return AreaRenderer() != nullptr; }
  float Range() const { return info_ ? info_->Range() : 0; }
  float AffectRange() const { return info_ ? info_->AffectRange() : 0; }

  virtual int MaxCastCount() const { return INT_MAX; }
  virtual int CastCount() const { return INT_MAX; }
  virtual bool IsPermanent() const { return false; }
  // Not while cooling down or casting; then the config's direction check on the caster's
  // direction unless ignoreDir.
  virtual bool CanCast(bool ignoreDir) const;
  // The running phase begins (after the charge-up, or at once without one).
  virtual void OnCastStarted() {}
  // Every step finished (ok) : raises CastEnded.
  virtual void OnCastEnded(bool ok) { CastEnded.Raise(this, ok); }

  // Called by the caster: start a cast, advance it once per frame, break off the charge-up
  // (only with more than 0.5 s of it left), terminate it, return to idle.
  void Start();
  void Update();
  void StopReading();
  void Stop();
  void Reset();

  // ---- cast direction (see cast_dir.cpp) ----
  // The direction toward `to` by the config's cast type.
  engine::Vector3 CalCastDir(engine::Vector3 to, bool keepInRange) const;
  engine::Vector3 CalCastDirForShoot(engine::Vector3 to, bool keepInRange) const;
  engine::Vector3 CalCastDirForThrow(engine::Vector3 to, bool keepInRange) const;
  engine::Vector3 CalCastDirForClick(engine::Vector3 to, bool keepInRange) const;
  engine::Vector3 GetDefaultCastDir() const;
  // The automatic direction by the config's aim rule.
  engine::Vector3 GetAutoCaskDir();
  // The nearest map cell (owner's cell, then square rings) that the direction check accepts.
  bool GetAnyOkCastDir(engine::Vector3& dir) const;
  bool IsTargetOk(const world::MapManager& mm, engine::Vector3 ownerPos, int gx, int gy, float start, float end,
                  engine::Vector3& dir) const;

 private:
  double Now() const;

  State state_ = State::Idle;
  double readingEndTime_ = 0;
  size_t currentActionId_ = 0;
  bool isReadingFailed_ = false;
  engine::Ref<foundation::Entity> lastTarget_;
  double lastTargetTime_ = 0;
  engine::Ref<engine::Node> owner_;
  engine::Ref<SkillCaster> caster_;
  engine::Ref<foundation::Entity> ownerEntity_;
  const SkillInfo* info_;
  std::vector<std::shared_ptr<EntityAction>> actions_;
};

inline constexpr engine::EnumName<SkillInfo::CastType> kCastTypeNames[] = {
    {"Shoot", SkillInfo::CastType::Shoot}, {"Click", SkillInfo::CastType::Click}, {"Throw", SkillInfo::CastType::Throw}};
inline constexpr engine::EnumName<SkillInfo::AutoAimType> kAutoAimTypeNames[] = {
    {"NearestTarget", SkillInfo::AutoAimType::NearestTarget},
    {"Front", SkillInfo::AutoAimType::Front},
    {"Any", SkillInfo::AutoAimType::Any}};

}  // namespace combat
