// Behaviour trees: trees from JSON with shared variables, the flow tasks, events, disabling,
// game-registered variable kinds, bad tree files, and trees shared by the clients of one process.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/bt/behaviour_tree.h"
#include "engine/bt/builtin_tasks.h"
#include "engine/core/context.h"
#include "engine/core/load_share.h"
#include "tests/support/temp_dir.h"

using namespace engine;
namespace fs = std::filesystem;

namespace {

struct Journal {
  std::vector<std::string> lines;
  std::string Joined() const {
    std::string s;
    for (auto& l : lines) s += (s.empty() ? "" : " ") + l;
    return s;
  }
};

// Records its hooks as "name:hook"; returns Running for `runningTicks` updates, then `result`.
class Probe : public bt::Action {
 public:
  std::string result = "success";
  int runningTicks = 0;
  void OnAwake() override { Note("awake"); }
  void OnStart() override {
    left_ = runningTicks;
    Note("start");
  }
  bt::Status OnUpdate() override {
    Note("update");
    if (left_ > 0) {
      --left_;
      return bt::Status::Running;
    }
    if (result == "running") return bt::Status::Running;
    return result == "failure" ? bt::Status::Failure : bt::Status::Success;
  }
  void OnEnd() override { Note("end"); }
  void Load(const Json& f, bt::TaskLoader& l) override {
    l.Read(f, "result", result);
    l.Read(f, "runningTicks", runningTicks);
  }

 private:
  void Note(const char* hook) { context().Service<Journal>().lines.push_back(name() + ":" + hook); }
  int left_ = 0;
};

// Adds "by" to an int variable.
class Add : public bt::Action {
 public:
  bt::Shared<int> counter;
  int by = 1;
  bt::Status OnUpdate() override {
    Set(counter, Get(counter) + by);
    return bt::Status::Success;
  }
  void Load(const Json& f, bt::TaskLoader& l) override {
    l.ReadVariable(f, "counter", counter);
    l.Read(f, "by", by);
  }
};

class AtLeast : public bt::Conditional {
 public:
  bt::Shared<int> value;
  bt::Shared<int> min;
  bt::Status OnUpdate() override { return Get(value) >= Get(min) ? bt::Status::Success : bt::Status::Failure; }
  void Load(const Json& f, bt::TaskLoader& l) override {
    l.Read(f, "value", value);
    l.Read(f, "min", min);
  }
};

// Disables its own tree from inside the tick.
class SwitchOff : public bt::Action {
 public:
  bt::Status OnUpdate() override {
    tree().SetEnabled(false);
    return bt::Status::Success;
  }
};

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

void RegisterTestTasks(Context& ctx) {
  auto& reg = ctx.Service<bt::Registry>();
  reg.RegisterTask<Probe>("Probe");
  reg.RegisterTask<Add>("Add");
  reg.RegisterTask<AtLeast>("AtLeast");
  reg.RegisterTask<SwitchOff>("SwitchOff");
}

// A node with a tree built from `json`.
bt::BehaviourTree& MakeTree(Context& ctx, const std::string& json, const std::string& nodeName = "bot") {
  auto asset = bt::TreeAsset::Parse(ctx, Json::parse(json), "test.json");
  EXPECT_NE(asset, nullptr) << json;
  auto& tree = ctx.CreateNode(nodeName)->AddComponent<bt::BehaviourTree>();
  tree.Build(asset);
  return tree;
}

void CollectErrors(Context& ctx, std::vector<std::string>& sink) {
  ctx.logger().AddHook([&sink](const std::string& m, const std::string&, LogType t) {
    if (t == LogType::Error) sink.push_back(m);
  });
}

}  // namespace

TEST(BehaviourTree, JsonTreeRunsASequenceOverASharedVariablePerOwner) {
  Context ctx(Quiet());
  RegisterTestTasks(ctx);
  fs::path folder = fs::path(ctx.dataDir()) / "trees";
  fs::create_directories(folder / "bots");
  std::ofstream(folder / "bots" / "counter.json") << R"({
    "name": "Counter",
    "variables": [ {"name": "count", "type": "int", "value": 1},
                   {"name": "needed", "type": "int", "value": 3} ],
    "root": {"type": "Sequence", "children": [
      {"type": "Add", "counter": {"var": "count"}},
      {"type": "Add", "counter": {"var": "count"}, "by": 2},
      {"type": "AtLeast", "value": {"var": "count"}, "min": {"var": "needed"}},
      {"type": "Probe", "name": "done"} ]}})";
  ctx.Service<bt::TreeLibrary>().SetFolder(folder.string());
  ctx.templates().Add("Bot", Json::parse(R"({"name": "bot",
      "components": [{"type": "BehaviourTree", "tree": "bots/counter"}]})"));

  auto& a = *ctx.Instantiate("Bot")->GetComponent<bt::BehaviourTree>();
  auto& b = *ctx.Instantiate("Bot")->GetComponent<bt::BehaviourTree>();
  ASSERT_TRUE(a.built());
  EXPECT_EQ(a.name(), "Counter");
  EXPECT_EQ(a.asset(), b.asset());  // the file is read once
  EXPECT_EQ(a.taskCount(), 5u);
  // Set-up ran once per owner when built.
  EXPECT_EQ(ctx.Service<Journal>().Joined(), "done:awake done:awake");

  // Ticks run only on request, never in the frame.
  ctx.Step(0.1f);
  EXPECT_EQ(*a.GetVariable<int>("count"), 1);

  EXPECT_EQ(a.Tick(), bt::Status::Success);  // 1 + 1 + 2 = 4 >= 3
  EXPECT_EQ(*a.GetVariable<int>("count"), 4);
  EXPECT_EQ(*b.GetVariable<int>("count"), 1);  // each owner has its own variables

  ASSERT_TRUE(b.SetVariable("needed", 10));
  EXPECT_EQ(b.Tick(), bt::Status::Failure);  // 4 < 10: the probe never runs
  EXPECT_EQ(b.Tick(), bt::Status::Failure);  // 7
  EXPECT_EQ(b.Tick(), bt::Status::Success);  // a finished tree starts again at the next tick: 10
  EXPECT_EQ(*b.GetVariable<int>("count"), 10);
  EXPECT_EQ(*a.GetVariable<int>("count"), 4);

  // Setting by name checks the name and the kind.
  EXPECT_FALSE(a.SetVariable("count", 2.5f));
  EXPECT_FALSE(a.SetVariable("missing", 1));
  EXPECT_EQ(*a.GetVariable<int>("count"), 4);
  EXPECT_EQ(a.GetVariable<float>("count"), nullptr);
}

struct FlowCase {
  const char* what;
  const char* root;
  std::vector<bt::Status> perTick;  // the clock moves 0.5 s before each tick after the first
  const char* journal;              // hooks of the probes, awake excluded
};

TEST(BehaviourTree, FlowTasksTable) {
  using S = bt::Status;
  const std::vector<FlowCase> cases = {
      {"sequence runs all", R"({"type": "Sequence", "children": [{"type": "Probe", "name": "a"},
          {"type": "Probe", "name": "b"}]})",
       {S::Success}, "a:start a:update a:end b:start b:update b:end"},
      {"sequence stops at a failure", R"({"type": "Sequence", "children": [
          {"type": "Probe", "name": "a", "result": "failure"}, {"type": "Probe", "name": "b"}]})",
       {S::Failure}, "a:start a:update a:end"},
      {"sequence resumes its running child", R"({"type": "Sequence", "children": [
          {"type": "Probe", "name": "a"}, {"type": "Probe", "name": "b", "runningTicks": 1},
          {"type": "Probe", "name": "c"}]})",
       {S::Running, S::Success},
       "a:start a:update a:end b:start b:update b:update b:end c:start c:update c:end"},
      {"selector stops at a success", R"({"type": "Selector", "children": [
          {"type": "Probe", "name": "a", "result": "failure"}, {"type": "Probe", "name": "b"},
          {"type": "Probe", "name": "c"}]})",
       {S::Success}, "a:start a:update a:end b:start b:update b:end"},
      {"selector fails when all fail", R"({"type": "Selector", "children": [
          {"type": "Probe", "name": "a", "result": "failure"},
          {"type": "Probe", "name": "b", "result": "failure"}]})",
       {S::Failure}, "a:start a:update a:end b:start b:update b:end"},
      {"selector resumes its running child", R"({"type": "Selector", "children": [
          {"type": "Probe", "name": "a", "result": "failure"}, {"type": "Probe", "name": "b", "runningTicks": 1}]})",
       {S::Running, S::Success}, "a:start a:update a:end b:start b:update b:update b:end"},
      {"a reevaluating selector runs the children before its running one again", R"({"type": "Selector",
          "reevaluate": true, "children": [{"type": "Probe", "name": "a", "result": "failure"},
          {"type": "Probe", "name": "b", "runningTicks": 1}]})",
       {S::Running, S::Success}, "a:start a:update a:end b:start b:update a:start a:update a:end b:update b:end"},
      {"parallel waits for all", R"({"type": "Parallel", "children": [
          {"type": "Probe", "name": "a", "runningTicks": 1}, {"type": "Probe", "name": "b"}]})",
       {S::Running, S::Success}, "a:start a:update b:start b:update b:end a:update a:end"},
      {"parallel failure interrupts the others", R"({"type": "Parallel", "children": [
          {"type": "Probe", "name": "a", "result": "running"},
          {"type": "Probe", "name": "b", "runningTicks": 1, "result": "failure"}]})",
       {S::Running, S::Failure}, "a:start a:update b:start b:update a:update b:update b:end a:end"},
      {"parallel any succeeds at the first success", R"({"type": "Parallel", "policy": "any",
          "children": [{"type": "Probe", "name": "a", "result": "running"},
          {"type": "Probe", "name": "b"}]})",
       {S::Success}, "a:start a:update b:start b:update b:end a:end"},
      {"repeater runs its child once per tick", R"({"type": "Repeater", "count": 3,
          "children": [{"type": "Probe", "name": "a"}]})",
       {S::Running, S::Running, S::Success},
       "a:start a:update a:end a:start a:update a:end a:start a:update a:end"},
      {"repeater ends on failure when asked", R"({"type": "Repeater", "endOnFailure": true,
          "children": [{"type": "Probe", "name": "a", "result": "failure"}]})",
       {S::Failure}, "a:start a:update a:end"},
      {"repeater without count repeats failures too", R"({"type": "Repeater",
          "children": [{"type": "Probe", "name": "a", "result": "failure"}]})",
       {S::Running, S::Running}, "a:start a:update a:end a:start a:update a:end"},
      {"inverter swaps success", R"({"type": "Inverter", "children": [{"type": "Probe", "name": "a"}]})",
       {S::Failure}, "a:start a:update a:end"},
      {"inverter swaps failure", R"({"type": "Inverter", "children": [
          {"type": "Probe", "name": "a", "result": "failure"}]})",
       {S::Success}, "a:start a:update a:end"},
      {"inverter keeps running", R"({"type": "Inverter", "children": [
          {"type": "Probe", "name": "a", "runningTicks": 1}]})",
       {S::Running, S::Failure}, "a:start a:update a:update a:end"},
      {"wait counts game seconds", R"({"type": "Sequence", "children": [
          {"type": "Wait", "seconds": 1}, {"type": "Probe", "name": "a"}]})",
       {S::Running, S::Running, S::Success}, "a:start a:update a:end"},
      {"wait reads its seconds from a variable", R"({"type": "Sequence", "children": [
          {"type": "Wait", "seconds": {"var": "delay"}}, {"type": "Probe", "name": "a"}]})",
       {S::Running, S::Success}, "a:start a:update a:end"},
      {"a finished tree starts again", R"({"type": "Probe", "name": "a"})",
       {S::Success, S::Success}, "a:start a:update a:end a:start a:update a:end"},
  };
  for (const FlowCase& c : cases) {
    SCOPED_TRACE(c.what);
    Context ctx(Quiet());
    RegisterTestTasks(ctx);
    auto& tree = MakeTree(ctx, std::string(R"({"variables": [{"name": "delay", "type": "float", "value": 0.5}],
        "root": )") + c.root + "}");
    ctx.Service<Journal>().lines.clear();
    std::vector<bt::Status> got;
    for (size_t i = 0; i < c.perTick.size(); ++i) {
      if (i > 0) ctx.Step(0.5f);
      got.push_back(tree.Tick());
    }
    EXPECT_EQ(got, c.perTick);
    EXPECT_EQ(ctx.Service<Journal>().Joined(), c.journal);
  }
}

TEST(BehaviourTree, AFinishedTreeStaysFinishedWithoutRestartUntilEnabledAgain) {
  Context ctx(Quiet());
  RegisterTestTasks(ctx);
  auto& tree = MakeTree(ctx, R"({"root": {"type": "Probe", "name": "a", "result": "failure"}})");
  tree.restartWhenComplete = false;
  auto& j = ctx.Service<Journal>();
  j.lines.clear();
  EXPECT_EQ(tree.Tick(), bt::Status::Failure);
  EXPECT_EQ(tree.Tick(), bt::Status::Failure);
  EXPECT_EQ(j.Joined(), "a:start a:update a:end");
  tree.SetEnabled(false);
  tree.SetEnabled(true);
  EXPECT_EQ(tree.Tick(), bt::Status::Failure);
  EXPECT_EQ(j.lines.size(), 6u);
}

TEST(BehaviourTree, AnEventWakesAWaitingTaskWithItsArguments) {
  Context ctx(Quiet());
  RegisterTestTasks(ctx);
  auto& tree = MakeTree(ctx, R"({
    "variables": [{"name": "who", "type": "string"}, {"name": "what", "type": "string"},
                  {"name": "third", "type": "string", "value": "old"}],
    "root": {"type": "Sequence", "children": [
      {"type": "WaitForEvent", "event": "Open",
       "arg1": {"var": "who"}, "arg2": {"var": "what"}, "arg3": {"var": "third"}},
      {"type": "Probe", "name": "after"} ]}})");
  auto& j = ctx.Service<Journal>();
  j.lines.clear();

  tree.SendEvent("Open", "early");  // nothing waits yet: not kept
  EXPECT_EQ(tree.Tick(), bt::Status::Running);
  EXPECT_EQ(tree.Tick(), bt::Status::Running);
  tree.SendEvent("Close", "x");
  EXPECT_EQ(tree.Tick(), bt::Status::Running);
  EXPECT_EQ(*tree.GetVariable<std::string>("who"), "");

  tree.SendEvent("Open", "door", "7");  // between ticks, as the game sends it
  EXPECT_EQ(*tree.GetVariable<std::string>("who"), "door");
  EXPECT_EQ(*tree.GetVariable<std::string>("what"), "7");
  EXPECT_EQ(*tree.GetVariable<std::string>("third"), "");  // not sent
  EXPECT_EQ(tree.Tick(), bt::Status::Success);
  EXPECT_EQ(j.Joined(), "after:start after:update after:end");

  // The next pass waits again; the three-argument form fills all three.
  EXPECT_EQ(tree.Tick(), bt::Status::Running);
  tree.SendEvent("Open", "a", "b", "c");
  EXPECT_EQ(*tree.GetVariable<std::string>("third"), "c");
  EXPECT_EQ(tree.Tick(), bt::Status::Success);
}

TEST(BehaviourTree, ReceivedEventIsSeenOnceAndNotAcrossADisable) {
  Context ctx(Quiet());
  auto& tree = MakeTree(ctx, R"({"variables": [{"name": "by", "type": "string"}],
    "root": {"type": "HasReceivedEvent", "event": "Hit", "arg1": {"var": "by"}}})");
  EXPECT_EQ(tree.Tick(), bt::Status::Failure);
  tree.SendEvent("Hit", "bob");  // between ticks: kept for the next evaluation
  EXPECT_EQ(*tree.GetVariable<std::string>("by"), "bob");
  EXPECT_EQ(tree.Tick(), bt::Status::Success);
  EXPECT_EQ(tree.Tick(), bt::Status::Failure);  // consumed

  tree.SendEvent("Hit", "eve");
  tree.SetEnabled(false);
  tree.SendEvent("Hit", "mallory");  // a disabled tree hears nothing
  tree.SetEnabled(true);
  EXPECT_EQ(*tree.GetVariable<std::string>("by"), "eve");
  EXPECT_EQ(tree.Tick(), bt::Status::Failure);  // from before the disable
}

TEST(BehaviourTree, DisablingEndsRunningTasksAndTheNextTickStartsAfresh) {
  Context ctx(Quiet());
  RegisterTestTasks(ctx);
  auto& tree = MakeTree(ctx, R"({"root": {"type": "Parallel", "name": "p", "children": [
      {"type": "Sequence", "children": [{"type": "Probe", "name": "a"},
                                        {"type": "Probe", "name": "b", "result": "running"}]},
      {"type": "Repeater", "children": [{"type": "Probe", "name": "c", "runningTicks": 5}]},
      {"type": "WaitForEvent", "name": "w", "event": "Go"} ]}})");
  auto& j = ctx.Service<Journal>();
  j.lines.clear();
  EXPECT_EQ(tree.Tick(), bt::Status::Running);
  EXPECT_TRUE(tree.FindTask("w")->running());
  j.lines.clear();

  tree.SetEnabled(false);
  EXPECT_EQ(j.Joined(), "b:end c:end");  // every running leaf got its end hook
  EXPECT_FALSE(tree.root()->running());
  EXPECT_FALSE(tree.FindTask("w")->running());
  EXPECT_EQ(tree.status(), bt::Status::Inactive);
  EXPECT_EQ(tree.Tick(), bt::Status::Inactive);  // a disabled tree does not run
  tree.SendEvent("Go");
  EXPECT_EQ(j.Joined(), "b:end c:end");

  tree.SetEnabled(true);
  j.lines.clear();
  EXPECT_EQ(tree.Tick(), bt::Status::Running);
  EXPECT_EQ(j.Joined(), "a:start a:update a:end b:start b:update c:start c:update");

  // Deactivating the node ends them too; so does destroying it.
  j.lines.clear();
  tree.node().SetActive(false);
  EXPECT_EQ(j.Joined(), "b:end c:end");
  tree.node().SetActive(true);
  tree.Tick();
  j.lines.clear();
  ctx.Destroy(&tree.node());
  ctx.Step(0.1f);
  EXPECT_EQ(j.Joined(), "b:end c:end");
}

TEST(BehaviourTree, ATaskThatDisablesItsTreeStopsThePass) {
  Context ctx(Quiet());
  RegisterTestTasks(ctx);
  auto& tree = MakeTree(ctx, R"({"root": {"type": "Parallel", "children": [
      {"type": "Probe", "name": "a", "result": "running"},
      {"type": "Sequence", "children": [{"type": "SwitchOff"}, {"type": "Probe", "name": "b"}]}]}})");
  auto& j = ctx.Service<Journal>();
  j.lines.clear();
  EXPECT_EQ(tree.Tick(), bt::Status::Inactive);
  EXPECT_EQ(j.Joined(), "a:start a:update a:end");  // b never starts
  EXPECT_FALSE(tree.enabled());
  EXPECT_FALSE(tree.root()->running());
}

namespace {
// A game-side kind: a role held by a shared variable, registered by name from outside.
class FakeRole : public Component {
 public:
  int id = 0;
};
class SharedFakeRole : public bt::TypedVariable<Ref<FakeRole>> {};

// Reads its role from a shared variable and its owner's own role at set-up.
class RoleProbe : public bt::Conditional {
 public:
  bt::Shared<Ref<FakeRole>> role;
  bt::Shared<Ref<Node>> target;
  bt::Shared<Vector3> spot;
  FakeRole* own = nullptr;
  void OnAwake() override { own = GetComponent<FakeRole>(); }
  bt::Status OnUpdate() override {
    FakeRole* r = Get(role).get();
    Node* t = Get(target).get();
    if (t) Set(spot, t->position());
    return r && own && r->id > own->id ? bt::Status::Success : bt::Status::Failure;
  }
  void Load(const Json& f, bt::TaskLoader& l) override {
    l.Read(f, "role", role);
    l.Read(f, "target", target);
    l.ReadVariable(f, "spot", spot);
  }
};
}  // namespace

TEST(BehaviourTree, GameVariableKindsNodesAndOwnerComponents) {
  Context ctx(Quiet());
  auto& reg = ctx.Service<bt::Registry>();
  reg.RegisterVariable<SharedFakeRole>("role");
  reg.RegisterTask<RoleProbe>("RoleProbe");
  auto asset = bt::TreeAsset::Parse(ctx, Json::parse(R"({
    "variables": [{"name": "role", "type": "role"}, {"name": "target", "type": "transform"},
                  {"name": "spot", "type": "vector3", "value": [1, 2, 3]}],
    "root": {"type": "RoleProbe", "role": {"var": "role"}, "target": {"var": "target"},
             "spot": {"var": "spot"}}})"),
                                    "roles.json");
  ASSERT_NE(asset, nullptr);
  Node* bot = ctx.CreateNode("bot");
  bot->AddComponent<FakeRole>().id = 1;
  auto& tree = bot->AddComponent<bt::BehaviourTree>();
  tree.Build(asset);
  auto* rp = static_cast<RoleProbe*>(tree.root());
  EXPECT_EQ(rp->own, bot->GetComponent<FakeRole>());
  EXPECT_EQ(tree.FindVariable("role")->kind(), "role");
  EXPECT_NE(dynamic_cast<SharedFakeRole*>(tree.FindVariable("role")), nullptr);
  EXPECT_EQ(*tree.GetVariable<Vector3>("spot"), Vector3(1, 2, 3));

  EXPECT_EQ(tree.Tick(), bt::Status::Failure);  // no role yet
  Node* other = ctx.CreateNode("other");
  other->SetPosition({4, 0, 5});
  auto& role = other->AddComponent<FakeRole>();
  role.id = 7;
  ASSERT_TRUE(tree.SetVariable("role", Ref<FakeRole>(&role)));
  ASSERT_TRUE(tree.SetVariable("target", Ref<Node>(other)));
  EXPECT_EQ(tree.Tick(), bt::Status::Success);
  EXPECT_EQ(*tree.GetVariable<Vector3>("spot"), Vector3(4, 0, 5));

  // A destroyed role reads as none.
  ctx.Destroy(other);
  ctx.Step(0.1f);
  EXPECT_EQ(tree.Tick(), bt::Status::Failure);
}

namespace {
// While its tree wakes: looks up the node's role, drops the first one, or adds one.
class RoleLook : public bt::Action {
 public:
  std::string what = "look";
  int seen = -1;  // the id of the role it saw, 0 for none
  void OnAwake() override {
    if (what == "add") {
      node().AddComponent<FakeRole>().id = 9;
    } else if (what == "drop") {
      context().Destroy(GetComponent<FakeRole>());
    }
    FakeRole* r = GetComponent<FakeRole>();
    seen = r ? r->id : 0;
  }
  bt::Status OnUpdate() override { return bt::Status::Success; }
  void Load(const Json& f, bt::TaskLoader& l) override { l.Read(f, "what", what); }
};
}  // namespace

// The tasks of a waking tree share their look-ups of the node's components, yet each sees what a
// walk of the node would: not one destroyed meanwhile, and one added meanwhile.
TEST(BehaviourTree, WakingTasksSeeTheNodesComponentsAsAWalkDoes) {
  Context ctx(Quiet());
  ctx.Service<bt::Registry>().RegisterTask<RoleLook>("RoleLook");
  auto asset = bt::TreeAsset::Parse(ctx, Json::parse(R"({"root": {"type": "Sequence", "children": [
      {"type": "RoleLook"}, {"type": "RoleLook"}, {"type": "RoleLook", "what": "drop"}, {"type": "RoleLook"},
      {"type": "RoleLook", "what": "drop"}, {"type": "RoleLook"}, {"type": "RoleLook", "what": "add"},
      {"type": "RoleLook"}]}})"),
                                    "looks.json");
  ASSERT_NE(asset, nullptr);
  Node* bot = ctx.CreateNode("bot");
  bot->AddComponent<FakeRole>().id = 1;
  bot->AddComponent<FakeRole>().id = 2;
  auto& tree = bot->AddComponent<bt::BehaviourTree>();
  ASSERT_TRUE(tree.Build(asset));
  auto* root = static_cast<bt::ParentTask*>(tree.root());
  std::vector<int> seen;
  for (size_t i = 0; i < root->childCount(); ++i) seen.push_back(static_cast<RoleLook&>(root->child(i)).seen);
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 2, 2, 0, 0, 9, 9}));
  // Once awake, a look-up walks the node again (the two destroyed went as the build ended).
  EXPECT_EQ(bot->components().size(), 2u);
  FakeRole* now = root->child(0).GetComponent<FakeRole>();
  ASSERT_NE(now, nullptr);
  EXPECT_EQ(now->id, 9);
}

TEST(BehaviourTree, BadTreeFilesAreReportedWithFileAndField) {
  struct Bad {
    const char* json;
    bool refused;
    const char* message;  // a part of the error naming the place and the field
  };
  const std::vector<Bad> cases = {
      {R"([1, 2])", true, "expected a tree object"},
      {R"({"name": "x"})", true, "field 'root'"},
      {R"({"root": {"type": "Sequence", "children": [{"type": "Probe"}, {"type": "Nope"}]}})", true,
       "node 'root.children[1]', field 'type': unknown task type 'Nope'"},
      {R"({"root": {"type": "Sequence", "children": [{"name": "untyped"}]}})", true,
       "node 'root.children[0]', field 'type'"},
      {R"({"root": {"type": "Sequence", "children": [3]}})", true, "expected a task object"},
      {R"({"root": {"type": "Inverter", "children": [{"type": "Probe"}, {"type": "Probe"}]}})", true,
       "node 'root (Inverter)', field 'children': this task takes exactly one child"},
      {R"({"root": {"type": "Repeater"}})", true, "field 'children'"},
      {R"({"root": {"type": "Probe", "children": []}})", false, ""},
      {R"({"root": {"type": "Probe", "children": [{"type": "Probe"}]}})", true, "this task takes no children"},
      {R"({"root": {"type": "Sequence", "children": {"type": "Probe"}}})", true, "expected an array of tasks"},
      {R"({"variables": [{"name": "v", "type": "colour"}], "root": {"type": "Probe"}})", true,
       "node 'variables[0] (v)', field 'type': unknown variable kind 'colour'"},
      {R"({"variables": [{"name": "v", "type": "int"}, {"name": "v", "type": "int"}], "root": {"type": "Probe"}})",
       true, "variable declared twice"},
      {R"({"variables": [{"type": "int"}], "root": {"type": "Probe"}})", true, "a variable needs a name"},
      // Bad fields of known tasks: reported, the default kept, the tree accepted.
      {R"({"root": {"type": "Sequence", "children": [{"type": "Wait", "seconds": "long"}]}})", false,
       "node 'root.children[0] (Wait)', field 'seconds': expected a number"},
      {R"({"root": {"type": "Wait", "seconds": -1}})", false, "field 'seconds': expected a duration"},
      {R"({"root": {"type": "Wait", "seconds": {"var": "nothere"}}})", false,
       "field 'seconds': no variable named 'nothere'"},
      {R"({"variables": [{"name": "s", "type": "string"}], "root": {"type": "Wait", "seconds": {"var": "s"}}})",
       false, "variable 's' is of kind 'string'"},
      {R"({"root": {"type": "Wait", "seconds": {"name": "x"}}})", false, "expected {\"var\": name"},
      {R"({"root": {"type": "Parallel", "policy": "some"}})", false, "field 'policy'"},
      {R"({"root": {"type": "Repeater", "count": -2, "children": [{"type": "Probe"}]}})", false, "field 'count'"},
      {R"({"root": {"type": "WaitForEvent"}})", false, "field 'event'"},
      {R"({"variables": [{"name": "t", "type": "node", "value": 3}], "root": {"type": "Probe"}})", false,
       "field 'value': this kind of variable is set by code"},
      {R"({"variables": [{"name": "n", "type": "int", "value": "x"}], "root": {"type": "Probe"}})", false,
       "node 'variables[0] (n)', field 'value'"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.json);
    Context ctx(Quiet());
    RegisterTestTasks(ctx);
    std::vector<std::string> errors;
    CollectErrors(ctx, errors);
    auto asset = bt::TreeAsset::Parse(ctx, Json::parse(c.json), "trees/bad.json");
    EXPECT_EQ(asset == nullptr, c.refused);
    std::string all;
    for (auto& e : errors) all += e + "\n";
    if (*c.message) {
      EXPECT_NE(all.find("trees/bad.json"), std::string::npos) << all;
      EXPECT_NE(all.find(c.message), std::string::npos) << all;
    } else {
      EXPECT_TRUE(errors.empty()) << all;
    }
    if (c.refused) {
      EXPECT_NE(all.find("trees/bad.json: behaviour tree refused"), std::string::npos) << all;
    }
  }
}

TEST(BehaviourTree, DefaultsKeptOnABadFieldAndARefusedTreeLeavesTheOwnerInactive) {
  Context ctx(Quiet());
  RegisterTestTasks(ctx);
  auto& tree = MakeTree(ctx, R"({"root": {"type": "Wait", "name": "w", "seconds": "long"}})");
  auto* wait = static_cast<bt::Wait*>(tree.FindTask("w"));
  EXPECT_FALSE(wait->seconds.bound());
  EXPECT_EQ(wait->seconds.value, 1.0f);

  // A task type registered in one context is unknown in another: registries are per context.
  fs::path folder = fs::path(ctx.dataDir()) / "trees";
  fs::create_directories(folder);
  std::ofstream(folder / "broken.json") << R"({"root": {"type": "Sequence", "children": [{"type": "Probe"}]}})";
  std::ofstream(folder / "malformed.json") << R"({"root": )";
  Context fresh(Quiet());
  std::vector<std::string> errors;
  CollectErrors(fresh, errors);
  auto& lib = fresh.Service<bt::TreeLibrary>();
  lib.SetFolder(folder.string());
  EXPECT_EQ(lib.Find("broken"), nullptr);
  EXPECT_EQ(lib.Find("broken"), nullptr);  // reported once
  EXPECT_EQ(lib.Find("malformed"), nullptr);
  EXPECT_EQ(lib.Find("../outside"), nullptr);
  EXPECT_EQ(lib.Find("missing"), nullptr);
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_NE(errors[0].find("broken.json: node 'root.children[0]', field 'type': unknown task type 'Probe'"),
            std::string::npos);
  EXPECT_NE(errors[1].find("broken.json: behaviour tree refused"), std::string::npos);
  EXPECT_NE(errors[2].find("Malformed JSON"), std::string::npos);
  EXPECT_NE(errors[3].find("Refused behaviour tree name '../outside'"), std::string::npos);
  EXPECT_NE(errors[4].find("missing.json"), std::string::npos);

  fresh.templates().Add("Bot", Json::parse(R"({"name": "bot",
      "components": [{"type": "BehaviourTree", "tree": "broken"}]})"));
  auto* t = fresh.Instantiate("Bot")->GetComponent<bt::BehaviourTree>();
  EXPECT_FALSE(t->built());
  EXPECT_EQ(t->Tick(), bt::Status::Inactive);
  t->SendEvent("Go", "x");
  EXPECT_FALSE(t->SetVariable("v", 1));
}

// An owner's instance links each parent to the copies of its own children, in file order, and
// leaves are leaves: the file's nesting is the plain answer, over every flow type, nested
// decorators, empty composites and a second owner built from the same asset.
TEST(BehaviourTree, EachInstanceLinksTheChildrenTheFileNests) {
  Context ctx(Quiet());
  Context::Scope scope(ctx);
  RegisterTestTasks(ctx);
  const Json file = Json::parse(R"({ "root": { "type": "Selector", "name": "r", "children": [
      { "type": "Sequence", "name": "s", "children": [
          { "type": "Probe", "name": "p1" },
          { "type": "Inverter", "name": "i", "children": [
              { "type": "Repeater", "name": "rep", "children": [ { "type": "Probe", "name": "p2" } ] } ] },
          { "type": "Sequence", "name": "empty" } ] },
      { "type": "Parallel", "name": "par", "children": [
          { "type": "Wait", "name": "w" }, { "type": "Probe", "name": "p3" }, { "type": "HasReceivedEvent", "name": "h" } ] },
      { "type": "Probe", "name": "p4" } ] } })");
  auto asset = bt::TreeAsset::Parse(ctx, file, "nest.json");
  ASSERT_NE(asset, nullptr);
  for (int owner = 0; owner < 2; ++owner) {
    SCOPED_TRACE(owner);
    auto& tree = ctx.CreateNode("bot" + std::to_string(owner))->AddComponent<bt::BehaviourTree>();
    ASSERT_TRUE(tree.Build(asset));
    size_t next = 0;
    std::function<void(const Json&, bt::Task&)> walk = [&](const Json& t, bt::Task& got) {
      SCOPED_TRACE(t["name"].get<std::string>());
      EXPECT_EQ(got.name(), t["name"].get<std::string>());
      EXPECT_EQ(got.typeName(), t["type"].get<std::string>());
      EXPECT_EQ(&got.tree(), &tree);
      ++next;
      const Json none = Json::array();
      const Json& children = t.contains("children") ? t["children"] : none;
      auto* parent = dynamic_cast<bt::ParentTask*>(&got);
      const std::string type = t["type"].get<std::string>();
      const bool flow = type == "Selector" || type == "Sequence" || type == "Parallel" || type == "Inverter" ||
                        type == "Repeater";
      ASSERT_EQ(parent != nullptr, flow);
      if (!parent) return;
      ASSERT_EQ(parent->childCount(), children.size());
      for (size_t i = 0; i < children.size(); ++i) {
        // Pre-order: a child is the task that follows everything before it.
        ASSERT_LT(next, tree.taskCount());
        EXPECT_EQ(&parent->child(i), tree.FindTask(children[i]["name"].get<std::string>()));
        walk(children[i], parent->child(i));
      }
    };
    ASSERT_NE(tree.root(), nullptr);
    walk(file["root"], *tree.root());
    EXPECT_EQ(next, tree.taskCount());
    EXPECT_NE(tree.Tick(), bt::Status::Inactive);  // the linked copies run
  }
}

namespace {

// A task wider and more aligned than the others, with fields that own memory: its copy is made
// in place among its tree's other tasks.
class Wide : public bt::Action {
 public:
  alignas(16) float lanes[4] = {0, 0, 0, 0};
  std::vector<int> values;
  std::string label;
  void OnStart() override { values.push_back(99); }  // per-run state, never the file's
  bt::Status OnUpdate() override { return bt::Status::Success; }
  void Load(const Json& f, bt::TaskLoader& l) override {
    l.Read(f, "values", values);
    l.Read(f, "label", label);
    l.Read(f, "lane", lanes[3]);
  }
};

}  // namespace

// An owner's tasks are copies made side by side in one block: each keeps its own fields whatever
// its size and alignment, names itself with the file's names (long ones too), a rebuild gives
// fresh copies of the file's values, and a rebuild or the owner's destruction ends the running
// tasks before their block goes.
TEST(BehaviourTree, CopiesMadeSideBySideKeepTheirFieldsAndEndBeforeTheirBlock) {
  Context ctx(Quiet());
  Context::Scope scope(ctx);
  RegisterTestTasks(ctx);
  ctx.Service<bt::Registry>().RegisterTask<Wide>("WideTaskOfALongTypeName");
  const Json file = Json::parse(R"({ "root": { "type": "Sequence", "name": "a sequence named past a short string",
    "children": [
      { "type": "WideTaskOfALongTypeName", "name": "w1", "values": [1, 2, 3],
        "label": "a label longer than a short string", "lane": 0.5 },
      { "type": "Add", "name": "add" },
      { "type": "WideTaskOfALongTypeName", "name": "w2", "values": [4], "lane": -0.0 },
      { "type": "Probe", "name": "a probe with a long name of its own", "result": "running" },
      { "type": "WideTaskOfALongTypeName", "values": [] } ] } })");
  auto asset = bt::TreeAsset::Parse(ctx, file, "side.json");
  ASSERT_NE(asset, nullptr);
  const Json& kids = file["root"]["children"];
  // After a tick the tasks before the running probe have run once.
  auto check = [&](const bt::BehaviourTree& tree, bool ticked) {
    ASSERT_EQ(tree.taskCount(), 6u);
    EXPECT_EQ(tree.root()->name(), "a sequence named past a short string");
    EXPECT_EQ(tree.root()->typeName(), "Sequence");
    auto* root = dynamic_cast<bt::ParentTask*>(tree.root());
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->childCount(), kids.size());
    for (size_t i = 0; i < kids.size(); ++i) {
      SCOPED_TRACE(i);
      const Json& k = kids[i];
      const bt::Task& t = root->child(i);
      EXPECT_EQ(t.name(), k.value("name", std::string()));
      EXPECT_EQ(t.typeName(), k["type"].get<std::string>());
      EXPECT_EQ(&t.tree(), &tree);
      if (auto* w = dynamic_cast<const Wide*>(&t)) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(&w->lanes[0]) % 16, 0u);
        std::vector<int> values = k["values"].get<std::vector<int>>();
        if (ticked && i < 3) values.push_back(99);
        EXPECT_EQ(w->values, values);
        EXPECT_EQ(w->label, k.value("label", std::string()));
        const float lane = k.value("lane", 0.0f);
        EXPECT_EQ(std::signbit(w->lanes[3]), std::signbit(lane));
        EXPECT_EQ(w->lanes[3], lane);
      }
    }
  };
  auto& journal = ctx.Service<Journal>();
  Node* nodes[2];
  bt::BehaviourTree* trees[2];
  for (int owner = 0; owner < 2; ++owner) {
    nodes[owner] = ctx.CreateNode("bot" + std::to_string(owner));
    trees[owner] = &nodes[owner]->AddComponent<bt::BehaviourTree>();
    ASSERT_TRUE(trees[owner]->Build(asset));
    check(*trees[owner], false);
    EXPECT_EQ(trees[owner]->Tick(), bt::Status::Running);  // the probe keeps running
    check(*trees[owner], true);
  }
  journal.lines.clear();

  // A rebuild ends the running probe of the old copies, then builds fresh ones.
  ASSERT_TRUE(trees[0]->Build(asset));
  EXPECT_EQ(journal.Joined(), "a probe with a long name of its own:end a probe with a long name of its own:awake");
  check(*trees[0], false);
  check(*trees[1], true);  // untouched by the other owner's rebuild

  // Destroying a running owner ends its tasks too; the other owner runs on.
  journal.lines.clear();
  ctx.Destroy(nodes[1]);
  ctx.Step(0.1f);
  EXPECT_EQ(journal.Joined(), "a probe with a long name of its own:end");
  EXPECT_EQ(trees[0]->Tick(), bt::Status::Running);
  check(*trees[0], true);
}

namespace {

// Reaches its context while it reads, when its data asks it to.
class Reach : public bt::Action {
 public:
  Context* seen = nullptr;
  int n = 0;
  bt::Status OnUpdate() override { return bt::Status::Success; }
  void Load(const Json& f, bt::TaskLoader& l) override {
    if (f.contains("reach")) seen = &l.context();
    l.Read(f, "n", n);
  }
};

// A mask of layer names, which are each context's own.
class Masked : public bt::Conditional {
 public:
  int mask = 0;
  bt::Status OnUpdate() override { return bt::Status::Success; }
  void Load(const Json& f, bt::TaskLoader& l) override { l.ReadLayerMask(f, "mask", mask); }
};

// Reads through the whole scope, which could reach anything of its context.
class WholeScope : public bt::Action {
 public:
  int n = 0;
  bt::Status OnUpdate() override { return bt::Status::Success; }
  void Load(const Json& f, bt::TaskLoader& l) override { l.scope().Read(f, "n", n); }
};

void RegisterShareTasks(Context& ctx) {
  RegisterTestTasks(ctx);
  auto& reg = ctx.Service<bt::Registry>();
  reg.RegisterTask<Reach>("Reach");
  reg.RegisterTask<Masked>("Masked");
  reg.RegisterTask<WholeScope>("WholeScope");
}

Context::Options SharedBy(std::shared_ptr<LoadShare> share) {
  Context::Options o = Quiet();
  o.loadShare = std::move(share);
  return o;
}

template <class T>
T* TaskOf(bt::BehaviourTree& tree, const char* name) {
  return dynamic_cast<T*>(tree.FindTask(name));
}

}  // namespace

// Clients of one process that read the same tree file share the copies of the tasks that read
// only the file; a task that reached its context is read by each client for itself, so that it
// holds its own context's things. Each owner's instance is its own whoever read the file first,
// and outlives the client that did; a client whose registry names other types, and a file read
// with errors, are read as a client alone reads them.
TEST(BehaviourTree, ClientsOfOneProcessShareWhatATreeFileAloneGivesThem) {
  testsupport::TempDir dir("mc-bt-share");
  auto Write = [&](const char* name, const char* text) { std::ofstream(dir.path / name) << text; };
  Write("t.json", R"({ "variables": [{"name": "count", "type": "int", "value": 5}],
    "root": { "type": "Sequence", "name": "root", "children": [
      { "type": "Probe", "name": "plain", "result": "success" },
      { "type": "Reach", "name": "reach", "reach": true, "n": 3 },
      { "type": "Reach", "name": "file only", "n": 4 },
      { "type": "Masked", "name": "mask", "mask": ["Bots"] },
      { "type": "Add", "name": "add", "counter": {"var": "count"}, "by": 2 },
      { "type": "WholeScope", "name": "scope", "n": 7 } ] } })");
  Write("bad.json", R"({ "root": { "type": "Sequence", "children": [
      { "type": "Probe", "name": "p" }, { "type": "Wait", "seconds": "long" } ] } })");
  const char* kOrder[] = {"root", "plain", "reach", "file only", "mask", "add", "scope"};
  // Whether the task is read by each client (it reached the context) or shared.
  const bool kReadByEach[] = {false, false, true, false, true, false, true};

  auto share = std::make_shared<LoadShare>();
  auto first = std::make_unique<Context>(SharedBy(share));
  Context second(SharedBy(share)), alone(Quiet());
  // The same layer name stands for another layer in each client.
  first->layers().Define("Other");
  for (Context* c : {first.get(), &second, &alone}) {
    c->layers().Define("Bots");
    RegisterShareTasks(*c);
    c->Service<bt::TreeLibrary>().SetFolder(dir.path.string());
  }
  auto inFirst = first->Service<bt::TreeLibrary>().Find("t");
  auto inSecond = second.Service<bt::TreeLibrary>().Find("t");
  auto inAlone = alone.Service<bt::TreeLibrary>().Find("t");
  ASSERT_TRUE(inFirst && inSecond && inAlone);
  ASSERT_EQ(inSecond->taskCount(), std::size(kOrder));
  for (size_t i = 0; i < std::size(kOrder); ++i) {
    SCOPED_TRACE(kOrder[i]);
    EXPECT_TRUE(inFirst->readHere(i));
    EXPECT_TRUE(inAlone->readHere(i));
    EXPECT_EQ(inSecond->readHere(i), kReadByEach[i]);
  }

  // An owner in each client: the same tasks, in the same order, each with its own client's things.
  auto owner = [](Context& c, const std::shared_ptr<const bt::TreeAsset>& asset) -> bt::BehaviourTree& {
    auto& tree = c.CreateNode("bot")->AddComponent<bt::BehaviourTree>();
    EXPECT_TRUE(tree.Build(asset));
    return tree;
  };
  auto check = [&](Context& c, bt::BehaviourTree& tree) {
    SCOPED_TRACE(&c == &second ? "second" : "another");
    ASSERT_EQ(tree.taskCount(), std::size(kOrder));
    for (size_t i = 0; i < std::size(kOrder); ++i) EXPECT_NE(tree.FindTask(kOrder[i]), nullptr) << kOrder[i];
    EXPECT_EQ(TaskOf<Reach>(tree, "reach")->seen, &c);
    EXPECT_EQ(TaskOf<Reach>(tree, "reach")->n, 3);
    EXPECT_EQ(TaskOf<Reach>(tree, "file only")->seen, nullptr);
    EXPECT_EQ(TaskOf<Reach>(tree, "file only")->n, 4);
    EXPECT_EQ(TaskOf<Masked>(tree, "mask")->mask, 1 << c.layers().NameToLayer("Bots"));
    EXPECT_EQ(TaskOf<WholeScope>(tree, "scope")->n, 7);
    EXPECT_EQ(TaskOf<Probe>(tree, "plain")->result, "success");
    EXPECT_EQ(TaskOf<Add>(tree, "add")->by, 2);
    auto count = [&] {
      const int* v = tree.GetVariable<int>("count");
      return v ? *v : -1;
    };
    EXPECT_EQ(count(), 5);
    EXPECT_EQ(tree.Tick(), bt::Status::Success);
    EXPECT_EQ(count(), 7);
  };
  bt::BehaviourTree& secondOwner = owner(second, inSecond);
  bt::BehaviourTree& aloneOwner = owner(alone, inAlone);
  check(second, secondOwner);
  check(alone, aloneOwner);
  for (size_t i = 0; i < std::size(kOrder); ++i) {
    const bt::Task* a = secondOwner.FindTask(kOrder[i]);
    const bt::Task* b = aloneOwner.FindTask(kOrder[i]);
    EXPECT_EQ(typeid(*a), typeid(*b)) << kOrder[i];
    EXPECT_EQ(a->typeName(), b->typeName());
  }
  EXPECT_NE(first->layers().NameToLayer("Bots"), second.layers().NameToLayer("Bots"));

  // One client's owner changed leaves the others' owners, and owners built later, as the file has them.
  TaskOf<Probe>(secondOwner, "plain")->result = "failure";
  ASSERT_TRUE(secondOwner.SetVariable("count", 40));
  check(*first, owner(*first, inFirst));
  check(second, owner(second, inSecond));

  // The first client gone, what the others took from it lives on, and a client joining later
  // takes the tree from the share for its own context.
  inFirst.reset();
  first.reset();
  check(second, owner(second, inSecond));
  Context later(SharedBy(share));
  later.layers().Define("Bots");
  RegisterShareTasks(later);
  later.Service<bt::TreeLibrary>().SetFolder(dir.path.string());
  auto inLater = later.Service<bt::TreeLibrary>().Find("t");
  ASSERT_TRUE(inLater);
  EXPECT_FALSE(inLater->readHere(1));
  EXPECT_TRUE(inLater->readHere(2));
  check(later, owner(later, inLater));

  // A registry that gives a name another type reads the file itself, with its own types.
  Context otherTypes(SharedBy(share));
  RegisterShareTasks(otherTypes);
  otherTypes.Service<bt::Registry>().RegisterTask<SwitchOff>("Probe");
  otherTypes.Service<bt::TreeLibrary>().SetFolder(dir.path.string());
  auto inOther = otherTypes.Service<bt::TreeLibrary>().Find("t");
  ASSERT_TRUE(inOther);
  for (size_t i = 0; i < inOther->taskCount(); ++i) EXPECT_TRUE(inOther->readHere(i)) << i;
  EXPECT_NE(dynamic_cast<SwitchOff*>(owner(otherTypes, inOther).FindTask("plain")), nullptr);

  // A file with errors: every client reads it and reports them.
  for (Context* c : {&second, &later, &otherTypes}) {
    std::vector<std::string> errors;
    CollectErrors(*c, errors);
    auto bad = c->Service<bt::TreeLibrary>().Find("bad");
    ASSERT_TRUE(bad);
    EXPECT_TRUE(bad->readHere(0));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find("bad.json: node 'root.children[1] (Wait)', field 'seconds'"), std::string::npos)
        << errors[0];
  }

  // Written since: a client reading it now gets the new file, not the kept tree.
  Write("t.json", R"({ "root": { "type": "Probe", "name": "plain", "result": "failure" } })");
  Context afterEdit(SharedBy(share));
  RegisterShareTasks(afterEdit);
  afterEdit.Service<bt::TreeLibrary>().SetFolder(dir.path.string());
  auto edited = afterEdit.Service<bt::TreeLibrary>().Find("t");
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->taskCount(), 1u);
  EXPECT_EQ(owner(afterEdit, edited).Tick(), bt::Status::Failure);
}
