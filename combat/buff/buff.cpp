/*
 * Drives buffs from their first update to their end and applies what each kind does to its owner.
 * Update moves a buff from Init to Active and, once its time is up, calls Remove, which moves it
 * to Exit. Start and End run the configured actions and the OnAdd and OnRemove hooks, where
 * attribute and state buffs apply and undo their effect. Periodic buffs build on Update and call
 * OnTrigger on a schedule, which resource buffs use to change health or energy.
 */
#include "combat/buff/buff.h"

#include <algorithm>
#include <string>

#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/render/particle_effect.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role_attr.h"
#include "match/role/role_health.h"
#include "match/role/role_state.h"

namespace combat {

namespace {

// The context's buff counter: the ids of one client count from 0.
struct BuffIdCounter {
  int32_t next = 0;
};

// Without an owner the current context supplies the counter. With no context at all the id is 0,
// which is also the first regular id, so 0 cannot serve as a mark for "no id".
int32_t NextBuffId(engine::Node* owner) {
  engine::Context* ctx = owner ? &owner->context() : engine::Context::TryCurrent();
  if (!ctx) return 0;
  return ctx->Service<BuffIdCounter>().next++;
}

// Null marks a value outside the enum, and AttrOf relies on that as its validity test. A new
// enumerator needs a case here.
const char* AttrTypeName(AttrBuffInfo::Type t) {
  switch (t) {
    case AttrBuffInfo::Type::Damage: return "Damage";
    case AttrBuffInfo::Type::MaxHP: return "MaxHP";
    case AttrBuffInfo::Type::Speed: return "Speed";
    case AttrBuffInfo::Type::DamageIncrease: return "DamageIncrease";
    case AttrBuffInfo::Type::DamageDecrease: return "DamageDecrease";
    case AttrBuffInfo::Type::ViewScale: return "ViewScale";
  }
  return nullptr;
}

}  // namespace

// Buff.

Buff::Buff(const BuffInfo* info, engine::Node* caster, engine::Node* owner)
    : info_(info), owner_(owner), caster_(caster), id_(NextBuffId(owner)) {}

float Buff::Percent() const {
  float d = Duration();
  // Written as a negation so that NaN, as well as zero and negative durations, counts as complete.
  // Otherwise 2 seconds into a duration of 8 gives 0.25, capped at 1.
  if (!(d > 0)) return 1;
  return std::min(1.0f, updateTime_ / d);
}

foundation::Entity* Buff::OwnerEntity() const {
  return foundation::SceneNodeExtension::GetEntity(owner_.get());
}

void Buff::Update(float deltaTime) {
  if (state_ == State::Exit) return;
  updateTime_ += deltaTime;
  if (state_ == State::Init) {
    Start();
    state_ = State::Active;
  }
  if (state_ == State::Active && updateTime_ >= Duration()) Remove();
}

void Buff::Remove() {
  if (state_ == State::Exit) return;
  // A buff removed before its first update is still started, so OnRemove and the remove action do
  // not run without their add counterparts.
  if (state_ == State::Init) Start();
  // Exit before the hooks run, so an action that releases this buff again finds it finished.
  state_ = State::Exit;
  End();
}

void Buff::Start() {
  if (!info_->tiggers.empty()) {
    engine::Node* owner = owner_.get();
    auto* dispatcher = owner ? owner->GetComponent<BuffEventDispatcher>() : nullptr;
    // The lambda holds a raw `this`, so the subscription must not outlive the buff; the scoped
    // link in dispatcherLink_ ties the two together. Without a dispatcher the error is logged and
    // the rest of the buff still runs.
    if (dispatcher)
      dispatcherLink_ = dispatcher->EventHappened.Subscribe([this](BuffEventDispatcher::EventType t) { OnEvent(t); });
    else
      engine::log::ErrorF("Buff {0} has triggers but {1} has no BuffEventDispatcher", info_->assetName(),
                          owner ? owner->name() : std::string("none"));
  }
  // Comes after the subscription, so events caused by this action can already fire the buff's
  // triggers, but before OnAdd, so the action sees the owner without this buff's effect.
  if (info_->actionOnAdd) info_->actionOnAdd->Trigger(OwnerEntity(), {});
  OnAdd();
}

void Buff::End() {
  // The effect is undone first, so the remove action also sees the owner without it.
  OnRemove();
  // Assigning an empty connection unsubscribes before the remove action, whose events then no
  // longer reach OnEvent.
  dispatcherLink_ = engine::ScopedConnection();
  if (info_->actionOnRemove) info_->actionOnRemove->Trigger(OwnerEntity(), {});
}

// Slots are checked in list order and all matching ones run, so several actions may share one
// event type.
void Buff::OnEvent(BuffEventDispatcher::EventType type) {
  for (const BuffInfo::TriggerSlot& slot : info_->tiggers)
    if (slot.type == type && slot.action) slot.action->Trigger(OwnerEntity(), {});
}

// AttrBuff.

AttrBuff::AttrBuff(const AttrBuffInfo* info, engine::Node* caster, engine::Node* owner)
    : Buff(info, caster, owner), attrBuffInfo(info) {
  quiet_ = Quiet::kUntilEnd;
}

// Finds the owner's live attribute for a slot type, or null if there is none to modify. OnAdd
// passes `report` as true and OnRemove as false, so an unusable slot is not logged a second time
// at removal.
foundation::Attr* AttrBuff::AttrOf(AttrBuffInfo::Type type, bool report) const {
  const char* name = AttrTypeName(type);
  if (!name) {
    if (report) engine::log::ErrorF("Unknown type {0}", static_cast<int>(type));
    return nullptr;
  }
  if (type == AttrBuffInfo::Type::MaxHP || type == AttrBuffInfo::Type::DamageIncrease) {
    if (report) engine::log::ErrorF("Not support {0}", name);
    return nullptr;
  }
  engine::Node* owner = Owner();
  if (!owner) return nullptr;
  // This attribute lives on RoleHealth; the ones handled below live on RoleAttr.
  if (type == AttrBuffInfo::Type::DamageDecrease) {
    auto* health = owner->GetComponent<match::RoleHealth>();
    if (!health && report)
      engine::log::ErrorF("Buff {0} needs a RoleHealth on {1}", Info()->assetName(), owner->name());
    return health ? &health->damageDecrease : nullptr;
  }
  auto* attr = owner->GetComponent<match::RoleAttr>();
  if (!attr) {
    if (report) engine::log::ErrorF("Buff {0} needs a RoleAttr on {1}", Info()->assetName(), owner->name());
    return nullptr;
  }
  switch (type) {
    case AttrBuffInfo::Type::Damage: return &attr->Damage();
    case AttrBuffInfo::Type::Speed: return &attr->Speed();
    // Only ViewScale can arrive here, because the other types have returned above.
    default: return &attr->ViewScale();
  }
}

// Each modifier carries `this` as its source, the key by which OnRemove finds it. Two slots of one
// type add two separate modifiers.
void AttrBuff::OnAdd() {
  for (const AttrBuffInfo::Slot& slot : attrBuffInfo->slots)
    if (foundation::Attr* a = AttrOf(slot.type, true))
      a->AddModifier(foundation::AttrModifier::Make(slot.value, slot.modType, this));
}

// The first slot of a type already clears all of this buff's modifiers there; a second slot of
// that type finds none left.
void AttrBuff::OnRemove() {
  for (const AttrBuffInfo::Slot& slot : attrBuffInfo->slots)
    if (foundation::Attr* a = AttrOf(slot.type, false)) a->RemoveAllModifiersFromSource(this);
}

// ConstantlyTriggeredBuff.

ConstantlyTriggeredBuff::ConstantlyTriggeredBuff(const ConstantlyTriggeredBuffInfo* info, engine::Node* caster,
                                                 engine::Node* owner)
    : Buff(info, caster, owner),
      nextTriggerTime(info->triggeredAtOnce ? 0 : info->triggerInterval),
      ownerEntity(foundation::SceneNodeExtension::GetEntity(owner)),
      triggeredInfo_(info) {
  quiet_ = Quiet::kUntilTrigger;
}

// Triggers at most once per call. With an interval of 2 the due times are 2, 4, 6, or 0, 2, 4 when
// triggeredAtOnce is set. After one long delta of 5 the missed triggers are made up one per
// following update.
void ConstantlyTriggeredBuff::Update(float deltaTime) {
  Buff::Update(deltaTime);
  // The base update may just have ended the buff, and then a trigger due at that same moment is
  // dropped: with duration 6 and interval 2, the one at 6 does not run.
  if (state() == State::Exit || UpdateTime() < nextTriggerTime) return;
  // Visibility decides about the effect alone; OnTrigger runs either way.
  if (!triggeredInfo_->triggerEffect.empty() && foundation::EntityExtersion::IsRenderVisible(ownerEntity.get()))
    PlayTriggerEffect();
  OnTrigger();
  // Advances from the planned time, not the actual one, so lateness does not add up: a trigger due
  // at 2 but run at 2.1 is followed by one at 4.
  nextTriggerTime += triggeredInfo_->triggerInterval;
}

void ConstantlyTriggeredBuff::PlayTriggerEffect() {
  engine::Node* owner = Owner();
  if (!owner) return;
  engine::Context& ctx = owner->context();
  // The template's own placement, taken relative to the owner.
  engine::Vector3 at = owner->position();
  engine::Quaternion turn = owner->rotation();
  if (const auto* tpl = ctx.templates().Find(triggeredInfo_->triggerEffect); tpl && tpl->tree.is_object()) {
    // Accepts an array of exactly three numbers. Anything else returns false without touching
    // `out`, and the owner's own position or rotation is used.
    auto vec = [&](const char* key, engine::Vector3& out) {
      auto it = tpl->tree.find(key);
      if (it == tpl->tree.end() || !it->is_array() || it->size() != 3) return false;
      for (const auto& v : *it)
        if (!v.is_number()) return false;
      out = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
      return true;
    };
    engine::Vector3 v;
    if (vec("position", v)) at = owner->TransformPoint(v);
    // The owner's rotation stands on the left, so the template's turn is applied within the
    // owner's frame.
    if (vec("rotation", v)) turn = owner->rotation() * engine::Quaternion::Euler(v);
  }
  engine::Node* fx = ctx.Instantiate(triggeredInfo_->triggerEffect, at, turn, owner);
  if (!fx) return;
  // The search includes child nodes, so the particle effect need not sit on the template's root.
  // If none is found, the copy is destroyed with a delay of 0.
  auto* effect = fx->GetComponentInChildren<engine::ParticleEffect>();
  if (effect) effect->Play();
  ctx.Destroy(fx, effect ? effect->duration : 0);
}

// ResBuff.

ResBuff::ResBuff(const ResBuffInfo* info, engine::Node* caster, engine::Node* owner)
    : ConstantlyTriggeredBuff(info, caster, owner), DeltaValue(info->resDeltaValue), resInfo_(info) {
  // Both targets are looked up once here and kept as references, which OnTrigger tests on each
  // run.
  if (owner) {
    health = engine::Ref<match::RoleHealth>(owner->GetComponent<match::RoleHealth>());
    weaponManager = engine::Ref<WeaponManager>(WeaponManager::Of(*owner, ownerEntity.get()));
  }
  // Every type but Energy works on health. A missing target is only logged; the buff still runs,
  // and its triggers then change nothing.
  bool needsHealth = resInfo_->type != ResBuffInfo::ResType::Energy;
  if (needsHealth ? !health : !weaponManager)
    engine::log::ErrorF("Buff {0} needs a {1} on {2}", info->assetName(), needsHealth ? "RoleHealth" : "WeaponManager",
                        owner ? owner->name() : std::string("none"));
}

void ResBuff::OnTrigger() {
  // The amount applies per trigger, not per second: 5 with an interval of 2 gives 5 every 2
  // seconds.
  const float d = DeltaValue;
  match::RoleHealth* h = health.get();
  switch (resInfo_->type) {
    case ResBuffInfo::ResType::HP:
      if (!h) return;
      // A delta of -10 becomes 10 damage credited to the root parent entity of the caster, and the
      // Sheild case below does the same.
      if (d > 0)
        h->AddHP(d);
      else
        h->TakeDamage(foundation::SceneNodeExtension::RootParentEntity(Caster()), -d);
      return;
    case ResBuffInfo::ResType::Energy:
      if (WeaponManager* w = weaponManager.get()) w->SetEnergy(w->Energy() + d);
      return;
    case ResBuffInfo::ResType::Sheild:
      if (!h) return;
      if (d > 0)
        h->AddBP(d);
      else
        h->TakeDamage(foundation::SceneNodeExtension::RootParentEntity(Caster()), -d);
      return;
    case ResBuffInfo::ResType::EnergyShield:
      if (h && d > 0) h->AddShield(d);
      return;
  }
  engine::log::ErrorF("Unknow type {0}", static_cast<int>(resInfo_->type));
}

// State buffs.

namespace {
// A missing RoleState is reported when switching on but not when switching off, so one faulty
// setup is not logged twice.
void SetState(engine::Node* owner, const BuffInfo* info, match::RoleState::Type type, bool on) {
  auto* state = owner ? owner->GetComponent<match::RoleState>() : nullptr;
  if (!state) {
    if (on && owner) engine::log::ErrorF("Buff {0} needs a RoleState on {1}", info->assetName(), owner->name());
    return;
  }
  state->Set(type, on);
}
}  // namespace

StateBuff::StateBuff(const StateBuffInfo* info, engine::Node* caster, engine::Node* owner)
    : Buff(info, caster, owner), stateInfo(info) {
  quiet_ = Quiet::kUntilEnd;
}

void StateBuff::OnAdd() { SetState(Owner(), Info(), stateInfo->state, true); }
void StateBuff::OnRemove() { SetState(Owner(), Info(), stateInfo->state, false); }

MutipleStateBuff::MutipleStateBuff(const MutipleStateBuffInfo* i, engine::Node* caster, engine::Node* owner)
    : Buff(i, caster, owner), info(i) {
  quiet_ = Quiet::kUntilEnd;
}

void MutipleStateBuff::OnAdd() {
  for (match::RoleState::Type t : info->states) SetState(Owner(), Info(), t, true);
}
// Walks the same list as OnAdd, so a state listed twice is switched on twice and off twice.
void MutipleStateBuff::OnRemove() {
  for (match::RoleState::Type t : info->states) SetState(Owner(), Info(), t, false);
}

}  // namespace combat
