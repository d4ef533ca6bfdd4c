/*
 * Stores a role's animation parameters and fills them from what happens to the role. The
 * controller's Awake finds the sibling components and subscribes to them; their events end in
 * PlayAnimation, Trigger or direct calls on the RoleAnimator. Its setters drop values that did not
 * change and pass the others to the virtual OnSet hooks, where the concrete animators act. Only
 * the Speed parameter is polled: Update writes it each frame through pointers kept until an object
 * is destroyed or a handle is reassigned.
 */
#include "match/role/role_animator.h"

#include <string_view>
#include <vector>

#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/destroy_count.h"
#include "engine/core/node.h"
#include "engine/math/same_bits.h"
#include "engine/nav/nav_mesh_agent.h"
#include "match/net/net_role_animator.h"
#include "match/role/role_health.h"
#include "match/role/role_movement.h"
#include "match/role/role_state.h"

namespace match {

namespace {
// Names with their lengths known when compiled: a role's template names dozens of slots, each
// parsed per instance, and most rows are ruled out by their length alone.
struct TypeRow {
  AnimationType type;
  std::string_view name;
};
// An animation type needs a row here to have a name and to be parsed. The names come from string
// literals, so their data ends in a null character, which AnimationTypeName relies on when it
// returns the bare pointer.
constexpr TypeRow kAnimationTypes[] = {
    {AnimationType::TwoHandShoot1, "TwoHandShoot1"}, {AnimationType::TwoHandShoot2, "TwoHandShoot2"},
    {AnimationType::TwoHandShoot3, "TwoHandShoot3"}, {AnimationType::TwoHandShoot4, "TwoHandShoot4"},
    {AnimationType::TwoHandPrepare, "TwoHandPrepare"}, {AnimationType::OneHandShoot1, "OneHandShoot1"},
    {AnimationType::OneHandShoot2, "OneHandShoot2"}, {AnimationType::OneHandShoot3, "OneHandShoot3"},
    {AnimationType::OneHandShoot4, "OneHandShoot4"}, {AnimationType::OneHandPrepare, "OneHandPrepare"},
    {AnimationType::GetHit, "GetHit"}, {AnimationType::Jump, "Jump"}, {AnimationType::Die, "Die"},
    {AnimationType::SkillReading, "SkillReading"}, {AnimationType::StopSkillReading, "StopSkillReading"},
    {AnimationType::StartPullMove, "StartPullMove"}, {AnimationType::StopPullMove, "StopPullMove"},
    {AnimationType::DumbFire, "DumbFire"}, {AnimationType::Born, "Born"}, {AnimationType::Build, "Build"},
    {AnimationType::Heal, "Heal"}, {AnimationType::Idle, "Idle"}, {AnimationType::Flash, "Flash"},
    {AnimationType::Sprint, "Sprint"},
};
// Indexed by the numeric value of RoleAnimator::Type, so the order must follow the enum. A name
// too many fails to compile, while one too few leaves a null at the end.
constexpr const char* kTypeNames[RoleAnimator::kTypeCount] = {
    "Speed", "Weapon", "IsEnergyShiledActived", "ChangeWeapon", "PlayAnimation", "ActiveEnergyShield",
    "DoExplosition", "AnimationSpeed", "Animation", "StartInvincible", "StopInvincible"};

}  // namespace

const char* AnimationTypeName(AnimationType t) {
  for (const TypeRow& r : kAnimationTypes)
    if (r.type == t) return r.name.data();
  return nullptr;
}

// The match is exact, including case; on failure the output keeps its earlier value.
bool ParseAnimationType(const std::string& name, AnimationType& out) {
  for (const TypeRow& r : kAnimationTypes)
    if (name == r.name) {
      out = r.type;
      return true;
    }
  return false;
}

// A Type may hold any byte, so the range is checked: 10 gives "StopInvincible", 11 gives
// "Unknown".
const char* RoleAnimator::TypeName(Type t) {
  auto i = static_cast<size_t>(t);
  return i < static_cast<size_t>(kTypeCount) ? kTypeNames[i] : "Unknown";
}

void RoleAnimator::SetBool(Type type, bool value) {
  if (GetBool(type) == value) return;
  // Stored before the hook runs, so a hook that reads the parameter back gets the new value.
  boolValues.At(type) = value;
  OnSetBool(type, value);
}

void RoleAnimator::SetInteger(Type type, int value) {
  // Setting 0 on an animator that never had the value calls no hook, because an unset value
  // already reads as 0.
  if (GetInt(type) == value) return;
  intValues.At(type) = value;
  OnSetInteger(type, value);
}

void RoleAnimator::SetFloat(Type type, float value) {
  // An exact comparison, so even a tiny difference reaches the hook.
  if (GetFloat(type) == value) return;
  floatValues.At(type) = value;
  OnSetFloat(type, value);
}

RoleAnimator* FindRoleAnimator(const engine::Node& roleNode) {
  // The room variant is itself a RoleAnimator, so one search for the base type could return a
  // plain animator that happens to come first.
  if (auto* n = roleNode.GetComponentInChildren<NetRoleAnimator>(true)) return n;
  return roleNode.GetComponentInChildren<RoleAnimator>(true);
}

// ---- RoleAnimationController ----

void RoleAnimationController::Awake() {
  engine::Node& n = node();
  kept_.destroyed = &context().Service<engine::DestroyCount>().n;
  // Handles filled before waking are kept; only the empty ones are looked up.
  if (!animator) animator = engine::Ref<RoleAnimator>(FindRoleAnimator(n));
  if (!weaponManager) weaponManager = engine::Ref<combat::WeaponManager>(n.GetComponent<combat::WeaponManager>());
  if (!caster) caster = engine::Ref<combat::SkillCaster>(n.GetComponent<combat::SkillCaster>());
  if (!state) state = engine::Ref<RoleState>(n.GetComponent<RoleState>());
  if (!movement) movement = engine::Ref<RoleMovement>(n.GetComponent<RoleMovement>());
  if (!health) health = engine::Ref<RoleHealth>(n.GetComponent<RoleHealth>());

  using T = RoleAnimator::Type;
  if (RoleHealth* h = health.get()) {
    // Shared by HP and BP; only a loss plays the hit animation. The shield has its own handler
    // below.
    auto hit = [this](float delta) {
      if (delta < 0) PlayAnimation(AnimationType::GetHit);
    };
    h->HPModified.Subscribe(this, hit);
    h->BPModified.Subscribe(this, hit);
    // The trigger fires on every shield change, but the flag passes on only when it flips: from 30
    // to 10 it stays true and just the trigger goes out, from 10 to 0 it turns false first.
    h->ShieldModified.Subscribe(this, [this](float) {
      RoleAnimator* a = animator.get();
      RoleHealth* hh = health.get();
      if (!a || !hh) return;
      a->SetBool(T::IsEnergyShiledActived, hh->Shield() > 0);
      a->Trigger(T::ActiveEnergyShield);
    });
    h->Died().Subscribe(this, [this](foundation::Entity*, foundation::Entity*) {
      // PlayAnimation does nothing while the stop-animation bit is set, whereas Trigger does not
      // ask, so the second call goes out either way.
      PlayAnimation(AnimationType::Die);
      Trigger(T::DoExplosition);
    });
  }
  if (RoleState* s = state.get())
    s->Changed.Subscribe(this, [this](RoleState::Type bit, bool value) {
      // Only gaining one of the two states triggers this, not losing it.
      if ((bit == RoleState::Type::IsImprisoned || bit == RoleState::Type::IsSilent) && value &&
          !(state && state->IsStopAnimation()))
        Trigger(T::DoExplosition);
    });
  if (combat::WeaponManager* w = weaponManager.get())
    w->Changed.Subscribe(this, [this](combat::Weapon* weapon) {
      // Handles are read again inside the callbacks, as the component may have been destroyed
      // since waking.
      RoleAnimator* a = animator.get();
      if (!a || !weapon) return;
      a->SetInteger(T::Weapon, static_cast<int>(weapon->Info().type));
      a->Trigger(T::ChangeWeapon);
      a->ChangeSlot(T::Weapon, weapon->Info().basicWeaponName);
    });
  if (combat::SkillCaster* c = caster.get()) {
    c->TryCastStarted.Subscribe(this, [this](combat::Skill* skill, bool ok) {
      if (!IsDumbFire(skill, ok)) return;
      if (RoleMovement* m = movement.get()) m->LockRotationForAWhile(DumpFireAnimationInterval);
      PlayAnimation(AnimationType::DumbFire);
    });
    // A reading that succeeds is left alone here; only a broken one returns the figure to idle.
    c->ReadingEnded.Subscribe(this, [this](combat::Skill*, bool succeed) {
      if (!succeed) PlayAnimation(AnimationType::Idle);
    });
  }
  if (RoleMovement* m = movement.get()) {
    m->JumpStarted.Subscribe(this, [this] { PlayAnimation(AnimationType::Jump); });
    m->JumpStopped.Subscribe(this, [this] { PlayAnimation(AnimationType::Idle); });
    m->FlashStarted.Subscribe(this, [this] { PlayAnimation(AnimationType::Flash); });
    m->SprintStarted.Subscribe(this, [this] { PlayAnimation(AnimationType::Sprint); });
    m->SprintStopped.Subscribe(this, [this] { PlayAnimation(AnimationType::Idle); });
  }
}

// Not a pure test: a true answer also records the time, so it must be asked once per refused cast.
// It needs a refused weapon skill that allows dumb fire, is off cooldown, and has an enabled
// caster.
bool RoleAnimationController::IsDumbFire(const combat::Skill* skill, bool ok) {
  if (ok || !skill) return false;
  auto* info = dynamic_cast<const combat::WeaponSkillInfo*>(skill->Info());
  combat::SkillCaster* c = caster.get();
  if (!info || !info->canDumbFire || !c || !c->IsEnabled() || skill->CDPercent() > 0) return false;
  float now = static_cast<float>(context().time().time);
  // The bound is strict. From the initial -0.7 a shot at time 0 is still refused and one at 0.1
  // passes; the next must then come later than 0.8.
  if (now <= lastDumpFireAnimationTime + DumpFireAnimationInterval) return false;
  lastDumpFireAnimationTime = now;
  return true;
}

// The destroy count alone is not enough: animator and movement are public and can be pointed
// elsewhere without anything being destroyed, so their bits are compared as well.
bool RoleAnimationController::KeptHolds() const {
  const Kept& k = kept_;
  if (k.stamp != *k.destroyed + 1) return false;
  if (!engine::SameBits(k.animatorFrom, animator) || !engine::SameBits(k.movementFrom, movement)) return false;
  // The movement is live while the count stands; its agent handle is read on its own line.
  return !k.movement || engine::SameBits(k.agentFrom, k.movement->agentRef());
}

// Stores each handle next to the pointer read from it, so that KeptHolds can tell later whether
// the pointer still belongs to the handle.
void RoleAnimationController::Keep() {
  Kept& k = kept_;
  k.animatorFrom = animator;
  k.movementFrom = movement;
  k.animator = animator.get();
  k.movement = movement.get();
  k.agentFrom = k.movement ? k.movement->agentRef() : engine::Ref<engine::NavMeshAgent>();
  k.agent = k.agentFrom.get();
  // The count plus one, so 0 stays free for "read again"; before Awake, with no count to watch,
  // nothing is kept beyond the call.
  k.stamp = k.destroyed != &kNotCounted ? *k.destroyed + 1 : 0;
}

void RoleAnimationController::Update() {
  if (!KeptHolds()) Keep();
  RoleAnimator* a = kept_.animator;
  RoleMovement* m = kept_.movement;
  if (!a || !m) return;
  // RoleMovement::Velocity with the agent in hand; the flights' states ask it.
  engine::Vector3 v;
  // In the normal state the agent's velocity is read directly from the kept pointer; other states
  // go through the movement.
  if (m->state() == RoleMovement::State::Normal) {
    if (engine::NavMeshAgent* agent = kept_.agent) v = agent->velocity();
  } else {
    v = m->Velocity();
  }
  // Only moving or standing is passed on, not how fast: a velocity of (3, 0, 4) has the square 25
  // and gives 1. As SetFloat drops repeats, the hook runs just when the role starts or stops.
  a->SetFloat(RoleAnimator::Type::Speed, v.sqrMagnitude() > 0 ? 1.0f : 0.0f);  // no root to tell moving
}

void RoleAnimationController::PlayAnimation(AnimationType type, float speed) {
  RoleAnimator* a = animator.get();
  if (!a) return;
  if (RoleState* s = state.get(); s && s->IsStopAnimation()) return;
  // Fired even when the same animation plays again. A second GetHit in a row leaves AnimationSpeed
  // at 1 and Animation at 301, so neither hook runs and this trigger is the only sign of the
  // replay.
  a->Trigger(RoleAnimator::Type::PlayAnimation);
  a->SetFloat(RoleAnimator::Type::AnimationSpeed, speed);
  a->SetInteger(RoleAnimator::Type::Animation, static_cast<int>(type));
}

void RoleAnimationController::Trigger(RoleAnimator::Type type) {
  if (RoleAnimator* a = animator.get()) a->Trigger(type);
}

}  // namespace match
