/*
 * Casts a skill for a role that steps on a pad, then counts down until the pad can be used again.
 * OnTriggerEnter casts and reports to MapManager; OnRPCTriggerFlash sets the remaining time, lists
 * the pad with FlasherMananger and raises Triggered. The manager's Update then calls Refresh on
 * the listed pads, which moves the bar and raises Ready at zero. FlasherAnimationController
 * listens to both events and holds back the ready animation while the piece's born animation
 * plays.
 */
#include "world/objects/flasher.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/physics/collider.h"
#include "engine/render/renderers.h"
#include "foundation/helpers/scene_node_extension.h"
#include "world/map/map_manager.h"
#include "world/objects/info_ref.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"

namespace world {

namespace {
// Whether this context already reported that its scene holds no FlasherMananger.
struct MissingFlasherManager {
  bool reported = false;
};
constexpr const char* kAfterBorn = "PlayAniAfterBorn";
}  // namespace

void FlasherInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  r.Read(f, "cd", cd);
  r.ReadAsset(f, "flashSkill", flashSkill);
  r.Read(f, "triggerAni", triggerAni);
  r.Read(f, "readyAni", readyAni);
}

// ---- Flasher ----

float Flasher::CDPercent() const {
  // The share already recovered: with cd 5 and 2 seconds left it is 1 - 2 / 5 = 0.6. A missing
  // info or a cd of 0 counts as fully recovered, which also avoids dividing by zero.
  const float cd = info ? info->cd : 0;
  return cd > 0 ? 1 - cdLeft_ / cd : 1;
}

void Flasher::Awake() {
  // SetCD multiplies this starting width, so the bar's full size is whatever its node had here.
  if (engine::SpriteRenderer* bar = cdSpriteRender.get()) initCDScaleX_ = bar->node().localScale().x;
  if (!parentSceneObject) parentSceneObject = engine::Ref<SceneObjectBase>(node().GetComponentInParent<SceneObjectBase>());
}

void Flasher::OnEnable() {
  // An enabled pad starts ready with a full bar, whatever was left of an earlier cool-down.
  cdLeft_ = 0;
  SetCD(1);
}

void Flasher::OnDisable() {
  // A ready pad is not in the manager's list, so only a cooling one has to be taken out.
  if (cdLeft_ > 0)
    if (FlasherMananger* m = FlasherMananger::Instance(&context())) m->Remove(*this);
}

void Flasher::SetCD(float percent) {
  if (engine::SpriteRenderer* bar = cdSpriteRender.get()) {
    engine::Vector3 s = bar->node().localScale();
    s.x = initCDScaleX_ * percent;
    bar->node().SetLocalScale(s);
  }
}

void Flasher::OnTriggerEnter(engine::Collider& other) {
  // These checks run before a skill is created, so a cooling or unconfigured pad costs nothing on
  // contact.
  if (cdLeft_ > 0 || !info || !info->flashSkill) return;
  engine::Node* who = &other.node();
  if (!foundation::SceneNodeExtension::IsMine(who)) return;
  auto* caster = who->GetComponent<combat::SkillCaster>();
  if (!caster) return;
  std::shared_ptr<combat::Skill> skill = info->flashSkill->CreateSkill(who);
  if (!skill) return;
  // The direction has to be set before TryCast, which starts the cast.
  caster->SetCastDir(skill->GetAutoCaskDir());
  if (!caster->TryCast(skill)) return;
  SceneObjectBase* so = parentSceneObject.get();
  MapManager* map = MapManager::Instance(&context());
  // Reached only after a successful cast. The cool-down is not started here but in
  // OnRPCTriggerFlash, so a refused cast leaves the pad ready.
  if (so && map) map->TriggerFlasher(*so);
}

void Flasher::OnRPCTriggerFlash() {
  if (FlasherMananger* m = FlasherMananger::Instance(&context())) {
    m->Add(*this);
  } else {
    // The flag is shared through the context, so many pads flashing many times log the error once.
    auto& missing = context().Service<MissingFlasherManager>();
    if (!missing.reported) context().logger().Error("No FlasherMananger in the scene: flash pads never cool down");
    missing.reported = true;
  }
  cdLeft_ = info ? info->cd : 0;
  Triggered.Raise();
}

void Flasher::Refresh(float dt) {
  // Clamped at zero: with 0.3 seconds left and a step of 0.5 the result is 0, not -0.2, and
  // CDPercent ends at exactly 1.
  cdLeft_ = std::max(cdLeft_ - dt, 0.0f);
  SetCD(CDPercent());
  if (cdLeft_ <= 0) {
    Ready.Raise();
    if (FlasherMananger* m = FlasherMananger::Instance(&context())) m->Remove(*this);
  }
}

void Flasher::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  ReadInfoRef(f, scope, "info", info);
  scope.ReadComponentRef(f, "cdSpriteRender", cdSpriteRender);
  scope.ReadComponentRef(f, "parentSceneObject", parentSceneObject);
}

// ---- FlasherMananger ----

FlasherMananger* FlasherMananger::Instance(engine::Context* ctx) { return engine::InstanceOf<FlasherMananger>(ctx); }

void FlasherMananger::Awake() {
  if (!engine::ClaimInstance(this)) context().logger().Error("A second FlasherMananger in the scene");
  // Pads may already have been added by the time this runs; the update then stays on.
  if (flashers_.empty()) SetUpdateIdle(true);  // until a pad counts down
}

void FlasherMananger::OnDestroy() { engine::ReleaseInstance(this); }

void FlasherMananger::Add(Flasher& f) {
  SetUpdateIdle(false);
  flashers_.emplace_back(&f);
}

void FlasherMananger::Remove(Flasher& f) {
  for (size_t i = 0; i < flashers_.size(); ++i)
    if (flashers_[i].get() == &f) {
      flashers_.erase(flashers_.begin() + static_cast<std::ptrdiff_t>(i));
      if (flashers_.empty()) SetUpdateIdle(true);
      return;
    }
}

void FlasherMananger::Update() {
  const float dt = context().time().deltaTime;
  // From the last: a pad that becomes ready takes itself out while the list is walked.
  for (size_t i = flashers_.size(); i-- > 0;) {
    // Handlers of Ready may disable other cooling pads, which also leave the list, so it can
    // shrink by more than one entry in a step. An index past the new end is skipped.
    if (i >= flashers_.size()) continue;
    Flasher* f = flashers_[i].get();
    // A destroyed pad reads as null and is dropped here.
    if (!f) {
      flashers_.erase(flashers_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    f->Refresh(dt);
  }
  // Dropping dead entries above bypasses Remove, so the idle switch is repeated for a list emptied
  // that way.
  if (flashers_.empty()) SetUpdateIdle(true);
}

// ---- FlasherAnimationController ----

void FlasherAnimationController::Awake() {
  DigableSceneObjectAnimationController::Awake();
  // A reference that is already set wins; otherwise the search goes down, including inactive
  // nodes, and then up.
  if (!flasher) flasher = engine::Ref<Flasher>(node().GetComponentInChildren<Flasher>(true));
  if (!flasher) flasher = engine::Ref<Flasher>(node().GetComponentInParent<Flasher>());
  Flasher* f = flasher.get();
  if (!f) return;
  f->Triggered.Subscribe(this, [this] {
    if (Flasher* fl = flasher.get(); fl && fl->info) PlayAnimation(fl->info->triggerAni, false);
  });
  f->Ready.Subscribe(this, [this] {
    // A pad that becomes ready during the born animation must not cut it short; PlayAniAfterBorn
    // catches up afterwards.
    if (Flasher* fl = flasher.get(); fl && fl->info && !isBorning) PlayAnimation(fl->info->readyAni, true);
  });
  if (DigableSceneObject* d = digable.get())
    d->BuildStarted.Subscribe(this, [this](foundation::Entity*) {
      if (!node().activeInHierarchy()) return;
      isBorning = true;
      const DigableSceneObjectInfo* i = info();
      // Without an info or a figure the wait is 0 seconds, so isBorning is still cleared by the
      // same call.
      const float born = i && animation ? animation->AnimationDuration(i->bornAni) : 0;
      Invoke(kAfterBorn, born, [this] { PlayAniAfterBorn(); });
    });
}

void FlasherAnimationController::PlayAniAfterBorn() {
  isBorning = false;
  Flasher* f = flasher.get();
  // If the pad is still cooling at this point nothing is played, and the Ready event starts the
  // animation later.
  if (f && f->info && f->IsReady()) PlayAnimation(f->info->readyAni, true);
}

void FlasherAnimationController::OnEnable() {
  DigableSceneObjectAnimationController::OnEnable();
  // A call left pending from before the node was disabled would otherwise end a later born phase
  // too early.
  CancelInvoke(kAfterBorn);
  isBorning = false;
  Flasher* f = flasher.get();
  if (f && f->info && f->IsReady()) PlayAnimation(f->info->readyAni, true);
}

void FlasherAnimationController::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "flasher", flasher);
}

}  // namespace world
