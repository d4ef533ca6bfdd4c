// Lifecycle order, weak references, events, routines and timers, scenes, lockstep contexts.
#include <gtest/gtest.h>
#include <algorithm>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <utility>

#include "engine/core/context.h"
#include "engine/core/random.h"

using namespace engine;

namespace {

struct Journal {
  std::vector<std::string> lines;
  void Add(std::string s) { lines.push_back(std::move(s)); }
};

class Probe : public Component {
 public:
  Journal* j = nullptr;
  std::string tag;
  void Awake() override { Log("Awake"); }
  void OnEnable() override { Log("OnEnable"); }
  void Start() override { Log("Start"); }
  void Update() override { Log("Update"); }
  void LateUpdate() override { Log("LateUpdate"); }
  void FixedUpdate() override { Log("FixedUpdate"); }
  void OnDisable() override { Log("OnDisable"); }
  void OnDestroy() override { Log("OnDestroy"); }
  void Load(const Json& f, LoadScope& s) override { s.Read(f, "tag", tag); }

 private:
  void Log(const char* what) {
    Journal* jj = j ? j : context().FindService<Journal>();
    if (jj) jj->Add(tag.empty() ? std::string(what) : tag + ":" + what);
  }
};

Context::Options Quiet(std::string name = "t") {
  Context::Options o;
  o.name = std::move(name);
  o.consoleLog = false;
  return o;
}

std::vector<std::string> Only(const std::vector<std::string>& all, const std::string& prefix) {
  std::vector<std::string> out;
  for (auto& l : all)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

}  // namespace

TEST(Lifecycle, OrderAcrossFramesAndDeferredDestroy) {
  Context ctx(Quiet());
  Journal& j = ctx.Service<Journal>();
  Node* n = ctx.CreateNode("n");
  n->AddComponent<Probe>();
  EXPECT_EQ(j.lines, (std::vector<std::string>{"Awake", "OnEnable"}));
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"Start", "FixedUpdate", "Update", "LateUpdate"}));
  j.lines.clear();

  Ref<Node> ref(n);
  ctx.Step(0.0f);  // no fixed step on a zero frame
  EXPECT_EQ(j.lines, (std::vector<std::string>{"Update", "LateUpdate"}));
  j.lines.clear();

  class Killer : public Component {
   public:
    Ref<Node> target;
    bool sawAliveAfterDestroy = false;
    void Update() override {
      if (Node* t = target.get()) {
        context().Destroy(t);
        sawAliveAfterDestroy = target != nullptr;  // still there until the frame ends
        target.reset();
      }
    }
  };
  Node* k = ctx.CreateNode("killer");
  auto& killer = k->AddComponent<Killer>();
  killer.target = ref;
  ctx.Step(0.0f);
  EXPECT_TRUE(killer.sawAliveAfterDestroy);
  EXPECT_EQ(ref, nullptr);
  // The probe's node was destroyed after its Update of that frame ran.
  EXPECT_EQ(j.lines, (std::vector<std::string>{"Update", "LateUpdate", "OnDisable", "OnDestroy"}));
}

TEST(Lifecycle, InstantiateAwakesWholeTreeBeforeReturningInPreOrder) {
  Context ctx(Quiet());
  ctx.componentTypes().Register<Probe>("Probe");
  Journal& j = ctx.Service<Journal>();
  Json tree = Json::parse(R"({
    "name": "root", "components": [{"type": "Probe", "tag": "r"}],
    "children": [
      {"name": "a", "components": [{"type": "Probe", "tag": "a"}],
       "children": [{"name": "a1", "components": [{"type": "Probe", "tag": "a1"}]}]},
      {"name": "b", "active": false, "components": [{"type": "Probe", "tag": "b"}]}
    ]})");
  ctx.templates().Add("T", tree);
  struct Spy : Component {
    Vector3 seen;
    void Awake() override { seen = node().position(); }
  };
  ctx.templates().Add("Code", [](Node& root) { root.AddComponent<Spy>(); });

  Node* root = ctx.Instantiate("T", {1, 2, 3});
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"r:Awake", "r:OnEnable", "a:Awake", "a:OnEnable", "a1:Awake",
                                               "a1:OnEnable"}));
  EXPECT_EQ(root->position(), Vector3(1, 2, 3));
  // The inactive child wakes when it is first activated.
  j.lines.clear();
  root->Find("b")->SetActive(true);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"b:Awake", "b:OnEnable"}));

  // A code template's components see the instantiation pose in Awake.
  Node* c = ctx.Instantiate("Code", {5, 0, 7});
  EXPECT_EQ(c->GetComponent<Spy>()->seen, Vector3(5, 0, 7));

  EXPECT_EQ(ctx.Instantiate("Missing"), nullptr);
  EXPECT_GE(ctx.logger().Count(LogType::Error), 1);
}

// Components enabled by another's Start start in the same frame, round after round, before any
// Update; a frame's starts leave nothing queued for the next one, whose own new components start.
TEST(Lifecycle, ComponentsEnabledDuringStartStartInTheSameFrame) {
  Context ctx(Quiet());
  Journal& j = ctx.Service<Journal>();
  class Spawner : public Component {
   public:
    int left = 0;
    void Start() override {
      context().Service<Journal>().Add(std::string("spawner").append(std::to_string(left)).append(":Start"));
      if (left == 0) return;
      Node* n = context().CreateNode("child", &node());
      n->AddComponent<Spawner>().left = left - 1;
      n->AddComponent<Probe>().tag = std::string("p").append(std::to_string(left));
    }
  };
  ctx.CreateNode("root")->AddComponent<Spawner>().left = 3;
  j.lines.clear();
  ctx.Step(0.0f);
  EXPECT_EQ(Only(j.lines, "spawner"), (std::vector<std::string>{"spawner3:Start", "spawner2:Start", "spawner1:Start",
                                                                 "spawner0:Start"}));
  // (A probe wakes before its tag is set: its Awake and OnEnable go untagged.)
  EXPECT_EQ(Only(j.lines, "p3"), (std::vector<std::string>{"p3:Start", "p3:Update", "p3:LateUpdate"}));
  EXPECT_EQ(Only(j.lines, "p1"), (std::vector<std::string>{"p1:Start", "p1:Update", "p1:LateUpdate"}));
  for (int frame = 0; frame < 2; ++frame) {
    j.lines.clear();
    const std::string tag = std::string("late").append(std::to_string(frame));
    ctx.CreateNode("late")->AddComponent<Probe>().tag = tag;
    ctx.Step(0.0f);
    EXPECT_EQ(Only(j.lines, tag), (std::vector<std::string>{tag + ":Start", tag + ":Update", tag + ":LateUpdate"}));
    EXPECT_TRUE(Only(j.lines, "spawner").empty()) << frame;
  }
}

// Subtrees wider and deeper than a walk keeps in place: a destroy disables the nodes in the order
// of a plain stack walk (the last child first), ends every component in tree order, and leaves no
// handle alive; the same whether asked inside a frame or outside it.
TEST(Lifecycle, DestroyingABigSubtreeWalksItInStackOrderAndEndsEveryHandle) {
  for (bool inFrame : {false, true}) {
    SCOPED_TRACE(inFrame);
    Context ctx(Quiet());
    Journal& j = ctx.Service<Journal>();
    Node* root = ctx.CreateNode("root");
    // 40 children, the 5th a chain 40 deep, the 9th with 3 children of its own; an inactive one.
    std::vector<Node*> all{root};
    auto named = [](std::string prefix, int i) { return prefix.append(std::to_string(i)); };
    for (int i = 0; i < 40; ++i) {
      Node* c = ctx.CreateNode(named("c", i), root);
      all.push_back(c);
      if (i == 4)
        for (Node* p = c; all.size() < 46;) all.push_back(p = ctx.CreateNode(named("d", static_cast<int>(all.size())), p));
      if (i == 8)
        for (int k = 0; k < 3; ++k) all.push_back(ctx.CreateNode(named(c->name() + "k", k), c));
    }
    root->Find("c20")->SetActive(false);
    std::vector<Ref<Node>> nodes;
    std::vector<Ref<Component>> comps;
    for (Node* n : all) {
      Probe& p = n->AddComponent<Probe>();
      p.tag = n->name();
      nodes.emplace_back(n);
      comps.emplace_back(&p);
    }
    // What a walk with a vector for its stack gives, and tree order.
    std::vector<std::string> disables, destroys;
    std::vector<Node*> stack{root};
    while (!stack.empty()) {
      Node* x = stack.back();
      stack.pop_back();
      if (x->activeInHierarchy()) disables.push_back(x->name() + ":OnDisable");
      for (size_t i = 0; i < x->childCount(); ++i) stack.push_back(x->child(i));
    }
    std::function<void(Node*)> pre = [&](Node* x) {
      if (x->activeInHierarchy()) destroys.push_back(x->name() + ":OnDestroy");  // the rest never woke
      for (size_t i = 0; i < x->childCount(); ++i) pre(x->child(i));
    };
    pre(root);
    std::vector<std::string> expected = disables;
    expected.insert(expected.end(), destroys.begin(), destroys.end());
    ASSERT_EQ(disables.size(), all.size() - 1);

    j.lines.clear();
    if (inFrame) {
      class Killer : public Component {
       public:
        Ref<Node> target;
        void Update() override {
          if (Node* t = target.get()) context().Destroy(t);
        }
      };
      Node* k = ctx.CreateNode("killer");
      k->AddComponent<Killer>().target = Ref<Node>(root);
      ctx.Step(0.0f);
      std::erase_if(j.lines, [](const std::string& l) { return l.find(":OnDis") == std::string::npos &&
                                                                 l.find(":OnDes") == std::string::npos; });
    } else {
      ctx.Destroy(root);
    }
    EXPECT_EQ(j.lines, expected);
    for (auto& r : nodes) EXPECT_EQ(r, nullptr);
    for (auto& r : comps) EXPECT_EQ(r, nullptr);
  }
}

TEST(Lifecycle, BadDataFileReportsFileNodeAndFieldWithoutCrashing) {
  Context ctx(Quiet());
  ctx.componentTypes().Register<Probe>("Probe");
  std::string lastError;
  ctx.logger().AddHook([&](const std::string& m, const std::string&, LogType t) {
    if (t == LogType::Error) lastError = m;
  });
  LoadScope scope(ctx, "levels/bad.json");
  Json tree = Json::parse(R"({"name": "root", "children": [
      {"name": "x", "position": "oops", "components": [{"type": "Nope"}, {"type": "Probe", "tag": 5}]}]})");
  Node* root = ctx.InstantiateTree(tree, scope, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(scope.errorCount(), 3);
  EXPECT_NE(lastError.find("levels/bad.json"), std::string::npos);
  EXPECT_NE(lastError.find("root/x"), std::string::npos);
  EXPECT_NE(lastError.find("tag"), std::string::npos);
  EXPECT_NE(root->Find("x")->GetComponent<Probe>(), nullptr);
}

TEST(Lifecycle, BadListElementIsReportedByItsIndexAndKeepsTheDefault) {
  Context ctx(Quiet());
  std::string lastError;
  ctx.logger().AddHook([&](const std::string& m, const std::string&, LogType t) {
    if (t == LogType::Error) lastError = m;
  });
  LoadScope scope(ctx, "levels/list.json");
  std::vector<float> speeds{1};
  EXPECT_FALSE(scope.Read(Json::parse(R"({"speeds": [1, "fast", 3]})"), "speeds", speeds));
  EXPECT_EQ(speeds, std::vector<float>{1});
  EXPECT_NE(lastError.find("field 'speeds[1]'"), std::string::npos) << lastError;
  EXPECT_TRUE(scope.Read(Json::parse(R"({"speeds": [2, 3]})"), "speeds", speeds));
  EXPECT_EQ(speeds, (std::vector<float>{2, 3}));
}

TEST(WeakRefs, ReadAsNoneOnceDestroyedAndSlotsAreReused) {
  Context ctx(Quiet());
  Node* a = ctx.CreateNode("a");
  Node* child = ctx.CreateNode("child", a);
  auto& p = child->AddComponent<Probe>();
  Ref<Node> ra(a), rc(child);
  Ref<Probe> rp(&p);
  Ref<Component> rbase = rp;
  ctx.Destroy(a);  // outside a frame: at once
  EXPECT_EQ(ra, nullptr);
  EXPECT_EQ(rc, nullptr);
  EXPECT_EQ(rp, nullptr);
  EXPECT_FALSE(rbase);
  // A new object may take the slot; the old handle must still read as none.
  Node* b = ctx.CreateNode("b");
  EXPECT_EQ(ra, nullptr);
  EXPECT_EQ(Ref<Node>(b).get(), b);
  EXPECT_EQ(Ref<Node>(), Ref<Node>(nullptr));
}

TEST(Events, ChangesDuringRaiseAndOwnerLifetime) {
  Context ctx(Quiet());
  Event<int> ev;
  std::vector<std::string> calls;
  Connection second;
  Connection first = ev.Subscribe([&](int v) {
    calls.push_back("first" + std::to_string(v));
    second.Disconnect();                                         // removed before it runs
    ev.Subscribe([&](int w) { calls.push_back("late" + std::to_string(w)); });  // runs from next raise
  });
  second = ev.Subscribe([&](int v) { calls.push_back("second" + std::to_string(v)); });
  ev.Raise(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first1"}));
  first.Disconnect();
  calls.clear();
  ev.Raise(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"late2"}));

  Node* n = ctx.CreateNode("owner");
  auto& owner = n->AddComponent<Probe>();
  int hits = 0;
  Event<> e2;
  e2.Subscribe(&owner, [&] { ++hits; });
  {
    ScopedConnection scoped = e2.Subscribe([&] { hits += 10; });
    e2.Raise();
  }
  EXPECT_EQ(hits, 11);
  ctx.Destroy(n);
  e2.Raise();
  EXPECT_EQ(hits, 11);
  EXPECT_EQ(e2.Count(), 0u);
}

namespace {
class Runner : public Component {
 public:
  std::vector<std::string> log;
  Routine Child() {
    log.push_back("child-start");
    co_await WaitFrames(2);
    log.push_back("child-end");
  }
  Routine Main() {
    log.push_back("start");
    co_await WaitSeconds(0.5f);
    log.push_back("after-0.5s@" + Format("{0:F2}", static_cast<double>(context().time().time)));
    co_await Child();
    log.push_back("after-child");
    co_await WaitSeconds(-1.0f);  // a past deadline resumes next frame
    log.push_back("past@" + std::to_string(context().time().frameCount));
    co_await WaitEndOfFrame();
    log.push_back("eof");
  }
};
}  // namespace

TEST(Routines, WaitsOnSteppedClockAndChildren) {
  Context ctx(Quiet());
  Node* n = ctx.CreateNode("r");
  auto& r = n->AddComponent<Runner>();
  r.StartRoutine(r.Main());
  EXPECT_EQ(r.log, (std::vector<std::string>{"start"}));  // runs until its first wait at once
  for (int i = 0; i < 4; ++i) ctx.Step(0.1f);
  EXPECT_EQ(r.log.size(), 1u);
  ctx.Step(0.1f);  // t = 0.5
  ASSERT_EQ(r.log.size(), 3u);
  EXPECT_EQ(r.log[1], "after-0.5s@0.50");
  EXPECT_EQ(r.log[2], "child-start");
  ctx.Step(0.1f);
  EXPECT_EQ(r.log.size(), 3u);
  ctx.Step(0.1f);
  ASSERT_EQ(r.log.size(), 5u);
  EXPECT_EQ(r.log[3], "child-end");
  EXPECT_EQ(r.log[4], "after-child");
  int64_t frame = ctx.time().frameCount;
  ctx.Step(0.1f);
  ASSERT_GE(r.log.size(), 7u);
  EXPECT_EQ(r.log[5], "past@" + std::to_string(frame + 1));
  EXPECT_EQ(r.log[6], "eof");
  EXPECT_EQ(ctx.routineCount(), 0u);
}

TEST(Routines, StopOnDisableStopAllAndGamePause) {
  Context ctx(Quiet());
  Node* n = ctx.CreateNode("r");
  auto& r = n->AddComponent<Runner>();
  r.StartRoutine(r.Main());
  ctx.time().timeScale = 0;  // game time stands still
  for (int i = 0; i < 10; ++i) ctx.Step(0.1f);
  EXPECT_EQ(r.log.size(), 1u);
  ctx.time().timeScale = 1;
  n->SetActive(false);
  EXPECT_EQ(ctx.routineCount(), 0u);
  n->SetActive(true);
  EXPECT_EQ(r.StartRoutine(r.Main()) != 0, true);
  r.StopAllRoutines();
  ctx.Step(1.0f);
  EXPECT_EQ(r.log.size(), 2u);  // second "start" only
}

// A routine that starts waiting for the end of the frame late in the frame still resumes in
// that frame; a node whose destroy is pending loses its routines at the end of the frame, before
// any of its components hears OnDisable.
TEST(Routines, EndOfFrameWaitsBegunLateAndPendingDestroys) {
  Context ctx(Quiet());
  Journal& j = ctx.Service<Journal>();
  struct Say {
    Journal* j;
    const char* what;
    ~Say() { j->Add(what); }
  };
  struct Late : Component {
    bool once = true;
    Routine AtEnd() {
      context().FindService<Journal>()->Add("wait");
      co_await WaitEndOfFrame();
      context().FindService<Journal>()->Add("end");
    }
    Routine Forever() {
      Say say{context().FindService<Journal>(), "routine-gone"};
      for (;;) co_await NextFrame();
    }
    void LateUpdate() override {
      if (std::exchange(once, false)) StartRoutine(AtEnd());
    }
  };
  Node* n = ctx.CreateNode("n");
  n->AddComponent<Probe>().tag = "x";
  auto& late = n->AddComponent<Late>();
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"x:Start", "x:FixedUpdate", "x:Update", "x:LateUpdate", "wait", "end"}));
  EXPECT_EQ(ctx.routineCount(), 0u);

  late.StartRoutine(late.Forever());
  ctx.Step(0.02f);
  EXPECT_EQ(ctx.routineCount(), 1u);
  j.lines.clear();
  ctx.Destroy(n);  // outside a frame: at once, through the node's components in turn
  EXPECT_EQ(j.lines, (std::vector<std::string>{"x:OnDisable", "routine-gone", "x:OnDestroy"}));

  Node* m = ctx.CreateNode("m");
  m->AddComponent<Probe>().tag = "y";
  auto& owner = m->AddComponent<Late>();
  owner.once = false;
  owner.StartRoutine(owner.Forever());
  struct Killer : Component {  // after the frame's routine pass
    Node* target = nullptr;
    void LateUpdate() override {
      if (target) context().Destroy(std::exchange(target, nullptr));
    }
  };
  ctx.CreateNode("k")->AddComponent<Killer>().target = m;
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(Only(j.lines, "y:On"), (std::vector<std::string>{"y:OnDisable", "y:OnDestroy"}));
  const auto gone = std::find(j.lines.begin(), j.lines.end(), "routine-gone");
  const auto disabled = std::find(j.lines.begin(), j.lines.end(), "y:OnDisable");
  EXPECT_TRUE(gone < disabled) << "the routine outlived the pending destroy's end of frame";
  EXPECT_EQ(ctx.routineCount(), 0u);
}

namespace routinewalk {
// Two worlds play one seeded walk of routines: in one they wait as written, in the other every
// wait but the end of the frame is the same condition asked each frame (WaitUntil), which a pass
// always tests in full, owner first. Both must resume, drop and end the same routines in the same
// order.
struct Sleeper;
struct World;
struct Home {
  World* w = nullptr;
};
struct World {
  explicit World(bool plain) : plain(plain) { ctx.Service<Home>().w = this; }
  bool plain;
  std::vector<std::string> lines;  // before the context: routines ended at its teardown still write
  uint32_t seed = 12345;
  int nextTag = 0;
  int nextId = 0;
  std::vector<Ref<Sleeper>> sleepers;
  std::vector<Ref<Sleeper>> routineOwners;  // by tag: who started it
  std::vector<bool> routineRefused;         // by tag: not started (its owner's destroy pending)
  Context ctx{Quiet()};

  uint32_t Pick(uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  }
  void Log(std::string s) { lines.push_back(std::move(s)); }
  std::string When() const { return " f" + std::to_string(ctx.time().frameCount); }
  Sleeper* Any();
  Sleeper& Make(Node* parent);
  void Act(Sleeper& self);
  detail::WaitAwaiter Wait();
};

struct Gone {
  World* w;
  std::string what;
  ~Gone() { w->Log(what + w->When()); }
};

struct Sleeper : Component {
  World* w = nullptr;
  int id = 0;
  void Awake() override {
    w = context().FindService<Home>()->w;
    id = w->nextId++;
  }
  void OnEnable() override { w->Log("enable s" + std::to_string(id) + w->When()); }
  void OnDisable() override { w->Log("disable s" + std::to_string(id) + w->When()); }
  void OnDestroy() override { w->Log("destroy s" + std::to_string(id) + w->When()); }
  void Update() override {
    if (w->Pick(4) == 0) w->Act(*this);
  }
  void LateUpdate() override {
    if (w->Pick(8) == 0) w->Act(*this);
  }
  Routine Child(int tag) {
    Gone g{w, "child gone r" + std::to_string(tag)};
    for (uint32_t k = w->Pick(3); k-- > 0;) {
      co_await w->Wait();
      w->Log("child r" + std::to_string(tag) + w->When());
    }
  }
  Routine Loop(int tag) {
    Gone g{w, "gone r" + std::to_string(tag)};
    for (;;) {
      const uint32_t c = w->Pick(12);
      if (c == 0) co_return;
      if (c == 1)
        co_await Child(tag);
      else
        co_await w->Wait();
      w->Log("r" + std::to_string(tag) + w->When() + " t" + Format("{0:F3}", w->ctx.time().time));
      if (w->Pick(3) == 0) w->Act(*this);
    }
  }
  void Begin() {
    if (!isActiveAndEnabled()) return;
    w->routineOwners.emplace_back(this);
    w->routineRefused.push_back(StartRoutine(Loop(w->nextTag++)) == 0);
  }
};

Sleeper* World::Any() {
  if (sleepers.empty()) return nullptr;
  return sleepers[Pick(static_cast<uint32_t>(sleepers.size()))].get();
}

Sleeper& World::Make(Node* parent) {
  Node* n = ctx.CreateNode("n");
  if (parent) n->SetParent(parent, false);
  auto& s = n->AddComponent<Sleeper>();
  sleepers.push_back(Ref<Sleeper>(&s));
  return s;
}

detail::WaitAwaiter World::Wait() {
  Context& c = ctx;
  switch (Pick(7)) {
    case 0:
      if (!plain) return NextFrame();
      return WaitUntil([] { return true; });
    case 1: {
      const int k = 1 + static_cast<int>(Pick(3));
      if (!plain) return WaitFrames(k);
      const int64_t until = c.time().frameCount + k;
      return WaitUntil([&c, until] { return c.time().frameCount >= until; });
    }
    case 2:
    case 3: {
      // Past deadlines, ones that fall on a frame's time, ones within a frame of it, and 0.1 s,
      // a hair more than five frames of 0.02 s add up to: within the slack.
      constexpr float kSeconds[] = {-0.02f, 0.0f, 0.01f, 0.02f, 0.03f, 0.05f, 0.1f, 0.1f, 0.3f};
      const float s = kSeconds[Pick(9)];
      if (!plain) return WaitSeconds(s);
      // The context's slack for game and real time.
      const double until = static_cast<double>(s) + c.time().time;
      return WaitUntil([&c, until] { return c.time().time + 1e-5 >= until; });
    }
    case 4: {
      const float s = static_cast<float>(Pick(5)) * 0.015f;
      if (!plain) return WaitRealSeconds(s);
      const double until = static_cast<double>(s) + c.time().realtimeSinceStartup;
      return WaitUntil([&c, until] { return c.time().realtimeSinceStartup + 1e-5 >= until; });
    }
    case 5: return WaitEndOfFrame();
    default: return WaitUntil([&c] { return c.time().frameCount % 3 == 0; });
  }
}

void World::Act(Sleeper& self) {
  Sleeper* s = Any();
  switch (Pick(14)) {
    case 0:
      if (s) ctx.Destroy(&s->node());
      break;
    case 1:
      if (s) ctx.Destroy(s);
      break;
    case 2:
      if (s) s->SetEnabled(!s->enabled());
      break;
    case 3:
      if (s) s->node().SetActive(!s->node().activeSelf());
      break;
    case 4:
    case 5:
      if (s) s->Begin();
      break;
    case 6:
      if (s) s->StopAllRoutines();
      break;
    case 7: Make(Pick(2) ? &self.node() : nullptr).Begin(); break;
    case 8:
      if (s) ctx.Destroy(&s->node(), 0.03f);
      break;
    case 9: ctx.time().timeScale = ctx.time().timeScale > 0 ? 0.0f : 1.0f; break;
    case 10: self.Begin(); break;
    default: break;
  }
}
}  // namespace routinewalk

TEST(Routines, WaitsKeptInTheListMatchConditionsAskedEveryFrameOverASeededWalk) {
  using namespace routinewalk;
  World fast(false), plain(true);
  size_t resumes = 0, ends = 0;
  for (World* w : {&fast, &plain}) {
    for (int i = 0; i < 6; ++i) {
      Sleeper& s = w->Make(nullptr);
      w->Make(&s.node()).Begin();
      s.Begin();
      s.Begin();
    }
    for (int f = 0; f < 600; ++f) {
      const size_t live = std::count_if(w->sleepers.begin(), w->sleepers.end(), [](const Ref<Sleeper>& r) { return r.get(); });
      if (live < 8) w->Make(nullptr).Begin();
      // Now and then outside a frame, where a destroy takes effect at once.
      if (w->Pick(40) == 0)
        if (Sleeper* s = w->Any()) w->Act(*s);
      w->ctx.Step(w->Pick(3) == 0 ? 0.013f : 0.02f);
    }
  }
  ASSERT_EQ(fast.lines.size(), plain.lines.size());
  for (size_t i = 0; i < fast.lines.size(); ++i) {
    ASSERT_EQ(fast.lines[i], plain.lines[i]) << "line " << i;
    if (fast.lines[i][0] == 'r') ++resumes;
    if (fast.lines[i].rfind("gone r", 0) == 0) ++ends;
  }
  EXPECT_GT(resumes, 2000u);
  EXPECT_GT(ends, 300u);
}

// Between frames, the routines not yet ended are exactly those the context holds, and each has a
// live, active and enabled owner: disabling, stopping and destroying (of the owner, its node or
// an ancestor, from inside its own routine too, and of owners that started again after a stop)
// ended all of the owner's routines and no other.
TEST(Routines, StoppedWithTheirOwnersAndNoOthersOverASeededWalk) {
  using namespace routinewalk;
  for (uint32_t seed : {7u, 12345u, 99991u}) {
    World w(false);
    w.seed = seed;
    size_t lineSeen = 0;
    std::vector<bool> ended;
    size_t stopsChecked = 0;
    auto check = [&](int f) {
      for (; lineSeen < w.lines.size(); ++lineSeen) {
        const std::string& l = w.lines[lineSeen];
        if (l.rfind("gone r", 0) != 0) continue;
        const size_t tag = std::stoul(l.substr(6));
        if (ended.size() <= tag) ended.resize(tag + 1, false);
        ASSERT_FALSE(ended[tag]) << "r" << tag << " ended twice";
        ended[tag] = true;
      }
      ended.resize(w.routineOwners.size(), false);
      size_t live = 0;
      for (size_t tag = 0; tag < w.routineOwners.size(); ++tag) {
        if (w.routineRefused[tag]) continue;
        if (ended[tag]) {
          ++stopsChecked;
          continue;
        }
        ++live;
        const Sleeper* o = w.routineOwners[tag].get();
        ASSERT_TRUE(o && !o->destroyRequested() && o->isActiveAndEnabled()) << "seed " << seed << " frame " << f << ": r" << tag << " outlived its owner";
      }
      ASSERT_EQ(live, w.ctx.routineCount()) << "seed " << seed << " frame " << f;
    };
    for (int i = 0; i < 6; ++i) {
      Sleeper& s = w.Make(nullptr);
      w.Make(&s.node()).Begin();
      s.Begin();
    }
    for (int f = 0; f < 500; ++f) {
      const size_t owners = std::count_if(w.sleepers.begin(), w.sleepers.end(), [](const Ref<Sleeper>& r) { return r.get(); });
      if (owners < 8) w.Make(nullptr).Begin();
      if (w.Pick(20) == 0)
        if (Sleeper* s = w.Any()) w.Act(*s);
      // A stop followed by a new start on the same owner, then maybe its disabling.
      if (Sleeper* s = w.Any(); s && w.Pick(10) == 0) {
        s->StopAllRoutines();
        s->Begin();
        if (w.Pick(2) == 0) s->SetEnabled(false);
      }
      check(f);
      if (::testing::Test::HasFatalFailure()) return;
      w.ctx.Step(0.02f);
      check(f);
      if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_GT(w.routineOwners.size(), 300u);
    EXPECT_GT(stopsChecked, 1000u);
  }
}

TEST(Timers, NamedDelayedAndRepeatingCalls) {
  Context ctx(Quiet());
  Node* n = ctx.CreateNode("t");
  auto& c = n->AddComponent<Probe>();
  std::vector<std::string> fired;
  c.Invoke("OnAutoDestory", 0.3f, [&] { fired.push_back("once@" + std::to_string(ctx.time().frameCount)); });
  c.InvokeRepeating("Tick", 0.1f, 0.2f, [&] { fired.push_back("tick"); });
  EXPECT_TRUE(c.IsInvoking("OnAutoDestory"));
  EXPECT_TRUE(c.IsInvoking("Tick"));
  for (int i = 0; i < 3; ++i) ctx.Step(0.1f);  // t = 0.1 tick, 0.3 once + tick
  // Both fall due at t = 0.3; the repeat's deadline (0.1 + 0.2) is a float ulp earlier.
  EXPECT_EQ(fired, (std::vector<std::string>{"tick", "tick", "once@3"}));
  EXPECT_FALSE(c.IsInvoking("OnAutoDestory"));
  c.CancelInvoke("Tick");
  EXPECT_FALSE(c.IsInvoking());
  for (int i = 0; i < 5; ++i) ctx.Step(0.1f);
  EXPECT_EQ(fired.size(), 3u);

  // A callback scheduling another 0-delay call does not run it in the same phase.
  int nested = 0;
  c.Invoke("a", 0, [&] { c.Invoke("b", 0, [&] { ++nested; }); });
  ctx.Step(0.1f);
  EXPECT_EQ(nested, 0);
  ctx.Step(0.1f);
  EXPECT_EQ(nested, 1);

  // Timers die with their component.
  c.Invoke("late", 0.1f, [&] { ++nested; });
  ctx.Destroy(n);
  ctx.Step(0.5f);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(ctx.pendingTimerCount(), 0u);
}

namespace {

// A plain list model of repeating timers: each frame the live ones due by the frame's time that
// were scheduled before it began fire in order of deadline, ties by scheduling.
struct ModelTimer {
  double deadline;
  uint64_t seq;
  double rate;
  int owner = 0;
  bool live = true;
};

std::vector<int> DueInFiringOrder(const std::vector<ModelTimer>& model, double now, uint64_t atStart) {
  std::vector<int> due;
  for (int i = 0; i < static_cast<int>(model.size()); ++i)
    if (model[i].live && model[i].deadline <= now + 1e-5 && model[i].seq <= atStart) due.push_back(i);
  std::sort(due.begin(), due.end(), [&](int a, int b) {
    return model[a].deadline != model[b].deadline ? model[a].deadline < model[b].deadline : model[a].seq < model[b].seq;
  });
  return due;
}

void Rearm(ModelTimer& t, double now, uint64_t& seq) {
  t.deadline = std::max(t.deadline + t.rate, t.rate > 0 ? 0.0 : now);
  t.seq = ++seq;
}

}  // namespace

// Many repeating timers, some due together and some cancelling another as they fire: each frame
// every due one fires once, in the order of its deadline (ties: the one scheduled first), as a
// plain list of deadlines worked through in that order says; a long frame does not fire a timer twice.
TEST(Timers, ManyRepeatsFireInDeadlineOrder) {
  Context ctx(Quiet());
  Node* n = ctx.CreateNode("t");
  auto& c = n->AddComponent<Probe>();
  std::vector<ModelTimer> model;
  uint64_t seq = 0;
  std::vector<int> fired;
  constexpr int kTimers = 40;
  const float rates[] = {0, 0.05f, 0.1f, 0.1f, 0.13f, 0.2f, 0.5f};
  auto cancels = [](int i) { return i % 9 == 0 && i + 1 < kTimers; };
  for (int i = 0; i < kTimers; ++i) {
    const float delay = static_cast<float>(i % 5) * 0.05f, rate = rates[i % 7];
    model.push_back({ctx.time().time + delay, ++seq, rate});
    c.InvokeRepeating("t" + std::to_string(i), delay, rate, [&, i] {
      fired.push_back(i);
      if (cancels(i)) c.CancelInvoke("t" + std::to_string(i + 1));
    });
  }
  std::vector<int> expected;
  for (int f = 0; f < 150; ++f) {
    ctx.Step(f % 25 == 24 ? 0.3f : 1.0f / 60);
    const double now = ctx.time().time;
    const uint64_t atStart = seq;
    for (int i : DueInFiringOrder(model, now, atStart)) {
      if (!model[i].live) continue;
      expected.push_back(i);
      Rearm(model[i], now, seq);
      if (cancels(i)) model[i + 1].live = false;
    }
    ASSERT_EQ(fired, expected) << "frame " << f;
  }
  EXPECT_GT(fired.size(), 1000u);
  EXPECT_EQ(ctx.pendingTimerCount(), static_cast<size_t>(std::count_if(model.begin(), model.end(), [](const ModelTimer& e) { return e.live; })));
}

// Timers that cancel themselves, cancel and re-arm themselves under the same name (the slot goes
// back and is taken again during the call), and one-shots that schedule their next from their own
// call: each frame the due ones fire once, in deadline order (ties: scheduled first), as a plain
// list of entries says, and a cancelled one never fires again.
TEST(Timers, CancelledAndReArmedFromTheirOwnCallsFollowAPlainList) {
  Context ctx(Quiet());
  Node* n = ctx.CreateNode("t");
  auto& c = n->AddComponent<Probe>();
  struct Entry {
    double deadline;
    uint64_t seq;
    double rate;  // < 0: once
    int orig;
    bool live = true;
  };
  std::vector<Entry> armed;
  uint64_t seq = 0;
  constexpr int kOrigs = 30;
  const float rates[] = {0, 0.05f, 0.1f, 0.13f, 0.2f, 0.02f, 0.5f};
  std::vector<int> realCount(kOrigs, 0), modelCount(kOrigs, 0);
  std::vector<int> fired, expected;
  // What the entry of `orig` does at its k-th fire: the new timer's delay and rate, if any.
  struct Act {
    bool cancelSelf = false;
    bool add = false;
    float delay = 0, rate = -1;
  };
  auto actOf = [&](int orig, int k) {
    Act a;
    switch (orig % 4) {
      case 1: a.cancelSelf = k == 2; break;
      case 2:
        if (k % 3 == 1) a = {true, true, static_cast<float>(k % 2) * 0.05f, rates[(orig + k) % 7]};
        break;
      case 3:
        if (k < 8) a = {false, true, 0.02f * static_cast<float>(k % 3), -1};
        break;
    }
    return a;
  };
  std::function<void(int, float, float)> arm = [&](int orig, float delay, float rate) {
    const int entry = static_cast<int>(armed.size());
    armed.push_back({ctx.time().time + delay, ++seq, rate < 0 ? -1.0 : rate, orig});
    auto fn = [&, entry, orig] {
      fired.push_back(entry);
      const Act a = actOf(orig, realCount[orig]++);
      if (a.cancelSelf) c.CancelInvoke("t" + std::to_string(orig));
      if (a.add) arm(orig, a.delay, a.rate);
    };
    if (rate < 0)
      c.Invoke("t" + std::to_string(orig), delay, fn);
    else
      c.InvokeRepeating("t" + std::to_string(orig), delay, rate, fn);
  };
  for (int i = 0; i < kOrigs; ++i) arm(i, static_cast<float>(i % 5) * 0.03f, i % 4 == 3 ? -1 : rates[i % 7]);
  // The plain list, from here on worked through by itself (the real calls arm into `armed`).
  std::vector<Entry> plain = armed;
  uint64_t plainSeq = seq;
  for (int f = 0; f < 160; ++f) {
    ctx.Step(f % 30 == 29 ? 0.25f : 1.0f / 60);
    const double now = ctx.time().time;
    const uint64_t atStart = plainSeq;
    std::vector<int> due;
    for (size_t i = 0; i < plain.size(); ++i)
      if (plain[i].live && plain[i].deadline <= now + 1e-5 && plain[i].seq <= atStart) due.push_back(static_cast<int>(i));
    std::sort(due.begin(), due.end(), [&](int a, int b) {
      return plain[a].deadline != plain[b].deadline ? plain[a].deadline < plain[b].deadline : plain[a].seq < plain[b].seq;
    });
    for (int i : due) {
      Entry& e = plain[static_cast<size_t>(i)];
      if (!e.live) continue;
      expected.push_back(i);
      if (e.rate >= 0) {
        e.deadline = std::max(e.deadline + e.rate, e.rate > 0 ? 0.0 : now);
        e.seq = ++plainSeq;
      } else {
        e.live = false;
      }
      const int orig = e.orig;
      const Act a = actOf(orig, modelCount[orig]++);
      if (a.cancelSelf)
        for (Entry& x : plain)
          if (x.orig == orig) x.live = false;
      if (a.add) plain.push_back({now + a.delay, ++plainSeq, a.rate < 0 ? -1.0 : a.rate, orig});
    }
    ASSERT_EQ(fired, expected) << "frame " << f;
  }
  EXPECT_GT(fired.size(), 800u);
  EXPECT_GT(plain.size(), 60u) << "too few timers armed from their own calls";
  EXPECT_EQ(ctx.pendingTimerCount(), static_cast<size_t>(std::count_if(plain.begin(), plain.end(), [](const Entry& e) { return e.live; })));
}

// A heap many levels deep: hundreds of repeats on a few components at seeded rates and phases
// (deadlines tying across timers and with the frame's end), some cancelling others, and one
// component destroyed from a call in the middle of a phase (its due timers fire no more). Each
// frame the due ones fire once, in deadline order (ties: scheduled first), as a plain list worked
// through in that order says.
TEST(Timers, DeepHeapOfRepeatsFiresInDeadlineOrder) {
  Context ctx(Quiet());
  Random rng(23);
  std::vector<Ref<Probe>> owners;
  for (int i = 0; i < 4; ++i) owners.push_back(Ref<Probe>(&ctx.CreateNode("t" + std::to_string(i))->AddComponent<Probe>()));
  std::vector<ModelTimer> model;
  uint64_t seq = 0;
  std::vector<int> fired;
  constexpr int kTimers = 700;
  const float rates[] = {0.02f, 0.05f, 0.1f, 0.1f, 0.13f, 0.25f, 0.5f, 1.0f, 0.3f};
  auto cancels = [](int i) { return i % 37 == 5 ? (i * 7 + 3) % kTimers : -1; };
  int frame = 0;
  bool destroyed = false;
  // The first call of a timer not on the doomed component from frame 120 on destroys it.
  auto destroys = [&](int owner) { return frame >= 120 && !destroyed && owner != 3; };
  for (int i = 0; i < kTimers; ++i) {
    const float delay = static_cast<float>(rng.Range(0, 20)) * 0.05f, rate = rates[rng.Range(0, 9)];
    const int owner = rng.Range(0, 4);
    model.push_back({ctx.time().time + delay, ++seq, rate, owner});
    owners[static_cast<size_t>(owner)]->InvokeRepeating("t" + std::to_string(i), delay, rate, [&, i, owner] {
      fired.push_back(i);
      if (const int other = cancels(i); other >= 0)
        if (Probe* o = owners[static_cast<size_t>(model[static_cast<size_t>(other)].owner)].get()) o->CancelInvoke("t" + std::to_string(other));
      if (destroys(owner)) {
        destroyed = true;
        ctx.Destroy(&owners[3]->node());
      }
    });
  }
  std::vector<int> expected;
  bool modelDestroyed = false;
  for (; frame < 240; ++frame) {
    ctx.Step(frame % 40 == 39 ? 0.35f : 1.0f / 60);
    const double now = ctx.time().time;
    const uint64_t atStart = seq;
    for (int i : DueInFiringOrder(model, now, atStart)) {
      if (!model[i].live) continue;
      expected.push_back(i);
      Rearm(model[i], now, seq);
      if (const int other = cancels(i); other >= 0) model[static_cast<size_t>(other)].live = false;
      if (frame >= 120 && !modelDestroyed && model[i].owner != 3) {
        modelDestroyed = true;
        for (auto& e : model)
          if (e.owner == 3) e.live = false;
      }
    }
    ASSERT_EQ(fired, expected) << "frame " << frame;
  }
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(owners[3], nullptr);
  EXPECT_GT(fired.size(), 8000u);
  EXPECT_EQ(ctx.pendingTimerCount(), static_cast<size_t>(std::count_if(model.begin(), model.end(), [](const ModelTimer& e) { return e.live; })));
}

TEST(Scenes, WholeLoadsDestroyAllButKeptAndBuildInOrder) {
  namespace fs = std::filesystem;
  Context ctx(Quiet());
  ctx.componentTypes().Register<Probe>("Probe");
  Journal& j = ctx.Service<Journal>();
  fs::path folder = fs::path(ctx.dataDir()) / "scenes";
  fs::create_directories(folder / "Scenes");
  std::ofstream(folder / "Scenes/Level.json") << R"({"nodes": [
     {"name": "A", "components": [{"type": "Probe", "tag": "A"}],
      "children": [{"name": "A1", "components": [{"type": "Probe", "tag": "A1"}]}]},
     {"name": "B", "components": [{"type": "Probe", "tag": "B"}]}]})";
  ctx.scenes().SetSceneFolder(folder.string());
  ctx.scenes().Register("Scenes/Menu", [](Context& c, Scene&) { c.CreateNode("MenuRoot"); });

  Node* kept = ctx.CreateNode("Root");
  kept->AddComponent<Probe>().tag = "kept";
  ctx.DontDestroyOnLoad(kept);
  Node* doomed = ctx.CreateNode("Doomed");
  Ref<Node> rd(doomed);

  std::vector<std::string> loaded;
  ctx.scenes().sceneLoaded.Subscribe([&](Scene& s, LoadSceneMode) { loaded.push_back(s.path()); });
  j.lines.clear();
  auto op = ctx.scenes().LoadSceneAsync("Scenes/Level");
  EXPECT_FALSE(op->isDone());
  ctx.Step(0.005f);
  EXPECT_FALSE(op->isDone());
  EXPECT_GT(op->progress(), 0.0f);
  ctx.Step(0.005f);
  EXPECT_TRUE(op->isDone());
  EXPECT_EQ(loaded, (std::vector<std::string>{"Scenes/Level"}));
  EXPECT_EQ(rd, nullptr);
  EXPECT_NE(ctx.FindNode("Root"), nullptr);
  auto awakes = Only(j.lines, "A:");
  for (auto& l : Only(j.lines, "A1:")) awakes.push_back(l);
  EXPECT_EQ(awakes, (std::vector<std::string>{"A:Awake", "A:OnEnable", "A:Start", "A:Update", "A:LateUpdate",
                                              "A1:Awake", "A1:OnEnable", "A1:Start", "A1:Update", "A1:LateUpdate"}));
  // Pre-order: A wakes before its child A1, B after both.
  std::vector<std::string> wakes;
  for (auto& l : j.lines)
    if (l.find("Awake") != std::string::npos || l.find("OnEnable") != std::string::npos) wakes.push_back(l);
  EXPECT_EQ(wakes, (std::vector<std::string>{"A:Awake", "A:OnEnable", "A1:Awake", "A1:OnEnable", "B:Awake",
                                             "B:OnEnable"}));

  // Additive keeps the level.
  EXPECT_TRUE(ctx.scenes().LoadScene("Scenes/Menu", LoadSceneMode::Additive));
  EXPECT_NE(ctx.FindNode("A/A1"), nullptr);
  EXPECT_NE(ctx.FindNode("MenuRoot"), nullptr);
  EXPECT_FALSE(ctx.scenes().LoadScene("Scenes/Nowhere"));
  EXPECT_TRUE(ctx.scenes().LoadScene("Scenes/Menu"));
  EXPECT_EQ(ctx.FindNode("A"), nullptr);
  EXPECT_NE(ctx.FindNode("Root"), nullptr);
}

TEST(Singletons, DuplicateDestroysItselfAndSurvivesLoads) {
  struct Root : Component {
    void Awake() override {
      if (!ClaimInstance(this)) {
        context().Destroy(&node());
        return;
      }
      context().DontDestroyOnLoad(&node());
    }
    void OnDestroy() override { ReleaseInstance(this); }
  };
  Context ctx(Quiet());
  ctx.scenes().Register("S", [](Context& c, Scene&) { c.CreateNode("x")->AddComponent<Root>(); });
  auto& first = ctx.CreateNode("first")->AddComponent<Root>();
  ASSERT_TRUE(ctx.scenes().LoadScene("S"));
  ctx.Step(0.016f);
  EXPECT_EQ(InstanceOf<Root>(&ctx), &first);
  EXPECT_EQ(ctx.FindNode("x"), nullptr);
  EXPECT_NE(ctx.FindNode("first"), nullptr);
}

// An installed implementation is what a lookup gives until it is replaced, withdrawn, or its
// owner goes; the owner's going clears only what it still holds, and a slot removed before its
// owner goes is not touched by that.
TEST(Providers, LookupsFollowReplacementWithdrawalAndTheOwnersEnd) {
  struct IFoo {
    virtual ~IFoo() = default;
    virtual int Id() const = 0;
  };
  struct IBar {
    virtual ~IBar() = default;
  };
  struct Plain : IFoo {
    int id = 0;
    explicit Plain(int i) : id(i) {}
    int Id() const override { return id; }
  };
  struct Owned : Component, IFoo, IBar {
    int Id() const override { return 9; }
  };
  Context ctx(Quiet());
  Context other(Quiet("other"));
  Plain a(1), b(2);
  EXPECT_EQ(Provided<IFoo>(&ctx), nullptr);
  EXPECT_EQ(Provided<IFoo>(nullptr), nullptr);
  Provide<IFoo>(ctx, &a);
  EXPECT_EQ(Provided<IFoo>(&ctx), &a);
  EXPECT_EQ(Provided<IFoo>(&other), nullptr) << "one client's services are its own";
  Provide<IFoo>(ctx, &b);
  EXPECT_EQ(Provided<IFoo>(&ctx), &b);
  Unprovide<IFoo>(ctx, &a);  // not the installed one: no effect
  EXPECT_EQ(Provided<IFoo>(&ctx), &b);
  Unprovide<IFoo>(ctx, &b);
  EXPECT_EQ(Provided<IFoo>(&ctx), nullptr);

  // One owner for two interfaces: both read as none once it is gone.
  Node* n = ctx.CreateNode("owner");
  Owned& o = n->AddComponent<Owned>();
  Provide<IFoo>(ctx, &o, &o);
  Provide<IBar>(ctx, &o, &o);
  Provide<IFoo>(other, &a, &o);  // an owner of another client installs nothing there
  EXPECT_EQ(Provided<IFoo>(&other), nullptr);
  EXPECT_EQ(Provided<IBar>(&ctx), &o);
  ctx.Destroy(n);
  ctx.Step(0.016f);
  EXPECT_EQ(Provided<IFoo>(&ctx), nullptr);
  EXPECT_EQ(Provided<IBar>(&ctx), nullptr);

  // Replaced by an owner-less one: the first owner's end leaves the replacement.
  Owned& o2 = ctx.CreateNode("second")->AddComponent<Owned>();
  Provide<IFoo>(ctx, &o2, &o2);
  Provide<IBar>(ctx, &o2, &o2);
  Provide<IFoo>(ctx, &a);
  ctx.DestroyImmediate(&o2);
  EXPECT_EQ(Provided<IFoo>(&ctx), &a);
  EXPECT_EQ(Provided<IBar>(&ctx), nullptr);

  // Replaced by another owner, then the slot removed before that owner goes.
  Owned& o3 = ctx.CreateNode("third")->AddComponent<Owned>();
  Owned& o4 = ctx.CreateNode("fourth")->AddComponent<Owned>();
  Provide<IFoo>(ctx, &o3, &o3);
  Provide<IFoo>(ctx, &o4, &o4);
  ctx.DestroyImmediate(&o3);
  EXPECT_EQ(Provided<IFoo>(&ctx), &o4);
  ctx.RemoveService<ProviderSlot<IFoo>>();
  EXPECT_EQ(Provided<IFoo>(&ctx), nullptr);
  ctx.DestroyImmediate(&o4);
  EXPECT_EQ(Provided<IFoo>(&ctx), nullptr);
  Provide<IFoo>(ctx, &b);
  EXPECT_EQ(Provided<IFoo>(&ctx), &b);
}

TEST(Harness, TwoContextsInLockstepShareNothing) {
  Context a(Quiet("a")), b(Quiet("b"));
  a.random().InitState(7);
  b.random().InitState(7);
  struct Counter : Component {
    int updates = 0;
    Context* seen = nullptr;
    void Update() override {
      ++updates;
      seen = Context::Current();
    }
  };
  auto& ca = a.CreateNode("n")->AddComponent<Counter>();
  auto& cb = b.CreateNode("n")->AddComponent<Counter>();
  EXPECT_NE(a.dataDir(), b.dataDir());
  a.Service<Journal>().Add("only a");
  Harness h;
  h.Add(a);
  h.Add(b);
  h.StepFor(1.0f, 0.1f);
  EXPECT_EQ(ca.updates, 10);
  EXPECT_EQ(cb.updates, 10);
  EXPECT_EQ(ca.seen, &a);
  EXPECT_EQ(cb.seen, &b);
  EXPECT_EQ(b.FindService<Journal>(), nullptr);
  EXPECT_EQ(a.random().Range(0, 1000), b.random().Range(0, 1000));
  EXPECT_DOUBLE_EQ(a.time().time, b.time().time);
}

// A scope restores the context it found, unless that one went meanwhile.
TEST(Harness, AScopeRestoresWhatItFoundUnlessThatContextWent) {
  auto a = std::make_unique<Context>(Quiet("a"));
  Context b(Quiet("b"));
  Context c(Quiet("c"));
  {
    Context::Scope outer(*a);
    {
      Context::Scope inner(b);
      EXPECT_EQ(Context::Current(), &b);
    }
    EXPECT_EQ(Context::Current(), a.get()) << "no context went: the one found comes back";
    const Context* gone = a.get();
    {
      Context::Scope inner(b);
      a.reset();
      EXPECT_EQ(Context::Current(), &b);
    }
    EXPECT_NE(Context::TryCurrent(), gone) << "a scope brought back a context that went";
    EXPECT_EQ(Context::TryCurrent(), nullptr) << "two contexts left on the thread: none may be guessed";
  }
  {
    Context::Scope scope(b);
    {
      auto d = std::make_unique<Context>(Quiet("d"));
      Context::Scope inner(c);
      d.reset();
    }
    EXPECT_EQ(Context::Current(), &b) << "another context went: the live one found still comes back";
  }
}

// Outside any scope a thread's only context answers; among several none may be guessed.
TEST(Harness, CurrentContextOutsideAScope) {
  EXPECT_EQ(Context::Current(), nullptr);
  auto a = std::make_unique<Context>(Quiet("a"));
  EXPECT_EQ(Context::Current(), a.get());
  Context b(Quiet("b"));
  EXPECT_EQ(Context::TryCurrent(), nullptr);
  {
    Context::Scope scope(b);
    EXPECT_EQ(Context::Current(), &b);
    {
      Context::Scope inner(*a);
      EXPECT_EQ(Context::Current(), a.get());
    }
    EXPECT_EQ(Context::Current(), &b);
  }
#ifndef NDEBUG
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(Context::Current(), "outside any Context::Scope on a thread with 2 contexts");
#endif
  // Another thread's contexts do not count, and the last one left answers again.
  Context* other = &b;
  std::thread([&] { other = Context::Current(); }).join();
  EXPECT_EQ(other, nullptr);
  a.reset();
  EXPECT_EQ(Context::Current(), &b);
}

// Components without a hook of their own leave that hook's list; those with it keep their
// enabling order in each list, an inherited override counts, and a re-enabled one goes last.
TEST(Lifecycle, FrameHooksRunOnlyWhereOverriddenInEnablingOrder) {
  Context ctx(Quiet());
  Journal& j = ctx.Service<Journal>();
  struct OnlyUpdate : Component {
    std::string name;
    void Update() override { context().FindService<Journal>()->Add(name + ".U"); }
  };
  struct Inherits : OnlyUpdate {};
  struct AllHooks : Component {
    void FixedUpdate() override { context().FindService<Journal>()->Add("all.F"); }
    void Update() override { context().FindService<Journal>()->Add("all.U"); }
    void LateUpdate() override { context().FindService<Journal>()->Add("all.L"); }
  };
  struct OnlyLate : Component {
    void LateUpdate() override { context().FindService<Journal>()->Add("late.L"); }
  };
  struct None : Component {};
  Node* n = ctx.CreateNode("n");
  auto& first = n->AddComponent<OnlyUpdate>();
  first.name = "first";
  n->AddComponent<None>();
  n->AddComponent<AllHooks>();
  n->AddComponent<OnlyLate>();
  n->AddComponent<Inherits>().name = "inherits";
  const std::vector<std::string> frame{"all.F", "first.U", "all.U", "inherits.U", "all.L", "late.L"};
  for (int i = 0; i < 3; ++i) {
    j.lines.clear();
    ctx.Step(0.02f);
    EXPECT_EQ(j.lines, frame) << "frame " << i;
  }
  first.SetEnabled(false);
  first.SetEnabled(true);
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"all.F", "all.U", "inherits.U", "first.U", "all.L", "late.L"}));
  // Off and on again a node: the dropped hooks stay dropped, the others come back.
  n->SetActive(false);
  n->SetActive(true);
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(j.lines, frame);
}

// What the first component of a class dropped, its later ones never take up: over many classes
// (each hook overridden or not, subclasses adding a hook their base left), made, enabled,
// disabled, deactivated and destroyed in a seeded walk between frames, every frame calls each
// enabled component's own hooks, in enabling order, and no others.
namespace classhooks {
struct Calls {
  std::vector<std::pair<int, int>> seq;  // (id, hook) as called
  std::vector<int> lists[3];             // per hook, the ids listed, in enabling order
  std::vector<uint8_t> hooksOf;          // by id
};
struct Base : Component {
  int id = -1;
  Calls* calls = nullptr;
  void Note(int h) { calls->seq.push_back({id, h}); }
  void OnEnable() override {
    for (int h = 0; h < 3; ++h)
      if (calls->hooksOf[static_cast<size_t>(id)] & (1u << h)) calls->lists[h].push_back(id);
  }
  void OnDisable() override {
    for (auto& l : calls->lists) std::erase(l, id);
  }
};
template <class B, bool on>
struct WithFixed : B {};
template <class B>
struct WithFixed<B, true> : B {
  void FixedUpdate() override { this->Note(0); }
};
template <class B, bool on>
struct WithUpdate : B {};
template <class B>
struct WithUpdate<B, true> : B {
  void Update() override { this->Note(1); }
};
template <class B, bool on>
struct WithLate : B {};
template <class B>
struct WithLate<B, true> : B {
  void LateUpdate() override { this->Note(2); }
};
// Class N overrides the hooks of the bits of N % 8.
template <int N>
struct Kind : WithLate<WithUpdate<WithFixed<Base, (N & 1) != 0>, (N & 2) != 0>, (N & 4) != 0> {};
template <int N>
struct AddsUpdate : Kind<N> {
  void Update() override { this->Note(1); }
};
struct Maker {
  Base* (*make)(Node&);
  uint8_t hooks;
};
template <int... N>
std::vector<Maker> Makers(std::integer_sequence<int, N...>) {
  std::vector<Maker> out{{[](Node& n) -> Base* { return &n.AddComponent<Kind<N>>(); }, static_cast<uint8_t>(N & 7)}...};
  for (Maker m : {Maker{[](Node& n) -> Base* { return &n.AddComponent<AddsUpdate<0>>(); }, 2},
                  Maker{[](Node& n) -> Base* { return &n.AddComponent<AddsUpdate<5>>(); }, 7},
                  Maker{[](Node& n) -> Base* { return &n.AddComponent<AddsUpdate<12>>(); }, 6}})
    out.push_back(m);
  return out;
}
}  // namespace classhooks

TEST(Lifecycle, LaterComponentsOfAClassKeepItsOwnHooksOverManyClasses) {
  using namespace classhooks;
  // More classes than the record's first table holds, so that it grows and its probes collide.
  const std::vector<Maker> makers = Makers(std::make_integer_sequence<int, 180>{});
  // Two clients stepped in turn on this thread, each with a walk of its own: what one learns of a
  // class serves the other, whose components of it may be listed already.
  struct Client {
    explicit Client(const char* name, uint32_t seed) : ctx(Quiet(name)), rng(seed) {
      for (int i = 0; i < 6; ++i) nodes.push_back(ctx.CreateNode("n" + std::to_string(i)));
    }
    Calls calls;  // outlives the context, whose end disables the components
    Context ctx;
    std::vector<Node*> nodes;
    std::vector<Ref<Base>> all;
    uint32_t rng;
    uint32_t next(uint32_t n) {
      rng = rng * 1664525u + 1013904223u;
      return (rng >> 8) % n;
    }
    // A component reads its id and record in OnEnable: it is made on its node switched off, given
    // them, and the node put back as it was. Mostly the first classes, so that most components are
    // made after their class's first one dropped its hooks.
    void Add(const std::vector<Maker>& makers) {
      const size_t k = next(4) == 0 ? next(static_cast<uint32_t>(makers.size())) : next(24);
      Node& n = *nodes[next(static_cast<uint32_t>(nodes.size()))];
      const bool wasActive = n.activeSelf();
      n.SetActive(false);
      Base* b = makers[k].make(n);
      b->id = static_cast<int>(calls.hooksOf.size());
      b->calls = &calls;
      calls.hooksOf.push_back(makers[k].hooks);
      all.push_back(Ref<Base>(b));
      n.SetActive(wasActive);
    }
    void Act(const std::vector<Maker>& makers) {
      Base* other = all[next(static_cast<uint32_t>(all.size()))].get();
      const uint32_t r = next(100);
      if (r < 40) {
        Add(makers);
      } else if (r < 65) {
        if (other) other->SetEnabled(!other->enabled());
      } else if (r < 75) {
        Node* n = nodes[next(static_cast<uint32_t>(nodes.size()))];
        n->SetActive(!n->activeSelf());
      } else if (r < 85) {
        if (other) ctx.DestroyImmediate(other);
      } else if (r < 95) {
        if (other) ctx.Destroy(other);
      }
    }
  };
  Client a("a", 777), b("b", 4242);
  size_t total = 0;
  for (int frame = 0; frame < 200; ++frame) {
    for (Client* c : {&a, &b}) {
      for (int i = 0; i < (frame == 0 ? 40 : 0); ++i) c->Add(makers);
      for (int i = 0; i < 12; ++i) c->Act(makers);
      std::vector<std::pair<int, int>> expected;
      for (int h = 0; h < 3; ++h)
        for (int id : c->calls.lists[h]) expected.push_back({id, h});
      c->calls.seq.clear();
      c->ctx.Step(0.02f);
      ASSERT_EQ(c->calls.seq, expected) << c->ctx.name() << ", frame " << frame;
      total += expected.size();
    }
  }
  EXPECT_GT(total, 40000u);
}

// Services' frame hooks run in ascending Order() where a class has one of its own. A system made or
// removed by a hook moves the others: the pass goes on at the next place of the list as it is then
// (the walk by place over all systems, base hooks included), so a system made in front of the
// caller has the caller called again and one removed in front of it has the next one passed over.
namespace syshooks {
void Note(Context& c, const char* what) { c.Service<Journal>().Add(what); }
struct First : System {
  explicit First(Context& c) : ctx(c) {}
  int Order() const override { return -10; }
  void OnPreUpdate() override {
    Note(ctx, "first.pre");
    if (act) std::exchange(act, nullptr)();
  }
  void OnFixedStep() override { Note(ctx, "first.fixed"); }
  void OnPostUpdate() override { Note(ctx, "first.post"); }
  void OnLateUpdate() override { Note(ctx, "first.late"); }
  void OnRender() override { Note(ctx, "first.render"); }
  void OnEndFrame() override { Note(ctx, "first.end"); }
  Context& ctx;
  std::function<void()> act;
};
struct Second : System {
  explicit Second(Context& c) : ctx(c) {}
  void OnPreUpdate() override { Note(ctx, "second.pre"); }
  void OnRender() override {
    Note(ctx, "second.render");
    if (act) std::exchange(act, nullptr)();
  }
  Context& ctx;
  std::function<void()> act;
};
struct Hookless : System {
  int Order() const override { return 5; }
};
struct Third : System {
  explicit Third(Context& c) : ctx(c) {}
  int Order() const override { return 3; }
  void OnRender() override { Note(ctx, "third.render"); }
  Context& ctx;
};
struct Last : System {
  explicit Last(Context& c) : ctx(c) {}
  int Order() const override { return 10; }
  void OnFixedStep() override { Note(ctx, "last.fixed"); }
  void OnEndFrame() override { Note(ctx, "last.end"); }
  Context& ctx;
};
struct Early : System {  // made during a frame, in front of all
  explicit Early(Context& c) : ctx(c) {}
  int Order() const override { return -20; }
  void OnPreUpdate() override { Note(ctx, "early.pre"); }
  void OnEndFrame() override { Note(ctx, "early.end"); }
  Context& ctx;
};
}  // namespace syshooks

TEST(Lifecycle, SystemHooksRunInOrderWhereOverriddenAndFollowChanges) {
  using namespace syshooks;
  Context ctx(Quiet());
  Journal& j = ctx.Service<Journal>();
  ctx.time().fixedDeltaTime = 0.02f;
  // Made out of order: Order() sorts them.
  ctx.Service<Last>();
  auto& second = ctx.Service<Second>();
  ctx.Service<Hookless>();
  ctx.Service<Third>();
  auto& first = ctx.Service<First>();
  const std::vector<std::string> frame{"first.pre",    "second.pre",    "first.fixed",  "last.fixed",
                                       "first.post",   "first.late",    "first.render", "second.render",
                                       "third.render", "first.end",     "last.end"};
  for (int i = 0; i < 3; ++i) {
    j.lines.clear();
    ctx.Step(0.02f);
    EXPECT_EQ(j.lines, frame) << "frame " << i;
  }
  // Made in front of the caller: the walk goes on at the caller's place again.
  first.act = [&] { ctx.Service<Early>(); };
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"first.pre", "first.pre", "second.pre", "first.fixed", "last.fixed",
                                               "first.post", "first.late", "first.render", "second.render",
                                               "third.render", "early.end", "first.end", "last.end"}));
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"early.pre", "first.pre", "second.pre", "first.fixed", "last.fixed",
                                               "first.post", "first.late", "first.render", "second.render",
                                               "third.render", "early.end", "first.end", "last.end"}));
  // Removed in front of the caller: the next one is passed over this once (the third).
  second.act = [&] { ctx.RemoveService<Early>(); };
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"early.pre", "first.pre", "second.pre", "first.fixed", "last.fixed",
                                               "first.post", "first.late", "first.render", "second.render",
                                               "first.end", "last.end"}));
  // Removed behind the caller, and one removed between frames.
  second.act = [&] { ctx.RemoveService<Third>(); };
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"first.pre", "second.pre", "first.fixed", "last.fixed", "first.post",
                                               "first.late", "first.render", "second.render", "first.end",
                                               "last.end"}));
  ctx.RemoveService<First>();
  ctx.Service<Third>();
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"second.pre", "last.fixed", "second.render", "third.render",
                                               "last.end"}));
  // Made between frames with nothing else changed (a frame first: the third's base hooks are known).
  ctx.Step(0.02f);
  ctx.Service<Early>();
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"early.pre", "second.pre", "last.fixed", "second.render",
                                               "third.render", "early.end", "last.end"}));
}

// Changes made by a component's Update: what is disabled or destroyed at once gets no more calls,
// what is enabled again joins the end of the lists (LateUpdate this frame if it started before),
// what is new waits for its Start, and a deferred destroy still lets the frame finish. Silent
// components around them make the lists long enough for the loop's look-ahead.
TEST(Lifecycle, FrameHooksFollowChangesMadeDuringTheFrame) {
  Context ctx(Quiet());
  Journal& j = ctx.Service<Journal>();
  struct Silent : Component {
    int calls = 0;
    void FixedUpdate() override { ++calls; }
    void Update() override { ++calls; }
    void LateUpdate() override { ++calls; }
  };
  struct Actor : Probe {
    std::function<void()> act;
    void Update() override {
      Probe::Update();
      if (act) std::exchange(act, nullptr)();
    }
  };
  Node* n = ctx.CreateNode("n");
  std::vector<Silent*> silent;
  for (int i = 0; i < 8; ++i) silent.push_back(&n->AddComponent<Silent>());
  auto add = [&](const char* tag) -> Probe& {
    auto& p = n->AddComponent<Probe>();
    p.tag = tag;
    return p;
  };
  auto& a = n->AddComponent<Actor>();
  a.tag = "a";
  Probe& b = add("b");
  Probe& c = add("c");
  Probe& d = add("d");
  Probe& f = add("f");
  ctx.Step(0.02f);
  d.SetEnabled(false);
  Probe* e = nullptr;
  a.act = [&] {
    b.SetEnabled(false);
    d.SetEnabled(true);
    ctx.DestroyImmediate(&c);
    e = &add("e");
    for (int i = 0; i < 5; ++i) silent.push_back(&n->AddComponent<Silent>());
    ctx.Destroy(&f);
  };
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"a:FixedUpdate", "b:FixedUpdate", "c:FixedUpdate", "f:FixedUpdate",
                                               "a:Update", "b:OnDisable", "d:OnEnable", "c:OnDisable", "c:OnDestroy",
                                               "Awake", "OnEnable", "f:Update", "a:LateUpdate", "f:LateUpdate",
                                               "d:LateUpdate", "f:OnDisable", "f:OnDestroy"}));
  j.lines.clear();
  ctx.Step(0.02f);
  EXPECT_EQ(j.lines, (std::vector<std::string>{"e:Start", "a:FixedUpdate", "d:FixedUpdate", "e:FixedUpdate", "a:Update",
                                               "d:Update", "e:Update", "a:LateUpdate", "d:LateUpdate", "e:LateUpdate"}));
  for (size_t i = 0; i < silent.size(); ++i) EXPECT_EQ(silent[i]->calls, i < 8 ? 9 : 3) << "silent " << i;
}

// A seeded walk of components that enable, disable, destroy (at once and at the end of the frame),
// add and deactivate others, themselves included, from inside their Start and frame hooks. Each
// hook's pass must call, in enabling order, exactly the components listed when it began that are
// still listed when it reaches them (none that left, even if listed again since) and have started:
// a plain list, told of every OnEnable and OnDisable, says which.
namespace hookwalk {
enum : uint8_t { kFixed = 1, kUpdate = 2, kLate = 4 };
struct Step {
  char what;  // 'e' OnEnable, 'd' OnDisable, 's' Start, 'c' a frame hook's call, 'm' a pass ended
  int id;
  int hook;   // 0 fixed, 1 update, 2 late ('c', 'm')
};
struct Walk {
  std::vector<Step> events;
  std::function<void(int)> act;
  int nextId = 0;
  uint8_t nextHooks = 0;
};
struct Walker : Component {
  int id = -1;
  uint8_t hooks = 0;
  Walk* w = nullptr;
  void Awake() override {
    w = context().FindService<Walk>();
    id = w->nextId;
    hooks = w->nextHooks;
  }
  void OnEnable() override { w->events.push_back({'e', id, 0}); }
  void OnDisable() override { w->events.push_back({'d', id, 0}); }
  void Start() override {
    w->events.push_back({'s', id, 0});
    w->act(id);
  }
  void Called(int hook) {
    w->events.push_back({'c', id, hook});
    w->act(id);
  }
};
struct UpdateOnly : Walker {
  void Update() override { Called(1); }
};
struct LateOnly : Walker {
  void LateUpdate() override { Called(2); }
};
struct FixedAndLate : Walker {
  void FixedUpdate() override { Called(0); }
  void LateUpdate() override { Called(2); }
};
struct AllThree : Walker {
  void FixedUpdate() override { Called(0); }
  void Update() override { Called(1); }
  void LateUpdate() override { Called(2); }
};
struct Marks : System {
  Walk* w = nullptr;
  void OnFixedStep() override { w->events.push_back({'m', -1, 0}); }
  void OnPostUpdate() override { w->events.push_back({'m', -1, 1}); }
  void OnLateUpdate() override { w->events.push_back({'m', -1, 2}); }
};
}  // namespace hookwalk

TEST(Lifecycle, FrameHookPassesMatchAPlainListOverASeededWalkOfChanges) {
  using namespace hookwalk;
  Context ctx(Quiet());
  Walk& w = ctx.Service<Walk>();
  ctx.Service<Marks>().w = &w;
  std::vector<Node*> nodes;
  for (int i = 0; i < 4; ++i) nodes.push_back(ctx.CreateNode("n" + std::to_string(i)));
  std::vector<Ref<Walker>> all;
  std::vector<uint8_t> hooksOf;
  uint32_t rng = 12345;
  auto next = [&](uint32_t n) {
    rng = rng * 1664525u + 1013904223u;
    return (rng >> 8) % n;
  };
  auto spawn = [&] {
    Node* n = nodes[next(static_cast<uint32_t>(nodes.size()))];
    if (!n->activeInHierarchy() || all.size() >= 1000) return;
    const uint8_t masks[] = {0, kUpdate, kLate, kFixed | kLate, kFixed | kUpdate | kLate};
    const uint32_t kind = next(5);
    w.nextId = static_cast<int>(all.size());
    w.nextHooks = masks[kind];
    hooksOf.push_back(masks[kind]);
    Walker* c = nullptr;
    switch (kind) {
      case 0: c = &n->AddComponent<Walker>(); break;
      case 1: c = &n->AddComponent<UpdateOnly>(); break;
      case 2: c = &n->AddComponent<LateOnly>(); break;
      case 3: c = &n->AddComponent<FixedAndLate>(); break;
      default: c = &n->AddComponent<AllThree>(); break;
    }
    all.push_back(Ref<Walker>(c));
  };
  int actions = 0;
  w.act = [&](int self) {
    if (++actions > 40) return;  // per frame
    Walker* other = all[next(static_cast<uint32_t>(all.size()))].get();
    if (other && other->destroyRequested()) other = nullptr;
    const uint32_t r = next(100);
    if (r < 40) return;
    if (r < 58) {
      if (other) other->SetEnabled(!other->enabled());
    } else if (r < 64) {
      if (other && other->id != self) ctx.DestroyImmediate(other);
    } else if (r < 72) {
      if (other) ctx.Destroy(other);
    } else if (r < 86) {
      spawn();
    } else if (r < 92) {
      Node* n = nodes[next(static_cast<uint32_t>(nodes.size()))];
      n->SetActive(!n->activeSelf());
    }
  };
  for (int i = 0; i < 24; ++i) spawn();

  for (int frame = 0; frame < 300; ++frame) {
    actions = 0;
    ctx.Step(frame % 3 == 0 ? 0.033f : 0.013f);
    if (frame % 10 == 9)
      for (Node* n : nodes) n->SetActive(true);
    const auto live = [&] { return std::count_if(all.begin(), all.end(), [](const Ref<Walker>& r) { return r && !r->destroyRequested(); }); };
    for (int tries = 0; tries < 20 && live() < 30; ++tries) spawn();
  }

  // The plain list: per hook, (id, listing) in OnEnable order; a listing ends with OnDisable.
  struct Listed {
    int id;
    int listing;
  };
  std::vector<Listed> lists[3];
  std::vector<int> listing(all.size(), 0);
  std::vector<bool> started(all.size(), false);
  std::vector<Listed> pass[3];
  size_t at[3] = {};
  bool inPass[3] = {};
  // Listed when the pass began, not left since, and started.
  auto callable = [&](const Listed& e) {
    return started[static_cast<size_t>(e.id)] && listing[static_cast<size_t>(e.id)] == e.listing;
  };
  auto nextDue = [&](int h) -> const Listed* {
    while (at[h] < pass[h].size()) {
      const Listed& e = pass[h][at[h]];
      if (callable(e)) return &e;
      ++at[h];
    }
    return nullptr;
  };
  size_t calls = 0, leftMidPass = 0;
  for (size_t k = 0; k < w.events.size(); ++k) {
    const Step& e = w.events[k];
    const size_t id = static_cast<size_t>(e.id);
    switch (e.what) {
      case 'e':
        ++listing[id];
        for (int h = 0; h < 3; ++h)
          if (hooksOf[id] & (1u << h)) lists[h].push_back({e.id, listing[id]});
        break;
      case 'd':
        ++listing[id];
        for (int h = 0; h < 3; ++h) {
          if (inPass[h] && std::any_of(pass[h].begin() + static_cast<std::ptrdiff_t>(at[h]), pass[h].end(), [&](const Listed& x) { return x.id == e.id; }))
            ++leftMidPass;
          std::erase_if(lists[h], [&](const Listed& x) { return x.id == e.id; });
        }
        break;
      case 's': started[id] = true; break;
      case 'c': {
        const int h = e.hook;
        if (!inPass[h]) {
          inPass[h] = true;
          pass[h] = lists[h];
          at[h] = 0;
        }
        const Listed* due = nextDue(h);
        ASSERT_TRUE(due) << "event " << k << ": " << e.id << " called in hook " << h << " with none due";
        ASSERT_EQ(due->id, e.id) << "event " << k << ", hook " << h;
        ++at[h];
        ++calls;
        break;
      }
      case 'm': {
        const int h = e.hook;
        if (!inPass[h]) {
          pass[h] = lists[h];
          at[h] = 0;
        }
        const Listed* missed = nextDue(h);
        ASSERT_FALSE(missed) << "event " << k << ": " << missed->id << " not called in hook " << h;
        inPass[h] = false;
        break;
      }
    }
  }
  EXPECT_GT(calls, 5000u);
  EXPECT_GT(leftMidPass, 200u) << "too few components left a pass before it reached them";
}

// Components whose Update goes idle and busy again from inside every hook, timer and routine,
// while others enable, disable, destroy (at once and at the end of the frame), add and deactivate
// them: a context where idle components leave the Update list must make exactly the calls of one
// where they stay listed and return at once, in the same order. The walk takes the enabling order
// past its wrap in one of its runs.
namespace idlewalk {
struct Call {
  char what;  // 'f' 'u' 'l' hooks (busy ones only), 's' Start, 'e' OnEnable, 'd' OnDisable, 't' timer, 'r' routine
  int id;
  bool operator==(const Call&) const = default;
};
struct World;
struct Napper : Component {
  int id = -1;
  bool busy = false;
  bool hasFixed = false, hasLate = false;
  World* w = nullptr;
  int64_t wokenInPass = -1;  // frame of a wake made by an Update call
  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Start() override;
  void FixedUpdate() override;
  void Update() override;
  void LateUpdate() override;
  Routine Loop();
  void Wake();
  void Nap();
};
struct World {
  bool idles = false;  // components say when they are idle
  std::vector<Call> calls;
  std::vector<Ref<Napper>> all;
  std::vector<Node*> nodes;
  uint32_t rng = 0;
  int actions = 0;
  bool inUpdate = false;
  int aheadWakes = 0, behindWakes = 0, wakes = 0;
  uint32_t Next(uint32_t n) {
    rng = rng * 1664525u + 1013904223u;
    return (rng >> 8) % n;
  }
  void Spawn();
  void Act(Napper& self);
};
struct WorldSlot {
  World* w = nullptr;
};
struct WithFixed : Napper {
  WithFixed() { hasFixed = true; }
};
struct WithLate : Napper {
  WithLate() { hasLate = true; }
};
struct WithBoth : Napper {
  WithBoth() { hasFixed = hasLate = true; }
};

void World::Spawn() {
  Node* n = nodes[Next(static_cast<uint32_t>(nodes.size()))];
  if (!n->activeInHierarchy() || all.size() >= 1500) return;
  const uint32_t kind = Next(4);
  Napper& c = kind == 0   ? n->AddComponent<Napper>()
              : kind == 1 ? static_cast<Napper&>(n->AddComponent<WithFixed>())
              : kind == 2 ? static_cast<Napper&>(n->AddComponent<WithLate>())
                          : static_cast<Napper&>(n->AddComponent<WithBoth>());
  c.busy = Next(2) == 0;
  if (Next(2) == 0 && !c.busy) c.Nap();  // idle before its first Update
  if (Next(4) == 0)
    c.InvokeRepeating("act", 0.01f * static_cast<float>(Next(5)), 0.02f * static_cast<float>(Next(4)), [&c] {
      c.w->calls.push_back({'t', c.id});
      c.w->Act(c);
    });
  if (Next(4) == 0 && c.isActiveAndEnabled()) c.StartRoutine(c.Loop());
}

void Napper::Awake() {
  w = context().FindService<WorldSlot>()->w;
  id = static_cast<int>(w->all.size());
  w->all.push_back(Ref<Napper>(this));
}
void Napper::OnEnable() { w->calls.push_back({'e', id}); }
void Napper::OnDisable() { w->calls.push_back({'d', id}); }
void Napper::Start() {
  w->calls.push_back({'s', id});
  w->Act(*this);
}
void Napper::FixedUpdate() {
  if (!hasFixed) return;
  w->calls.push_back({'f', id});
  w->Act(*this);
}
void Napper::Update() {
  if (!busy) {
    if (w->idles) SetUpdateIdle(true);
    return;
  }
  if (wokenInPass == context().time().frameCount) ++w->aheadWakes;
  wokenInPass = -1;
  w->calls.push_back({'u', id});
  w->inUpdate = true;
  w->Act(*this);
  w->inUpdate = false;
}
void Napper::LateUpdate() {
  if (wokenInPass == context().time().frameCount) ++w->behindWakes;
  wokenInPass = -1;
  if (!hasLate) return;
  w->calls.push_back({'l', id});
  w->Act(*this);
}
Routine Napper::Loop() {
  for (;;) {
    co_await (w->Next(3) == 0 ? WaitEndOfFrame() : NextFrame());
    w->calls.push_back({'r', id});
    w->Act(*this);
  }
}
void Napper::Wake() {
  busy = true;
  ++w->wakes;
  if (w->inUpdate && updateIdle()) wokenInPass = context().time().frameCount;
  if (w->idles) SetUpdateIdle(false);
}
void Napper::Nap() {
  busy = false;
  if (w->idles) SetUpdateIdle(true);
}

void World::Act(Napper& self) {
  if (++actions > 60) return;  // per frame
  Context& ctx = self.context();
  Napper* other = all[Next(static_cast<uint32_t>(all.size()))].get();
  if (other && other->destroyRequested()) other = nullptr;
  const uint32_t r = Next(100);
  if (r < 25) return;
  if (r < 45) {
    if (other) other->Wake();
  } else if (r < 55) {
    if (other) other->busy = false;  // idle from its next Update on
  } else if (r < 60) {
    if (other && !other->busy) other->Nap();
  } else if (r < 65) {
    self.busy = false;
  } else if (r < 74) {
    if (other) other->SetEnabled(!other->enabled());
  } else if (r < 78) {
    if (other && other != &self) ctx.DestroyImmediate(other);
  } else if (r < 82) {
    if (other) ctx.Destroy(other);
  } else if (r < 93) {
    Spawn();
  } else if (r < 97) {
    Node* n = nodes[Next(static_cast<uint32_t>(nodes.size()))];
    n->SetActive(!n->activeSelf());
  }
}
}  // namespace idlewalk

TEST(Lifecycle, IdleUpdatesMakeThePlainListsCallsOverASeededWalk) {
  using namespace idlewalk;
  struct Case {
    uint32_t seed;
    bool nearWrap;  // the enabling order starts close to its wrap, and is taken back there now and then
  };
  for (const Case& k : {Case{1, false}, Case{77, false}, Case{2024, true}}) {
    World worlds[2];
    for (int v = 0; v < 2; ++v) {
      World& w = worlds[v];
      w.idles = v == 1;
      w.rng = k.seed;
      Context ctx(Quiet());
      ctx.Service<WorldSlot>().w = &w;
      if (k.nearWrap && w.idles) ctx.SetNextHookOrderForTest(UINT32_MAX - 40);
      for (int i = 0; i < 4; ++i) w.nodes.push_back(ctx.CreateNode("n" + std::to_string(i)));
      for (int i = 0; i < 30; ++i) w.Spawn();
      for (int frame = 0; frame < 600; ++frame) {
        w.actions = 0;
        ctx.Step(frame % 3 == 0 ? 0.033f : 0.013f);
        if (frame % 10 == 9)
          for (Node* n : w.nodes) n->SetActive(true);
        const auto live = [&] { return std::count_if(w.all.begin(), w.all.end(), [](const Ref<Napper>& r) { return r && !r->destroyRequested(); }); };
        for (int tries = 0; tries < 20 && live() < 40; ++tries) w.Spawn();
        if (k.nearWrap && w.idles && frame % 50 == 25) ctx.SetNextHookOrderForTest(UINT32_MAX - 1 - static_cast<uint32_t>(frame % 30));
      }
    }
    const std::vector<Call>& plain = worlds[0].calls;
    const std::vector<Call>& idle = worlds[1].calls;
    const size_t firstDiff = static_cast<size_t>(std::mismatch(plain.begin(), plain.end(), idle.begin(), idle.end()).first - plain.begin());
    ASSERT_EQ(firstDiff, plain.size()) << "seed " << k.seed << ": the calls part at " << firstDiff << " of " << plain.size();
    EXPECT_EQ(plain.size(), idle.size()) << "seed " << k.seed;
    EXPECT_GT(std::count_if(plain.begin(), plain.end(), [](const Call& c) { return c.what == 'u'; }), 10000) << "seed " << k.seed;
    // Woken by an Update ahead of the pass (it runs in that pass) and behind it (next frame).
    EXPECT_GT(worlds[1].aheadWakes, 30) << "seed " << k.seed;
    EXPECT_GT(worlds[1].behindWakes, 30) << "seed " << k.seed;
    EXPECT_GT(worlds[1].wakes, 1500) << "seed " << k.seed;
  }
}

TEST(FixedStep, CatchUpIsBounded) {
  Context ctx(Quiet());
  struct F : Component {
    int n = 0;
    void FixedUpdate() override { ++n; }
  };
  auto& f = ctx.CreateNode("f")->AddComponent<F>();
  ctx.Step(0.0f);  // Start
  ctx.Step(0.1f);
  EXPECT_EQ(f.n, 5);
  ctx.Step(10.0f);  // a long stall
  EXPECT_EQ(f.n, 5 + ctx.time().maxFixedStepsPerFrame);
}

TEST(Transform, ReparentKeepsWorldOrLocalPose) {
  Context ctx(Quiet());
  Node* p = ctx.CreateNode("p");
  p->SetPosition({10, 0, 0});
  p->SetRotation(Quaternion::Euler(0, 90, 0));
  Node* c = ctx.CreateNode("c");
  c->SetPosition({10, 0, 5});
  c->SetParent(p, true);
  EXPECT_EQ(c->position(), Vector3(10, 0, 5));
  EXPECT_EQ(p->TransformPoint(c->localPosition()), c->position());
  Node* d = ctx.CreateNode("d");
  d->SetLocalPosition({0, 0, 1});
  d->SetParent(p, false);
  EXPECT_EQ(d->localPosition(), Vector3(0, 0, 1));
  EXPECT_EQ(d->position(), Vector3(11, 0, 0));  // forward of a 90° yaw is +x
  EXPECT_EQ(d->siblingIndex(), 1);
  d->SetAsFirstSibling();
  EXPECT_EQ(p->child(0), d);
}

// Roots that leave (pooled nodes going under the pool's root, destroyed ones) leave the others in
// their order, wherever they stood and however many leave; roots that come back go last.
TEST(Transform, RootsKeepTheirOrderAsOthersLeaveAndComeBack) {
  Context ctx(Quiet());
  Scene* scene = ctx.scenes().activeScene();
  const size_t before = scene->rootCount();
  Node* holder = ctx.CreateNode("holder");
  std::vector<Node*> roots;
  for (int i = 0; i < 100; ++i) roots.push_back(ctx.CreateNode("r" + std::to_string(i)));
  auto names = [&] {
    std::string s;
    for (Node* n : scene->GetRootNodes())
      if (n->name() != "holder") s += n->name() + " ";
    return s;
  };
  // Every third leaves, from the front, the back and the middle alike.
  std::string expect;
  for (int i = 0; i < 100; ++i) {
    if (i % 3 == 0)
      roots[static_cast<size_t>(i)]->SetParent(holder, false);
    else
      expect += "r" + std::to_string(i) + " ";
  }
  ctx.DestroyImmediate(roots[98]);
  expect.erase(expect.find("r98 "), 4);
  EXPECT_EQ(names(), expect);
  EXPECT_EQ(scene->rootCount(), before + 1 + 100 - 34 - 1);
  EXPECT_EQ(roots[1]->siblingIndex(), static_cast<int>(before) + 1);
  EXPECT_EQ(roots[2]->siblingIndex(), static_cast<int>(before) + 2);
  EXPECT_EQ(roots[97]->siblingIndex(), static_cast<int>(scene->rootCount()) - 1);

  // Back to the root list: after the others, in the order they came.
  roots[30]->SetParent(nullptr, false);
  roots[0]->SetParent(nullptr, false);
  expect += "r30 r0 ";
  EXPECT_EQ(names(), expect);
  roots[0]->SetAsFirstSibling();
  EXPECT_EQ(scene->GetRootNodes().front(), roots[0]);
  EXPECT_EQ(roots[0]->siblingIndex(), 0);

  // All of them leave and come back: the list holds just them again, in their new order.
  for (Node* n : scene->GetRootNodes())
    if (n != holder) n->SetParent(holder, false);
  EXPECT_EQ(scene->rootCount(), before + 1);
  for (size_t i = 0; i < holder->childCount();) holder->child(i)->SetParent(nullptr, false);
  EXPECT_EQ(scene->rootCount(), before + 1 + 99);
  EXPECT_EQ(holder->childCount(), 0u);
  // A few leave again (holes for the context's teardown to step over): the rest keep their order
  // and their sibling indices count only those left.
  std::vector<Node*> left;
  for (Node* n : scene->GetRootNodes())
    if (n->name() < "r10" || n->name() >= "r20" || n->name().size() != 3) left.push_back(n);
  for (int i = 10; i < 20; ++i) roots[static_cast<size_t>(i)]->SetParent(holder, false);
  EXPECT_EQ(scene->GetRootNodes(), left);
  for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i]->siblingIndex(), static_cast<int>(i));
}
