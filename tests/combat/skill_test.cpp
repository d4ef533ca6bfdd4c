// Casting: the state machine, the caster's events, cool-down, charge-up and its break-off, the
// direction check, and the age of a replayed cast absorbed by timed steps.
#include <gtest/gtest.h>

#include <functional>

#include "combat/buff/buff.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_manager.h"
#include "tests/combat/combat_fixture.h"

namespace combattest {
namespace {

// A combat world with one registered skill and a log of its caster's events. The members point at
// assets and nodes that the Combat base holds, so none of them outlives the fixture. A reading
// time of 0 gives a cast without the charge-up phase, and a cd of 0 one that can be repeated at
// once.
struct SkillFixture : Combat {
  CountStepInfo* count = nullptr;
  combat::SkillInfo* info = nullptr;
  engine::Node* owner = nullptr;
  combat::SkillCaster* caster = nullptr;
  std::vector<std::string> events;

  explicit SkillFixture(float readingTime = 0, float cd = 5) {
    auto& assets = ctx.Service<foundation::ConfigAssets>();
    count = &assets.Add("test/Count", std::make_unique<CountStepInfo>());
    auto s = std::make_unique<combat::SkillInfo>();
    s->id = 90;
    s->cd = cd;
    s->readingTime = readingTime;
    // The same step stands in the list twice, so a cast that runs to its end adds exactly 2 to
    // count->triggers and one broken off in the charge-up adds 0.
    s->actions = {count, count};
    info = &assets.Add("test/Skill", std::move(s));
    combat::SkillInfo::Register(ctx, info);
    owner = Shooter();
    caster = owner->GetComponent<combat::SkillCaster>();
    // The handlers write into this fixture through this, so it must stay at its address while the
    // caster lives. A plus or minus at the end of an entry is the event's bool, and the order of
    // entries is the order in which the caster raised them.
    caster->TryCastStarted.Subscribe([this](combat::Skill*, bool ok) { events.push_back(ok ? "try+" : "try-"); });
    caster->ReadingStarted.Subscribe([this](combat::Skill*) { events.push_back("reading"); });
    caster->ReadingEnded.Subscribe([this](combat::Skill*, bool ok) { events.push_back(ok ? "read+" : "read-"); });
    caster->CastStared.Subscribe([this](combat::Skill*) { events.push_back("started"); });
    caster->CastEnded.Subscribe([this](combat::Skill*, bool ok) { events.push_back(ok ? "ended+" : "ended-"); });
  }
};

TEST(Skills, InstantStepsChainInsideTryCastAndTheCooldownThenRefuses) {
  SkillFixture f;
  auto skill = f.info->CreateSkill(f.owner);
  ASSERT_TRUE(f.caster->TryCast(skill));
  EXPECT_EQ(f.count->triggers, 2) << "both instant steps ran in the cast call";
  // With no reading time, neither "reading" nor "read+" may appear between the try and the start.
  EXPECT_EQ(f.events, (std::vector<std::string>{"try+", "started", "ended+"}));
  EXPECT_EQ(f.caster->CurrentSkill(), nullptr);
  EXPECT_TRUE(skill->IsSucceed());

  f.Run(1);
  // One of the five seconds of cool-down is gone: (5 - 1) / 5 = 0.8 is still to run.
  EXPECT_NEAR(skill->CDPercent(), 0.8f, 0.01f);
  EXPECT_FALSE(f.caster->TryCast(skill));
  EXPECT_EQ(f.events.back(), "try-") << "a refused try is still announced";
  // 1 + 4.1 = 5.1 s have passed since the cast, just beyond the 5 s cool-down, so the percentage
  // has to be exactly 0 and not merely close to it.
  f.Run(4.1f);
  EXPECT_EQ(skill->CDPercent(), 0);
  EXPECT_TRUE(f.caster->TryCast(skill));
  EXPECT_EQ(f.count->triggers, 4);
}

TEST(Skills, ReadingBreaksOffOnlyWithMoreThanHalfASecondLeft) {
  // With a charge-up of 1 s, a stop at 0.2 leaves 0.8 s and breaks the cast off, while a stop at
  // 0.6 leaves 0.4 s and the cast goes on.
  for (float stopAt : {0.2f, 0.6f}) {
    SkillFixture f(1.0f, 0);
    auto skill = f.info->CreateSkill(f.owner);
    ASSERT_TRUE(f.caster->TryCast(skill));
    EXPECT_TRUE(skill->IsReading());
    EXPECT_EQ(f.count->triggers, 0);
    f.Run(stopAt);
    // The call returns true in both cases, so its result doesn't tell whether the cast was broken
    // off; the state and the events do.
    EXPECT_TRUE(f.caster->TryStopReading());
    // Runs past the end of the 1 s charge-up in both cases, so steps that were wrongly still due
    // would have been triggered by now.
    f.Run(1.0f);
    if (stopAt < 0.5f) {
      EXPECT_EQ(skill->state(), combat::Skill::State::ReadingFailled) << stopAt;
      EXPECT_EQ(f.count->triggers, 0);
      EXPECT_EQ(f.events, (std::vector<std::string>{"try+", "reading", "read-", "ended-"}));
    } else {
      EXPECT_TRUE(skill->IsSucceed()) << stopAt;
      EXPECT_EQ(f.count->triggers, 2);
      EXPECT_EQ(f.events, (std::vector<std::string>{"try+", "reading", "read+", "started", "ended+"}));
    }
    // Whichever way the cast ended, the caster has let go of the skill.
    EXPECT_EQ(f.caster->CurrentSkill(), nullptr);
  }
}

TEST(Skills, StopTerminatesSilentlyAndTheCasterTakesTheNextCast) {
  SkillFixture f(1.0f, 0);
  auto skill = f.info->CreateSkill(f.owner);
  ASSERT_TRUE(f.caster->TryCast(skill));
  f.caster->Stop();
  // Longer than the 1 s charge-up, so a cast that was still alive would have raised "read+" and
  // more by now.
  f.Run(1.5f);
  EXPECT_EQ(skill->state(), combat::Skill::State::Terminated);
  EXPECT_FALSE(f.caster->IsCasting());
  EXPECT_EQ(f.events.back(), "reading") << "no end is raised";
  // The cool-down is 0, so only a caster still held by the stopped skill could refuse this one.
  EXPECT_TRUE(f.caster->TryCast(f.info->CreateSkill(f.owner)));
}

// Between casts the caster leaves the frame's Update list; a charged cast brings it back, in the
// frame of the cast, and it runs the cast to its end as one that never left would. A weapon
// holder at full energy leaves it too, until its energy is lowered.
TEST(Skills, AnIdleCasterAndAFullWeaponHolderComeBackForTheirNextWork) {
  SkillFixture f(1.0f, 0);
  auto* weapons = f.owner->GetComponent<combat::WeaponManager>();
  f.Run(0.1f);
  EXPECT_TRUE(f.caster->updateIdle());
  EXPECT_TRUE(weapons->updateIdle());
  auto skill = f.info->CreateSkill(f.owner);
  ASSERT_TRUE(f.caster->TryCast(skill));
  // No frame has run since the cast: TryCast itself must put the caster back on the list.
  EXPECT_FALSE(f.caster->updateIdle());
  f.Run(1.1f);
  EXPECT_TRUE(skill->IsSucceed());
  EXPECT_EQ(f.events, (std::vector<std::string>{"try+", "reading", "read+", "started", "ended+"}));
  EXPECT_TRUE(f.caster->updateIdle());

  weapons->SetEnergy(0.5f);
  // Lowering the energy wakes the holder in the same way, before another frame runs.
  EXPECT_FALSE(weapons->updateIdle());
  f.Run(1.0f);
  EXPECT_NEAR(weapons->Energy(), 0.7f, 0.01f) << "0.2 a second, the default rate";
  // Two more seconds at 0.2 would bring 0.7 to 1.1, so the exact 1.0 below shows that recovery
  // stops at full, and the holder goes idle again.
  f.Run(2.0f);
  EXPECT_EQ(weapons->Energy(), 1.0f);
  EXPECT_TRUE(weapons->updateIdle());
}

TEST(Skills, TheDirectionCheckRefusesLongDirectionsAndAsksTheStep) {
  SkillFixture f;
  f.info->Refresh();
  ASSERT_NE(f.info->DirCastable(), nullptr);
  struct Case {
    engine::Vector3 dir;
    bool ok;
  } cases[] = {{{1.5f, 0, 0}, false}, {{1.0000001f, 0, 0}, true}, {{0.5f, 0, 0.5f}, true}, {{-1, 0, 0}, false}};
  for (const Case& c : cases) {
    auto skill = f.info->CreateSkill(f.owner);
    f.caster->SetCastDir(c.dir);
    EXPECT_EQ(f.caster->CanCast(skill.get(), false), c.ok) << c.dir.x;
    // With true as the second argument the same four directions are all accepted, so the direction
    // counts only when it is false.
    EXPECT_TRUE(f.caster->CanCast(skill.get(), true));
  }
  f.caster->SetIsSilent(true);
  // A direction of length 1, so the length check can't be what refuses this cast.
  f.caster->SetCastDir({0, 0, 1});
  EXPECT_FALSE(f.caster->CanCast(f.info->CreateSkill(f.owner).get(), false)) << "silenced";
}

TEST(Skills, AReplayedCastsAgeIsAbsorbedByItsTimedStepsFirstComeFirstServed) {
  for (float age : {0.3f, 0.8f}) {
    // Each age gets a world of its own, since the counting step keeps the times of its triggers
    // and would carry them into the next round.
    Combat c;
    auto& assets = c.ctx.Service<foundation::ConfigAssets>();
    auto* count = &assets.Add("test/Count", std::make_unique<CountStepInfo>());
    auto wait = std::make_unique<combat::WaitTimeActionInfo>();
    auto* w = &assets.Add("test/Wait", std::move(wait));
    auto s = std::make_unique<combat::SkillInfo>();
    s->id = 91;
    s->cd = 0;
    s->actions = {w, count, w, count};
    auto* info = &assets.Add("test/Replayed", std::move(s));
    engine::Node* owner = c.Shooter();
    auto skill = info->CreateSkill(owner);
    // The age has to be on the skill before Cast, which starts the steps that use it up.
    skill->SyncTime = age;
    double start = c.Now();
    owner->GetComponent<combat::SkillCaster>()->Cast(skill);
    c.Run(1.5f);
    ASSERT_EQ(count->times.size(), 2u) << age;
    // The numbers follow from waits of 0.5 s each. An age of 0.3 shortens the first wait to 0.2
    // and leaves the second whole: 0.2 + 0.5 = 0.7. An age of 0.8 swallows the first wait, and the
    // 0.3 left over cuts the second to 0.2.
    double first = age < 0.5f ? 0.2 : 0.0, second = age < 0.5f ? 0.7 : 0.2;
    EXPECT_NEAR(count->times[0] - start, first, 0.02) << age;
    EXPECT_NEAR(count->times[1] - start, second, 0.02) << age;
  }
}

TEST(Skills, ConfigsShareAByteIdRegistryAndDeriveTheirShootStep) {
  Combat c;
  const auto* pistol = combat::SkillInfo::GetSkill(c.ctx, 10);
  ASSERT_NE(pistol, nullptr);
  ASSERT_NE(pistol->BulletInfo(), nullptr);
  EXPECT_FLOAT_EQ(pistol->Range(), 12);
  // The affected range reaches 0.8 beyond the range itself, 12.8 here.
  EXPECT_FLOAT_EQ(pistol->AffectRange(), 12 + 0.8f);
  EXPECT_FLOAT_EQ(pistol->ShootOffset().y, 0.3f);
  EXPECT_NE(pistol->AreaRenderer(), nullptr);
  // An unknown id gives null and one log line that names the id, so callers have to check the
  // result.
  EXPECT_EQ(combat::SkillInfo::GetSkill(c.ctx, 77), nullptr);
  EXPECT_EQ(c.ctx.logger().Last(), "找不到id:77对应的技能对象");
}


// The caster a skill takes and the weapon manager a resource buff takes come from the registry
// and the owner's entity, but are what a search of the owner finds now: with the entity awake
// before or after them, with them going in the current call and others added, and without any.
TEST(Skills, ASkillAndABuffTakeWhatASearchOfTheirOwnerFinds) {
  Combat c;
  auto& assets = c.ctx.Service<foundation::ConfigAssets>();
  auto s = std::make_unique<combat::SkillInfo>();
  s->id = 91;
  const combat::SkillInfo* info = &assets.Add("test/Plain", std::move(s));
  auto r = std::make_unique<combat::ResBuffInfo>();
  r->type = combat::ResBuffInfo::ResType::Energy;
  const combat::ResBuffInfo* energy = &assets.Add("test/Energy", std::move(r));
  using Make = std::function<void(engine::Node&)>;
  const Make none = [](engine::Node&) {};
  const Make both = [](engine::Node& n) {
    n.AddComponent<combat::SkillCaster>();
    n.AddComponent<combat::WeaponManager>();
  };
  struct Case {
    const char* what;
    Make before, after;  // what the node gets before and after its entity wakes
    bool going;          // the first ones go in the current call
    bool added;          // and others are added then
    bool found;          // the search finds a caster and a weapon manager
  };
  // The fourth case is the one that catches a stale pointer: the entity knew both components when
  // it woke, yet a search finds neither.
  const Case cases[] = {
      {"entity last", both, none, false, false, true},
      {"entity first", none, both, false, false, true},
      {"going, others added", both, none, true, true, true},
      {"going, none added", both, none, true, false, false},
      {"none", none, none, false, false, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    engine::Node* n = c.ctx.CreateNode("Owner");
    k.before(*n);
    n->AddComponent<foundation::Entity>();
    k.after(*n);
    // The guard lasts to the end of the round, so the skill and the buff below are made while the
    // destroyed components are still going in this same call.
    engine::CallGuard call(c.ctx);
    if (k.going) {
      c.ctx.Destroy(n->GetComponent<combat::SkillCaster>());
      c.ctx.Destroy(n->GetComponent<combat::WeaponManager>());
    }
    // Comes after the Destroy calls, so that the node holds an outgoing and a fresh component of
    // each kind at once.
    if (k.added) both(*n);
    auto skill = info->CreateSkill(n);
    // Pins down what the search itself finds first; otherwise the comparison below could pass with
    // null on both sides in a case that should find a caster.
    EXPECT_EQ(n->GetComponent<combat::SkillCaster>() != nullptr, k.found);
    EXPECT_EQ(skill->Caster(), n->GetComponent<combat::SkillCaster>());
    auto buff = energy->CreateBuff(nullptr, n);
    auto* res = dynamic_cast<combat::ResBuff*>(buff.get());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->weaponManager.get(), n->GetComponent<combat::WeaponManager>());
  }
}

}  // namespace
}  // namespace combattest
