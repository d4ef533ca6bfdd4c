// Scene pieces: damage and death, build-up, expiry, burning; kinds by byte id.
#include <cmath>
#include <limits>

#include "engine/net/room_client.h"
#include "engine/pool/pool.h"
#include "foundation/config/id_registry.h"
#include "world/scene_objects/scene_object_visibility.h"
#include "world_fixture.h"

using worldtest::World;
using engine::Vector3;

namespace {

struct Piece {
  // Watch hands out lambdas that hold a reference to this struct, so a Piece has to stay at one
  // address for as long as its object can still raise events.
  world::DigableSceneObject* d;
  std::vector<std::string> events;
};

// Both handlers append to one list, so a test can compare the order of the events and not only
// their number. The amounts and the entities passed along are dropped.
void Watch(Piece& p) {
  p.d->Damaged.Subscribe(p.d, [&p](float dmg, foundation::Entity*) { p.events.push_back("damaged"); });
  p.d->Died().Subscribe(p.d, [&p](foundation::Entity*, foundation::Entity*) { p.events.push_back("died"); });
}

}  // namespace

// Every case gets a new World, so the brick begins with the full 500 hp of its kind. A hit of
// 499.4 leaves 0.6 and the piece lives; 499.6 would leave 0.4, which counts as dead and reads as
// 0; 800 ends at 0 and not below.
TEST(SceneObjects, DamageKillsOnceAtHalfAPointOrLessAndDropsOnTheMasterOnly) {
  struct Case {
    float damage;
    float hpAfter;
    bool dies;
  } cases[] = {{100, 400, false}, {499.4f, 0.6f, false}, {499.6f, 0, true}, {500, 0, true}, {800, 0, true}};
  for (const Case& c : cases) {
    World w(100);
    // Offline the client is its room's master and owns the registry's view.
    w.ctx.Service<engine::room::RoomClient>().SetOfflineMode(true);
    w.ctx.Service<engine::room::RoomClient>().JoinOrCreateRoom("solo");
    w.ctx.Step(0.02f);
    Piece p{w.Place<world::DigableSceneObject>("T/Brick", {0, 0, 0}), {}};
    ASSERT_NE(p.d, nullptr);
    // Place leaves the piece out of the registry, so it is recorded by hand before it is hit.
    w.map->AddSceneObjectRecord(*p.d);
    Watch(p);
    p.d->MapTakeDamage(nullptr, c.damage);
    EXPECT_NEAR(p.d->hp, c.hpAfter, 1e-3f) << c.damage;
    EXPECT_EQ(p.d->IsDead(), c.dies) << c.damage;
    std::vector<std::string> expect{"damaged"};
    if (c.dies) expect.push_back("died");
    EXPECT_EQ(p.events, expect) << c.damage;
    if (c.dies) {
      // The second hit is compared with the same expected list, so one more "damaged" or "died"
      // would fail here.
      p.d->MapTakeDamage(nullptr, 10);
      EXPECT_EQ(p.events, expect) << "a dead piece raises nothing";
    }
    // The drop is counted two frames after the damage call, so it need not exist the moment that
    // call returns.
    w.ctx.Step(0.02f);
    w.ctx.Step(0.02f);
    EXPECT_EQ(w.map->PickableObjectCount(), c.dies ? 1 : 0) << "one drop when it dies, " << c.damage;
  }
}

// With 500 hp at most and a build time of 10 s, the piece starts at 100, a fifth. The missing 400
// over 10 s make 40 hp a second, so one second of steps brings it to 140.
TEST(SceneObjects, BuildUpStartsAtItsShareAndLeavesTheListWhenDestroyed) {
  World w(100);
  // Kinds are handed out as const, and the cast lets the test set a build time on the shared one.
  // It has to be set before StartBuild, and it goes back to 0 at the end.
  auto* info = const_cast<world::DigableSceneObjectInfo*>(
      dynamic_cast<const world::DigableSceneObjectInfo*>(world::SceneObjectInfo::GetObject(2)));
  info->buildTime = 10;
  auto* d = w.Place<world::DigableSceneObject>("T/Brick", {0, 0, 0});
  d->StartBuild(nullptr);
  EXPECT_TRUE(d->IsBuilding);
  EXPECT_FLOAT_EQ(d->hp, 100);
  EXPECT_FLOAT_EQ(d->HPSpeedWhileBuild(), 40);
  auto* mgr = world::DigableSceneObjectMananger::Instance();
  ASSERT_EQ(mgr->buildingObjects.size(), 1u);
  EXPECT_FALSE(mgr->updateIdle());
  // 50 steps of 0.02 s are one second; the tolerance of 1 hp allows for a frame more or less of
  // growth at 0.8 hp a frame.
  for (int i = 0; i < 50; ++i) w.ctx.Step(0.02f);
  EXPECT_NEAR(d->hp, 140, 1.0f);
  // About 140 hp are left, so 500 kills the piece in the middle of its build-up.
  d->MapTakeDamage(nullptr, 500);
  EXPECT_FALSE(d->IsBuilding);
  EXPECT_TRUE(mgr->buildingObjects.empty()) << "a dead piece stops building at once";
  EXPECT_TRUE(mgr->updateIdle()) << "with nothing to build, off the Update list";
  // A piece that builds after the list emptied grows again.
  auto* e = w.Place<world::DigableSceneObject>("T/Brick", {4, 0, 0});
  // The manager went idle above, so this only grows if starting a build wakes it; otherwise hp
  // would stay at 100.
  e->StartBuild(nullptr);
  for (int i = 0; i < 50; ++i) w.ctx.Step(0.02f);
  EXPECT_NEAR(e->hp, 140, 1.0f);
  info->buildTime = 0;
}

TEST(SceneObjects, ACreatedPieceWarnsThreeSecondsBeforeItExpiresAndLeavesTheRegistry) {
  World w(100);
  auto* info = const_cast<world::SceneObjectInfo*>(world::SceneObjectInfo::GetObject(1));
  info->lifeTime = 20;
  // The piece comes from the pool, and its expiry switches the node off, which the test reads from
  // n afterwards.
  engine::Node* n = w.ctx.Service<engine::Pool>().Spawn("T/Wall", {0, 0, 0});
  auto* so = n->GetComponent<world::SceneObjectBase>();
  // -1 stands for "not raised yet", and the loop below stops once expired holds a time. Both times
  // are read off the game clock, which has not been stepped before the piece starts.
  double warned = -1, expired = -1;
  so->AutoDestroyStarted.Subscribe(so, [&] { warned = w.ctx.time().time; });
  so->AutoDestroyed.Subscribe(so, [&] { expired = w.ctx.time().time; });
  so->StartBuild(nullptr);
  w.map->AddSceneObjectRecord(*so);
  EXPECT_EQ(so->entity()->TeamId, 0) << "an unknown spawner gives team 0";
  // 1050 steps of 0.02 s are 21 s, one second past the lifetime of 20, so a piece that does not
  // expire fails the checks and does not hang the test.
  for (int i = 0; i < 1050 && expired < 0; ++i) w.ctx.Step(0.02f);
  EXPECT_NEAR(warned, 17, 0.05);
  EXPECT_NEAR(expired, 20, 0.05);
  EXPECT_FALSE(n->activeSelf());
  EXPECT_EQ(w.map->SceneObjectCount(), 0) << "the expiry takes it off the registry without a call";
  info->lifeTime = 0;
}

TEST(SceneObjects, ASecondBurnIsIgnoredAndARespawnedPieceIsNotTakenBack) {
  World w(100);
  // The fixture's own templates carry no burnable part, so the test adds one that does.
  w.ctx.templates().Add("T/Burnable", [](engine::Node& root) {
    root.AddComponent<foundation::Entity>();
    root.AddComponent<world::InvincibleSceneObject>().sceneObjectInfo = world::SceneObjectInfo::GetObject(1);
    root.AddComponent<world::BurnableSceneObject>();
  });
  engine::Pool& pool = w.ctx.Service<engine::Pool>();
  engine::Node* n = pool.Spawn("T/Burnable", {0, 0, 0});
  auto* b = n->GetComponent<world::BurnableSceneObject>();
  b->Burn(nullptr);
  w.ctx.Step(0.2f);
  b->Burn(nullptr);  // ignored: it does not push the despawn back
  // 0.35 s have now passed since the first burn, past its 0.3 s. Had the second burn started the
  // wait again, the node would stay until 0.5 s.
  w.ctx.Step(0.15f);
  EXPECT_FALSE(n->activeSelf()) << "despawned 0.3 s after the first burn";
  // Burnt, despawned by someone else before the burn is due, and handed out again.
  engine::Node* m = pool.Spawn("T/Burnable", {2, 0, 2});
  m->GetComponent<world::BurnableSceneObject>()->Burn(nullptr);
  // The node goes back while its burn is still pending, which is the state the rest of the test
  // needs.
  pool.Despawn(m);
  engine::Node* again = pool.Spawn("T/Burnable", {4, 0, 4});
  // If the pool gave out another node, the check after the loop would prove nothing about the old
  // burn.
  EXPECT_EQ(again, m) << "the pool reuses the node";
  // 30 steps of 0.02 s are 0.6 s, twice the burn's delay.
  for (int i = 0; i < 30; ++i) w.ctx.Step(0.02f);
  EXPECT_TRUE(again->activeSelf()) << "the old burn does not take the respawned node back";
}

TEST(SceneObjects, KindsByByteIdAndCombinedKinds) {
  World w(100);
  EXPECT_EQ(world::SceneObjectInfo::GetObject(1)->templateName, "T/Wall");
  // The count is taken once and each later check adds the errors expected since then, so the steps
  // of this test depend on their order.
  const int errors = w.Errors();
  EXPECT_EQ(world::SceneObjectInfo::GetObject(77), nullptr);
  EXPECT_EQ(w.Errors(), errors + 1);
  auto& cat = w.ctx.Service<foundation::ConfigAssets>();
  auto big = std::make_unique<world::SceneObjectInfo>();
  big->id = 300;  // travels as one byte: refused
  cat.Add("test/Big", std::move(big));
  EXPECT_EQ(w.Errors(), errors + 2);
  // 300 % 256 is 44. The lookup itself fails as any unknown id does, which is the third error.
  EXPECT_EQ(world::SceneObjectInfo::GetObject(300 % 256), nullptr) << "not registered under its low byte";
  EXPECT_EQ(w.Errors(), errors + 3);

  auto combined = std::make_unique<world::CombinedSceneObjectInfo>();
  combined->id = 9;
  combined->hasSlots = true;
  // The middle slot has no kind: it costs one error and gives no node, so the third slot's piece
  // is nodes[1], at x = 4.
  combined->slots = {{world::SceneObjectInfo::GetObject(1), 0, 0}, {nullptr, 2, 0}, {world::SceneObjectInfo::GetObject(4), 4, 0}};
  auto& c = cat.Add("test/Combined", std::move(combined));
  engine::Node* parent = w.ctx.CreateNode("Level");
  auto nodes = c.Instantiate({0, 0, 0}, parent);
  ASSERT_EQ(nodes.size(), 2u) << "the slot without a kind is skipped";
  EXPECT_EQ(nodes[1]->position(), Vector3(4, 0, 0));
  EXPECT_EQ(w.Errors(), errors + 4);
  world::CombinedSceneObjectInfo empty;
  EXPECT_TRUE(empty.Instantiate({0, 0, 0}, parent).empty());
  EXPECT_EQ(w.Errors(), errors + 4) << "a group without slots is told at the information level";
  EXPECT_EQ(w.ctx.logger().Last(), "组合场景部件没有配slots");
}
