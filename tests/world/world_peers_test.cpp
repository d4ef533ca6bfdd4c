// Pickables, drops and the poison circle across clients on the whole-match world: a pickable
// taken once while two roles touch it, a death's drops on their ring, and the same circle, the
// same timetable and the same poisoning on every client from the master's seed.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "combat/buff/buff_manager.h"
#include "engine/core/context.h"
#include "engine/core/random.h"
#include "engine/net/room_view.h"
#include "engine/render/renderers.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "match/net/net_objects_manager.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "tests/support/match_world.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/resources/build_res_manager.h"
#include "world/scene_objects/scene_object_base.h"
#include "tests/world/world_fixture.h"

namespace {

using engine::Context;
using engine::Vector3;
using testsupport::MatchWorld;

// Holds a room of several clients in one process. The vectors run in parallel, with entry i
// belonging to client i, and point into that client's context.
class WorldPeers : public ::testing::Test {
 protected:
  void SetUpWorld(int clients) {
    w = std::make_unique<MatchWorld>(MatchWorld::Options{.clients = clients, .seed = 5});
    ASSERT_TRUE(w->JoinAll("WorldRoom"));
    for (int i = 0; i < clients; ++i) {
      Context& ctx = w->client(i);
      // Calls that take no context work on the current one, so each client's setup runs inside its
      // own scope.
      Context::Scope scope(ctx);
      auto& cat = ctx.Service<foundation::ConfigAssets>();
      auto a = std::make_unique<combat::AttrBuffInfo>();  // a marker that outlasts the test
      a->duration = 100;
      // The first stage has a buff of its own and the later two share another, so a test can tell
      // from a role's buffs that the stage has changed.
      const combat::BuffInfo* buffA = &cat.Add("test/PoisonA", std::move(a));
      auto b = std::make_unique<combat::AttrBuffInfo>();  // a marker that outlasts the test
      b->duration = 100;
      const combat::BuffInfo* buffB = &cat.Add("test/PoisonB", std::move(b));
      auto pc = std::make_unique<world::PoisonCircleInfo>();
      using PT = world::PoisonCircleInfo::PointType;
      // The last stage is of the Center kind, so its position is known beforehand; the Random ones
      // can only be compared between clients.
      pc->decreseInfos = {{0.25f, 0.2f, 0.3f, buffA, PT::Random, 0, 0},
                          {0.1f, 1.0f, 2.0f, buffB, PT::Random, 0.5f, 1.5f},
                          {0.05f, 1.0f, 1.0f, buffB, PT::Center, 0, 0}};
      // The level's poisonCircleInfo below names the asset by this same string.
      cat.Add("test/Poison", std::move(pc));
      maps.push_back(&worldtest::AddMapManager(ctx));
      circles.push_back(&maps.back()->node().AddComponent<world::PoisonCircle>());
      engine::Node* level = ctx.CreateNode("Level");
      auto& m = level->AddComponent<world::Map>();
      m.width = 60;
      m.height = 60;
      m.poisonCircleInfo = "test/Poison";
      // Comes after the size and the circle's name are set, so that the check meets a finished
      // level.
      m.UpdateForCheckMap();
      buffs.push_back({buffA, buffB});
    }
  }

  static match::RoleInitData Data(int id, const std::string& name) {
    match::RoleInitData d;
    d.id = id;
    d.name = name;
    // The team is the user's own id, so no two roles of different clients are on one team.
    d.teamId = id;
    d.skinName = "Player02";
    return d;
  }
  // Client i's own role (user id i + 1), once every client has it; its view id.
  int OwnRole(int i, Vector3 at) {
    match::Role* r = nullptr;
    {
      // The scope is closed before the stepping below, which runs every client and not just this
      // one.
      Context::Scope scope(w->client(i));
      r = match::RoleManager::Of(w->client(i)).Create(at, Data(i + 1, "Role" + std::to_string(i)));
    }
    // Callers check for an id above 0, so a role that could not be made fails there.
    if (!r) return -1;
    // The view id is the same on each client, which is how RoleOf finds one client's role in
    // another's world.
    const int id = r->view()->viewId();
    w->StepUntil([&] {
      for (int k = 0; k < w->size(); ++k)
        if (!RoleOf(k, id)) return false;
      return true;
    });
    return id;
  }
  match::Role* RoleOf(int i, int viewId) { return match::NetObjectsManager::Of(w->client(i)).GetRole(viewId); }
  // A second is 60 steps. The added half rounds to the nearest step: 0.2 s gives 12 even if the
  // product comes out slightly below it.
  void Seconds(float s) { w->Step(static_cast<int>(s * 60 + 0.5f)); }

  std::unique_ptr<MatchWorld> w;
  std::vector<world::MapManager*> maps;
  std::vector<world::PoisonCircle*> circles;
  std::vector<std::pair<const combat::BuffInfo*, const combat::BuffInfo*>> buffs;
};

TEST_F(WorldPeers, APickableTouchedByTwoRolesInOneRoundTripGoesToOneOfThem) {
  SetUpWorld(3);
  const Vector3 spot{5, 0, 5};
  // Counts pickups as each client is told of them: one pickup should raise the event once
  // everywhere, also on the client that took nothing.
  int picked[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i)
    world::PickableItem::Statics(w->client(i)).Picked.Subscribe([&picked, i](engine::Node*, world::PickableItem*) { ++picked[i]; });
  {
    Context::Scope scope(w->client(0));
    maps[0]->GenPickableObject(*world::PickableObjectInfo::GetObject(1, &w->client(0)), spot, 1);  // a medkit
  }
  // Both other clients have to know the medkit before their roles arrive, or they would not
  // compete for it.
  ASSERT_TRUE(w->StepUntil([&] { return maps[1]->PickableObjectCount() == 1 && maps[2]->PickableObjectCount() == 1; }));
  // Registry ids agree between clients, so the master's id serves for the lookups on all three.
  const int id = maps[0]->PickableObjectsInIdOrder().front().first;
  // Clients 1 and 2 make their roles on the spot in the same frame.
  match::Role* mine[2] = {nullptr, nullptr};
  for (int i = 1; i <= 2; ++i) {
    Context::Scope scope(w->client(i));
    // OwnRole is not used here, because it steps until every client has the role, and the first
    // role could then take the medkit before the second exists.
    mine[i - 1] = match::RoleManager::Of(w->client(i)).Create(spot, Data(i + 1, "Role" + std::to_string(i)));
    ASSERT_NE(mine[i - 1], nullptr);
  }
  ASSERT_TRUE(w->StepUntil([&] {
    for (int i = 0; i < 3; ++i)
      if (maps[static_cast<size_t>(i)]->PickableObjectById(id)) return false;
    return true;
  }));
  // A further second gives a late second grant time to show up in the counts.
  Seconds(1);
  int held = 0;
  for (int i = 1; i <= 2; ++i) {
    // Each client has its own config assets, so the kind is looked up in the context of the bag's
    // owner.
    world::Inventory* bag = mine[i - 1]->inventoryManager()->GetInventory(
        static_cast<const world::ItemInfo*>(world::PickableObjectInfo::GetObject(1, &w->client(i))));
    ASSERT_NE(bag, nullptr);
    // The sum is what matters: 0 would mean the medkit was lost, 2 that both roles got it.
    held += bag->GetCount(bag->GetId(static_cast<const world::ItemInfo*>(world::PickableObjectInfo::GetObject(1, &w->client(i)))));
  }
  EXPECT_EQ(held, 1) << "exactly one role took the medkit";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(picked[i], 1) << "client " << i;
    EXPECT_EQ(maps[static_cast<size_t>(i)]->PickableObjectCount(), 0) << "client " << i;
  }
}

TEST_F(WorldPeers, AfterAnActivationNoOtherRoleIsAdmittedForTheHoldTime) {
  SetUpWorld(3);
  const Vector3 spot{-8, 0, 4};
  // Fetches the medkit's kind from client i's own assets; a bag is asked with its own client's
  // pointer.
  auto medkit = [&](int i) { return static_cast<const world::ItemInfo*>(world::PickableObjectInfo::GetObject(1, &w->client(i))); };
  {
    Context::Scope scope(w->client(0));
    maps[0]->GenPickableObject(*medkit(0), spot, 1);
  }
  ASSERT_TRUE(w->StepUntil([&] { return maps[1]->PickableObjectCount() == 1 && maps[2]->PickableObjectCount() == 1; }));
  const int id = maps[0]->PickableObjectsInIdOrder().front().first;
  // A's bag holds a full stack of medkits: it is activated for A, who does not take it, and
  // A dies on the spot (its collider goes without a leave).
  const int a = OwnRole(1, spot);
  ASSERT_GT(a, 0);
  {
    Context::Scope scope(w->client(1));
    world::Inventory* bag = RoleOf(1, a)->inventoryManager()->GetInventory(medkit(1));
    // The bag has to be full before the medkit is granted to A, or A would simply take it.
    ASSERT_TRUE(bag->TryAdd(medkit(1), 5));
  }
  // Waits on A's own client, where the grant must have arrived before A is killed.
  ASSERT_TRUE(w->StepUntil([&] {
    auto* po = dynamic_cast<world::PickableItem*>(maps[1]->PickableObjectById(id));
    return po && po->Active();
  }));
  {
    Context::Scope scope(w->client(0));
    // The damage is dealt on client 0, the room's master, to its copy of A; 1000 is meant to kill
    // at one blow.
    RoleOf(0, a)->health()->TakeDamage(nullptr, 1000);
  }
  // B arrives within the hold: it is not admitted, and standing there it is not seen again.
  const int b = OwnRole(2, spot);
  ASSERT_GT(b, 0);
  // The two seconds give B time to take the medkit and also let the hold run out, since the next
  // role to arrive is admitted.
  Seconds(2);
  // Looked up by id and not by count, as A's death leaves drops of its own in the registry.
  EXPECT_NE(maps[2]->PickableObjectById(id), nullptr);
  EXPECT_EQ(RoleOf(2, b)->inventoryManager()->GetInventory(medkit(2))->Size(), 0);
  // A role arriving after the hold takes it.
  const int c = OwnRole(0, spot);
  ASSERT_GT(c, 0);
  // Checked on the taker's client and on B's, so the pickup has also reached a client that did not
  // make it.
  ASSERT_TRUE(w->StepUntil([&] { return !maps[0]->PickableObjectById(id) && !maps[2]->PickableObjectById(id); }));
  EXPECT_EQ(RoleOf(0, c)->inventoryManager()->GetInventory(medkit(0))->Size(), 1);
}

TEST_F(WorldPeers, ADyingRolesDropsLieOnTheirRingOnEveryClient) {
  SetUpWorld(2);
  const int vid = OwnRole(1, Vector3{10, 0, 10});
  ASSERT_GT(vid, 0);
  match::Role* own = RoleOf(1, vid);
  {
    Context::Scope scope(w->client(1));
    auto* medkit = static_cast<const world::ItemInfo*>(world::PickableObjectInfo::GetObject(1, &w->client(1)));
    auto* armor = static_cast<const world::ItemInfo*>(world::PickableObjectInfo::GetObject(2, &w->client(1)));
    world::Inventory* bag = own->inventoryManager()->GetInventory(medkit);
    // Two kinds make two slots, so the bag gives two drops: a stack of 4 and a single armor.
    ASSERT_TRUE(bag->TryAdd(medkit, 4));
    ASSERT_TRUE(bag->TryAdd(armor, 1));
    // Only whole units are dropped: of 7.5 bricks 7 go to the ground and 0.5 stays with the role,
    // as the last check reads.
    own->buildResManager()->ModifyRes(world::BuildResType::Brick, 7.5f);
  }
  {
    Context::Scope scope(w->client(0));
    RoleOf(0, vid)->health()->TakeDamage(nullptr, 1000);
  }
  // Four drops: the bricks, the medkit stack, the armor and the medkit from the role's config.
  ASSERT_TRUE(w->StepUntil([&] { return maps[0]->PickableObjectCount() == 4 && maps[1]->PickableObjectCount() == 4; }));
  // Resources first (behind the role), then the bag's slots, then the role config's death drop
  // (a medkit), each 60 degrees on, 2 units out.
  const int wantKinds[4] = {3, 1, 2, 1};
  // From 180 in steps of 60 the fourth drop comes to 360, written here as 0.
  const float wantDegrees[4] = {180, 240, 300, 0};
  for (int i = 0; i < 2; ++i) {
    // Ids follow the order in which the drops were made, so index k is the same drop on both
    // clients.
    auto list = maps[static_cast<size_t>(i)]->PickableObjectsInIdOrder();
    ASSERT_EQ(list.size(), 4u);
    for (size_t k = 0; k < 4; ++k) {
      world::PickableObject* po = list[k].second;
      EXPECT_EQ(po->info->id, wantKinds[k]) << "client " << i << " drop " << k;
      const Vector3 off = po->node().position() - Vector3{10, 0, 10};
      EXPECT_NEAR(off.magnitude(), 2.0f, 1e-3f);
      // With x first and z second, 0 degrees points along +z and 90 along +x. An offset of (0, 0,
      // -2), behind the role, gives 180.
      float deg = std::atan2(off.x, off.z) * 180.0f / 3.14159265f;
      if (deg < 0) deg += 360;
      // The drop at 0 degrees may come out a hair to the left, say at -0.01, which the line above
      // turns into 359.99. This brings it back to -0.01, within reach of the expected 0.
      if (deg > 359.9f) deg -= 360;
      EXPECT_NEAR(deg, wantDegrees[k], 0.05f) << "client " << i << " drop " << k;
    }
    EXPECT_EQ(list[1].second->Count(), 4) << "the whole stack";
    // The shipped pickables draw their counts and name their kinds.
    ASSERT_NE(list[1].second->countSpriteRender.get(), nullptr);
    // The sprite follows the count of the stack, 4 here and 1 for the config's medkit below.
    EXPECT_EQ(list[1].second->countSpriteRender->sprite, "res/count4");
    EXPECT_EQ(list[3].second->countSpriteRender->sprite, "res/count1");
    auto* stack = dynamic_cast<world::PickableItem*>(list[1].second);
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(stack->ToString(), "Medkit");
    auto* res = dynamic_cast<world::PickableRes*>(list[0].second);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->ResType(), world::BuildResType::Brick);
  }
  EXPECT_NEAR(own->buildResManager()->GetResCount(world::BuildResType::Brick), 0.5f, 1e-4f) << "the fraction stays";
}

TEST_F(WorldPeers, FourClientsRunOneCircleFromTheMastersSeedAndPoisonTheRoleOutside) {
  SetUpWorld(4);
  // This role stands about 56.6 units from the centre and the next one about 1.4, so they fall on
  // different sides of the circle.
  const int outside = OwnRole(1, Vector3{40, 0, 40});
  const int inside = OwnRole(2, Vector3{1, 0, 1});
  std::vector<engine::Random::State> before;
  // Saved before the start, because drawing the circles from the seed must leave each client's
  // shared generator as it was.
  for (int i = 0; i < 4; ++i) before.push_back(w->client(i).random().GetState());
  {
    Context::Scope scope(w->client(0));
    // Called on the master alone; the others have to start from what it sends them.
    maps[0]->StartDecreasePoisonCircle(424242);
  }
  ASSERT_TRUE(w->StepUntil([&] {
    for (auto* c : circles)
      if (!c->IsStart()) return false;
    return true;
  }));
  // Each client's game clock started on its own; on the room's clock the timetables agree.
  auto onServerClock = [&](int i, float t) { return t + static_cast<float>(w->room(i).serverTime() - w->client(i).time().time); };
  const auto& ref = circles[0]->Circles();
  ASSERT_EQ(ref.size(), 3u);
  EXPECT_EQ(ref[2].position, Vector3(0, 0, 0));
  for (int i = 0; i < 4; ++i) {
    const world::PoisonCircle& c = *circles[static_cast<size_t>(i)];
    EXPECT_EQ(w->client(i).random().GetState(), before[static_cast<size_t>(i)]) << "the shared generator is restored";
    ASSERT_EQ(c.Circles().size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
      // Positions and radii are compared exactly, since the same seed has to give the same
      // numbers. Only the times get a tolerance.
      EXPECT_EQ(c.Circles()[k].position, ref[k].position) << "client " << i << " stage " << k;
      EXPECT_EQ(c.Circles()[k].radius, ref[k].radius);
      EXPECT_NEAR(onServerClock(i, c.StartTimes()[k]), onServerClock(0, circles[0]->StartTimes()[k]), 0.05f)
          << "client " << i << " stage " << k;
      EXPECT_NEAR(c.EndTimes()[k] - c.StartTimes()[k], ref[k].decreaseInfo->decreaseTime, 1e-4f);
    }
  }
  auto has = [&](int i, int vid, const combat::BuffInfo* b) { return RoleOf(i, vid)->buffManager()->HasBuffByInfo(b); };
  Seconds(0.2f);
  // The buff is looked for on every client's copy of the role, not only on the owner's.
  for (int i = 0; i < 4; ++i) {
    auto [a, b] = buffs[static_cast<size_t>(i)];
    EXPECT_TRUE(has(i, outside, a)) << "client " << i;
    EXPECT_FALSE(has(i, inside, a)) << "client " << i;
  }
  // The second stage brings its own buff: the first one's reference goes at the next check.
  Seconds(1.5f);
  for (int i = 0; i < 4; ++i) {
    auto [a, b] = buffs[static_cast<size_t>(i)];
    // Stages count from 0, so 1 is the second.
    EXPECT_EQ(circles[static_cast<size_t>(i)]->CurrentDecreaseId(), 1);
    EXPECT_FALSE(has(i, outside, a)) << "client " << i;
    EXPECT_TRUE(has(i, outside, b)) << "client " << i;
    // The poison check runs again and again while the role is outside, yet it must hold one
    // reference only, or the buff would outlast the stage that gave it.
    EXPECT_EQ(RoleOf(i, outside)->buffManager()->ReferenceCount(b), 1);
    EXPECT_EQ(circles[static_cast<size_t>(i)]->NextRadius(), circles[0]->NextRadius()) << "client " << i;
  }
}

}  // namespace
