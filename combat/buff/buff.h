#pragma once
// A timed effect on an entity, made by its config (BuffInfo) and run by the owner's BuffManager:
// Init until its first update starts it, Active until its time runs out or it is released, then
// Exit for good. The kinds change role attributes, give or take resources at an interval, or
// hold role state bits while they last.
#include <cstdint>
#include <memory>

#include "combat/buff/buff_event_dispatcher.h"
#include "combat/buff/buff_info.h"
#include "engine/core/event.h"
#include "engine/core/object.h"

namespace engine {
class Node;
}
namespace foundation {
class Entity;
}
namespace match {
class RoleHealth;
class RoleAttr;
class RoleState;
}  // namespace match

namespace combat {

class WeaponManager;

class Buff {
 public:
  enum class State : int { Init = 0, Active = 1, Exit = 2 };

  Buff(const BuffInfo* info, engine::Node* caster, engine::Node* owner);
  virtual ~Buff() = default;
  Buff(const Buff&) = delete;
  Buff& operator=(const Buff&) = delete;

  const BuffInfo* Info() const { return info_; }
  engine::Node* Owner() const { return owner_.get(); }
  engine::Node* Caster() const { return caster_.get(); }
  float UpdateTime() const { return updateTime_; }
  State state() const { return state_; }
  // The context's buff counter at creation.
  int32_t ID() const { return id_; }
  int32_t RefCount = 1;

  float Duration() const { return info_->duration; }
  // Elapsed share of the duration, 0..1 (1 for a config without a positive duration).
  float Percent() const;
  float LeftPercent() const { return 1 - Percent(); }
  bool IsFinish() const { return state_ == State::Exit; }
  void ResetDuration() { updateTime_ = 0; }

  virtual void Update(float deltaTime);
  // The manager's frame for a buff that has started: when Update would only move its time on
  // (neither its end nor its next trigger falls within the step), moves it so and is true.
  inline bool QuietStep(float deltaTime);
  // Ends the buff now (starting it first when it never started); nothing once it has exited.
  void Remove();

 protected:
  // What a kind's Update does besides the time, for QuietStep; a kind with an Update of its own
  // leaves it at kNever.
  enum class Quiet : uint8_t { kNever, kUntilEnd, kUntilTrigger };
  Quiet quiet_ = Quiet::kNever;

  virtual void OnAdd() = 0;
  virtual void OnRemove() = 0;
  foundation::Entity* OwnerEntity() const;

 private:
  void Start();
  void End();
  void OnEvent(BuffEventDispatcher::EventType type);

  const BuffInfo* info_;
  engine::Ref<engine::Node> owner_;
  engine::Ref<engine::Node> caster_;
  float updateTime_ = 0;
  State state_ = State::Init;
  int32_t id_ = 0;
  engine::ScopedConnection dispatcherLink_;
};

class AttrBuff : public Buff {
 public:
  AttrBuff(const AttrBuffInfo* info, engine::Node* caster, engine::Node* owner);
  const AttrBuffInfo* attrBuffInfo;

 protected:
  void OnAdd() override;
  void OnRemove() override;

 private:
  // The attribute a slot type means on the owner; none (logged) when unsupported or missing.
  foundation::Attr* AttrOf(AttrBuffInfo::Type type, bool report) const;
};

class ConstantlyTriggeredBuff : public Buff {
 public:
  ConstantlyTriggeredBuff(const ConstantlyTriggeredBuffInfo* info, engine::Node* caster, engine::Node* owner);
  void Update(float deltaTime) override;
  float nextTriggerTime = 0;
  engine::Ref<foundation::Entity> ownerEntity;

 protected:
  void OnAdd() override {}
  void OnRemove() override {}
  virtual void OnTrigger() = 0;

 private:
  void PlayTriggerEffect();
  const ConstantlyTriggeredBuffInfo* triggeredInfo_;
};

class ResBuff : public ConstantlyTriggeredBuff {
 public:
  ResBuff(const ResBuffInfo* info, engine::Node* caster, engine::Node* owner);
  engine::Ref<match::RoleHealth> health;
  engine::Ref<WeaponManager> weaponManager;
  float DeltaValue;

 protected:
  void OnTrigger() override;

 private:
  const ResBuffInfo* resInfo_;
};

class StateBuff : public Buff {
 public:
  StateBuff(const StateBuffInfo* info, engine::Node* caster, engine::Node* owner);
  const StateBuffInfo* stateInfo;

 protected:
  void OnAdd() override;
  void OnRemove() override;
};

class MutipleStateBuff : public Buff {
 public:
  MutipleStateBuff(const MutipleStateBuffInfo* info, engine::Node* caster, engine::Node* owner);
  const MutipleStateBuffInfo* info;

 protected:
  void OnAdd() override;
  void OnRemove() override;
};

inline bool Buff::QuietStep(float deltaTime) {
  if (state_ != State::Active || quiet_ == Quiet::kNever) return false;
  const float t = updateTime_ + deltaTime;
  // Written so that a NaN on either side takes the full update.
  if (!(t < info_->duration)) return false;
  if (quiet_ == Quiet::kUntilTrigger && !(t < static_cast<const ConstantlyTriggeredBuff*>(this)->nextTriggerTime)) return false;
  updateTime_ = t;
  return true;
}

}  // namespace combat
