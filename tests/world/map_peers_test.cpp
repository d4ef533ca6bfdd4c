// The map registry across clients on the whole-match world: a level built alike from the
// master's seed, creations and removals in server order, damage from the attacker's owner only,
// and the id counters after a master switch.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/net/room_client.h"
#include "engine/pool/pool.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/entity_parts.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "match/role/role_visibility.h"
#include "tests/support/match_world.h"
#include "world/items/pickable_object_info.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/objects/flasher.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"
#include "tests/world/world_fixture.h"

namespace {

using engine::Context;
using engine::Vector3;
using testsupport::MatchWorld;

// A room identity for the test's attackers (the match module's network object does this).
class TestNetObject : public engine::Component, public foundation::INetObject {
 public:
  // Both answers are read from the RoomView on the same node at the time of the call, so a
  // template that adds this component must add a RoomView too.
  int Id() const override { return GetComponent<engine::room::RoomView>()->viewId(); }
  bool IsMine() const override { return GetComponent<engine::room::RoomView>()->isMine(); }
};

// What one client saw during a test. The event handlers write into it through captured references.
struct Client {
  world::MapManager* map = nullptr;
  std::vector<std::string> generated;  // "id:kind" in SceneObjectGenerated order
  std::vector<int> removed;            // ids in SceneObjectRemoved order
  int flashes = 0;
  int died = 0;
};

// Runs several clients in one process, each with its own context, map manager and log. A test
// calls SetUpWorld, then LoadLevel, and only then creates or damages things, because the events
// and ids it checks are counted from there.
class MapPeers : public ::testing::Test {
 protected:
  void SetUpWorld(int clients) {
    w = std::make_unique<MatchWorld>(MatchWorld::Options{.clients = clients, .seed = 3});
    ASSERT_TRUE(w->JoinAll("MapRoom"));
    // Sized before the handlers below capture references to the elements. Growing the vector later
    // would move them and leave those references dangling.
    c.resize(static_cast<size_t>(clients));
    for (int i = 0; i < clients; ++i) {
      Context& ctx = w->client(i);
      // The scope selects the client that calls without a context argument act on, such as
      // Map::Instance(), so code that works for one client opens that client's scope first.
      Context::Scope scope(ctx);
      auto pad = std::make_unique<world::SceneObjectInfo>();
      pad->id = 100;
      pad->mapMask = 2;
      pad->xGridCount = pad->yGridCount = 2;
      pad->lifeTime = 0;
      pad->templateName = "Test/Pad";
      // The catalogue takes over the object, so the template captures the address of the stored
      // one and not the moved-from pointer.
      const world::SceneObjectInfo* padInfo = &ctx.Service<foundation::ConfigAssets>().Add("test/Pad", std::move(pad));
      ctx.templates().Add("Test/Pad", [padInfo](engine::Node& root) {
        root.AddComponent<foundation::Entity>();
        root.AddComponent<world::InvincibleSceneObject>().sceneObjectInfo = padInfo;
        root.AddComponent<world::Flasher>();
      });
      // Registered on every client, because one client's room Instantiate has to produce this node
      // on the others by template name.
      ctx.templates().Add("Test/Attacker", [](engine::Node& root) {
        root.AddComponent<engine::room::RoomView>();
        root.AddComponent<TestNetObject>();
        root.AddComponent<foundation::Entity>();
      });
      Client& cl = c[static_cast<size_t>(i)];
      cl.map = &worldtest::AddMapManager(ctx, 2, true);
      engine::Node* n = &cl.map->node();
      auto& ev = world::MapManager::Events(ctx);
      ev.SceneObjectGenerated.Subscribe(n, [&cl](world::SceneObjectBase* so) {
        // Joining id and kind in one string lets a single vector comparison check the order, the
        // ids and the kinds together. The tests expect these lists to hold just the pieces placed
        // after loading, so a level's own pieces must not raise this event.
        cl.generated.push_back(std::to_string(cl.map->SceneObjectId(so)) + ":" + std::to_string(so->Info()->id));
        // The pad template has a Flasher, so its triggers are counted here; pieces without one
        // skip this line.
        if (auto* f = so->GetComponent<world::Flasher>()) f->Triggered.Subscribe(so, [&cl] { ++cl.flashes; });
        if (auto* d = dynamic_cast<world::DigableSceneObject*>(so))
          d->Died().Subscribe(so, [&cl](foundation::Entity*, foundation::Entity*) { ++cl.died; });
      });
      // Each removal appends the same placeholder -1, so tests compare how many removals a client
      // saw, not which ids.
      ev.SceneObjectRemoved.Subscribe(n, [&cl](world::SceneObjectBase* so) { cl.removed.push_back(-1); });
    }
  }

  world::MapManager& map(int i) { return *c[static_cast<size_t>(i)].map; }

  // Every client resets for the match, takes map slot `slot`, and the master loads it.
  bool LoadLevel(int slot, int seed) {
    // Every client is reset before the first one loads. With a single loop, a later client could
    // be reset after the level had already begun to load elsewhere.
    for (int i = 0; i < w->size(); ++i) {
      Context::Scope scope(w->client(i));
      foundation::GameStates::Instance(&w->client(i))->SetLoadSceneId(slot);
      map(i).ResetForGameStart();
    }
    for (int i = 0; i < w->size(); ++i) {
      Context::Scope scope(w->client(i));
      map(i).LoadGameMap(seed);
    }
    // Loading goes on over later steps, so the result is true once the slowest client has
    // finished. Callers assert it, since ids read before that point would still change.
    return w->StepUntil([&] {
      for (int i = 0; i < w->size(); ++i)
        if (!map(i).IsMapLoadingFinished()) return false;
      return true;
    });
  }

  // The registry as text: every piece (id, kind, footprint) and pickable (id, kind, cell).
  std::string Registry(int i) {
    Context::Scope scope(w->client(i));
    std::ostringstream out;
    // Walking in id order makes the text the same for equal registries, so a plain string
    // comparison is enough. A piece without info prints kind -1.
    for (auto& [id, so] : map(i).SceneObjectsInIdOrder())
      out << "so " << id << " " << (so->Info() ? so->Info()->id : -1) << " " << so->BindRect.ToString() << "\n";
    for (auto& [id, po] : map(i).PickableObjectsInIdOrder()) {
      // A pickable is compared by its grid cell, so a difference in position inside one cell does
      // not count as a mismatch.
      engine::Vector2Int g = map(i).WorldToGrid(po->node().position());
      out << "po " << id << " " << (po->info ? po->info->id : -1) << " " << g.x << "," << g.y << "\n";
    }
    // The next free ids belong to the state: two clients with the same contents but different
    // counters would number the next creation differently.
    out << "next " << map(i).sceneObjectID() << " " << map(i).pickableObjectID();
    return out.str();
  }

  // Each client's attacker, owned by it, known to every client.
  std::vector<int> AddAttackers() {
    // Indexed by client: ids[i] is the view id of the node that client i created and owns.
    std::vector<int> ids;
    for (int i = 0; i < w->size(); ++i) {
      Context::Scope scope(w->client(i));
      engine::Node* n = w->room(i).Instantiate("Test/Attacker", Vector3(0, 0, 0), engine::Quaternion());
      ids.push_back(n->GetComponent<engine::room::RoomView>()->viewId());
    }
    // Damage calls name their source by view id, so all clients must be able to find all views
    // before a test sends one. This is EXPECT because gtest's ASSERT macros cannot be used in a
    // function that returns a value.
    EXPECT_TRUE(w->StepUntil([&] {
      for (int i = 0; i < w->size(); ++i)
        for (int id : ids)
          if (!w->room(i).FindView(id)) return false;
      return true;
    }));
    return ids;
  }

  // Null once the piece is gone, which the tests use to wait for a removal.
  world::SceneObjectBase* ById(int i, int id) { return map(i).SceneObjectById(id); }

  std::unique_ptr<MatchWorld> w;
  std::vector<Client> c;
};

TEST_F(MapPeers, ALevelBuiltFromTheMastersSeedGivesIdenticalRegistries) {
  SetUpWorld(3);
  ASSERT_TRUE(LoadLevel(1, 1234));
  // Client 0 is the reference, and the others are compared with its whole text.
  const std::string reference = Registry(0);
  // The lower bounds keep the comparison meaningful, since empty registries would be equal as
  // well.
  EXPECT_GT(map(0).SceneObjectCount(), 300);
  EXPECT_GT(map(0).PickableObjectCount(), 40) << "placed and scattered items";
  for (int i = 1; i < w->size(); ++i) EXPECT_EQ(Registry(i), reference) << "client " << i;
  for (int i = 0; i < w->size(); ++i) {
    Context::Scope scope(w->client(i));
    world::Map* level = world::Map::Instance();
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->width, 100);
    EXPECT_EQ(level->TeamStartPoints.size(), 4u);
    EXPECT_EQ(level->FixedPoisonCirclePoints.size(), 3u);
    EXPECT_EQ(w->Errors(i), 0) << "client " << i;
  }
}

TEST_F(MapPeers, CreationsDamageRemovalsAndFlashesReachEveryClientInOneOrder) {
  SetUpWorld(3);
  ASSERT_TRUE(LoadLevel(0, 77));
  // The next free id after loading, so the three creations below take base, base + 1 and base + 2
  // and leave the counter at base + 3.
  const int base = map(0).sceneObjectID();
  const std::vector<int> attackers = AddAttackers();
  // Looks the kind up in the given client's own catalogue, since the contexts do not share one.
  auto kind = [&](int i, int id) { return world::SceneObjectInfo::GetObject(id, &w->client(i)); };
  // Three clients place pieces in the same frame: every client registers them in server order.
  for (int i = 0; i < 3; ++i) {
    Context::Scope scope(w->client(i));
    const int id = i == 2 ? 100 : 2;  // client 2 places a flash pad, the others brick walls
    // The places are 6 apart: client 0 gets x = -20, client 1 x = -14 and client 2 x = -8. The
    // lookup by place below relies on these numbers.
    map(i).GenSceneObject(w->client(i).FindNode("MapManager"), *kind(i, id), Vector3(-20 + 6.0f * i, 0, 6), false);
  }
  ASSERT_TRUE(w->StepUntil([&] { return c[0].generated.size() == 3 && c[1].generated.size() == 3 && c[2].generated.size() == 3; }));
  EXPECT_EQ(c[1].generated, c[0].generated);
  EXPECT_EQ(c[2].generated, c[0].generated);
  EXPECT_EQ(map(0).sceneObjectID(), base + 3);

  // Find the pad and client 1's brick wall by their place.
  auto idAt = [&](int i, Vector3 p) {
    // The ids follow the order the server chose, not the client index, so a piece is found through
    // the grid cell it occupies.
    auto g = map(i).WorldToGrid(p);
    return map(i).SceneObjectId(map(i).GridAt(g.x, g.y)->other.get());
  };
  const int pad = idAt(0, {-8, 0, 6}), brick = idAt(0, {-14, 0, 6});
  // An id below base would mean the cell holds one of the level's own pieces.
  ASSERT_GE(pad, base);
  ASSERT_GE(brick, base);
  {
    Context::Scope scope(w->client(1));
    // Client 1 triggers a pad that client 2 placed, so the flash has to reach the pad's creator
    // and the bystander as well as the sender.
    map(1).TriggerFlasher(*ById(1, pad));
  }
  ASSERT_TRUE(w->StepUntil([&] { return c[0].flashes == 1 && c[1].flashes == 1 && c[2].flashes == 1; }));

  // Client 1 digs the brick wall (300 hit points) twice; it dies and drops once.
  const int picks = map(0).pickableObjectID();
  // 300 - 100 leaves 200, and 250 is more than that, so the second hit kills. The steps after each
  // hit let it travel before the next one is sent.
  for (float dmg : {100.0f, 250.0f}) {
    Context::Scope scope(w->client(1));
    // Client 1 uses the node it owns itself, because damage is accepted from the owner of its
    // source.
    auto* attacker = foundation::EntityManager::Find(&w->room(1).FindView(attackers[1])->node());
    dynamic_cast<world::DigableSceneObject*>(ById(1, brick))->TakeDamage(attacker, dmg);
    w->Step(10);
  }
  // Waits for both results on all clients: the brick is no longer registered and the pickable
  // counter has moved by one.
  ASSERT_TRUE(w->StepUntil([&] {
    for (int i = 0; i < 3; ++i)
      if (ById(i, brick) || map(i).pickableObjectID() != picks + 1) return false;
    return true;
  }));
  // Further steps give a repeated death or a second drop time to arrive, so that the counts below
  // would show it.
  w->Step(30);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c[static_cast<size_t>(i)].died, 1) << i;
    EXPECT_EQ(c[static_cast<size_t>(i)].removed.size(), 1u) << i;
    EXPECT_EQ(map(i).pickableObjectID(), picks + 1) << "one drop, client " << i;
    auto* drop = map(i).PickableObjectById(picks);
    ASSERT_NE(drop, nullptr) << i;
    EXPECT_EQ(drop->info->id, 3);
  }
  EXPECT_EQ(Registry(1), Registry(0));
  EXPECT_EQ(Registry(2), Registry(0));
}

TEST_F(MapPeers, AForgedDigFromAClientThatDoesNotOwnTheAttackerChangesNothing) {
  SetUpWorld(3);
  ASSERT_TRUE(LoadLevel(0, 5));
  const std::vector<int> attackers = AddAttackers();
  // The level's first brick wall.
  int brick = -1;
  // The walk is in id order, so this finds the lowest id of kind 2. An id read from client 0 is
  // valid on the others because the level gives them equal registries.
  for (auto& [id, so] : map(0).SceneObjectsInIdOrder())
    if (so->Info()->id == 2) {
      brick = id;
      break;
    }
  ASSERT_GE(brick, 0);
  {
    Context::Scope scope(w->client(2));
    // Client 2 names client 1's attacker; also a non-finite and a negative damage of its own.
    w->view(2);  // scene view 1 exists
    auto* v = map(2).view();
    // 500 is more than the wall's 300 hit points, so accepting this call even once would remove
    // the piece.
    v->Rpc("RPCTakeDamageToDigableSceneObject", engine::room::Target::All, attackers[1], brick, 500.0f);
    v->Rpc("RPCTakeDamageToDigableSceneObject", engine::room::Target::All, attackers[2], brick, -50.0f);
    // NaN compares false with every number, so a plain range test such as "less than zero" does
    // not catch it.
    v->Rpc("RPCTakeDamageToDigableSceneObject", engine::room::Target::All, attackers[2], brick,
           std::numeric_limits<float>::quiet_NaN());
  }
  // The expected result is that nothing happens, so there is no condition to wait for. A fixed
  // number of steps gives the calls time to arrive.
  w->Step(60);
  for (int i = 0; i < 3; ++i) {
    auto* d = dynamic_cast<world::DigableSceneObject*>(ById(i, brick));
    ASSERT_NE(d, nullptr) << i;
    // Checked on the sender too, since Target::All runs the call there as well.
    EXPECT_EQ(d->hp, d->maxHP()) << i;
  }
}

TEST_F(MapPeers, AfterAMasterSwitchTheNewMastersCountersWinAndIdsDoNotCollide) {
  SetUpWorld(3);
  ASSERT_TRUE(LoadLevel(0, 9));
  // Read from client 1, which stays in the room; its counters are the ones client 2 must end up
  // with.
  const int base = map(1).sceneObjectID();
  const int picks = map(1).pickableObjectID();
  // Client 2 holds a piece and a pickable that nobody else created (a creation the old master
  // never sent on).
  {
    Context::Scope scope(w->client(2));
    engine::Node* n = w->client(2).Service<engine::Pool>().Spawn("Pieces/Wall", Vector3(-20, 0, -6));
    // The record takes id base on client 2 alone, which puts its counter one ahead of client 1's.
    // The pickable below does the same to the other counter.
    map(2).AddSceneObjectRecord(*n->GetComponent<world::SceneObjectBase>());
    engine::Node* p = w->client(2).Service<engine::Pool>().Spawn("Pickables/Medkit", Vector3(-20, 0, -10));
    map(2).AddPickableObjectRecord(*p->GetComponent<world::PickableObject>());
  }
  EXPECT_EQ(map(2).sceneObjectID(), base + 1);
  w->Leave(0);
  // Client 2's counters must go back to the values client 1 held, which frees the ids its two
  // surplus objects had taken.
  ASSERT_TRUE(w->StepUntil([&] { return map(2).sceneObjectID() == base && map(2).pickableObjectID() == picks; }));
  EXPECT_EQ(map(2).SceneObjectById(base), nullptr) << "the surplus piece was removed";
  EXPECT_EQ(map(2).PickableObjectById(picks), nullptr);
  // The next creation takes one id everywhere.
  {
    Context::Scope scope(w->client(2));
    // Requested by the client whose registry was just corrected. Had it kept its old counter, it
    // would have numbered this piece base + 1 while client 1 used base.
    map(2).GenSceneObject(nullptr, *world::SceneObjectInfo::GetObject(1, &w->client(2)), Vector3(20, 0, 20), false);
  }
  // Only clients 1 and 2 are asked, as client 0 has left.
  ASSERT_TRUE(w->StepUntil([&] { return map(1).SceneObjectById(base) && map(2).SceneObjectById(base); }));
  EXPECT_EQ(Registry(1), Registry(2));
}

TEST_F(MapPeers, CreationsAtNonFiniteOrOffMapPlacesAndEmptyCountsAreDroppedAlikeWithOneWarningEach) {
  SetUpWorld(3);
  ASSERT_TRUE(LoadLevel(0, 11));
  const std::string before = Registry(0);
  const int picks = map(0).pickableObjectID();
  // One list per client, filled by hooks added after loading, so warnings from the load are not
  // counted.
  std::vector<std::vector<std::string>> warnings(3);
  for (int i = 0; i < 3; ++i)
    w->client(i).logger().AddHook([&warnings, i](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Warning && m.find("dropped") != std::string::npos) warnings[static_cast<size_t>(i)].push_back(m);
    });
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const Vector3 good{4, 0, 4};
  {
    Context::Scope scope(w->client(2));
    auto* v = map(2).view();
    // Through the server, the sender runs these calls in the same order as the others, which the
    // equal ids below depend on.
    const auto via = engine::room::Target::AllViaServer;
    // Four different ways to be wrong: not a number, finite but enormous, finite but off the map,
    // and infinite in the height alone, which a check of x and z would miss.
    for (Vector3 bad : {Vector3(nan, 0, 0), Vector3(0, 0, 1e30f), Vector3(1e6f, 0, 0), Vector3(0, inf, 0)})
      v->Rpc("RPCGenSceneObject", via, -1, static_cast<uint8_t>(2), bad);
    // The first place is good and the second is not. The list is dropped as a whole, with one
    // warning and no piece from its good half.
    v->Rpc("RPCGenSceneObjectList", via, -1, std::vector<uint8_t>{2, 2}, std::vector<Vector3>{good, Vector3(-inf, 0, 0)});
    v->Rpc("RPCGenPickableObject", via, static_cast<uint8_t>(1), good, -5);
    v->Rpc("RPCGenPickableObject", via, static_cast<uint8_t>(1), good, 0);
    v->Rpc("RPCGenPickableObject", via, static_cast<uint8_t>(1), Vector3(nan, 0, nan), 1);
    // A sound one after them still gets the same id everywhere.
    v->Rpc("RPCGenPickableObject", via, static_cast<uint8_t>(1), good, 2);
  }
  // The sound call was sent last, so once its pickable exists the bad ones before it have been
  // handled.
  ASSERT_TRUE(w->StepUntil([&] {
    for (int i = 0; i < 3; ++i)
      if (!map(i).PickableObjectById(picks)) return false;
    return true;
  }));
  w->Step(10);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Four single places, one list, two counts (-5 and 0) and one pickable at a NaN place make
    // eight.
    EXPECT_EQ(warnings[static_cast<size_t>(i)].size(), 8u) << ::testing::PrintToString(warnings[static_cast<size_t>(i)]);
    // A dropped creation uses up no id, so the sound pickable gets picks itself.
    EXPECT_EQ(map(i).pickableObjectID(), picks + 1);
    EXPECT_EQ(map(i).PickableObjectById(picks)->Count(), 2);
    EXPECT_EQ(c[static_cast<size_t>(i)].generated.size(), 0u) << "no piece from a list with one bad place";
  }
  EXPECT_EQ(Registry(1), Registry(0));
  EXPECT_EQ(Registry(2), Registry(0));
  // Shows that the equal registries are not simply unchanged ones: the sound pickable is in them.
  EXPECT_NE(Registry(0), before);
}

TEST_F(MapPeers, ARoleOnAShippedLevelsGrassStandsInGrass) {
  SetUpWorld(1);
  for (int slot : {0, 1}) {
    SCOPED_TRACE(slot);
    if (slot == 1) {
      // The world goes first, because its handlers hold references into c.
      w.reset();
      c.clear();
      SetUpWorld(1);
    }
    ASSERT_TRUE(LoadLevel(slot, 21));
    Context& ctx = w->client(0);
    world::SceneObjectBase* grass = nullptr;
    // Grass is recognised by its entity's MapMask, so the search does not depend on the kind ids a
    // level uses.
    for (auto& [id, so] : map(0).SceneObjectsInIdOrder())
      if (so->entity() && so->entity()->MapMask == 1) {
        grass = so;
        break;
      }
    ASSERT_NE(grass, nullptr) << "the level has grass";
    EXPECT_EQ(grass->node().layer(), ctx.layers().NameToLayer("Grass"));
    match::RoleInitData d;
    d.id = 1;
    d.name = "Walker";
    d.teamId = 1;
    d.skinName = "Player02";
    match::Role* r = nullptr;
    {
      Context::Scope scope(ctx);
      // Placed a little off the piece's own position, so the result does not hang on an exact
      // match of the two.
      r = match::RoleManager::Of(ctx).Create(grass->node().position() + Vector3(0.3f, 0, 0.3f), d);
    }
    ASSERT_NE(r, nullptr);
    // Visibility is read after some steps, which gives it time to notice the grass.
    w->Step(10);
    EXPECT_TRUE(r->visibility()->IsInGrass());
  }
}

}  // namespace
