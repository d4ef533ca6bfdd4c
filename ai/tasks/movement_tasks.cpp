/*
 * Runs behaviour-tree tasks that walk or dig a role to a target point, halt it, or make it wait.
 * OnStart picks the target and sets deadlines in engine time; OnUpdate then polls once per tick
 * and reports Running, Success or Failure. The digging tasks are small state machines in which
 * walking and shooting take turns, and their NextMove chooses the next leg. A missing target is
 * passed around as Helper::InValidPos, so positions are tested with IsValidPos before use.
 * MoveToPosition also remembers recently issued points, so it does not repeat one within
 * minInterval.
 */
#include "ai/tasks/movement_tasks.h"

#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_extersion.h"
#include "engine/core/random.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/geometry.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role_extersion.h"
#include "world/objects/chest.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/scene_objects/scene_object_base.h"

namespace ai {

using engine::Vector3;
using engine::bt::Status;
using foundation::Helper;
using match::Role;

namespace {
// Used in both directions: Load and ReadMoveType turn data names into values, and MoveTypeName
// turns values into names. An enum value without a row here still runs, but MoveTypeName gives
// only its number.
constexpr engine::EnumName<MoveToPosition::MoveType> kMoveTypes[] = {
    {"Random", MoveToPosition::MoveType::Random},
    {"Escape", MoveToPosition::MoveType::Escape},
    {"NearestGrass", MoveToPosition::MoveType::NearestGrass},
    {"NearestEnemy", MoveToPosition::MoveType::NearestEnemy},
    {"NearestItem", MoveToPosition::MoveType::NearestItem},
    {"Fan", MoveToPosition::MoveType::Fan},
    {"PoisonCircle", MoveToPosition::MoveType::PoisonCircle},
    {"NearestWeapon", MoveToPosition::MoveType::NearestWeapon},
    {"NearestRes", MoveToPosition::MoveType::NearestRes},
    {"NearestItemOrRes", MoveToPosition::MoveType::NearestItemOrRes},
    {"PickableItemOrRes", MoveToPosition::MoveType::PickableItemOrRes},
    {"NearestHpRecoverItem", MoveToPosition::MoveType::NearestHpRecoverItem},
    {"NearestShieldRecoverItem", MoveToPosition::MoveType::NearestShieldRecoverItem},
    {"NearestSceneObject", MoveToPosition::MoveType::NearestSceneObject},
    {"NearestSceneObjectByMask", MoveToPosition::MoveType::NearestSceneObjectByMask},
    {"Ally", MoveToPosition::MoveType::Ally},
    {"NearestSceneObjectList", MoveToPosition::MoveType::NearestSceneObjectList},
    {"PoisonCircleSafeArea", MoveToPosition::MoveType::PoisonCircleSafeArea}};
constexpr engine::EnumName<DigToPosition::MoveType> kDigMoveTypes[] = {
    {"NearestPickableChest", DigToPosition::MoveType::NearestPickableChest},
    {"NearestPickableItemOrRes", DigToPosition::MoveType::NearestPickableItemOrRes}};
// DigToPosition2 numbers its types from 1 and DigToPosition from 0, so the same number means
// different things: 1 is NearestChestInMap here and NearestPickableItemOrRes there.
constexpr engine::EnumName<DigToPosition2::MoveType> kDig2MoveTypes[] = {
    {"NearestChestInMap", DigToPosition2::MoveType::NearestChestInMap},
    {"NearestPickableObject", DigToPosition2::MoveType::NearestPickableObject},
    {"NearestChestInSight", DigToPosition2::MoveType::NearestChestInSight},
    {"NearestBigChest", DigToPosition2::MoveType::NearestBigChest}};
constexpr engine::EnumName<Idle::Type> kIdleTypes[] = {{"Move", Idle::Type::Move},
                                                      {"Shoot", Idle::Type::Shoot},
                                                      {"BuildBaisc", Idle::Type::BuildBaisc},
                                                      {"BuildExtra", Idle::Type::BuildExtra},
                                                      {"HideInGrass", Idle::Type::HideInGrass}};

float Now(const engine::bt::Task& t) { return static_cast<float>(t.now()); }

// Folds null and destroyed objects into InValidPos, so callers can pass a perception result
// straight in and test only the position.
template <class T>
Vector3 PosOf(const T* c) {
  return c && !foundation::SceneNodeExtension::IsDestroyed(c) ? c->node().position() : Helper::InValidPos;
}
Vector3 PosOfNode(const engine::Node* n) {
  return n && !foundation::SceneNodeExtension::IsDestroyed(n) ? n->position() : Helper::InValidPos;
}

float Dist(Vector3 a, Vector3 b) { return Vector3::Distance(a, b); }

// Of two candidate points, the one nearer to `from` (the first only when strictly nearer).
Vector3 Nearer(Vector3 from, Vector3 first, Vector3 second) {
  return Dist(from, first) < Dist(from, second) ? first : second;
}

// Falls back to 0.5 when the role has no AI data, so a move still gets a start delay.
float MoveInterval(RoleAIEnv* env) { return env && env->AIData ? env->AIData->moveInterval : 0.5f; }
}  // namespace

void MoveToPosition::ReadMoveType(const engine::Json& f, const char* key, MoveType& out, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, key, out, kMoveTypes, loader);
}

// A linear search of the table; a value with no row comes back as its number in text.
std::string MoveToPosition::MoveTypeName(MoveType t) {
  for (const auto& n : kMoveTypes)
    if (n.value == t) return std::string(n.name);
  return std::to_string(static_cast<int>(t));
}

// ---------------------------------------------------------------- MoveToPosition

void MoveToPosition::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "sharedRole", sharedRole);
  ReadTaskEnum(f, "moveType", moveType, kMoveTypes, loader);
  loader.Read(f, "minInterval", minInterval);
  loader.Read(f, "isForce", isForce);
  loader.Read(f, "timeOutMin", timeOutMin);
  loader.Read(f, "timeOutMax", timeOutMax);
  loader.Read(f, "timeOutToSuccess", timeOutToSuccess);
  ReadTaskAsset(f, "sceneObjectInfo", sceneObjectInfo, loader);
  ReadTaskAssetList(f, "sceneObjectInfoList", sceneObjectInfoList, loader);
  ReadMaskList(f, "sceneObjectMasks", sceneObjectMasks, loader);
  loader.Read(f, "isHostile", isHostile);
  loader.Read(f, "ignoreAlly", ignoreAlly);
  loader.Read(f, "distanceFromTarget", distanceFromTarget);
  // Checked only after both limits are read. Loading goes on after the report, and OnStart then
  // uses timeOutMin for both ends: 10 and 5 give a time-out of exactly 10.
  if (timeOutMax < timeOutMin) loader.Error("timeOutMax", "below timeOutMin");
}

// Only asks perception for a point; no move is issued here. The point is raw: OnStart still
// applies distanceFromTarget and looks for a legal position near it.
Vector3 MoveToPosition::TargetPoint(Role& role, RoleAIEnv& env) {
  const Vector3 self = role.node().position();
  switch (moveType) {
    case MoveType::Random: return env.RandomLeagalMovePosition();
    case MoveType::Escape: return env.EscapePosition();
    case MoveType::NearestGrass: return env.NearestGrassPosition();
    case MoveType::NearestEnemy: return PosOf(env.NearestHostileRoleInSight());
    case MoveType::NearestItem: return env.NearestItemPosition();
    case MoveType::Fan: return env.FanMovePosition();
    case MoveType::PoisonCircle: return env.MovePositionToPoisonCircle();
    case MoveType::NearestWeapon: return env.NearestWeaponPosition();
    case MoveType::NearestRes: return env.NearestResItemPostion();
    case MoveType::NearestItemOrRes: {
      const Vector3 i = env.NearestItemPosition(), r = env.NearestResItemPostion();
      // An item counts only when its position is both valid and safe. If the resource also passes
      // both tests, the nearer of the two wins, and a tie goes to the resource.
      const bool iCounts = Helper::IsValidPos(i) && env.IsSafe(i);
      if (iCounts && Helper::IsValidPos(r) && env.IsSafe(r)) return Nearer(self, i, r);
      return iCounts ? i : r;
    }
    case MoveType::PickableItemOrRes: return PosOfNode(env.PickableSceneNode());
    case MoveType::NearestHpRecoverItem: return PosOf(env.NearestHpRecoverableItem());
    case MoveType::NearestShieldRecoverItem: return PosOf(env.NearestShieldRecoverableItem());
    case MoveType::NearestSceneObject: return PosOf(env.GetNearestSceneObject(sceneObjectInfo, ignoreAlly));
    case MoveType::NearestSceneObjectByMask: return PosOf(env.GetNearestSceneObject(sceneObjectMasks, isHostile));
    case MoveType::Ally: {
      Role* ally = match::RoleExtersion::GetAlly(&role);
      // An ally 10 units away or closer gives no point, so the task fails at start instead of
      // walking up to someone already near.
      if (ally && Dist(ally->node().position(), self) > 10) return ally->node().position();
      return Helper::InValidPos;
    }
    case MoveType::NearestSceneObjectList: return PosOf(env.GetNearestSceneObject(sceneObjectInfoList, ignoreAlly));
    case MoveType::PoisonCircleSafeArea: return env.RandomMovePositionToPoisonCircleSafe();
  }
  // Reached only when moveType holds a value outside the enum, since each case above returns.
  context().logger().Error(engine::Format("Unknown MoveType [{0}]", static_cast<int>(moveType)));
  return Helper::InValidPos;
}

// True when practically the same point was issued less than minInterval ago. The tolerance only
// absorbs rounding, so a point a small step away counts as new.
bool MoveToPosition::IsRecorded(Vector3 p, float now) const {
  for (const Record& r : records_)
    if (now - r.time < minInterval && (r.pos - p).magnitude() < 0.00001f) return true;
  return false;
}

// Appends the move, then drops expired records. Records are in time order, so the scan runs from
// the second newest back to the first expired one and erases it with everything older. With
// minInterval 3 and now 8, times 1, 4, 6 and 8 become 6 and 8. The int index matters: with a
// single record it starts at -1 and the loop is skipped.
void MoveToPosition::AddRecord(Vector3 p, float now) {
  records_.push_back({p, now});
  for (int i = static_cast<int>(records_.size()) - 2; i >= 0; --i)
    if (now - records_[static_cast<size_t>(i)].time >= minInterval) {
      records_.erase(records_.begin(), records_.begin() + i + 1);
      break;
    }
}

// Clears startMoveSucceed_ first, so each early return below makes the next OnUpdate fail at once,
// whatever the previous run left in the other fields.
void MoveToPosition::OnStart() {
  startMoveSucceed_ = false;
  Role* role = SharedRoleOf(*this, sharedRole);
  RoleAIEnv* env = role ? role->aiEnv() : nullptr;
  match::RoleMovement* mv = role ? role->movement() : nullptr;
  if (!env || !mv) return;
  Vector3 p = TargetPoint(*role, *env);
  if (!Helper::IsValidPos(p)) return;
  const Vector3 self = role->node().position();
  // Pulls the target back toward the role so it stops short. With the target 10 away and
  // distanceFromTarget 3, the new point lies 7 from the role. A role already within that distance
  // keeps its own position, which also avoids dividing by a zero length.
  if (distanceFromTarget > 0) {
    const Vector3 back = self - p;
    const float len = back.magnitude();
    p = len <= distanceFromTarget ? self : p + back / len * distanceFromTarget;
  }
  const Vector3 legal = mv->FindLegalMovePosition(p);
  if (!Helper::IsValidPos(legal)) return;
  // The legal point may lie some way from the wanted one. Beyond the role's radius plus 1.5 it no
  // longer serves the target, so the move is refused; a radius of 0.5 allows 2 units.
  if (Dist(legal, p) > match::RoleExtersion::Radius(role) + 1.5f) return;
  const float now = Now(*this);
  if (IsRecorded(legal, now)) return;
  // Comes after all the refusals above, so a move that will not happen does not interrupt what the
  // caster is reading.
  if (isForce)
    if (combat::SkillCaster* c = role->caster()) c->TryStopReading();
  engine::Random& rnd = context().random();
  // The delay varies by 20 percent either way, so 0.5 becomes 0.4 to 0.6. The time-out counts from
  // the end of this delay, not from now.
  moveStartTime_ = now + MoveInterval(env) * rnd.Range(0.8f, 1.2f);
  moveTimeOut_ = moveStartTime_ + rnd.Range(timeOutMin, std::max(timeOutMin, timeOutMax));
  isWaiting_ = true;
  startMoveSucceed_ = true;
  targetPosition_ = legal;
}

Status MoveToPosition::OnUpdate() {
  if (!startMoveSucceed_) return Status::Failure;
  Role* role = SharedRoleOf(*this, sharedRole);
  match::RoleMovement* mv = role ? role->movement() : nullptr;
  // The role is looked up again on each tick rather than kept from OnStart.
  if (!mv) return Status::Failure;  // the role went while the move ran
  const float now = Now(*this);
  // The move is issued once, when the delay ends. It is recorded here and not in OnStart, so a run
  // aborted during the delay does not block its point for minInterval. Returning Running leaves
  // the first IsMoveStopped test to a later tick.
  if (isWaiting_) {
    if (now < moveStartTime_) return Status::Running;
    mv->MoveByPosition(targetPosition_);
    AddRecord(targetPosition_, now);
    isWaiting_ = false;
    lastMoveTime_ = now;
    return Status::Running;
  }
  // The ally may have moved since OnStart, so the distance is taken to where it is now and not to
  // targetPosition_. Testing this before IsMoveStopped lets the task succeed while the role is
  // still walking. A lost or dead ally also ends it with success.
  if (moveType == MoveType::Ally) {
    Role* ally = match::RoleExtersion::GetAlly(role);
    if (!ally || match::RoleExtersion::IsDead(ally) || Dist(ally->node().position(), role->node().position()) <= 15)
      return Status::Success;
  }
  // The time-out matters only while the role is still moving; once it has stopped, the distance to
  // the target decides.
  if (!mv->IsMoveStopped()) {
    if (now < moveTimeOut_) return Status::Running;
    return timeOutToSuccess ? Status::Success : Status::Failure;
  }
  // Stopping is not arriving: a role halted more than 0.5 from the target has failed.
  return Dist(role->node().position(), targetPosition_) > 0.5f ? Status::Failure : Status::Success;
}

// ---------------------------------------------------------------- DigToPosition

void DigToPosition::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "moveType", moveType, kDigMoveTypes, loader);
  loader.Read(f, "timeOut", timeOut);
}

// Asks the movement for the next place to dig from and walks to a legal point near it. If either
// lookup fails no move is issued; a role standing still is then seen as stopped in the Move state
// and goes on to shoot.
void DigToPosition::NextMove() {
  match::RoleMovement* mv = role() ? role()->movement() : nullptr;
  if (!mv) return;
  nextMovePositon_ = mv->GetDigMovePosition(targetPosition_);
  if (!Helper::IsValidPos(nextMovePositon_)) return;
  const Vector3 legal = mv->FindLegalMovePosition(nextMovePositon_);
  if (Helper::IsValidPos(legal)) mv->MoveByPosition(legal);
}

void DigToPosition::OnStart() {
  Role* r = role();
  RoleAIEnv* e = env();
  Vector3 t = Helper::InValidPos;
  if (r && e) {
    const Vector3 self = r->node().position();
    switch (moveType) {
      case MoveType::NearestPickableChest: t = PosOf(e->NearestPickableChest()); break;
      case MoveType::NearestPickableItemOrRes: {
        const Vector3 i = e->NearestItemPosition(), rr = e->NearestResItemPostion();
        // With both positions valid the nearer is taken, otherwise whichever is valid. If neither
        // is, the result stays invalid and the task ends as NoTarget.
        if (Helper::IsValidPos(i) && Helper::IsValidPos(rr))
          t = Nearer(self, i, rr);
        else
          t = Helper::IsValidPos(i) ? i : rr;
        break;
      }
      default: break;
    }
  }
  targetPosition_ = t;
  if (!Helper::IsValidPos(t)) {
    state_ = State::NoTarget;
    return;
  }
  // Reached only with a valid target, which needs a role, so r is not null here.
  if (combat::SkillCaster* c = r->caster()) c->TryStopReading();
  if (combat::WeaponManager* wm = r->weaponManager()) combat::WeaponExtersion::ChangeToHighestDamageWeapon(*wm, true);
  NextMove();
  // One limit for the whole dig: later NextMove calls do not extend it.
  moveTimeout_ = Now(*this) + timeOut;
  state_ = State::Move;
}

// Alternates between Move and Dig. In Move it waits for the role to stop, then finishes within 1
// unit of the target or fires and turns to Dig. In Dig it shoots on each tick until the next
// digging place is more than 1 unit away, then walks there.
Status DigToPosition::OnUpdate() {
  if (Now(*this) > moveTimeout_) return Status::Failure;
  Role* r = role();
  match::RoleMovement* mv = r ? r->movement() : nullptr;
  combat::WeaponManager* wm = r ? r->weaponManager() : nullptr;
  switch (state_) {
    case State::Finished: return Status::Success;
    case State::NoTarget: return Status::Failure;
    case State::Dig: {
      if (!mv || !wm) return Status::Failure;
      wm->Shoot(targetPosition_, true);
      const Vector3 d = mv->GetDigMovePosition(targetPosition_);
      // The 1 unit threshold keeps the role shooting from where it stands while the digging place
      // has barely changed.
      if (Helper::IsValidPos(d) && Dist(d, r->node().position()) > 1) {
        NextMove();
        state_ = State::Move;
      }
      return Status::Running;
    }
    case State::Move: {
      if (!mv || !wm) return Status::Failure;
      if (!mv->IsMoveStopped()) return Status::Running;
      if (Dist(r->node().position(), targetPosition_) <= 1) {
        state_ = State::Finished;
        return Status::Success;
      }
      wm->Shoot(targetPosition_, false);
      state_ = State::Dig;
      return Status::Running;
    }
  }
  return Status::Failure;
}

// ---------------------------------------------------------------- DigToPosition2

void DigToPosition2::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "moveType", moveType, kDig2MoveTypes, loader);
  loader.Read(f, "timeOut", timeOut);
  loader.Read(f, "isTimeOutToSuccees", isTimeOutToSuccees);
}

// Plans one leg and sets the state to match. No possible route gives NoTarget, a clear route gives
// Move, and a route with something in the way gives DigMove toward that block. OnUpdate calls it
// again when the block is dead, so two walls in a row run DigMove, DigMove, Move.
void DigToPosition2::NextMove() {
  Role* r = role();
  match::RoleMovement* mv = r ? r->movement() : nullptr;
  if (!mv) {
    state_ = State::NoTarget;
    return;
  }
  foundation::Entity* block = nullptr;
  if (!mv->CanMoveTo(targetPosition_, block)) {
    state_ = State::NoTarget;
    return;
  }
  block_ = block;
  if (!block || foundation::SceneNodeExtension::IsDestroyed(block)) {
    mv->MoveByPosition(targetPosition_);
    state_ = State::Move;
    return;
  }
  if (combat::WeaponManager* wm = r->weaponManager()) combat::WeaponExtersion::ChangeToHighestDamageWeapon(*wm, true);
  mv->MoveByPosition(block->node().position());
  state_ = State::DigMove;
}

void DigToPosition2::OnStart() {
  Role* r = role();
  RoleAIEnv* e = env();
  Vector3 t = Helper::InValidPos;
  block_ = nullptr;
  if (r && e) {
    const Vector3 self = r->node().position();
    switch (moveType) {
      case MoveType::NearestChestInMap: t = PosOf(e->NearestPickableChest()); break;
      case MoveType::NearestPickableObject: {
        const Vector3 i = e->NearestItemPosition(), rr = e->NearestResItemPostion();
        if (!Helper::IsValidPos(i) || !Helper::IsValidPos(rr))
          t = Helper::IsValidPos(i) ? i : rr;
        else
          t = Nearer(self, i, rr);
        break;
      }
      case MoveType::NearestChestInSight: {
        world::Chest* c = e->NearestPickableChest();
        t = PosOf(c);
        if (Helper::IsValidPos(t)) {
          auto* cm = engine::Provided<foundation::ICameraManager>(&context());
          engine::Camera* cam = cm ? cm->bindCamera() : nullptr;
          // The chest counts only if the bound camera could show it together with the role.
          // Without a camera the test cannot be made, and the chest is dropped as a target.
          if (!cam || !foundation::Geometry::CanSeeUnderTheSameCamera(*cam, self, t, 1, 1.1f)) t = Helper::InValidPos;
        }
        break;
      }
      case MoveType::NearestBigChest: {
        world::Chest* c = e->NearestBigChest();
        // With no big chest to be had, the role heads for the position prepared for one.
        t = c ? PosOf(c) : e->NearestPrepareBigChestPosition();
        break;
      }
      default: break;
    }
  }
  targetPosition_ = t;
  if (!Helper::IsValidPos(t)) {
    state_ = State::NoTarget;
    return;
  }
  const float now = Now(*this);
  moveTimeout_ = now + timeOut;
  // The first shot also waits, by shootWait or 0.5 without AI data. These deadlines are set before
  // NextMove, which may already enter DigMove.
  nextShootTime_ = now + (e && e->AIData ? e->AIData->shootWait : 0.5f);
  NextMove();
}

Status DigToPosition2::OnUpdate() {
  const float now = Now(*this);
  // NoTarget is left out so that a task without a target fails even when isTimeOutToSuccees is
  // set; only a real time-out can become a success.
  if (now > moveTimeout_ && state_ != State::NoTarget) state_ = State::Timeout;
  Role* r = role();
  match::RoleMovement* mv = r ? r->movement() : nullptr;
  switch (state_) {
    case State::DigMove: {
      foundation::Entity* b = block_.get();
      if (foundation::EntityExtersion::IsDead(b)) {
        // This may change the state to NoTarget or Move. The tick still returns Running, and the
        // new state is handled on the next one.
        NextMove();
      } else if (now >= nextShootTime_) {
        combat::WeaponManager* wm = r ? r->weaponManager() : nullptr;
        if (wm) wm->Shoot(b->node().position(), false);
        combat::Weapon* w = wm ? wm->CurrentWeapon() : nullptr;
        const float cd = w && w->ShootSkill() ? w->ShootSkill()->CD() : 0;
        // The wait is the AI's pause plus the cooldown of the weapon's shoot skill: 0.5 and 0.8
        // put the next shot 1.3 later. Without a weapon or shoot skill the cooldown counts as 0.
        nextShootTime_ = now + (env() && env()->AIData ? env()->AIData->shootWait : 0.5f) + cd;
      }
      return Status::Running;
    }
    case State::Move:
      if (!mv) return Status::Failure;
      if (!mv->IsMoveStopped()) return Status::Running;
      if (Dist(r->node().position(), targetPosition_) <= 1) {
        state_ = State::Finished;
        return Status::Success;
      }
      // NextMove chose this leg as clear, so a stop more than 1 unit short ends the task; no new
      // route is planned.
      state_ = State::NoTarget;
      return Status::Failure;
    case State::Finished: return Status::Success;
    case State::Timeout: return isTimeOutToSuccees ? Status::Success : Status::Failure;
    case State::NoTarget: return Status::Failure;
  }
  // Reached only by a state value outside the enum, since each case above returns.
  context().logger().Error(engine::Format("{0}", static_cast<int>(state_)));
  return Status::Failure;
}

// ---------------------------------------------------------------- StopMove, Idle

Status StopMove::OnUpdate() {
  // Succeeds even without a role or movement, so it does not fail a sequence it is part of.
  if (match::RoleMovement* mv = role() ? role()->movement() : nullptr) mv->Stop();
  return Status::Success;
}

// The data key is "valueType", although the field is called type.
void Idle::Load(const engine::Json& f, engine::bt::TaskLoader& loader) { ReadTaskEnum(f, "valueType", type, kIdleTypes, loader); }

void Idle::OnAwake() { env_ = GetComponent<RoleAIEnv>(); }

// Fixes the end time once, so later changes to the AI data do not affect a wait in progress.
// Without AI data the defaults of RoleAIData apply; the fallback is declared at function level
// because d may point to it until the end. A wait of 2 becomes 1.6 to 2.4 after the random factor.
void Idle::OnStart() {
  const RoleAIData* d = env_ ? env_->AIData : nullptr;
  RoleAIData fallback;
  if (!d) d = &fallback;
  float wait = d->moveInterval;
  switch (type) {
    case Type::Move: wait = d->moveInterval; break;
    case Type::Shoot: wait = d->shootWait; break;
    case Type::BuildBaisc: wait = d->buildBasicWait; break;
    case Type::BuildExtra: wait = d->buildExtraWait; break;
    case Type::HideInGrass: wait = d->hideInGrassWait; break;
    // An unknown type is only reported; the wait keeps the moveInterval it was given above.
    default: context().logger().Error(engine::Format("不应该运行到这里: {0}", static_cast<int>(type)));
  }
  endTime_ = Now(*this) + wait * context().random().Range(0.8f, 1.2f);
}

Status Idle::OnUpdate() { return Now(*this) >= endTime_ ? Status::Success : Status::Running; }

}  // namespace ai
