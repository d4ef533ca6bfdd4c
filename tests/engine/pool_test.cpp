/*
 * Drives the node pool through a live context: nodes are spawned from two templates, despawned at
 * once or after a delay, and spawned again. A recording component on those nodes writes its
 * callbacks to a log kept as a context service, and the fixture reads that same log, so tests can
 * check which callbacks ran and in what order. Delays are measured by stepping the context in
 * fixed slices. Many checks rest on pointer identity, so they depend on which nodes are available
 * at that moment; an extra spawn or despawn in the middle of a test changes what follows.
 */
#include "engine/pool/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace engine {
namespace {

// What the probes saw, per context.
struct ProbeLog {
  std::vector<std::string> lines;
  void Add(std::string s) { lines.push_back(std::move(s)); }
};

// A pooled component in the way bullets are written: per-life state reset when enabled, a named
// delayed call, a repeating call and a routine.
class Probe : public Component, public IPoolable {
 public:
  int hits = 0;
  int ticks = 0;
  int routineSteps = 0;
  Vector3 enabledAt;
  Node* enabledParent = nullptr;

  void Awake() override { Log("Awake"); }
  void OnEnable() override {
    // Reset here so that a reused node starts clean; ticks and routineSteps are left alone, which
    // lets a test compare their totals across two lives.
    hits = 0;
    // Captured at enabling, so a test can tell a node placed beforehand from one moved afterwards.
    enabledAt = node().position();
    enabledParent = node().parent();
    Log("OnEnable");
  }
  void OnDisable() override { Log("OnDisable"); }
  void OnSpawned() override { Log("OnSpawned"); }
  void OnDespawned() override { Log("OnDespawned"); }

  // Called by the tests that want timers, not from OnEnable, so a respawned probe has nothing
  // running unless it is armed again. The delayed call only logs; it does not return the node.
  void Arm() {
    Invoke("AutoReturn", 1.0f, [this] { Log("AutoReturn"); });
    InvokeRepeating("Tick", 0.1f, 0.1f, [this] { ++ticks; });
    StartRoutine(Count());
  }

 private:
  // Never finishes by itself, so it stops only when something outside stops it. The count follows
  // the wait, so it stays 0 until the first 0.1 s has passed.
  Routine Count() {
    for (;;) {
      co_await WaitSeconds(0.1f);
      ++routineSteps;
    }
  }
  // Prefixes the node's current name, giving lines such as "Bullet.OnEnable" that the tests
  // compare literally.
  void Log(const char* what) { context().Service<ProbeLog>().Add(node().name() + "." + what); }
};

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : ctx_(Quiet()) {}
  void SetUp() override {
    // A template built in code, with a child node and no rotation or scale of its own.
    ctx_.templates().Add("Bullet", [](Node& root) {
      root.AddComponent<Probe>();
      ctx_of(root).CreateNode("Trail", &root);
    });
    // The JSON template below names its component by this string, so the two must match.
    ctx_.componentTypes().Register<Probe>("Probe");
    // Rotation and scale differ from the defaults, so a root reset to the template's values can be
    // told from one reset to identity.
    ctx_.templates().Add("Fx", Json::parse(R"({ "name": "Fx", "rotation": [0, 90, 0], "scale": [2, 2, 2],
                                                "components": [ { "type": "Probe" } ] })"));
  }
  static Context& ctx_of(Node& n) { return n.context(); }
  Pool& pool() { return ctx_.Service<Pool>(); }
  std::vector<std::string>& lines() { return ctx_.Service<ProbeLog>().lines; }
  // Steps in slices of 0.05 s. The half-slice margin keeps rounding in the summed t from adding or
  // losing a step: 0.5 gives 10 steps, since t = 0.45 passes (0.475 < 0.5) and t = 0.5 does not.
  void StepFor(float seconds) {
    for (float t = 0; t + 0.025f < seconds; t += 0.05f) ctx_.Step(0.05f);
  }
  int Errors() { return ctx_.logger().Count(LogType::Error); }

  Context ctx_;
};

TEST_F(PoolTest, SpawnPlacesTheNodeBeforeItsEnablingStep) {
  Node* holder = ctx_.CreateNode("Holder");
  // The holder is moved and turned so that a position or rotation wrongly taken as local to the
  // parent would give a different world value.
  holder->SetPosition({100, 0, 0});
  holder->SetRotation(Quaternion::Euler(0, 45, 0));
  const Quaternion turn = Quaternion::Euler(0, 90, 0);
  int calls = 0;
  auto spawn = [&](Node* parent, const char* what) {
    SCOPED_TRACE(what);
    lines().clear();
    // Each call uses another x (3, 4, 5, 6), so a reused node still at its old place fails the
    // check.
    Vector3 at{3.0f + static_cast<float>(calls++), 0, 4};
    Node* n = pool().Spawn("Bullet", at, turn, parent);
    EXPECT_NE(n, nullptr);
    // A plain return is used because the ASSERT macros return no value and cannot stand in a
    // lambda that returns a node.
    if (!n) return n;
    auto* p = n->GetComponent<Probe>();
    EXPECT_EQ(p->enabledAt, at) << "OnEnable already saw the world position";
    EXPECT_EQ(p->enabledParent, parent);
    EXPECT_EQ(n->position(), at);
    EXPECT_EQ(n->rotation(), turn);
    EXPECT_TRUE(n->activeInHierarchy());
    // A first life also logs Awake, so the count is a lower bound and the last two lines are
    // looked at from the end.
    EXPECT_GE(lines().size(), 2u);
    if (lines().size() >= 2) {
      EXPECT_EQ(lines()[lines().size() - 2], "Bullet.OnEnable");
      EXPECT_EQ(lines().back(), "Bullet.OnSpawned") << "the pool's callback comes after enabling";
    }
    return n;
  };

  ASSERT_EQ(pool().Prewarm("Bullet", 1), 1);
  EXPECT_TRUE(lines().empty()) << "a prewarmed node does not wake";
  Node* a = spawn(nullptr, "prewarmed");
  EXPECT_EQ(lines().front(), "Bullet.Awake") << "it wakes when first handed out";
  Node* b = spawn(holder, "fresh");
  // The single prewarmed node is already out, so this one had to be made.
  EXPECT_NE(a, b);
  pool().Despawn(a);
  pool().Despawn(b);
  Node* c = spawn(holder, "reused under a parent");
  Node* d = spawn(nullptr, "reused at the root");
  // Both nodes must come back, but either order of reuse is accepted.
  EXPECT_TRUE((c == a && d == b) || (c == b && d == a));
  EXPECT_EQ(Errors(), 0);
}

TEST_F(PoolTest, DespawnKeepsTheNodeAndReuseResetsIt) {
  Node* n = pool().Spawn("Fx", {1, 0, 0});
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->localScale(), Vector3(2, 2, 2));
  auto* p = n->GetComponent<Probe>();
  p->hits = 7;
  // Leaves a scale that differs from the template's 2, so the later check proves a reset.
  n->SetLocalScale({5, 5, 5});
  EXPECT_TRUE(pool().IsSpawned(n));
  EXPECT_EQ(pool().SpawnedCount("Fx"), 1);
  EXPECT_EQ(pool().TemplateOf(n), "Fx");

  lines().clear();
  EXPECT_TRUE(pool().Despawn(n));
  // The pool's callback runs first, while the component has not yet been disabled; spawning
  // mirrors this by enabling first.
  EXPECT_EQ(lines(), (std::vector<std::string>{"Fx.OnDespawned", "Fx.OnDisable"}));
  EXPECT_FALSE(n->activeInHierarchy());
  EXPECT_FALSE(n->destroyRequested());
  EXPECT_FALSE(pool().IsSpawned(n));
  EXPECT_EQ(pool().SpawnedCount("Fx"), 0);
  EXPECT_EQ(pool().AvailableCount("Fx"), 1);
  EXPECT_FALSE(pool().Despawn(n)) << "already back";
  ctx_.Step(0.05f);
  EXPECT_EQ(ctx_.FindNode("Fx"), nullptr) << "kept out of the scene's roots";

  Node* again = pool().Spawn("Fx", {2, 0, 0});
  EXPECT_EQ(again, n) << "the same node is handed out again";
  EXPECT_EQ(p->hits, 0) << "its enabling step reset it";
  EXPECT_EQ(again->localScale(), Vector3(2, 2, 2)) << "the template's root scale again";
  EXPECT_EQ(again->parent(), nullptr);
  EXPECT_EQ(ctx_.FindNode("Fx"), again);
  EXPECT_EQ(pool().AvailableCount("Fx"), 0);
  EXPECT_EQ(pool().TemplateRotation("Fx"), Quaternion::Euler(0, 90, 0));
  // No "Bullet" has been spawned in this test, so the answer cannot depend on a node being out.
  EXPECT_EQ(pool().TemplateScale("Bullet"), Vector3::one());
}

TEST_F(PoolTest, DespawnCancelsDelayedCallsAndRoutines) {
  Node* n = pool().Spawn("Bullet", {});
  auto* p = n->GetComponent<Probe>();
  p->Arm();
  // Half a second lets the repeating call and the routine run, while the one-second call is still
  // waiting when the node goes back.
  StepFor(0.5f);
  EXPECT_GT(p->ticks, 0);
  EXPECT_GT(p->routineSteps, 0);
  int ticks = p->ticks, steps = p->routineSteps;
  pool().Despawn(n);
  EXPECT_FALSE(p->IsInvoking());
  // Runs well past the one-second mark, so a delayed call that survived would have logged by now.
  StepFor(2.0f);
  EXPECT_EQ(p->ticks, ticks);
  EXPECT_EQ(p->routineSteps, steps);
  for (auto& l : lines()) EXPECT_NE(l, "Bullet.AutoReturn");
  // Spawned again, nothing of the last life comes back.
  pool().Spawn("Bullet", {});
  // The probe is not armed in this second life, so any new tick could only come from the first.
  StepFor(2.0f);
  EXPECT_EQ(p->ticks, ticks);
  EXPECT_EQ(ctx_.pendingTimerCount(), 0u);
}

TEST_F(PoolTest, DelayedDespawnAndWhatCancelsIt) {
  // Plain: back after the delay, on the game clock.
  Node* a = pool().Spawn("Bullet", {});
  EXPECT_TRUE(pool().Despawn(a, 1.0f));
  EXPECT_TRUE(pool().IsDespawnPending(a));
  // 18 steps make 0.9 s, just short of the delay; the 4 steps below bring it to 1.1 s, just past
  // it.
  StepFor(0.9f);
  EXPECT_TRUE(pool().IsSpawned(a));
  StepFor(0.2f);
  EXPECT_FALSE(pool().IsSpawned(a));
  EXPECT_FALSE(pool().IsDespawnPending(a));

  // An earlier despawn cancels it; respawned in between, the stale call must not take it back.
  Node* b = pool().Spawn("Bullet", {});
  // The same pointer must come back for this to test anything: a stale call aimed at the old life
  // would now hit the new one.
  EXPECT_EQ(b, a);
  pool().Despawn(b, 1.0f);
  StepFor(0.5f);
  EXPECT_TRUE(pool().Despawn(b));
  EXPECT_FALSE(pool().IsDespawnPending(b));
  Node* c = pool().Spawn("Bullet", {});
  ASSERT_EQ(c, b);
  // With the 0.5 s above, this passes the moment the cancelled call was due.
  StepFor(1.0f);
  EXPECT_TRUE(pool().IsSpawned(c)) << "the cancelled delayed despawn did nothing";

  // A second delayed despawn replaces the first.
  pool().Despawn(c, 0.2f);
  pool().Despawn(c, 1.0f);
  // Past the first delay of 0.2 s but short of the second of 1 s; the next 0.6 s brings the total
  // to 1.1 s.
  StepFor(0.5f);
  EXPECT_TRUE(pool().IsSpawned(c));
  StepFor(0.6f);
  EXPECT_FALSE(pool().IsSpawned(c));

  // No delay: at once. Not spawned: refused.
  Node* d = pool().Spawn("Bullet", {});
  EXPECT_TRUE(pool().Despawn(d, 0));
  EXPECT_FALSE(pool().IsSpawned(d));
  EXPECT_FALSE(pool().Despawn(d, 1.0f));
  EXPECT_EQ(Errors(), 0);
}

TEST_F(PoolTest, PrewarmFillsTheAvailableNodes) {
  EXPECT_EQ(pool().Prewarm("Bullet", 3), 3);
  // The number is a target for what is available, not an amount to add: three are there already,
  // so none is made.
  EXPECT_EQ(pool().Prewarm("Bullet", 3), 0);
  EXPECT_EQ(pool().AvailableCount("Bullet"), 3);
  EXPECT_EQ(pool().SpawnedCount("Bullet"), 0);
  // Taken after prewarming, so the three spawns below must leave it unchanged.
  size_t objects = ctx_.liveObjectCount();
  std::vector<Node*> out;
  for (int i = 0; i < 3; ++i) out.push_back(pool().Spawn("Bullet", {}));
  EXPECT_EQ(ctx_.liveObjectCount(), objects) << "nothing new was made";
  EXPECT_EQ(pool().SpawnedCount("Bullet"), 3);
  // The stock of three is used up, so a fourth spawn has to make a node.
  pool().Spawn("Bullet", {});
  EXPECT_EQ(pool().SpawnedCount("Bullet"), 4);
  pool().Trim("Bullet");
  EXPECT_EQ(pool().SpawnedCount("Bullet"), 4) << "trimming drops only what is available";
}

TEST_F(PoolTest, BadCallsAreNeutral) {
  int before = Errors();
  EXPECT_EQ(pool().Spawn("Nope", {}), nullptr);
  // Exactly one error is expected for an unknown template, and the caller gets null.
  EXPECT_EQ(Errors(), before + 1);
  EXPECT_EQ(pool().Prewarm("Nope", 2), 0);
  EXPECT_FALSE(pool().Despawn(nullptr));
  EXPECT_FALSE(pool().Despawn(nullptr, 1.0f));
  EXPECT_EQ(pool().SpawnedCount("Nope"), 0);

  // A node the pool never made: taken in when it bears a pooled template's name...
  Node* placed = ctx_.CreateNode("Bullet");
  placed->AddComponent<Probe>();
  EXPECT_TRUE(pool().Despawn(placed));
  EXPECT_FALSE(placed->activeInHierarchy());
  EXPECT_EQ(pool().AvailableCount("Bullet"), 1);
  EXPECT_EQ(pool().Spawn("Bullet", {}), placed);
  // ...else switched off with a warning.
  int warnings = ctx_.logger().Count(LogType::Warning);
  Node* stray = ctx_.CreateNode("Stray");
  // False means the pool did not keep the node, even though it has been switched off.
  EXPECT_FALSE(pool().Despawn(stray));
  EXPECT_FALSE(stray->activeSelf());
  EXPECT_EQ(ctx_.logger().Count(LogType::Warning), warnings + 1);

  // A spawned node destroyed by someone else just leaves the pool.
  Node* gone = pool().Spawn("Bullet", {});
  pool().Despawn(gone, 1.0f);
  ctx_.Destroy(gone);
  // The one left is the adopted node spawned again above; the destroyed one stops counting without
  // a step in between.
  EXPECT_EQ(pool().SpawnedCount("Bullet"), 1);
  StepFor(1.5f);  // its delayed despawn finds nothing
  EXPECT_EQ(pool().SpawnedCount("Bullet"), 1);
  EXPECT_EQ(pool().AvailableCount("Bullet"), 0);
}

// What a level makes from templates itself (items scattered under the template's own node name,
// pieces placed in its scene under names of their own, renamed ones) goes back to its template's
// pool though the pool never made one, and comes out of it again; a node built otherwise still
// warns.
TEST_F(PoolTest, ANodeInstantiatedFromATemplateIsTakenInByThatTemplatesPoolWhateverItsName) {
  // The template's key differs from its node's name, so a lookup by node name alone would miss
  // this pool.
  ctx_.templates().Add("Items/Gem", Json::parse(R"({ "name": "Gem", "components": [ { "type": "Probe" } ] })"));
  LoadScope scope(ctx_, "level");
  Node* level = ctx_.InstantiateTree(Json::parse(R"({ "name": "Items", "children": [
                                                   { "name": "Gem_A", "template": "Items/Gem" },
                                                   { "name": "Shot_A", "template": "Bullet" } ] })"),
                                     scope, nullptr);
  ASSERT_NE(level, nullptr);
  Node* renamed = ctx_.Instantiate("Items/Gem");
  renamed->SetName("Gem (picked)");
  struct Case {
    const char* what;
    Node* node;
    const char* pool;
  };
  const Case cases[] = {{"scattered under the template's node name", ctx_.Instantiate("Items/Gem", {1, 0, 0}), "Items/Gem"},
                        {"placed by the level's scene", level->Find("Gem_A"), "Items/Gem"},
                        {"renamed", renamed, "Items/Gem"},
                        {"placed from a built template", level->Find("Shot_A"), "Bullet"}};
  const int warnings = ctx_.logger().Count(LogType::Warning);
  std::vector<Node*> taken;
  for (const Case& c : cases) {
    ASSERT_NE(c.node, nullptr) << c.what;
    // The node carries its template's key even after a rename, and that key is the pool it must
    // land in.
    EXPECT_EQ(c.node->templateName(), c.pool) << c.what;
    const int before = pool().AvailableCount(c.pool);
    EXPECT_TRUE(pool().Despawn(c.node)) << c.what;
    EXPECT_FALSE(c.node->activeInHierarchy()) << c.what;
    EXPECT_EQ(pool().AvailableCount(c.pool), before + 1) << c.what;
    // Only these are spawned again below; the one from the built template belongs to another pool.
    if (std::string(c.pool) == "Items/Gem") taken.push_back(c.node);
  }
  EXPECT_EQ(ctx_.logger().Count(LogType::Warning), warnings);
  const size_t objects = ctx_.liveObjectCount();
  std::vector<Node*> handedOut;
  for (size_t i = 0; i < taken.size(); ++i) handedOut.push_back(pool().Spawn("Items/Gem", {}));
  // Sorted on both sides because the order of handing out does not matter here, only that the set
  // is the same.
  std::sort(taken.begin(), taken.end());
  std::sort(handedOut.begin(), handedOut.end());
  EXPECT_EQ(handedOut, taken);
  EXPECT_EQ(ctx_.liveObjectCount(), objects) << "nothing new was made";

  // Built in code under the level, bearing no pooled name: not the pool's to take.
  Node* stray = ctx_.CreateNode("Gem_B", level);
  EXPECT_FALSE(pool().Despawn(stray));
  EXPECT_FALSE(stray->activeSelf());
  EXPECT_EQ(ctx_.logger().Count(LogType::Warning), warnings + 1);
}

TEST_F(PoolTest, PooledChildrenGoBackToTheirOwnPools) {
  Node* outline = pool().Spawn("Fx", {});
  Node* entry = pool().Spawn("Bullet", {1, 0, 0}, {}, outline);
  ASSERT_EQ(entry->parent(), outline);
  // Only the parent is despawned; the child must find its own way back.
  pool().Despawn(outline);
  EXPECT_FALSE(pool().IsSpawned(entry));
  EXPECT_EQ(pool().AvailableCount("Bullet"), 1);
  Node* again = pool().Spawn("Fx", {});
  ASSERT_EQ(again, outline);
  // Had the child stayed attached, one node would be available in its own pool and live under this
  // parent at once.
  EXPECT_EQ(again->Find("Bullet"), nullptr) << "no stale child comes back with it";
}

TEST_F(PoolTest, ASceneLoadClearsThePool) {
  ctx_.scenes().Register("Level", [](Context&, Scene&) {});
  // A Ref turns false when its node is destroyed, which a raw pointer could not show.
  Ref<Node> spawned(pool().Spawn("Bullet", {}));
  // Leaves nodes both out and available, so the load has to clear both kinds.
  pool().Prewarm("Bullet", 2);
  ASSERT_TRUE(ctx_.scenes().LoadScene("Level"));
  EXPECT_FALSE(spawned);
  EXPECT_EQ(pool().SpawnedCount("Bullet"), 0);
  EXPECT_EQ(pool().AvailableCount("Bullet"), 0);
  // The pool must still work after being cleared, with a fresh node and then reuse of it.
  Node* m = pool().Spawn("Bullet", {});
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(pool().Despawn(m));
  EXPECT_EQ(pool().Spawn("Bullet", {}), m);
  EXPECT_EQ(Errors(), 0);
}

}  // namespace
}  // namespace engine
