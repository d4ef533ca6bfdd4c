#pragma once
// The step framework of skills: a step config (EntityActionInfo) makes the step that a cast runs
// (EntityAction: Reset, then Update until Finished). Instant steps derive
// TriggerableEntityActionInfo, whose one operation Trigger(entity, ctx) buffs, bullets, scene
// triggers and bots call too; each such config keeps one shared step object. The two timed
// steps (a charge animation, a pause) absorb the age of a replayed cast.
#include <any>
#include <memory>

#include "engine/core/component.h"
#include "engine/math/vector.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"

namespace engine {
class Node;
}

namespace combat {

class Skill;
class SkillAreaRender;

class EntityAction {
 public:
  enum class UpdateResult { Running = 0, Failed = 1, Finished = 2 };
  virtual ~EntityAction() = default;
  virtual void Reset(Skill& skill) = 0;
  virtual UpdateResult Update(Skill& skill) = 0;
};

class EntityActionInfo : public foundation::ConfigAsset {
 public:
  using ConfigFamily = EntityActionInfo;
  virtual std::shared_ptr<EntityAction> CreateAction(engine::Node* owner) const = 0;
  void Load(const engine::Json&, foundation::ConfigReader&) override {}
};

// Optional interfaces of step configs, looked for once per skill config.
class ISkillAreaDrawable {
 public:
  virtual ~ISkillAreaDrawable() = default;
  virtual void BeginDrawArea(const Skill& skill, SkillAreaRender& render) const = 0;
  virtual void DrawArea(const Skill& skill, SkillAreaRender& render, engine::Vector3 dir) const = 0;
  virtual void EndDrawArea(const Skill& skill, SkillAreaRender& render) const = 0;
};
class ISkillDirCastable {
 public:
  virtual ~ISkillDirCastable() = default;
  virtual bool CanCastToDir(const Skill& skill, engine::Vector3 dir) const = 0;
};
class ISkillRangeable {
 public:
  virtual ~ISkillRangeable() = default;
  virtual engine::Vector3 CastOffset() const = 0;
  virtual float Range() const = 0;
  virtual float AffectRange() const = 0;
};

class TriggerableEntityActionInfo;

// The one step of an instant config, shared by every skill that lists it; no per-cast state.
class TriggerableEntityAction : public EntityAction {
 public:
  explicit TriggerableEntityAction(const TriggerableEntityActionInfo& info) : roleActionInfo(&info) {}
  void Reset(Skill&) override {}
  UpdateResult Update(Skill& skill) override;
  const TriggerableEntityActionInfo* roleActionInfo;
};

class TriggerableEntityActionInfo : public EntityActionInfo {
 public:
  // The config's one shared step (the owner is not used).
  std::shared_ptr<EntityAction> CreateAction(engine::Node* owner) const final;
  // Acts once, now, on `entity` with the caller's optional context (empty for none).
  virtual void Trigger(foundation::Entity* entity, const std::any& ctx) const = 0;

 private:
  mutable std::shared_ptr<TriggerableEntityAction> action_;
};

// A charge animation before the next step; the role's rotation is held while it plays.
class PrepareSkillActionInfo : public EntityActionInfo {
 public:
  static constexpr int kTwoHandPrepare = 105;
  float time = 0.2f;
  int aniType = kTwoHandPrepare;
  bool lockRotation = true;
  std::shared_ptr<EntityAction> CreateAction(engine::Node* owner) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class PrepareSkillAction : public EntityAction {
 public:
  explicit PrepareSkillAction(const PrepareSkillActionInfo& i) : info(&i) {}
  void Reset(Skill& skill) override;
  UpdateResult Update(Skill& skill) override;
  double updateEndTime = 0;
  bool hasPlayAni = false;
  const PrepareSkillActionInfo* info;
};

class WaitTimeActionInfo : public EntityActionInfo {
 public:
  float time = 0.5f;
  std::shared_ptr<EntityAction> CreateAction(engine::Node* owner) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class WaitTimeAction : public EntityAction {
 public:
  explicit WaitTimeAction(const WaitTimeActionInfo& i) : info(&i) {}
  void Reset(Skill& skill) override;
  UpdateResult Update(Skill& skill) override;
  double updateEndTime = 0;
  const WaitTimeActionInfo* info;
};

// A scene-side switch: triggers its actions on its entity when bound events call it.
class TriggerAction : public engine::Component {
 public:
  const TriggerableEntityActionInfo* actionOn = nullptr;
  const TriggerableEntityActionInfo* actionOff = nullptr;
  engine::Ref<foundation::Entity> entity;
  void TriggerOn();
  void TriggerOff();
  // Data-file fields: "actionOn", "actionOff" (config paths); the entity is the node's own.
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;
  void Awake() override;

 private:
  std::string onPath_, offPath_;
};

}  // namespace combat
