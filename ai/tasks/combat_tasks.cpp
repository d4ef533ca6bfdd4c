/*
 * Lets a behaviour tree drive a bot's fighting: actions shoot, dig and swap weapons over several
 * updates, and conditions answer within one. Targets come from the bot's perception, and shots go
 * out through the role's weapon manager, with the skill caster telling when one may start and when
 * it has ended. The actions choose their target or weapon once in OnStart and keep it, so OnUpdate
 * depends on OnStart having run first. OnStart cannot return a status, so a failed choice is
 * stored and reported by the first update. Shoot reuses the test of CanShoot, and Shoot and
 * NeedEscape share one weapon check with it.
 */
#include "ai/tasks/combat_tasks.h"

#include <cmath>

#include "combat/bullet/bullet_info.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_extersion.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/random.h"
#include "engine/math/quaternion.h"
#include "engine/physics/physics_world.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/game/game_manager.h"
#include "match/role/role_extersion.h"
#include "world/scene_objects/scene_object_base.h"

namespace ai {

using engine::Vector3;
using engine::bt::Status;
using foundation::EntityExtersion;
using match::Role;

namespace {
constexpr engine::EnumName<Dig::TargetType> kDigTargets[] = {{"SceneObject", Dig::TargetType::SceneObject},
                                                            {"SceneObjectByMask", Dig::TargetType::SceneObjectByMask},
                                                            {"SceneObjectList", Dig::TargetType::SceneObjectList}};
constexpr engine::EnumName<CanDoLineShootToTarget::TargetType> kLineTargets[] = {
    {"NearestHostileEntity", CanDoLineShootToTarget::TargetType::NearestHostileEntity},
    {"NearestHostileRole", CanDoLineShootToTarget::TargetType::NearestHostileRole},
    {"NearestHostileSceneObject", CanDoLineShootToTarget::TargetType::NearestHostileSceneObject}};
constexpr engine::EnumName<HasTarget::TargetType> kHasTargets[] = {
    {"NearestHostileRoleInSight", HasTarget::TargetType::NearestHostileRoleInSight},
    {"NearestHostileSceneObjectInSight", HasTarget::TargetType::NearestHostileSceneObjectInSight},
    {"NearestHostileEntityInSight", HasTarget::TargetType::NearestHostileEntityInSight}};
constexpr engine::EnumName<combat::DamageLevel> kDamageLevels[] = {
    {"Level1", combat::DamageLevel::Level1}, {"Level2", combat::DamageLevel::Level2}, {"Level3", combat::DamageLevel::Level3}};

float Now(const engine::bt::Task& t) { return static_cast<float>(t.now()); }

Role* RoleOfEntity(foundation::Entity* e) { return e ? e->node().GetComponent<Role>() : nullptr; }

// A missing role or health counts as 0, so it compares as the weakest possible and falls below any
// positive threshold.
float HealthSum(const Role* r) { return r && r->health() ? r->health()->AllPercent() : 0; }

combat::Skill* ShootSkillOf(const Role* r) {
  combat::WeaponManager* wm = r ? r->weaponManager() : nullptr;
  combat::Weapon* w = wm ? wm->CurrentWeapon() : nullptr;
  return w ? w->ShootSkill() : nullptr;
}

// False when the weapon, its shoot skill or the caster is missing, so whoever waits on this keeps
// waiting instead of failing.
bool CanCastShoot(const Role* r) {
  combat::Skill* s = ShootSkillOf(r);
  combat::SkillCaster* c = r ? r->caster() : nullptr;
  return s && c && c->CanCast(s, false);
}

bool IsCasting(const Role* r) { return r && r->caster() && r->caster()->IsCasting(); }

bool Gone(const engine::Component* c) { return foundation::SceneNodeExtension::IsDestroyed(c); }
}  // namespace

// Looks through all the slots, not just the weapon in hand, so it can be true while the current
// weapon is a poor one; Shoot swaps weapons for that case.
bool HasAttackableWeapon(const Role* role) {
  combat::WeaponManager* wm = role ? role->weaponManager() : nullptr;
  return wm && combat::WeaponExtersion::HasAttackableWeapon(combat::WeaponExtersion::SlotsOf(*wm));
}

// ---------------------------------------------------------------- Shoot

void Shoot::OnStart() {
  foundation::Entity* t = nullptr;
  state_ = env() && CanShoot::IsSucceed(*env(), t) ? State::Start : State::Failure;
  target_ = t;
}

// Makes one state step per update, and each step returns Running, even the one that reaches
// Success. Without a swap the earliest Success is therefore the fourth update: start, fire, cast
// ended, report. Only the swap has a deadline; the other two waits last as long as the caster
// makes them.
Status Shoot::OnUpdate() {
  Role* r = role();
  switch (state_) {
    case State::Start: {
      combat::WeaponManager* wm = r ? r->weaponManager() : nullptr;
      const combat::WeaponInfo* cur = wm ? wm->CurrentWeaponInfo() : nullptr;
      // Swaps only from empty hands or a Level1 weapon. A Level2 weapon in hand is kept even if a
      // Level3 one is carried, which spares the bot the swap delay.
      if (wm && (!cur || cur->attackDamageLevel == combat::DamageLevel::Level1) && HasAttackableWeapon(r)) {
        combat::WeaponExtersion::ChangeToHighestDamageWeapon(*wm, false);
        changeWeaponEndTime_ = Now(*this) + ChangeWeaponTime;
        state_ = State::ChangeWeapon;
      } else {
        state_ = State::WaitShootReady;
      }
      return Status::Running;
    }
    case State::ChangeWeapon:
      if (Now(*this) >= changeWeaponEndTime_) state_ = State::WaitShootReady;
      return Status::Running;
    case State::WaitShootReady:
      if (CanCastShoot(r)) {
        ShootAtTarget();
        // The state moves on even if ShootAtTarget fired nothing. The next update then finds no
        // cast running, so Success means the sequence ended, not that a shot was made or hit.
        state_ = State::WaitShootEnd;
      }
      return Status::Running;
    case State::WaitShootEnd:
      if (!IsCasting(r)) state_ = State::Success;
      return Status::Running;
    case State::Success: return Status::Success;
    case State::Failure: return Status::Failure;
  }
  context().logger().Error(engine::Format("Unknown State [{0}]", static_cast<int>(state_)));
  return Status::Failure;
}

void Shoot::ShootAtTarget() {
  Role* r = role();
  combat::WeaponManager* wm = r ? r->weaponManager() : nullptr;
  foundation::Entity* t = target_.get();
  if (!wm || !t) return;  // a target destroyed since the start gets no shot
  // The level's shoot type applies to roles only; a target without a role, such as a scene object,
  // gets the plain shot.
  Role* tr = RoleOfEntity(t);
  if (!tr) {
    wm->Shoot(true);
    return;
  }
  if (match::RoleExtersion::IsDead(tr)) return;
  const RoleAIData* data = env() ? env()->AIData : nullptr;
  const RoleAIShootType type = data ? data->shootType : RoleAIShootType::Auto;
  // Missing level data also makes the type Auto, which ignores the angle, so the 30 here never
  // affects a shot.
  const int degree = data ? data->randomShootDegree : 30;
  switch (type) {
    case RoleAIShootType::Auto: wm->Shoot(true); break;
    case RoleAIShootType::Predict: wm->Shoot(CalPredictShootPosition(*r, *tr), true); break;
    case RoleAIShootType::Random: wm->Shoot(CalRandomShootPosition(*r, *tr, degree), true); break;
    case RoleAIShootType::PredictOrRandom:
      // Choose indexes arrays with the same Range, so its upper end is excluded: 0 to 49 out of 0
      // to 99 predicts, an even split.
      if (context().random().Range(0, 100) < 50)
        wm->Shoot(CalPredictShootPosition(*r, *tr), true);
      else
        wm->Shoot(CalRandomShootPosition(*r, *tr, degree), true);
      break;
  }
}

// Aims where the target will be when the bullet arrives, assuming it keeps its present velocity. A
// target standing still, or a bullet without a usable speed, gets the target's current position.
Vector3 Shoot::CalPredictShootPosition(const Role& from, const Role& to) {
  const Vector3 target = to.node().position();
  match::RoleMovement* mv = to.movement();
  if (!mv || mv->IsMoveStopped()) return target;
  combat::WeaponManager* wm = from.weaponManager();
  combat::Weapon* w = wm ? wm->CurrentWeapon() : nullptr;
  const combat::BulletInfo* bullet = w ? combat::WeaponExtersion::GetBulletInfo(*w) : nullptr;
  const float speed = bullet ? bullet->Speed() : 0;
  // A bullet that does not fly (or flies at an unusable speed) cannot lead its target.
  if (!(speed > 0) || !std::isfinite(speed)) return target;
  Vector3 a = from.node().position(), b = target;
  a.y = 0;
  b.y = 0;
  // The bullet starts this far out from the shooter, so that stretch is taken off the flight. The
  // weapon is known to exist here, because a positive speed can only have come from its bullet.
  Vector3 offset = combat::WeaponExtersion::GetShootOffset(*w);
  offset.y = 0;
  const float d = Vector3::Distance(a, b);
  const combat::Skill* skill = w->ShootSkill();
  const float reading = skill ? skill->ReadingTotalTime() : 0;
  // Time until impact is flight plus the skill's reading time, during which the target also moves.
  // At distance 10, offset 1, speed 20 and reading 0.3 this gives 9 / 20 + 0.3 = 0.75, so a target
  // moving at 4 is led by 3.
  const float t = (d - offset.magnitude()) / speed + reading;
  return b + mv->Velocity() * t;
}

// Turns the line to the target about the vertical axis and keeps its length. With the target 10
// ahead and an angle of 30 degrees, the aim point lies 5 to the side and about 8.66 forward.
Vector3 Shoot::CalRandomShootPosition(const Role& from, const Role& to, int randomShootDegree) {
  engine::Context& ctx = from.context();
  const int deg = std::abs(randomShootDegree);
  // The sign of the setting does not matter: 30 and -30 both draw whole degrees from -30 to 29.
  // Zero aims straight and draws no random number.
  const float angle = deg > 0 ? static_cast<float>(ctx.random().Range(-deg, deg)) : 0.0f;
  const Vector3 a = from.node().position();
  return a + engine::Quaternion::AngleAxis(angle, Vector3::up()) * (to.node().position() - a);
}

// ---------------------------------------------------------------- Dig

void Dig::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "targetType", targetType, kDigTargets, loader);
  ReadTaskAsset(f, "sceneObjectInfo", sceneObjectInfo, loader);
  ReadTaskAssetList(f, "sceneObjectInfoList", sceneObjectInfoList, loader);
  ReadMaskList(f, "masks", masks, loader);
  loader.Read(f, "isHostile", isHostile);
  loader.Read(f, "ignoreAlly", ignoreAlly);
  loader.Read(f, "timeout", timeout);
}

void Dig::OnStart() {
  world::SceneObjectBase* t = nullptr;
  if (RoleAIEnv* e = env()) {
    switch (targetType) {
      case TargetType::SceneObject: t = e->GetNearestSceneObject(sceneObjectInfo, ignoreAlly); break;
      case TargetType::SceneObjectByMask: t = e->GetNearestSceneObject(masks, isHostile); break;
      case TargetType::SceneObjectList: t = e->GetNearestSceneObject(sceneObjectInfoList, ignoreAlly); break;
      // The target stays null for an unknown type, so the task goes to Fail below like any search
      // that found nothing.
      default: context().logger().Error(engine::Format("Unknown TargetType {0}", static_cast<int>(targetType)));
    }
  }
  target_ = t;
  timeoutTime_ = Now(*this) + timeout;
  if (t) {
    state_ = State::Digging;
    // Swapped once, with no wait: the first update already shoots, unlike Shoot, which allows time
    // for the change.
    if (combat::WeaponManager* wm = role() ? role()->weaponManager() : nullptr)
      combat::WeaponExtersion::ChangeToHighestDamageWeapon(*wm, true);
  } else {
    state_ = State::Fail;
  }
}

Status Dig::OnUpdate() {
  switch (state_) {
    case State::Finished: return Status::Success;
    case State::Fail: return Status::Failure;
    case State::Digging: {
      world::SceneObjectBase* t = target_.get();
      // Tested before the timeout, so a piece that is gone by the last update still counts as
      // success, whoever destroyed it. It must also come before the shot below, which dereferences
      // the piece.
      if (Gone(t)) {
        state_ = State::Finished;
        return Status::Success;
      }
      if (Now(*this) > timeoutTime_) {
        state_ = State::Fail;
        return Status::Failure;
      }
      // Fires anew on each update at the piece's current position. Without a weapon manager
      // nothing is fired and the task runs on until the piece is gone or time is up.
      if (combat::WeaponManager* wm = role() ? role()->weaponManager() : nullptr) wm->Shoot(t->node().position(), false);
      return Status::Running;
    }
  }
  context().logger().Error(engine::Format("Unknown state [{0}]", static_cast<int>(state_)));
  return Status::Failure;
}

// ---------------------------------------------------------------- ChangeWeapon

void ChangeWeapon::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskAssetList(f, "weaponItems", weaponItems, loader);
  loader.Read(f, "randomSelect", randomSelect);
  loader.Read(f, "changeToDigAxe", changeToDigAxe);
}

// Prefers the configured items the role can use right now, and falls back to the strongest weapons
// in its slots when there are none. Without randomSelect the list order is the priority: if only
// the second and third items are usable, the second wins; with it, either may be drawn.
const combat::WeaponInfo* ChangeWeapon::Choose() {
  Role* r = role();
  combat::WeaponManager* wm = r ? r->weaponManager() : nullptr;
  if (!wm) return nullptr;
  std::array<const combat::WeaponInfo*, 4> ok{};
  int n = 0;
  if (world::InventoryManager* inv = r->inventoryManager())
    for (const world::WeaponItemInfo* item : weaponItems) {
      // The candidate array holds four, so this check has to precede the write; usable items after
      // the fourth are not considered.
      if (n >= 4) break;
      if (item && item->Weapon() && world::InventoryExtersion::CanStartUse(*inv, item, true)) ok[static_cast<size_t>(n++)] = item->Weapon();
    }
  if (n > 0) return ok[static_cast<size_t>(randomSelect ? context().random().Range(0, n) : 0)];
  auto best = combat::WeaponExtersion::GetHighesetDamageWeaponItems(combat::WeaponExtersion::SlotsOf(*wm), changeToDigAxe);
  // Both the index 0 and the random draw below need at least one entry.
  if (best.empty()) return nullptr;
  return best[static_cast<size_t>(randomSelect ? context().random().Range(0, static_cast<int>(best.size())) : 0)];
}

void ChangeWeapon::OnStart() {
  // Cleared on each start so that a rerun does not inherit the earlier outcome.
  changeSucceed_ = false;
  changeWaitEndTime_ = 0;
  const combat::WeaponInfo* w = Choose();
  Role* r = role();
  combat::WeaponManager* wm = r ? r->weaponManager() : nullptr;
  if (!w || !wm) return;
  // Already in hand: the wait end stays 0, so the first update succeeds without the swap delay.
  if (wm->CurrentWeaponInfo() == w) {
    changeSucceed_ = true;
    return;
  }
  // A configured item may be usable while its weapon sits in no slot. Nothing is changed then, and
  // the first update reports failure.
  if (combat::WeaponExtersion::HasWeapon(combat::WeaponExtersion::SlotsOf(*wm), w)) {
    combat::WeaponExtersion::ChangeWeapon(*wm, w);
    changeSucceed_ = true;
    changeWaitEndTime_ = Now(*this) + ChangeWaitTime;
  }
}

Status ChangeWeapon::OnUpdate() {
  if (!changeSucceed_) return Status::Failure;
  return Now(*this) >= changeWaitEndTime_ ? Status::Success : Status::Running;
}

// ---------------------------------------------------------------- waits

Status WaitWeaponCast::OnUpdate() { return CanCastShoot(role()) ? Status::Success : Status::Running; }
// Without a role or caster nothing is being cast, so this wait ends at once, whereas
// WaitWeaponCast would keep running.
Status WaitCastReading::OnUpdate() { return IsCasting(role()) ? Status::Running : Status::Success; }

// ---------------------------------------------------------------- conditionals

bool CanShoot::IsSucceed(RoleAIEnv& env, foundation::Entity*& target) {
  // The target is written even when the result is false, so callers may rely on it only after
  // true. Shoot stores it either way, but its Failure state never reads it.
  target = env.NearestHostileEntity();
  return target && !Gone(target) && HasAttackableWeapon(env.role());
}

Status CanShoot::OnUpdate() {
  foundation::Entity* t = nullptr;
  return env() && IsSucceed(*env(), t) ? Status::Success : Status::Failure;
}

// In the open the decision rests on health; in grass it becomes an ambush that ignores health and
// needs the bot to be unseen and the enemy near.
Status CanStartAttackRole::OnUpdate() {
  Role* self = role();
  RoleAIEnv* e = env();
  Role* enemy = e ? e->NearestHostileRoleInSight() : nullptr;
  if (!self || !enemy) return Status::Failure;
  const bool inGrass = self->visibility() && self->visibility()->IsInGrass();
  if (!inGrass) {
    // Enough health attacks regardless of the enemy; below the threshold the bot must be at least
    // as healthy as its enemy. With 0.5, a bot at 0.4 attacks an enemy at 0.3 or 0.4 but not one
    // at 0.6.
    const float threshold = e->AIData ? e->AIData->defencePercentToEscape : 0.5f;
    if (HealthSum(self) >= threshold) return Status::Success;
    return HealthSum(self) >= HealthSum(enemy) ? Status::Success : Status::Failure;
  }
  if (EntityExtersion::CanSee(enemy->entity(), self->entity(), true)) return Status::Failure;
  // The limit is exclusive: an enemy at exactly 6 is too far for the ambush.
  return Vector3::Distance(self->node().position(), enemy->node().position()) < 6 ? Status::Success : Status::Failure;
}

// The health floor of 0.3 is fixed and inclusive, and does not depend on the bot's level as the
// one for roles does. Missing health counts as 0 and fails.
Status CanStartAttackSceneObject::OnUpdate() {
  RoleAIEnv* e = env();
  return e && e->NearestHostileSceneObject() && HealthSum(role()) >= 0.3f ? Status::Success : Status::Failure;
}

void CanDoLineShootToTarget::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "targetType", targetType, kLineTargets, loader);
  loader.ReadLayerMask(f, "targetLayerMask", targetLayerMask);
  loader.Read(f, "offest", offest);
}

Status CanDoLineShootToTarget::OnUpdate() {
  RoleAIEnv* e = env();
  Role* self = role();
  if (!e || !self) return Status::Failure;
  foundation::Entity* t = nullptr;
  switch (targetType) {
    case TargetType::NearestHostileEntity: t = e->NearestHostileEntity(); break;
    case TargetType::NearestHostileRole: {
      Role* r = e->NearestHostileRoleInSight();
      t = r ? r->entity() : nullptr;
      break;
    }
    case TargetType::NearestHostileSceneObject: {
      world::SceneObjectBase* s = e->NearestHostileSceneObject();
      t = s ? s->entity() : nullptr;
      break;
    }
    default: context().logger().Error(engine::Format("Unknown target type [{0}]", static_cast<int>(targetType)));
  }
  // Also catches an unknown target type, which was logged above and left the target null.
  if (!t || Gone(t)) return Status::Failure;
  const Vector3 from = self->node().position();
  const Vector3 delta = t->node().position() - from;
  const float dist = delta.magnitude();
  // Standing on the target's position leaves no direction to cast in, and the division below would
  // be by zero.
  if (dist <= 0) return Status::Success;
  engine::RaycastHit hit;
  // The offset moves only the origin, so the ray runs parallel to the line between the two
  // positions. With an offset of (0, 1, 0) and a target 5 away on level ground, it travels 5 units
  // at a height of 1. No hit means a clear line, so the target itself need not be in the mask.
  if (!engine::Physics::World(context()).Raycast(engine::Ray(from + offest, delta / dist), hit, dist, targetLayerMask))
    return Status::Success;
  // If something is hit, it has to belong to the target's own entity; anything else in the way
  // blocks the shot.
  return foundation::SceneNodeExtension::GetEntity(hit.node()) == t ? Status::Success : Status::Failure;
}

void HasTarget::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "role", role);
  ReadTaskEnum(f, "targetType", targetType, kHasTargets, loader);
}

Status HasTarget::OnUpdate() {
  Role* r = SharedRoleOf(*this, role);
  // Perception is taken from the chosen role, not from the node, because the variable may name a
  // different role than the one running the tree.
  RoleAIEnv* e = r ? r->aiEnv() : nullptr;
  if (!e) return Status::Failure;
  const engine::Component* c = nullptr;
  switch (targetType) {
    case TargetType::NearestHostileRoleInSight: c = e->NearestHostileRoleInSight(); break;
    case TargetType::NearestHostileSceneObjectInSight: c = e->NearestHostileSceneObject(); break;
    case TargetType::NearestHostileEntityInSight: c = e->NearestHostileEntity(); break;
    default:
      context().logger().Info(engine::Format("Unknown targetType {0}", static_cast<int>(targetType)));
      return Status::Failure;
  }
  return c && !Gone(c) ? Status::Success : Status::Failure;
}

void HasWeapon::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "role", role);
  ReadTaskEnum(f, "minAttackDamageLevel", minAttackDamageLevel, kDamageLevels, loader);
  ReadTaskEnum(f, "minDigDamageLevel", minDigDamageLevel, kDamageLevels, loader);
  ReadTaskEnum(f, "minQuality", minQuality, world::kItemQualityNames, loader);
}

Status HasWeapon::OnUpdate() {
  Role* r = SharedRoleOf(*this, role);
  combat::WeaponManager* wm = r ? r->weaponManager() : nullptr;
  if (!wm) return Status::Failure;
  // Searches the slots rather than the hand, with all three minimums applied in one query, so they
  // are not met by separate weapons.
  return combat::WeaponExtersion::GetWeapon(combat::WeaponExtersion::SlotsOf(*wm), minAttackDamageLevel, minDigDamageLevel,
                                            minQuality)
             ? Status::Success
             : Status::Failure;
}

void IsEquipedWeapon::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "role", role);
  ReadTaskAssetList(f, "weapons", weapons, loader);
  ReadTaskEnum(f, "quality", quality, world::kItemQualityNames, loader);
}

Status IsEquipedWeapon::OnUpdate() {
  Role* r = SharedRoleOf(*this, role);
  combat::WeaponManager* wm = r ? r->weaponManager() : nullptr;
  if (!wm) return Status::Failure;
  // The quality counts only when the list is empty. Paths that could not be resolved were dropped
  // at load, so a list made up entirely of those also ends in the quality test.
  const bool ok = !weapons.empty() ? combat::WeaponExtersion::HasEquippedWeapon(*wm, weapons)
                                   : combat::WeaponExtersion::HasEquippedWeapon(*wm, quality);
  return ok ? Status::Success : Status::Failure;
}

void NeedEscape::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "defencePercentForHostileSceneObject", defencePercentForHostileSceneObject);
}

// The order of the checks matters: each one settles the answer for its case, and the health
// comparison is reached only by an armed bot that faces a role which can see it or meets it
// outside grass.
Status NeedEscape::OnUpdate() {
  RoleAIEnv* e = env();
  Role* self = role();
  if (!e || !self) return Status::Failure;
  foundation::Entity* h = e->NearestHostileEntity();
  if (!h || Gone(h)) return Status::Failure;
  // Comes before the game-start check, so an unarmed bot flees from a hostile even while the match
  // has not begun.
  if (!HasAttackableWeapon(self)) return Status::Success;
  if (match::GameManager* gm = match::GameManager::Instance(&context()); gm && !gm->IsStart()) return Status::Failure;
  Role* hr = RoleOfEntity(h);
  // A scene object has no health to weigh against, so only the bot's own health decides, with a
  // threshold from the tree data.
  if (!hr) return HealthSum(self) < defencePercentForHostileSceneObject ? Status::Success : Status::Failure;
  const bool inGrass = self->visibility() && self->visibility()->IsInGrass();
  if (inGrass && !EntityExtersion::CanSee(h, self->entity(), true)) return Status::Failure;
  const float threshold = e->AIData ? e->AIData->defencePercentToEscape : 0.5f;
  if (!(HealthSum(self) < threshold)) return Status::Failure;
  // Fleeing needs both low health and a strictly healthier enemy. With a threshold of 0.5, a bot
  // at 0.4 flees from 0.6 but stands against 0.4. For the same enemy in the open, this is the
  // exact opposite of the health rule in CanStartAttackRole, so the two do not both hold.
  return HealthSum(hr) > HealthSum(self) ? Status::Success : Status::Failure;
}

Status IsAttacked::OnUpdate() { return env() && env()->IsUnderAttack() ? Status::Success : Status::Failure; }

}  // namespace ai
