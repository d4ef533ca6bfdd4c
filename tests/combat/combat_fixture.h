#pragma once
// One client context set up as the program sets it up (every module's types, the designer data),
// with plain shooter and target nodes, a match camera looking down, and a test step kind.
#include <any>
#include <string>
#include <vector>

#include "app/client_app.h"
#include "combat/skill/entity_action.h"
#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/node.h"
#include "engine/physics/collider.h"
#include "engine/pool/pool.h"
#include "engine/render/camera.h"
#include "foundation/config/config_kinds.h"
#include "foundation/contracts/match_camera.h"
#include "foundation/entity/entity.h"
#include "tests/support/quiet.h"

namespace combattest {

// Counts its triggers; accepts directions whose x is not negative.
class CountStepInfo : public combat::TriggerableEntityActionInfo, public combat::ISkillDirCastable {
 public:
  mutable int triggers = 0;
  mutable std::vector<double> times;
  void Trigger(foundation::Entity* e, const std::any&) const override {
    ++triggers;
    times.push_back(e ? e->context().time().time : -1);
  }
  bool CanCastToDir(const combat::Skill&, engine::Vector3 dir) const override { return dir.x >= 0; }
};

// A damage receiver that records what it took.
class Target : public engine::Component, public foundation::IBeDamageable {
 public:
  std::vector<float> taken;
  DiedHandler died;
  bool dead = false;
  DiedHandler& Died() override { return died; }
  foundation::DamageType DamageType() const override { return foundation::DamageType::Role; }
  void TakeDamage(foundation::Entity*, float d) override { taken.push_back(d); }
  bool IsDead() const override { return dead; }
  bool IsUnharmed() const override { return false; }
  void SetIsUnharmed(bool) override {}
  bool IsUndead() const override { return false; }
  void SetIsUndead(bool) override {}
  foundation::Entity* Killer() const override { return nullptr; }
};

// A viewer that sees what is visible and shares the camera's view.
class Sight : public engine::Component, public foundation::IVisibility {
 public:
  bool IsIgnoreInVisible() const override { return false; }
  bool IsVisible() const override { return true; }
  bool IsInGrass() const override { return false; }
  bool IsMapSight() const override { return false; }
  float ViewScale() const override { return 1; }
  float GrassSightRange() const override { return 0; }
};

class MatchCamera : public engine::Component, public foundation::ICameraManager {
 public:
  engine::Ref<engine::Camera> camera;
  engine::Node* Binder() const override { return nullptr; }
  void Bind(engine::Vector3) override {}
  engine::Camera* bindCamera() const override { return camera.get(); }
  float Height() const override { return camera ? 2 * camera->orthographicSize : 0; }
  void Shake(float, float, float) override {}
};

struct Combat {
  engine::Context ctx{testsupport::Quiet("combat")};
  engine::Context::Scope scope{ctx};

  Combat() {
    app::SetUpGameContext(ctx, MC_SOURCE_DIR "/data");
    ctx.device().SetScreenSize(800, 600);
    engine::Node* n = ctx.CreateNode("MatchCamera");
    n->SetPosition({0, 20, 0});
    n->SetRotation(engine::Quaternion::Euler(90, 0, 0));
    auto& cam = n->AddComponent<engine::Camera>();
    cam.orthographic = true;
    cam.orthographicSize = 15;
    auto& cm = n->AddComponent<MatchCamera>();
    cm.camera = &cam;
    engine::Provide<foundation::ICameraManager>(ctx, &cm, &cm);
    // Past every default cool-down counted from clock time 0.
    Run(6);
  }

  void Run(float seconds) {
    int frames = static_cast<int>(seconds * 60 + 0.5f);
    for (int i = 0; i < frames; ++i) ctx.Step(1.0f / 60);
  }
  double Now() { return ctx.time().time; }

  template <class A>
  const A* Asset(const std::string& path) {
    return ctx.Service<foundation::ConfigAssets>().Find<A>(path);
  }
  // A config read from inline JSON, as a data file would give it.
  template <class A>
  const A* Inline(const std::string& path, const engine::Json& j) {
    auto& assets = ctx.Service<foundation::ConfigAssets>();
    auto a = std::make_unique<A>();
    A& ref = assets.Add(path, std::move(a));
    assets.LoadFrom(ref, j, path);
    return &ref;
  }

  // A shooter: entity, caster, weapon holder, facing +z.
  engine::Node* Shooter(engine::Vector3 at = {}, int team = 1) {
    engine::Node* n = ctx.CreateNode("Shooter");
    n->SetPosition(at);
    n->AddComponent<combat::SkillCaster>();
    n->AddComponent<combat::WeaponManager>();
    n->AddComponent<Sight>();
    auto& e = n->AddComponent<foundation::Entity>();
    e.TeamId = team;
    return n;
  }
  // A damageable, explodable target with a sphere collider.
  Target* MakeTarget(engine::Vector3 at, int team = 2, int attr = 1, float radius = 0.5f) {
    engine::Node* n = ctx.CreateNode("Target");
    n->SetPosition(at);
    n->SetLayer(ctx.layers().NameToLayer("Role"));
    auto& t = n->AddComponent<Target>();
    auto& c = n->AddComponent<engine::SphereCollider>();
    c.SetRadius(radius);
    auto& e = n->AddComponent<foundation::Entity>();
    e.TeamId = team;
    e.AttrMask = attr;
    return &t;
  }
  int Spawned(const std::string& templ) { return ctx.Service<engine::Pool>().SpawnedCount(templ); }
};

}  // namespace combattest
