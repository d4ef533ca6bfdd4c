/*
 * Answers yes-or-no questions about a bot and its match for the behaviour tree, and sends team
 * messages. Load turns the data's text and numbers into task fields with the help of the name
 * tables, set-up caches the role or its AI environment where a task needs them, and OnUpdate reads
 * the live values afresh. An update finishes at once with Success or Failure and does not stay
 * running. A missing role, environment or manager mostly ends in Failure, so a tree cannot tell
 * "no" from "could not be tested". NeedMoveToAlly alone carries memory from one run to the next,
 * written when it ends.
 */
#include "ai/tasks/state_tasks.h"

#include "engine/bt/behaviour_tree.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "match/game/game_manager.h"
#include "match/net/player_message_manager.h"
#include "match/role/role_extersion.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/scene_objects/scene_object_base.h"

namespace ai {

using engine::Vector3;
using engine::bt::Status;
using foundation::Helper;
using match::Role;

namespace {
// These tables pair the text used in tree data with enum values. A new enumerator needs a row here
// to be reachable by name, and a case in its task's switch, or the update logs it as unknown and
// fails.
constexpr engine::EnumName<AILevelCondition::CompareType> kLevelCompares[] = {
    {"LessOrEqual", AILevelCondition::CompareType::LessOrEqual},
    {"GreaterOrEqual", AILevelCondition::CompareType::GreaterOrEqual},
    {"Equal", AILevelCondition::CompareType::Equal}};
constexpr engine::EnumName<RoleAILevel> kLevels[] = {{"Level1", RoleAILevel::Level1},
                                                    {"Level2", RoleAILevel::Level2},
                                                    {"Level3", RoleAILevel::Level3},
                                                    {"Level4", RoleAILevel::Level4}};
// The target names end in "TargetRole" here but in "Target" in the shield and defense tables, so a
// valueType cannot be copied from one kind of task to another.
constexpr engine::EnumName<HpConditon::Type> kHpTypes[] = {{"GreaterThanTargetRole", HpConditon::Type::GreaterThanTargetRole},
                                                          {"LessThanTargetRole", HpConditon::Type::LessThanTargetRole},
                                                          {"GreaterThanValue", HpConditon::Type::GreaterThanValue},
                                                          {"LessThanValue", HpConditon::Type::LessThanValue}};
constexpr engine::EnumName<ShieldCondition::Type> kShieldTypes[] = {{"GreaterThanTarget", ShieldCondition::Type::GreaterThanTarget},
                                                                   {"LessThanTarget", ShieldCondition::Type::LessThanTarget},
                                                                   {"GreaterThanValue", ShieldCondition::Type::GreaterThanValue},
                                                                   {"LessThanValue", ShieldCondition::Type::LessThanValue}};
constexpr engine::EnumName<DefenseConditon::Type> kDefenseTypes[] = {
    {"GreaterThanTarget", DefenseConditon::Type::GreaterThanTarget},
    {"LessThanTarget", DefenseConditon::Type::LessThanTarget},
    {"GreaterThanValue", DefenseConditon::Type::GreaterThanValue},
    {"LessThanValue", DefenseConditon::Type::LessThanValue},
    {"GreaterOrEqualThanTarget", DefenseConditon::Type::GreaterOrEqualThanTarget},
    {"LessOrEqualThanTarget", DefenseConditon::Type::LessOrEqualThanTarget},
    {"GreaterOrEqualThanValue", DefenseConditon::Type::GreaterOrEqualThanValue},
    {"LessOrEqualThanValue", DefenseConditon::Type::LessOrEqualThanValue},
    {"GreaterThanTargetByPercent", DefenseConditon::Type::GreaterThanTargetByPercent},
    {"LessThanTargetByPercent", DefenseConditon::Type::LessThanTargetByPercent}};
constexpr engine::EnumName<EnergyShieldCondition::Type> kEnergyTypes[] = {
    {"GreaterThanValue", EnergyShieldCondition::Type::GreaterThanValue},
    {"LessThanValue", EnergyShieldCondition::Type::LessThanValue}};
constexpr engine::EnumName<DistanceConditon::TargetType> kDistanceTargets[] = {
    {"NearestHostileRole", DistanceConditon::TargetType::NearestHostileRole},
    {"NearestHostileSceneObject", DistanceConditon::TargetType::NearestHostileSceneObject},
    {"NearestHostileEntity", DistanceConditon::TargetType::NearestHostileEntity},
    {"PoisonCirclePosition", DistanceConditon::TargetType::PoisonCirclePosition},
    {"PoisonCircleNextPosition", DistanceConditon::TargetType::PoisonCircleNextPosition}};
// The last name must appear in data exactly as spelled here, since the text is what selects the
// value.
constexpr engine::EnumName<DistanceConditon::CompareType> kDistanceCompares[] = {
    {"GreaterThan", DistanceConditon::CompareType::GreaterThan},
    {"LessThan", DistanceConditon::CompareType::LessThan},
    {"LessThanPoisonCircleByPercent", DistanceConditon::CompareType::LessThanPoisonCircleByPercent},
    {"GreaterThanPoisonCirlcleByPercent", DistanceConditon::CompareType::GreaterThanPoisonCirlcleByPercent}};
constexpr engine::EnumName<NeedRunawayFromPC::Type> kRunawayTypes[] = {{"PoisonCircle", NeedRunawayFromPC::Type::PoisonCircle},
                                                                      {"SafeArea", NeedRunawayFromPC::Type::SafeArea}};
constexpr engine::EnumName<HasSeenSceneObject::SeeType> kSeeTypes[] = {
    {"BySceneObject", HasSeenSceneObject::SeeType::BySceneObject},
    {"BySceneObjectMask", HasSeenSceneObject::SeeType::BySceneObjectMask},
    {"BySceneObjectList", HasSeenSceneObject::SeeType::BySceneObjectList}};
constexpr engine::EnumName<match::PlayerMessage::Type> kMessageTypes[] = {{"FollowMe", match::PlayerMessage::Type::FollowMe},
                                                                         {"ThereAreItems", match::PlayerMessage::Type::ThereAreItems},
                                                                         {"Retreat", match::PlayerMessage::Type::Retreat}};
constexpr engine::EnumName<match::PlayerMessage::Destination> kDestinations[] = {
    {"Ally", match::PlayerMessage::Destination::Ally}, {"EveryOne", match::PlayerMessage::Destination::EveryOne}};
constexpr engine::EnumName<match::RoleState::Type> kStateTypes[] = {
    {"IsImprisoned", match::RoleState::Type::IsImprisoned},       {"IsSilent", match::RoleState::Type::IsSilent},
    {"IsUnharmed", match::RoleState::Type::IsUnharmed},           {"IsUnDead", match::RoleState::Type::IsUnDead},
    {"IsIgnoreInvisible", match::RoleState::Type::IsIgnoreInvisible}, {"IsIgnoreImprison", match::RoleState::Type::IsIgnoreImprison},
    {"IsIgnoreSilent", match::RoleState::Type::IsIgnoreSilent},   {"IsStopAnimation", match::RoleState::Type::IsStopAnimation},
    {"IsIgnoreHit", match::RoleState::Type::IsIgnoreHit},         {"IsMapSight", match::RoleState::Type::IsMapSight}};

// Narrows the tree's clock to float, so that it can be subtracted from and compared with the float
// times and intervals used below.
float Now(const engine::bt::Task& t) { return static_cast<float>(t.now()); }
Status Result(bool b) { return b ? Status::Success : Status::Failure; }

// The enemy of the value tests: the nearest hostile role in sight, live and active.
Role* Enemy(RoleAIEnv* env) {
  // A null environment gives a null role, and a destroyed role is dropped as well, so callers need
  // just one null test before they read the enemy's values.
  Role* r = env ? env->NearestHostileRoleInSight() : nullptr;
  return r && !foundation::SceneNodeExtension::IsDestroyed(r) ? r : nullptr;
}
// These three readers give 0 for a missing role or a role without health. Such a role therefore
// counts as empty: it passes a less-than test against a positive threshold and fails a
// greater-than one.
float HpOf(const Role* r) { return r && r->health() ? r->health()->HPPercent() : 0; }
float BpOf(const Role* r) { return r && r->health() ? r->health()->BPPercent() : 0; }
float SumOf(const Role* r) { return r && r->health() ? r->health()->AllPercent() : 0; }
}  // namespace

// ---------------------------------------------------------------- level

void AILevelCondition::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "compareType", compareType, kLevelCompares, loader);
  ReadTaskEnum(f, "levelToCompare", levelToCompare, kLevels, loader);
}

// Fails without logging when the bot has no AI environment or no AI data. Otherwise the level is
// read on each update, so a change of level takes effect at the next test.
Status AILevelCondition::OnUpdate() {
  const RoleAIData* d = env_ ? env_->AIData : nullptr;
  if (!d) return Status::Failure;
  // Levels are compared as plain integers, so the outcome depends on the numeric order of
  // RoleAILevel. Reordering its enumerators would change what the two inequality tests mean.
  const int level = static_cast<int>(d->level), other = static_cast<int>(levelToCompare);
  switch (compareType) {
    case CompareType::LessOrEqual: return Result(level <= other);
    case CompareType::GreaterOrEqual: return Result(level >= other);
    case CompareType::Equal: return Result(level == other);
  }
  // Reached only with a value outside the enum's three, since each case above returns.
  context().logger().Info(engine::Format("Unknown CompareType {0}", static_cast<int>(compareType)));
  return Status::Failure;
}

// ---------------------------------------------------------------- values

void WhoRoleTask::TakeWho(const engine::bt::Task& t, const engine::bt::Shared<engine::Ref<engine::Node>>& who) {
  // The variable is read once, when the task is set up. If it holds no node, the role comes from
  // the tree's own node; a node stored in it later is not noticed.
  engine::Node* n = t.Get(who).get();
  if (!n) {
    TakeRole(t);
    return;
  }
  // Role and environment come from the same node. The enemy used by a target test is therefore the
  // one nearest to that node's role, which need not be the bot that runs the tree.
  role_ = n->GetComponent<Role>();
  env_ = n->GetComponent<RoleAIEnv>();
}

void HpConditon::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "who", who);
  ReadTaskEnum(f, "valueType", type, kHpTypes, loader);
  loader.Read(f, "hpPercent", hpPercent);
}

// The comparisons are strict and the target forms need an enemy in sight, so less-than is not the
// opposite of greater-than. With equal values, or with no enemy, both fail. At 40 against an
// enemy's 60, LessThanTargetRole succeeds and GreaterThanTargetRole fails.
Status HpConditon::OnUpdate() {
  Role* self = role();
  if (!self) return Status::Failure;
  const float v = HpOf(self);
  switch (type) {
    case Type::GreaterThanTargetRole: {
      Role* e = Enemy(env());
      return Result(e && v > HpOf(e));
    }
    case Type::LessThanTargetRole: {
      Role* e = Enemy(env());
      return Result(e && v < HpOf(e));
    }
    // The value forms never look for an enemy, so they also work when the role has no AI
    // environment.
    case Type::GreaterThanValue: return Result(v > hpPercent);
    case Type::LessThanValue: return Result(v < hpPercent);
  }
  context().logger().Error(engine::Format("Unknown Type {0}", static_cast<int>(type)));
  return Status::Failure;
}

void ShieldCondition::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "valueType", type, kShieldTypes, loader);
  loader.Read(f, "shieldPercent", shieldPercent);
}

// Follows the same pattern as HpConditon, but on BPPercent and for the tree's own role only. An
// enemy without health counts as 0, so a bot with any positive value is above it.
Status ShieldCondition::OnUpdate() {
  Role* self = role();
  if (!self) return Status::Failure;
  const float v = BpOf(self);
  switch (type) {
    case Type::GreaterThanTarget: {
      Role* e = Enemy(env());
      return Result(e && v > BpOf(e));
    }
    case Type::LessThanTarget: {
      Role* e = Enemy(env());
      return Result(e && v < BpOf(e));
    }
    case Type::GreaterThanValue: return Result(v > shieldPercent);
    case Type::LessThanValue: return Result(v < shieldPercent);
  }
  context().logger().Error(engine::Format("Unknown Type [{0}]", static_cast<int>(type)));
  return Status::Failure;
}

// The one number read here has two uses: a threshold for the value types and a margin for the
// ByPercent types. The plain target types ignore it.
void DefenseConditon::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "valueType", type, kDefenseTypes, loader);
  loader.Read(f, "defensePercent", defensePercent);
}

// Compares the combined AllPercent value of the bot with a fixed number or with the nearest
// hostile role in sight. The enemy is looked up only by the types that need it.
Status DefenseConditon::OnUpdate() {
  Role* self = role();
  if (!self) return Status::Failure;
  const float v = SumOf(self), p = defensePercent;
  // Tells whether there is an enemy and, if so, writes its value to the argument. It has to stand
  // on the left of && below: the short circuit keeps the comparison from running on the initial 0
  // when nobody is in sight.
  auto enemy = [this](float& out) {
    Role* e = Enemy(env());
    if (e) out = SumOf(e);
    return e != nullptr;
  };
  float t = 0;
  switch (type) {
    case Type::GreaterThanTarget: return Result(enemy(t) && v > t);
    case Type::LessThanTarget: return Result(enemy(t) && v < t);
    case Type::GreaterOrEqualThanTarget: return Result(enemy(t) && v >= t);
    case Type::LessOrEqualThanTarget: return Result(enemy(t) && v <= t);
    case Type::GreaterThanValue: return Result(v > p);
    case Type::LessThanValue: return Result(v < p);
    case Type::GreaterOrEqualThanValue: return Result(v >= p);
    case Type::LessOrEqualThanValue: return Result(v <= p);
    // The margin is subtracted, not applied as a ratio. With p = 20, a bot at 80 passes against an
    // enemy at 50, because 60 > 50, but not against one at 60, because 60 > 60 is false.
    case Type::GreaterThanTargetByPercent: return Result(enemy(t) && v - p > t);
    // The mirror case takes the margin off the enemy's side: with p = 20 and an enemy at 60, the
    // bot passes below 40.
    case Type::LessThanTargetByPercent: return Result(enemy(t) && v < t - p);
  }
  context().logger().Error(engine::Format("Unknown Type {0}", static_cast<int>(type)));
  return Status::Failure;
}

void EnergyShieldCondition::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "valueType", type, kEnergyTypes, loader);
  loader.Read(f, "value", value);
}

Status EnergyShieldCondition::OnUpdate() {
  Role* self = role();
  // A role without health fails outright here instead of reading as 0, so LessThanValue does not
  // succeed for it as it would in the other value tests.
  if (!self || !self->health()) return Status::Failure;
  const float v = self->health()->Shield();
  switch (type) {
    // The whole-number threshold is widened to float rather than the shield being cut to int, so
    // fractions count: a shield of 49.5 is less than a value of 50.
    case Type::GreaterThanValue: return Result(v > static_cast<float>(value));
    case Type::LessThanValue: return Result(v < static_cast<float>(value));
  }
  context().logger().Error(engine::Format("Unknown Type {0}", static_cast<int>(type)));
  return Status::Failure;
}

void DistanceConditon::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "targetType", targetType, kDistanceTargets, loader);
  ReadTaskEnum(f, "compareType", compareType, kDistanceCompares, loader);
  loader.Read(f, "distance", distance);
  loader.Read(f, "distancePercent", distancePercent);
}

// Works in two steps: targetType picks a point in the world, then compareType judges the bot's
// distance to it. Any target can be combined with any comparison.
Status DistanceConditon::OnUpdate() {
  Role* self = role();
  RoleAIEnv* e = env();
  if (!self || !e) return Status::Failure;
  // Fetched for each target type, because the percentage comparisons need the circle's radius even
  // when the point is a role or an object. It may be null, and each use below checks for that.
  world::PoisonCircle* pc = world::PoisonCircle::Instance(&context());
  // Marks "nothing found". A case that finds no target leaves it as it is, and so does an unknown
  // target type, so the single validity check after the switch covers them all.
  Vector3 p = Helper::InValidPos;
  switch (targetType) {
    case TargetType::NearestHostileRole:
      if (Role* r = Enemy(e)) p = r->node().position();
      break;
    case TargetType::NearestHostileSceneObject:
      if (world::SceneObjectBase* s = e->NearestHostileSceneObject()) p = s->node().position();
      break;
    case TargetType::NearestHostileEntity:
      if (foundation::Entity* h = e->NearestHostileEntity()) p = h->node().position();
      break;
    case TargetType::PoisonCirclePosition:
      if (pc) p = pc->Position();
      break;
    case TargetType::PoisonCircleNextPosition:
      if (pc) p = pc->NextPosition();
      break;
    default: context().logger().Error(engine::Format("Unknown TargetType [{0}]", static_cast<int>(targetType)));
  }
  if (!Helper::IsValidPos(p)) return Status::Failure;
  const float d = Vector3::Distance(self->node().position(), p);
  switch (compareType) {
    case CompareType::GreaterThan: return Result(d > distance);
    case CompareType::LessThan: return Result(d < distance);
    // distancePercent multiplies the radius directly, so it is a fraction and not a number out of
    // 100: with a radius of 200 and 0.5 the limit is 100. The radius is the current one, even when
    // the distance is measured to the next position.
    case CompareType::LessThanPoisonCircleByPercent: return Result(pc && d < pc->Radius() * distancePercent);
    case CompareType::GreaterThanPoisonCirlcleByPercent: return Result(pc && d > pc->Radius() * distancePercent);
  }
  context().logger().Error(engine::Format("Unknown CompareType [{0}]", static_cast<int>(compareType)));
  return Status::Failure;
}

// ---------------------------------------------------------------- poison circle

Status HasPoisonCircle::OnUpdate() {
  // An existing circle is not enough; it must also have started.
  world::PoisonCircle* pc = world::PoisonCircle::Instance(&context());
  return Result(pc && pc->IsStart());
}

void NeedRunawayFromPC::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "valueType", type, kRunawayTypes, loader);
}

// Needs only the position of the tree's node, so it takes no role. PoisonCircle asks about the
// present position, while SafeArea looks ahead to the circle's next place.
Status NeedRunawayFromPC::OnUpdate() {
  const Vector3 self = node().position();
  switch (type) {
    // Inverts the answer: Success means that the position does not count as safe, so the bot
    // should run.
    case Type::PoisonCircle: return Result(!world::PoisonCircle::IsSafe(&context(), self, false, 1));
    case Type::SafeArea: {
      world::PoisonCircle* pc = world::PoisonCircle::Instance(&context());
      // Looking ahead makes sense only while the circle is shrinking and another step follows. The
      // id counts from 0: with 5 steps in total, ids 0 to 3 go on and id 4, the last, fails.
      if (!pc || !pc->IsDecreasing() || pc->CurrentDecreaseId() + 1 == pc->TotalDecreaseTimes()) return Status::Failure;
      const float d = Vector3::Distance(self, pc->NextPosition());
      if (d < pc->NextRadius()) return Status::Failure;
      // The offset is a tolerance beyond the next radius, 10 when the bot has no AI data. With a
      // next radius of 50 and an offset of 10, a bot at distance 55 stays put and one at 61 has to
      // run.
      const float offset = env_ && env_->AIData ? env_->AIData->moveToPCSafeAreaOffset : 10;
      return Result(d - pc->NextRadius() > offset);
    }
  }
  context().logger().Error(engine::Format("{0}", static_cast<int>(type)));
  return Status::Failure;
}

// ---------------------------------------------------------------- life, mode, state

void IsDead::Load(const engine::Json& f, engine::bt::TaskLoader& loader) { loader.Read(f, "who", who); }

void IsDead::OnAwake() {
  // The entity is resolved once at set-up, from the node in the variable or, if that is empty,
  // from the tree's own node. OnUpdate keeps testing that entity even if the variable changes
  // later.
  engine::Node* n = Get(who).get();
  entity_ = foundation::SceneNodeExtension::GetEntity(n ? n : &node());
}

Status IsDead::OnUpdate() { return Result(foundation::EntityExtersion::IsDead(entity_.get())); }

Status IsRoleAlive::OnUpdate() {
  // Unlike IsDead, the role is looked up on each update, so a changed variable is followed. No
  // role gives Failure, the same answer as a role that is not alive.
  Role* r = SharedRoleOf(*this, role);
  return Result(r && match::RoleExtersion::IsAlive(r));
}

Status IsTeamMode::OnUpdate() {
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  // Two or more players per team make a team mode: 1 fails, 2 succeeds. Missing game settings also
  // fail.
  return Result(gs && gs->GameInfo().playerPerTeam >= 2);
}

void HasState::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "stateType", stateType, kStateTypes, loader);
}

Status HasState::OnUpdate() {
  Role* r = role();
  const int bit = static_cast<int>(stateType);
  // Accepts 0 to 30, which leaves out bit 31, the sign bit of a 32-bit int. The check comes before
  // the role test, so a bad setting is logged even when there is no role.
  if (bit < 0 || bit > 30) {
    context().logger().Error(engine::Format("Unknown state type {0}", bit));
    return Status::Failure;
  }
  return Result(r && r->state() && r->state()->GetOrthogonalState(stateType));
}

void HasSeenSceneObject::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "role", role);
  ReadTaskEnum(f, "seeType", seeType, kSeeTypes, loader);
  ReadTaskAsset(f, "sceneObjectInfo", sceneObjectInfo, loader);
  ReadTaskAssetList(f, "sceneObjectList", sceneObjectList, loader);
  // The data holds a list of masks under a plural key; it is folded into one int here, so the
  // search takes a single mask.
  ReadMaskList(f, "sceneObjectMasks", sceneObjectMask, loader);
  loader.Read(f, "isHostile", isHostile);
  loader.Read(f, "ignoreAlly", ignoreAlly);
  loader.Read(f, "minDistance", minDistance);
  // Read only when the data has the key. Without it the variable stays unbound, which is how
  // OnUpdate knows that nobody wants the found node.
  if (f.contains("target")) loader.ReadVariable(f, "target", target);
}

// Searches through the environment of the chosen role and measures from that role's position, so
// both belong to the same role even when it is not the tree's own.
Status HasSeenSceneObject::OnUpdate() {
  Role* r = SharedRoleOf(*this, role);
  RoleAIEnv* env = r ? r->aiEnv() : nullptr;
  if (!env) return Status::Failure;
  const Vector3 self = r->node().position();
  world::SceneObjectBase* o = nullptr;
  switch (seeType) {
    // The two flags belong to different modes: ignoreAlly goes to the searches by info and by
    // list, isHostile to the search by mask. Setting the other one has no effect.
    case SeeType::BySceneObject: o = env->GetNearestSceneObject(sceneObjectInfo, ignoreAlly); break;
    case SeeType::BySceneObjectMask: o = env->GetNearestSceneObject(sceneObjectMask, isHostile); break;
    case SeeType::BySceneObjectList: {
      // Holds the best distance so far and means nothing until an object has been taken. The !o
      // test lets the first candidate in whatever its distance; without it, the starting 0 would
      // turn nearly all of them away.
      float bd = 0;
      for (const world::SceneObjectInfo* info : sceneObjectList) {
        world::SceneObjectBase* c = env->GetNearestSceneObject(info, ignoreAlly);
        if (!c) continue;
        const float d = Vector3::Distance(self, c->node().position());
        // On a tie the later entry of the list wins: for distances 12, 7 and 7 the third object is
        // kept.
        if (!o || d <= bd) o = c, bd = d;
      }
      break;
    }
    default: context().logger().Error(engine::Format("{0}", static_cast<int>(seeType)));
  }
  // Also catches an unknown seeType, which leaves the object null after logging.
  if (!o || foundation::SceneNodeExtension::IsDestroyed(o)) return Status::Failure;
  // minDistance works as an upper limit: an object farther away fails, one at exactly that
  // distance passes.
  if (Vector3::Distance(self, o->node().position()) > minDistance) return Status::Failure;
  // Written only on success. After a Failure the variable still holds its earlier node, so other
  // tasks should rely on it only behind a successful test.
  if (target.bound()) Set(target, engine::Ref<engine::Node>(&o->node()));
  return Status::Success;
}

// ---------------------------------------------------------------- team messages

void SendPlayerMessage::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "valueType", type, kMessageTypes, loader);
  ReadTaskEnum(f, "destination", destination, kDestinations, loader);
}

// Sends on each run without any interval of its own; pacing has to come from the tree around it.
// Success means that the message was handed to the manager, not that somebody acted on it.
Status SendPlayerMessage::OnUpdate() {
  match::PlayerMessageManager* pm = match::PlayerMessageManager::Instance(&context());
  match::GameManager* gm = match::GameManager::Instance(&context());
  Role* r = role();
  if (!pm || !gm || !gm->IsStart() || !r) return Status::Failure;
  pm->SendMessage(r->Id, type, destination);
  return Status::Success;
}

void NeedMoveToAlly::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "minInterval", minInterval);
  loader.Read(f, "moveTask", moveTask);
  // An empty name is reported while loading. A name that matches no suitable task can only be
  // found out at set-up, when the tree is searched.
  if (moveTask.empty()) loader.Error("moveTask", "names no MoveToPosition task of this tree");
}

void NeedMoveToAlly::OnAwake() {
  TakeRole(*this);
  // The cast gives null both when no task has this name and when the task is of another type, so
  // one check covers both. The pointer is borrowed from the tree, not owned.
  move_ = dynamic_cast<const MoveToPosition*>(tree().FindTask(moveTask));
  if (!move_)
    context().logger().Error(engine::Format("NeedMoveToAlly: no MoveToPosition named '{0}' in tree {1}", moveTask, tree().name()));
}

// The order of the tests is their priority. Being close to the teammate beats everything, then
// come a fresh FollowMe, a teammate under attack and the big chest, and only then the ordinary
// rule of interval and distance. Moving a test changes which reason wins.
Status NeedMoveToAlly::OnUpdate() {
  Role* self = role();
  RoleAIEnv* e = env();
  Role* ally = self ? match::RoleExtersion::GetAlly(self) : nullptr;
  if (!ally || !e) return Status::Failure;
  const float d = Vector3::Distance(ally->node().position(), self->node().position());
  if (d < minDistanceAwayFromAlly) return Status::Failure;
  // The message must be newer than the one noted when this task last ended. Only the latest
  // message is looked at, so a later one of another type hides an earlier FollowMe.
  if (lastAccessedPlayerMessageTime_ < e->LastAllyMessageTime && e->LastAllyMessage.type == match::PlayerMessage::Type::FollowMe)
    return Status::Success;
  RoleAIEnv* allyEnv = ally->aiEnv();
  if (allyEnv && allyEnv->IsUnderAttack()) return Status::Success;
  const bool allyBot = ally->ai() && ally->ai()->IsRunning();
  // Between two bots, the one that needs the big chest leads: the other goes to it, and the one in
  // need does not leave to follow. If both need it, neither moves for it. When the teammate is not
  // run by an active AI, both lines are passed over.
  if (allyBot && allyEnv && allyEnv->NeedPickBigChest && !e->NeedPickBigChest) return Status::Success;
  if (allyBot && e->NeedPickBigChest) return Status::Failure;
  // Without a move task the last move counts as time 0, so the interval runs from the start of the
  // clock.
  const float lastMove = move_ ? move_->LastMoveTime() : 0;
  // With an interval of 30 and the last move at 100, time 120 fails and time 130 goes on. The
  // distance then decides: 35 fails, 45 succeeds.
  if (Now(*this) - lastMove < static_cast<float>(minInterval)) return Status::Failure;
  return Result(d > maxDistanceAwayFromAlly);
}

// Marks the teammate's latest message as seen whatever the update returned, so one FollowMe is not
// answered again in a later run. This includes a message that came while the bot was already
// close.
void NeedMoveToAlly::OnEnd() {
  if (RoleAIEnv* e = env()) lastAccessedPlayerMessageTime_ = e->LastAllyMessageTime;
}

// Only decides whether a notice is worth sending; it sends nothing and leaves the manager's send
// time alone.
Status NeedNotifyAllyThereAreItems::OnUpdate() {
  match::PlayerMessageManager* pm = match::PlayerMessageManager::Instance(&context());
  Role* self = role();
  RoleAIEnv* e = env();
  if (!pm || !self || !e) return Status::Failure;
  const float interval = e->AIData ? e->AIData->minSendPlayerMessageInterval : 20;
  // The time comes from the message manager, not from this task, so a message sent through another
  // task can also hold the notice back. The gap is 20 when there is no AI data.
  if (Now(*this) - pm->LastSendTime() < interval) return Status::Failure;
  Role* ally = match::RoleExtersion::GetAlly(self);
  // Only robot teammates are told about items.
  if (!ally || !ally->IsRobot) return Status::Failure;
  for (world::PickableItem* p : e->ItemsInSight()) {
    const world::ItemInfo* info = p->Item();
    // Looks for a weapon that is of no use to this bot but is to the teammate. The bot's own need
    // comes first, and the first match ends the search.
    if (info && info->IsWeapon() && !match::RoleExtersion::NeedAdd(self, info) && match::RoleExtersion::NeedAdd(ally, info))
      return Status::Success;
  }
  return Status::Failure;
}

}  // namespace ai
