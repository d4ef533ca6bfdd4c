/*
 * Gives a bot's behaviour tree its view of the match: hostile roles, pickables, chests, scene
 * objects, move targets and capsule slots. Most answers come from Cached values built once by
 * CreateCaches, each holding a lambda and a refresh interval; getters ask them for the value at
 * the current time. A Cached<int> returns just a count while its lambda fills a member vector, so
 * list getters refresh first and then return the vector. Many lambdas call other getters, so one
 * query can refresh a chain of caches. SetLevel swaps the tuning, and event handlers track
 * big-chest spots and ally messages.
 */
#include "ai/role_ai_env.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/core/context.h"
#include "engine/core/random.h"
#include "engine/math/quaternion.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/geometry.h"
#include "foundation/helpers/helper.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"
#include "foundation/config/config_asset.h"
#include "world/capsule/capsule_info.h"
#include "world/capsule/capsule_manager.h"
#include "world/generators/object_generator.h"
#include "world/inventory/inventory.h"
#include "world/map/map_manager.h"
#include "world/objects/chest.h"
#include "world/pickables/pickable_items_manager.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/scene_objects/scene_object_base.h"

namespace ai {

using engine::Vector3;
using foundation::Helper;
using match::Role;
using match::RoleExtersion;

namespace {
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kViewScale = 1.1f;

// A missing component reads as Helper::InValidPos, which the position getters here use for "no
// answer"; callers have to test for it before moving.
template <class T>
Vector3 PositionOf(const T* c) {
  return c ? c->node().position() : Helper::InValidPos;
}
}  // namespace

RoleAIEnv::~RoleAIEnv() = default;

Role* RoleAIEnv::role() const { return node().GetComponent<Role>(); }
float RoleAIEnv::Now() const { return static_cast<float>(context().time().time); }
float RoleAIEnv::DistanceTo(Vector3 p) const { return Vector3::Distance(node().position(), p); }
bool RoleAIEnv::InSight(const engine::Component* other) const {
  return foundation::SceneNodeExtension::CanSeeUnderTheSameCamera(this, other, kViewScale);
}
bool RoleAIEnv::IsSafe(Vector3 position) const {
  // PoisonCircle::IsSafe takes a mutable context, so the cast lets this const test call it.
  return world::PoisonCircle::IsSafe(&const_cast<engine::Context&>(context()), position, false, 1);
}

// ---------------------------------------------------------------- level

void RoleAIEnv::SetLevel(RoleAILevel level) {
  // A config set on the component wins; the one from GameStates stands in when there is none.
  const RoleAIConfig* in = config;
  if (!in) {
    if (foundation::GameStates* gs = foundation::GameStates::Instance(&context())) in = &gs->aiConfig();
  }
  if (!in) engine::log::ErrorF("RoleAIEnv of {0} has no AI config", node().name());
  const RoleAIData* data = in ? in->Get(level) : nullptr;
  // A level without a record keeps the data the bot had, so its tasks still read their tuning.
  if (data) AIData = data;
  // Drawn once per SetLevel and kept, so the bot builds from a single layout until its level is
  // set again. Awake chooses tuning data but draws no layout.
  capsuleLayout = AIData ? AIData->RandomPredefinedCapsuleInfo() : std::string();
  // Raised last, so listeners already see the new AIData and capsuleLayout. It is raised with the
  // requested level even when that level has no record and the old data stays.
  LevelSetted.Raise(level);
}

// ---------------------------------------------------------------- lifecycle

void RoleAIEnv::Awake() {
  // Data set before Awake, for example by an early SetLevel, is kept and not replaced by the
  // default level's.
  if (!AIData) {
    const RoleAIConfig* in = config;
    if (!in)
      if (foundation::GameStates* gs = foundation::GameStates::Instance(&context())) in = &gs->aiConfig();
    if (in) AIData = in->Get(defaultAILevel);
  }
  auto& gen = world::ObjectGenerator::Statics(context());
  preparedConnection_ = gen.Prepared.Subscribe(
      [this](world::ObjectGenerator*, const std::string& t, world::GeneratePosition* spot, float) { OnPrepared(t, spot); });
  generatedConnection_ = gen.Generated.Subscribe(
      [this](world::ObjectGenerator*, engine::Node*, world::GeneratePosition* spot) { OnGenerated(spot); });
  // Created with the component, so a tree ticked before the first frame finds them.
  CreateCaches();
}

void RoleAIEnv::Start() {
  // Without a message manager the bot hears no messages and the rest of its view still works.
  if (auto* pm = match::PlayerMessageManager::Instance(&context()))
    messageConnection_ = pm->MessageReceived.Subscribe([this](match::Player* p, match::PlayerMessage m) { OnMessage(p, m); });
}

// The subscribed lambdas capture this, so they must be disconnected before the component goes; an
// event raised later would otherwise call into a destroyed object.
void RoleAIEnv::OnDestroy() {
  messageConnection_.Disconnect();
  preparedConnection_.Disconnect();
  generatedConnection_.Disconnect();
}

void RoleAIEnv::CreateCaches() {
  // A second call would replace the caches and lose their stored answers, so only the first one
  // builds them.
  if (cachesMade_) return;
  cachesMade_ = true;
  hostileRoles_.reserve(4);
  items_.reserve(8);
  resItems_.reserve(8);
  sceneObjects_.reserve(64);
  capsuleSlots_.reserve(16);
  const float iv = kCacheInterval;
  // Refills hostileRoles_ with living hostile roles that pass both sight tests: CanSee for the
  // role's own rules and InSight for the shared camera view. The list can be older than the
  // current frame.
  hostileRolesInSight_ = std::make_unique<Cached<int>>(
      [this] {
        hostileRoles_.clear();
        Role* self = role();
        if (!self) return 0;
        foundation::Entity* own = self->entity();
        for (Role* r : match::RoleManager::Of(context()).AllRoles()) {
          if (!r || r == self || RoleExtersion::IsDead(r)) continue;
          if (!foundation::EntityExtersion::IsHostileBy(own, r->entity())) continue;
          if (!RoleExtersion::CanSee(self, r->entity())) continue;
          if (!InSight(r)) continue;
          hostileRoles_.push_back(r);
        }
        // A role that hit the bot within the last two seconds is listed even when out of sight, so
        // the bot can answer fire from outside its view. After a hit at time 10 the attacker
        // counts at 11.9 but no longer at 12. The find keeps a visible attacker from being listed
        // twice.
        if (match::RoleHealth* h = self->health()) {
          Role* last = h->LastAttackRole();
          if (last && Now() < h->LastRoleAttackTime() + 2 && !RoleExtersion::IsDead(last) &&
              std::find(hostileRoles_.begin(), hostileRoles_.end(), last) == hostileRoles_.end())
            hostileRoles_.push_back(last);
        }
        return static_cast<int>(hostileRoles_.size());
      },
      iv);
  // The answer is held as a Ref because it is reused until the next refresh; a role destroyed in
  // between reads as null.
  nearestHostileRoleInSight_ = std::make_unique<Cached<engine::Ref<Role>>>(
      [this] {
        Role* best = nullptr;
        // Starting from infinity lets the first candidate win, and the strict comparison keeps the
        // earlier one on equal distance. The other nearest searches here work the same way.
        float bd = kInf;
        for (Role* r : HostileRolesInSight()) {
          float d = DistanceTo(r->node().position());
          if (d < bd) bd = d, best = r;
        }
        return engine::Ref<Role>(best);
      },
      iv);
  // Caching also steadies a random target type: one target is drawn per refresh, so queries
  // between refreshes agree on it.
  targetHostileRoleInSight_ =
      std::make_unique<Cached<engine::Ref<Role>>>([this] { return engine::Ref<Role>(GetBestTargetRole(HostileRolesInSight())); }, iv);
  itemsInSight_ = std::make_unique<Cached<int>>(
      [this] {
        items_.clear();
        for (world::PickableItem* p : world::PickableItemsManager::AllItems(context()))
          if (p && InSight(p)) items_.push_back(p);
        return static_cast<int>(items_.size());
      },
      iv);
  resItemsInSight_ = std::make_unique<Cached<int>>(
      [this] {
        resItems_.clear();
        for (const auto& ref : world::PickableRes::AllResItems(context()))
          if (world::PickableRes* p = ref.get(); p && InSight(p)) resItems_.push_back(p);
        return static_cast<int>(resItems_.size());
      },
      iv);
  // Looks through the items in sight and skips those without info, those that are no weapon and
  // those lying where IsSafe fails.
  nearestWeaponInSight_ = std::make_unique<Cached<engine::Ref<world::PickableItem>>>(
      [this] {
        world::PickableItem* best = nullptr;
        float bd = kInf;
        for (world::PickableItem* p : ItemsInSight()) {
          const world::ItemInfo* info = p->Item();
          if (!info || !info->IsWeapon() || !IsSafe(p->node().position())) continue;
          float d = DistanceTo(p->node().position());
          if (d < bd) bd = d, best = p;
        }
        return engine::Ref<world::PickableItem>(best);
      },
      iv);
  // Stores a place, not an item, so the answer stays usable when the item is picked up meanwhile,
  // though nothing may lie there any more.
  nearestItemPosition_ = std::make_unique<Cached<Vector3>>(
      [this] {
        Vector3 best = Helper::InValidPos;
        float bd = kInf;
        for (world::PickableItem* p : ItemsInSight()) {
          Vector3 pos = p->node().position();
          if (!IsSafe(pos)) continue;
          float d = DistanceTo(pos);
          if (d < bd) bd = d, best = pos;
        }
        return best;
      },
      iv);
  nearestResItemPostion_ = std::make_unique<Cached<Vector3>>(
      [this] {
        Vector3 best = Helper::InValidPos;
        float bd = kInf;
        Role* self = role();
        world::BuildResManager* res = self ? self->buildResManager() : nullptr;
        for (world::PickableRes* p : ResItemsInSight()) {
          Vector3 pos = p->node().position();
          const world::ResItemInfo* info = p->ResItem();
          // A resource the bot already holds in full is no reason to walk. Without a resource
          // manager nothing counts as full.
          if (!info || !IsSafe(pos) || (res && res->IsFull(info->resType))) continue;
          float d = DistanceTo(pos);
          if (d < bd) bd = d, best = pos;
        }
        return best;
      },
      iv);
  // Finds the nearest thing the bot can take: an item its inventory has room for, or a resource
  // that is not full. It asks only about room, not about IsSafe, so a caller that cares about the
  // poison circle tests the position itself.
  pickableSceneNode_ = std::make_unique<Cached<engine::Ref<engine::Node>>>(
      [this] {
        engine::Node* best = nullptr;
        float bd = kInf;
        Role* self = role();
        world::InventoryManager* inv = self ? self->inventoryManager() : nullptr;
        world::BuildResManager* res = self ? self->buildResManager() : nullptr;
        for (world::PickableItem* p : ItemsInSight()) {
          const world::ItemInfo* info = p->Item();
          world::Inventory* in = inv && info ? inv->GetInventory(info) : nullptr;
          int slot = -1;
          // An item without info, or one the bot has no inventory for, is skipped along with those
          // that do not fit.
          if (!in || !world::InventoryExtersion::NeedAddItem(*in, info, slot)) continue;
          float d = DistanceTo(p->node().position());
          if (d < bd) bd = d, best = &p->node();
        }
        // bd and best carry over from the item loop, so a resource must be strictly nearer than
        // the best item: with an item at 6, a resource at 6 loses and one at 5.9 wins.
        for (world::PickableRes* p : ResItemsInSight()) {
          const world::ResItemInfo* info = p->ResItem();
          if (!info || (res && res->IsFull(info->resType))) continue;
          float d = DistanceTo(p->node().position());
          if (d < bd) bd = d, best = &p->node();
        }
        return engine::Ref<engine::Node>(best);
      },
      iv);
  // Shared by the two chest caches below, which copy it, so it may capture this but no local by
  // reference. It goes through all chests of the context, not just those in sight.
  auto nearestChest = [this](bool bigOnly) {
    world::Chest* best = nullptr;
    float bd = kInf;
    for (world::Chest* c : world::Chest::AllChests(context())) {
      if (!c || (bigOnly && !c->IsBig()) || !IsSafe(c->node().position())) continue;
      float d = DistanceTo(c->node().position());
      if (d < bd) bd = d, best = c;
    }
    return engine::Ref<world::Chest>(best);
  };
  nearestPickableChest_ = std::make_unique<Cached<engine::Ref<world::Chest>>>([nearestChest] { return nearestChest(false); }, iv);
  nearestBigChest_ = std::make_unique<Cached<engine::Ref<world::Chest>>>([nearestChest] { return nearestChest(true); }, iv);
  sceneObjectsInSight_ = std::make_unique<Cached<int>>(
      [this] {
        // Cleared before the tests, so a missing map, role or attribute set gives an empty list
        // and not the one from the last refresh.
        sceneObjects_.clear();
        Role* self = role();
        world::MapManager* map = world::MapManager::Instance(&context());
        if (map && self && self->attr())
          map->GetSceneObjectsByPosition(sceneObjects_, node().position(), self->attr()->ViewScale().Value());
        return static_cast<int>(sceneObjects_.size());
      },
      iv);
  nearestHostileSceneObject_ = std::make_unique<Cached<engine::Ref<world::SceneObjectBase>>>(
      [this] { return engine::Ref<world::SceneObjectBase>(GetNearestSceneObject(HostileSceneObjectMask, true)); }, iv);
  // Aims ten units straight away from the nearest hostile entity. With the bot at (0, 0, 0) and
  // the enemy at (3, 0, 4), away is (-0.6, 0, -0.8) and the point is (-6, 0, -8). An unsafe point
  // is replaced by a random safe one, which may itself be InValidPos.
  escapePosition_ = std::make_unique<Cached<Vector3>>(
      [this] {
        foundation::Entity* h = NearestHostileEntity();
        if (!h) return Helper::InValidPos;
        Vector3 self = node().position();
        Vector3 away = (self - h->node().position()).normalized();
        Vector3 p = self + away * 10.0f;
        return IsSafe(p) ? p : RandomLeagalMovePosition();
      },
      iv);
  fanMovePosition_ = std::make_unique<Cached<Vector3>>(
      [this] {
        foundation::Entity* h = NearestHostileEntity();
        if (!h) return Helper::InValidPos;
        engine::Random& rnd = context().random();
        // The integer Range gives 15 to 44 whole degrees; half the time the sign flips, so the bot
        // may go to either side. The call below takes radians: 30 degrees become about 0.52. The
        // chosen side holds until the next refresh.
        float angle = static_cast<float>(rnd.Range(15, 45));
        if (rnd.Value() <= 0.5f) angle = -angle;
        return foundation::Geometry::RotatoToPostion(node().position(), h->node().position(), angle * 3.14159265f / 180.0f);
      },
      iv);
  movePositionToPoisonCircle_ = std::make_unique<Cached<Vector3>>(
      [this] {
        world::PoisonCircle* pc = world::PoisonCircle::Instance(&context());
        if (!pc) return Helper::InValidPos;
        Vector3 self = node().position();
        Vector3 dir = pc->Position() - self;
        // Height is dropped before normalizing, so the whole 15 units go into level movement. From
        // (0, 2, 0) towards a circle at (30, 10, 40) the direction is (0.6, 0, 0.8) and the target
        // (9, 2, 12).
        dir.y = 0;
        return self + dir.normalized() * 15.0f;
      },
      iv);
  nearestGrassPosition_ = std::make_unique<Cached<Vector3>>([] { return Helper::InValidPos; }, iv);
  // Runs on its own interval, kCapsuleSlotsInterval. Without a role, a capsule manager or a layout
  // name the list stays empty.
  capsuleBuildSlots_ = std::make_unique<Cached<int>>(
      [this] {
        capsuleSlots_.clear();
        Role* self = role();
        world::CapsuleManager* cm = self ? self->capsuleManager() : nullptr;
        if (cm && !capsuleLayout.empty()) {
          // The level names its layouts by asset path; an unknown one builds nothing.
          if (const auto* layout = context().Service<foundation::ConfigAssets>().Find<world::PredefinedCapsuleInfo>(capsuleLayout))
            cm->GetBuildSlots(*layout, capsuleSlots_);
        }
        return static_cast<int>(capsuleSlots_.size());
      },
      kCapsuleSlotsInterval);
}

// ---------------------------------------------------------------- state

bool RoleAIEnv::IsUnderAttack() {
  // True in two cases: a role hit the bot less than 2 seconds ago, or the bot fired less than 3
  // seconds ago and a hostile role is still in sight. Both need a recorded attacker or weapon, so
  // a bare time value is not enough. The sight query comes last because it may refresh caches.
  Role* self = role();
  if (!self) return false;
  const float now = Now();
  if (match::RoleHealth* h = self->health(); h && h->LastAttackRole() && now - h->LastRoleAttackTime() < 2) return true;
  combat::WeaponManager* wm = self->weaponManager();
  return wm && wm->LastShootWeaponInfo() && now < wm->LastShootTime() + 3 && NearestHostileRoleInSight();
}

// ---------------------------------------------------------------- roles

const std::vector<Role*>& RoleAIEnv::HostileRolesInSight() {
  // Called for its side effect of refilling hostileRoles_; the count it returns is not needed. The
  // returned reference shows the member vector, which the next refresh overwrites, so callers
  // should not hold on to it or its pointers across ticks.
  hostileRolesInSight_->Value(Now());
  return hostileRoles_;
}
Role* RoleAIEnv::NearestHostileRoleInSight() { return nearestHostileRoleInSight_->Value(Now()).get(); }
Role* RoleAIEnv::TargetHostileRoleInSight() { return targetHostileRoleInSight_->Value(Now()).get(); }

Role* RoleAIEnv::GetBestTargetRole(const std::vector<Role*>& enemies) {
  // The random case and the fallback at the end both need at least one element.
  if (enemies.empty()) return nullptr;
  // A bot without tuning data targets the nearest role.
  const RoleAITargetType type = AIData ? AIData->targetType : RoleAITargetType::Nearest;
  switch (type) {
    case RoleAITargetType::Nearest:
      return FindBest(enemies, false, [this](Role* r) { return DistanceTo(r->node().position()); });
    case RoleAITargetType::HPLowerest: return FindLowerestHpRole(enemies);
    case RoleAITargetType::HPHigherest: return FindHigherestHpRole(enemies);
    case RoleAITargetType::Random:
      return enemies[static_cast<size_t>(context().random().Range(0, static_cast<int>(enemies.size())))];
  }
  // Reached only when targetType holds a value outside the enumerators; the first role is used so
  // the bot still has a target.
  engine::log::ErrorF("不应该运行到这里TargetType = {0} {1}", static_cast<int>(type),
                      AIData ? RoleAILevelName(AIData->level) : "");
  return enemies.front();
}

Role* RoleAIEnv::FindLowerestHpRole(const std::vector<Role*>& roles) {
  Role* best = nullptr;
  float hp = std::numeric_limits<float>::max();
  for (Role* r : roles) {
    // A role without health counts as 0 HP, so it beats any role with HP left.
    float v = r && r->health() ? r->health()->HP() : 0;
    if (r && v < hp) hp = v, best = r;
  }
  return best;
}

Role* RoleAIEnv::FindHigherestHpRole(const std::vector<Role*>& roles) {
  Role* best = nullptr;
  // The search starts at 0 and needs strictly more, so it returns null when no role has HP above
  // 0, even for a filled list. GetBestTargetRole passes that null on.
  float hp = 0;
  for (Role* r : roles) {
    float v = r && r->health() ? r->health()->HP() : 0;
    if (r && v > hp) hp = v, best = r;
  }
  return best;
}

Role* RoleAIEnv::FindBest(const std::vector<Role*>& roles, bool bigTheBetter, const std::function<float(Role*)>& evaluation) {
  Role* best = nullptr;
  // lowest() is the most negative float, so negative scores can still win; min() is the smallest
  // positive normal value and would shut them out.
  float bv = bigTheBetter ? std::numeric_limits<float>::lowest() : std::numeric_limits<float>::max();
  for (Role* r : roles) {
    if (!r) continue;
    float v = evaluation(r);
    if (bigTheBetter ? v > bv : v < bv) bv = v, best = r;
  }
  return best;
}

// ---------------------------------------------------------------- pickables

const std::vector<world::PickableItem*>& RoleAIEnv::ItemsInSight() {
  itemsInSight_->Value(Now());
  return items_;
}
const std::vector<world::PickableRes*>& RoleAIEnv::ResItemsInSight() {
  resItemsInSight_->Value(Now());
  return resItems_;
}
world::PickableItem* RoleAIEnv::NearestWeaponInSight() { return nearestWeaponInSight_->Value(Now()).get(); }
Vector3 RoleAIEnv::NearestWeaponPosition() { return PositionOf(NearestWeaponInSight()); }
Vector3 RoleAIEnv::NearestItemPosition() { return nearestItemPosition_->Value(Now()); }
Vector3 RoleAIEnv::NearestResItemPostion() { return nearestResItemPostion_->Value(Now()); }
engine::Node* RoleAIEnv::PickableSceneNode() { return pickableSceneNode_->Value(Now()).get(); }

namespace {
// Not cached: each call scans the given list and measures from the bot's current position, though
// the list itself may date from an earlier refresh.
world::PickableItem* NearestOfType(RoleAIEnv& env, const std::vector<world::PickableItem*>& items, world::ItemType type) {
  world::PickableItem* best = nullptr;
  float bd = kInf;
  for (world::PickableItem* p : items) {
    const world::ItemInfo* info = p->Item();
    if (!info || info->type != type || !env.IsSafe(p->node().position())) continue;
    float d = Vector3::Distance(env.node().position(), p->node().position());
    if (d < bd) bd = d, best = p;
  }
  return best;
}
}  // namespace

world::PickableItem* RoleAIEnv::NearestHpRecoverableItem() {
  return NearestOfType(*this, ItemsInSight(), world::ItemType::HpRecoverable);
}
world::PickableItem* RoleAIEnv::NearestShieldRecoverableItem() {
  return NearestOfType(*this, ItemsInSight(), world::ItemType::BPRecoverable);
}

// ---------------------------------------------------------------- chests

world::Chest* RoleAIEnv::NearestPickableChest() { return nearestPickableChest_->Value(Now()).get(); }
world::Chest* RoleAIEnv::NearestBigChest() { return nearestBigChest_->Value(Now()).get(); }
// Returns the earliest announced spot that still exists, whatever its distance; OnPrepared
// appends, so the oldest comes first.
Vector3 RoleAIEnv::NearestPrepareBigChestPosition() const {
  for (const auto& spot : bigChestGeneratePositions_)
    if (spot) return spot->node().position();
  return Helper::InValidPos;
}
Vector3 RoleAIEnv::PickBigChestPositon() {
  // A big chest that is already there goes before a spot where one is only announced.
  if (world::Chest* c = NearestBigChest()) return c->node().position();
  return NearestPrepareBigChestPosition();
}

void RoleAIEnv::OnPrepared(const std::string& templateName, world::GeneratePosition* spot) {
  if (!spot || !world::Chest::IsBigChestTemplate(context(), templateName)) return;
  bigChestGeneratePositions_.emplace_back(spot);
  // Decides once per announced big chest whether this bot goes for it, and each announcement
  // replaces the previous decision. At a rate of 0.5, a draw of 0.3 means yes and 0.7 means no.
  // Without tuning data the answer is no and nothing is drawn.
  NeedPickBigChest = AIData && context().random().Value() < AIData->pickBigChestRate;
}

void RoleAIEnv::OnGenerated(world::GeneratePosition* spot) {
  // Spots destroyed meanwhile read as none and go too.
  std::erase_if(bigChestGeneratePositions_, [spot](const engine::Ref<world::GeneratePosition>& s) { return !s || s.get() == spot; });
}

// ---------------------------------------------------------------- scene objects

const std::vector<world::SceneObjectBase*>& RoleAIEnv::SceneObjectsInSight() {
  sceneObjectsInSight_->Value(Now());
  return sceneObjects_;
}

world::SceneObjectBase* RoleAIEnv::GetNearestSceneObject(const world::SceneObjectInfo* info, bool ignoreAlly) {
  const float now = Now();
  auto it = nearestSceneObjectRecord_.find(info);
  // Each info's answer is reused for under a second. A search that found nothing is remembered
  // too, and an object destroyed in that time reads as null.
  if (it != nearestSceneObjectRecord_.end() && now - it->second.timeStamp < 1) return it->second.result.get();
  SceneObjectFindRecord& rec = nearestSceneObjectRecord_[info];
  Role* self = role();
  foundation::Entity* own = self ? self->entity() : nullptr;
  world::SceneObjectBase* best = nullptr;
  float bd = kInf;
  for (world::SceneObjectBase* o : SceneObjectsInSight()) {
    // The list can be older than this frame, so destroyed pieces have to be dropped before Info is
    // read.
    if (foundation::SceneNodeExtension::IsDestroyed(o) || o->Info() != info) continue;
    Vector3 pos = o->node().position();
    if (!IsSafe(pos)) continue;
    // With ignoreAlly true the alliance test is left out and allied pieces count; with false they
    // are skipped.
    if (!ignoreAlly && foundation::EntityExtersion::IsAllyTo(o->entity(), own)) continue;
    float d = DistanceTo(pos);
    if (d < bd) bd = d, best = o;
  }
  rec.result = best;
  // The record takes the age of the list it was searched in, not of the search. With a list from
  // 10.0 searched at 10.3, the answer expires at 11.0; stamping it with the current time would
  // stretch that to 11.3.
  rec.timeStamp = sceneObjectsInSight_->TimeStamp();
  return best;
}

world::SceneObjectBase* RoleAIEnv::GetNearestSceneObject(const std::vector<const world::SceneObjectInfo*>& infos,
                                                         bool ignoreAlly) {
  world::SceneObjectBase* best = nullptr;
  float bd = kInf;
  for (const world::SceneObjectInfo* info : infos) {
    // Goes through the per-info record, so each kind's piece may be up to a second old, while the
    // distances compared here are measured now. An empty infos gives null.
    world::SceneObjectBase* o = GetNearestSceneObject(info, ignoreAlly);
    if (!o) continue;
    float d = DistanceTo(o->node().position());
    if (d < bd) bd = d, best = o;
  }
  return best;
}

world::SceneObjectBase* RoleAIEnv::GetNearestSceneObject(int mask, bool isHostile) {
  return NearestSceneObjectIn(SceneObjectsInSight(), mask, isHostile);
}

// A piece must carry every bit of mask, not just one: a mask of 6 accepts an AttrMask of 7 but
// rejects 4, since 4 & 6 is 4. A mask of 0 lets any attribute set through. isHostile adds the
// hostility test on top.
world::SceneObjectBase* RoleAIEnv::NearestSceneObjectIn(const std::vector<world::SceneObjectBase*>& pieces, int mask,
                                                        bool isHostile) {
  Role* self = role();
  foundation::Entity* own = self ? self->entity() : nullptr;
  world::SceneObjectBase* best = nullptr;
  float bd = kInf;
  for (world::SceneObjectBase* o : pieces) {
    if (foundation::SceneNodeExtension::IsDestroyed(o)) continue;
    foundation::Entity* e = o->entity();
    // The mask drops most pieces (walls, grass), so it goes before the sight and circle tests;
    // those only read, so the answer is the same.
    if (!e || (e->AttrMask & mask) != mask || !RoleExtersion::CanSee(self, e)) continue;
    Vector3 pos = o->node().position();
    if (!IsSafe(pos)) continue;
    if (isHostile && !foundation::EntityExtersion::IsHostileBy(own, e)) continue;
    float d = DistanceTo(pos);
    if (d < bd) bd = d, best = o;
  }
  return best;
}

world::SceneObjectBase* RoleAIEnv::NearestHostileSceneObject() { return nearestHostileSceneObject_->Value(Now()).get(); }

// Weighs the target role against the nearest hostile scene object. The role is the one picked by
// the level's target type, so it need not be the nearest role.
foundation::Entity* RoleAIEnv::NearestHostileEntity() {
  Role* r = TargetHostileRoleInSight();
  world::SceneObjectBase* s = NearestHostileSceneObject();
  foundation::Entity* candidate = nullptr;
  float cd = kInf;
  // The cached role may have died since the refresh. It is then passed over and cd stays infinite,
  // so any object wins.
  if (r && !RoleExtersion::IsDead(r)) {
    candidate = r->entity();
    cd = DistanceTo(r->node().position());
  }
  // The object must be strictly nearer: with the role at 8 and an object at 6 the object is
  // returned, and at equal distance the role stays.
  if (s && cd > DistanceTo(s->node().position())) return s->entity();
  return candidate;
}

// ---------------------------------------------------------------- move targets

Vector3 RoleAIEnv::EscapePosition() { return escapePosition_->Value(Now()); }
Vector3 RoleAIEnv::FanMovePosition() { return fanMovePosition_->Value(Now()); }
Vector3 RoleAIEnv::MovePositionToPoisonCircle() { return movePositionToPoisonCircle_->Value(Now()); }
Vector3 RoleAIEnv::NearestGrassPosition() { return nearestGrassPosition_->Value(Now()); }

Vector3 RoleAIEnv::RandomMovePositionToPoisonCircleSafe() {
  world::PoisonCircle* pc = world::PoisonCircle::Instance(&context());
  // NextPosition is used only once the circle has started; before that there is no target.
  if (!pc || !pc->IsStart()) return Helper::InValidPos;
  engine::Random& rnd = context().random();
  // Picks a point 10 to 19 units from the circle's next position in a random level direction, in
  // whole units and degrees. It is not cached, so each call gives another point and a caller
  // walking there has to keep the result.
  const float distance = static_cast<float>(rnd.Range(10, 20));
  const float angle = static_cast<float>(rnd.Range(0, 360));
  return pc->NextPosition() + engine::Quaternion::AngleAxis(angle, Vector3::up()) * Vector3::forward() * distance;
}

// Picks a point 5 to 10 units from the bot. The random turn covers a full circle, so the bot's
// facing does not favour a direction. Safety is not tested here; RandomLeagalMovePosition does
// that.
Vector3 RoleAIEnv::RandomMovePosition() {
  engine::Random& rnd = context().random();
  const float angle = rnd.Range(0.0f, 360.0f);
  const float distance = rnd.Range(5.0f, 10.0f);
  return node().position() + engine::Quaternion::AngleAxis(angle, Vector3::up()) * node().forward() * distance;
}

Vector3 RoleAIEnv::RandomLeagalMovePosition() {
  // Four tries bound the cost of a call. If half the points around the bot are safe, all four miss
  // about once in 16 calls, so callers must expect InValidPos even near safe ground.
  for (int i = 0; i < 4; ++i) {
    Vector3 p = RandomMovePosition();
    if (IsSafe(p)) return p;
  }
  return Helper::InValidPos;
}

// ---------------------------------------------------------------- capsules

const std::vector<world::PredefinedCapsuleInfo::Slot>& RoleAIEnv::CapsuleBuildSlots() {
  capsuleBuildSlots_->Value(Now());
  return capsuleSlots_;
}

// Takes a used slot out of the current list so that it is not offered again before the next
// refresh. That refresh rebuilds the list from the layout, so the removal does not outlast it. A
// slot that is not in the list is ignored.
void RoleAIEnv::RemoveCapsuleBuildSlot(const world::PredefinedCapsuleInfo::Slot& slot) {
  auto it = std::find(capsuleSlots_.begin(), capsuleSlots_.end(), slot);
  if (it != capsuleSlots_.end()) capsuleSlots_.erase(it);
}

// ---------------------------------------------------------------- quick messages

void RoleAIEnv::OnMessage(match::Player* from, match::PlayerMessage msg) {
  Role* sender = from ? from->role.get() : nullptr;
  Role* self = role();
  if (!sender || !self) return;
  // The bot's own messages count as well as those of allies; the rest are dropped.
  if (sender != self && RoleExtersion::GetRelationTo(self, sender) != match::RoleRelation::Ally) return;
  // Only the latest message is kept. Its time is stored with it so that readers can tell how old
  // it is.
  LastAllyMessage = msg;
  LastAllyMessageTime = Now();
}

}  // namespace ai
