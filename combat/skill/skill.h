#pragma once
// A skill config (byte id, cool-down, charge-up, facing and visibility flags) and one cast of it:
// its base cast test, the permanence reads that buildable skills override, and the ends of its
// charge-up and cast that items follow. The steps and actions of a cast come with combat's skills.
#include <climits>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/id_registry.h"

namespace combat {

class Skill;

class SkillInfo : public foundation::ConfigAsset {
 public:
  using ConfigFamily = SkillInfo;
  static constexpr foundation::IdFamily kIdFamily{"SkillInfo", "skill", "找不到id:{0}对应的技能对象"};

  int id = 0;
  std::string name;
  float cd = 0;                // cool-down in seconds
  float readTime = 0;          // charge-up before the skill acts ("readingTime"); 0 acts at once
  bool canStopReading = true;  // moving may break the charge-up
  bool faceToCastDir = false;  // the caster turns to the cast direction
  bool causeVisible = false;   // the caster shows in grass for a while

  // A config made in code enters (leaves) the context's registry by id.
  static void Register(engine::Context& ctx, const SkillInfo* info);
  static void Unregister(engine::Context& ctx, const SkillInfo* info);
  // The config registered under `id`; none with an error log.
  static const SkillInfo* Find(engine::Context& ctx, int id);
  // A cast of the config with that id for `owner`; none (logged) for an unknown id.
  static std::shared_ptr<Skill> CreateSkill(engine::Context& ctx, int id, engine::Node* owner);
  // The run-time skill of this config for the caster's node.
  virtual std::shared_ptr<Skill> CreateSkill(engine::Node* owner) const;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class Skill : public std::enable_shared_from_this<Skill> {
 public:
  Skill(const SkillInfo* info, engine::Node* owner) : info_(info), owner_(owner) {}
  virtual ~Skill() = default;
  Skill(const Skill&) = delete;
  Skill& operator=(const Skill&) = delete;

  const SkillInfo* Info() const { return info_; }
  engine::Node* Owner() const { return owner_.get(); }
  float CD() const { return info_ ? info_->cd : 0; }
  // The message age of a replayed cast: its timed steps run shortened by it.
  float SyncTime = 0;

  // The base test: not while cooling down, charging up or casting.
  virtual bool CanCast(bool ignoreCastDir) const;
  virtual bool IsPermanent() const { return false; }
  virtual int CastCount() const { return INT_MAX; }
  virtual int MaxCastCount() const { return INT_MAX; }
  virtual void OnCastStarted() {}

  bool IsReading() const { return reading_; }
  bool IsCasting() const { return casting_; }
  // Starts the charge-up (with a charge-up) or at once the running phase.
  void Begin(bool withCharge);
  // The charge-up ended: false when it was cut short.
  void EndReading(bool succeed);
  // The running phase ended.
  void EndCast(bool ok);

  engine::Event<Skill*, bool> ReadingEnded;
  engine::Event<Skill*, bool> CastEnded;

 private:
  const SkillInfo* info_;
  engine::Ref<engine::Node> owner_;
  bool reading_ = false;
  bool casting_ = false;
  double castStartTime_ = -1e9;
};

}  // namespace combat
