/*
 * Gives buffs to one object of this client while it occupies the tower, and takes them back when
 * it goes. Trigger applies the effects and remembers the collider and its BuffManager; Leave and
 * OnDisable both end in End, which removes exactly the buffs that were added. The optional actions
 * and the two events frame that period. LookoutTowerAnimationController switches its looping
 * animation on those events and returns to it after any one-off animation.
 */
#include "world/objects/lookout_tower.h"

#include <any>

#include <nlohmann/json.hpp>

#include "combat/buff/buff.h"
#include "combat/buff/buff_manager.h"
#include "combat/skill/entity_action.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/node.h"
#include "engine/physics/collider.h"
#include "foundation/entity/entity.h"
#include "foundation/helpers/scene_node_extension.h"
#include "world/objects/info_ref.h"
#include "world/scene_objects/scene_object_base.h"

namespace world {

void LookoutTowerInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadAssetList(f, "buffsToRole", buffsToRole);
  triggerSound.Read(f, "triggerSound", r);
  r.Read(f, "triggerOnAni", triggerOnAni);
  r.Read(f, "triggerOffAni", triggerOffAni);
  r.ReadAsset(f, "triggerOnAction", triggerOnAction);
  r.ReadAsset(f, "triggerOffAction", triggerOffAction);
}

engine::Collider* LookoutTower::activeCollider() const { return activeCollider_.get(); }

void LookoutTower::Awake() {
  if (!sceneObject) sceneObject = engine::Ref<SceneObjectBase>(node().GetComponentInParent<SceneObjectBase>());
  // One slot for each configured buff, all empty until someone triggers the tower.
  activeBuffs_.assign(info ? info->buffsToRole.size() : 0, nullptr);
}

void LookoutTower::OnEnable() {
  activeCollider_ = {};
  activeManager_ = {};
}

void LookoutTower::OnDisable() {
  // Either reference is enough: if the collider is gone but its manager still exists, the buffs
  // must still be removed.
  if (activeCollider_ || activeManager_) End();
}

void LookoutTower::ApplyEffect(combat::BuffManager& bm) {
  SceneObjectBase* so = sceneObject.get();
  foundation::Entity* e = so ? so->entity() : nullptr;
  // The buffs are credited to the root spawner of the tower's entity; without a scene object or
  // entity the caster is null.
  engine::Node* caster = e ? e->RootSpawnerObj() : nullptr;
  activeBuffs_.assign(info->buffsToRole.size(), nullptr);
  // The returned buffs are kept because RemoveEffect removes these very instances, not every buff
  // of the same kind.
  for (size_t i = 0; i < info->buffsToRole.size(); ++i) activeBuffs_[i] = bm.Add(info->buffsToRole[i], caster);
  foundation::PlayerSoundExtersion::PlayFrom(&info->triggerSound, &node(), &bm.node());
}

void LookoutTower::RemoveEffect(combat::BuffManager& bm) {
  for (auto& b : activeBuffs_)
    if (b) bm.Remove(b);
  activeBuffs_.assign(activeBuffs_.size(), nullptr);
}

void LookoutTower::Trigger(engine::Collider& other) {
  // ApplyEffect uses info without checking it, so this test has to come first. An occupied tower
  // ignores further colliders until the first one leaves.
  if (!info || activeCollider_) return;
  engine::Node* who = &other.node();
  if (!foundation::SceneNodeExtension::IsMine(who)) return;
  auto* bm = who->GetComponent<combat::BuffManager>();
  if (!bm) return;
  ApplyEffect(*bm);
  // Stored before the action and the event run, so both find the tower already occupied.
  activeCollider_ = engine::Ref<engine::Collider>(&other);
  activeManager_ = engine::Ref<combat::BuffManager>(bm);
  if (info->triggerOnAction) info->triggerOnAction->Trigger(foundation::SceneNodeExtension::GetEntity(who), std::any());
  TriggerStarted.Raise();
}

void LookoutTower::Leave(engine::Collider& other) {
  // Someone who was turned away while the tower was occupied can leave without ending the
  // occupant's effect.
  if (activeCollider_.get() != &other) return;
  End();
}

void LookoutTower::End() {
  // Read before the references are cleared, since the off action below still needs the collider's
  // node.
  engine::Collider* c = activeCollider_.get();
  if (combat::BuffManager* bm = activeManager_.get()) RemoveEffect(*bm);
  // Cleared before the action and the event, so a Leave or OnDisable caused by them does not end
  // the same period twice.
  activeCollider_ = {};
  activeManager_ = {};
  // The action needs an object to run on and is skipped if the collider is gone; TriggerEnded is
  // raised either way.
  if (info && info->triggerOffAction && c)
    info->triggerOffAction->Trigger(foundation::SceneNodeExtension::GetEntity(&c->node()), std::any());
  TriggerEnded.Raise();
}

void LookoutTower::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadInfoRef(f, scope, "info", info);
  scope.ReadComponentRef(f, "sceneObject", sceneObject);
}

// ---- LookoutTowerAnimationController ----

void LookoutTowerAnimationController::Awake() {
  DigableSceneObjectAnimationController::Awake();
  if (!tower) tower = engine::Ref<LookoutTower>(node().GetComponentInChildren<LookoutTower>(true));
  if (!tower) tower = engine::Ref<LookoutTower>(node().GetComponentInParent<LookoutTower>());
  LookoutTower* t = tower.get();
  if (!t) return;
  // A tower starts unoccupied, so the off animation is the first one to return to.
  if (t->info) idleAni = t->info->triggerOffAni;
  t->TriggerStarted.Subscribe(this, [this] {
    LookoutTower* tw = tower.get();
    if (!node().activeInHierarchy() || !tw || !tw->info) return;
    // Remembered as well as played, so that an animation started later through PlayAnimation falls
    // back to the occupied look.
    idleAni = tw->info->triggerOnAni;
    Loop(idleAni);
  });
  t->TriggerEnded.Subscribe(this, [this] {
    LookoutTower* tw = tower.get();
    if (!node().activeInHierarchy() || !tw || !tw->info) return;
    idleAni = tw->info->triggerOffAni;
    Loop(idleAni);
  });
}

// Replaces track 0 directly and queues nothing, because the animation it plays is itself the one
// to rest on.
void LookoutTowerAnimationController::Loop(const std::string& name) {
  engine::SkeletonAnimation* a = animation.get();
  if (name.empty() || !a) return;
  if (!a->state()) a->InitializeHost(context());
  if (a->state()) a->SetAnimation(0, name, true);
}

void LookoutTowerAnimationController::PlayAnimation(const std::string& name, bool loop) {
  engine::SkeletonAnimation* a = animation.get();
  if (name.empty() || !a) return;
  if (!a->state()) a->InitializeHost(context());
  if (!a->state()) return;
  a->SetAnimation(0, name, loop);
  // The resting animation is queued behind the new one by its length: after a hit of 0.5 seconds,
  // idleAni loops again from 0.5 seconds on.
  if (!idleAni.empty()) a->AddAnimation(0, idleAni, true, a->AnimationDuration(name));
}

void LookoutTowerAnimationController::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "tower", tower);
}

}  // namespace world
