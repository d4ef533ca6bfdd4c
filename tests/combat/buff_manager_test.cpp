// The buff container on one client: stacking by count, parallel instances, the deferred frame,
// expiry, the kinds' effects and the faults of configs and callers.
#include "tests/combat/buff_fixture.h"
#include "tests/common/alloc_counter.h"
#include "engine/render/particle_effect.h"
#include "match/role/role_visibility.h"

#include <cstring>
#include <limits>
#include <random>

namespace combattest {
namespace {

using combat::AttrBuffInfo;
using combat::Buff;
using combat::ResBuffInfo;
using foundation::AttrModType;
using Strings = std::vector<std::string>;

// Drives a buff manager frame by frame and checks its event log, its lists and the values its
// buffs change. Add and Remove raise their events at once, but a buff starts, or ends after a
// release, only in a later Step, so most tests look at the state both before and after a frame.
// Expiry is the other way to end and needs no caller. The last two tests run seeded random walks
// on two carriers and compare them bit by bit, to hold a shorter way of stepping to the result of
// the full one.
class BuffManagerTest : public BuffFixture {};

TEST_F(BuffManagerTest, ARepeatedAddStacksOnOneInstanceThatEndsWithItsLastReference) {
  auto& haste = Config<AttrBuffInfo>("test/buffs/Haste");
  haste.duration = 10;
  haste.slots = {{AttrBuffInfo::Type::Speed, 1, AttrModType::Flat}};
  attr->speed.SetBaseValue(5);

  // The first add raises the event and puts the buff into the additions. The two after it find it
  // there and only raise its count, which is why three calls leave one log entry and a count of 3.
  auto a = manager->Add(&haste, carrier);
  auto b = manager->Add(&haste, carrier);  // found waiting in the additions
  auto c = manager->Add(&haste, carrier);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a->RefCount, 3);
  EXPECT_EQ(log, Strings{"added 0"});
  EXPECT_FALSE(manager->HasBuffByInfo(&haste));  // not active before the next frame
  EXPECT_FLOAT_EQ(attr->speed.Value(), 5);

  Frames(1);
  EXPECT_TRUE(manager->HasBuffByInfo(&haste));
  EXPECT_FLOAT_EQ(attr->speed.Value(), 6);

  // Each Remove gives back one of the three references. Only the third brings the count to 0 and
  // raises the removal event.
  manager->Remove(a);
  manager->Remove(a);
  EXPECT_EQ(log, Strings{"added 0"});
  manager->Remove(a);
  EXPECT_EQ(log, (Strings{"added 0", "removed 0"}));
  // Released but not yet ended: still active, its effect still on.
  EXPECT_TRUE(manager->HasBuffByInfo(&haste));
  EXPECT_FLOAT_EQ(attr->speed.Value(), 6);
  // A count already at 0 is not released again.
  manager->Remove(a);
  EXPECT_EQ(log, (Strings{"added 0", "removed 0"}));

  // The instance being removed is not reused: a new add makes a new one.
  auto d = manager->Add(&haste, carrier);
  // IDs run on from buff to buff, so the new instance gets 1. Reusing the released one would tie
  // the new add to a buff that is about to end.
  EXPECT_NE(d, a);
  EXPECT_EQ(d->ID(), 1);
  // One frame both ends the old buff and starts the new one. The speed is 5 + 1 = 6 afterwards; 7
  // would mean both modifiers were on, and 5 that neither was.
  Frames(1);
  EXPECT_TRUE(a->IsFinish());
  EXPECT_EQ(manager->buffs.size(), 1u);
  EXPECT_EQ(manager->buffs[0], d);
  EXPECT_FLOAT_EQ(attr->speed.Value(), 6);  // a's modifier left, d's came
  manager->Remove(a);                        // an ended buff: nothing
  EXPECT_EQ(log, (Strings{"added 0", "removed 0", "added 1"}));
  EXPECT_EQ(Errors(), 0);
}

TEST_F(BuffManagerTest, ARepeatedAddRestartsTheTimeOnlyWhenTheConfigSaysSo) {
  struct Case {
    bool reset;
    float endsAt;
  };
  // Both cases add again at 1.5 s to a buff of 2 s. Without the reset it still ends at 2.0; with
  // it the time starts over and the end moves to 1.5 + 2 = 3.5.
  for (Case k : {Case{false, 2.0f}, Case{true, 3.5f}}) {
    SCOPED_TRACE(k.reset);
    auto& info = Config<AttrBuffInfo>("test/buffs/Timed" + std::to_string(k.reset));
    info.duration = 2;
    info.resetDurationWhileOverlapping = k.reset;
    log.clear();
    auto buff = manager->Add(&info, carrier);
    Frames(12);  // 1.5 s
    EXPECT_EQ(manager->Add(&info, carrier), buff);
    EXPECT_EQ(buff->RefCount, 2);
    float t = 1.5f;
    // The limit of 10 seconds only keeps the test from hanging should the buff not end; the
    // comparison of times below would then fail.
    while (!buff->IsFinish() && t < 10) {
      Frames(1);
      t += kFrame;
    }
    EXPECT_FLOAT_EQ(t, k.endsAt);
    // Expiry ends it whatever its count, with one release, and it leaves the next frame.
    EXPECT_EQ(log.size(), 2u);
    EXPECT_TRUE(manager->HasBuffByInfo(&info));
    Frames(1);
    EXPECT_FALSE(manager->HasBuffByInfo(&info));
    // The count stood at 2 when the time ran out, so this reference was still open. Giving it back
    // to an ended buff must not raise a second removal event.
    manager->Remove(buff);
    EXPECT_EQ(log.size(), 2u);
  }
}

TEST_F(BuffManagerTest, OverlappingInstancesRunInParallelAndRemoveOnceTakesTheFirstActive) {
  auto& haste = Config<AttrBuffInfo>("test/buffs/Sprint");
  haste.canOverlapping = true;
  haste.duration = 10;
  // Percentages of this type are summed before they are applied: two of 0.5 give 5 * (1 + 0.5 +
  // 0.5) = 10, where multiplying them one after the other would give 11.25.
  haste.slots = {{AttrBuffInfo::Type::Speed, 0.5f, AttrModType::PercentAdd}};
  attr->speed.SetBaseValue(5);

  auto first = manager->Add(&haste, carrier);
  auto second = manager->Add(&haste, carrier);
  EXPECT_NE(first, second);
  EXPECT_NE(first->ID(), second->ID());
  // RemoveOnce searches the active buffs and not the waiting additions, so before the first frame
  // it finds nothing and both instances go on.
  manager->RemoveOnce(&haste);  // none active yet: nothing
  Frames(1);
  EXPECT_FLOAT_EQ(attr->speed.Value(), 10);  // factor 2.0

  manager->RemoveOnce(&haste);
  EXPECT_EQ(log.back(), "removed " + std::to_string(first->ID()));
  Frames(1);
  EXPECT_EQ(manager->buffs, (combat::BuffManager::BuffList{second}));
  EXPECT_FLOAT_EQ(attr->speed.Value(), 7.5f);  // factor 1.5

  // Kept as designed: an add and a RemoveOnce in one frame leave the buff in place.
  auto& once = Config<AttrBuffInfo>("test/buffs/Once");
  // This config keeps its default duration of 2 seconds, so a single frame cannot end the buff by
  // expiry and hide the effect of RemoveOnce.
  manager->Add(&once, carrier);
  manager->RemoveOnce(&once);
  Frames(1);
  EXPECT_TRUE(manager->HasBuffByInfo(&once));
}

TEST_F(BuffManagerTest, StartAndEndFireTheirActionsInTheFramesAfterAddAndRelease) {
  auto& info = Config<AttrBuffInfo>("test/buffs/Marked");
  info.duration = 2;
  info.actionOnAdd = &Action("on");
  info.actionOnRemove = &Action("off");

  auto buff = manager->Add(&info, carrier);
  EXPECT_EQ(log, Strings{"added 0"});
  Frames(1);
  EXPECT_EQ(log, (Strings{"added 0", "on"}));
  EXPECT_EQ(buff->state(), Buff::State::Active);
  // That makes 15 frames, or 1.875 s of 2, because the frame that starts the buff also counts its
  // time. The part left is 0.125 / 2 = 0.0625.
  Frames(14);
  EXPECT_FALSE(buff->IsFinish());
  EXPECT_FLOAT_EQ(buff->LeftPercent(), 0.0625f);
  Frames(1);  // 2 s: ends in this frame, released now
  // On expiry the end action comes before the removal event. On a release by a caller the event
  // comes first and the action follows in the next frame.
  EXPECT_EQ(log, (Strings{"added 0", "on", "off", "removed 0"}));

  // Released while still waiting to be added: both events, neither action.
  log.clear();
  auto quick = manager->Add(&info, carrier);
  // The buff is released before it has started. It is dropped without being run, so its state
  // stays Init and neither action fires, although both events were raised by the calls themselves.
  manager->Remove(quick);
  Frames(2);
  EXPECT_EQ(log, (Strings{"added 1", "removed 1"}));
  EXPECT_TRUE(manager->buffs.empty());
  EXPECT_TRUE(manager->buffsToRemove.empty());
  EXPECT_EQ(quick->state(), Buff::State::Init);
  // Likewise on a manager that holds nothing else: it still lets the released one go.
  log.clear();
  auto lone = manager->Add(&info, carrier);
  manager->Remove(lone);
  Frames(1);
  EXPECT_EQ(log, (Strings{"added 2", "removed 2"}));
  EXPECT_TRUE(manager->buffsToRemove.empty());
  // The handle must be the last owner: a released buff left behind in either list would show here
  // as a higher count.
  EXPECT_EQ(lone.use_count(), 1) << "nothing but this test holds it";
}

TEST_F(BuffManagerTest, AnActionOfAnEndingBuffMayReleaseAnotherInTheSamePass) {
  auto& second = Config<AttrBuffInfo>("test/buffs/Second");
  second.duration = 10;
  second.actionOnRemove = &Action("second off");
  auto& first = Config<AttrBuffInfo>("test/buffs/First");
  first.duration = 10;
  LogAction& off = Action("first off");
  // This runs inside the manager's own step, so the removal list grows while the manager is
  // working through it. The pass has to cope with that and also finish the newcomer.
  off.also = [this, &second](foundation::Entity*) { manager->RemoveOnce(&second); };
  first.actionOnRemove = &off;

  auto a = manager->Add(&first, carrier);
  auto b = manager->Add(&second, carrier);
  Frames(1);
  // Raises "removed 0" at once. The next frame ends the first buff, whose action releases the
  // second and so raises "removed 1", and the second ends before the frame is over.
  manager->Remove(a);
  Frames(1);
  EXPECT_TRUE(a->IsFinish());
  EXPECT_TRUE(b->IsFinish());
  EXPECT_TRUE(manager->buffs.empty());
  EXPECT_TRUE(manager->buffsToRemove.empty());
  EXPECT_EQ(log, (Strings{"added 0", "added 1", "removed 0", "first off", "removed 1", "second off"}));
}

// With the default interval of 1 s, a buff of 5 s acts at 1, 2, 3 and 4 s but not at 5, when it
// expires: 50 - 4 * 10 = 10. Acting at once adds one more at the start, so a heal of 2 s gives 10
// or 20.
TEST_F(BuffManagerTest, ResourceBuffsActAtTheirIntervalAndNotInTheFrameOfExpiry) {
  struct Case {
    const char* name;
    ResBuffInfo::ResType type;
    float delta;
    float duration;
    bool atOnce;
    float hp, bp, shield;
    // Equal to the energy each case starts with, so rows that should leave it alone can omit it.
    float energy = 0.5f;
  };
  using T = ResBuffInfo::ResType;
  const Case cases[] = {
      {"damage at 1..4 s", T::HP, -10, 5, false, 10, 0, 0},
      {"heal at 1 s", T::HP, 10, 2, false, 60, 0, 0},
      {"heal at once and at 1 s", T::HP, 10, 2, true, 70, 0, 0},
      {"armour", T::Sheild, 10, 2, true, 50, 20, 0},
      {"armour loss hurts", T::Sheild, -10, 2, false, 40, 0, 0},
      {"shield", T::EnergyShield, 1, 2, true, 50, 0, 2},
      {"no shield loss", T::EnergyShield, -1, 2, true, 50, 0, 0},
      {"energy gain", T::Energy, 0.2f, 2, false, 50, 0, 0, 0.7f},
      {"energy loss", T::Energy, -0.2f, 2, true, 50, 0, 0, 0.1f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The carrier is shared by all cases, so its values are set back for each. Armour starts at 0,
    // which is why the armour loss falls through to health: 50 - 10 = 40.
    health->hp = foundation::CappedAttr(50, 100);
    health->bp = foundation::CappedAttr(0, 100);
    health->shield = foundation::CappedAttr(0, 3);
    weapons->SetEnergy(0.5f);
    auto& info = Config<ResBuffInfo>(std::string("test/buffs/") + k.name);
    info.type = k.type;
    info.resDeltaValue = k.delta;
    info.duration = k.duration;
    info.triggeredAtOnce = k.atOnce;
    auto buff = manager->Add(&info, carrier);
    // The frame length divides the durations exactly: 5 s is 40 frames. Two more let the buff
    // expire and leave the list, so it cannot act on the next case.
    Frames(static_cast<int>(k.duration / kFrame) + 2);
    EXPECT_TRUE(buff->IsFinish());
    EXPECT_FLOAT_EQ(health->HP(), k.hp);
    EXPECT_FLOAT_EQ(health->BP(), k.bp);
    EXPECT_FLOAT_EQ(health->Shield(), k.shield);
    EXPECT_FLOAT_EQ(weapons->Energy(), k.energy);
  }
  EXPECT_EQ(Errors(), 0);
}

TEST_F(BuffManagerTest, AttributeSlotsApplyByTypeAndUnsupportedOnesAreSkippedWithAnError) {
  auto& info = Config<AttrBuffInfo>("test/buffs/Mixed");
  info.duration = 1;
  // Three of the six slots cannot be applied: MaxHP, DamageIncrease and the value 9, which is cast
  // in as a type without a meaning here. Each costs one error, and the slots after them still take
  // effect.
  info.slots = {
      {AttrBuffInfo::Type::Damage, 3, AttrModType::Flat},
      {AttrBuffInfo::Type::MaxHP, 50, AttrModType::Flat},
      {AttrBuffInfo::Type::DamageIncrease, 1, AttrModType::Flat},
      {static_cast<AttrBuffInfo::Type>(9), 1, AttrModType::Flat},
      {AttrBuffInfo::Type::DamageDecrease, 0.25f, AttrModType::Flat},
      {AttrBuffInfo::Type::ViewScale, 1, AttrModType::PercentAdd},
  };
  attr->damage.SetBaseValue(1);
  attr->viewScale.SetBaseValue(1);
  manager->Add(&info, carrier);
  Frames(1);
  EXPECT_FLOAT_EQ(attr->damage.Value(), 4);
  EXPECT_FLOAT_EQ(health->DamageDecrease(), 0.25f);
  // A percentage of 1 doubles the base: 1 * (1 + 1) = 2.
  EXPECT_FLOAT_EQ(attr->viewScale.Value(), 2);
  EXPECT_EQ(Errors(), 3);
  // Nine frames in all are 1.125 s, past the duration of 1. The effects that were applied are
  // taken back, and the skipped slots do not report a second time.
  Frames(8);
  EXPECT_FLOAT_EQ(attr->damage.Value(), 1);
  EXPECT_FLOAT_EQ(health->DamageDecrease(), 0);
  EXPECT_FLOAT_EQ(attr->viewScale.Value(), 1);
  EXPECT_EQ(Errors(), 3);
}

TEST_F(BuffManagerTest, AKindWhoseComponentIsMissingIsSkippedWithALog) {
  // The node has an entity but no attributes, health or other parts for the buffs to act on.
  engine::Node* bare = ctx().CreateNode("Bare");
  bare->AddComponent<foundation::Entity>();
  auto& m = bare->AddComponent<combat::BuffManager>();
  auto& haste = Config<AttrBuffInfo>("test/buffs/BareHaste");
  // One default slot gives the buff something to apply; with an empty list it would have no need
  // of the missing component.
  haste.slots = {AttrBuffInfo::Slot{}};
  auto& heal = Config<ResBuffInfo>("test/buffs/BareHeal");
  // This heal is due both at the start and at 1 s, yet the total below allows it one error: a
  // missing component is reported once for a buff, not at each tick.
  heal.triggeredAtOnce = true;
  auto& silence = Config<combat::StateBuffInfo>("test/buffs/BareSilence");
  auto a = m.Add(&haste, bare);
  auto b = m.Add(&heal, bare);
  auto c = m.Add(&silence, bare);
  // 2.5 seconds, longer than the default duration of 2, so each buff also has to reach its end
  // without its component.
  for (int i = 0; i < 20; ++i) m.Step(kFrame);
  EXPECT_TRUE(a->IsFinish() && b->IsFinish() && c->IsFinish());
  EXPECT_EQ(Errors(), 3);  // one for each kind
  // A manager does not release a buff that another holds.
  auto d = manager->Add(&haste, carrier);
  // The buff belongs to the other manager, so the call is refused with an error and the count
  // stays at 1.
  m.Remove(d);
  EXPECT_EQ(d->RefCount, 1);
  EXPECT_EQ(Errors(), 4);
  EXPECT_EQ(m.Add(nullptr, bare), nullptr);
}

TEST_F(BuffManagerTest, TriggerSlotsFireOnTheOwnersSprintEventsWhileTheBuffLasts) {
  auto& info = Config<AttrBuffInfo>("test/buffs/Dash");
  info.duration = 10;
  using E = combat::BuffEventDispatcher::EventType;
  // The two slots for the start of a sprint stand apart in the list to show that all matching
  // slots fire, in the order of the config.
  info.tiggers = {{E::SprintStart, &Action("start")}, {E::SprintStopped, &Action("stop")},
                  {E::SprintStart, &Action("start again")}};
  auto buff = manager->Add(&info, carrier);
  movement->SprintStarted.Raise();  // not started yet
  Frames(1);
  // Clears the log after the buff has started, so that only the two events raised next are
  // compared.
  log.clear();
  movement->SprintStarted.Raise();
  movement->SprintStopped.Raise();
  EXPECT_EQ(log, (Strings{"start", "start again", "stop"}));
  // The end of the buff has to break its tie to the owner's events; otherwise the later sprint
  // would still fire its actions.
  manager->Remove(buff);
  Frames(1);
  log.clear();
  movement->SprintStarted.Raise();
  EXPECT_TRUE(log.empty());
}

TEST_F(BuffManagerTest, BadConfigFieldsAreReportedAndKeepTheirDefaults) {
  auto& cat = ctx().Service<foundation::ConfigAssets>();
  auto res = std::make_unique<ResBuffInfo>();
  // Each of the four fields is faulty in its own way: a duration of 0, a negative interval, an
  // unknown type and a trigger slot without an action. A bad field costs an error and leaves the
  // default in place instead of stopping the load.
  cat.LoadFrom(*res, engine::Json::parse(R"({"duration": 0, "triggerInterval": -1, "type": "Mana",
      "tiggers": [{"type": "SprintStart"}]})"), "Bad.json");
  EXPECT_FLOAT_EQ(res->duration, 2);
  EXPECT_FLOAT_EQ(res->triggerInterval, 1);
  EXPECT_EQ(res->type, ResBuffInfo::ResType::HP);
  auto states = std::make_unique<combat::MutipleStateBuffInfo>();
  cat.LoadFrom(*states, engine::Json::parse(R"({"states": ["IsSilent", "IsFlying", 3, "IsImprisoned"]})"),
               "States.json");
  using S = match::RoleState::Type;
  // In a list the bad entries, an unknown name and a number, are dropped and the good ones keep
  // their order.
  EXPECT_EQ(states->states, (std::vector<S>{S::IsSilent, S::IsImprisoned}));
  // Four faults in the first config and two in the second; more lines than that are allowed.
  EXPECT_GE(Errors(), 6);
}


TEST_F(BuffManagerTest, ASteadyFrameOfLiveBuffsAllocatesNothing) {
  auto& haste = Config<AttrBuffInfo>("test/buffs/Steady");
  haste.canOverlapping = true;
  haste.duration = 100;
  auto& heal = Config<ResBuffInfo>("test/buffs/SteadyHeal");
  heal.duration = 100;
  // The heal is due every frame, so the counted frames include ticks and not only the passing of
  // time.
  heal.triggerInterval = kFrame;
  for (int i = 0; i < 4; ++i) manager->Add(&haste, carrier);
  manager->Add(&heal, carrier);
  // Start-up is left out of the count: these frames move the buffs out of the additions and start
  // them, which may allocate.
  Frames(2);
  // Counting begins when this object is made. The 20 frames after it are 2.5 s of 100, so no buff
  // starts or ends among them.
  engine::testing_alloc::Counting counting;
  Frames(20);
  EXPECT_EQ(counting.count(), 0u);
}


TEST_F(BuffManagerTest, ATickPlaysTheTriggerEffectOnAVisibleOwnerAndTheEffectGoesAfterItsDuration) {
  ctx().templates().Add("Fx/Spark", [](engine::Node& root) { root.AddComponent<engine::ParticleEffect>().duration = 0.5f; });
  engine::Node* seen = ctx().CreateNode("Seen");
  seen->SetPosition({3, 0, 4});
  seen->AddComponent<match::RoleVisibility>();
  seen->AddComponent<match::RoleHealth>();
  auto& m = seen->AddComponent<combat::BuffManager>();
  seen->AddComponent<foundation::Entity>();  // after its parts, so that it sees them
  auto& heal = Config<ResBuffInfo>("test/buffs/Sparkling");
  heal.triggeredAtOnce = true;
  heal.triggerEffect = "Fx/Spark";
  m.Add(&heal, seen);
  // The buff acts at once, so its first frame already plays the effect, which becomes a child of
  // the owner at the owner's position.
  m.Step(kFrame);
  ASSERT_EQ(seen->childCount(), 1u);
  EXPECT_EQ(seen->child(0)->position(), (engine::Vector3{3, 0, 4}));
  EXPECT_TRUE(seen->child(0)->GetComponent<engine::ParticleEffect>()->isPlaying());
  // Longer than the effect's 0.5 s but too short for another tick: the buff is at 0.125 + 0.6 =
  // 0.725 s, before its interval of 1. A new effect would otherwise take the place of the old one
  // and spoil the count of 0.
  ctx().Step(0.6f);
  EXPECT_EQ(seen->childCount(), 0u);
  EXPECT_EQ(Errors(), 0);
}

// A frame in which a buff only counts its time is stepped without its update: over seeded walks
// of kinds, durations, intervals and frame times (zero, -0, NaN, long frames) with restarted
// times, moved triggers, changed durations and removals, each buff stepped so keeps its time,
// triggers, state and effects to the bit against a twin on its own carrier that takes every
// update.
TEST_F(BuffManagerTest, AQuietFrameStepsAsTheFullUpdate) {
  // The twin has no buff manager: the buffs of both carriers are made from the config and stepped
  // by hand here.
  engine::Node* twin = ctx().CreateNode("Twin");
  twin->AddComponent<foundation::Entity>();
  auto* twinAttr = &twin->AddComponent<match::RoleAttr>();
  auto* twinHealth = &twin->AddComponent<match::RoleHealth>();
  twin->AddComponent<combat::WeaponManager>();
  twin->AddComponent<combat::BuffEventDispatcher>();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float durations[] = {0.5f, 1, 2.3f, 7, inf, nan};
  const float intervals[] = {kFrame, 0.3f, 1, 0, 2.5f, nan};
  const float frames[] = {kFrame, 0.01f, 1 / 60.0f, 0.1f, 0, -0.0f, 0.7f, nan};
  // Comparing bits is stricter than ==, which takes 0 and -0 as equal, and it lets a NaN match the
  // same NaN, which == would reject.
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  std::vector<std::string> fired;
  auto& onAdd = Action("start");
  // Both carriers share the configs and so the actions; the name of the node tells afterwards
  // whose buff fired.
  onAdd.also = [&](foundation::Entity* e) { fired.push_back("start " + e->node().name()); };
  auto& onRemove = Action("end");
  onRemove.also = [&](foundation::Entity* e) { fired.push_back("end " + e->node().name()); };
  int quiet = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
    // Starting at 0 under a very high cap leaves room for the ticks of a walk, so clamping cannot
    // hide a missed or doubled one.
    health->hp = twinHealth->hp = foundation::CappedAttr(0, 1e6f);
    combat::BuffInfo* info;
    if (rng() % 2) {
      auto& res = Config<ResBuffInfo>("test/buffs/Walk" + std::to_string(seed));
      res.type = ResBuffInfo::ResType::HP;
      res.resDeltaValue = 0.25f;
      res.triggerInterval = pick(intervals);
      res.triggeredAtOnce = rng() % 2;
      info = &res;
    } else {
      auto& a = Config<AttrBuffInfo>("test/buffs/Walk" + std::to_string(seed));
      a.slots = {{AttrBuffInfo::Type::Speed, 1, AttrModType::Flat}};
      info = &a;
    }
    info->actionOnAdd = &onAdd;
    info->actionOnRemove = &onRemove;
    std::shared_ptr<Buff> fast, full;
    combat::ConstantlyTriggeredBuff *fastTimed = nullptr, *fullTimed = nullptr;
    // Each walk has a main frame time, used for about three steps in four; the others draw a new
    // one. Long even runs give quiet frames, and the odd ones break them.
    const float dt = pick(frames);
    for (int frame = 0; frame < 120; ++frame) {
      if (!fast || fast->IsFinish()) {  // the next pair, of another duration
        info->duration = pick(durations);
        // Both buffs come from one config with the same duration, so they differ only in their
        // carrier and in how they are stepped.
        fast = info->CreateBuff(carrier, carrier);
        full = info->CreateBuff(twin, twin);
        fastTimed = dynamic_cast<combat::ConstantlyTriggeredBuff*>(fast.get());
        fullTimed = dynamic_cast<combat::ConstantlyTriggeredBuff*>(full.get());
      }
      const float step = rng() % 4 ? dt : pick(frames);
      // Of 100 draws, 3 restart the time, 3 move the next trigger, 2 change the duration and 1
      // removes the buff. They come just before the step, so a quiet step that relied on an
      // outdated end or trigger time would be found out.
      const uint32_t event = rng() % 100;
      if (event < 3) {
        fast->ResetDuration(), full->ResetDuration();
      } else if (event < 6) {
        // One new time is given to both, counted from the first buff's clock, which the checks of
        // the frame before showed to equal the other's.
        if (fastTimed) fastTimed->nextTriggerTime = fullTimed->nextTriggerTime = fast->UpdateTime() + pick(intervals);
      } else if (event < 8) {
        // One write reaches both buffs through the shared config, and the new end is set relative
        // to the time already run.
        info->duration = fast->UpdateTime() + pick(durations);
      } else if (event == 8) {
        fast->Remove(), full->Remove();
      }
      // QuietStep answers whether it has dealt with the frame. When it declines, it must leave the
      // clock alone, since Update then takes the whole step; advancing in both would count the
      // frame twice.
      if (fast->QuietStep(step))
        ++quiet;
      else
        fast->Update(step);
      full->Update(step);
      ASSERT_EQ(bits(fast->UpdateTime()), bits(full->UpdateTime())) << "frame " << frame;
      ASSERT_EQ(fast->state(), full->state()) << "frame " << frame;
      if (fastTimed) {
        ASSERT_EQ(bits(fastTimed->nextTriggerTime), bits(fullTimed->nextTriggerTime)) << "frame " << frame;
      }
      ASSERT_EQ(bits(health->HP()), bits(twinHealth->HP())) << "frame " << frame;
      ASSERT_EQ(bits(attr->speed.Value()), bits(twinAttr->speed.Value())) << "frame " << frame;
    }
    // The walk may stop in the middle of a buff's life, so both get the same removal and their
    // logs stay comparable.
    fast->Remove();
    full->Remove();
  }
  // Each effect fired on both carriers, in the same order.
  std::vector<std::string> mine, theirs;
  // An entry such as "start Carrier" is sorted by its ending and cut down to "start", so the two
  // lists can be compared directly.
  for (const std::string& f : fired) (f.ends_with(carrier->name()) ? mine : theirs).push_back(f.substr(0, f.find(' ')));
  EXPECT_EQ(mine, theirs);
  // Without this the test would pass even if the quiet step declined each frame, as both sides
  // would then run the same code. The walks make 4800 steps in all.
  EXPECT_GT(quiet, 800) << "the walk takes the quiet step";
}

}  // namespace
}  // namespace combattest

namespace combattest {
namespace {

// The manager's own frame, as the context runs it, takes the same course as its plain Step: over
// seeded walks of adds (stacking, restarting, parallel), removals by handle and by config, an
// ending buff that releases another, idle and quiet frames and zero-length ones, a carrier run by
// the context keeps its lists, times, states, events and effects to the bit against a twin whose
// manager is stepped by hand.
TEST_F(BuffManagerTest, TheContextsFrameStepsAsThePlainStep) {
  engine::Node* twin = ctx().CreateNode("Twin");
  twin->AddComponent<foundation::Entity>();
  auto* twinAttr = &twin->AddComponent<match::RoleAttr>();
  auto* twinHealth = &twin->AddComponent<match::RoleHealth>();
  twin->AddComponent<combat::WeaponManager>();
  twin->AddComponent<combat::BuffEventDispatcher>();
  auto* twinManager = &twin->AddComponent<combat::BuffManager>();
  twinManager->SetEnabled(false);  // stepped below, after the context's frame
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  std::vector<std::string> fired;
  // The text is captured by value because the action stays in the config store after this call has
  // returned; a reference to the argument would dangle by the time it fires.
  auto note = [&](const std::string& what) {
    auto& a = Action(what);
    a.also = [&fired, what](foundation::Entity* e) { fired.push_back(e->node().name() + " " + what); };
    return &a;
  };
  auto& tick = Config<ResBuffInfo>("test/buffs/Tick");
  tick.type = ResBuffInfo::ResType::HP;
  tick.resDeltaValue = 0.5f;
  tick.resetDurationWhileOverlapping = true;
  tick.actionOnAdd = note("tick on");
  auto& haste = Config<AttrBuffInfo>("test/buffs/Haste");
  haste.canOverlapping = true;
  haste.slots = {{AttrBuffInfo::Type::Speed, 1, AttrModType::Flat}};
  haste.actionOnRemove = note("haste off");
  auto& shield = Config<ResBuffInfo>("test/buffs/Shield");
  shield.type = ResBuffInfo::ResType::Sheild;
  shield.resDeltaValue = 1;
  shield.triggeredAtOnce = true;
  // Its end takes a haste off in the same pass.
  auto& takeHaste = Action("take haste");
  takeHaste.also = [&](foundation::Entity* e) {
    fired.push_back(e->node().name() + " take haste");
    // Takes the manager from the node whose buff ended, so each carrier releases a haste of its
    // own and the two stay independent.
    e->node().GetComponent<combat::BuffManager>()->RemoveOnce(&haste);
  };
  shield.actionOnRemove = &takeHaste;
  combat::BuffInfo* const configs[] = {&tick, &haste, &shield};
  const float durations[] = {kFrame, 0.5f, 1, 2.3f, 7};
  const float intervals[] = {kFrame, 0.3f, 1, 2.5f};
  const float frames[] = {kFrame, 1 / 60.0f, 0.01f, 0, 0.7f};
  int idle = 0, busy = 0;
  for (uint32_t seed = 1; seed <= 30; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    auto pick = [&](const auto& list) { return list[rng() % std::size(list)]; };
    health->hp = twinHealth->hp = foundation::CappedAttr(0, 1e6f);
    health->bp = twinHealth->bp = foundation::CappedAttr(0, 1e6f);
    // The intervals are fixed for the whole walk, while durations are drawn anew at each add.
    tick.triggerInterval = pick(intervals);
    shield.triggerInterval = pick(intervals);
    std::vector<std::shared_ptr<Buff>> mine, theirs;
    for (int frame = 0; frame < 200; ++frame) {
      // Of 100 draws, 8 add, 4 release by handle and 2 release by config. While no handle exists
      // yet, the 4 fall through to the release by config.
      const uint32_t event = rng() % 100;
      if (event < 8) {
        combat::BuffInfo* info = pick(configs);
        info->duration = pick(durations);
        // The two lists grow together, so index k means the same add on both sides. A stacked add
        // returns the instance already there, so a handle may appear more than once.
        mine.push_back(manager->Add(info, carrier));
        theirs.push_back(twinManager->Add(info, twin));
      } else if (event < 12 && !mine.empty()) {
        const size_t k = rng() % mine.size();
        manager->Remove(mine[k]);
        twinManager->Remove(theirs[k]);
      } else if (event < 14) {
        combat::BuffInfo* info = pick(configs);
        manager->RemoveOnce(info);
        twinManager->RemoveOnce(info);
      }
      (manager->buffs.empty() && manager->buffsToAdd.empty() && manager->buffsToRemove.empty() ? idle : busy)++;
      // The context goes first because the twin is then stepped with the frame time the context
      // has just recorded, so both managers see the same value.
      ctx().Step(rng() % 3 ? kFrame : pick(frames));
      twinManager->Step(ctx().time().deltaTime);
      // The sizes are asserted before the loop, which uses one index for both lists and would
      // otherwise read past the end of the shorter one.
      ASSERT_EQ(manager->buffs.size(), twinManager->buffs.size()) << "frame " << frame;
      ASSERT_EQ(manager->buffsToAdd.size(), twinManager->buffsToAdd.size()) << "frame " << frame;
      ASSERT_EQ(manager->buffsToRemove.size(), twinManager->buffsToRemove.size()) << "frame " << frame;
      for (size_t i = 0; i < manager->buffs.size(); ++i) {
        const Buff& a = *manager->buffs[i];
        const Buff& b = *twinManager->buffs[i];
        ASSERT_EQ(a.Info(), b.Info()) << "frame " << frame << " buff " << i;
        ASSERT_EQ(a.state(), b.state()) << "frame " << frame << " buff " << i;
        ASSERT_EQ(a.RefCount, b.RefCount) << "frame " << frame << " buff " << i;
        ASSERT_EQ(bits(a.UpdateTime()), bits(b.UpdateTime())) << "frame " << frame << " buff " << i;
      }
      ASSERT_EQ(bits(health->HP()), bits(twinHealth->HP())) << "frame " << frame;
      ASSERT_EQ(bits(health->BP()), bits(twinHealth->BP())) << "frame " << frame;
      ASSERT_EQ(bits(attr->speed.Value()), bits(twinAttr->speed.Value())) << "frame " << frame;
    }
    // Each handle is released until its count is 0, and a handle listed twice is skipped the
    // second time. The check for an ended buff is needed as well: Remove does nothing on one, so a
    // count left above 0 could keep the loop going for ever.
    for (size_t k = 0; k < mine.size(); ++k) {
      while (mine[k] && !mine[k]->IsFinish() && mine[k]->RefCount > 0) manager->Remove(mine[k]);
      while (theirs[k] && !theirs[k]->IsFinish() && theirs[k]->RefCount > 0) twinManager->Remove(theirs[k]);
    }
    // One more frame ends the released buffs and clears the lists, so the next seed starts with no
    // buff on either carrier.
    ctx().Step(kFrame);
    twinManager->Step(kFrame);
    ASSERT_TRUE(manager->buffs.empty() && twinManager->buffs.empty());
  }
  // Each effect fired on both carriers, in the same order.
  std::vector<std::string> ours, twins;
  // Entries here begin with the name of the node, so the part from the first space on is what must
  // agree.
  for (const std::string& f : fired) (f.starts_with(carrier->name()) ? ours : twins).push_back(f.substr(f.find(' ')));
  EXPECT_EQ(ours, twins);
  // These lower bounds show that the walks did reach effects, empty managers and busy ones; equal
  // but empty logs would also have matched.
  EXPECT_GT(ours.size(), 100u);
  EXPECT_GT(idle, 100) << "the walk has idle frames";
  EXPECT_GT(busy, 1000) << "the walk has frames with buffs";
  EXPECT_EQ(Errors(), 0);
}

}  // namespace
}  // namespace combattest
