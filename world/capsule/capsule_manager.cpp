/*
 * Carries a role's capsule through its cycle: aim, deploy, furnish and pick up again. The skill
 * actions find the capsule in the context they are given and pass it to CapsuleManager, which asks
 * the map to build and then waits for the region's Generated event to learn which region is its
 * own. Picking packs that region back and lets go of it, while a snapshot of its contents stays
 * for planning the next layout. CapsuleRegionDrawer previews the region during aiming, and
 * CapsulePickAnimation flies a picture of it to the role. Both borrow their nodes from the pool
 * and must hand them back.
 */
#include "world/capsule/capsule_manager.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "combat/skill/skill.h"
#include "combat/skill/skill_area.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/pool/pool.h"
#include "engine/render/renderers.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/config_kinds.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_health.h"
#include "match/skin/role_skin_config.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/map/map_manager.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

namespace {

void ShakeIfSelf(foundation::Entity* entity, float duration, float amount, float speed) {
  // Other players' entities never move this camera, and a duration of 0 or less turns the shake
  // off.
  if (!foundation::EntityExtersion::IsSelf(entity) || duration <= 0) return;
  if (auto* cam = engine::Provided<foundation::ICameraManager>(&entity->context())) cam->Shake(duration, amount, speed);
}

void Despawn(engine::Node* n) {
  if (n) n->context().Service<engine::Pool>().Despawn(n);
}

}  // namespace

// ---- CapsuleManager ----

double CapsuleManager::Now() const { return context().time().time; }

void CapsuleManager::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  std::string path;
  // A missing or empty path leaves the kind unset without an error; PickInterval then reads 0 and
  // there is no cool-down.
  if (scope.Read(f, "capsuleItemInfo", path) && !path.empty()) {
    capsuleItemInfo = scope.context().Service<foundation::ConfigAssets>().Find<CapsuleItemInfo>(path);
    if (!capsuleItemInfo) scope.Error("capsuleItemInfo", "no capsule item kind " + path);
  }
}

void CapsuleManager::Awake() {
  // Starts with the cool-down already over: with an interval of 5 this is -5, so at time 0 PickCD
  // gives 5 - 5 = 0.
  lastBuildTime = -PickInterval();
  // The event is shared by the whole context, so regions of other builders arrive too and
  // OnRegionGenerated has to sort them out.
  CapsuleRegion::Events(context()).Generated.Subscribe(this, [this](CapsuleRegion* r) { OnRegionGenerated(r); });
  if (auto* h = GetComponent<match::RoleHealth>())
    h->Died().Subscribe(this, [this](foundation::Entity*, foundation::Entity*) { LoseRegion(); });
}

void CapsuleManager::OnDestroy() { LoseRegion(); }

void CapsuleManager::LoseRegion() {
  CapsuleRegion* r = region_.get();
  // The reference and the building flag are cleared before the map removes anything, so code
  // reached from the removal finds no region here, and a region generated later is not adopted by
  // mistake.
  region_.reset();
  isBuilding_ = false;
  if (!r) return;
  // The buildings inside stay on the map; only the region goes.
  MapManager* map = MapManager::Instance(&context());
  SceneObjectBase* so = r->SceneObject();
  // An object already on its way out is left alone, so it is not removed a second time.
  if (map && so && !so->destroyRequested()) map->RemoveSceneObject(*so);
}

void CapsuleManager::OnRegionGenerated(CapsuleRegion* region) {
  if (!isBuilding_ || !region) return;
  match::Role* b = region->Builder();
  // Roles are compared by node: only a region whose builder sits on this manager's node is taken.
  if (!b || &b->node() != &node()) return;
  region_ = region;
  isBuilding_ = false;
}

bool CapsuleManager::CanBuild(const Capsule& capsule, engine::Vector3 pos) const {
  const CapsuleInfo* info = capsule.Info();
  MapManager* map = MapManager::Instance(&context());
  if (!info || !map) return false;
  // Tests the wrapped centre, the same point that Build passes to the map, so the check and the
  // deploy agree on the cells.
  return map->CanLocate(info->Wrap(pos), info->gridWidth, info->gridHeight, info->avoidMapMask);
}

void CapsuleManager::Build(const Capsule& capsule, engine::Vector3 pos) {
  const CapsuleInfo* info = capsule.Info();
  MapManager* map = MapManager::Instance(&context());
  if (!info || !map) {
    engine::log::ErrorF("{0} can not deploy a capsule without {1}", node().name(), info ? "a map" : "a capsule kind");
    return;
  }
  // The pick cool-down counts from the deploy, not from the last pick.
  lastBuildTime = Now();
  // Must be set before BuildCapsule: if the region is announced from inside that call,
  // OnRegionGenerated would otherwise ignore it.
  isBuilding_ = true;
  map->BuildCapsule(capsule, info->Wrap(pos));
  Built.Raise(const_cast<Capsule*>(&capsule));
}

float CapsuleManager::PickInterval() const {
  const CapsuleInfo* ci = capsuleItemInfo ? capsuleItemInfo->capsuleInfo : nullptr;
  return ci ? ci->pickInterval : 0;
}

float CapsuleManager::PickCD() const {
  const float interval = PickInterval();
  const float since = static_cast<float>(Now() - lastBuildTime);
  // With interval 5 and a deploy at time 10, time 12 gives 5 - 2 = 3 seconds left. Past the
  // interval the result stays at 0 and does not go negative.
  return since > interval ? 0 : interval - since;
}

float CapsuleManager::PickCDPercent() const {
  // No cool-down at all reads as over, not as 0 / 0.
  const float interval = PickInterval();
  // The result is a fraction and not a percentage: 3 of 5 seconds left gives 0.6.
  return interval > 0 ? PickCD() / interval : 0;
}

bool CapsuleManager::CanPick() const { return HasBuild() && PickCDPercent() <= 0; }

bool CapsuleManager::TryPick() {
  if (!CanPick()) return false;
  Pick();
  return true;
}

void CapsuleManager::Pick() {
  // Only the region is checked here. The cool-down is tested by CanPick, so a caller that wants it
  // respected goes through TryPick.
  CapsuleRegion* r = Region();
  if (!r) {
    engine::log::ErrorF("{0} Can not pick capsule while not build", node().name());
    return;
  }
  // Taken while the region still stands, because GetBuildSlots falls back on this snapshot once
  // there is no region to read.
  snapshot.Update(*r);
  if (!r->Pick(r->Builder())) {
    // Nothing was packed (the bag had no room, or this client does not own the builder): the
    // region stays deployed and it is no pick.
    engine::log::WarningF("{0} could not pack its capsule back", node().name());
    return;
  }
  if (const CapsuleInfo* ci = capsuleItemInfo ? capsuleItemInfo->capsuleInfo : nullptr)
    foundation::PlayerSoundExtersion::PlayFrom(&ci->pickSound, &node(), &node());
  lastPickTime = Now();
  // Let go before Picked is raised, so listeners already see the manager without a region.
  region_.reset();
  Picked.Raise();
}

bool CapsuleManager::IsInRegion(const SceneObjectInfo* kind, engine::Vector3 pos) const {
  CapsuleRegion* r = Region();
  return r && r->IsInRegion(kind, pos);
}

bool CapsuleManager::CanBuild(const SceneObjectInfo* kind, engine::Vector3 pos) const {
  CapsuleRegion* r = Region();
  return r && r->CanBuild(kind, pos);
}

void CapsuleManager::Build(const SceneObjectInfo* kind, engine::Vector3 pos) {
  if (CapsuleRegion* r = Region()) r->Build(kind, pos);
}

void CapsuleManager::GetBuildSlots(const PredefinedCapsuleInfo& predefined, std::vector<PredefinedCapsuleInfo::Slot>& result) {
  // A standing region refreshes the snapshot; without one, the contents recorded last are used.
  if (CapsuleRegion* r = Region()) snapshot.Update(*r);
  std::map<const SceneObjectInfo*, int> held;
  auto* role = GetComponent<match::Role>();
  // A role supplies its own inventory manager; a node without a role is searched for the component
  // directly.
  InventoryManager* im = role ? role->inventoryManager() : GetComponent<InventoryManager>();
  if (Inventory* inv = im ? im->BuildableInventory() : nullptr) held = inv->GenCounts();
  // Slots come out grouped by kind, in the order of Counts, and are appended to whatever result
  // already holds.
  for (const auto& [kind, wanted] : predefined.Counts) {
    auto bi = snapshot.Counts.find(kind);
    const int b = bi == snapshot.Counts.end() ? 0 : bi->second;
    auto hi = held.find(kind);
    const int h = hi == held.end() ? 0 : hi->second;
    if (b >= wanted || h <= 0) continue;
    // Wanting 3 of a kind with 1 standing and 5 held gives min(5, 2) = 2 slots; with only 1 held
    // it gives 1.
    int n = std::min(h, wanted - b);
    for (const auto& slot : predefined.slots) {
      if (n <= 0) break;
      if (slot.sceneObject != kind) continue;
      // A slot counts as filled only when both kind and offset match. It is skipped without
      // lowering n, so the next free slot gets the building.
      if (std::find(snapshot.Slots.begin(), snapshot.Slots.end(), slot) != snapshot.Slots.end()) continue;
      result.push_back(slot);
      --n;
    }
  }
}

// ---- CapsuleBuildActionInfo ----

Capsule* CapsuleBuildActionInfo::CapsuleOf(const std::any& ctx) {
  // The pointer form of any_cast returns null on a type mismatch instead of throwing, and it
  // matches exact types only. The shared and the raw pointer therefore need a test each, and an
  // empty context ends in null.
  if (auto* p = std::any_cast<std::shared_ptr<Capsule>>(&ctx)) return p->get();
  if (auto* p = std::any_cast<Capsule*>(&ctx)) return *p;
  return nullptr;
}

void CapsuleBuildActionInfo::Trigger(foundation::Entity* entity, const std::any& ctx) const {
  if (!entity) return;
  auto* role = entity->node().GetComponent<match::Role>();
  Capsule* capsule = CapsuleOf(ctx);
  // The deploy is started only for a role that IsMine accepts. The shake below does not depend on
  // it and makes its own check.
  if (role && capsule && match::RoleExtersion::IsMine(role)) {
    if (CapsuleManager* cm = role->capsuleManager()) {
      // The same sum that CanCastToDir tests and DrawArea previews, here with the role's cast
      // direction. It is left unsnapped because Build wraps it.
      const engine::Vector3 pos = role->node().position() + foundation::SceneNodeExtension::CastDir(&role->node()) * range;
      cm->Build(*capsule, pos);
    }
  }
  ShakeIfSelf(entity, shakeDuration, shakeAmount, shakeSpeed);
}

bool CapsuleBuildActionInfo::CanCastToDir(const combat::Skill& skill, engine::Vector3 dir) const {
  engine::Node* owner = skill.Owner();
  Capsule* capsule = CapsuleOf(skill.Userdata);
  CapsuleManager* cm = owner ? owner->GetComponent<CapsuleManager>() : nullptr;
  // A skill without an owner, a capsule or a manager cannot be cast, so this answers false rather
  // than failing later.
  return capsule && cm && cm->CanBuild(*capsule, owner->position() + dir * range);
}

void CapsuleBuildActionInfo::BeginDrawArea(const combat::Skill& skill, combat::SkillAreaRender&) const {
  engine::Node* owner = skill.Owner();
  Capsule* capsule = CapsuleOf(skill.Userdata);
  // The drawer is optional: on an owner without one, all three drawing steps do nothing.
  auto* drawer = owner ? owner->GetComponent<CapsuleRegionDrawer>() : nullptr;
  if (drawer && capsule) drawer->BeginDraw(*capsule, owner->GetComponent<match::Role>());
}

void CapsuleBuildActionInfo::DrawArea(const combat::Skill& skill, combat::SkillAreaRender& render, engine::Vector3 dir) const {
  engine::Node* owner = skill.Owner();
  auto* drawer = owner ? owner->GetComponent<CapsuleRegionDrawer>() : nullptr;
  if (drawer) drawer->Draw(render, owner->position() + dir * range);
}

void CapsuleBuildActionInfo::EndDrawArea(const combat::Skill& skill, combat::SkillAreaRender&) const {
  engine::Node* owner = skill.Owner();
  if (auto* drawer = owner ? owner->GetComponent<CapsuleRegionDrawer>() : nullptr) drawer->EndDraw();
}

void CapsuleBuildActionInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "range", range);
  r.Read(f, "shakeAmount", shakeAmount);
  r.Read(f, "shakeSpeed", shakeSpeed);
  r.Read(f, "shakeDuration", shakeDuration);
}

void PickCapsuleActionInfo::Trigger(foundation::Entity* entity, const std::any&) const {
  // Goes straight to Pick, so this action does not test the cool-down itself.
  if (auto* cm = entity ? entity->node().GetComponent<CapsuleManager>() : nullptr) cm->Pick();
}

// ---- CapsuleRegionDrawer ----

void CapsuleRegionDrawer::BeginDraw(const Capsule& c, match::Role* role) {
  // Returns the nodes of a preview still open, which would otherwise lose their last reference
  // when the new ones are stored.
  EndDraw();
  // Only the address is kept, so the capsule has to live until EndDraw. It is set ahead of the
  // early returns so that Draw still shows the line for a kind without an area template.
  capsule = &c;
  const CapsuleInfo* info = c.Info();
  if (!info || info->areaTemplate.empty()) return;
  engine::Pool& pool = context().Service<engine::Pool>();
  engine::Node* area = pool.Spawn(info->areaTemplate, node().position(), engine::Quaternion());
  if (!area) return;
  regionDrawObj = area;
  if (auto* bg = area->GetComponent<CapsuleBackgroundBinder>()) bg->BindBackground(role);
  for (int i = 0; i < c.Count(); ++i) {
    IUnpackable* e = c.GetItem(i);
    if (!e || e->DrawAreaTemplate().empty()) continue;
    engine::Node* n = pool.Spawn(e->DrawAreaTemplate(), area->position() + e->Offset(), engine::Quaternion());
    if (!n) continue;
    // As children of the area, the building outlines follow when Draw moves it, and Draw needs to
    // place only one node.
    n->SetParent(area, true);
    itemDrawObjs.emplace_back(n);
  }
}

void CapsuleRegionDrawer::Draw(combat::SkillAreaRender& render, engine::Vector3 position) {
  const CapsuleInfo* info = capsule ? capsule->Info() : nullptr;
  if (!info) return;
  // Line and outline both end at the snapped centre, so the preview shows where the capsule would
  // land and not the raw aimed point.
  const engine::Vector3 target = info->Wrap(position);
  render.DrawLine(node().position(), target, 0.8f);
  if (engine::Node* area = regionDrawObj.get()) {
    combat::SkillAreaRender::SetColor(area, render.Color());
    area->SetPosition(target);
  }
}

void CapsuleRegionDrawer::EndDraw() {
  // The node goes back to the pool, so the aiming tint is taken off first; the next user would
  // otherwise inherit it.
  if (engine::Node* area = regionDrawObj.get()) combat::SkillAreaRender::SetColor(area, engine::Color::white());
  for (auto& ref : itemDrawObjs)
    if (engine::Node* n = ref.get()) {
      // Detached first, so each outline returns to the pool as a node of its own and does not stay
      // under the area.
      n->SetParent(nullptr, true);
      Despawn(n);
    }
  itemDrawObjs.clear();
  Despawn(regionDrawObj.get());
  regionDrawObj.reset();
  capsule = nullptr;
}

// ---- CapsulePickAnimation ----

void CapsulePickAnimation::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "interval", interval);
  scope.Read(f, "endScale", endScale);
}

void CapsulePickAnimation::Play(const CapsuleRegion& region, const Capsule& capsule, match::Role* who) {
  engine::Pool& pool = context().Service<engine::Pool>();
  node().SetPosition(region.node().position());
  // A node reused from the pool may still have the shrunken scale of its last flight.
  node().SetLocalScale({1, 1, 1});
  const CapsuleInfo* info = capsule.Info();
  if (info && !info->areaTemplate.empty()) {
    if (engine::Node* a = pool.Spawn(info->areaTemplate, node().position(), engine::Quaternion())) {
      a->SetParent(&node(), true);
      area = a;
      if (auto* bg = a->GetComponent<CapsuleBackgroundBinder>()) bg->BindBackground(who);
      for (int i = 0; i < capsule.Count(); ++i) {
        IUnpackable* e = capsule.GetItem(i);
        if (!e || e->DrawAreaTemplate().empty()) continue;
        if (engine::Node* n = pool.Spawn(e->DrawAreaTemplate(), a->position() + e->Offset(), engine::Quaternion())) {
          n->SetParent(a, true);
          items.emplace_back(n);
        }
      }
    }
  }
  playStartTime = context().time().time;
  isPlaying = true;
  // The start is kept as a copied position, so the flight no longer needs the region, which may be
  // gone by then.
  startPosition = region.node().position();
  role = who;
}

void CapsulePickAnimation::Finish() {
  isPlaying = false;
  // The children leave before their parents: outlines, then the area, and this node last, so no
  // pooled node stays attached to another.
  for (auto& ref : items)
    if (engine::Node* n = ref.get()) {
      n->SetParent(nullptr, true);
      Despawn(n);
    }
  items.clear();
  if (engine::Node* a = area.get()) {
    a->SetParent(nullptr, true);
    Despawn(a);
  }
  area.reset();
  role.reset();
  Despawn(&node());
}

void CapsulePickAnimation::Update() {
  if (!isPlaying) return;
  // Progress runs from 0 to 1. An interval of 0 or less counts as finished, which also avoids the
  // division.
  const float t = interval > 0 ? std::min(1.0f, static_cast<float>(context().time().time - playStartTime) / interval) : 1;
  match::Role* r = role.get();
  // The flight also ends early when its target is gone or dead, so the borrowed nodes are returned
  // in that case too.
  if (t >= 1 || !r || match::RoleExtersion::IsDead(r)) {
    Finish();
    return;
  }
  // The target is read anew on each update, so the flight follows a moving role and still ends on
  // it.
  const engine::Vector3 to = r->node().position();
  node().SetPosition(startPosition + (to - startPosition) * t);
  // Shrinks evenly from 1 to endScale: halfway with endScale 0.2 gives 1 - 0.5 * 0.8 = 0.6.
  const float s = 1 - t * (1 - endScale);
  node().SetLocalScale({s, s, s});
}

// ---- CapsuleBackgroundBinder ----

void CapsuleBackgroundBinder::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  // Both references may be left out. Without a scene object nothing is subscribed in Awake, and
  // the background changes only when the drawer or the pick animation calls BindBackground.
  if (f.contains("sceneObject")) scope.ReadComponentRef(f, "sceneObject", sceneObject);
  if (f.contains("backGround")) scope.ReadComponentRef(f, "backGround", backGround);
}

void CapsuleBackgroundBinder::Awake() {
  if (SceneObjectBase* so = sceneObject.get())
    so->BuildStarted.Subscribe(this, [this](foundation::Entity* spawner) {
      // A spawner that leads to no match role makes the cast null, which BindBackground ignores.
      BindBackground(dynamic_cast<const match::Role*>(foundation::EntityExtersion::GetRooterRole(spawner)));
    });
}

void CapsuleBackgroundBinder::BindBackground(const match::Role* role) {
  // Without a role or a skin name the renderer keeps the sprite it has.
  if (!role || role->SkinName.empty()) return;
  engine::SpriteRenderer* bg = backGround.get();
  auto* gs = foundation::GameStates::Instance(&context());
  if (!bg || !gs) return;
  bg->sprite = gs->skinConfig().GetCapsuleBackgroundSprite(role->SkinName);
}

}  // namespace world
