/*
 * Runs a pickable's life from leaving the pool to going back. A trigger contact claims it for one
 * role and goes to MapManager as an activation; OnTriggerActive then tries an item against the
 * role's inventory, or credits a resource at once. What is taken leaves through
 * MapManager::RemovePickableObject, and an item that does not fit raises Actived instead, which
 * feeds the nearby lists. Enabling and disabling reset the claim, run the poison check and keep
 * the live lists up to date, so the overrides have to call the base versions.
 */
#include "world/pickables/pickable_object.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/core/random.h"
#include "engine/physics/collider.h"
#include "engine/pool/pool.h"
#include "engine/render/renderers.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/contracts/role_services.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"
#include "world/map/map_manager.h"
#include "world/poison/poison_circle.h"
#include "world/resources/build_res_manager.h"

namespace world {

namespace {

// The role node a collider belongs to; none for anything else.
engine::Node* RoleNodeOf(engine::Collider& c) {
  foundation::IRole* role = foundation::SceneNodeExtension::GetRole(&c.node());
  return role ? foundation::RoleNode(role) : nullptr;
}

// False without a map registry or a view, in which case no contact is judged at all.
bool HoldsView(engine::Context& ctx) {
  MapManager* map = MapManager::Instance(&ctx);
  engine::room::RoomView* v = map ? map->view() : nullptr;
  return v && v->isMine();
}

// The phases of the despawn checks come from a generator of their own, so that enabling
// pickables never draws from the shared generator that seeded builds rely on.
struct DespawnPhases {
  engine::Random random{0x5eed};
};

void ShowCount(engine::Context& ctx, engine::SpriteRenderer* render, int count) {
  // The count picture is only looked up (and an index outside the pictures reported) where a
  // settings store holds the pictures.
  auto* gs = foundation::GameStates::Instance(&ctx);
  if (!gs) return;
  const std::string& sprite = gs->sceneObjectConfig().GetSpriteByResCount(count);
  if (render) render->sprite = sprite;
}

}  // namespace

// ---- PickableObject ----

void PickableObject::OnPick(engine::Node* picker) {
  if (info) {
    foundation::SceneNodeExtension::DoExplosionByTemplate(info->pickedAniTemplate, node().position());
    auto* cm = engine::Provided<foundation::ICameraManager>(&context());
    if (picker && cm && cm->Binder() == picker) foundation::SceneNodeExtension::Play(info->pickedSound, &node());
    // Under its template's name the pool takes in a pickable that the level placed itself.
    if (!info->templateName.empty()) node().SetName(info->templateName);
  }
  // Comes last, because the effect and the sound above still use the node. It also runs without a
  // kind, so such a pickable leaves the map too.
  context().Service<engine::Pool>().Despawn(&node());
}

void PickableObject::OnEnable() {
  picker = nullptr;
  // A pooled object may come back with its former claim; -1 lies before any game time, so the
  // first touch is admitted.
  claimedUntil_ = -1;
  // Each client checks on its own phase; the result is alike on every client within 5 s.
  const float first = context().Service<DespawnPhases>().random.Range(0.0f, CheckDeleteInterval);
  InvokeRepeating("CheckDeleteOutPoisonCircle", first, CheckDeleteInterval, [this] { CheckDeleteOutPoisonCircle(); });
}

void PickableObject::OnDisable() {
  CancelInvoke("CheckDeleteOutPoisonCircle");
  picker = nullptr;
  // Done on disabling, so that each way out of play, whether pick-up, poison or switching off,
  // clears the registry's record.
  if (MapManager* map = MapManager::Instance(&context())) map->RemovePickableObjectRecord(*this);
}

void PickableObject::CheckDeleteOutPoisonCircle() {
  PoisonCircle* pc = PoisonCircle::Instance(&context());
  if (!pc || !pc->IsStart()) return;
  // The distance includes height. With a radius of 40 a pickable at 45 stays and one at 45.1 goes.
  if (engine::Vector3::Distance(node().position(), pc->Position()) > pc->Radius() + 5)
    context().Service<engine::Pool>().Despawn(&node());
}

void PickableObject::OnTriggerEnter(engine::Collider& other) {
  if (!HoldsView(context())) return;
  // A holder that died or went without leaving (its collider was switched off) frees it.
  if (engine::Node* held = picker.get()) {
    foundation::IRole* r = foundation::SceneNodeExtension::GetRole(held);
    if (r && r->IsAlive() && held->activeInHierarchy()) return;
    picker = nullptr;
  } else if (picker != nullptr) {
    // The handle is not empty although it yields no node, so it is cleared to read as free.
    picker = nullptr;
  }
  // A claim made at 10.0 s holds until 11.0 s: if the holder leaves at 10.3, a role entering at
  // 10.8 is turned away and one entering at 11.0 is admitted.
  if (context().time().time < claimedUntil_) return;
  engine::Node* role = RoleNodeOf(other);
  if (!role) return;
  // The claim is recorded before the registry hears of it, so a contact judged during that call
  // already finds the holder.
  picker = engine::Ref<engine::Node>(role);
  claimedUntil_ = context().time().time + ClaimHoldTime;
  if (MapManager* map = MapManager::Instance(&context())) map->TriggerPickableObjectActive(*this, role, true);
}

void PickableObject::OnTriggerExit(engine::Collider& other) {
  if (ignoreOnTriggerExit || !HoldsView(context())) return;
  engine::Node* held = picker.get();
  // Only a collider sitting on the holder's own node counts as leaving, whereas entering finds the
  // role through GetRole.
  if (!held || &other.node() != held) return;
  picker = nullptr;
  // A node that no longer has a role is released without sending a deactivation.
  if (!foundation::SceneNodeExtension::GetRole(held)) return;
  if (MapManager* map = MapManager::Instance(&context())) map->TriggerPickableObjectActive(*this, held, false);
}

void PickableObject::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  std::string path;
  if (scope.Read(f, "info", path) && !path.empty()) {
    info = scope.context().Service<foundation::ConfigAssets>().Find<PickableObjectInfo>(path);
    if (!info) scope.Error("info", "no pickable kind " + path);
  }
  int count = count_;
  if (scope.Read(f, "count", count)) count_ = count;
  scope.ReadComponentRef(f, "countSpriteRender", countSpriteRender);
}

// ---- PickableItem ----

PickableItem::Events& PickableItem::Statics(engine::Context& ctx) { return ctx.Service<Events>(); }

// Null without info and also when the info is of another class, so callers have to test the
// result.
const ItemInfo* PickableItem::Item() const { return dynamic_cast<const ItemInfo*>(info); }

std::string PickableItem::ToString() const {
  const ItemInfo* i = Item();
  return i ? std::string(i->assetName()) : std::string();
}

void PickableItem::SetCount(int value) {
  // A value of 14 is stored as 10. There is no lower limit here.
  count_ = std::min(value, MaxDropCount);
  ShowCount(context(), countSpriteRender.get(), count_);
}

void PickableItem::SetActive(bool value) {
  if (value == isActive_) return;
  // Listeners get the new state as an argument; Active() still answers with the old one until they
  // return.
  Statics(context()).Actived.Raise(activator.get(), this, value);
  isActive_ = value;
}

void PickableItem::Pick(engine::Node* who) {
  if (!who || !foundation::SceneNodeExtension::IsMine(who)) return;
  if (MapManager* map = MapManager::Instance(&context())) map->RemovePickableObject(who, *this);
}

void PickableItem::OnTriggerActive(engine::Node* role, bool isActive) {
  if (!role || !foundation::SceneNodeExtension::IsMine(role)) return;
  const ItemInfo* kind = Item();
  auto* im = role->GetComponent<InventoryManager>();
  if (!kind || !im) return;
  Inventory* inv = im->FindInventory(kind);
  // A kind that no inventory of the role accepts is neither taken nor activated.
  if (!inv) return;
  if (isActive && inv->TryAdd(kind, Count())) {
    if (MapManager* map = MapManager::Instance(&context())) map->RemovePickableObject(role, *this);
    // Leaves before SetActive, so an item taken at the first touch does not reach the nearby
    // lists.
    return;
  }
  // Set first, because SetActive passes it on and PickableItemsManager compares it with its owner.
  activator = engine::Ref<engine::Node>(role);
  SetActive(isActive);
}

void PickableItem::OnEnable() {
  PickableObject::OnEnable();
  // Written directly and not through SetActive, so that reuse from the pool raises no event for
  // the former activator.
  isActive_ = false;
  activator = nullptr;
  Statics(context()).Generated.Raise(this);
}

void PickableItem::OnDisable() {
  PickableObject::OnDisable();
  // Goes before Picked, so the nearby list queues the removal while the activator is still known.
  // Picked follows for any disabling, not just a pick-up, and its activator may then be none.
  SetActive(false);
  Statics(context()).Picked.Raise(activator.get(), this);
}

// ---- PickableRes ----

namespace {
struct ResItems {
  std::vector<engine::Ref<PickableRes>> all;
};
}  // namespace

const std::vector<engine::Ref<PickableRes>>& PickableRes::AllResItems(engine::Context& ctx) {
  auto& list = ctx.Service<ResItems>().all;
  // Dead handles are dropped on reading. Callers get the live list itself, so enabling or
  // disabling a resource while walking it changes it under them.
  std::erase_if(list, [](const engine::Ref<PickableRes>& r) { return r == nullptr; });
  return list;
}

const ResItemInfo* PickableRes::ResItem() const { return dynamic_cast<const ResItemInfo*>(info); }

BuildResType PickableRes::ResType() const {
  const ResItemInfo* r = ResItem();
  return r ? r->resType : BuildResType::Brick;
}

void PickableRes::Awake() {
  if (const ResItemInfo* r = ResItem()) count_ = r->resCount;
  // OnTriggerActive ignores a deactivation for resources, so judging the exit would serve nothing.
  ignoreOnTriggerExit = true;
}

void PickableRes::SetCount(int value) {
  const ResItemInfo* r = ResItem();
  if (!r || !r->canModifyResCount) return;
  // Whole division: 4 gives 0, 23 gives 4 and 54 gives 10. From 55 on the quotient would be 11 or
  // more, so it is held at 10.
  count_ = value >= 55 ? 10 : value / 5;
  ShowCount(context(), countSpriteRender.get(), count_);
}

void PickableRes::OnTriggerActive(engine::Node* role, bool isActive) {
  if (!isActive || !role || !foundation::SceneNodeExtension::IsMine(role)) return;
  auto* res = role->GetComponent<BuildResManager>();
  const ResItemInfo* kind = ResItem();
  if (!res || !kind) return;
  // Credited without asking whether it fits, unlike an item, so the pickable is removed in each
  // case that gets this far.
  res->ModifyRes(kind->resType, static_cast<float>(Count()));
  if (MapManager* map = MapManager::Instance(&context())) map->RemovePickableObject(role, *this);
}

void PickableRes::OnEnable() {
  PickableObject::OnEnable();
  context().Service<ResItems>().all.push_back(engine::Ref<PickableRes>(this));
}

void PickableRes::OnDisable() {
  PickableObject::OnDisable();
  std::erase_if(context().Service<ResItems>().all, [this](const engine::Ref<PickableRes>& r) { return r.get() == this || r == nullptr; });
}

}  // namespace world
