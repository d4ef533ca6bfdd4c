// The interactive pieces of a shipped level across three clients on the whole-match world: a
// chest's drops, a flash pad's cool-down, a trap, a conveyor, grass and a timed generator give
// the same result on every client.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "combat/buff/buff_info.h"
#include "combat/buff/buff_manager.h"
#include "engine/core/context.h"
#include "engine/net/room_view.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "foundation/settings/game_states.h"
#include "match/net/net_objects_manager.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_movement.h"
#include "match/role/role_manager.h"
#include "match/role/role_visibility.h"
#include "tests/support/match_world.h"
#include "world/generators/object_generator.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/objects/buff_trigger.h"
#include "world/objects/chest.h"
#include "world/objects/conveyor_belt.h"
#include "world/objects/flasher.h"
#include "world/objects/god_shoot_detector.h"
#include "world/objects/lookout_tower.h"
#include "world/objects/trap2.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"
#include "tests/world/world_fixture.h"

namespace {

using engine::Context;
using engine::Vector3;
using testsupport::MatchWorld;

// Runs a match of three clients in one process and compares what each client sees of the
// interactive pieces. The fixture joins the clients to a room, gives each a map manager and event
// listeners, resets the maps and lets client 0, the master, load the level; a test then creates
// roles, steps the shared world and looks at every client. Code that acts for one client opens a
// scope on that client's context first. Generator events are recorded per client with the world's
// frame number, which makes their times comparable.
struct Spawn {
  std::string spot;
  int64_t frame = 0;
  Vector3 at;
};

// Each test calls SetUpWorld first and then works through the small lookups below, which take a
// client's index. Client 0 is the master, and client i by default owns role id i + 1 in a team of
// the same number.
class MapObjectsPeers : public ::testing::Test {
 protected:
  // The seed parameter goes into loading the map, while the match world itself runs on a fixed
  // seed of 11. The order of the steps matters: listeners are in place before the level loads, and
  // the maps are reset before it too, since a reset empties the registry and would take the loaded
  // pieces away.
  void SetUpWorld(int clients, int seed) {
    w = std::make_unique<MatchWorld>(MatchWorld::Options{.clients = clients, .seed = 11});
    ASSERT_TRUE(w->JoinAll("ObjectsRoom"));
    // Both lists are sized before subscribing because the callbacks index them by client number.
    prepared.resize(static_cast<size_t>(clients));
    generated.resize(static_cast<size_t>(clients));
    for (int i = 0; i < clients; ++i) {
      Context& ctx = w->client(i);
      Context::Scope scope(ctx);
      maps.push_back(&worldtest::AddMapManager(ctx, 2, true));
      engine::Node* n = &maps.back()->node();
      ctx.CreateNode("Flashers")->AddComponent<world::FlasherMananger>();
      auto& ev = world::ObjectGenerator::Statics(ctx);
      ev.Prepared.Subscribe(n, [this, i](world::ObjectGenerator*, const std::string&, world::GeneratePosition* at, float) {
        // The event may come without a spot, which is recorded as a nameless one. No object exists
        // yet at this stage, so the position stays at its default.
        prepared[static_cast<size_t>(i)].push_back({at ? at->node().name() : "", w->frame(), {}});
      });
      ev.Generated.Subscribe(n, [this, i](world::ObjectGenerator*, engine::Node* o, world::GeneratePosition* at) {
        generated[static_cast<size_t>(i)].push_back({at ? at->node().name() : "", w->frame(), o ? o->position() : Vector3()});
      });
    }
    // A second loop, so that every client has its manager before any of them is reset and before
    // the master starts to load.
    for (int i = 0; i < clients; ++i) {
      Context::Scope scope(w->client(i));
      foundation::GameStates::Instance(&w->client(i))->SetLoadSceneId(0);  // Map01
      maps[static_cast<size_t>(i)]->ResetForGameStart();
    }
    {
      Context::Scope scope(w->client(0));
      // The load is started on client 0 alone. The wait that follows asks all clients, since the
      // others have to finish the same level as well.
      maps[0]->LoadGameMap(seed);
    }
    ASSERT_TRUE(w->StepUntil([&] {
      for (auto* m : maps)
        if (!m->IsMapLoadingFinished()) return false;
      return true;
    }));
  }

  static match::RoleInitData Data(int id, int team) {
    match::RoleInitData d;
    d.id = id;
    d.name = "Role" + std::to_string(id);
    d.teamId = team;
    d.skinName = "Player02";
    return d;
  }
  // Client i's own role, once every client has it; its view id.
  int OwnRole(int i, Vector3 at, int team = 0) {
    match::Role* r = nullptr;
    {
      Context::Scope scope(w->client(i));
      // A team of 0 means none was given, and the role then gets a team of its own, so roles of
      // different clients are enemies by default. The role id depends on the client alone, so a
      // second call for the same client would repeat it.
      r = match::RoleManager::Of(w->client(i)).Create(at, Data(i + 1, team ? team : i + 1));
    }
    // Without a role the result is -1, which is why callers check for an id above 0.
    if (!r) return -1;
    const int id = r->view()->viewId();
    w->StepUntil([&] {
      for (int k = 0; k < w->size(); ++k)
        if (!RoleOf(k, id)) return false;
      return true;
    });
    return id;
  }
  match::Role* RoleOf(int i, int viewId) { return match::NetObjectsManager::Of(w->client(i)).GetRole(viewId); }
  // The world runs 60 steps a second. The added half makes the cut to a whole number round to the
  // nearest step, so 0.3 s gives 18 steps even if the product falls slightly short.
  void Seconds(float s) { w->Step(static_cast<int>(s * 60 + 0.5f)); }
  world::MapManager& map(int i) { return *maps[static_cast<size_t>(i)]; }
  // Finds a piece by its centre cell and not by other cells it covers. Grass is kept in another
  // slot and is not found here, and a point outside the grid gives null.
  world::SceneObjectBase* PieceAt(int i, Vector3 p) {
    auto g = map(i).WorldToGrid(p);
    auto* cell = map(i).GridAt(g.x, g.y);
    return cell ? cell->other.get() : nullptr;
  }
  // The pickables from id `from` on: id, kind and cell.
  std::string Pickables(int i, int from) {
    // Writes the pickables as text in id order, so two clients agree exactly when the strings are
    // equal, and a failure shows the difference. A pickable without an info is written as kind -1.
    std::ostringstream out;
    for (auto& [id, po] : map(i).PickableObjectsInIdOrder()) {
      if (id < from) continue;
      auto g = map(i).WorldToGrid(po->node().position());
      out << id << ":" << (po->info ? po->info->id : -1) << "@" << g.x << "," << g.y << " ";
    }
    return out.str();
  }

  std::unique_ptr<MatchWorld> w;
  // The managers belong to their clients' contexts; these are plain pointers that are good as long
  // as the match world lives.
  std::vector<world::MapManager*> maps;
  std::vector<std::vector<Spawn>> prepared, generated;
};

TEST_F(MapObjectsPeers, AChestOpenedByOneRoleDropsTheSameItemsEverywhereAndOneWhoseOpenerDiesStays) {
  SetUpWorld(3, 41);
  const Vector3 chestAt{-8, 0, 4};
  for (int i = 0; i < 3; ++i) EXPECT_EQ(world::Chest::AllChests(w->client(i)).size(), 2u) << "the level's chests, client " << i;
  // The next free pickable id before the chest opens. Whatever has this id or a higher one
  // afterwards was dropped since.
  const int from = map(0).pickableObjectID();
  const int role = OwnRole(1, chestAt);
  ASSERT_GT(role, 0);
  // Two chests at the start, so one left means the opened one is gone. The limit of 480 steps is 8
  // s, well above the 3 s of opening.
  ASSERT_TRUE(w->StepUntil([&] {
    for (int i = 0; i < 3; ++i)
      if (world::Chest::AllChests(w->client(i)).size() != 1) return false;
    return true;
  }, 60 * 8)) << "opened (3 s) and gone on every client";
  // Gives the drops time to reach the other clients before the lists are compared.
  Seconds(1);
  const std::string drops = Pickables(0, from);
  const int count = map(0).pickableObjectID() - from;
  EXPECT_GE(count, 2) << drops;
  EXPECT_LE(count, 3) << drops;
  for (int i = 1; i < 3; ++i) EXPECT_EQ(Pickables(i, from), drops) << "client " << i;
  for (auto& [id, po] : map(2).PickableObjectsInIdOrder())
    if (id >= from) {
      EXPECT_LT(Vector3::Distance(po->node().position(), chestAt), 4.5f) << "on the ring round the chest";
    }

  // The other chest's opener dies inside: when the time is up the chest closes and stays.
  const int doomed = OwnRole(2, {8, 0, -4});
  ASSERT_GT(doomed, 0);
  Seconds(1);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(world::Chest::AllChests(w->client(i))[0]->IsOpenning()) << i;
  {
    Context::Scope scope(w->client(0));
    // The death is dealt on the master while the role belongs to client 2, so the chest's state on
    // all clients depends on the news travelling.
    RoleOf(0, doomed)->health()->TakeDamage(nullptr, 10000);
  }
  // One second had passed before the death, so about 4 s have gone by since the opening began,
  // past the 3 s at which it would have finished.
  Seconds(3);
  for (int i = 0; i < 3; ++i) {
    auto& chests = world::Chest::AllChests(w->client(i));
    ASSERT_EQ(chests.size(), 1u) << "still on the map, client " << i;
    EXPECT_FALSE(chests[0]->IsOpenFinish);
    EXPECT_FALSE(chests[0]->IsOpenning());
    EXPECT_EQ(chests[0]->Openner(), nullptr);
  }
}

TEST_F(MapObjectsPeers, AFlashPadMovesItsRoleAndCoolsDownEverywhereAndATrapFiresOnceAndVanishes) {
  SetUpWorld(3, 42);
  const Vector3 padAt{-16, 0, 0}, trapAt{-4, 0, -12};
  // The pads and traps are looked up once at the start, because a trap that has fired leaves the
  // registry and PieceAt would no longer find it.
  std::vector<world::Flasher*> pads;
  std::vector<world::Trap2*> traps;
  for (int i = 0; i < 3; ++i) {
    world::SceneObjectBase* pad = PieceAt(i, padAt);
    world::SceneObjectBase* trap = PieceAt(i, trapAt);
    ASSERT_NE(pad, nullptr);
    ASSERT_NE(trap, nullptr);
    pads.push_back(pad->node().GetComponentInChildren<world::Flasher>());
    traps.push_back(trap->node().GetComponentInChildren<world::Trap2>());
    ASSERT_NE(pads.back(), nullptr);
    ASSERT_NE(traps.back(), nullptr);
    EXPECT_TRUE(pads.back()->IsReady());
  }
  // The role is created right on the pad, so no walking is needed to set it off.
  const int flyer = OwnRole(2, padAt);
  ASSERT_GT(flyer, 0);
  ASSERT_TRUE(w->StepUntil([&] {
    for (auto* p : pads)
      if (p->IsReady()) return false;
    return true;
  })) << "cooling on every client";
  Seconds(1.5f);
  const Vector3 landed = RoleOf(2, flyer)->node().position();
  EXPECT_GT(Vector3::Distance(landed, padAt), 3) << "the pad's flash moved the role";
  // The other clients follow the owner's position over the network, so a small distance is allowed
  // here.
  for (int i = 0; i < 2; ++i)
    EXPECT_LT(Vector3::Distance(RoleOf(i, flyer)->node().position(), landed), 0.75f) << "seen there by client " << i;
  // With the 1.5 s already spent, 360 more steps reach 7.5 s, enough for the 5 s cool-down.
  ASSERT_TRUE(w->StepUntil([&] {
    for (auto* p : pads)
      if (!p->IsReady()) return false;
    return true;
  }, 60 * 6)) << "ready again after 5 s on every client";

  const int caught = OwnRole(0, trapAt);
  ASSERT_GT(caught, 0);
  // A trap counts as fired once its flag is set on every client; the 2.5 s after that are for its
  // effect to end and the piece to vanish.
  ASSERT_TRUE(w->StepUntil([&] {
    for (auto* t : traps)
      if (!t->isTriggered()) return false;
    return true;
  }));
  Seconds(2.5f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(traps[static_cast<size_t>(i)]->node().activeInHierarchy()) << "vanished on client " << i;
    EXPECT_EQ(PieceAt(i, trapAt), nullptr) << "and left the registry on client " << i;
  }
}

TEST_F(MapObjectsPeers, AConveyorCarriesItsRoleAlikeAndGrassHidesARoleFromEnemiesOnly) {
  SetUpWorld(3, 43);
  const int rider = OwnRole(1, {12, 0, -4});
  ASSERT_GT(rider, 0);
  Seconds(2);
  const Vector3 end = RoleOf(1, rider)->node().position();
  // The role started at z = -4 and got no input, so passing -1.5 means that the belt carried it
  // more than 2.5 units.
  EXPECT_GT(end.z, -1.5f) << "carried north off the belt";
  EXPECT_NEAR(end.x, 12, 0.3f);
  for (int i : {0, 2}) EXPECT_LT(Vector3::Distance(RoleOf(i, rider)->node().position(), end), 0.3f) << "client " << i;

  // A role of team 5 stands in the grass; its teammate and an enemy stand outside.
  const int hider = OwnRole(0, {-13, 0, 15}, 5);
  const int mate = OwnRole(2, {-18, 0, 15}, 5);
  ASSERT_GT(hider, 0);
  ASSERT_GT(mate, 0);
  Seconds(0.5f);
  for (int i = 0; i < 3; ++i) {
    auto* vis = RoleOf(i, hider)->node().GetComponent<match::RoleVisibility>();
    ASSERT_NE(vis, nullptr);
    EXPECT_TRUE(vis->IsInGrass()) << "client " << i;
  }
  // The three entities are taken from client 1, the enemy's own client, so the question of sight
  // is answered within one world.
  auto* hidden = foundation::EntityManager::Find(&RoleOf(1, hider)->node());
  auto* enemy = foundation::EntityManager::Find(&RoleOf(1, rider)->node());
  auto* ally = foundation::EntityManager::Find(&RoleOf(1, mate)->node());
  EXPECT_FALSE(foundation::EntityExtersion::CanSee(enemy, hidden, false)) << "hidden from an enemy";
  EXPECT_TRUE(foundation::EntityExtersion::CanSee(ally, hidden, false)) << "seen by its own team";
}

TEST_F(MapObjectsPeers, AGeneratorAnnouncesFillsAndSpawnsAtOneSpotAndTimeOnEveryClient) {
  SetUpWorld(3, 44);
  // The limit of 1800 steps is 30 s, which leaves 5 s of slack after the expected spawn.
  ASSERT_TRUE(w->StepUntil([&] {
    for (auto& g : generated)
      if (g.empty()) return false;
    return true;
  }, 60 * 30)) << "the first spawn comes 25 s after the start";
  w->Step(2);  // the spawned chest joins the list when it starts
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(prepared[static_cast<size_t>(i)].size(), 1u) << i;
    ASSERT_EQ(generated[static_cast<size_t>(i)].size(), 1u) << i;
    const Spawn& p = prepared[static_cast<size_t>(i)][0];
    const Spawn& g = generated[static_cast<size_t>(i)][0];
    EXPECT_EQ(g.spot, generated[0][0].spot) << "client " << i;
    EXPECT_EQ(p.spot, g.spot);
    // Five seconds at 60 steps are 300 frames, and two frames either way are allowed.
    EXPECT_NEAR(static_cast<double>(g.frame - p.frame), 5 * 60, 2) << "the 5 s prepare phase";
    EXPECT_NEAR(static_cast<double>(g.frame - generated[0][0].frame), 0, 3) << "together with the master, client " << i;
    // The place is compared exactly, unlike the time, because clients may be a few frames apart
    // but must put the object at the same point.
    EXPECT_EQ(g.at, generated[0][0].at);
    EXPECT_EQ(world::Chest::AllChests(w->client(i)).size(), 3u) << "the level's two and the spawned one";
  }
}

TEST_F(MapObjectsPeers, ABuffPadBuffsWhoStandsOnItEverywhereAndALookoutTowerTakesOneOwnedRole) {
  SetUpWorld(3, 45);
  const Vector3 padAt{0, 0, -8}, towerAt{19, 0, 9};
  // Infos are looked up in each client's own asset store, since every client has its own context
  // and the buff is compared by its info pointer.
  auto haste = [&](int i) { return w->client(i).Service<foundation::ConfigAssets>().Find<combat::BuffInfo>("config/buffs/Haste"); };
  auto lookout = [&](int i) { return w->client(i).Service<foundation::ConfigAssets>().Find<combat::BuffInfo>("config/buffs/Lookout"); };
  auto has = [&](int i, int role, const combat::BuffInfo* b) {
    auto* bm = RoleOf(i, role)->node().GetComponent<combat::BuffManager>();
    return bm && bm->HasBuffByInfo(b);
  };
  const int runner = OwnRole(1, padAt);
  ASSERT_GT(runner, 0);
  Seconds(0.3f);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(has(i, runner, haste(i))) << "on the pad, client " << i;
  {
    // The role is moved on client 1, its owner, and the other clients take the new position from
    // there. The pause afterwards covers both the transfer and the loss of the buff.
    Context::Scope scope(w->client(1));
    RoleOf(1, runner)->node().SetPosition({0, 0, -16});
  }
  Seconds(0.6f);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(has(i, runner, haste(i))) << "off the pad, client " << i;
  {
    Context::Scope scope(w->client(1));
    RoleOf(1, runner)->node().SetPosition(padAt);
  }
  // The role has to be buffed again before the pad is switched off; otherwise the final check
  // would pass without showing anything.
  Seconds(0.6f);
  ASSERT_TRUE(has(2, runner, haste(2)));
  for (int i = 0; i < 3; ++i) {
    Context::Scope scope(w->client(i));
    // The pad is switched off on each client by the test itself, so this part does not depend on
    // the change being sent.
    PieceAt(i, padAt)->node().SetActive(false);
  }
  Seconds(0.2f);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(has(i, runner, haste(i))) << "the pad switched off, client " << i;

  // The master owns two roles (robots); both stand in the tower, only the first is let in.
  const int first = OwnRole(0, towerAt, 7);
  // The head start makes sure that the first role occupies the tower before the second one
  // appears.
  Seconds(0.2f);
  int second = -1;
  {
    Context::Scope scope(w->client(0));
    // Created directly and not through OwnRole, which would give client 0's second role the id 1
    // again. Id 50 and team 8 keep it apart from the first.
    match::Role* r = match::RoleManager::Of(w->client(0)).Create(towerAt, Data(50, 8));
    ASSERT_NE(r, nullptr);
    second = r->view()->viewId();
  }
  Seconds(0.5f);
  EXPECT_TRUE(has(0, first, lookout(0)));
  EXPECT_FALSE(has(0, second, lookout(0))) << "the tower is taken";
  EXPECT_FALSE(has(1, first, lookout(1))) << "another client's role is no occupant here";
  {
    // The occupant leaves while the second role stands still, which separates being inside from
    // entering: a free tower does not pick up someone who is already there.
    Context::Scope scope(w->client(0));
    RoleOf(0, first)->node().SetPosition({19, 0, 20});
  }
  Seconds(0.5f);
  EXPECT_FALSE(has(0, first, lookout(0))) << "left the tower";
  EXPECT_FALSE(has(0, second, lookout(0))) << "still inside, but it has to enter again";
}

TEST_F(MapObjectsPeers, AWallOpensToTheRoleThatStaysAndAStoppedBeltLetsItsRolesGo) {
  SetUpWorld(3, 46);
  const Vector3 wallAt{0, 0, 12};
  std::vector<world::GodShootDetector*> walls;
  for (int i = 0; i < 3; ++i) {
    world::SceneObjectBase* so = PieceAt(i, wallAt);
    ASSERT_NE(so, nullptr);
    walls.push_back(so->node().GetComponentInChildren<world::GodShootDetector>());
    ASSERT_NE(walls.back(), nullptr);
  }
  // The node of the role the wall is open to on client i, or null while it is closed or has no
  // entity.
  auto openTo = [&](int i) -> engine::Node* {
    foundation::Entity* e = walls[static_cast<size_t>(i)]->entity.get();
    return e && e->godShootActivator ? &e->godShootActivator->node() : nullptr;
  };
  // The first activator dies next to the wall after one second; a second role arrives then.
  const int doomed = OwnRole(1, {-1.4f, 0, 12});
  ASSERT_GT(doomed, 0);
  Seconds(1);
  {
    Context::Scope scope(w->client(0));
    RoleOf(0, doomed)->health()->TakeDamage(nullptr, 10000);
  }
  Seconds(0.5f);
  const int stayer = OwnRole(2, {1.4f, 0, 12});
  ASSERT_GT(stayer, 0);
  Seconds(1.8f);  // past the dead one's three seconds, short of the second's
  for (int i = 0; i < 3; ++i) EXPECT_EQ(openTo(i), nullptr) << "the dead activator's opening was cancelled, client " << i;
  // This brings the second role to 3.3 s at the wall, past the three it needs.
  Seconds(1.5f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(openTo(i), &RoleOf(i, stayer)->node()) << "open to the role that stayed, client " << i;
  {
    Context::Scope scope(w->client(2));
    // Eight units further north, well away from the wall.
    RoleOf(2, stayer)->node().SetPosition({1.4f, 0, 20});
  }
  Seconds(0.6f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(openTo(i), nullptr) << "closed when it left, client " << i;

  // A role on a belt that is switched off is not pushed any more.
  const Vector3 beltAt{-4, 0, 20};
  const int rider = OwnRole(0, beltAt);
  ASSERT_GT(rider, 0);
  // Two steps let the belt take hold of the role, so that there is something to release.
  w->Step(2);
  match::RoleMovement* m = RoleOf(0, rider)->movement();
  ASSERT_NE(m, nullptr);
  {
    Context::Scope scope(w->client(0));
    PieceAt(0, beltAt)->node().SetActive(false);
    // The belt may already have moved the role a little. Putting it back shows that it stays where
    // the belt was because the push has ended, not because it had been carried off.
    RoleOf(0, rider)->node().SetPosition(beltAt);
  }
  const Vector3 before = RoleOf(0, rider)->node().position();
  Seconds(0.5f);
  EXPECT_LT(Vector3::Distance(RoleOf(0, rider)->node().position(), before), 0.1f) << "the switched-off belt let go";
  // The stored direction is checked as well as the position, since a role may stand still for
  // other reasons while a push is still recorded.
  EXPECT_EQ(m->ConveyorMoveDir(), 0);
}

}  // namespace
