/*
 * Catches one role per enabling, applies the configured actions to it and despawns the trap after
 * a delay. Trigger does the filtering and the catch, then schedules Disappear by name and raises
 * Triggered; Disappear returns the owner node to the pool and raises Disappeared. The animation
 * controller is only a listener on these two events, so the trap works without it. OnEnable arms
 * the trap again, which a pooled object needs before its next use.
 */
#include "world/objects/trap2.h"

#include <any>

#include <nlohmann/json.hpp>

#include "combat/skill/entity_action.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/physics/collider.h"
#include "engine/pool/pool.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "world/capsule/packable_item.h"
#include "world/objects/info_ref.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

namespace {
// Invoke and CancelInvoke find the same pending call by this name, so both must use it.
constexpr const char* kDisappear = "Disappear";
}

void Trap2Info::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadAssetList(f, "roleActions", roleActions);
  r.Read(f, "triggerAni", triggerAni);
  r.ReadTemplate(f, "triggerExplosion", triggerExplosion);
  r.Read(f, "triggerToAlly", triggerToAlly);
  r.Read(f, "disapperTime", disapperTime);
  r.Read(f, "bindToRoleWhileTriggerd", bindToRoleWhileTriggerd);
  r.Read(f, "tiggerMask", tiggerMask);
}

void Trap2::Awake() {
  if (!owner)
    if (auto* so = node().GetComponentInParent<SceneObjectBase>()) owner = engine::Ref<engine::Node>(&so->node());
  // The scene object is taken from the owner node, so the owner has to be settled first.
  if (engine::Node* o = owner.get()) sceneObject = engine::Ref<SceneObjectBase>(o->GetComponent<SceneObjectBase>());
}

// Undoes what Trigger changed on the trap itself: the figure returns from the caught role to its
// own place and the trap can fire again.
void Trap2::OnEnable() {
  if (engine::Node* v = view.get()) v->SetLocalPosition({0, 0, 0});
  isTriggered_ = false;
}

// A trap put away otherwise would still vanish later, after the pool handed it out again.
void Trap2::OnDisable() { CancelInvoke(kDisappear); }

void Trap2::Trigger(engine::Collider& other) {
  if (isTriggered_ || !info) return;
  auto* role = dynamic_cast<match::Role*>(foundation::SceneNodeExtension::GetRole(&other.node()));
  if (!role) return;
  foundation::Entity* roleEntity = foundation::EntityManager::Find(&role->node());
  // One shared bit suffices: with the default mask 8, an AttrMask of 12 is caught because 12 & 8
  // is 8, while 4 is let through.
  if (!roleEntity || !(roleEntity->AttrMask & info->tiggerMask)) return;
  SceneObjectBase* so = sceneObject.get();
  foundation::Entity* trapEntity = so ? so->entity() : nullptr;
  if (!info->triggerToAlly && foundation::EntityExtersion::IsAllyTo(trapEntity, roleEntity)) return;
  // Recorded before the actions run, so that any harm they do finds the builder already set as the
  // last attacker.
  if (so && so->IsBuildByRole())
    if (match::RoleHealth* h = role->health()) h->SetLastAttackRole(so->BuildRole());
  for (const auto* a : info->roleActions)
    if (a) a->Trigger(roleEntity, std::any());
  // Reached only after every check has passed, so a rejected collider leaves the trap armed for
  // the next one.
  isTriggered_ = true;
  // Sets the position once, at the moment of the catch; the figure does not follow the role
  // afterwards.
  if (engine::Node* v = view.get(); v && info->bindToRoleWhileTriggerd) v->SetPosition(role->node().position());
  if (engine::Node* o = owner.get())
    if (auto* pack = o->GetComponent<PackableItemBase>()) pack->SetIsValid(false);
  // With the default disapperTime of 2, a catch at second 10 removes the trap at second 12.
  Invoke(kDisappear, info->disapperTime, [this] { Disappear(); });
  Triggered.Raise();
}

void Trap2::Disappear() {
  if (engine::Node* o = owner.get()) context().Service<engine::Pool>().Despawn(o);
  Disappeared.Raise();
}

void Trap2::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadInfoRef(f, scope, "info", info);
  scope.ReadNodeRef(f, "owner", owner);
  scope.ReadNodeRef(f, "view", view);
}

// ---- Trap2AnimationController ----

void Trap2AnimationController::Awake() {
  DigableSceneObjectAnimationController::Awake();
  if (!trap2) trap2 = engine::Ref<Trap2>(node().GetComponentInChildren<Trap2>(true));
  if (!trap2) trap2 = engine::Ref<Trap2>(node().GetComponentInParent<Trap2>());
  Trap2* t = trap2.get();
  if (!t) return;
  // The handler fetches the trap again through the reference instead of keeping the raw pointer t,
  // which could outlive the trap.
  t->Triggered.Subscribe(this, [this] {
    if (!node().activeInHierarchy()) return;
    Trap2* tr = trap2.get();
    if (!tr || !tr->info) return;
    PlayAnimation(tr->info->triggerAni, false);
    foundation::SceneNodeExtension::DoExplosionByTemplate(tr->info->triggerExplosion, node().position());
  });
  t->Disappeared.Subscribe(this, [this] {
    if (!node().activeInHierarchy()) return;
    if (const DigableSceneObjectInfo* i = info())
      foundation::SceneNodeExtension::DoExplosionByTemplate(i->autoDestroyExplosionTemplate, node().position());
  });
}

void Trap2AnimationController::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "trap2", trap2);
}

}  // namespace world
