// Instant actions on a role of the whole-match harness: the kinds that change state, each from
// its data as a file gives it, and the guards of the kinds that only act for the local role.
#include <gtest/gtest.h>

#include <functional>

#include "combat/actions/app_actions.h"
#include "combat/actions/role_actions.h"
#include "combat/buff/buff_info.h"
#include "combat/buff/buff_manager.h"
#include "combat/skill/skill.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/bt/tree_asset.h"
#include "engine/nav/navigation_world.h"
#include "foundation/config/config_kinds.h"
#include "foundation/settings/game_states.h"
#include "match/role/role_health.h"
#include "match/role/role_animator.h"
#include "match/role/role_movement.h"
#include "match/role/voice_speaker.h"
#include "tests/match/role_world.h"
#include "tests/support/quiet.h"

namespace combattest {
namespace {

using engine::Vector3;
using matchtest::RoleWorld;

// One client, master of its room, with its own role standing on an open field.
struct OneRole {
  RoleWorld w{1};
  match::Role* role = nullptr;
  // Numbers the paths that Action() registers, test/action1, test/action2 and so on, so that two
  // actions made in one test don't share a path in the config assets.
  int count = 0;
  // Has to succeed before the other helpers are of use: role stays null until then, and Trigger()
  // takes its default entity from it. Returns false when the client can't join or the role can't
  // be created, which the tests turn into a fatal assertion.
  bool Start() {
    if (!w.JoinAll()) return false;
    matchtest::BuildOpenField(w.ctx(0), 30);
    role = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Self", 1), {10, 0, 10});
    if (!role) return false;
    engine::Context::Scope scope(w.ctx(0));
    match::RoleManager::Of(w.ctx(0)).MakeSelf(role);
    w.Step(1);
    return true;
  }
  engine::Context& ctx() { return w.ctx(0); }
  // Builds an action the way a config file would: the kind name picks the class, the new object is
  // handed over to the config assets, and only then are its fields loaded from the JSON. The
  // returned pointer is borrowed from the assets. Fields that are refused while loading show up as
  // logged errors, not as a null result, so tests for bad data compare error counts.
  const combat::TriggerableEntityActionInfo* Action(const engine::Json& j) {
    auto made = ctx().Service<foundation::ConfigKinds>().Create(typeid(combat::EntityActionInfo), j.value("kind", ""));
    if (!made) return nullptr;
    auto& assets = ctx().Service<foundation::ConfigAssets>();
    std::string path = "test/action" + std::to_string(++count);
    foundation::ConfigAsset& a = assets.Add(path, std::move(made));
    assets.LoadFrom(a, j, path);
    // Gives null for a config kind that exists but can't be triggered.
    return dynamic_cast<const combat::TriggerableEntityActionInfo*>(&a);
  }
  // Runs the action with an empty context. Without an entity it acts on the local role; tests of
  // the guards pass another entity here.
  void Trigger(const combat::TriggerableEntityActionInfo* a, foundation::Entity* e = nullptr) {
    engine::Context::Scope scope(ctx());
    a->Trigger(e ? e : role->entity(), {});
  }
};

// All cases run on the same role, one after another, so the order of the table matters where a
// case builds on the last. The buff is counted 1, 2 and then 1 again, and the medkit has to be
// added before it can be used.
TEST(InstantActions, StateChangingKindsFromTheirDataTable) {
  OneRole o;
  ASSERT_TRUE(o.Start());
  engine::Context::Scope scope(o.ctx());
  match::RoleHealth* h = o.role->health();
  combat::WeaponManager* wm = o.role->weaponManager();
  foundation::GameStates* gs = foundation::GameStates::Instance(&o.ctx());
  ASSERT_TRUE(h && wm && gs);
  auto& assets = o.ctx().Service<foundation::ConfigAssets>();
  auto buffInfo = std::make_unique<combat::AttrBuffInfo>();
  // Far longer than the 1.5 stepped after each case, so that the reference counts change through
  // the actions and not because the buff ran out.
  buffInfo->duration = 100;
  const combat::BuffInfo* buff = &assets.Add("test/Buff", std::move(buffInfo));
  combat::BuffManager* bm = o.role->entity()->BuffManager();
  const auto* medkit = assets.Find<world::ItemInfo>("config/pickables/Medkit");
  world::InventoryManager* im = o.role->entity()->InventoryManager();
  ASSERT_TRUE(bm && medkit && im && im->GetInventory(medkit) && medkit->skill);
  o.w.Step(medkit->skill->cd + 0.5f);  // a new item's skill counts its cool-down from the clock's start
  world::Inventory* bag = im->GetInventory(medkit);
  // A bag without a slot for the medkit counts as none, so this can be asked both before the item
  // is added and after its last piece is used.
  auto medkits = [&] {
    const auto* slot = bag->GetSlot(medkit);
    return slot ? slot->Count() : 0;
  };
  struct Case {
    const char* name;
    engine::Json data;
    // Puts the role into a known state right before the trigger, with no step in between, so that
    // recovery over time can't shift the numbers the check expects.
    std::function<void()> before;
    std::function<void()> check;
  };
  // The hook goes in after the set-up, so the list holds errors from the cases alone. Keeping the
  // messages and not just a count lets the final comparison print what went wrong.
  std::vector<std::string> errors;
  o.ctx().logger().AddHook([&](const std::string& m, const std::string&, engine::LogType t) {
    if (t == engine::LogType::Error) errors.push_back(m);
  });
  // Starting values are picked so that a limit or a default shows. Energy 0.8 + 0.5 would be 1.3
  // and has to end at 1, while 0.8 - 2 would be -1.2 and has to end at 0. Fields left out of the
  // data test defaults: AddRes without a type heals HP, 50 + 20 = 70, and ModifyIntGameValue
  // without an op adds, 3 + 2 = 5.
  const Case cases[] = {
      {"buff added", {{"kind", "AddBuff"}, {"buffInfo", "test/Buff"}}, [] {},
       [&] { EXPECT_EQ(bm->ReferenceCount(buff), 1); }},
      {"buff added again", {{"kind", "AddBuff"}, {"buffInfo", "test/Buff"}}, [] {},
       [&] { EXPECT_EQ(bm->ReferenceCount(buff), 2); }},
      {"buff removed once", {{"kind", "RemoveBuff"}, {"buffInfo", "test/Buff"}}, [] {},
       [&] { EXPECT_EQ(bm->ReferenceCount(buff), 1); }},
      {"item added", {{"kind", "AddItem"}, {"item", "config/pickables/Medkit"}}, [] {},
       [&] { EXPECT_EQ(medkits(), 1); }},
      {"item used", {{"kind", "UseItem"}, {"item", "config/pickables/Medkit"}}, [&] { h->SetHP(50); },
       [&] { EXPECT_TRUE(o.role->caster()->IsCasting() || medkits() == 0 || h->HP() > 50) << "its use started"; }},
      {"hurt with no attacker", {{"kind", "AddRes"}, {"type", "HP"}, {"resDeltaValue", -30}}, [&] { h->SetHP(100); },
       [&] { EXPECT_FLOAT_EQ(h->HP(), 70); }},
      {"heal", {{"kind", "AddRes"}, {"resDeltaValue", 20}}, [&] { h->SetHP(50); }, [&] { EXPECT_FLOAT_EQ(h->HP(), 70); }},
      {"armour", {{"kind", "AddRes"}, {"type", "Sheild"}, {"resDeltaValue", 30}}, [&] { h->SetBP(0); },
       [&] { EXPECT_FLOAT_EQ(h->BP(), 30); }},
      {"no negative energy shield", {{"kind", "AddRes"}, {"type", "EnergyShield"}, {"resDeltaValue", -30}},
       [&] { h->SetShield(2); h->SetHP(100); }, [&] { EXPECT_FLOAT_EQ(h->Shield(), 2); EXPECT_FLOAT_EQ(h->HP(), 100); }},
      {"energy shield", {{"kind", "AddRes"}, {"type", "EnergyShield"}, {"resDeltaValue", 1}}, [&] { h->SetShield(1); },
       [&] { EXPECT_FLOAT_EQ(h->Shield(), 2); }},
      {"energy capped at 1", {{"kind", "AddRes"}, {"type", "Energy"}, {"resDeltaValue", 0.5}}, [&] { wm->SetEnergy(0.8f); },
       [&] { EXPECT_FLOAT_EQ(wm->Energy(), 1); }},
      {"energy floored at 0", {{"kind", "AddRes"}, {"type", "Energy"}, {"resDeltaValue", -2}}, [&] { wm->SetEnergy(0.8f); },
       [&] { EXPECT_FLOAT_EQ(wm->Energy(), 0); }},
      {"weapon lock", {{"kind", "LockWeapon"}, {"interval", 2}}, [&] { wm->UnLock(); }, [&] { EXPECT_TRUE(wm->IsLocked()); }},
      {"weapon unlock", {{"kind", "LockWeapon"}, {"isLocked", false}}, [&] { wm->LockForAWhile(5); },
       [&] { EXPECT_FALSE(wm->IsLocked()); }},
      {"energy recovery stopped", {{"kind", "StopWeaponEnergyRecover"}, {"interval", 3}}, [] {},
       [&] { EXPECT_TRUE(wm->IsEnergyRecoverStopped()); }},
      {"weapon changed", {{"kind", "ChangeWeapon"}, {"weapon", "config/pickables/Pistol"}}, [&] { wm->Change(nullptr); },
       [&] {
         // A fatal assertion in here leaves just this lambda, which is enough to keep the next
         // line from reading a null weapon; the loop then goes on with the next case. The case
         // starts with no weapon in hand, so the pistol can only come from the action.
         ASSERT_NE(wm->CurrentWeaponInfo(), nullptr);
         EXPECT_EQ(wm->CurrentWeaponInfo()->assetPath(), "config/pickables/Pistol");
       }},
      {"int game value Sub", {{"kind", "ModifyIntGameValue"}, {"type", {{"type", 4}}}, {"value", 1}, {"op", "Sub"}},
       [&] { gs->OpenChestCount = 3; }, [&] { EXPECT_EQ(gs->OpenChestCount, 2); }},
      {"int game value Set", {{"kind", "ModifyIntGameValue"}, {"type", {{"type", 4}}}, {"value", 9}, {"op", "Set"}},
       [&] { gs->OpenChestCount = 3; }, [&] { EXPECT_EQ(gs->OpenChestCount, 9); }},
      {"int game value Add", {{"kind", "ModifyIntGameValue"}, {"type", {{"type", 4}}}, {"value", 2}},
       [&] { gs->OpenChestCount = 3; }, [&] { EXPECT_EQ(gs->OpenChestCount, 5); }},
      {"bool game value", {{"kind", "ModifyBoolGameValue"}, {"type", {{"type", 9}}}, {"value", true}},
       [&] { gs->SetIsFinishTutorial(false); }, [&] { EXPECT_TRUE(gs->IsFinishTutorial()); }},
      {"jump", {{"kind", "Jump"}, {"distance", 3}}, [] {},
       [&] { EXPECT_EQ(o.role->movement()->state(), match::RoleMovement::State::Jump); }},
      {"sprint", {{"kind", "Sprint"}, {"distance", 6}}, [] {},
       [&] { EXPECT_EQ(o.role->movement()->state(), match::RoleMovement::State::Sprint); }},
      {"flash", {{"kind", "Flash"}, {"distance", 3}}, [] {},
       [&] { EXPECT_EQ(o.role->movement()->state(), match::RoleMovement::State::Flash); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Loaded before the case sets its starting state. A null here ends the whole test, since the
    // later cases may depend on this one.
    const auto* a = o.Action(k.data);
    ASSERT_NE(a, nullptr);
    k.before();
    o.Trigger(a);
    k.check();
    o.w.Step(1.5f);  // flights land, locks run out
    // The recovery stop of 3 outlasts the 1.5 just stepped, so it is cleared by hand and doesn't
    // carry over into the next case.
    wm->energyRecoverStopEndTime = 0;
  }
  EXPECT_EQ(errors, std::vector<std::string>{});
}

// Covers the two reasons for which a game value stays as it was: the action's value type doesn't
// fit the chosen value, which is logged, or the triggering entity isn't the local role.
TEST(InstantActions, GameValuesOfAnotherTypeOrAnotherRoleAreNotWritten) {
  OneRole o;
  ASSERT_TRUE(o.Start());
  engine::Context::Scope scope(o.ctx());
  foundation::GameStates* gs = foundation::GameStates::Instance(&o.ctx());
  gs->OpenChestCount = 3;
  gs->SetIsFinishTutorial(false);
  // Taken after the set-up, so the later comparison counts just the two mismatched writes.
  int errors = o.w.Errors(0);
  // A bool written to an int value, an int op on a bool value: skipped with an error each.
  o.Trigger(o.Action({{"kind", "ModifyBoolGameValue"}, {"type", {{"type", 4}}}, {"value", true}}));
  o.Trigger(o.Action({{"kind", "ModifyIntGameValue"}, {"type", {{"type", 9}}}, {"value", 1}}));
  EXPECT_EQ(gs->OpenChestCount, 3);
  EXPECT_FALSE(gs->IsFinishTutorial());
  EXPECT_EQ(o.w.Errors(0), errors + 2);
  // Another entity than the local role writes nothing.
  engine::Node* other = o.ctx().CreateNode("Other");
  // A bare entity with no role on it, which is enough to differ from the local role's entity. Had
  // the guard let it through, Sub would have taken the count from 3 to 2, as the last trigger of
  // this test does.
  auto& e = other->AddComponent<foundation::Entity>();
  o.Trigger(o.Action({{"kind", "ModifyIntGameValue"}, {"type", {{"type", 4}}}, {"value", 1}, {"op", "Sub"}}), &e);
  EXPECT_EQ(gs->OpenChestCount, 3);
  // Unless the action lets anyone trigger it.
  o.Trigger(o.Action({{"kind", "ModifyIntGameValue"}, {"type", {{"type", 4}}}, {"value", 1}, {"op", "Sub"},
                      {"onlySelfCanTrigger", false}}),
            &e);
  EXPECT_EQ(gs->OpenChestCount, 2);
}

// Counts its triggers and remembers their order in a shared log.
class Probe : public combat::TriggerableEntityActionInfo {
 public:
  int tag = 0;
  // Has to be set before the first trigger, which uses it unchecked. Trigger() is const, so the
  // probe writes through this pointer and changes no field of its own.
  std::vector<int>* log = nullptr;
  void Trigger(foundation::Entity*, const std::any& ctx) const override {
    // One number tells both which probe ran and whether the context reached it: probe 2 logs 2
    // without a context value and 20 with one.
    log->push_back(ctx.has_value() ? tag * 10 : tag);
  }
};

TEST(InstantActions, AListTriggersInOrderPassesItsContextAndStopsWhenItReachesItself) {
  engine::Context ctx{testsupport::Quiet("lists")};
  engine::Context::Scope scope(ctx);
  std::vector<int> log;
  Probe p[3];
  combat::MutipleActionInfo list;
  for (int i = 0; i < 3; ++i) {
    p[i].tag = i + 1;
    p[i].log = &log;
    list.actions.push_back(&p[i]);
  }
  // An empty any has no value and the next call's holds 7, so the first pass logs the plain tags
  // and the second the tags times ten.
  list.Trigger(nullptr, std::any{});
  list.Trigger(nullptr, std::any{7});
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3, 10, 20, 30}));

  // A list that holds itself: a bounded number of passes and one error, no stack overflow.
  log.clear();
  combat::MutipleActionInfo loop;
  // Each pass logs once through the first probe and then enters the list again, so the log size
  // equals the number of passes. The limit has to be reported once, not again by each level on the
  // way back out.
  loop.actions = {&p[0], &loop};
  int errors = ctx.logger().Count(engine::LogType::Error);
  loop.Trigger(nullptr, std::any{});
  EXPECT_EQ(log.size(), static_cast<size_t>(combat::MutipleActionInfo::kMaxDepth));
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), errors + 1);
  // It works again afterwards.
  log.clear();
  // All three probes have to run, so no depth counted for the loop may be left over to cut a later
  // list short.
  list.Trigger(nullptr, std::any{});
  EXPECT_EQ(log.size(), 3u);
}

TEST(InstantActions, GuardsOfTheLocalRoleAndOfTheBots) {
  OneRole o;
  ASSERT_TRUE(o.Start());
  engine::Context::Scope scope(o.ctx());
  // The own role is no robot: a robots-only bot switch leaves it off; one for anyone turns it on.
  o.Trigger(o.Action({{"kind", "ControlAI"}, {"isRun", true}}));
  ASSERT_NE(o.role->ai(), nullptr);
  EXPECT_FALSE(o.role->ai()->IsRunning());
  // Naming isOnlyToRobot as false is what lifts the guard; the first action leaves it out and so
  // is held to robots. The third action leaves out isRun, which counts as false and switches the
  // tree off again.
  o.Trigger(o.Action({{"kind", "ControlAI"}, {"isRun", true}, {"isOnlyToRobot", false}}));
  EXPECT_TRUE(o.role->ai()->IsRunning());
  o.Trigger(o.Action({{"kind", "ControlAI"}, {"isOnlyToRobot", false}}));
  EXPECT_FALSE(o.role->ai()->IsRunning());

  // Shake: none for a zero duration; a kind without a camera or effect template does nothing.
  o.Trigger(o.Action({{"kind", "ScreenShake"}, {"shakeDuration", 0}}));
  o.Trigger(o.Action({{"kind", "PlayEffect"}}));
  // A recorded tutorial step needs a logged-in agent; the harness's agent is logged in.
  o.Trigger(o.Action({{"kind", "RecordTutorial"}, {"recordType", "Step1"}}));
  // Compared with zero and not with an earlier count, so an error during the set-up fails the test
  // too.
  EXPECT_EQ(o.w.Errors(0), 0) << o.ctx().logger().Last();
}

// Overrides the trigger call alone. Ints and floats still go to the base class, from which the
// test reads them back with GetInt and GetFloat.
struct RecordingAnimator : match::RoleAnimator {
  std::vector<Type> triggers;
  void Trigger(Type t) override { triggers.push_back(t); }
};

TEST(InstantActions, AnimationTriggerAndVoiceKindsReachTheRolesPresentation) {
  OneRole o;
  ASSERT_TRUE(o.Start());
  engine::Context::Scope scope(o.ctx());
  auto* controller = o.role->node().GetComponent<match::RoleAnimationController>();
  ASSERT_NE(controller, nullptr);
  auto& rec = o.role->node().AddComponent<RecordingAnimator>();
  // Put in place before the first action, so that what the controller sends to its animator ends
  // up in the recorder.
  controller->animator = &rec;
  using T = match::RoleAnimator::Type;
  o.Trigger(o.Action({{"kind", "PlayAnimation"}, {"type", "Build"}, {"speed", 2}, {"lockRotation", true}, {"lockTime", 1}}));
  EXPECT_EQ(rec.GetInt(T::Animation), static_cast<int>(match::AnimationType::Build));
  EXPECT_FLOAT_EQ(rec.GetFloat(T::AnimationSpeed), 2);
  // The animation's number and speed are passed as parameters, and a single PlayAnimation trigger
  // starts it; a second trigger would make this list longer and fail.
  EXPECT_EQ(rec.triggers, std::vector<T>{T::PlayAnimation});
  EXPECT_TRUE(o.role->movement()->IsLockRotation()) << "locked for the given time";
  o.Trigger(o.Action({{"kind", "PlayTrigger"}, {"type", "DoExplosition"}}));
  EXPECT_EQ(rec.triggers.back(), T::DoExplosition);
  const int errors = o.w.Errors(0);
  // These two are made but not triggered, so the two new errors can come from loading alone.
  o.Action({{"kind", "PlayTrigger"}, {"type", "NoSuchKey"}});
  o.Action({{"kind", "PlayAnimation"}, {"type", "NoSuchAnimation"}});
  EXPECT_EQ(o.w.Errors(0), errors + 2) << "unknown names are refused at load";
  auto* speaker = o.role->node().GetComponent<match::VoiceSpeaker>();
  ASSERT_NE(speaker, nullptr);
  o.Trigger(o.Action({{"kind", "PlayVoice"}, {"voice", "config/voices/DeadVoice"}}));
  bool taken = false;
  // Looks through all channels, because the test doesn't fix which of them takes the line.
  for (const auto& ch : speaker->channels()) taken = taken || ch.current != nullptr;
  EXPECT_TRUE(taken) << "a channel took the line";
  o.Trigger(o.Action({{"kind", "PlayVoice"}}));  // no voice: nothing
}

// An empty argument ends the list, even when a later one is filled: x, empty, z arrives as x
// alone.
TEST(InstantActions, BehaviourTreeEventsCarryArgumentsUpToTheFirstEmptyOne) {
  engine::Context ctx{testsupport::Quiet("bt")};
  engine::Context::Scope scope(ctx);
  // The tree's one node waits for the event and stores its arguments in the variables a, b and c,
  // where the test can read them.
  auto asset = engine::bt::TreeAsset::Parse(ctx, engine::Json::parse(R"({"variables": [
      {"name": "a", "type": "string"}, {"name": "b", "type": "string"}, {"name": "c", "type": "string"}],
      "root": {"type": "HasReceivedEvent", "event": "Go", "arg1": {"var": "a"}, "arg2": {"var": "b"},
               "arg3": {"var": "c"}}})"),
                                            "test.json");
  ASSERT_NE(asset, nullptr);
  struct Case {
    const char *a1, *a2, *a3;
    const char* got;
  } cases[] = {{"", "", "", ""}, {"x", "", "", "x"}, {"x", "", "z", "x"}, {"x", "y", "", "xy"}, {"x", "y", "z", "xyz"}};
  for (const Case& k : cases) {
    // A new node and tree for each case, so that variables filled by one case can't show up in the
    // next.
    engine::Node* n = ctx.CreateNode("Bot");
    auto& e = n->AddComponent<foundation::Entity>();
    auto& tree = n->AddComponent<engine::bt::BehaviourTree>();
    tree.Build(asset);
    combat::SendBEEventActionInfo send;
    send.type = "Go";
    send.arg1 = k.a1;
    send.arg2 = k.a2;
    send.arg3 = k.a3;
    // Sent before the tick, so the tree has to hold the event until it next runs. The event itself
    // has to arrive even when all its arguments are empty.
    send.Trigger(&e, {});
    EXPECT_EQ(tree.Tick(), engine::bt::Status::Success) << "the event arrived";
    // Joined into one string, in which a variable that got no argument adds nothing.
    std::string got = *tree.GetVariable<std::string>("a") + *tree.GetVariable<std::string>("b") +
                      *tree.GetVariable<std::string>("c");
    EXPECT_EQ(got, k.got) << k.a1 << "," << k.a2 << "," << k.a3;
  }
}

}  // namespace
}  // namespace combattest
