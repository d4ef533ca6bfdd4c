/*
 * Implements the bot tasks that use, drop and check items, watch a chest being opened, and build,
 * furnish and pick up the capsule. Load fills a task's settings from JSON, OnAwake binds
 * components, OnStart resets the state of a run, and OnUpdate is polled until it stops returning
 * Running. Deadlines are stored as absolute times and compared with Now. CustomizeCapsule and
 * CanCustomizeCapsule work as a pair: the first records when it last placed a piece, and the
 * second reads that time to hold back the next round.
 */
#include "ai/tasks/item_tasks.h"

#include <algorithm>

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/core/random.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role_extersion.h"
#include "match/role/role_health.h"
#include "world/capsule/capsule_manager.h"
#include "world/capsule/capsule_region.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"
#include "world/objects/chest.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/resources/build_res_manager.h"
#include "world/scene_objects/scene_object_base.h"

namespace ai {

using engine::Vector3;
using engine::bt::Status;
using foundation::Helper;
using match::Role;
using match::RoleExtersion;

namespace {
// These tables map the strings accepted in tree JSON to enum values, so renaming a string breaks
// the trees that use it, and a new enumerator needs an entry before a tree can select it.
constexpr engine::EnumName<UseItem::UseType> kUseTypes[] = {{"FrontToEnd", UseItem::UseType::FrontToEnd},
                                                           {"Random", UseItem::UseType::Random}};
constexpr engine::EnumName<UseItem::DirType> kDirTypes[] = {
    {"Default", UseItem::DirType::Default},
    {"Auto", UseItem::DirType::Auto},
    {"ForwardNearToFar", UseItem::DirType::ForwardNearToFar},
    {"ForwardFarToNear", UseItem::DirType::ForwardFarToNear},
    {"BackwardNearToFar", UseItem::DirType::BackwardNearToFar},
    {"BackwardFarToNear", UseItem::DirType::BackwardFarToNear},
    {"NearGrass", UseItem::DirType::NearGrass},
    {"HostileEntityNearToFar", UseItem::DirType::HostileEntityNearToFar},
    {"HostileEntityFarToNear", UseItem::DirType::HostileEntityFarToNear}};
constexpr engine::EnumName<CapsuleCondition::Type> kCapsuleTypes[] = {
    {"PickDistanceWhileCustomize", CapsuleCondition::Type::PickDistanceWhileCustomize},
    {"PickDistanceWhileAttack", CapsuleCondition::Type::PickDistanceWhileAttack},
    {"ItemsCountLessThan", CapsuleCondition::Type::ItemsCountLessThan},
    {"ItemsCountGreaterThan", CapsuleCondition::Type::ItemsCountGreaterThan}};
constexpr engine::EnumName<BuildResConditon::CompareType> kResCompares[] = {
    {"GreaterThan", BuildResConditon::CompareType::GreaterThan}, {"LessThan", BuildResConditon::CompareType::LessThan}};
constexpr engine::EnumName<world::BuildResType> kResTypes[] = {
    {"Brick", world::BuildResType::Brick}, {"Wood", world::BuildResType::Wood}, {"Seed", world::BuildResType::Seed}};
constexpr engine::EnumName<InventoryCondition::Type> kInventoryTypes[] = {
    {"ItemTotalCountGreaterThan", InventoryCondition::Type::ItemTotalCountGreaterThan}};

float Now(const engine::bt::Task& t) { return static_cast<float>(t.now()); }
Status Result(bool b) { return b ? Status::Success : Status::Failure; }

// Accepts a null role, a role without a manager and a null item, and answers null for each, so
// callers need just one test on the result.
world::Inventory* InventoryFor(const Role* role, const world::ItemInfo* info) {
  world::InventoryManager* im = role ? role->inventoryManager() : nullptr;
  return im && info ? im->GetInventory(info) : nullptr;
}
// Null covers a missing role, a missing manager and a missing region alike; a caller holding a
// non-null region therefore also knows that its role is non-null.
world::CapsuleRegion* RegionOf(const Role* role) {
  world::CapsuleManager* cm = role ? role->capsuleManager() : nullptr;
  return cm ? cm->Region() : nullptr;
}
std::string NameOf(const world::ItemInfo* item) { return item ? std::string(item->assetName()) : std::string("(none)"); }
}  // namespace

// Conditions can run on every tick, so reported_ limits the error to one per task object; later
// calls still return null but log nothing. Callers must handle the null themselves.
match::Role* SharedRoleTask::RoleOrReport(const engine::bt::Task& t, const RoleVar& v) {
  Role* r = SharedRoleOf(t, v);
  if (!r && !reported_) {
    reported_ = true;
    t.context().logger().Error(
        engine::Format("{0} in tree {1}: its role variable holds no role", t.typeName(), t.tree().name()));
  }
  return r;
}

// ---------------------------------------------------------------- UseItem

void UseItem::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "useType", useType, kUseTypes, loader);
  ReadTaskAssetList(f, "items", items, loader);
  ReadTaskEnum(f, "useDir", useDir, kDirTypes, loader);
  loader.Read(f, "waitTimeAfterUse", waitTimeAfterUse);
  loader.Read(f, "rangeWidth", rangeWidth);
  loader.Read(f, "rangeHeight", rangeHeight);
}

// Gives the factor that shortens a full-range direction to a cast 2 units away: a range of 10
// gives 0.2, a range of 4 gives 0.5. A missing skill or a range of zero or less is logged and
// gives 1, which leaves the direction unshortened and avoids dividing by zero.
float UseItem::GetBuildSideDirPercent(const world::ItemInfo* item, engine::Logger& log) {
  const combat::SkillInfo* skill = item ? item->skill : nullptr;
  if (!log.Assert(skill != nullptr, engine::Format("No skill for Item {0}", NameOf(item)))) return 1;
  const float range = skill->Range();
  if (!log.Assert(range > 0, engine::Format("Zero range for Item {0}", NameOf(item)))) return 1;
  return 2 / range;
}

// Tries five evenly spaced directions from a towards b and returns the first the role can use, so
// the order of the arguments decides whether near or far is preferred. The steps are 0, 0.2, 0.4,
// 0.6 and 0.8 of the way; b itself is not tried. With lengths 0.2 to 1 it tests 0.2, 0.36, 0.52,
// 0.68 and 0.84. If none fits, it returns InValidCastDir.
Vector3 UseItem::CalItemUseDir(Role* role, const world::ItemInfo* item, Vector3 a, Vector3 b) {
  constexpr int kSteps = 5;
  for (int k = 0; k < kSteps; ++k) {
    const Vector3 d = a + (b - a) * (static_cast<float>(k) / kSteps);
    if (RoleExtersion::CanStartUse(role, item, d)) return d;
  }
  return Helper::InValidCastDir;
}

const world::ItemInfo* UseItem::SeleteItemToUse() {
  Role* r = role();
  switch (useType) {
    case UseType::FrontToEnd: return RoleExtersion::GetItemCanBeUsed(r, items);
    // Filters first and draws afterwards, so an unusable item does not waste the draw and each
    // usable entry has its own place in it. The index must stay below size(), so this relies on
    // Range excluding its upper bound.
    case UseType::Random: {
      okItems_.clear();
      for (const world::ItemInfo* i : items)
        if (RoleExtersion::CanStartUse(r, i, true)) okItems_.push_back(i);
      if (okItems_.empty()) return nullptr;
      return okItems_[static_cast<size_t>(context().random().Range(0, static_cast<int>(okItems_.size())))];
    }
  }
  // Both enumerators return above, so this is reached only when useType holds a number outside the
  // enum.
  context().logger().Error(engine::Format("Unknown UseType [{0}]", static_cast<int>(useType)));
  return nullptr;
}

// Needs a non-null role and item; OnStart checks both before calling. False means just an unknown
// useDir. A search that finds nothing still returns true, with InValidCastDir or a zero vector in
// `dir`, so true does not prove that a usable direction exists.
bool UseItem::GetUseItemInfoAndSetDir(const world::ItemInfo* item, Vector3& dir) {
  Role* r = role();
  combat::SkillCaster* caster = r->caster();
  const Vector3 forward = r->node().forward();
  // A lambda rather than a value, so that the skill and range checks, which log on failure, run
  // only for the modes that need the factor.
  auto nearFactor = [&] { return GetBuildSideDirPercent(item, context().logger()); };
  switch (useDir) {
    case DirType::Default: dir = caster ? caster->DefaultCastDir() : forward; break;
    case DirType::Auto: dir = RoleExtersion::GetAutoCastDir(r, item); break;
    case DirType::ForwardNearToFar: dir = CalItemUseDir(r, item, forward * nearFactor(), forward); break;
    case DirType::ForwardFarToNear: dir = CalItemUseDir(r, item, forward, forward * nearFactor()); break;
    case DirType::BackwardNearToFar: dir = CalItemUseDir(r, item, -forward * nearFactor(), -forward); break;
    case DirType::BackwardFarToNear: dir = CalItemUseDir(r, item, -forward, -forward * nearFactor()); break;
    case DirType::NearGrass: {
      const combat::SkillInfo* skill = item->skill;
      // The mean of half the width and half the height, used as a radius: 20 by 12 gives (20 + 12)
      // / 4 = 8.
      const float maxDistance = (rangeWidth + rangeHeight) / 4;
      const Vector3 self = r->node().position();
      int n = 0;
      RoleAIEnv* e = env();
      if (e && skill)
        for (world::SceneObjectBase* o : e->SceneObjectsInSight()) {
          // grasses_ has a fixed size, so the scan stops once it is full; grass later in the sight
          // list is then left out of the draw.
          if (n >= static_cast<int>(grasses_.size())) break;
          if (!o || !foundation::SceneNodeExtension::IsGrass(&o->node())) continue;
          if (Vector3::Distance(self, o->node().position()) > maxDistance) continue;
          const Vector3 d = skill->GetCastDir(*r, o->node().position());
          // Only directions that pass CanStartUse are stored, so whichever one is drawn was usable
          // at the time of the check.
          if (RoleExtersion::CanStartUse(r, item, d)) grasses_[static_cast<size_t>(n++)] = d;
        }
      // The n == 0 test keeps Range from being asked for an empty interval. Drawing below n also
      // matters because slots from n on may hold directions from an earlier call.
      dir = n == 0 ? Helper::InValidCastDir : grasses_[static_cast<size_t>(context().random().Range(0, n))];
      break;
    }
    case DirType::HostileEntityNearToFar:
    case DirType::HostileEntityFarToNear: {
      foundation::Entity* h = env() ? env()->NearestHostileEntity() : nullptr;
      const combat::SkillInfo* skill = item->skill;
      if (!h || !skill) {
        dir = Vector3{};
        break;
      }
      const Vector3 to = skill->GetCastDir(*r, h->node().position());
      // Normalizing first makes the near end depend on the skill's range and not on the distance
      // to the enemy: with a range of 10 its length is 0.2.
      const Vector3 nearDir = to.normalized() * nearFactor();
      dir = useDir == DirType::HostileEntityNearToFar ? CalItemUseDir(r, item, nearDir, to) : CalItemUseDir(r, item, to, nearDir);
      break;
    }
    default:
      context().logger().Error(engine::Format("Unknown Dir [{0}]", static_cast<int>(useDir)));
      return false;
  }
  // TryStartUse takes no direction, so the caster must be given it here, before OnStart begins the
  // use.
  if (caster) caster->SetCastDir(dir);
  return true;
}

void UseItem::OnStart() {
  // Failure is set first so that each early return below leaves a state which OnUpdate turns into
  // Failure. Dropping the old token also makes a late report from a previous run be ignored.
  state_ = State::UseFailed;
  useToken_.reset();
  Role* r = role();
  itemInfoToUse_ = r ? SeleteItemToUse() : nullptr;
  Vector3 dir;
  if (!itemInfoToUse_ || !GetUseItemInfoAndSetDir(itemInfoToUse_, dir)) return;
  world::Inventory* inv = InventoryFor(r, itemInfoToUse_);
  if (!inv) return;
  // Must be set before TryStartUse: a report that arrives inside that call moves the state on, and
  // setting WaitCast afterwards would overwrite it.
  state_ = State::WaitCast;
  const float reading = itemInfoToUse_->skill ? itemInfoToUse_->skill->readingTime : 0;
  // The skill's reading time is added to the allowance, so an item that is slow to cast is not
  // given up while it is still being read.
  useTimeout_ = Now(*this) + reading + kUseReportTimeout;
  auto token = std::make_shared<int>(0);
  useToken_ = token;
  // The callback captures `this`, so it needs a way to tell whether the run still matters. It
  // holds only a weak pointer; once useToken_ is reset, replaced or destroyed with the task, the
  // pointer expires and the callback returns before touching any member.
  std::weak_ptr<int> alive = token;
  // The report may come at once, inside TryStartUse, or ticks later.
  const bool started = inv->TryStartUse(itemInfoToUse_, [this, alive](bool ok) {
    if (alive.expired()) return;
    if (ok) {
      waitEndTime_ = Now(*this) + waitTimeAfterUse;
      state_ = State::WaitEndTime;
    } else {
      state_ = State::UseFailed;
    }
  });
  // A refused start may never report, so the failure is recorded here instead of waiting for the
  // timeout.
  if (!started) {
    useToken_.reset();
    state_ = State::UseFailed;
  }
}

Status UseItem::OnUpdate() {
  switch (state_) {
    case State::UseFailed: return Status::Failure;
    case State::WaitCast:
      // The callback is what normally ends this state. If the deadline passes first, the token is
      // dropped, so a report that comes later cannot revive a use the tree has already seen fail.
      if (Now(*this) < useTimeout_) return Status::Running;
      context().logger().Warning(engine::Format("{0}: the use of {1} never reported; given up",
                                                role() ? role()->node().name() : std::string(), NameOf(itemInfoToUse_)));
      useToken_.reset();
      state_ = State::UseFailed;
      return Status::Failure;
    case State::WaitEndTime: return Now(*this) < waitEndTime_ ? Status::Running : Status::Success;
  }
  context().logger().Error(engine::Format("Unknown State [{0}]", static_cast<int>(state_)));
  return Status::Failure;
}

// ---------------------------------------------------------------- DropUselessItem

void DropUselessItem::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "dropWaitTime", dropWaitTime);
  // Parsed by MoveToPosition so that the same names work in both tasks; a tree can walk to an item
  // and make room for it with one moveType value.
  MoveToPosition::ReadMoveType(f, "moveType", moveType, loader);
  loader.Read(f, "forceDrop", forceDrop);
}

void DropUselessItem::OnStart() {
  isDropped_ = false;
  dropTime_ = Now(*this) + dropWaitTime;
}

// Waits out dropWaitTime, then makes a single attempt to free a slot for the item the bot is
// after. It returns Success even when nothing was dropped, so a sequence can go on to the pickup.
Status DropUselessItem::OnUpdate() {
  if (isDropped_) return Status::Success;
  if (Now(*this) < dropTime_) return Status::Running;
  Role* r = role();
  RoleAIEnv* e = env();
  world::PickableItem* candidate = nullptr;
  if (r && e) {
    switch (moveType) {
      case MoveToPosition::MoveType::PickableItemOrRes:
        if (engine::Node* n = e->PickableSceneNode()) candidate = n->GetComponent<world::PickableItem>();
        break;
      case MoveToPosition::MoveType::NearestHpRecoverItem: candidate = e->NearestHpRecoverableItem(); break;
      case MoveToPosition::MoveType::NearestShieldRecoverItem: candidate = e->NearestShieldRecoverableItem(); break;
      default:
        context().logger().Error(engine::Format("{0}不知要丢弃何种道具,移动类型为{1}", r->node().name(),
                                                MoveToPosition::MoveTypeName(moveType)));
    }
  }
  const world::ItemInfo* info = candidate ? candidate->Item() : nullptr;
  // The inventory is looked up from the wanted item, not from what the bot would throw away,
  // because the slot has to be freed where that item would go.
  if (world::Inventory* inv = InventoryFor(r, info)) {
    int slot = -1;
    if (forceDrop) {
      // Even a forced drop needs a full inventory. Otherwise slot stays at -1, which means that
      // nothing is to be dropped.
      if (inv->IsFull()) slot = inv->GetLowesetPriortiySlotId();
    } else {
      world::InventoryExtersion::NeedAddItem(*inv, info, slot);
    }
    if (slot >= 0) inv->TryDrop(slot, false);
  }
  isDropped_ = true;
  return Status::Success;
}

// ---------------------------------------------------------------- OpenChest

void OpenChest::OnStart() {
  world::Chest* c = env() ? env()->NearestPickableChest() : nullptr;
  chest_ = c;
  const Role* opener = c ? c->Openner() : nullptr;
  // Refuses a chest that another role is already opening. A chest being opened by this role, or
  // one with no opener recorded, is accepted.
  canOpen_ = c && !(c->IsOpenning() && opener && opener != role());
}

// Only watches: neither method here starts the opening, so the role must already be the chest's
// opener when the first update comes, or the task fails.
Status OpenChest::OnUpdate() {
  if (!canOpen_) return Status::Failure;
  world::Chest* c = chest_.get();
  // A chest that has gone counts as done. This test must stay ahead of the calls below, which use
  // the pointer.
  if (!c || foundation::SceneNodeExtension::IsDestroyed(c)) return Status::Success;
  if (c->Openner() != role() || !c->IsOpenning()) return Status::Failure;
  if (c->IsOpenFinish) return Status::Success;
  return Status::Running;
}

// ---------------------------------------------------------------- capsule

void PickCapsule::OnAwake() {
  env_ = GetComponent<RoleAIEnv>();
  capsule_ = GetComponent<world::CapsuleManager>();
}

Status PickCapsule::OnUpdate() {
  world::CapsuleManager* cm = capsule_.get();
  // With no capsule standing there is nothing to pick up, so the goal already holds.
  if (!cm || !cm->HasBuild()) return Status::Success;
  const RoleAIData* d = env_ ? env_->AIData : nullptr;
  const float interval = d ? d->minPickCapsuleInterval : 15;
  // Two limits must both have passed: the manager's own cooldown and the bot's minimum interval.
  // With a last pick at 100 and the default of 15, the earliest pick is at 115. isWaitCD decides
  // whether the tree waits here or moves on to another branch.
  if (cm->PickCD() > 0 || Now(*this) < static_cast<float>(cm->lastPickTime) + interval)
    return isWaitCD ? Status::Running : Status::Failure;
  cm->Pick();
  return Status::Success;
}

void BuildCapsule::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskAsset(f, "capsuleItem", capsuleItem, loader);
  loader.Read(f, "timeoutInterval", timeoutInterval);
  loader.Read(f, "force", force);
}

void BuildCapsule::OnStart() { timeout_ = Now(*this) + timeoutInterval; }

Status BuildCapsule::OnUpdate() {
  Role* r = role();
  world::CapsuleManager* cm = r ? r->capsuleManager() : nullptr;
  if (!cm) return Status::Failure;
  if (!cm->HasBuild() && !cm->IsBuilding()) {
    // Without force, a snapshot with no slots is not worth placing and the task fails at once.
    if (!force && cm->snapshot.Slots.empty()) return Status::Failure;
    // Runs again on each tick while the capsule is neither built nor being built, so a refused use
    // is retried. If the item is missing, the task keeps running until the timeout.
    if (world::Inventory* inv = InventoryFor(r, capsuleItem); inv && inv->Get(capsuleItem))
      RoleExtersion::TryStartUseAutoDir(r, *inv, capsuleItem);
  }
  // Tested before the timeout, so a capsule finished on the very tick of the deadline still counts
  // as Success.
  if (cm->HasBuild()) return Status::Success;
  if (Now(*this) >= timeout_) return Status::Failure;
  return Status::Running;
}

// nextBuildItemTime_ and LastCustomizeTime are left alone, so restarting the task cannot bypass
// the pause between pieces, and CanCustomizeCapsule still sees the last placement.
void CustomizeCapsule::OnStart() {
  succeedBuildTimes_ = 0;
  status_ = Status::Running;
}

// Places the piece whose slot is nearest to the role, measured in world positions derived from the
// region's origin; on a tie the earlier slot wins. False means that there is no env, region or
// slot, or that the build was refused.
bool CustomizeCapsule::BuildOne() {
  Role* r = role();
  RoleAIEnv* e = env();
  world::CapsuleRegion* region = RegionOf(r);
  if (!e || !region) return false;
  const auto& slots = e->CapsuleBuildSlots();
  const Vector3 self = r->node().position(), at = region->node().position();
  const world::PredefinedCapsuleInfo::Slot* best = nullptr;
  float bestDistance = 0;
  for (const auto& s : slots) {
    const float d = Vector3::Distance(self, world::CapsuleRegion::GridToPos(at, s.Pos()));
    if (!best || d < bestDistance) best = &s, bestDistance = d;
  }
  if (!best) return false;
  // Copied because `best` points into the env's own list, which RemoveCapsuleBuildSlot changes.
  const world::PredefinedCapsuleInfo::Slot slot = *best;
  if (!RoleExtersion::BuildCapsuleItem(r, slot)) return false;
  // Removed only after a successful build, so a refused piece stays in the list for a later run.
  e->RemoveCapsuleBuildSlot(slot);
  return true;
}

// Places one piece per interval and returns Running in between. With two slots, an interval of 1
// and a first piece at 10, the second comes at 11, and the update at 12 finds the list empty and
// ends the run. One placed piece is enough for Success, even if a later one is refused. Once
// ended, status_ repeats the result until OnStart.
Status CustomizeCapsule::OnUpdate() {
  if (status_ != Status::Running) return status_;
  const float now = Now(*this);
  if (now < nextBuildItemTime_) return status_;
  RoleAIEnv* e = env();
  if (!e || e->CapsuleBuildSlots().empty() || !BuildOne()) {
    status_ = succeedBuildTimes_ > 0 ? Status::Success : Status::Failure;
    return status_;
  }
  ++succeedBuildTimes_;
  nextBuildItemTime_ = now + (e->AIData ? e->AIData->minBuildCapsuleItemInterval : 1);
  LastCustomizeTime = now;
  return status_;
}

void CanCustomizeCapsule::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "customizeCapsule", customizeCapsule);
  if (customizeCapsule.empty()) loader.Error("customizeCapsule", "names no CustomizeCapsule task of this tree");
}

void CanCustomizeCapsule::OnAwake() {
  env_ = GetComponent<RoleAIEnv>();
  // The cast gives null both for an unknown name and for a task of another type. The error is
  // logged once here, and each later update just fails.
  task_ = dynamic_cast<const CustomizeCapsule*>(tree().FindTask(customizeCapsule));
  if (!task_)
    context().logger().Error(
        engine::Format("CanCustomizeCapsule: no CustomizeCapsule named '{0}' in tree {1}", customizeCapsule, tree().name()));
}

Status CanCustomizeCapsule::OnUpdate() {
  RoleAIEnv* e = env_.get();
  if (!task_ || !e) return Status::Failure;
  const float interval = e->AIData ? static_cast<float>(e->AIData->customizeCapsuleMinInterval) : 10;
  // Counts from the last piece placed, not from the start of that run: with a last piece at 50 and
  // the default of 10, the condition can hold again from 60.
  if (Now(*this) - task_->LastCustomizeTime < interval) return Status::Failure;
  return Result(!e->CapsuleBuildSlots().empty());
}

void CapsuleCondition::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "role", role);
  ReadTaskEnum(f, "valueType", type, kCapsuleTypes, loader);
  loader.Read(f, "value", value);
}

Status CapsuleCondition::OnUpdate() {
  Role* r = RoleOrReport(*this, role);
  if (!r) return Status::Failure;
  world::CapsuleRegion* region = RegionOf(r);
  const RoleAIData* d = r->aiEnv() ? r->aiEnv()->AIData : nullptr;
  // A missing region counts as far away, so both distance checks succeed when there is no capsule.
  // A distance exactly at the limit passes too.
  auto far = [&](float distance) {
    return !region || Vector3::Distance(r->node().position(), region->node().position()) >= distance;
  };
  switch (type) {
    case Type::PickDistanceWhileCustomize: return Result(far(d ? d->capsulePickDistanceWhileCustomize : 20));
    case Type::PickDistanceWhileAttack: return Result(far(d ? d->capsulePickDistanceWhileAttack : 15));
    // Both count checks need a region, so neither is the opposite of the other: without one both
    // fail, and with value 5 a capsule holding exactly 5 items fails both.
    case Type::ItemsCountLessThan: return Result(region && static_cast<int>(region->Items().size()) < value);
    case Type::ItemsCountGreaterThan: return Result(region && value < static_cast<int>(region->Items().size()));
  }
  context().logger().Error(engine::Format("{0}", static_cast<int>(type)));
  return Status::Failure;
}

void HasBuildCapsule::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "role", role);
  if (f.contains("capsuleTransform")) loader.ReadVariable(f, "capsuleTransform", capsuleTransform);
}

// A null role passes through RegionOf as a null region. The variable is written only on success,
// so after a Failure it still holds whatever it held before.
Status HasBuildCapsule::OnUpdate() {
  Role* r = RoleOrReport(*this, role);
  world::CapsuleRegion* region = RegionOf(r);
  if (!region) return Status::Failure;
  Set(capsuleTransform, engine::Ref<engine::Node>(&region->node()));
  return Status::Success;
}

void BuildResConditon::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  ReadTaskEnum(f, "compareType", compareType, kResCompares, loader);
  loader.Read(f, "percent", percent);
  ReadTaskEnum(f, "buildResType", buildResType, kResTypes, loader);
}

// Both comparisons include the limit, so a fill equal to percent satisfies either. The test on m
// matters for LessThan: without it, the fallback fill of 0 would make a role with no manager look
// short of resources.
Status BuildResConditon::OnUpdate() {
  world::BuildResManager* m = role() ? role()->buildResManager() : nullptr;
  const float fill = m ? world::BuildResManangerExternsion::GetPercent(*m, buildResType) : 0;
  switch (compareType) {
    case CompareType::GreaterThan: return Result(m && fill >= percent);
    case CompareType::LessThan: return Result(m && fill <= percent);
  }
  context().logger().Error(engine::Format("Unknown CompareType {0}", static_cast<int>(compareType)));
  return Status::Failure;
}

// Holds only for a bot with at least half of its AllPercent, a wanted chest, and a valid position
// that the poison check accepts. The position is validated first so that IsSafe is not asked about
// an invalid point. Being within kMinDistance fails as well, as there is no trip left to make.
Status CanPickBigChest::OnUpdate() {
  Role* r = role();
  RoleAIEnv* e = env();
  if (!r || !e || !r->health()) return Status::Failure;
  if (r->health()->AllPercent() < 0.5f || !e->NeedPickBigChest) return Status::Failure;
  const Vector3 p = e->PickBigChestPositon();
  if (!Helper::IsValidPos(p) || !world::PoisonCircle::IsSafe(&context(), p, false, 1)) return Status::Failure;
  return Result(Vector3::Distance(r->node().position(), p) > kMinDistance);
}

void HasItems::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "role", role);
  ReadTaskAssetList(f, "items", items, loader);
}

// Makes the same query as UseItem in FrontToEnd mode, so given the same role and list it can guard
// that task. Holding an item that cannot be used now is not enough.
Status HasItems::OnUpdate() {
  Role* r = RoleOrReport(*this, role);
  return Result(r && RoleExtersion::GetItemCanBeUsed(r, items));
}

void InventoryCondition::Load(const engine::Json& f, engine::bt::TaskLoader& loader) {
  loader.Read(f, "role", role);
  ReadTaskAsset(f, "inventory", inventory, loader);
  ReadTaskEnum(f, "valueType", type, kInventoryTypes, loader);
  loader.Read(f, "value", value);
}

Status InventoryCondition::OnUpdate() {
  Role* r = RoleOrReport(*this, role);
  world::InventoryManager* im = r ? r->inventoryManager() : nullptr;
  world::Inventory* inv = im && inventory ? im->GetInventory(inventory) : nullptr;
  switch (type) {
    // Strictly greater: with value 3, a count of 3 fails and 4 passes. A missing role, manager or
    // inventory fails as well.
    case Type::ItemTotalCountGreaterThan: return Result(inv && inv->TotalUsableCount() > value);
  }
  context().logger().Error(engine::Format("{0}", static_cast<int>(type)));
  return Status::Failure;
}

}  // namespace ai
