/*
 * Runs the life of placed map pieces, from waking through build-up and damage to death or expiry.
 * Awake copies the kind's settings to the entity, OnEnable binds the piece to the map grid and
 * resets it, and StartBuild then names the spawner and starts the lifetime timers. Damage takes
 * two steps: TakeDamage hands it to the map, and MapTakeDamage changes the hit points and raises
 * the events. Pieces still building are listed in the manager, whose Update raises their hit
 * points until the build-up is used up.
 */
#include "world/scene_objects/scene_object_base.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/pool/pool.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "match/role/role.h"
#include "match/team/team_manager.h"
#include "world/items/pickable_object_info.h"
#include "world/capsule/packable_item.h"
#include "world/map/map_manager.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

namespace {

// A missing or empty "info" leaves the kind as it was and reports nothing here; a path that finds
// no kind is reported as a load error.
template <class T>
void ReadInfo(const nlohmann::json& f, engine::LoadScope& scope, const T*& out) {
  std::string path;
  if (!scope.Read(f, "info", path) || path.empty()) return;
  out = scope.context().Service<foundation::ConfigAssets>().Find<T>(path);
  if (!out) scope.Error("info", "no scene object kind " + path);
}

// The entity at the root of a spawner chain (the entity itself when it has no spawner).
foundation::Entity* ChainRoot(foundation::Entity* e) {
  // The hop limit ends the walk even if spawners refer to each other in a ring.
  for (int hop = 0; e && hop < 16; ++hop) {
    foundation::Entity* next = e->RootSpawner();
    if (!next || next == e) return e;
    e = next;
  }
  return e;
}

}  // namespace

// ---- SceneObjectBase ----

foundation::Entity* SceneObjectBase::entity() const { return entity_.get(); }

// The entity must be fetched before OnCreate, which writes to it. A missing entity or kind is
// logged, and OnCreate then leaves the entity alone.
void SceneObjectBase::Awake() {
  entity_ = engine::Ref<foundation::Entity>(GetComponent<foundation::Entity>());
  if (!entity_) engine::log::ErrorF("Scene object {0} has no Entity", node().name());
  if (!Info()) engine::log::ErrorF("Scene object {0} has no scene object info", node().name());
  OnCreate();
}

void SceneObjectBase::OnCreate() {
  foundation::Entity* e = entity_.get();
  const SceneObjectInfo* info = Info();
  if (!e || !info) return;
  e->AttrMask = info->attrMask;
  e->MapMask = info->mapMask;
  e->SurfaceType = info->surfaceType;
  e->TeamId = match::TeamIdGenerator::DefaultSceneObjectTeamId;
}

void SceneObjectBase::OnEnable() {
  MapManager* map = MapManager::Instance(&context());
  if (!map) return;
  const SceneObjectInfo* info = Info();
  engine::Vector3 pos = node().position();
  // The footprint is worked out on every enable, since a pooled node may come back at another
  // position. Without a kind it is requested as 0 x 0 cells.
  BindRect = map->GenGridRect(pos, info ? info->xGridCount : 0, info ? info->yGridCount : 0);
  GridPos = map->WorldToGrid(pos);
  // The map's entity is the default spawner. StartBuild has to run after enabling, or this line
  // would overwrite the spawner it set.
  if (foundation::Entity* e = entity_.get()) e->SetRootSpawner(map->entity());
}

void SceneObjectBase::OnDisable() {
  // Both timers belong to the life that is ending; one left running could expire the piece early
  // in its next life.
  CancelInvoke("AutoDestroyWarning");
  CancelInvoke("AutoDestroy");
  if (MapManager* map = MapManager::Instance(&context())) map->RemoveSceneObjectRecord(*this);
}

void SceneObjectBase::StartBuild(foundation::Entity* spawner) {
  // The virtual step runs first, so BuildStarted listeners already see the new spawner and the
  // starting hit points.
  OnStartBuild(spawner);
  BuildStarted.Raise(spawner);
}

void SceneObjectBase::OnStartBuild(foundation::Entity* spawner) {
  if (foundation::Entity* e = entity_.get()) e->SetRootSpawner(spawner);
  const SceneObjectInfo* info = Info();
  if (!info || info->lifeTime <= 0) return;
  const float life = static_cast<float>(info->lifeTime);
  engine::log::Assert(life > StartTimeBeforeAutoDestroy,
                      engine::Format("{0}: lifeTime {1} must exceed {2}", node().name(), info->lifeTime,
                                     StartTimeBeforeAutoDestroy));
  Invoke("AutoDestroy", life, [this] { AutoDestroy(); });
  // With a lifeTime of 20 the warning comes at 17 s and the expiry at 20 s. The clamp keeps the
  // delay from going negative for a lifeTime under 3.
  Invoke("AutoDestroyWarning", std::fmax(0.0f, life - StartTimeBeforeAutoDestroy), [this] { AutoDestroyWarning(); });
}

void SceneObjectBase::AutoDestroyWarning() { AutoDestroyStarted.Raise(); }

void SceneObjectBase::AutoDestroy() {
  // Listeners run before the despawn, while the piece is still in place. Expiry doesn't pass
  // through MapTakeDamage, so it raises no DiedEvent and drops no item.
  AutoDestroyed.Raise();
  context().Service<engine::Pool>().Despawn(&node());
}

bool SceneObjectBase::IsBuildBySelf() const {
  foundation::Entity* e = entity_.get();
  return e && foundation::EntityExtersion::IsSelf(e->RootSpawner());
}

bool SceneObjectBase::IsBuildByRole() const {
  foundation::Entity* e = entity_.get();
  return e && foundation::EntityExtersion::IsRole(e->RootSpawner());
}

match::Role* SceneObjectBase::BuildRole() const {
  foundation::Entity* e = entity_.get();
  engine::Node* n = e ? e->RootSpawnerObj() : nullptr;
  return n ? n->GetComponent<match::Role>() : nullptr;
}

void SceneObjectBase::LoadBase(const nlohmann::json& f, engine::LoadScope& scope) {
  if (f.contains("packableItem")) scope.ReadComponentRef(f, "packableItem", packableItem);
}

bool SceneObjectBase::IsCreatedBy(const engine::Node* n) const {
  foundation::Entity* e = entity_.get();
  // The test of n matters: without it, a null argument would match a piece that has no spawner
  // object.
  return e && n && e->RootSpawnerObj() == n;
}

int SceneObjectBase::LifetTime() const { return Info() ? Info()->lifeTime : 0; }

// Both calls are virtual, so a DigableSceneObject also gets full hit points again and loses its
// build-up state and killer. With a map present, the spawner goes back to the map's entity.
void SceneObjectBase::UpdateForCheckMap() {
  OnCreate();
  OnEnable();
}

void InvincibleSceneObject::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  LoadBase(f, scope);
  ReadInfo(f, scope, sceneObjectInfo);
}

// ---- DigableSceneObject ----

const SceneObjectInfo* DigableSceneObject::Info() const { return sceneItemInfo; }
float DigableSceneObject::maxHP() const { return sceneItemInfo ? static_cast<float>(sceneItemInfo->maxHP) : 0.0f; }
float DigableSceneObject::HPPercent() const { return maxHP() > 0 ? hp / maxHP() : 0.0f; }
float DigableSceneObject::InitHP() const { return sceneItemInfo ? maxHP() * sceneItemInfo->buildInitHPPercent : 0.0f; }
// Hit points gained per second. With maxHP 500, an initial share of 0.2 and a buildTime of 4, the
// piece starts at 100 and gains (500 - 100) / 4 = 100 each second.
float DigableSceneObject::HPSpeedWhileBuild() const {
  if (!sceneItemInfo || sceneItemInfo->buildTime <= 0) return 0;
  return (maxHP() - InitHP()) / sceneItemInfo->buildTime;
}

void DigableSceneObject::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  LoadBase(f, scope);
  ReadInfo(f, scope, sceneItemInfo);
}

void DigableSceneObject::OnEnable() {
  SceneObjectBase::OnEnable();
  // A piece starts every life at full strength; only OnStartBuild lowers it, and only for a kind
  // with a build time.
  hp = maxHP();
  buildLeftHp = 0;
  IsBuilding = false;
  isUndead_ = false;
  isUnharmed_ = false;
  killer_.reset();
}

void DigableSceneObject::OnDisable() {
  SceneObjectBase::OnDisable();
  if (IsBuilding) StopBuilding();
}

void DigableSceneObject::OnStartBuild(foundation::Entity* spawner) {
  SceneObjectBase::OnStartBuild(spawner);
  if (!sceneItemInfo || sceneItemInfo->buildTime <= 0) return;
  hp = InitHP();
  // The hit points still to be gained are counted apart from hp, so damage taken while building
  // isn't healed by the build-up: losing 50 of 500 on the way ends at 450.
  buildLeftHp = maxHP() - InitHP();
  BuildEndTime = context().time().time + sceneItemInfo->buildTime;
  IsBuilding = true;
  if (DigableSceneObjectMananger* m = DigableSceneObjectMananger::Instance(&context()))
    m->AddBuilding(*this);
  else
    engine::log::ErrorF("{0} builds up, but the scene has no DigableSceneObjectMananger", node().name());
}

void DigableSceneObject::StopBuilding() {
  IsBuilding = false;
  if (DigableSceneObjectMananger* m = DigableSceneObjectMananger::Instance(&context())) m->RemoveBuilding(*this);
}

void DigableSceneObject::TakeDamage(foundation::Entity* from, float damage) {
  // Nothing is subtracted here; hp changes in MapTakeDamage. The ownership test keeps clients that
  // don't own the attacker from sending the same hit again.
  if (hp <= 0 || !foundation::EntityExtersion::IsMine(from)) return;
  MapManager* map = MapManager::Instance(&context());
  if (!map) return;
  // The hit is credited to the end of the spawner chain, not to the entity that made contact.
  foundation::Entity* root = ChainRoot(from);
  map->TakeDamageToDigableSceneObject(root ? &root->node() : nullptr, *this, damage);
}

void DigableSceneObject::MapTakeDamage(foundation::Entity* from, float damage) {
  const float h0 = hp;
  if (h0 <= 0) return;
  // A hit of 9.5 on 10 leaves 0.5, which nearbyint rounds to 0 in the default half-to-even mode,
  // so the piece dies; 0.6 rounds to 1 and it lives.
  hp = h0 - damage;
  // One death path: a piece at 0.5 hit points or less is as dead as one at 0 (it drops, leaves
  // the build-up and dies once).
  const bool dead = hp <= 0 || std::nearbyint(hp) == 0;
  if (dead) {
    hp = 0;
    // Leaving the build-up keeps RefreshBuilding from raising a dead piece's hit points again.
    if (IsBuilding) StopBuilding();
    MapManager* map = MapManager::Instance(&context());
    // This runs on each client, so only the one owning the map's view creates the drop; otherwise
    // every client would add one.
    if (sceneItemInfo && sceneItemInfo->itemToDrop && map && map->view() && map->view()->isMine())
      map->GenPickableObject(*sceneItemInfo->itemToDrop, node().position(), 1);
  }
  // Damaged comes before DiedEvent, and hp is already final in both. A killing blow therefore
  // shows the hit reaction and then the death.
  Damaged.Raise(damage, from);
  if (dead) {
    // Set before the event so that Killer() already answers inside the DiedEvent handlers.
    killer_ = engine::Ref<foundation::Entity>(from);
    DiedEvent.Raise(entity(), from);
  }
}

void DigableSceneObject::RefreshBuilding() {
  if (!IsBuilding) return;
  const float a = HPSpeedWhileBuild() * context().time().deltaTime;
  // The last step is cut to what remains: with 1 left and a step of 3, hp gains 1, buildLeftHp
  // falls to -2 and the build-up stops.
  hp += std::fmin(a, buildLeftHp);
  buildLeftHp -= a;
  if (hp > maxHP()) hp = maxHP();
  if (buildLeftHp <= 0) StopBuilding();
}

// ---- DigableSceneObjectMananger ----

DigableSceneObjectMananger* DigableSceneObjectMananger::Instance(engine::Context* ctx) { return engine::InstanceOf<DigableSceneObjectMananger>(ctx); }

void DigableSceneObjectMananger::Awake() {
  if (!engine::ClaimInstance(this)) engine::log::Error("A second DigableSceneObjectMananger in the scene");
  // The list is tested because a piece added before this Awake must keep the updates running.
  if (buildingObjects.empty()) SetUpdateIdle(true);  // until a piece builds
}

void DigableSceneObjectMananger::OnDestroy() { engine::ReleaseInstance(this); }

void DigableSceneObjectMananger::AddBuilding(DigableSceneObject& piece) {
  SetUpdateIdle(false);
  buildingObjects.push_back(engine::Ref<DigableSceneObject>(&piece));
}

// Erases the first matching entry; a piece that isn't listed changes nothing.
void DigableSceneObjectMananger::RemoveBuilding(DigableSceneObject& piece) {
  for (size_t i = 0; i < buildingObjects.size(); ++i)
    if (buildingObjects[i].get() == &piece) {
      buildingObjects.erase(buildingObjects.begin() + static_cast<std::ptrdiff_t>(i));
      if (buildingObjects.empty()) SetUpdateIdle(true);
      return;
    }
}

void DigableSceneObjectMananger::Update() {
  // Runs backwards because RefreshBuilding may erase the piece's own entry through StopBuilding.
  // In A, B, C, when B finishes, C slides into its place but has already been handled, and A is
  // still next.
  for (size_t i = buildingObjects.size(); i-- > 0;) {
    // Handlers reached from a refresh could remove several entries, so the index is checked
    // against the current size.
    if (i >= buildingObjects.size()) continue;
    DigableSceneObject* p = buildingObjects[i].get();
    if (!p) {
      buildingObjects.erase(buildingObjects.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    p->RefreshBuilding();
  }
  // Entries dropped above for destroyed pieces don't go through RemoveBuilding, so the idle switch
  // is needed here too.
  if (buildingObjects.empty()) SetUpdateIdle(true);
}

}  // namespace world
