/*
 * Gives a role a buff when its collider enters a trigger and takes it back when the collider
 * leaves or the component is disabled. Enter filters the collider down to a role's entity, adds
 * the buff and keeps a record of it; Leave and OnDisable both undo records through End.
 * TriggerStarted and TriggerEnded are raised after the record list has changed. The animation
 * controller subscribes to TriggerStarted and answers with a sound, an animation and an explosion.
 */
#include "world/objects/buff_trigger.h"

#include <nlohmann/json.hpp>

#include "combat/buff/buff.h"
#include "combat/buff/buff_manager.h"
#include "engine/core/node.h"
#include "engine/physics/collider.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/scene_node_extension.h"
#include "match/role/role.h"
#include "world/objects/info_ref.h"
#include "world/scene_objects/scene_object_base.h"

namespace world {

void BuffTriggerInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.ReadAsset(f, "buffInfo", buffInfo);
  r.Read(f, "ignoreAlly", ignoreAlly);
  triggerSound.Read(f, "triggerSound", r);
  r.Read(f, "addBuffMask", addBuffMask);
  r.Read(f, "triggerAni", triggerAni);
  r.ReadTemplate(f, "triggerExplosion", triggerExplosion);
}

// Null when there is no scene object or it has no entity; Enter then adds the buff with a null
// owner.
engine::Node* BuffTrigger::Owner() const {
  SceneObjectBase* so = sceneObject.get();
  foundation::Entity* e = so ? so->entity() : nullptr;
  return e ? e->RootSpawnerObj() : nullptr;
}

void BuffTrigger::Awake() {
  if (!sceneObject) sceneObject = engine::Ref<SceneObjectBase>(node().GetComponentInParent<SceneObjectBase>());
}

void BuffTrigger::OnEnable() { records_.clear(); }

void BuffTrigger::OnDisable() {
  // Goes from the back because End erases the record: with three records it ends 2, 1, 0, and no
  // index still to come has shifted.
  for (size_t i = records_.size(); i-- > 0;) End(i);
}

void BuffTrigger::Enter(engine::Collider& other) {
  if (!info) return;
  // One record per collider: Leave ends just the first match, so a second record would keep its
  // buff after the exit.
  for (const Record& r : records_)
    if (r.collider.get() == &other) return;
  auto* role = dynamic_cast<match::Role*>(foundation::SceneNodeExtension::GetRole(&other.node()));
  if (!role) return;
  foundation::Entity* roleEntity = foundation::EntityManager::Find(&role->node());
  // One shared bit is enough: with the default mask 8, an AttrMask of 12 passes and one of 4 is
  // turned away. This is tested on entry only, so a later change of AttrMask does not end the
  // buff.
  if (!roleEntity || !(roleEntity->AttrMask & info->addBuffMask)) return;
  SceneObjectBase* so = sceneObject.get();
  if (info->ignoreAlly && foundation::EntityExtersion::IsAllyTo(so ? so->entity() : nullptr, roleEntity)) return;
  combat::BuffManager* bm = roleEntity->BuffManager();
  if (!bm) return;
  Record rec;
  rec.collider = engine::Ref<engine::Collider>(&other);
  rec.node = &other.node();
  rec.buff = bm->Add(info->buffInfo, Owner());
  rec.manager = engine::Ref<combat::BuffManager>(bm);
  records_.push_back(std::move(rec));
  TriggerStarted.Raise(&node(), &other.node());
}

void BuffTrigger::End(size_t i) {
  // The record is moved out and erased first, so code reached through Remove or TriggerEnded sees
  // the list without it, and the local copy stays valid if the vector changes.
  Record rec = std::move(records_[i]);
  records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
  // The manager that added the buff takes it away, wherever the collider's node is now.
  if (combat::BuffManager* bm = rec.manager.get(); bm && rec.buff) bm->Remove(rec.buff);
  // The collider may be gone by now; subscribers must accept null as the second argument.
  engine::Collider* c = rec.collider.get();
  TriggerEnded.Raise(&node(), c ? &c->node() : nullptr);
}

void BuffTrigger::Leave(engine::Collider& other) {
  for (size_t i = 0; i < records_.size(); ++i)
    if (records_[i].collider.get() == &other) {
      End(i);
      return;
    }
}

void BuffTrigger::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadInfoRef(f, scope, "info", info);
  scope.ReadComponentRef(f, "sceneObject", sceneObject);
}

// ---- BuffTriggerAnimationController ----

void BuffTriggerAnimationController::Awake() {
  DigableSceneObjectAnimationController::Awake();
  // A trigger given in the data wins, then one found below, then one found above. With none,
  // nothing is subscribed and the controller just animates as its base does.
  if (!trigger) trigger = engine::Ref<BuffTrigger>(node().GetComponentInChildren<BuffTrigger>(true));
  if (!trigger) trigger = engine::Ref<BuffTrigger>(node().GetComponentInParent<BuffTrigger>());
  BuffTrigger* t = trigger.get();
  if (!t) return;
  t->TriggerStarted.Subscribe(this, [this](engine::Node* pad, engine::Node* who) {
    if (!node().activeInHierarchy()) return;
    // The reference is resolved again at each event rather than captured, since the trigger or its
    // info may have changed after Awake.
    BuffTrigger* tr = trigger.get();
    if (!tr || !tr->info) return;
    foundation::PlayerSoundExtersion::PlayFrom(&tr->info->triggerSound, pad, who);
    PlayAnimation(tr->info->triggerAni, false);
    foundation::SceneNodeExtension::DoExplosionByTemplate(tr->info->triggerExplosion, node().position());
  });
}

void BuffTriggerAnimationController::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "trigger", trigger);
}

}  // namespace world
