// Robots with items and capsules on the whole-match world: three clients on the shipped level
// Map01, a robot of the master running the shipped robot tree (ticked every 0.5 s as the
// scheduler would). Hurt below its level's threshold it drinks a medkit and every client sees
// the health come back; it opens the chest it sees and every client holds the same drops; given
// pieces for its level's layout it deploys its capsule, furnishes it after the layout and packs it
// back once it walked away, while every client holds the same pieces and region.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ai/role_ai.h"
#include "ai/role_ai_env.h"
#include "combat/skill/skill.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/net/room_view.h"
#include "engine/render/camera.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "match/net/net_objects_manager.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "tests/ai/bot_world.h"
#include "tests/support/match_world.h"
#include "world/capsule/capsule_manager.h"
#include "world/capsule/capsule_region.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/objects/chest.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"
#include "world/resources/build_res_manager.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"
#include "tests/world/world_fixture.h"

namespace {

using engine::Context;
using engine::Vector3;
using testsupport::MatchWorld;

constexpr int kClients = 3;

class BotItemsPeers : public ::testing::Test {
 protected:
  void SetUp() override {
    w = std::make_unique<MatchWorld>(MatchWorld::Options{.clients = kClients, .seed = 13});
    ASSERT_TRUE(w->JoinAll("BotItemsRoom"));
    for (int i = 0; i < kClients; ++i) {
      Context& ctx = w->client(i);
      Context::Scope scope(ctx);
      maps.push_back(&worldtest::AddMapManager(ctx, 2, true));
    }
    for (int i = 0; i < kClients; ++i) {
      Context::Scope scope(w->client(i));
      foundation::GameStates::Instance(&w->client(i))->SetLoadSceneId(0);  // Map01
      maps[static_cast<size_t>(i)]->ResetForGameStart();
    }
    {
      Context::Scope scope(w->client(0));
      maps[0]->LoadGameMap(29);
    }
    ASSERT_TRUE(w->StepUntil([&] {
      for (auto* m : maps)
        if (!m->IsMapLoadingFinished()) return false;
      return true;
    }));
    // The master's bots see through its match camera.
    Context& ctx = w->client(0);
    ctx.device().SetScreenSize(800, 600);
    Context::Scope scope(ctx);
    engine::Node* n = ctx.CreateNode("MatchCamera");
    n->SetPosition({0, 30, 0});
    n->SetRotation(engine::Quaternion::Euler(90, 0, 0));
    auto& cam = n->AddComponent<engine::Camera>();
    cam.orthographic = true;
    cam.orthographicSize = 8;
    auto& cm = n->AddComponent<bottest::FixedCamera>();
    cm.camera = &cam;
    engine::Provide<foundation::ICameraManager>(ctx, &cm, &cm);
  }

  // A robot of the master at `at`, on every client, started and running its tree.
  match::Role* Robot(Vector3 at, ai::RoleAILevel level) {
    match::RoleInitData d;
    d.id = 101;
    d.name = "Robot101";
    d.teamId = 5;
    d.isRobot = true;
    d.level = level;
    d.skinName = "Player02";
    match::Role* r = nullptr;
    {
      Context::Scope scope(w->client(0));
      r = match::RoleManager::Of(w->client(0)).Create(at, d);
    }
    if (!r) return nullptr;
    viewId = r->view()->viewId();
    w->StepUntil([&] {
      for (int k = 0; k < kClients; ++k)
        if (!RoleOf(k, viewId)) return false;
      return true;
    });
    for (int k = 0; k < kClients; ++k) RoleOf(k, viewId)->node().SetActive(true);
    w->Step(2);
    Context::Scope scope(w->client(0));
    r->ai()->Run();
    return r;
  }
  match::Role* RoleOf(int i, int id) { return match::NetObjectsManager::Of(w->client(i)).GetRole(id); }
  template <class T>
  const T* Asset(const char* path) {
    return w->client(0).Service<foundation::ConfigAssets>().Find<T>(path);
  }
  // Plays up to `seconds`, ticking the robot's tree every 0.5 s, until `done`.
  bool Play(match::Role* bot, float seconds, const std::function<bool()>& done) {
    const int frames = static_cast<int>(seconds * 60);
    for (int f = 0; f < frames; ++f) {
      if (f % 30 == 0) {
        Context::Scope scope(w->client(0));
        camera()->SetPosition(bot->node().position() + Vector3{0, 30, 0});
        bot->ai()->behaviorTree->Tick();
      }
      w->Step(1);
      if (done()) return true;
    }
    return false;
  }
  engine::Node* camera() { return w->client(0).FindNode("MatchCamera"); }
  // A free cell of the master's map within [from, to] of `p`.
  Vector3 FreeNear(Vector3 p, float from, float to) {
    for (float r = from; r <= to; r += 1)
      for (int a = 0; a < 16; ++a) {
        const float rad = 6.2831853f * static_cast<float>(a) / 16;
        const Vector3 q{p.x + r * std::cos(rad), 0, p.z + r * std::sin(rad)};
        auto g = maps[0]->WorldToGrid(q);
        const auto* cell = maps[0]->GridAt(g.x, g.y);
        if (cell && !cell->other && maps[0]->CanLocate(q, 2, 2, 0xff)) return q;
      }
    return p;
  }
  // Client i's registry: pieces and pickables as "id:kind@x,z" in id order.
  std::string Registry(int i) {
    std::ostringstream out;
    for (auto& [id, so] : maps[static_cast<size_t>(i)]->SceneObjectsInIdOrder()) {
      const Vector3 p = so->node().position();
      out << id << ":" << (so->Info() ? so->Info()->id : -1) << "@" << static_cast<int>(p.x) << "," << static_cast<int>(p.z) << " ";
    }
    out << "| ";
    for (auto& [id, po] : maps[static_cast<size_t>(i)]->PickableObjectsInIdOrder()) {
      auto g = maps[static_cast<size_t>(i)]->WorldToGrid(po->node().position());
      out << id << ":" << (po->info ? po->info->id : -1) << "@" << g.x << "," << g.y << " ";
    }
    return out.str();
  }
  void ExpectAgreed(const char* when) {
    const std::string s = Registry(0);
    for (int i = 1; i < kClients; ++i) EXPECT_EQ(Registry(i), s) << when << ", client " << i;
  }
  world::CapsuleRegion* RegionOn(int i) {
    for (auto& [id, so] : maps[static_cast<size_t>(i)]->SceneObjectsInIdOrder())
      if (auto* r = so->node().GetComponent<world::CapsuleRegion>()) return r;
    return nullptr;
  }

  std::unique_ptr<MatchWorld> w;
  std::vector<world::MapManager*> maps;
  int viewId = 0;
};

TEST_F(BotItemsPeers, AHurtRobotDrinksItsMedkitAndOpensTheChestItSeesAlikeOnEveryClient) {
  const Vector3 chestAt{-8, 0, 4};
  ASSERT_EQ(world::Chest::AllChests(w->client(0)).size(), 2u);
  match::Role* bot = Robot(FreeNear(chestAt, 4, 7), ai::RoleAILevel::Level2);
  ASSERT_TRUE(bot);
  ASSERT_TRUE(bot->aiEnv()->AIData);
  const auto* medkit = Asset<world::ItemInfo>("config/pickables/Medkit");
  ASSERT_TRUE(medkit);
  world::Inventory* items = bot->inventoryManager()->GetInventory(medkit);
  {
    Context::Scope scope(w->client(0));
    ASSERT_TRUE(items->TryAdd(medkit, 1));
    bot->health()->TakeDamage(nullptr, 50);  // 50 of 100, above Level2's 0.4
  }
  // A new item's skill counts its cool-down, which outlasts a heal, from the clock's start.
  ASSERT_TRUE(medkit->skill);
  Play(bot, 3, [] { return false; });
  Play(bot, medkit->skill->cd, [&] { return w->client(0).time().time > medkit->skill->cd + 0.5; });
  ASSERT_NE(items->GetSlot(medkit), nullptr) << "not hurt enough to drink";
  {
    Context::Scope scope(w->client(0));
    bot->health()->TakeDamage(nullptr, 20);  // 30: below it
  }
  ASSERT_TRUE(w->StepUntil([&] {
    for (int i = 0; i < kClients; ++i)
      if (RoleOf(i, viewId)->health()->HP() > 30.5f) return false;
    return true;
  }));
  const int from = maps[0]->pickableObjectID();
  // Drinking takes its second of charge-up; the medkit then heals 5 every half second.
  ASSERT_TRUE(Play(bot, 8, [&] {
    for (int i = 0; i < kClients; ++i)
      if (RoleOf(i, viewId)->health()->HP() < 45) return false;
    return true;
  })) << "hp " << bot->health()->HP();
  EXPECT_EQ(items->GetSlot(medkit), nullptr) << "the medkit was used up";
  // Then it walks into the chest and waits there until it opened.
  ASSERT_TRUE(Play(bot, 30, [&] {
    for (int i = 0; i < kClients; ++i)
      if (world::Chest::AllChests(w->client(i)).size() != 1) return false;
    return true;
  })) << "at " << bot->node().position().x << "," << bot->node().position().z;
  w->Step(60);
  EXPECT_GT(maps[0]->pickableObjectID(), from) << "the chest dropped its items";
  ExpectAgreed("after the chest");
}

TEST_F(BotItemsPeers, ARobotDeploysFurnishesByItsLayoutAndPacksItsCapsuleBackAlikeOnEveryClient) {
  match::Role* bot = Robot(FreeNear({0, 0, 0}, 0, 10), ai::RoleAILevel::Level4);
  ASSERT_TRUE(bot);
  ASSERT_EQ(bot->aiEnv()->capsuleLayout, "config/capsules/PredefinedLevel4");
  const auto* layout = Asset<world::PredefinedCapsuleInfo>("config/capsules/PredefinedLevel4");
  const auto* capsuleItem = Asset<world::ItemInfo>("config/pickables/CapsuleItem");
  ASSERT_TRUE(layout && capsuleItem);
  world::Inventory* builds = bot->inventoryManager()->BuildableInventory();
  world::Inventory* capsules = bot->inventoryManager()->GetInventory(capsuleItem);
  ASSERT_TRUE(builds && capsules);
  ASSERT_NE(capsules->Get(capsuleItem), nullptr);
  {
    Context::Scope scope(w->client(0));
    bot->buildResManager()->ModifyRes(world::BuildResType::Brick, 99);
    bot->buildResManager()->ModifyRes(world::BuildResType::Wood, 99);
    ASSERT_TRUE(builds->TryAdd(Asset<world::ItemInfo>("config/pickables/WallItem"), 1));
    ASSERT_TRUE(builds->TryAdd(Asset<world::ItemInfo>("config/pickables/WoodBoxItem"), 1));
  }
  ASSERT_TRUE(Play(bot, 90, [&] {
    for (int i = 0; i < kClients; ++i) {
      world::CapsuleRegion* r = RegionOn(i);
      if (!r || r->Items().size() < layout->slots.size()) return false;
    }
    return true;
  })) << "region " << (RegionOn(0) ? static_cast<int>(RegionOn(0)->Items().size()) : -1);
  world::CapsuleRegion* region = RegionOn(0);
  ASSERT_EQ(region, bot->capsuleManager()->Region());
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(RegionOn(i)->Builder(), RoleOf(i, viewId)) << "client " << i;
    EXPECT_EQ(RegionOn(i)->Items().size(), layout->slots.size()) << "client " << i;
  }
  // Every planned slot holds its kind.
  for (const auto& slot : layout->slots) {
    bool found = false;
    for (const auto& item : region->Items()) found = found || region->IsTheSame(slot, item.get());
    EXPECT_TRUE(found) << slot.x() << "," << slot.y();
  }
  ExpectAgreed("furnished");
  // Walked away, it packs the region with its pieces back into the bag.
  ASSERT_TRUE(Play(bot, 240, [&] {
    for (int i = 0; i < kClients; ++i)
      if (RegionOn(i)) return false;
    return true;
  })) << "still deployed";
  EXPECT_FALSE(bot->capsuleManager()->HasBuild());
  EXPECT_NE(capsules->Get(capsuleItem), nullptr) << "the capsule is back in the bag";
  EXPECT_EQ(bot->capsuleManager()->snapshot.Slots.size(), layout->slots.size()) << "it remembers what it held";
  w->Step(30);
  ExpectAgreed("packed");
}

}  // namespace
