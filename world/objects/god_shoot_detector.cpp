/*
 * Lets one role at a time open a wall by staying in its trigger, and drives the wall's line and
 * figure from that. Entering stores the activator and schedules OnActiveEnd; when that runs with
 * the activator alive, it writes godShootActivator on the wall's entity and shows the line.
 * Leaving or disabling goes through Deactivate, which undoes all of it. WallAnimationController
 * follows ActivateStarted and Deactivated, not Activated, so its figure changes as soon as the
 * role steps in.
 */
#include "world/objects/god_shoot_detector.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/physics/collider.h"
#include "engine/render/renderers.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "world/items/item_config.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

namespace {
constexpr const char* kActiveEnd = "OnActiveEnd";
}

match::Role* GodShootDetector::activator() const { return activator_.get(); }

float GodShootDetector::ActivePercent() const {
  match::Role* a = activator_.get();
  if (!a || match::RoleExtersion::IsDead(a)) return 0;
  // Handled before the division: a wall with no waiting time is complete at once.
  if (activeInterval <= 0) return 1;
  // With an interval of 3, a role that entered at 10 gives 0.5 at 11.5 and stays at 1 from 13 on.
  return std::min(static_cast<float>((context().time().time - activeTime_) / activeInterval), 1.0f);
}

void GodShootDetector::Awake() {
  if (!entity) entity = engine::Ref<foundation::Entity>(node().GetComponentInParent<foundation::Entity>());
}

void GodShootDetector::OnEnable() {
  // The reset is silent: unlike Deactivate it raises no event, so listeners must set their own
  // starting state.
  ShowLine(false);
  activator_ = {};
  activeTime_ = 0;
  CancelInvoke(kActiveEnd);
  if (foundation::Entity* e = entity.get()) e->godShootActivator = {};
}

void GodShootDetector::OnDisable() {
  if (activator_) Deactivate();
}

void GodShootDetector::OnTriggerEnter(engine::Collider& other) {
  // A living activator keeps its place and later arrivals are ignored; a dead or destroyed one can
  // be replaced without having left.
  if (match::Role* a = activator_.get(); a && !match::RoleExtersion::IsDead(a)) return;
  auto* role = dynamic_cast<match::Role*>(foundation::SceneNodeExtension::GetRole(&other.node()));
  if (!role) return;
  // A dead activator's pending opening must not open the wall to its successor early.
  CancelInvoke(kActiveEnd);
  if (foundation::Entity* e = entity.get()) e->godShootActivator = {};
  ShowLine(false);
  activator_ = engine::Ref<match::Role>(role);
  activeTime_ = context().time().time;
  Invoke(kActiveEnd, activeInterval, [this] { OnActiveEnd(); });
  ActivateStarted.Raise();
}

void GodShootDetector::OnTriggerExit(engine::Collider& other) {
  match::Role* a = activator_.get();
  // Other roles may leave without closing the wall; only the activator's own node counts.
  if (a && &a->node() == &other.node()) Deactivate();
}

void GodShootDetector::OnActiveEnd() {
  match::Role* a = activator_.get();
  // The activator can die during the wait without a trigger exit. The wall then stays closed, and
  // the next role to enter starts a new wait.
  if (!a || match::RoleExtersion::IsDead(a)) return;
  foundation::Entity* ae = foundation::EntityManager::Find(&a->node());
  if (foundation::Entity* e = entity.get()) e->godShootActivator = engine::Ref<foundation::Entity>(ae);
  if (engine::LineRenderer* l = lineRender.get()) {
    foundation::GameStates* gs = foundation::GameStates::Instance(&context());
    // Without a GameStates the same kind of config is fetched by path, so the line still gets its
    // colours.
    const ItemConfig& cfg = gs ? gs->itemConfig() : context().Service<foundation::ConfigAssets>().Get<ItemConfig>("config/ItemConfig");
    // The colour depends on how this client's own role relates to the activator, so two clients
    // can show the same wall differently.
    const engine::Color c = foundation::EntityExtersion::IsAllyToSelfRole(ae) ? cfg.allyColor : cfg.enemyColor;
    l->SetColors(c, c);
  }
  ShowLine(true);
  Activated.Raise();
}

void GodShootDetector::Deactivate() {
  // The state is cleared before the event is raised, so handlers already see a wall with no
  // activator.
  if (foundation::Entity* e = entity.get()) e->godShootActivator = {};
  activator_ = {};
  CancelInvoke(kActiveEnd);
  ShowLine(false);
  Deactivated.Raise();
}

void GodShootDetector::ShowLine(bool on) {
  if (engine::LineRenderer* l = lineRender.get()) l->SetEnabled(on);
}

void GodShootDetector::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "entity", entity);
  scope.ReadNonNegative(f, "activeInterval", activeInterval);
  scope.ReadComponentRef(f, "lineRender", lineRender);
}

// ---- WallAnimationController ----

void WallAnimationController::Awake() {
  DigableSceneObjectAnimationController::Awake();
  // Until a role steps in, the figure returns to the piece's own idle animation.
  if (const DigableSceneObjectInfo* i = info()) idleAni = i->idleAni;
  if (!detector) detector = engine::Ref<GodShootDetector>(node().GetComponentInChildren<GodShootDetector>(true));
  if (!detector) detector = engine::Ref<GodShootDetector>(node().GetComponentInParent<GodShootDetector>());
  GodShootDetector* d = detector.get();
  if (!d) return;
  d->ActivateStarted.Subscribe(this, [this] {
    if (!node().activeInHierarchy()) return;
    // Must be set before PlayAnimation, which queues whatever idleAni holds at that moment.
    idleAni = shootIdle;
    PlayAnimation(shootEnter, false);
  });
  d->Deactivated.Subscribe(this, [this] {
    if (!node().activeInHierarchy()) return;
    const DigableSceneObjectInfo* i = info();
    idleAni = i ? i->idleAni : std::string();
    PlayAnimation(shootExit, false);
  });
}

void WallAnimationController::PlayAnimation(const std::string& name, bool loop) {
  engine::SkeletonAnimation* a = animation.get();
  if (name.empty() || !a) return;
  // The animation state is created on demand, as this may be called before the figure has set
  // itself up. If there is still none, the call does nothing.
  if (!a->state()) a->InitializeHost(context());
  if (!a->state()) return;
  a->SetAnimation(0, name, loop);
  // The delay is the length of the animation just set: a shootEnter of 0.8 seconds is followed by
  // shootIdle after 0.8 seconds.
  if (!idleAni.empty()) a->AddAnimation(0, idleAni, true, a->AnimationDuration(name));
}

void WallAnimationController::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "detector", detector);
  scope.Read(f, "shootIdle", shootIdle);
  scope.Read(f, "shootExit", shootExit);
  scope.Read(f, "shootEnter", shootEnter);
}

}  // namespace world
