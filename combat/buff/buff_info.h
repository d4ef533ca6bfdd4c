#pragma once
// Buff configs: one designer asset per buff, of a kind named by "kind" in its file (AttrBuff,
// ResBuff, StateBuff, MutipleStateBuff). A config keeps no run-time state; CreateBuff makes the
// instance that a BuffManager holds.
#include <memory>
#include <string>
#include <vector>

#include "combat/buff/buff_event_dispatcher.h"
#include "combat/skill/entity_action.h"
#include "foundation/config/config_asset.h"
#include "foundation/stats/attr.h"
#include "match/role/role_state.h"

namespace engine {
class Context;
class Node;
}  // namespace engine

namespace combat {

class Buff;

class BuffInfo : public foundation::ConfigAsset {
 public:
  using ConfigFamily = BuffInfo;
  struct TriggerSlot {
    BuffEventDispatcher::EventType type = BuffEventDispatcher::EventType::SprintStart;
    const TriggerableEntityActionInfo* action = nullptr;
  };

  std::string remember;
  float duration = 2;
  bool canOverlapping = false;
  bool resetDurationWhileOverlapping = false;
  const TriggerableEntityActionInfo* actionOnAdd = nullptr;
  const TriggerableEntityActionInfo* actionOnRemove = nullptr;
  std::vector<TriggerSlot> tiggers;

  // A new buff of the matching kind for that caster and owner.
  virtual std::shared_ptr<Buff> CreateBuff(engine::Node* caster, engine::Node* owner) const = 0;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class AttrBuffInfo : public BuffInfo {
 public:
  enum class Type : int { Damage = 0, MaxHP = 1, Speed = 2, DamageIncrease = 3, DamageDecrease = 4, ViewScale = 5 };
  struct Slot {
    Type type = Type::Speed;
    float value = 4;
    foundation::AttrModType modType = foundation::AttrModType::Flat;
  };
  std::vector<Slot> slots;

  std::shared_ptr<Buff> CreateBuff(engine::Node* caster, engine::Node* owner) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class ConstantlyTriggeredBuffInfo : public BuffInfo {
 public:
  float triggerInterval = 1;
  bool triggeredAtOnce = false;
  std::string triggerEffect;  // particle effect template, none when empty

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class ResBuffInfo : public ConstantlyTriggeredBuffInfo {
 public:
  enum class ResType : int { HP = 0, Energy = 1, Sheild = 2, EnergyShield = 3 };
  ResType type = ResType::HP;
  float resDeltaValue = 20;

  std::shared_ptr<Buff> CreateBuff(engine::Node* caster, engine::Node* owner) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class StateBuffInfo : public ConstantlyTriggeredBuffInfo {
 public:
  match::RoleState::Type state = match::RoleState::Type::IsImprisoned;

  std::shared_ptr<Buff> CreateBuff(engine::Node* caster, engine::Node* owner) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class MutipleStateBuffInfo : public ConstantlyTriggeredBuffInfo {
 public:
  std::vector<match::RoleState::Type> states;

  std::shared_ptr<Buff> CreateBuff(engine::Node* caster, engine::Node* owner) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// The data names of the kinds; the buff configs under "config/buffs" are loaded at start.
void RegisterBuffKinds(engine::Context& ctx);

}  // namespace combat
