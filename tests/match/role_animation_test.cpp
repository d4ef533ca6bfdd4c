// Role animation on one client: the controller's mapping from role events to animator calls,
// the skeletal animator's state machine, weapon and hat on the shipped figure, the aimer's
// mirroring, and the engine animator's quiet no-ops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "app/client_app.h"
#include "combat/skill/entity_action.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/random.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/render/render_system.h"
#include "foundation/settings/game_states.h"
#include "match/role/engine_role_animator.h"
#include "match/role/role_animator.h"
#include "match/role/role_health.h"
#include "match/role/role_movement.h"
#include "match/role/role_state.h"
#include "match/role/skeletal_role_animator.h"
#include "match/role/skeletal_role_renderer.h"

namespace {

using match::AnimationType;
using match::RoleAnimator;
using T = RoleAnimator::Type;

engine::Context::Options Quiet() {
  engine::Context::Options o;
  o.consoleLog = false;
  return o;
}

// Writes down every animator call that got past the change detection.
class RecordingAnimator : public RoleAnimator {
 public:
  std::vector<std::string> calls;
  void OnSetBool(Type t, bool v) override { calls.push_back(engine::Format("SetBool {0} {1}", TypeName(t), v)); }
  void OnSetInteger(Type t, int v) override { calls.push_back(engine::Format("SetInteger {0} {1}", TypeName(t), v)); }
  void OnSetFloat(Type t, float v) override { calls.push_back(engine::Format("SetFloat {0} {1}", TypeName(t), v)); }
  void Trigger(Type t) override { calls.push_back(std::string("Trigger ") + TypeName(t)); }
  void ChangeSlot(Type k, const std::string& v) override { calls.push_back(std::string("ChangeSlot ") + TypeName(k) + " " + v); }
};

struct ControllerRig {
  engine::Context ctx{Quiet()};
  engine::Context::Scope scope{ctx};
  engine::Node* n = ctx.CreateNode("Role");
  match::RoleHealth& health = n->AddComponent<match::RoleHealth>();
  match::RoleState& state = n->AddComponent<match::RoleState>();
  match::RoleMovement& movement = n->AddComponent<match::RoleMovement>();
  combat::WeaponManager& weapons = n->AddComponent<combat::WeaponManager>();
  combat::SkillCaster& caster = n->AddComponent<combat::SkillCaster>();
  RecordingAnimator& animator = n->AddComponent<RecordingAnimator>();
  match::RoleAnimationController& controller = n->AddComponent<match::RoleAnimationController>();
  combat::WeaponInfo rifleInfo;
  combat::SkillInfo charged;
  combat::WeaponSkillInfo shot;
  combat::PrepareSkillActionInfo prepare;  // a charge step of 0.3 s
  combat::SkillInfo stepped;               // a skill made of that step
  // A weapon shot refused by the caster (silenced), as a failed trigger press.
  void RefusedShot() {
    caster.SetIsSilent(true);
    EXPECT_FALSE(caster.TryCast(shot.CreateSkill(n)));
  }
  ControllerRig() {
    rifleInfo.basicWeaponName = "Rifle";
    charged.readingTime = 2;
    charged.cd = 0;
    shot.cd = 0;
    prepare.time = 0.3f;
    stepped.cd = 0;
    stepped.actions = {&prepare};
  }
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) ctx.Step(1.0f / 60);
  }
  void StopAnimations() { state.orthogonalStates |= 1 << static_cast<int>(match::RoleState::Type::IsStopAnimation); }
};

const std::vector<std::string> kPlay = {"Trigger PlayAnimation", "SetFloat AnimationSpeed 1"};
std::vector<std::string> Play(int type) {
  auto v = kPlay;
  v.push_back(engine::Format("SetInteger Animation {0}", type));
  return v;
}

TEST(RoleAnimationController, RoleEventsBecomeAnimatorCalls) {
  using S = match::RoleState::Type;
  struct Case {
    const char* name;
    bool stopAnimation;
    std::function<void(ControllerRig&)> act;
    std::vector<std::string> calls;
  };
  auto concat = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"a hit to the hit points", false, [](ControllerRig& r) { r.health.HPModified.Raise(-5); }, Play(301)},
      {"a hit to the armour", false, [](ControllerRig& r) { r.health.BPModified.Raise(-1); }, Play(301)},
      {"a heal", false, [](ControllerRig& r) { r.health.HPModified.Raise(5); }, {}},
      {"a shield alone plays no hit", false, [](ControllerRig& r) { r.health.SetShield(2); },
       {"SetBool IsEnergyShiledActived True", "Trigger ActiveEnergyShield"}},
      {"death", false, [](ControllerRig& r) { r.health.Died().Raise(nullptr, nullptr); }, concat(Play(303), {"Trigger DoExplosition"})},
      {"imprisoned", false, [](ControllerRig& r) { r.state.Changed.Raise(S::IsImprisoned, true); }, {"Trigger DoExplosition"}},
      {"silenced", false, [](ControllerRig& r) { r.state.Changed.Raise(S::IsSilent, true); }, {"Trigger DoExplosition"}},
      {"released", false, [](ControllerRig& r) { r.state.Changed.Raise(S::IsImprisoned, false); }, {}},
      {"another bit", false, [](ControllerRig& r) { r.state.Changed.Raise(S::IsMapSight, true); }, {}},
      {"a weapon change", false,
       [](ControllerRig& r) { r.weapons.Change(std::make_shared<combat::Weapon>(r.rifleInfo, *r.n)); },
       {"SetInteger Weapon 2", "Trigger ChangeWeapon", "ChangeSlot Weapon Rifle"}},
      {"a jump", false, [](ControllerRig& r) { r.movement.JumpStarted.Raise(); }, Play(302)},
      {"a landing", false, [](ControllerRig& r) { r.movement.JumpStopped.Raise(); }, Play(312)},
      {"a flash", false, [](ControllerRig& r) { r.movement.FlashStarted.Raise(); }, Play(313)},
      {"a sprint", false, [](ControllerRig& r) { r.movement.SprintStarted.Raise(); }, Play(314)},
      {"the sprint's end", false, [](ControllerRig& r) { r.movement.SprintStopped.Raise(); }, Play(312)},
      {"standing still", false, [](ControllerRig& r) { r.Step(3); }, {}},
      {"a refused weapon shot", false, [](ControllerRig& r) { r.RefusedShot(); }, Play(308)},
      {"refused shots within 0.7 s", false,
       [](ControllerRig& r) {
         r.RefusedShot();
         r.Step(30);
         r.RefusedShot();
         r.Step(15);
         r.RefusedShot();
       },
       concat(Play(308), {"Trigger PlayAnimation"})},
      {"a refused shot of a weapon without dumb fire", false,
       [](ControllerRig& r) {
         r.shot.canDumbFire = false;
         r.RefusedShot();
       },
       {}},
      {"a refused shot of a disabled caster", false,
       [](ControllerRig& r) {
         r.caster.SetIsEnabled(false);
         r.RefusedShot();
       },
       {}},
      {"a charge-up cut short", false,
       [](ControllerRig& r) {
         EXPECT_TRUE(r.caster.TryCast(r.charged.CreateSkill(r.n)));
         r.Step(5);
         r.caster.StopReading();
       },
       Play(312)},
      {"a charge step", false,
       [](ControllerRig& r) {
         EXPECT_TRUE(r.caster.TryCast(r.stepped.CreateSkill(r.n)));
         r.Step(2);
         EXPECT_TRUE(r.movement.IsLockRotation());
         r.Step(30);
       },
       Play(105)},
      {"a charge-up that ran its time", false,
       [](ControllerRig& r) {
         EXPECT_TRUE(r.caster.TryCast(r.charged.CreateSkill(r.n)));
         r.Step(150);
       },
       {}},
      // With the stop-animation bit no one-shot plays, but parameters and effects still do.
      {"a hit while stopped", true, [](ControllerRig& r) { r.health.HPModified.Raise(-5); }, {}},
      {"a jump while stopped", true, [](ControllerRig& r) { r.movement.JumpStarted.Raise(); }, {}},
      {"death while stopped", true, [](ControllerRig& r) { r.health.Died().Raise(nullptr, nullptr); }, {"Trigger DoExplosition"}},
      {"silenced while stopped", true, [](ControllerRig& r) { r.state.Changed.Raise(S::IsSilent, true); }, {}},
      {"a shield while stopped", true, [](ControllerRig& r) { r.health.SetShield(1); },
       {"SetBool IsEnergyShiledActived True", "Trigger ActiveEnergyShield"}},
      {"a weapon change while stopped", true,
       [](ControllerRig& r) { r.weapons.Change(std::make_shared<combat::Weapon>(r.rifleInfo, *r.n)); },
       {"SetInteger Weapon 2", "Trigger ChangeWeapon", "ChangeSlot Weapon Rifle"}},
  };
  for (const Case& c : cases) {
    ControllerRig rig;
    rig.Step();
    if (c.stopAnimation) rig.StopAnimations();
    c.act(rig);
    rig.Step();
    EXPECT_EQ(rig.animator.calls, c.calls) << c.name;
    EXPECT_EQ(rig.ctx.logger().Count(engine::LogType::Error), 0) << c.name << ": " << rig.ctx.logger().Last();
  }
}

TEST(RoleAnimationController, ADumbFireLocksTheRolesTurning) {
  ControllerRig rig;
  rig.Step();
  rig.RefusedShot();
  EXPECT_TRUE(rig.movement.IsLockRotation());
  rig.Step(45);
  EXPECT_FALSE(rig.movement.IsLockRotation());
}

TEST(RoleAnimationController, EqualValuesAreNotWrittenTwice) {
  ControllerRig rig;
  rig.health.HPModified.Raise(-5);
  rig.Step(10);
  rig.health.HPModified.Raise(-5);
  // The second hit only triggers: speed and animation kind are already stored.
  EXPECT_EQ(rig.animator.calls, (std::vector<std::string>{"Trigger PlayAnimation", "SetFloat AnimationSpeed 1",
                                                          "SetInteger Animation 301", "Trigger PlayAnimation"}));
  rig.animator.calls.clear();
  rig.health.SetShield(2);
  rig.health.SetShield(1);  // still above 0: the flag is unchanged, the hat trigger runs again
  EXPECT_EQ(rig.animator.calls, (std::vector<std::string>{"SetBool IsEnergyShiledActived True", "Trigger ActiveEnergyShield",
                                                          "Trigger ActiveEnergyShield"}));
  EXPECT_EQ(rig.animator.GetInt(T::Animation), 301);
}

// A twin's moving flag, with the controller's handles kept across frames, is what a twin reading
// them every frame writes, frame by frame: a seeded walk of agent velocities (zero, -0, no number),
// flights and their own velocity, handles set to other animators and movements, none or back, the
// animator, movement or agent destroyed (between frames, within the frame before the controller,
// deferred) and made again into freed slots, other objects destroyed, and a movement on a sleeping
// node that wakes (and takes its agent) after it was kept.
class FrameStep : public engine::Component {
 public:
  std::function<void()> step;
  void Update() override {
    if (step) step();
  }
};

class SpeedLog : public RoleAnimator {
 public:
  std::vector<std::string>* log = nullptr;
  void OnSetFloat(Type t, float v) override {
    if (log) log->push_back(engine::Format("{0} {1}={2}", node().name(), TypeName(t), v));
  }
};

TEST(RoleAnimationController, TheKeptHandlesWriteWhatAFreshReadWritesEveryFrame) {
  engine::Context ctx{Quiet()};
  engine::Context::Scope scope{ctx};
  FrameStep& early = ctx.CreateNode("Early")->AddComponent<FrameStep>();  // updates before the twins
  struct Twin {
    engine::Node* n = nullptr;
    engine::Node* sleeper = nullptr;  // inactive: its movement wakes when it activates
    match::RoleAnimationController* controller = nullptr;
    std::vector<std::string> log;
  };
  Twin twins[2];
  for (int t = 0; t < 2; ++t) {
    Twin& w = twins[t];
    // Named alike, so that the logs compare; told apart by the index in the failure message.
    w.n = ctx.CreateNode("Twin");
    w.n->AddComponent<engine::NavMeshAgent>();
    w.n->AddComponent<match::RoleMovement>();
    w.n->AddComponent<SpeedLog>().log = &w.log;
    w.controller = &w.n->AddComponent<match::RoleAnimationController>();
  }
  auto animators = [](Twin& w) {
    std::vector<SpeedLog*> all;
    w.n->GetComponents<SpeedLog>(all);
    return all;
  };
  auto sleepingMovement = [&](Twin& w) {
    if (w.sleeper) ctx.DestroyImmediate(w.sleeper);
    w.sleeper = ctx.CreateNode("Sleeper", w.n);
    w.sleeper->SetActive(false);
    w.sleeper->AddComponent<engine::NavMeshAgent>();
    return &w.sleeper->AddComponent<match::RoleMovement>();
  };
  engine::Random rng(23);
  int moving = 0, still = 0, remade = 0, woke = 0;
  for (int step = 0; step < 1500 && !HasFailure(); ++step) {
    const int kind = rng.Range(0, 20);
    const float values[] = {0.0f, -0.0f, 1.5f, -2.0f, std::nanf(""), 1e-30f};
    const engine::Vector3 velocity{values[rng.Range(0, 6)], 0, values[rng.Range(0, 6)]};
    const bool before = rng.Range(0, 2) == 0;  // within the frame, ahead of the controllers
    const int which = rng.Range(0, 3);
    const bool none = rng.Range(0, 2) == 0;
    std::vector<std::function<void()>> acts;
    for (Twin& w : twins) {
      Twin* tw = &w;
      std::function<void()> act;
      switch (kind) {
        case 0:
        case 1:
        case 2:
          act = [tw, velocity] {
            if (auto* m = tw->controller->movement.get())
              if (auto* a = m->agent()) a->SetVelocity(velocity);
          };
          break;
        case 3:
          act = [tw, velocity] {
            if (auto* m = tw->controller->movement.get()) m->FlyVelocity = velocity;
          };
          break;
        case 4:
          act = [tw] {
            if (auto* m = tw->controller->movement.get()) {
              if (m->IsFlying())
                m->StopFly();
              else
                m->Jump(1, 2, 1, {1, 0, 0});
            }
          };
          break;
        case 5: {
          act = [tw, which, &animators] {
            auto all = animators(*tw);
            tw->controller->animator = which < 2 && which < static_cast<int>(all.size()) ? engine::Ref<RoleAnimator>(all[which])
                                                                                       : engine::Ref<RoleAnimator>();
          };
          break;
        }
        case 6:
          act = [tw, &ctx, &remade] {
            if (auto* a = tw->controller->animator.get()) ctx.DestroyImmediate(a);
            auto& fresh = tw->n->AddComponent<SpeedLog>();
            fresh.log = &tw->log;
            tw->controller->animator = engine::Ref<RoleAnimator>(&fresh);
            ++remade;
          };
          break;
        case 7:
          act = [tw, &ctx] {
            if (auto* m = tw->controller->movement.get()) ctx.DestroyImmediate(m);
            tw->controller->movement = engine::Ref<match::RoleMovement>(&tw->n->AddComponent<match::RoleMovement>());
          };
          break;
        case 8:
          act = [tw, &ctx] {
            if (auto* m = tw->controller->movement.get())
              if (auto* a = m->agent()) ctx.DestroyImmediate(a);
          };
          break;
        case 9:
          act = [tw, &ctx] {
            if (auto* m = tw->controller->movement.get())
              if (auto* a = m->agent()) ctx.Destroy(a);  // gone at the frame's end
          };
          break;
        case 10: act = [&ctx] { ctx.DestroyImmediate(ctx.CreateNode("Passing")); }; break;
        case 11: {
          act = [tw, none] {
            std::vector<match::RoleMovement*> all;
            tw->n->GetComponents<match::RoleMovement>(all);
            tw->controller->movement = none || all.empty() ? engine::Ref<match::RoleMovement>()
                                                           : engine::Ref<match::RoleMovement>(all.back());
          };
          break;
        }
        case 12:
          act = [tw, &sleepingMovement] { tw->controller->movement = engine::Ref<match::RoleMovement>(sleepingMovement(*tw)); };
          break;
        case 13:
          act = [tw, velocity, &woke] {
            if (tw->sleeper && !tw->sleeper->activeSelf()) {
              tw->sleeper->SetActive(true);
              if (auto* a = tw->sleeper->GetComponent<engine::NavMeshAgent>()) a->SetVelocity(velocity);
              ++woke;
            }
          };
          break;
        default: break;
      }
      if (act) acts.push_back(act);
    }
    if (before && !acts.empty()) {
      early.step = [&acts] {
        for (auto& a : acts) a();
      };
    } else {
      for (auto& a : acts) a();
    }
    twins[1].controller->ForgetKept();
    ctx.Step(1.0f / 60);
    early.step = nullptr;
    ASSERT_EQ(twins[0].log, twins[1].log) << "step " << step << " kind " << kind;
    if (RoleAnimator* a = twins[0].controller->animator.get()) (a->GetFloat(T::Speed) > 0 ? moving : still)++;
  }
  EXPECT_GT(moving, 10);
  EXPECT_GT(still, 100);
  EXPECT_GT(remade, 20);
  EXPECT_GT(woke, 10) << "movements woke after they were kept";
}

// Each key keeps its own value, a byte beyond the known keys (as a peer may send) too, and only a
// change is passed on: a never-set value reads 0, -0 equals it, and no number never equals itself.
TEST(RoleAnimator, EachKeyKeepsItsValueAndOnlyChangesArePassedOn) {
  engine::Context ctx{Quiet()};
  engine::Context::Scope scope{ctx};
  auto& a = ctx.CreateNode("Animator")->AddComponent<RecordingAnimator>();
  const auto beyond = static_cast<T>(RoleAnimator::kTypeCount);
  const auto last = static_cast<T>(255);
  for (T t : {T::Speed, T::StopInvincible, beyond, last}) {
    EXPECT_EQ(a.GetInt(t), 0);
    EXPECT_EQ(a.GetFloat(t), 0.0f);
    EXPECT_FALSE(a.GetBool(t));
  }
  a.SetFloat(T::Speed, -0.0f);  // equal to the 0 never set
  a.SetInteger(T::StopInvincible, 4);
  a.SetInteger(beyond, 5);
  a.SetInteger(last, 6);
  a.SetBool(beyond, true);
  a.SetFloat(last, 2.5f);
  EXPECT_EQ(a.calls.size(), 5u);
  EXPECT_EQ(a.GetInt(T::StopInvincible), 4);
  EXPECT_EQ(a.GetInt(beyond), 5);
  EXPECT_EQ(a.GetInt(last), 6);
  EXPECT_EQ(a.GetInt(T::Speed), 0) << "kinds of value are kept apart";
  EXPECT_TRUE(a.GetBool(beyond));
  EXPECT_FALSE(a.GetBool(last));
  EXPECT_EQ(a.GetFloat(last), 2.5f);
  EXPECT_EQ(a.GetFloat(beyond), 0.0f);
  a.calls.clear();
  a.SetInteger(beyond, 5);
  a.SetFloat(last, 2.5f);
  a.SetBool(beyond, true);
  EXPECT_TRUE(a.calls.empty()) << "unchanged";
  a.SetFloat(T::AnimationSpeed, std::nanf(""));
  a.SetFloat(T::AnimationSpeed, std::nanf(""));
  EXPECT_EQ(a.calls.size(), 2u);
}

// The shipped role template's figure, driven directly (offline the room animator does nothing).
struct FigureRig {
  engine::Context ctx{Quiet()};
  engine::Context::Scope scope{ctx};
  engine::Node* role = nullptr;
  engine::Node* body = nullptr;
  match::SkeletalRoleAnimator* animator = nullptr;
  engine::SkeletonAnimation* figure = nullptr;
  FigureRig() {
    app::SetUpGameContext(ctx, MC_SOURCE_DIR "/data");
    ctx.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
    engine::Json tree = engine::Json::parse(R"({ "name": "Role", "children": [] })");
    engine::Json templ;
    EXPECT_TRUE(engine::ReadJsonFile(MC_SOURCE_DIR "/data/templates/Role.json", templ));
    for (auto& child : templ["children"])
      if (child["name"] == "Body") tree["children"].push_back(child);
    engine::LoadScope ls(ctx, "Role.json");
    role = ctx.InstantiateTree(tree, ls, nullptr);
    body = role ? role->Find("Body") : nullptr;
    animator = body ? body->GetComponent<match::SkeletalRoleAnimator>() : nullptr;
    figure = body ? body->GetComponent<engine::SkeletonAnimation>() : nullptr;
  }
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) ctx.Step(1.0f / 60);
  }
  std::string Track0() {
    auto* e = figure->state()->GetCurrent(0);
    return e ? e->animationName() : "";
  }
  std::string Attachment(const char* slot) { return figure->skeleton()->FindSlot(slot)->attachmentName; }
  int Errors() { return ctx.logger().Count(engine::LogType::Error); }
};

TEST(SkeletalRoleAnimator, LoopsFollowTheSpeedAndOneShotsReturnToThem) {
  FigureRig f;
  ASSERT_TRUE(f.animator && f.figure && f.figure->skeleton()) << f.ctx.logger().Last();
  f.Step();
  EXPECT_EQ(f.animator->CurrentState(), match::SkeletalRoleAnimator::State::Idle);
  EXPECT_EQ(f.Attachment("weapon"), "pistol");
  f.animator->SetFloat(T::Speed, 1);
  f.Step();
  EXPECT_EQ(f.animator->CurrentState(), match::SkeletalRoleAnimator::State::Run);
  EXPECT_EQ(f.Track0(), "run");
  // A play request: trigger, speed, kind (the kind is read when the trigger runs).
  f.animator->Trigger(T::PlayAnimation);
  f.animator->SetFloat(T::AnimationSpeed, 3);
  f.animator->SetInteger(T::Animation, static_cast<int>(AnimationType::GetHit));
  f.Step();
  EXPECT_EQ(f.animator->CurrentState(), match::SkeletalRoleAnimator::State::Trigger);
  EXPECT_EQ(f.Track0(), "hit");
  EXPECT_FLOAT_EQ(f.figure->state()->GetCurrent(0)->timeScale, 1) << "the animation speed is not applied";
  f.Step(10);
  EXPECT_EQ(f.Track0(), "hit");
  f.Step(15);  // 0.3 s: the hit completed, back to the run loop
  EXPECT_EQ(f.animator->CurrentState(), match::SkeletalRoleAnimator::State::Run);
  EXPECT_EQ(f.Track0(), "run");
  f.animator->SetFloat(T::Speed, 0);
  f.Step();
  EXPECT_EQ(f.Track0(), "idle");
  // A kind without an animation plays nothing and leaves the Trigger state at once.
  f.animator->SetInteger(T::Animation, 9999);
  f.animator->Trigger(T::PlayAnimation);
  f.Step();
  EXPECT_EQ(f.animator->CurrentState(), match::SkeletalRoleAnimator::State::Idle);
  EXPECT_EQ(f.Errors(), 0) << f.ctx.logger().Last();
}

TEST(SkeletalRoleAnimator, WeaponHatSkinAndFixedWorldRotation) {
  FigureRig f;
  ASSERT_TRUE(f.animator && f.figure && f.figure->skeleton());
  f.role->SetEulerAngles({0, 135, 0});
  f.Step();
  EXPECT_EQ(f.Attachment("hat"), "");
  // Changing weapon while running: the attachment at the next pose, the loop at the next step.
  f.animator->SetFloat(T::Speed, 1);
  f.Step();
  f.animator->ChangeSlot(T::Weapon, "Rifle");
  f.animator->Trigger(T::ChangeWeapon);
  f.Step();
  EXPECT_EQ(f.Attachment("weapon"), "rifle");
  EXPECT_EQ(f.Track0(), "run_rifle");
  f.animator->SetBool(T::IsEnergyShiledActived, true);
  EXPECT_EQ(f.Attachment("hat"), "") << "the hat waits for its trigger";
  f.animator->Trigger(T::ActiveEnergyShield);
  f.Step();
  EXPECT_EQ(f.Attachment("hat"), "shield");
  f.animator->SetBool(T::IsEnergyShiledActived, false);
  f.animator->Trigger(T::ActiveEnergyShield);
  f.Step();
  EXPECT_EQ(f.Attachment("hat"), "");
  // The figure never turns with the role.
  engine::Vector3 e = f.body->eulerAngles();
  EXPECT_NEAR(e.y, 0, 1e-3);
  // Nor when the role turns again, when code turns the figure itself, or over frames where
  // nothing turns.
  for (float yaw : {135.0f, 250.0f, 250.0f, 10.0f}) {
    f.role->SetEulerAngles({0, yaw, 0});
    f.Step();
    EXPECT_NEAR(engine::mathf::DeltaAngle(f.body->eulerAngles().y, 0), 0, 1e-3) << yaw;
    f.body->SetLocalEulerAngles({0, 40, 0});
    f.Step(2);
    EXPECT_NEAR(engine::mathf::DeltaAngle(f.body->eulerAngles().y, 0), 0, 1e-3) << yaw << " after a turn of its own";
  }
  // Skins by the skin table's figure skin.
  f.animator->SetSkin("Player02");
  EXPECT_EQ(f.figure->skeleton()->skinName(), "red");
  EXPECT_EQ(f.Errors(), 0) << f.ctx.logger().Last();
  // Unknown weapons and triggers are logged and change nothing.
  f.animator->ChangeSlot(T::Weapon, "Cannon");
  EXPECT_EQ(f.ctx.logger().Last(), "Can not find weapon config for Cannon");
  f.animator->Trigger(T::Speed);
  f.Step();
  EXPECT_EQ(f.ctx.logger().Last(), "Unknown trigger Speed");
  f.Step();
  EXPECT_EQ(f.Attachment("weapon"), "rifle");
}

// Sets the figure's world rotation after every frame's updates, as the animator did before it
// skipped the frames where that changes nothing.
class KeepsRotationEveryFrame : public engine::Component {
 public:
  void LateUpdate() override { node().SetRotation(engine::Quaternion::identity()); }
};

// A seeded run of role turns (the same turn again, -0 and whole turns among them), turns the
// figure's node takes from code, and moves of it under a turning mount, to the root and back:
// the figure the animator keeps, setting its rotation only when the parent's or its own changed,
// reads to the bit as one set every frame.
TEST(SkeletalRoleAnimator, FixedWorldRotationReadsAsOneSetEveryFrame) {
  FigureRig kept, plain;
  ASSERT_TRUE(kept.body && plain.body);
  plain.body->AddComponent<KeepsRotationEveryFrame>();
  engine::Node* mounts[2] = {kept.ctx.CreateNode("Mount"), plain.ctx.CreateNode("Mount")};
  auto bits = [](engine::Quaternion q) {
    std::vector<uint32_t> v(4);
    std::memcpy(v.data(), &q, sizeof q);
    return v;
  };
  const float kYaws[] = {0, 135, 135, -0.0f, 360, 250, 10, 720.5f};
  uint32_t seed = 17;
  int moved = 0, turnedByCode = 0;
  for (int frame = 0; frame < 400; ++frame) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t what = (seed >> 8) % 8;
    const float yaw = kYaws[(seed >> 16) % 8];
    FigureRig* rigs[2] = {&kept, &plain};
    for (int k = 0; k < 2; ++k) {
      FigureRig& r = *rigs[k];
      engine::Context::Scope in(r.ctx);
      switch (what) {
        case 0:
        case 1: r.role->SetEulerAngles({0, yaw, 0}); break;
        case 2: r.role->SetRotation(engine::Quaternion(0, -0.0f, 0, 1)); break;
        case 6: r.role->SetRotation(engine::Quaternion::identity()); break;
        case 3:
          r.body->SetLocalEulerAngles({0, yaw, 0});
          turnedByCode += k == 0;
          break;
        case 4: mounts[k]->SetEulerAngles({0, yaw, 30}); break;
        case 5: {
          engine::Node* to = r.body->parent() == r.role ? ((seed >> 20) % 2 ? mounts[k] : nullptr) : r.role;
          r.body->SetParent(to);
          moved += k == 0;
          break;
        }
        default: break;  // nothing turns
      }
      r.Step();
    }
    ASSERT_EQ(bits(kept.body->localRotation()), bits(plain.body->localRotation())) << "frame " << frame;
    ASSERT_EQ(bits(kept.body->rotation()), bits(plain.body->rotation())) << "frame " << frame;
  }
  EXPECT_GT(moved, 20);
  EXPECT_GT(turnedByCode, 20);
}

// The figure keeps the weapon and hat on their slots itself: a client that draws nothing leaves
// its role's slots unposed between reads, and what it reads then is what a drawing client shows,
// over weapon changes, the shield coming and going and a one-shot.
TEST(SkeletalRoleAnimator, WeaponAndHatReadAlikeUnposedAndDrawn) {
  FigureRig lazy, drawn;
  ASSERT_TRUE(lazy.figure && lazy.figure->skeleton() && drawn.figure && drawn.figure->skeleton());
  {
    engine::Context::Scope in(drawn.ctx);
    drawn.ctx.Service<engine::RenderSystem>().SetAutoBuild(true);
  }
  EXPECT_TRUE(lazy.figure->instance().UpdateComplete.empty()) << "nothing needs the slots after each pose";
  auto slots = [](FigureRig& f) {
    engine::Context::Scope in(f.ctx);
    std::vector<std::tuple<std::string, bool, float, float, float, float>> v;  // each client has its own data
    for (const engine::Slot& s : f.figure->skeleton()->slots())
      v.emplace_back(s.attachmentName, s.attachment != nullptr, s.color.r, s.color.g, s.color.b, s.color.a);
    return v;
  };
  auto step = [](FigureRig& f, int frame) {
    engine::Context::Scope in(f.ctx);
    match::SkeletalRoleAnimator& a = *f.animator;
    if (frame == 1) a.SetFloat(T::Speed, 1);
    if (frame == 3) {
      a.ChangeSlot(T::Weapon, "Rifle");
      a.Trigger(T::ChangeWeapon);
    }
    if (frame == 5 || frame == 11) {
      a.SetBool(T::IsEnergyShiledActived, frame == 5);
      a.Trigger(T::ActiveEnergyShield);
    }
    if (frame == 7) {
      a.SetInteger(T::Animation, static_cast<int>(AnimationType::GetHit));
      a.Trigger(T::PlayAnimation);
    }
    if (frame == 9) a.ChangeSlot(T::Weapon, "Pistol");
    f.Step();
  };
  int unread = 0;
  for (int frame = 0; frame < 14; ++frame) {
    step(lazy, frame);
    step(drawn, frame);
    EXPECT_FALSE(drawn.figure->skeleton()->slotsPending());
    if (lazy.figure->skeleton()->slotsPending()) ++unread;
    if (frame == 2 || frame == 4 || frame == 8 || frame == 13) {
      EXPECT_EQ(slots(lazy), slots(drawn)) << "frame " << frame;
    }
    if (frame == 8) {
      EXPECT_EQ(drawn.Attachment("weapon"), "rifle");
      EXPECT_EQ(drawn.Attachment("hat"), "shield");
    }
  }
  EXPECT_EQ(unread, 14);
  EXPECT_EQ(lazy.Attachment("weapon"), "pistol");
  EXPECT_EQ(lazy.Attachment("hat"), "");
  EXPECT_EQ(lazy.Errors(), 0) << lazy.ctx.logger().Last();
  EXPECT_EQ(drawn.Errors(), 0) << drawn.ctx.logger().Last();
}

TEST(SkeletalRoleAimer, FacingMirrorsTheFigureAndBendsTheAimBone) {
  FigureRig f;
  ASSERT_TRUE(f.figure && f.figure->skeleton());
  auto& aimer = *f.body->GetComponent<match::SkeletalRoleAimer>();
  f.Step();
  const float init = aimer.aimBoneInitRotation;
  EXPECT_FLOAT_EQ(init, -90) << "the shipped aim bone points along +x";
  struct Case {
    float yaw;
    bool flipped;
    float r;
    float bone;
  };
  const Case cases[] = {
      {270, true, 90, 90},                 // facing left: mirrored, r = 180 - 90
      {135, false, 135, 117},              // (135 - 90) * 0.6 + 90
      {90, false, 90, 90},
      {200, true, 160, (160 - 90) * 0.6f + 90},
      {0, false, 0, 0},
      {270, true, 90, 90},  // back to an earlier facing
  };
  for (const Case& c : cases) {
    f.role->SetEulerAngles({0, c.yaw, 0});
    f.Step();
    EXPECT_EQ(aimer.FlipX(), c.flipped) << c.yaw;
    EXPECT_EQ(f.figure->flipX(), c.flipped) << c.yaw;
    EXPECT_NEAR(aimer.Rotaion(), c.r, 1e-3) << c.yaw;
    EXPECT_NEAR(f.figure->skeleton()->FindBone("aim")->rotation, c.bone + init, 1e-3) << c.yaw;
  }
}

// A seeded run of owner turns (the same turn again, -0, whole turns, a tilt that keeps the yaw),
// a switch to another owner, and the facing set from outside between frames: the aimer, which
// returns at once while its owner's rotation is the one its figure shows, shows what the owner's
// yaw gives every frame.
TEST(SkeletalRoleAimer, FacingFollowsEveryTurnOwnerAndOutsideSetting) {
  FigureRig f;
  ASSERT_TRUE(f.figure && f.figure->skeleton());
  auto& aimer = *f.body->GetComponent<match::SkeletalRoleAimer>();
  engine::Node* other = f.ctx.CreateNode("OtherOwner");
  f.Step();
  const float kYaws[] = {0, 135, 135, -0.0f, 360, 250, 10, 540.5f, 270, 90};
  uint32_t seed = 29;
  int outside = 0, switched = 0, tilted = 0;
  for (int frame = 0; frame < 300; ++frame) {
    seed = seed * 1664525u + 1013904223u;
    const float yaw = kYaws[(seed >> 16) % 10];
    engine::Node* owner = aimer.ownerTransform.get();
    switch ((seed >> 8) % 8) {
      case 0:
      case 1: owner->SetEulerAngles({0, yaw, 0}); break;
      case 2:
        owner->SetEulerAngles({15, owner->eulerAngles().y, 0});
        ++tilted;
        break;
      case 3:
        aimer.SetFlipX(!aimer.FlipX());
        ++outside;
        break;
      case 4:
        aimer.SetRotaion(aimer.Rotaion() + 7);
        ++outside;
        break;
      case 5:
        other->SetEulerAngles({0, kYaws[(seed >> 20) % 10], 0});
        aimer.ownerTransform = engine::Ref<engine::Node>(owner == f.role ? other : f.role);
        ++switched;
        break;
      default: break;  // nothing turns
    }
    f.Step();
    float y = std::fmod(aimer.ownerTransform->eulerAngles().y, 360.0f);
    if (y < 0) y += 360;
    const bool flipped = y > 180;
    const float r = flipped ? 180 - (y - 180) : y;
    const float bend = r <= 90 ? r : (r - 90) * 0.6f + 90;
    ASSERT_EQ(aimer.FlipX(), flipped) << "frame " << frame;
    ASSERT_EQ(f.figure->flipX(), flipped) << "frame " << frame;
    ASSERT_EQ(aimer.Rotaion(), r) << "frame " << frame;
    ASSERT_EQ(f.figure->skeleton()->FindBone("aim")->rotation, bend + aimer.aimBoneInitRotation) << "frame " << frame;
  }
  EXPECT_GT(outside, 40);
  EXPECT_GT(switched, 20);
  EXPECT_GT(tilted, 20);
  EXPECT_EQ(f.Errors(), 0) << f.ctx.logger().Last();
}

TEST(EngineRoleAnimator, OperationsAreQuietNoOps) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  auto& a = ctx.CreateNode("Role")->AddComponent<match::EngineRoleAnimator>();
  for (int frame = 0; frame < 30; ++frame) {
    a.SetFloat(T::Speed, static_cast<float>(frame % 2));
    a.Trigger(T::PlayAnimation);
    a.ChangeSlot(T::Weapon, "Pistol");
    a.SetSkin("Player01");
    ctx.Step(1.0f / 60);
  }
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), 0);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Warning), 4) << "each operation says once that it does nothing";
  EXPECT_EQ(a.GetFloat(T::Speed), 1.0f) << "the values are still kept";
}

}  // namespace
