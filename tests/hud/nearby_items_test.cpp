// The nearby-item list of the shipped match HUD, driven by the mouse on a stepped clock: items
// that do not fit into the role's bar show in the nearby bar above it; a tap uses one on the
// spot, a drag onto a bar slot exchanges that slot for it, and a drag that a refresh of the list
// overtakes does nothing. The lists pick an item up by themselves once it fits and hold back a
// weapon of a family already held. On two clients of a team, the teammate's "items here" quick
// message marks the items the local role needs for 10 s.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "combat/skill/skill.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/node.h"
#include "engine/input/input.h"
#include "engine/net/room_view.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/contracts/match.h"
#include "hud/binding/local_role_bindable.h"
#include "hud/inventory/inventory_view_base.h"
#include "hud/nearby/item_notifiyer.h"
#include "hud/nearby/pickable_items_view.h"
#include "match/net/player_message_manager.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/team/team_manager.h"
#include "tests/hud/nearby_fixture.h"
#include "tests/match/role_world.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"
#include "world/pickables/pickable_items_manager.h"
#include "world/pickables/pickable_object.h"

namespace {

using engine::Vector2;
using engine::Vector3;
using matchtest::RoleWorld;
using nearbytest::Item;

Vector2 Centre(const engine::Node& n) {
  Vector3 c[4];
  n.GetComponent<engine::RectTransform>()->GetWorldCorners(c);
  return {(c[0].x + c[2].x) / 2, (c[0].y + c[2].y) / 2};
}

// One client with the match camera, the shipped HUD and a map registry; its own role at
// (10, 0, 10) with a full bar of medkits, and `lying` medkits under it.
class NearbyItems : public ::testing::Test {
 protected:
  NearbyItems() : w(1) {}
  void SetUp() override {
    ASSERT_TRUE(w.JoinAll());
    engine::Context& c = ctx();
    c.logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error || t == engine::LogType::Assert) errors.push_back(m);
    });
    matchtest::BuildOpenField(c, 40);
    map = nearbytest::SetUpMap(c);
    {
      engine::Context::Scope scope(c);
      c.device().SetScreenSize(1280, 720);
      ASSERT_TRUE(c.Instantiate("Hud/MatchCamera"));
      hudNode = c.Instantiate("Hud/MatchHud");
    }
    ASSERT_TRUE(hudNode);
    w.Step(0.1f);
    role = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Me", 1), {10, 0, 10});
    ASSERT_TRUE(role);
    w.Step(0.2f);
    bar = Find<hud::InventoryView>("ItemBar");
    nearby = Find<hud::PickableItemsView>("Nearby/NearbyItems");
    ASSERT_TRUE(bar && nearby);
    bag = bar->Inventory();
    ASSERT_NE(bag, nullptr);
    medkit = Item(c, "config/pickables/Medkit");
    armor = Item(c, "config/pickables/Armor");
  }
  engine::Context& ctx() { return w.ctx(0); }
  engine::Input& input() { return ctx().Service<engine::Input>(); }
  template <class T>
  T* Find(const char* path) {
    engine::Node* n = hudNode->Find(path);
    return n ? n->GetComponent<T>() : nullptr;
  }
  world::PickableItems& List() { return *world::PickableItemsManager::Instance(&ctx())->GetPickableItems(medkit); }
  bool Fill(int lying) {
    return nearbytest::FillNearbyList(ctx(), *map, *role, lying, [this] { Frames(1); });
  }
  void Frames(int n) { w.mw.Step(n); }
  void Press(Vector2 p) {
    input().MouseMove(p);
    input().MouseButtonDown(0);
    Frames(1);
  }
  void DragTo(Vector2 from, Vector2 to) {
    Vector2 d = to - from;
    const int steps = static_cast<int>(d.magnitude() / 20) + 1;
    for (int i = 1; i <= steps; ++i) {
      input().MouseMove(from + d * (static_cast<float>(i) / steps));
      Frames(1);
    }
  }
  void Release() {
    input().MouseButtonUp(0);
    Frames(1);
  }
  int LyingMedkits() {
    int n = 0;
    for (world::PickableItem* p : world::PickableItemsManager::AllItems(ctx())) n += p->Item() == medkit;
    return n;
  }

  RoleWorld w;
  world::MapManager* map = nullptr;
  engine::Node* hudNode = nullptr;
  match::Role* role = nullptr;
  hud::InventoryView* bar = nullptr;
  hud::PickableItemsView* nearby = nullptr;
  world::Inventory* bag = nullptr;
  const world::ItemInfo* medkit = nullptr;
  const world::ItemInfo* armor = nullptr;
  std::vector<std::string> errors;
};

TEST_F(NearbyItems, ATapUsesANearbyItemOnTheSpotAndTakesItFromTheMap) {
  ASSERT_TRUE(Fill(2)) << ::testing::PrintToString(errors);
  Frames(2);
  ASSERT_EQ(nearby->ItemViews().size(), 2u) << "one view a lying item that did not fit";
  EXPECT_EQ(LyingMedkits(), 2);
  hud::PickableItemView* first = nearby->ItemViews()[0].get();
  EXPECT_FALSE(first->countText->node().activeSelf()) << "a count of 1 shows no number";
  {
    engine::Context::Scope scope(ctx());
    role->health()->hp.SetValue(40);
  }
  const int stacked = bag->GetCount(0) + bag->GetCount(1) + bag->GetCount(2);
  ASSERT_TRUE(medkit->skill);
  w.Step(medkit->skill->cd + 0.5f);  // past the heal's first cool-down, counted from the clock's start
  Press(Centre(first->node()));
  Release();
  EXPECT_TRUE(bag->IsLocking()) << "the use started";
  ASSERT_TRUE(w.Until([&] { return LyingMedkits() == 1; }, 3)) << "the used medkit leaves the map";
  Frames(2);
  EXPECT_EQ(nearby->ItemViews().size(), 1u);
  EXPECT_EQ(bag->GetCount(0) + bag->GetCount(1) + bag->GetCount(2), stacked) << "used without entering the bar";
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_F(NearbyItems, ADragOntoABarSlotExchangesTheSlotForTheNearbyItem) {
  ASSERT_TRUE(Fill(1));
  Frames(2);
  ASSERT_EQ(bag->GetId(medkit), 0);
  ASSERT_EQ(bag->GetId(armor), 1);
  ASSERT_EQ(nearby->ItemViews().size(), 1u);
  hud::PickableItemView* view = nearby->ItemViews()[0].get();
  world::PickableItem* lying = view->Item();
  const Vector2 from = Centre(view->node());

  // Released outside every slot: nothing changes and the view goes back.
  Press(from);
  DragTo(from, from + Vector2{350, 150});
  EXPECT_TRUE(nearby->IsDragging());
  Release();
  Frames(20);
  EXPECT_FALSE(nearby->IsDragging());
  EXPECT_EQ(bag->GetCount(0), 5);
  EXPECT_TRUE(lying->node().activeInHierarchy());
  EXPECT_EQ(Centre(view->node()).x, from.x) << "back in its place";

  // Released over the armour's slot: the medkit would find no slot beside the full stack, so
  // nothing is exchanged and nothing is lost.
  Press(from);
  DragTo(from, Centre(bar->Items()[1]->node()));
  Release();
  Frames(20);
  EXPECT_EQ(bag->GetId(armor), 1);
  EXPECT_EQ(bag->GetCount(1), 3);
  EXPECT_TRUE(lying->node().activeInHierarchy());

  // Released over the medkits' slot: the stack goes to the ground and the lying one takes it.
  Press(from);
  DragTo(from, Centre(bar->Items()[0]->node()));
  Release();
  Frames(2);
  EXPECT_LT(bag->GetCount(0), 5) << "exchanged";
  ASSERT_TRUE(w.Until([&] { return !lying->node().activeInHierarchy(); })) << "the world medkit was taken";
  EXPECT_EQ(errors, std::vector<std::string>{});
}

// The other way round: a bar slot dragged onto a nearby view.
TEST_F(NearbyItems, ASlotDraggedOntoANearbyItemIsExchangedForIt) {
  ASSERT_TRUE(Fill(1));
  Frames(2);
  ASSERT_EQ(nearby->ItemViews().size(), 1u);
  world::PickableItem* lying = nearby->ItemViews()[0]->Item();
  const Vector2 slot0 = Centre(bar->Items()[0]->node());
  Press(slot0);
  DragTo(slot0, Centre(nearby->ItemViews()[0]->node()));
  Release();
  Frames(2);
  EXPECT_LT(bag->GetCount(0), 5) << "the stack went to the ground for the lying medkit";
  EXPECT_EQ(bag->GetId(medkit), 0);
  ASSERT_TRUE(w.Until([&] { return !lying->node().activeInHierarchy(); }));
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_F(NearbyItems, ARefreshOfTheListCancelsARunningDragWhichThenExchangesNothing) {
  ASSERT_TRUE(Fill(1));
  Frames(2);
  ASSERT_EQ(nearby->ItemViews().size(), 1u);
  const Vector2 from = Centre(nearby->ItemViews()[0]->node());
  Press(from);
  DragTo(from, from + Vector2{0, -60});
  ASSERT_NE(nearby->DraggedItem(), nullptr);
  engine::Node* dragged = &nearby->DraggedItem()->node();
  engine::Ref<engine::Node> draggedRef(dragged);

  // A second medkit comes to lie under the role: the list refreshes mid-drag.
  {
    engine::Context::Scope scope(ctx());
    map->GenPickableObject(*medkit, role->node().position(), 1);
  }
  ASSERT_TRUE(w.Until([&] { return List().Count() == 2; }));
  Frames(2);
  EXPECT_EQ(nearby->DraggedItem(), nullptr) << "the drag was cancelled";
  EXPECT_EQ(draggedRef.get(), nullptr) << "its view went with the others, none is left floating";
  EXPECT_EQ(nearby->ItemViews().size(), 2u);

  // The rest of that stroke ends over slot 0 and exchanges nothing.
  const int before = bag->GetCount(0);
  DragTo(from + Vector2{0, -60}, Centre(bar->Items()[0]->node()));
  Release();
  Frames(2);
  EXPECT_EQ(bag->GetCount(0), before);
  EXPECT_EQ(LyingMedkits(), 2);
  EXPECT_FALSE(nearby->IsDragging());
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_F(NearbyItems, AnItemIsTakenByItselfOnceItFitsAndUnbindingEmptiesTheListsQuietly) {
  ASSERT_TRUE(Fill(1));
  world::PickableItems& list = List();
  int modified = 0;
  engine::ScopedConnection c = list.Modified.Subscribe([&] { ++modified; });

  // Another role's activation never enters the local list.
  engine::Node* other = ctx().CreateNode("Other");
  {
    engine::Context::Scope scope(ctx());
    world::PickableItem::Statics(ctx()).Actived.Raise(other, world::PickableItemsManager::AllItems(ctx())[0], true);
  }
  Frames(2);
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.BackupCount(), 0);

  // Room in the bar: the next frame takes the lying medkit.
  {
    engine::Context::Scope scope(ctx());
    ASSERT_TRUE(bag->TryClear(0));
  }
  Frames(1);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(bag->GetCount(0), 1);
  EXPECT_EQ(modified, 1);
  ASSERT_TRUE(w.Until([&] { return LyingMedkits() == 0; }));

  // Unbinding empties the lists without a change event; the bar follows all the same.
  ASSERT_TRUE(Fill(1));
  Frames(2);
  EXPECT_EQ(nearby->ItemViews().size(), 1u);
  const int seen = modified;
  {
    engine::Context::Scope scope(ctx());
    hud::LocalRoleController::Of(ctx()).Unbind();
  }
  Frames(2);
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.inventory(), nullptr);
  EXPECT_EQ(modified, seen);
  EXPECT_EQ(nearby->ItemViews().size(), 0u);
}

TEST_F(NearbyItems, AWeaponOfAFamilyAlreadyHeldIsHeldBackAndNotShown) {
  const world::ItemInfo* pistol = Item(ctx(), "config/pickables/PistolItem");
  world::PickableItemsManager* m = world::PickableItemsManager::Instance(&ctx());
  world::PickableItems* weapons = m->GetPickableItems(pistol);
  ASSERT_NE(weapons, nullptr);
  ASSERT_NE(weapons, &List());
  {
    engine::Context::Scope scope(ctx());
    map->GenPickableObject(*pistol, role->node().position(), 1);
  }
  ASSERT_TRUE(w.Until([&] { return weapons->BackupCount() == 1; }));
  Frames(2);
  EXPECT_EQ(weapons->Count(), 0) << "the held pistol is as good";
  EXPECT_EQ(Find<hud::PickableItemsView>("Nearby/NearbyWeapons")->ItemViews().size(), 0u);
}

TEST_F(NearbyItems, TheListsToggleSwitchesItsPictureAndShowsOrHidesTheLists) {
  engine::Node* toggle = hudNode->Find("NearbyToggle");
  engine::Node* lists = hudNode->Find("Nearby");
  ASSERT_TRUE(toggle && lists);
  auto* picture = toggle->GetComponent<engine::Image>();
  EXPECT_TRUE(lists->activeSelf());
  Press(Centre(*toggle));
  Release();
  EXPECT_FALSE(lists->activeSelf());
  EXPECT_EQ(picture->sprite, "hud/nearby_hidden");
  Frames(20);
  Press(Centre(*toggle));
  Release();
  EXPECT_TRUE(lists->activeSelf());
  EXPECT_EQ(picture->sprite, "hud/nearby_shown");
}

// A manager made in code over two configs that both accept the medkit.
TEST(NearbyItemLists, AKindTwoConfigsAcceptIsReportedAndTheLaterConfigWins) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context& c = w.ctx(0);
  std::vector<std::string> asserts;
  c.logger().AddHook([&](const std::string& m, const std::string&, engine::LogType t) {
    if (t == engine::LogType::Assert) asserts.push_back(m);
  });
  const world::ItemInfo* medkit = Item(c, "config/pickables/Medkit");
  world::InventoryInfo first, second;
  first.items = {medkit};
  second.items = {Item(c, "config/pickables/Armor"), medkit};
  world::InventoryManagerInfo both;
  both.inventoryInfos = {&first, &second};
  engine::Context::Scope scope(c);
  engine::Node* n = c.CreateNode("Lists");
  n->SetActive(false);
  auto& m = n->AddComponent<world::PickableItemsManager>();
  m.info = &both;
  n->SetActive(true);
  ASSERT_EQ(asserts.size(), 1u);
  EXPECT_EQ(asserts[0], "Duplicated item 1 : " + std::string(medkit->assetName()));
  EXPECT_EQ(m.GetPickableItems(medkit), m.Get(&second));
  EXPECT_EQ(m.Lists().size(), 2u);
}

// Ann (client 0, the shipped HUD) and Bob (client 1) share team 1; a robot plays for team 2.
TEST(NearbyItemNotices, ATeammatesItemsHereMarksTheItemsTheLocalRoleNeedsForTenSeconds) {
  struct RunningMatch : foundation::IGameManager {
    bool IsStart() const override { return true; }
    bool IsForceEndByUser() const override { return false; }
  } running;
  RoleWorld w(2);
  std::vector<match::PlayerMessageManager*> managers;
  std::vector<world::MapManager*> maps;
  for (int i = 0; i < 2; ++i) {
    engine::Context& c = w.ctx(i);
    engine::Context::Scope scope(c);
    engine::Provide<foundation::IGameManager>(c, &running);
    engine::Node* n = c.CreateNode("Messages");
    n->AddComponent<engine::room::RoomView>().SetSceneViewId(3);
    managers.push_back(&n->AddComponent<match::PlayerMessageManager>());
    auto& tm = c.CreateNode("Teams")->AddComponent<match::TeamManager>();
    match::Team* mine = tm.AddTeam(1, true);
    mine->Add(RoleWorld::UserId(0), w.room(0).nickname());
    mine->Add(RoleWorld::UserId(1), w.room(1).nickname());
    tm.AddTeam(2, false)->Add(900, "Robo", true);
    maps.push_back(nearbytest::SetUpMap(c));
    c.device().SetScreenSize(1280, 720);
    ASSERT_TRUE(c.Instantiate("Hud/MatchCamera"));
  }
  engine::Node* hudNode = nullptr;
  {
    engine::Context::Scope scope(w.ctx(0));
    hudNode = w.ctx(0).Instantiate("Hud/MatchHud");
  }
  ASSERT_TRUE(hudNode);
  ASSERT_TRUE(w.JoinAll());
  match::Role* ann = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Ann", 1), {10, 0, 20});
  match::Role* bob = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Bob", 1), {10, 0, 10});
  match::Role* robo = w.Create(0, RoleWorld::Data(900, "Robo", 2, true), {30, 0, 30});
  ASSERT_TRUE(ann && bob && robo);
  for (int i = 0; i < 2; ++i)
    for (match::Role* r : {ann, bob, robo})
      match::TeamManager::Instance(&w.ctx(i))->GetPlayer(r->Id)->role = engine::Ref<match::Role>(w.RoleOf(i, r->view()->viewId()));
  // A medkit lies beside Bob, away from both.
  {
    engine::Context::Scope scope(w.ctx(0));
    maps[0]->GenPickableObject(*Item(w.ctx(0), "config/pickables/Medkit"), {14, 0, 10}, 1);
  }
  ASSERT_TRUE(w.Until([&] { return world::PickableItemsManager::AllItems(w.ctx(0)).size() == 1; }));
  world::PickableItem* medkit = world::PickableItemsManager::AllItems(w.ctx(0))[0];
  auto* notices = hudNode->Find("ItemNotices")->GetComponent<hud::ItemNotifiyer>();
  ASSERT_NE(notices, nullptr);
  auto send = [&](int client, auto&&... args) {
    engine::Context::Scope scope(w.ctx(client));
    managers[static_cast<size_t>(client)]->SendMessage(args...);
  };
  using T = match::PlayerMessage::Type;
  using D = match::PlayerMessage::Destination;

  // At full health Ann needs no medkit; the robot's message does not count.
  send(1, T::ThereAreItems, D::Ally);
  w.Step(0.3f);
  EXPECT_TRUE(notices->Indicators().empty()) << "full health";
  {
    engine::Context::Scope scope(w.ctx(0));
    ann->health()->hp.SetValue(50);
  }
  send(0, 900, T::ThereAreItems, D::EveryOne);
  w.Step(0.3f);
  EXPECT_TRUE(notices->Indicators().empty()) << "not from the teammate";

  send(1, T::ThereAreItems, D::Ally);
  w.Step(0.3f);
  ASSERT_EQ(notices->Indicators().size(), 1u);
  EXPECT_EQ(notices->Items()[0].get(), medkit);
  hud::PickableItemIndicator* shown = notices->Indicators()[0].get();
  EXPECT_EQ(shown->BindItem(), medkit);
  EXPECT_EQ(shown->iconImage->sprite, "items/medkit");
  const double firstBind = shown->BindTime();

  // A second notice keeps the one indicator and restarts its ten seconds.
  w.Step(5);
  send(1, T::ThereAreItems, D::Ally);
  w.Step(0.3f);
  ASSERT_EQ(notices->Indicators().size(), 1u);
  EXPECT_GT(shown->BindTime(), firstBind + 5);
  w.Step(9);
  EXPECT_EQ(notices->Indicators().size(), 1u) << "within ten seconds of the last notice";
  w.Step(1.6f);
  EXPECT_TRUE(notices->Indicators().empty()) << "pruned within half a second of its end";
  EXPECT_EQ(hudNode->Find("ItemNotices")->childCount(), 0u) << "its node went too";
}

}  // namespace
