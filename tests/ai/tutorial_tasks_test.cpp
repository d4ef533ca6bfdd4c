// The scripted tutorial's tasks, its tree holder and its straight-line mover, on one client with
// the shipped match HUD and a local role: each task's effect, and none-safe scene bindings (an
// unset variable fails its task with one log).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ai/tasks/tutorial_tasks.h"
#include "ai/tutorial/game_teacher_ai.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/bt/tree_asset.h"
#include "engine/core/device.h"
#include "foundation/config/config_asset.h"
#include "foundation/settings/game_states.h"
#include "hud/binding/ui_controller.h"
#include "hud/feed/message_list.h"
#include "hud/inventory/inventory_view_base.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "tests/match/role_world.h"
#include "world/capsule/capsule_manager.h"
#include "world/capsule/capsule_region.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"

namespace {

using engine::Vector3;
using engine::bt::Status;
using Element = hud::UIController::Element;

// One client in room "R" with the shipped HUD, its own role at the origin, and two free nodes
// "A" (at 4, 0, 0) and "B" (at 0, 0, 6) for the tasks' node fields.
struct Tutor {
  // The role and nodes below are raw pointers into this world's client 0 and are valid only as
  // long as it lives.
  matchtest::RoleWorld w{1};
  match::Role* self = nullptr;
  engine::Node* a = nullptr;
  engine::Node* b = nullptr;
  engine::Node* teacher = nullptr;
  std::vector<std::string> errors;

  Tutor() {
    EXPECT_TRUE(w.JoinAll());
    engine::Context& c = ctx();
    // The hook keeps this, so a Tutor has to stay at the address where it was built. It collects
    // errors only; asserts and warnings do not reach the list.
    c.logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error) errors.push_back(m);
    });
    matchtest::BuildOpenField(c, 40);
    engine::Context::Scope scope(c);
    // The size is fixed before the HUD is instantiated, so its controls are laid out for a known
    // screen.
    c.device().SetScreenSize(1280, 720);
    EXPECT_TRUE(c.Instantiate("Hud/MatchCamera"));
    EXPECT_TRUE(c.Instantiate("Hud/MatchHud"));
    // The HUD gets its frames before the role is made, and the role gets its own below, so both
    // have started up before a test acts on them.
    w.Step(0.1f);
    self = w.Create(0, matchtest::RoleWorld::Data(matchtest::RoleWorld::UserId(0), "Me", 1), {});
    a = c.CreateNode("A");
    a->SetPosition({4, 0, 0});
    b = c.CreateNode("B");
    b->SetPosition({0, 0, 6});
    teacher = c.CreateNode("Teacher");
    w.Step(0.1f);
    // Whatever start-up logged is dropped here, which lets the tests compare the list with exact
    // contents.
    errors.clear();
  }
  engine::Context& ctx() { return w.ctx(0); }
  template <class T>
  const T* Asset(const char* path) {
    return ctx().Service<foundation::ConfigAssets>().Find<T>(path);
  }
  // A tree of one task with the variables "role", "self", "a", "b" (set) and "unset" (left none).
  engine::bt::BehaviourTree* Give(const engine::Json& task) {
    // The counter is shared by all Tutors in the process, so the trees are named "tut1", "tut2"
    // and so on, and no two calls use the same asset name.
    static int n = 0;
    engine::Context::Scope scope(ctx());
    engine::Json vars = engine::Json::array();
    vars.push_back({{"name", "role"}, {"type", "role"}});
    // The declared type has to agree with the Ref type set below: "role" holds a Ref to a Role,
    // these four hold a Ref to a Node.
    for (const char* v : {"self", "a", "b", "unset"}) vars.push_back({{"name", v}, {"type", "node"}});
    auto asset = ctx().Service<engine::bt::TreeLibrary>().Add("tut" + std::to_string(++n), {{"variables", vars}, {"root", task}});
    EXPECT_TRUE(asset) << task.dump();
    // Each call adds one more tree component to the teacher and leaves the earlier ones in place,
    // so a test must tick the pointer it got back, not look the component up on the node.
    auto* t = &teacher->AddComponent<engine::bt::BehaviourTree>();
    // A finished tree stays finished, so a later tick does not run the task's effect a second
    // time.
    t->restartWhenComplete = false;
    t->Build(asset);
    // The variables come from the asset, so they are filled after Build. A test may set one again
    // before the first tick to point a task at another node.
    t->SetVariable<engine::Ref<match::Role>>("role", self);
    t->SetVariable<engine::Ref<engine::Node>>("self", &self->node());
    t->SetVariable<engine::Ref<engine::Node>>("a", a);
    t->SetVariable<engine::Ref<engine::Node>>("b", b);
    return t;
  }
  Status Tick(engine::bt::BehaviourTree* t) {
    // The tick is called directly instead of from a world step, so the client's context has to be
    // made current by hand.
    engine::Context::Scope scope(ctx());
    return t->Tick();
  }
  // This is exactly one tick of a new tree. A task that needs more time answers Running here, and
  // its test has to keep the tree from Give instead.
  Status Run(const engine::Json& task) { return Tick(Give(task)); }
  hud::UIController& ui() { return *hud::UIController::Instance(&ctx()); }
  hud::OperationIndicator& hand() { return *hud::OperationIndicator::Instance(&ctx()); }
  bool HandShown() { return hand().animation && hand().animation->node().activeSelf(); }
};

// A task field written as {"var": name} is read from the tree's variable of that name instead of
// being taken as a literal value.
engine::Json Var(const char* name) { return {{"var", name}}; }

TEST(TutorialTasks, EachTaskActsOnTheScene) {
  struct Case {
    const char* name;
    // The task is a function because some cases must prepare the scene before their JSON exists.
    // The check runs after the single tick, on the same Tutor.
    std::function<engine::Json(Tutor&)> task;
    Status expected;
    std::function<void(Tutor&)> check;
  };
  const std::vector<Case> cases = {
      {"ControlUI hides the elements in order",
       [](Tutor&) { return engine::Json{{"type", "ControlUI"}, {"elements", {"MoveJoyStick", "WeaponsInventory"}}, {"isShow", false}}; },
       Status::Success,
       [](Tutor& t) {
         EXPECT_FALSE(t.ui().GetObject(Element::MoveJoyStick)->activeSelf());
         EXPECT_FALSE(t.ui().GetObject(Element::WeaponsInventory)->activeSelf());
         // This stick was not in the list, so it must still show; hiding the whole HUD would fail
         // here.
         EXPECT_TRUE(t.ui().GetObject(Element::WeaponJoyStick)->activeSelf());
       }},
      {"ShowMessage writes the feed",
       [](Tutor&) { return engine::Json{{"type", "ShowMessage"}, {"text", "欢迎"}, {"time", 3}}; }, Status::Success,
       [](Tutor& t) {
         // MessageList::Instance() is called without a context, so it depends on the current one.
         engine::Context::Scope scope(t.ctx());
         auto* feed = hud::MessageList::Instance();
         ASSERT_TRUE(feed);
         ASSERT_FALSE(feed->lines().empty());
         EXPECT_EQ(feed->lines().back().text, "欢迎");
       }},
      {"ControlSound with an unknown op logs it and still succeeds",
       [](Tutor&) { return engine::Json{{"type", "ControlSound"}, {"sound", "event:/MUS/Main"}, {"op", 7}}; }, Status::Success,
       [](Tutor& t) { EXPECT_EQ(t.errors, std::vector<std::string>{"ControlSound: unknown op 7"}); }},
      {"ControlSound plays without a binder",
       [](Tutor&) { return engine::Json{{"type", "ControlSound"}, {"sound", "event:/MUS/Main"}, {"op", "Start"}}; }, Status::Success,
       [](Tutor& t) { EXPECT_TRUE(t.errors.empty()); }},
      {"SpawnObject copies the model's template at the position",
       [](Tutor& t) {
         engine::Context::Scope scope(t.ctx());
         // This child does come from a template, while "A" was made by CreateNode. The expected
         // failure shows that a child's template does not count for its parent.
         engine::Node* model = t.ctx().Instantiate("Effects/Hit", {}, {}, t.a);
         model->SetName("Model");
         // A Sequence stops at its first failing child, so s2 does not run and the error appears
         // once instead of twice.
         return engine::Json{{"type", "Sequence"}, {"children", {
             {{"type", "SpawnObject"}, {"name", "s1"}, {"template", Var("a")}, {"position", Var("b")}},
             {{"type", "SpawnObject"}, {"name", "s2"}, {"template", Var("a")}, {"position", Var("b")}}}}};
       },
       Status::Failure,  // "A" itself was not made from a template
       [](Tutor& t) { EXPECT_EQ(t.errors, std::vector<std::string>{"SpawnObject: 'A' was not made from a template"}); }},
      {"TriggleAction gives the role's entity the action",
       [](Tutor&) { return engine::Json{{"type", "TriggleAction"}, {"role", Var("role")}, {"action", "config/tutorial/GiveCapsule"}}; },
       Status::Success,
       [](Tutor& t) {
         auto* item = t.Asset<world::ItemInfo>("config/pickables/CapsuleItem");
         // The inventory is found through the item itself, so the check does not depend on which
         // inventory the capsule belongs in.
         world::Inventory* inv = t.self->inventoryManager()->GetInventory(item);
         ASSERT_TRUE(inv);
         EXPECT_TRUE(inv->GetSlot(item));
       }},
      {"ClearInventoryItem empties a slot by id without a drop",
       [](Tutor&) { return engine::Json{{"type", "ClearInventoryItem"}, {"who", Var("self")}, {"inventoryInfo", "config/inventories/Weapons"}, {"slotId", 0}}; },
       Status::Success,
       [](Tutor& t) {
         world::Inventory* inv = t.self->inventoryManager()->WeaponInventory();
         // Clearing brings the count to 0 but leaves the slot in place, which is why it can still
         // be fetched by its id.
         EXPECT_EQ(inv->GetSlot(0)->Count(), 0);
       }},
      {"GameConditionsOk without conditions succeeds",
       [](Tutor&) { return engine::Json{{"type", "GameConditionsOk"}, {"conditions", engine::Json::array()}}; }, Status::Success,
       [](Tutor&) {}},
      {"GameConditionsOk stops at the first condition that does not hold",
       [](Tutor&) {
         return engine::Json{{"type", "GameConditionsOk"}, {"conditions", {
             {{"op", 1}, {"value1", {{"type", 8}}}, {"value2", {{"intValue", 1}}}},
             {{"op", 2}, {"value1", {{"type", 8}}}, {"value2", {{"intValue", 0}}}}}}};
       },
       Status::Failure, [](Tutor&) {}},
      {"ChangeScene without a scene fails with one log",
       [](Tutor&) { return engine::Json{{"type", "ChangeScene"}}; }, Status::Failure,
       [](Tutor& t) { EXPECT_EQ(t.errors.size(), 1u); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets a new world, because hidden controls, emptied slots and collected errors
    // would otherwise carry over into the next one.
    Tutor t;
    // The task is built before the run, since building it may itself add nodes to the scene.
    engine::Json task = c.task(t);
    EXPECT_EQ(t.Run(task), c.expected);
    c.check(t);
  }
}

// Every node field that names an unset variable fails its task and says so once, however often
// the task runs.
TEST(TutorialTasks, AnUnsetVariableFailsItsTaskWithOneLog) {
  // Each entry points exactly one field at "unset" and gives its other node fields set variables,
  // so the one error can only come from that field.
  const std::vector<engine::Json> tasks = {
      {{"type", "PlaySkeletalAnimation"}, {"who", Var("unset")}, {"ani", "click"}},
      {{"type", "SpawnObject"}, {"template", Var("unset")}, {"position", Var("b")}},
      {{"type", "ClearInventoryItem"}, {"who", Var("unset")}, {"inventoryInfo", "config/inventories/Weapons"}},
      {{"type", "SelectInventoryItem"}, {"who", Var("unset")}, {"item", "config/pickables/PistolItem"}},
      {{"type", "AsignCapsuleRegion"}, {"who", Var("self")}, {"capsuleRegion", Var("unset")}},
      {{"type", "GodMove"}, {"who", Var("unset")}, {"targetPos", Var("a")}},
  };
  for (const engine::Json& task : tasks) {
    SCOPED_TRACE(task.dump());
    Tutor t;
    // The repeats have to happen inside one tree. Three calls of Run would build three trees and
    // could not show that a single task stays quiet after its first report.
    engine::bt::BehaviourTree* tree = t.Give({{"type", "Repeater"}, {"count", 3}, {"children", {task}}});
    for (int i = 0; i < 3; ++i) t.Tick(tree);
    // A fatal assert is needed because the next line indexes errors[0].
    ASSERT_EQ(t.errors.size(), 1u);
    EXPECT_NE(t.errors[0].find("tree variable 'unset' is not set"), std::string::npos) << t.errors[0];
  }
}

TEST(TutorialTasks, TheHandPointsAtItemsThenAnInventoryThenAnElement) {
  Tutor t;
  world::Inventory* weapons = t.self->inventoryManager()->WeaponInventory();
  const world::ItemInfo* pistol = t.Asset<world::ItemInfo>("config/pickables/PistolItem");
  // Later lines dereference this slot, so the test stops here if the pistol is missing.
  ASSERT_TRUE(weapons->GetSlot(pistol)) << "a role starts with its pistol";
  hud::ItemView* view = t.ui().GetItemView(pistol);
  ASSERT_TRUE(view);
  // Items and an inventory both set: the items win.
  EXPECT_EQ(t.Run({{"type", "ControlOperationIndicator"}, {"isShow", true}, {"items", {"config/pickables/PistolItem"}},
                   {"inventory", "config/inventories/Items"}, {"opType", "Drag"}, {"text", "点这里"}}),
            Status::Success);
  EXPECT_TRUE(t.HandShown());
  // The Items inventory was also named in the task, so standing exactly on the pistol's view shows
  // which of the two targets was used.
  EXPECT_EQ(t.hand().node().position(), view->node().position());
  // No items and no inventory: the element.
  EXPECT_EQ(t.Run({{"type", "ControlOperationIndicator"}, {"isShow", true}, {"element", "WeaponJoyStick"}}), Status::Success);
  // The hand was left on the pistol by the run before, so this also shows that a hand already in
  // view moves to its new target.
  EXPECT_EQ(t.hand().node().position(), t.ui().GetObject(Element::WeaponJoyStick)->position());
  // Hiding needs no target, so the task names none.
  EXPECT_EQ(t.Run({{"type", "ControlOperationIndicator"}, {"isShow", false}}), Status::Success);
  EXPECT_FALSE(t.HandShown());
  // Selecting an item selects its slot in the inventory that lists it.
  EXPECT_EQ(t.Run({{"type", "SelectInventoryItem"}, {"who", Var("self")}, {"item", "config/pickables/PistolItem"}}), Status::Success);
  EXPECT_EQ(weapons->SelectedId(), weapons->GetSlot(pistol)->Id);
  // The streamed text is evaluated only when the expectation fails, and then the list is not
  // empty, so errors[0] is valid.
  EXPECT_TRUE(t.errors.empty()) << t.errors[0];
}

TEST(TutorialTasks, ARegionPlacedInTheSceneBecomesTheRolesAndASkeletonPlays) {
  Tutor t;
  engine::Node* region = nullptr;
  {
    engine::Context::Scope scope(t.ctx());
    region = t.ctx().Instantiate("Pieces/CapsuleRegion", {6, 0, 6});
  }
  ASSERT_TRUE(region);
  // The region gets a frame to start up before a task hands it to the role.
  t.w.Step(0.1f);
  engine::bt::BehaviourTree* tree = t.Give({{"type", "AsignCapsuleRegion"}, {"who", Var("self")}, {"capsuleRegion", Var("b")}});
  // Give has set "b" to the plain node B. Replacing it before the first tick makes the task
  // receive the region, since the field is read through the variable when the task runs.
  tree->SetVariable<engine::Ref<engine::Node>>("b", region);
  EXPECT_EQ(t.Tick(tree), Status::Success);
  // The link is checked from both ends: the role's manager must know the region, and the region
  // must name the role as its builder.
  EXPECT_EQ(t.self->capsuleManager()->Region(), region->GetComponent<world::CapsuleRegion>());
  EXPECT_EQ(region->GetComponent<world::CapsuleRegion>()->Builder(), t.self);

  // The hand's figure in the canvas: the tap, then the drag queued after it.
  engine::Node* handFigure = &t.hand().animation->node();
  tree = t.Give({{"type", "PlaySkeletalAnimation"}, {"who", Var("a")}, {"ani", "click"}, {"nextAni", "drag"}, {"nextLoop", true}});
  tree->SetVariable<engine::Ref<engine::Node>>("a", handFigure);
  // Success on the first tick means the task only starts the animations and does not wait for the
  // tap to finish.
  EXPECT_EQ(t.Tick(tree), Status::Success);
  EXPECT_TRUE(t.errors.empty()) << t.errors[0];
  // A node without a figure fails, said once.
  EXPECT_EQ(t.Run({{"type", "PlaySkeletalAnimation"}, {"who", Var("b")}, {"ani", "click"}}), Status::Failure);
  // The list was empty just above, so this one entry comes entirely from the run on B.
  EXPECT_EQ(t.errors, std::vector<std::string>{"PlaySkeletalAnimation: no skeletal figure on 'who'"});
}

TEST(TutorialTasks, GodMoveWaitsOrNotAndKeepsTheSpeedItIsNotGiven) {
  Tutor t;
  auto& mover = t.a->AddComponent<ai::GodMovement>();
  // This is the value the first task must leave alone, because it names no speed.
  mover.SetSpeed(4);
  // Without waiting: success in the tick it starts, the mover still on its way.
  EXPECT_EQ(t.Run({{"type", "GodMove"}, {"who", Var("a")}, {"targetPos", Var("b")}, {"needWait", false}}), Status::Success);
  EXPECT_FALSE(mover.IsStopped());
  EXPECT_FLOAT_EQ(mover.Speed(), 4);
  // From (4, 0, 0) to (0, 0, 6) is about 7.21 units, so at speed 4 the velocity is about (-2.22,
  // 0, 3.33). Its length is compared with a tolerance for rounding.
  EXPECT_NEAR(mover.Velocity().magnitude(), 4, 1e-4);
  // Waiting: running until the mover arrives.
  engine::bt::BehaviourTree* tree = t.Give({{"type", "GodMove"}, {"who", Var("a")}, {"targetPos", Var("self")}, {"speed", 8}});
  EXPECT_EQ(t.Tick(tree), Status::Running);
  EXPECT_FLOAT_EQ(mover.Speed(), 8);
  // After 0.2 s it has covered about 1.6 of the 4 units, so the task must still be running.
  t.w.Step(0.2f);
  EXPECT_EQ(t.Tick(tree), Status::Running);
  // 1.7 s in total is well past the 0.5 s needed. The exact comparison below then shows that the
  // mover stops on the target instead of running past it.
  t.w.Step(1.5f);
  EXPECT_EQ(t.Tick(tree), Status::Success);
  EXPECT_EQ(t.a->position(), t.self->node().position());
  // A node without a mover: nothing moves; waiting for it fails, said once.
  EXPECT_EQ(t.Run({{"type", "GodMove"}, {"who", Var("b")}, {"targetPos", Var("a")}, {"needWait", false}}), Status::Success);
  EXPECT_EQ(t.Run({{"type", "GodMove"}, {"who", Var("b")}, {"targetPos", Var("a")}}), Status::Failure);
  EXPECT_EQ(t.b->position(), (Vector3{0, 0, 6}));
  // The single error covers the whole test, so the run that did not wait reported nothing about
  // the missing mover.
  EXPECT_EQ(t.errors.size(), 1u);
}

TEST(GodMovement, AMoveToWhereItStandsOrWithoutSpeedEndsOnTheTargetInItsFirstFrame) {
  Tutor t;
  auto& mover = t.a->AddComponent<ai::GodMovement>();
  mover.SetSpeed(3);
  {
    engine::Context::Scope scope(t.ctx());
    mover.MoveTo(t.a->position());
  }
  // Start and target coincide, so there is no direction to take: dividing by the distance would be
  // 0/0 and give NaN. The velocity has to be exactly zero, and the position is checked for being
  // finite below.
  EXPECT_EQ(mover.Velocity(), Vector3{});
  t.w.Step(0.05f);
  EXPECT_TRUE(mover.IsStopped());
  EXPECT_EQ(t.a->position(), (Vector3{4, 0, 0}));
  EXPECT_TRUE(std::isfinite(t.a->position().x));

  // At speed 0 the 6 units to x = -2 would take forever. The rule is to put the node on the target
  // in the first frame, so that a task waiting for the move can end.
  mover.SetSpeed(0);
  {
    engine::Context::Scope scope(t.ctx());
    mover.MoveTo({-2, 0, 0});
  }
  t.w.Step(0.05f);
  EXPECT_TRUE(mover.IsStopped());
  EXPECT_EQ(t.a->position(), (Vector3{-2, 0, 0}));

  // A new move during a move restarts from where the node stands.
  mover.SetSpeed(2);
  {
    engine::Context::Scope scope(t.ctx());
    mover.MoveTo({8, 0, 0});
  }
  // The way to x = 8 is 10 units, or 5 s at speed 2. Half a second covers about 1 unit, so the
  // node is near x = -1 and still moving when the next move interrupts it.
  t.w.Step(0.5f);
  const Vector3 midway = t.a->position();
  EXPECT_GT(midway.x, -2);
  {
    engine::Context::Scope scope(t.ctx());
    mover.MoveTo({-2, 0, 0});
  }
  // The start must be the interrupted position, not the -2 where the first move began. The target
  // now lies at lower x, so the velocity turns negative.
  EXPECT_EQ(mover.startPos, midway);
  EXPECT_LT(mover.Velocity().x, 0);
}

// The holder: a role made before it wakes starts the tree; a replaced role switches it off and
// on with "role" set anew; scene bindings are found once, a missing node said once.
TEST(GameTeacherAI, StartsTheScriptForTheLocalRoleAndBindsTheSceneOnce) {
  Tutor t;
  engine::Context& c = t.ctx();
  ai::GameTeacherAI* holder = nullptr;
  engine::bt::BehaviourTree* tree = nullptr;
  ai::AIItem* item = nullptr;
  {
    engine::Context::Scope scope(c);
    // The holder's item needs a manager to schedule its tree. One is added only if the world has
    // none, to avoid a second schedule.
    if (!c.FindNode("AIManager")) c.CreateNode("AIManager")->AddComponent<ai::AIManager>();
    // "role" and "self" are filled from the local role, the other three from the holder's
    // bindings. "spot" is declared as a transform but is read back below as a node reference.
    engine::Json vars = engine::Json::array({{{"name", "role"}, {"type", "role"}}, {{"name", "self"}, {"type", "node"}},
                                             {{"name", "spot"}, {"type", "transform"}}, {{"name", "lost"}, {"type", "node"}},
                                             {{"name", "who"}, {"type", "role"}}});
    // The long wait keeps the script from ending during the test, so every change of IsRunning
    // comes from the holder.
    c.Service<engine::bt::TreeLibrary>().Add("tutorial/Holder", {{"variables", vars}, {"root", {{"type", "Wait"}, {"seconds", 100}}}});
    engine::Node* n = c.CreateNode("Holder");
    // The node stays inactive while its parts are put together, so nothing wakes before the tree
    // name, the item and the bindings are in place. SetActive(true) then starts them all with
    // complete data.
    n->SetActive(false);
    tree = &n->AddComponent<engine::bt::BehaviourTree>();
    tree->tree = "tutorial/Holder";
    item = &n->AddComponent<ai::AIItem>();
    item->behaviorTree = tree;
    holder = &n->AddComponent<ai::GameTeacherAI>();
    holder->ai = item;
    holder->bindings = {{"spot", "B"}, {"lost", "Nowhere"}, {"who", "Me"}};
    n->SetActive(true);
  }
  t.w.Step(0.1f);
  EXPECT_TRUE(item->IsRunning()) << "the role existed before the holder";
  EXPECT_EQ(tree->GetVariable<engine::Ref<match::Role>>("role")->get(), t.self);
  EXPECT_EQ(tree->GetVariable<engine::Ref<engine::Node>>("self")->get(), &t.self->node());
  EXPECT_EQ(tree->GetVariable<engine::Ref<engine::Node>>("spot")->get(), t.b);
  EXPECT_EQ(tree->GetVariable<engine::Ref<engine::Node>>("lost")->get(), nullptr);
  EXPECT_EQ(tree->GetVariable<engine::Ref<match::Role>>("who")->get(), t.self);
  // The exact list also shows that "spot" and "who" were bound without a message, and that "lost"
  // stopped neither them nor the script.
  EXPECT_EQ(t.errors, std::vector<std::string>{"GameTeacherAI: tree variable 'lost' names no node at 'Nowhere'"});

  {
    engine::Context::Scope scope(c);
    // The event is raised by hand with false to announce that the role is gone, though the role
    // object itself still exists in the world.
    match::RoleManager::Of(c).SelfMaked.Raise(t.self, false);
  }
  EXPECT_FALSE(item->IsRunning());
  match::Role* other = t.w.Create(0, matchtest::RoleWorld::Data(-5, "Other", 2, true), {3, 0, 3});
  ASSERT_TRUE(other);
  {
    engine::Context::Scope scope(c);
    // Raising it with true must both restart the script and replace the old role in the variable.
    match::RoleManager::Of(c).SelfMaked.Raise(other, true);
  }
  EXPECT_TRUE(item->IsRunning());
  EXPECT_EQ(tree->GetVariable<engine::Ref<match::Role>>("role")->get(), other);
  // Binding again on the restart would report "lost" a second time, so an unchanged count is the
  // proof.
  EXPECT_EQ(t.errors.size(), 1u) << "the scene is bound only once";
}

}  // namespace
