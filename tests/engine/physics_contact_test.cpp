#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/physics/physics_world.h"

namespace engine {
namespace {

using Log = std::vector<std::string>;

// Writes "<own node> <event> <other node>" for every contact callback.
struct Recorder : Component {
  Log* log = nullptr;
  Collision last;
  void Put(const char* what, const Collider& other) { log->push_back(node().name() + " " + what + " " + other.node().name()); }
  void OnTriggerEnter(Collider& o) override { Put("enter", o); }
  void OnTriggerStay(Collider& o) override { Put("stay", o); }
  void OnTriggerExit(Collider& o) override { Put("exit", o); }
  void OnCollisionEnter(Collision& c) override {
    last = c;
    Put("hit", *c.collider);
  }
  void OnCollisionExit(Collision& c) override { Put("part", *c.collider); }
};

class PhysicsContacts : public ::testing::Test {
 protected:
  PhysicsContacts() : ctx_(Options()), scope_(ctx_), world_(ctx_.Service<PhysicsWorld>()) {}
  static Context::Options Options() {
    Context::Options o;
    o.consoleLog = false;
    return o;
  }
  Node* Make(const char* name, Vector3 p, float r, bool trigger, bool body) {
    Node* n = ctx_.CreateNode(name);
    n->SetPosition(p);
    auto& c = n->AddComponent<SphereCollider>();
    c.SetRadius(r);
    c.SetIsTrigger(trigger);
    if (body) n->AddComponent<Rigidbody>();
    n->AddComponent<Recorder>().log = &log_;
    return n;
  }
  void FixedStep() { ctx_.Step(ctx_.time().fixedDeltaTime); }
  Log Take() { return std::exchange(log_, {}); }

  Context ctx_;
  Context::Scope scope_;
  PhysicsWorld& world_;
  Log log_;
};

TEST_F(PhysicsContacts, TriggerEnterStayExitReachBothSidesOncePerStep) {
  Make("grass", {0, 0, 0}, 1, true, false);
  Node* role = Make("role", {5, 0, 0}, 0.5f, false, true);
  FixedStep();
  EXPECT_TRUE(Take().empty());

  role->SetPosition({1.2f, 0, 0});
  FixedStep();
  EXPECT_EQ(Take(), (Log{"grass enter role", "role enter grass"}));
  FixedStep();
  EXPECT_EQ(Take(), (Log{"grass stay role", "role stay grass"}));
  // Several frames without a fixed step: nothing; a long frame with two steps: two stays.
  ctx_.Step(0.005f);
  EXPECT_TRUE(Take().empty());
  ctx_.Step(0.04f);
  EXPECT_EQ(Take().size(), 4u);

  role->SetPosition({1.6f, 0, 0});
  FixedStep();
  EXPECT_EQ(Take(), (Log{"grass exit role", "role exit grass"}));
  FixedStep();
  EXPECT_TRUE(Take().empty());
  EXPECT_EQ(world_.contactPairCount(), 0u);
}

TEST_F(PhysicsContacts, ExitsComeBeforeEntersAndPairsGoInCreationOrder) {
  Make("a", {0, 0, 0}, 1, true, false);
  Make("b", {10, 0, 0}, 1, true, false);
  Make("c", {10, 0, 1}, 1, true, false);
  Node* role = Make("role", {0, 0, 0}, 0.5f, false, true);
  FixedStep();
  Take();
  role->SetPosition({10, 0, 0.5f});  // out of a, into b and c in one step
  FixedStep();
  EXPECT_EQ(Take(), (Log{"a exit role", "role exit a", "b enter role", "role enter b", "c enter role",
                         "role enter c"}));
}

TEST_F(PhysicsContacts, ContactsNeedABodyAndFollowTheLayerMatrix) {
  // Two overlapping static volumes never pair.
  Make("x", {0, 0, 0}, 1, true, false);
  Make("y", {0.5f, 0, 0}, 1, true, false);
  FixedStep();
  EXPECT_TRUE(Take().empty());

  // Two colliders of one body never pair with each other; the child's contacts also reach the body's node.
  Node* body = Make("body", {20, 0, 0}, 0.5f, false, true);
  Node* part = ctx_.CreateNode("part", body);
  part->AddComponent<SphereCollider>().SetIsTrigger(true);
  part->AddComponent<Recorder>().log = &log_;
  FixedStep();
  EXPECT_TRUE(Take().empty());
  body->SetPosition({0, 0, 3});
  part->SetLocalPosition({0, 0, -2.5f});  // the part reaches x and y, the body itself does not
  FixedStep();
  EXPECT_EQ(Take(), (Log{"x enter part", "part enter x", "body enter x", "y enter part", "part enter y",
                         "body enter y"}));

  // Ignoring the layer pair ends the contacts and keeps them off.
  int role = ctx_.layers().NameToLayer("Role");
  part->SetLayer(role);
  world_.IgnoreLayerCollision(role, 0);
  EXPECT_TRUE(world_.GetIgnoreLayerCollision(0, role));
  FixedStep();
  FixedStep();
  for (const auto& line : Take()) EXPECT_EQ(line.find("enter"), std::string::npos) << line;
  world_.IgnoreLayerCollision(role, 0, false);
  FixedStep();
  EXPECT_EQ(Take().size(), 6u);  // entered again
}

// Layers that ignore themselves (bullets) sit apart from the others: they still meet every other
// layer whichever side moves or rests, and each other again once the matrix lets them.
TEST_F(PhysicsContacts, LayersThatIgnoreThemselvesStillMeetTheOthers) {
  constexpr int kShot = 9, kShell = 10;
  world_.IgnoreLayerCollision(kShot, kShot);
  world_.IgnoreLayerCollision(kShell, kShell);  // meets kShot
  auto on = [](Node* n, int layer) {
    n->SetLayer(layer);
    return n;
  };
  Make("wall", {0, 0, 0}, 1, false, false);
  Node* a = on(Make("a", {5, 0, 0}, 0.2f, true, true), kShot);
  Node* b = on(Make("b", {5, 0, 0}, 0.2f, true, true), kShot);
  Node* shell = on(Make("shell", {-5, 0, 0}, 0.2f, true, true), kShell);
  FixedStep();
  EXPECT_TRUE(Take().empty());  // a and b overlap, on a layer that ignores itself

  a->SetPosition({1.1f, 0, 0});
  FixedStep();
  EXPECT_EQ(Take(), (Log{"wall enter a", "a enter wall"}));
  for (int i = 0; i < 3; ++i) FixedStep();  // both at rest: the pair stays
  EXPECT_EQ(Take(), (Log{"wall stay a", "a stay wall", "wall stay a", "a stay wall", "wall stay a", "a stay wall"}));

  b->SetPosition({1.1f, 0, 0});
  shell->SetPosition({1.1f, 0, 0});
  FixedStep();
  EXPECT_EQ(Take(), (Log{"wall enter b", "b enter wall", "wall enter shell", "shell enter wall", "a enter shell",
                         "shell enter a", "b enter shell", "shell enter b", "wall stay a", "a stay wall"}));

  // A body moving onto resting shots.
  for (int i = 0; i < 3; ++i) FixedStep();
  Take();
  Node* role = Make("role", {9, 0, 0}, 0.3f, true, true);
  FixedStep();
  role->SetPosition({1.2f, 0, 0});
  FixedStep();
  Log got = Take();
  for (const char* want : {"role enter wall", "role enter a", "role enter b", "role enter shell"})
    EXPECT_EQ(std::count(got.begin(), got.end(), want), 1) << want;

  // Letting the layer meet itself pairs the shots.
  world_.IgnoreLayerCollision(kShot, kShot, false);
  FixedStep();
  got = Take();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], "a enter b");

  // Queries see them all.
  RaycastHit hits[8];
  EXPECT_EQ(world_.RaycastAll(Ray({1.1f, 5, 0}, {0, -1, 0}), hits, 10, PhysicsWorld::kAllLayers), 4);  // a, b, shell, role
  Collider* found[8];
  EXPECT_EQ(world_.OverlapSphere({1.1f, 0, 0}, 0.1f, found, 1 << kShot), 2);
}

TEST_F(PhysicsContacts, SwitchedOffCollidersLeaveWithoutExit) {
  Make("trap", {0, 0, 0}, 1, true, false);
  Node* a = Make("a", {0.5f, 0, 0}, 0.3f, false, true);
  Node* b = Make("b", {-0.5f, 0, 0}, 0.3f, false, true);
  Node* c = Make("c", {0, 0, 0.5f}, 0.3f, false, true);
  FixedStep();
  EXPECT_EQ(Take().size(), 6u);

  a->GetComponent<SphereCollider>()->SetEnabled(false);  // disabled
  b->SetActive(false);                                    // taken back by a pool
  ctx_.Destroy(c);                                        // destroyed
  FixedStep();
  FixedStep();
  for (const auto& line : Take()) EXPECT_EQ(line.find("exit"), std::string::npos) << line;
  EXPECT_EQ(world_.contactPairCount(), 0u);

  // Back on while inside: a fresh enter. Spawned elsewhere by the pool: no contact at all.
  a->GetComponent<SphereCollider>()->SetEnabled(true);
  b->SetPosition({8, 0, 0});
  b->SetActive(true);
  FixedStep();
  EXPECT_EQ(Take(), (Log{"trap enter a", "a enter trap"}));
}

// Stays skip the components without a handler of their own, and only those: a handler next to
// one, on either side, and one added during a contact, hears every stay; enters and exits reach all.
TEST_F(PhysicsContacts, StaysReachTheComponentsThatHandleThem) {
  struct EntersOnly : Component {
    Log* log = nullptr;
    void OnTriggerEnter(Collider& o) override { log->push_back(node().name() + " quiet enter " + o.node().name()); }
    void OnTriggerExit(Collider& o) override { log->push_back(node().name() + " quiet exit " + o.node().name()); }
  };
  Node* grass = ctx_.CreateNode("grass");
  grass->AddComponent<SphereCollider>().SetIsTrigger(true);
  grass->AddComponent<EntersOnly>().log = &log_;
  Node* role = ctx_.CreateNode("role");
  role->SetPosition({5, 0, 0});
  role->AddComponent<SphereCollider>().SetRadius(0.5f);
  role->AddComponent<Rigidbody>();
  role->AddComponent<EntersOnly>().log = &log_;
  role->AddComponent<Recorder>().log = &log_;
  FixedStep();
  role->SetPosition({1, 0, 0});
  FixedStep();
  EXPECT_EQ(Take(), (Log{"grass quiet enter role", "role quiet enter grass", "role enter grass"}));
  for (int i = 0; i < 3; ++i) {
    FixedStep();
    EXPECT_EQ(Take(), (Log{"role stay grass"}));
  }
  grass->AddComponent<Recorder>().log = &log_;
  FixedStep();
  EXPECT_EQ(Take(), (Log{"grass stay role", "role stay grass"}));
  FixedStep();
  EXPECT_EQ(Take(), (Log{"grass stay role", "role stay grass"}));
  role->SetPosition({5, 0, 0});
  FixedStep();
  EXPECT_EQ(Take(), (Log{"grass quiet exit role", "grass exit role", "role quiet exit grass", "role exit grass"}));
}

// A node whose components have all shown they have no stay handler is passed over, yet one that
// comes to hold a handler mid-contact hears the very next stay: added, kept while disabled (as
// every contact callback is), until it is destroyed, and again when another one is added.
TEST_F(PhysicsContacts, StaysFollowHandlersAddedAndRemovedMidContact) {
  struct EntersOnly : Component {
    void OnTriggerEnter(Collider&) override {}
  };
  Node* grass = ctx_.CreateNode("grass");
  grass->AddComponent<SphereCollider>().SetIsTrigger(true);
  grass->AddComponent<EntersOnly>();
  Node* role = ctx_.CreateNode("role");
  role->SetPosition({5, 0, 0});
  role->AddComponent<SphereCollider>().SetRadius(0.5f);
  role->AddComponent<Rigidbody>();
  role->AddComponent<EntersOnly>();
  EXPECT_TRUE(grass->mayHearTrigger(1));
  FixedStep();
  role->SetPosition({1, 0, 0});
  FixedStep();
  FixedStep();  // the first stay runs every base handler
  EXPECT_FALSE(grass->mayHearTrigger(1));
  EXPECT_FALSE(role->mayHearTrigger(1));
  EXPECT_TRUE(grass->mayHearTrigger(0));

  Recorder& late = grass->AddComponent<Recorder>();
  late.log = &log_;
  FixedStep();
  EXPECT_EQ(Take(), (Log{"grass stay role"}));
  late.SetEnabled(false);
  FixedStep();
  EXPECT_EQ(Take(), (Log{"grass stay role"}));
  late.SetEnabled(true);
  ctx_.Destroy(&late);
  FixedStep();
  EXPECT_TRUE(Take().empty());
  EXPECT_FALSE(grass->mayHearTrigger(1)) << "a removed handler leaves the node quiet again";

  Recorder& second = role->AddComponent<Recorder>();
  second.log = &log_;
  Recorder& third = grass->AddComponent<Recorder>();
  third.log = &log_;
  ctx_.DestroyImmediate(&third);
  FixedStep();
  EXPECT_EQ(Take(), (Log{"role stay grass"}));
  role->SetPosition({5, 0, 0});
  FixedStep();
  EXPECT_EQ(Take(), (Log{"role exit grass"}));
}

// A step that keeps every pair raises only stays, and a stay reaches the body's node above a
// quiet collider, and a handler that an earlier stay of the same step added.
TEST_F(PhysicsContacts, StaysOfAStepThatKeepsItsPairsReachBodiesAndHandlersAddedMidStep) {
  struct Quiet : Component {
    void OnTriggerEnter(Collider&) override {}
  };
  struct Adder : Component {
    Node* onto = nullptr;
    Log* log = nullptr;
    void OnTriggerStay(Collider&) override {
      if (onto) std::exchange(onto, nullptr)->AddComponent<Recorder>().log = log;
    }
  };
  Node* first = ctx_.CreateNode("first");
  first->AddComponent<SphereCollider>().SetIsTrigger(true);
  first->AddComponent<Quiet>();
  Node* second = ctx_.CreateNode("second");
  second->SetPosition({0, 0, 0.5f});
  second->AddComponent<SphereCollider>().SetIsTrigger(true);
  second->AddComponent<Quiet>();
  // The body's node hears; the collider's own node, a child, holds nothing that does.
  Node* body = ctx_.CreateNode("body");
  body->SetPosition({5, 0, 0});
  body->AddComponent<Rigidbody>();
  Recorder& heard = body->AddComponent<Recorder>();
  heard.log = &log_;
  Node* part = ctx_.CreateNode("part", body);
  part->AddComponent<SphereCollider>().SetRadius(0.5f);
  part->AddComponent<Quiet>();
  FixedStep();
  body->SetPosition({0.5f, 0, 0});
  FixedStep();
  EXPECT_EQ(Take(), (Log{"body enter first", "body enter second"}));
  for (int i = 0; i < 3; ++i) {
    FixedStep();
    EXPECT_EQ(Take(), (Log{"body stay first", "body stay second"})) << i;
  }
  EXPECT_FALSE(first->mayHearTrigger(1));
  EXPECT_FALSE(part->mayHearTrigger(1));
  ctx_.DestroyImmediate(&heard);
  FixedStep();
  EXPECT_TRUE(Take().empty());
  Adder& adder = first->AddComponent<Adder>();
  adder.onto = second;
  adder.log = &log_;
  FixedStep();
  EXPECT_EQ(Take(), (Log{"second stay part"}));
  FixedStep();
  EXPECT_EQ(Take(), (Log{"second stay part"}));
}

// Enters and exits skip the components without a handler of their own for that kind, each kind
// on its own: a class that handles only exits still hears every exit after its base enter ran,
// handlers keep their order around silent ones on either side, and one added during a contact
// hears the exit.
TEST_F(PhysicsContacts, EntersAndExitsReachTheComponentsThatHandleThem) {
  struct Named : Component {
    Log* log = nullptr;
    const char* tag = "";
    void Put(const char* what, const Collider& o) { log->push_back(node().name() + " " + tag + " " + what + " " + o.node().name()); }
  };
  struct EntersOnly : Named {
    void OnTriggerEnter(Collider& o) override { Put("enter", o); }
  };
  struct ExitsOnly : Named {
    void OnTriggerExit(Collider& o) override { Put("exit", o); }
  };
  struct Silent : Component {};
  auto add = [&](Named& c, const char* tag) {
    c.log = &log_;
    c.tag = tag;
  };
  Node* grass = ctx_.CreateNode("grass");
  grass->AddComponent<Silent>();
  grass->AddComponent<SphereCollider>().SetIsTrigger(true);
  add(grass->AddComponent<ExitsOnly>(), "x1");
  grass->AddComponent<Silent>();
  add(grass->AddComponent<EntersOnly>(), "n1");
  Node* role = ctx_.CreateNode("role");
  role->SetPosition({5, 0, 0});
  add(role->AddComponent<EntersOnly>(), "n2");
  role->AddComponent<SphereCollider>().SetRadius(0.5f);
  role->AddComponent<Rigidbody>();
  add(role->AddComponent<ExitsOnly>(), "x2");
  role->AddComponent<Silent>();
  FixedStep();
  // Two rounds: the second runs after every base handler has told.
  for (int round = 0; round < 2; ++round) {
    role->SetPosition({1, 0, 0});
    FixedStep();
    EXPECT_EQ(Take(), (Log{"grass n1 enter role", "role n2 enter grass"})) << round;
    FixedStep();
    EXPECT_TRUE(Take().empty()) << round;
    if (round == 1) {
      add(grass->AddComponent<ExitsOnly>(), "late");
      add(role->AddComponent<EntersOnly>(), "late");
      FixedStep();
    }
    role->SetPosition({5, 0, 0});
    FixedStep();
    if (round == 0)
      EXPECT_EQ(Take(), (Log{"grass x1 exit role", "role x2 exit grass"}));
    else
      EXPECT_EQ(Take(), (Log{"grass x1 exit role", "grass late exit role", "role x2 exit grass"}));
  }
  role->SetPosition({1, 0, 0});
  FixedStep();
  EXPECT_EQ(Take(), (Log{"grass n1 enter role", "role n2 enter grass", "role late enter grass"}));
}

TEST_F(PhysicsContacts, CallbacksMayDisableCollidersMidDelivery) {
  struct Disabler : Component {
    void OnTriggerEnter(Collider& other) override { other.node().SetActive(false); }
  };
  Node* trap = Make("trap", {0, 0, 0}, 1, true, false);
  trap->AddComponent<Disabler>();
  Make("a", {0.5f, 0, 0}, 0.3f, false, true);
  Make("b", {-0.5f, 0, 0}, 0.3f, false, true);
  FixedStep();
  // The trap's recorder runs first, then the disabler switches the role off: its own side is skipped.
  EXPECT_EQ(Take(), (Log{"trap enter a", "trap enter b"}));
  FixedStep();
  EXPECT_TRUE(Take().empty());
}

TEST_F(PhysicsContacts, SolidContactsCarryTheOtherSideAndTheirPoints) {
  Node* wall = ctx_.CreateNode("wall");
  wall->AddComponent<BoxCollider>().SetSize({2, 2, 2});
  auto& wallRec = wall->AddComponent<Recorder>();
  wallRec.log = &log_;
  Node* ball = Make("ball", {3, 0, 0}, 0.5f, false, true);
  FixedStep();
  ball->SetPosition({1.4f, 0, 0});
  FixedStep();
  EXPECT_EQ(Take(), (Log{"wall hit ball", "ball hit wall"}));
  auto* ballRec = ball->GetComponent<Recorder>();
  EXPECT_EQ(ballRec->last.collider, wall->GetComponent<BoxCollider>());
  EXPECT_EQ(ballRec->last.rigidbody, nullptr);
  EXPECT_EQ(wallRec.last.rigidbody, ball->GetComponent<Rigidbody>());
  ASSERT_GE(ballRec->last.contactCount, 1);
  EXPECT_NEAR(ballRec->last.contacts[0].normal.x, 1.0f, 1e-3f);  // pushes the ball away from the wall
  EXPECT_NEAR(wallRec.last.contacts[0].normal.x, -1.0f, 1e-3f);
  EXPECT_LT(ballRec->last.contacts[0].separation, 0);
  // The ball moved 1.6 in one step of 0.02 s: towards the wall at 80 units per second.
  EXPECT_NEAR(ball->GetComponent<Rigidbody>()->velocity().x, -80.0f, 1e-2f);
  EXPECT_NEAR(ballRec->last.relativeVelocity.x, -80.0f, 1e-2f);

  ball->SetPosition({3, 0, 0});
  FixedStep();
  EXPECT_EQ(Take(), (Log{"wall part ball", "ball part wall"}));
}

// Enters in one step take each their own pair's points, whatever the pairs held or left around
// them in that step and the one before.
TEST_F(PhysicsContacts, SolidEntersInOneStepEachCarryTheirOwnPoints) {
  Node* wall = ctx_.CreateNode("wall");
  wall->AddComponent<BoxCollider>().SetSize({2, 2, 2});
  Make("trap", {0, 0, 6}, 1, true, false);
  Node* held = Make("held", {1.4f, 0, 0}, 0.5f, false, true);
  Node* gone = Make("gone", {0, -1.3f, 0}, 0.5f, false, true);
  Node* up = Make("up", {0, 4, 0}, 0.5f, false, true);
  Node* back = Make("back", {0, 0, -4}, 0.5f, false, true);
  Node* probe = Make("probe", {0, 0, 9}, 0.3f, false, true);
  FixedStep();
  EXPECT_EQ(held->GetComponent<Recorder>()->last.contactCount, 1);
  Take();
  // held stays, gone parts, up and back hit from two sides, probe enters the trap.
  gone->SetPosition({0, -4, 0});
  up->SetPosition({0, 1.4f, 0});
  back->SetPosition({0, 0, -1.3f});
  probe->SetPosition({0, 0, 6.5f});
  FixedStep();
  Log got = Take();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (Log{"back hit wall", "gone part wall", "probe enter trap", "trap enter probe", "up hit wall"}));
  struct Want {
    Node* n;
    Vector3 point, normal;
    float separation;
  };
  for (const Want& w : {Want{up, {0, 1, 0}, {0, 1, 0}, -0.1f}, Want{back, {0, 0, -1}, {0, 0, -1}, -0.2f}}) {
    const Collision& c = w.n->GetComponent<Recorder>()->last;
    ASSERT_GE(c.contactCount, 1) << w.n->name();
    for (int k = 0; k < c.contactCount; ++k) {
      EXPECT_NEAR(Vector3::Distance(c.contacts[k].normal, w.normal), 0, 1e-3f) << w.n->name();
      // On the wall's face or the ball's deepest point.
      EXPECT_NEAR(c.contacts[k].point.y, w.point.y, 0.22f) << w.n->name();
      EXPECT_NEAR(c.contacts[k].point.z, w.point.z, 0.22f) << w.n->name();
      EXPECT_NEAR(c.contacts[k].separation, w.separation, 0.02f) << w.n->name();
    }
  }
}

// A ball that parts from a wall by less than Bullet's breaking distance, runs off and comes back
// elsewhere enters with the new touch alone, however long its pair was kept meanwhile.
TEST_F(PhysicsContacts, AnEnterAfterPartingCarriesOnlyTheNewTouch) {
  Node* wall = ctx_.CreateNode("wall");
  wall->AddComponent<BoxCollider>().SetSize({2, 2, 2});
  Node* ball = Make("ball", {1.45f, 0, 0}, 0.5f, false, true);
  auto& rec = *ball->GetComponent<Recorder>();
  FixedStep();
  EXPECT_EQ(Take(), (Log{"ball hit wall"}));
  ball->SetPosition({1.51f, 0, 0});  // just apart: no contact, Bullet still holds the point
  FixedStep();
  EXPECT_EQ(Take(), (Log{"ball part wall"}));
  for (float x : {1.9f, 2.5f, 1.6f}) {
    ball->SetPosition({x, 0, 0});
    FixedStep();
  }
  EXPECT_TRUE(Take().empty());
  ball->SetPosition({1.45f, 0, 0.6f});
  FixedStep();
  EXPECT_EQ(Take(), (Log{"ball hit wall"}));
  ASSERT_EQ(rec.last.contactCount, 1);
  EXPECT_NEAR(rec.last.contacts[0].point.z, 0.6f, 0.02f);
  EXPECT_NEAR(rec.last.contacts[0].separation, -0.05f, 0.02f);
}

// Balls that move a little, rest for a while (their boxes go to the resting tree), jump across the
// field or fly as shots (their own tree): the pairs told by enters and exits and what an overlap
// query finds agree every step with the distances between the balls.
TEST_F(PhysicsContacts, PairsAndOverlapsFollowMovingRestingAndJumpingBalls) {
  constexpr int kShot = 9;
  world_.IgnoreLayerCollision(kShot, kShot);
  std::mt19937 rnd(11);
  std::uniform_real_distribution<float> field(-8, 8), radius(0.3f, 1.0f), step(-0.3f, 0.3f);
  struct Ball {
    Node* n;
    float r;
    bool body, trigger;
    int layer;
  };
  std::vector<Ball> balls;
  for (int i = 0; i < 40; ++i) {
    const bool body = i % 3 == 0, trigger = i % 2 == 0;
    const std::string name = "b" + std::to_string(i);
    Ball b{Make(name.c_str(), {field(rnd), 0, field(rnd)}, radius(rnd), trigger, body), 0, body, trigger,
           body && i % 4 == 0 ? kShot : 0};
    b.r = b.n->GetComponent<SphereCollider>()->radius();
    b.n->SetLayer(b.layer);
    balls.push_back(b);
  }
  // The pairs as the events told them, "a b" with a's index first.
  std::set<std::pair<int, int>> told;
  auto index = [&](const std::string& name) { return std::stoi(name.substr(1)); };
  int checked = 0;
  for (int frame = 0; frame < 150; ++frame) {
    for (size_t i = 0; i < balls.size(); ++i) {
      if (!balls[i].body) continue;
      const int phase = (frame / 10 + static_cast<int>(i)) % 4;  // moving, moving, resting, jump
      Vector3 p = balls[i].n->position();
      if (phase == 3 && frame % 10 == 0)
        p = {field(rnd), 0, field(rnd)};
      else if (phase < 2)
        p += Vector3{step(rnd), 0, step(rnd)};
      balls[i].n->SetPosition(p);
    }
    FixedStep();
    for (const std::string& line : Take()) {
      std::istringstream in(line);
      std::string self, what, other;
      in >> self >> what >> other;
      const auto key = std::pair(index(self), index(other));
      if (what == "enter" || what == "hit") told.insert(key);
      if (what == "exit" || what == "part") told.erase(key);
    }
    for (size_t i = 0; i < balls.size(); ++i) {
      for (size_t j = 0; j < balls.size(); ++j) {
        if (i == j) continue;
        const Ball &a = balls[i], &b = balls[j];
        const float gap = Vector3::Distance(a.n->position(), b.n->position()) - a.r - b.r;
        if (std::fabs(gap) < 0.03f) continue;  // at the touching distance either answer is right
        const bool meet = (a.body || b.body) && !(a.layer == kShot && b.layer == kShot) && gap < 0;
        EXPECT_EQ(told.count({static_cast<int>(i), static_cast<int>(j)}), meet ? 1u : 0u)
            << "frame " << frame << " b" << i << " b" << j << " gap " << gap;
        ++checked;
      }
    }
    // A query at a random point sees the balls the distances say.
    const Vector3 at{field(rnd), 0, field(rnd)};
    Collider* found[64];
    const int n = world_.OverlapSphere(at, 2, found);
    std::set<const Node*> got;
    for (int k = 0; k < n; ++k) got.insert(&found[k]->node());
    for (const Ball& b : balls) {
      const float gap = Vector3::Distance(at, b.n->position()) - 2 - b.r;
      if (std::fabs(gap) < 0.03f) continue;
      EXPECT_EQ(got.count(b.n), gap < 0 ? 1u : 0u) << "frame " << frame << " query " << b.n->name();
    }
  }
  EXPECT_GT(checked, 100000);
}

// A body's velocity is its node's move over the last fixed step, zero at its first step once
// enabled: bodies moved, switched off and on and destroyed in a seeded walk (the world's list of
// bodies moves the last one into the place one left), against the moves the test saw.
TEST_F(PhysicsContacts, BodiesMeasureTheirVelocityOverEachStep) {
  std::mt19937 rnd(11);
  std::uniform_real_distribution<float> unit(0, 1);
  struct Seen {
    Node* node = nullptr;
    bool has = false;  // a position from the last step while enabled
    Vector3 last;
  };
  int made = 0;
  auto make = [&] {
    Node* n = ctx_.CreateNode("b" + std::to_string(made++));
    n->SetPosition({unit(rnd) * 10, 0, unit(rnd) * 10});
    n->AddComponent<Rigidbody>();
    return Seen{n};
  };
  std::vector<Seen> bodies;
  for (int i = 0; i < 8; ++i) bodies.push_back(make());
  const float dt = ctx_.time().fixedDeltaTime;
  int toggled = 0, replaced = 0;
  for (int step = 0; step < 300; ++step) {
    for (Seen& s : bodies)
      if (unit(rnd) < 0.7f) s.node->SetPosition(s.node->position() + Vector3{unit(rnd) - 0.5f, 0, unit(rnd)});
    const float roll = unit(rnd);
    Seen& pick = bodies[static_cast<size_t>(unit(rnd) * static_cast<float>(bodies.size())) % bodies.size()];
    if (roll < 0.08f) {
      ctx_.DestroyImmediate(pick.node);
      pick = make();
      ++replaced;
    } else if (roll < 0.2f) {
      auto* b = pick.node->GetComponent<Rigidbody>();
      b->SetEnabled(!b->enabled());
      pick.has = false;
      ++toggled;
    }
    FixedStep();
    for (Seen& s : bodies) {
      const auto* b = s.node->GetComponent<Rigidbody>();
      if (!b->enabled()) continue;
      const Vector3 p = s.node->position();
      const Vector3 want = s.has ? (p - s.last) / dt : Vector3::zero();
      ASSERT_EQ(b->velocity().x, want.x) << s.node->name() << " step " << step;
      ASSERT_EQ(b->velocity().y, want.y) << s.node->name() << " step " << step;
      ASSERT_EQ(b->velocity().z, want.z) << s.node->name() << " step " << step;
      s.last = p;
      s.has = true;
    }
  }
  EXPECT_GT(toggled, 20);
  EXPECT_GT(replaced, 10);
}

TEST_F(PhysicsContacts, RemovingTheBodyEndsItsContactsSilently) {
  Make("trap", {0, 0, 0}, 1, true, false);
  Node* a = Make("a", {0.5f, 0, 0}, 0.3f, false, true);
  FixedStep();
  EXPECT_EQ(Take().size(), 2u);
  a->GetComponent<Rigidbody>()->SetEnabled(false);
  FixedStep();
  EXPECT_TRUE(Take().empty());
  a->GetComponent<Rigidbody>()->SetEnabled(true);
  FixedStep();
  EXPECT_EQ(Take(), (Log{"trap enter a", "a enter trap"}));
}

// A pooled node keeps its collider's entry while it is off: what changed meanwhile (its place, its
// radius, its scale) is what the world uses once it is on again, and its body carries it again.
TEST_F(PhysicsContacts, ACollidersKeptEntryTakesWhatChangedWhileItWasOff) {
  Make("trap", {0, 0, 0}, 1, true, false);
  Node* b = Make("b", {8, 0, 0}, 0.3f, false, true);
  auto* sphere = b->GetComponent<SphereCollider>();
  auto* body = b->GetComponent<Rigidbody>();
  FixedStep();
  EXPECT_TRUE(Take().empty());
  for (int round = 0; round < 3; ++round) {
    if (round == 2) {  // changed while on, the next time nothing but the place
      b->SetLocalScale({1, 1, 1});
      sphere->SetRadius(0.5f);
    }
    b->SetActive(false);
    EXPECT_EQ(sphere->attachedRigidbody(), nullptr);
    // Only a sphere grown to 0.5 reaches the trap from here.
    b->SetPosition({1.4f, 0, 0});
    if (round == 0) sphere->SetRadius(0.5f);
    if (round == 1) {
      sphere->SetRadius(0.25f);
      b->SetLocalScale({2, 2, 2});
    }
    b->SetActive(true);
    EXPECT_EQ(sphere->attachedRigidbody(), body);
    FixedStep();
    EXPECT_EQ(Take(), (Log{"trap enter b", "b enter trap"})) << "round " << round;
    RaycastHit hit;
    ASSERT_TRUE(world_.Raycast(Ray({5, 0, 0}, {-1, 0, 0}), hit, 10));
    EXPECT_NEAR(hit.point.x, 1.9f, 1e-3f) << "round " << round;
    // Sent away: it leaves silently, and is far from the trap when it comes back next.
    b->SetActive(false);
    b->SetPosition({8, 0, 0});
    b->SetActive(true);
    FixedStep();
    EXPECT_TRUE(Take().empty()) << "round " << round;
  }
  EXPECT_EQ(world_.colliderCount(), 2u);
}

// Bullets are capsule triggers with a body: their pairs with walls and roles are measured
// outside Bullet's narrow phase, and a solid pair that turns into a trigger pair changes kind.
TEST_F(PhysicsContacts, CapsuleTriggersMeetBoxesAndBallsAndPairsChangeKind) {
  Node* wall = ctx_.CreateNode("wall");
  wall->AddComponent<BoxCollider>().SetSize({2, 2, 2});
  wall->AddComponent<Recorder>().log = &log_;
  Make("role", {0, 0, 5}, 0.5f, false, true);
  Node* bullet = ctx_.CreateNode("bullet");
  auto& cap = bullet->AddComponent<CapsuleCollider>();
  cap.SetRadius(0.2f);
  cap.SetHeight(0.6f);
  cap.SetDirection(2);
  cap.SetIsTrigger(true);
  bullet->AddComponent<Rigidbody>();
  bullet->AddComponent<Recorder>().log = &log_;
  bullet->SetPosition({0, 0, -1.35f});  // its nose 0.05 short of the wall
  FixedStep();
  EXPECT_TRUE(Take().empty());
  bullet->SetPosition({0, 0, -1.25f});  // touching
  FixedStep();
  EXPECT_EQ(Take(), (Log{"wall enter bullet", "bullet enter wall"}));
  // Turned side-on it is thinner than long: out of the wall again.
  bullet->SetRotation(Quaternion::Euler(0, 90, 0));
  FixedStep();
  EXPECT_EQ(Take(), (Log{"wall exit bullet", "bullet exit wall"}));
  bullet->SetRotation(Quaternion::identity());
  bullet->SetPosition({0, 0, 4.3f});  // its nose 0.1 into the role
  FixedStep();
  EXPECT_EQ(Take(), (Log{"role enter bullet", "bullet enter role"}));

  cap.SetIsTrigger(false);
  FixedStep();
  EXPECT_EQ(Take(), (Log{"role exit bullet", "bullet exit role", "role hit bullet", "bullet hit role"}));
  cap.SetIsTrigger(true);
  FixedStep();
  EXPECT_EQ(Take(), (Log{"role part bullet", "bullet part role", "role enter bullet", "bullet enter role"}));
}

// The world keeps a collider's trigger flag with its entry: a flag set before the collider is
// first enabled, set while it is switched off or loaded by a template, and a solid collider
// taking the entry a destroyed trigger left, each meet a role as what they are.
TEST_F(PhysicsContacts, ATriggerFlagCountsWhenEverItWasSet) {
  Make("role", {0, 0, 0}, 0.5f, false, true);
  ctx_.templates().Add("Trap", Json::parse(R"({
    "name": "trap", "components": [ { "type": "SphereCollider", "isTrigger": true, "radius": 1 } ]
  })"));
  const Log entered{"role enter trap", "trap enter role"};
  const Log hit{"role hit trap", "trap hit role"};
  auto meet = [&](Node* trap) {
    if (!trap->GetComponent<Recorder>()) trap->AddComponent<Recorder>().log = &log_;
    FixedStep();
    Log got = Take();
    ctx_.DestroyImmediate(trap);
    FixedStep();
    Take();
    return got;
  };
  auto asleep = [&]() {
    Node* n = ctx_.CreateNode("trap");
    n->SetActive(false);
    n->SetPosition({1.2f, 0, 0});
    n->AddComponent<SphereCollider>().SetRadius(1);
    return n;
  };

  Node* before = asleep();
  before->GetComponent<Collider>()->SetIsTrigger(true);
  before->SetActive(true);
  EXPECT_EQ(meet(before), entered) << "set before it was first enabled";

  Node* off = asleep();
  off->SetActive(true);
  auto* c = off->GetComponent<Collider>();
  c->SetEnabled(false);
  c->SetIsTrigger(true);
  c->SetEnabled(true);
  EXPECT_EQ(meet(off), entered) << "set while switched off";

  Node* loaded = ctx_.Instantiate("Trap", {1.2f, 0, 0});
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(meet(loaded), entered) << "loaded";

  Node* solid = asleep();
  solid->SetActive(true);
  EXPECT_EQ(meet(solid), hit) << "solid after a destroyed trigger";
}

TEST_F(PhysicsContacts, TemplatesLoadColliderAndBodyFields) {
  ctx_.templates().Add("Bullet", Json::parse(R"({
    "name": "Bullet", "layer": "Bullet",
    "components": [
      { "type": "CapsuleCollider", "isTrigger": true, "radius": 0.25, "height": 1.5, "direction": 2,
        "center": [0, 0, 0.5] },
      { "type": "Rigidbody", "isKinematic": true, "useGravity": false, "mass": 2 },
      { "type": "BoxCollider", "size": [1, 2, 3], "enabled": false },
      { "type": "SphereCollider", "radius": -1 }
    ]
  })"));
  int errors = ctx_.logger().Count(LogType::Error);
  Node* n = ctx_.Instantiate("Bullet", {0, 0, 0});
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(ctx_.logger().Count(LogType::Error), errors + 1);  // the negative radius
  auto* cap = n->GetComponent<CapsuleCollider>();
  ASSERT_NE(cap, nullptr);
  EXPECT_TRUE(cap->isTrigger());
  EXPECT_EQ(cap->direction(), 2);
  EXPECT_FLOAT_EQ(cap->height(), 1.5f);
  EXPECT_EQ(cap->attachedRigidbody(), n->GetComponent<Rigidbody>());
  EXPECT_FLOAT_EQ(n->GetComponent<Rigidbody>()->mass(), 2);
  EXPECT_FALSE(n->GetComponent<BoxCollider>()->enabled());
  EXPECT_FLOAT_EQ(n->GetComponent<SphereCollider>()->radius(), 0.5f);
  // The capsule lies along z from -0.25 to 1.25.
  RaycastHit hit;
  ASSERT_TRUE(world_.Raycast(Ray({0, 0, 5}, {0, 0, -1}), hit, 10, 1 << n->layer()));
  EXPECT_NEAR(hit.point.z, 1.25f, 1e-3f);
}

}  // namespace
}  // namespace engine
