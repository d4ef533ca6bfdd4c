/*
 * Turns buff config data into typed settings and makes the run-time buff that belongs to a config.
 * A derived Load runs its base class's Load first, so shared fields are read in one place, and
 * then reads its own keys; enum values go through the name tables at the top. CreateBuff pairs a
 * config class with its Buff class and passes the config itself along. RegisterBuffKinds ties the
 * kind names used in data to these classes.
 */
#include "combat/buff/buff_info.h"

#include <cmath>

#include "combat/buff/buff.h"
#include "engine/core/context.h"
#include "engine/core/log.h"

namespace combat {

namespace {

using StateType = match::RoleState::Type;

// The strings in these tables are the spellings that data files use, so renaming one breaks the
// configs that contain it. A new enum value cannot be written in data until it has a row here.
constexpr engine::EnumName<BuffEventDispatcher::EventType> kEventTypes[] = {
    {"SprintStart", BuffEventDispatcher::EventType::SprintStart},
    {"SprintStopped", BuffEventDispatcher::EventType::SprintStopped},
};
constexpr engine::EnumName<AttrBuffInfo::Type> kAttrTypes[] = {
    {"Damage", AttrBuffInfo::Type::Damage},
    {"MaxHP", AttrBuffInfo::Type::MaxHP},
    {"Speed", AttrBuffInfo::Type::Speed},
    {"DamageIncrease", AttrBuffInfo::Type::DamageIncrease},
    {"DamageDecrease", AttrBuffInfo::Type::DamageDecrease},
    {"ViewScale", AttrBuffInfo::Type::ViewScale},
};
// A slot can name only these two modes.
constexpr engine::EnumName<foundation::AttrModType> kModTypes[] = {
    {"Flat", foundation::AttrModType::Flat},
    {"PercentAdd", foundation::AttrModType::PercentAdd},
};
constexpr engine::EnumName<ResBuffInfo::ResType> kResTypes[] = {
    {"HP", ResBuffInfo::ResType::HP},
    {"Energy", ResBuffInfo::ResType::Energy},
    {"Sheild", ResBuffInfo::ResType::Sheild},
    {"EnergyShield", ResBuffInfo::ResType::EnergyShield},
};
constexpr engine::EnumName<StateType> kStateTypes[] = {
    {"IsImprisoned", StateType::IsImprisoned},   {"IsSilent", StateType::IsSilent},
    {"IsUnharmed", StateType::IsUnharmed},       {"IsUnDead", StateType::IsUnDead},
    {"IsIgnoreInvisible", StateType::IsIgnoreInvisible}, {"IsIgnoreImprison", StateType::IsIgnoreImprison},
    {"IsIgnoreSilent", StateType::IsIgnoreSilent}, {"IsStopAnimation", StateType::IsStopAnimation},
    {"IsIgnoreHit", StateType::IsIgnoreHit},     {"IsMapSight", StateType::IsMapSight},
};

// A time that must be above 0: anything else is reported and the default kept.
void ReadPositiveTime(const engine::Json& f, foundation::ConfigReader& r, const char* key, float& out) {
  // The read goes into a copy, so a rejected value never reaches out. On a fresh config a duration
  // of 0 or -1.5 is reported and 2 stays; a bad triggerInterval likewise leaves 1.
  float v = out;
  if (!r.Read(f, key, v)) return;
  // The finite test is needed besides the comparison, because infinity is also above 0.
  if (std::isfinite(v) && v > 0)
    out = v;
  else
    r.Error(key, "must be a number of seconds above 0; the default stays");
}

}  // namespace

// Reads the fields common to the buff kinds. The derived Loads call this directly or through
// ConstantlyTriggeredBuffInfo, so a key added here becomes available to them too.
void BuffInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "remember", remember);
  ReadPositiveTime(f, r, "duration", duration);
  r.Read(f, "canOverlapping", canOverlapping);
  r.Read(f, "resetDurationWhileOverlapping", resetDurationWhileOverlapping);
  r.ReadAsset(f, "actionOnAdd", actionOnAdd);
  r.ReadAsset(f, "actionOnRemove", actionOnRemove);
  r.ReadList(f, "tiggers", tiggers, [](const engine::Json& item, foundation::ConfigReader& r, TriggerSlot& s) {
    r.ReadEnum(item, "type", s.type, kEventTypes);
    r.ReadAsset(item, "action", s.action);
    // The pointer starts null, so null after the read means that no action was resolved for this
    // slot.
    if (!s.action) r.Error("action", "a trigger slot without an action does nothing");
  });
}

void AttrBuffInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  BuffInfo::Load(f, r);
  r.ReadList(f, "slots", slots, [](const engine::Json& item, foundation::ConfigReader& r, Slot& s) {
    r.ReadEnum(item, "type", s.type, kAttrTypes);
    r.Read(item, "value", s.value);
    r.ReadEnum(item, "modType", s.modType, kModTypes);
  });
}

void ConstantlyTriggeredBuffInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  BuffInfo::Load(f, r);
  ReadPositiveTime(f, r, "triggerInterval", triggerInterval);
  r.Read(f, "triggeredAtOnce", triggeredAtOnce);
  r.ReadTemplate(f, "triggerEffect", triggerEffect);
}

void ResBuffInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  ConstantlyTriggeredBuffInfo::Load(f, r);
  r.ReadEnum(f, "type", type, kResTypes);
  r.Read(f, "resDeltaValue", resDeltaValue);
}

// The base here is the interval config, so triggerInterval, triggeredAtOnce and triggerEffect are
// accepted keys for this kind as well.
void StateBuffInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  ConstantlyTriggeredBuffInfo::Load(f, r);
  r.ReadEnum(f, "state", state, kStateTypes);
}

void MutipleStateBuffInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  ConstantlyTriggeredBuffInfo::Load(f, r);
  // A list of state names; an unknown name is reported and left out.
  r.Known("states");
  // The array is walked by hand, not through ReadList, so that a bad entry can be dropped alone
  // and reported with its index. Without the key, or with something other than an array, states
  // keeps its previous content.
  auto it = f.find("states");
  if (it == f.end()) return;
  if (!it->is_array()) {
    r.Error("states", "expected an array of state names");
    return;
  }
  // Collected aside and moved in at the end, so the list is replaced as a whole. For example
  // ["IsSilent", 5, "IsUnharmed"] gives two states and an error for states[1]. A name given twice
  // is stored twice.
  std::vector<StateType> read;
  for (size_t i = 0; i < it->size(); ++i) {
    const engine::Json& v = (*it)[i];
    const engine::EnumName<StateType>* found = nullptr;
    // The type test must come before get_ref, which throws when the value is not a string.
    if (v.is_string())
      for (const auto& e : kStateTypes)
        if (e.name == v.get_ref<const std::string&>()) found = &e;
    if (found)
      read.push_back(found->value);
    else
      r.Error("states[" + std::to_string(i) + "]", "not a role state name; left out");
  }
  states = std::move(read);
}

// The buff keeps a raw pointer to this config, so the config must outlive the buffs made from it.
// The same holds for the CreateBuff methods below.
std::shared_ptr<Buff> AttrBuffInfo::CreateBuff(engine::Node* caster, engine::Node* owner) const {
  return std::make_shared<AttrBuff>(this, caster, owner);
}
std::shared_ptr<Buff> ResBuffInfo::CreateBuff(engine::Node* caster, engine::Node* owner) const {
  return std::make_shared<ResBuff>(this, caster, owner);
}
std::shared_ptr<Buff> StateBuffInfo::CreateBuff(engine::Node* caster, engine::Node* owner) const {
  return std::make_shared<StateBuff>(this, caster, owner);
}
std::shared_ptr<Buff> MutipleStateBuffInfo::CreateBuff(engine::Node* caster, engine::Node* owner) const {
  return std::make_shared<MutipleStateBuff>(this, caster, owner);
}

// ConstantlyTriggeredBuffInfo has no entry because it leaves CreateBuff pure virtual and cannot be
// instantiated; it serves only as a base.
void RegisterBuffKinds(engine::Context& ctx) {
  auto& kinds = ctx.Service<foundation::ConfigKinds>();
  kinds.Register<AttrBuffInfo>("AttrBuff");
  kinds.Register<ResBuffInfo>("ResBuff");
  kinds.Register<StateBuffInfo>("StateBuff");
  kinds.Register<MutipleStateBuffInfo>("MutipleStateBuff");
}

}  // namespace combat
