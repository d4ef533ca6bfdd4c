// The HUD's switches, its element registry and pointing hand, the weapon slot marker, the team
// warnings of the feed, and the binding contract of every bindable of the match HUD, on one
// client of the whole-match harness with the HUD of the data files.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_info.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/loader.h"
#include "engine/ui/graphic.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/match.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "hud/binding/hud_switches.h"
#include "hud/binding/local_role_bindable.h"
#include "hud/binding/ui_controller.h"
#include "hud/controls/weapon_controls.h"
#include "hud/feed/battle_notifiyer.h"
#include "hud/inventory/inventory_view_base.h"
#include "hud/minimap/minimap_range.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "match/role/role_movement.h"
#include "match/team/team_manager.h"
#include "tests/match/role_world.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/item.h"
#include "world/items/pickable_object_info.h"

namespace {

using engine::Vector3;
using matchtest::RoleWorld;
using Element = hud::UIController::Element;
using Type = hud::OperationIndicator::Type;

// A bar of the bound role's inventory of inventoryInfo: one view a slot, as the inventory bars
// build theirs.
struct TestBar : hud::InventoryViewBase {
  void Bind(engine::Node* obj) override {
    auto* im = obj->GetComponent<world::InventoryManager>();
    world::Inventory* inv = im ? im->GetInventory(inventoryInfo) : nullptr;
    SetInventory(obj, inv);
    if (!items_.empty() || !inv) return;
    for (int i = 0; i < inv->Capacity(); ++i) {
      auto& v = context().CreateNode("Slot" + std::to_string(i), &node())->AddComponent<Slot>();
      v.SetSlot(i);
      v.node().SetPosition({100.f * (i + 1), 50, 0});
      items_.emplace_back(&v);
    }
  }
  void UnBind() override { SetInventory(nullptr, nullptr); }
  struct Slot : hud::ItemView {
    void SetSlot(int id) { slotId_ = id; }
  };
};

// One client in team mode with the match camera and HUD, its role "Me" and its teammate robot
// "Ally", both on team 1; the roster is built by each test.
class MatchHudParts : public ::testing::Test {
 protected:
  MatchHudParts() : w(1) {}
  void SetUp() override {
    ASSERT_TRUE(w.JoinAll());
    engine::Context& c = ctx();
    c.logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error || t == engine::LogType::Assert) errors.push_back(m);
      if (t == engine::LogType::Info && m.rfind("Warning: ", 0) == 0) warnings.push_back(m.substr(9));
    });
    matchtest::BuildOpenField(c, 80);
    engine::Context::Scope scope(c);
    gs().SetIsTeamMode(true);
    c.device().SetScreenSize(1280, 720);
    ASSERT_TRUE(c.Instantiate("Hud/MatchCamera"));
    hudNode = c.Instantiate("Hud/MatchHud");
    ASSERT_TRUE(hudNode);
    w.Step(0.1f);
    EXPECT_EQ(errors, std::vector<std::string>{}) << "the HUD's data loads cleanly";
  }
  void MakeRoles(Vector3 allyAt) {
    me = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Me", 1), {10, 0, 10});
    ally = w.Create(0, RoleWorld::Data(900, "Ally", 1, true), allyAt);
    ASSERT_TRUE(me && ally);
  }
  // The roster with the local team (or, with selfTeam false, only teams of others), spawned.
  match::TeamManager& MakeRoster(bool selfTeam = true) {
    engine::Context::Scope scope(ctx());
    auto& tm = ctx().CreateNode("Teams")->AddComponent<match::TeamManager>();
    match::Team* t = tm.AddTeam(1, selfTeam);
    t->Add(selfTeam ? RoleWorld::UserId(0) : 901, "Me")->role = engine::Ref<match::Role>(me);
    t->Add(900, "Ally", true)->role = engine::Ref<match::Role>(ally);
    if (selfTeam) tm.self = t;
    return tm;
  }
  void Start(match::TeamManager& tm) {
    engine::Context::Scope scope(ctx());
    tm.StartGame();
  }
  int Count(const char* text) const {
    int n = 0;
    for (const auto& m : warnings) n += m == text ? 1 : 0;
    return n;
  }
  engine::Context& ctx() { return w.ctx(0); }
  foundation::GameStates& gs() { return *foundation::GameStates::Instance(&ctx()); }
  engine::Node* Find(const char* path) { return hudNode->Find(path); }

  // Configs made here outlive the world whose items and weapons point at them.
  world::WeaponItemInfo shotgunItem;
  combat::WeaponInfo otherWeapon;
  RoleWorld w;
  engine::Node* hudNode = nullptr;
  match::Role* me = nullptr;
  match::Role* ally = nullptr;
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
};

TEST_F(MatchHudParts, SwitchesFollowTheirModeConditionAndEvent) {
  engine::Context::Scope scope(ctx());
  struct ModeCase {
    bool stored, field, shown;
  };
  for (ModeCase k : {ModeCase{false, false, false}, ModeCase{true, false, true}, ModeCase{false, true, true},
                     ModeCase{true, true, false}}) {
    gs().SetIsTeamMode(k.stored);
    engine::Node* n = ctx().CreateNode("Mode");
    n->AddComponent<hud::DisableForGameMode>().isTeamMode = k.field;
    w.Step(0.05f);
    EXPECT_EQ(n->activeSelf(), k.shown) << k.stored << k.field;
  }
  for (bool offline : {false, true}) {
    gs().SetIsOfflineMode(offline);
    engine::Node* n = ctx().CreateNode("Offline");
    n->AddComponent<hud::DisableForOfflineMode>();
    w.Step(0.05f);
    EXPECT_EQ(n->activeSelf(), !offline);
  }
  gs().SetIsOfflineMode(false);

  // Conditions from data: hidden only when all hold; none hold vacuously.
  gs().SetIsTeamMode(true);
  const char* teamIs = R"({"op": 2, "value1": {"type": 1}, "value2": {"boolValue": %s}})";
  auto conditionNode = [&](std::vector<const char*> values) {
    std::string list;
    for (const char* v : values) {
      char buf[160];
      std::snprintf(buf, sizeof buf, teamIs, v);
      if (!list.empty()) list += ',';
      list += buf;
    }
    engine::Json tree = engine::Json::parse(R"({"name": "Cond", "components": [{"type": "DisableForCondition",
      "conditions": [)" + list + "]}]}");
    engine::LoadScope ls(ctx(), "test");
    return ctx().InstantiateTree(tree, ls, nullptr);
  };
  engine::Node* none = conditionNode({});
  engine::Node* holds = conditionNode({"true"});
  engine::Node* oneFails = conditionNode({"true", "false"});
  w.Step(0.05f);
  EXPECT_FALSE(none->activeSelf());
  EXPECT_FALSE(holds->activeSelf());
  EXPECT_TRUE(oneFails->activeSelf());
  ASSERT_EQ(oneFails->GetComponent<hud::DisableForCondition>()->conditions.size(), 2u);

  // Event switches: each acts at its own event only, and not after it is gone.
  auto& ev = ctx().Service<foundation::GameManagerEvents>();
  engine::Node* started = ctx().CreateNode("Started");
  started->AddComponent<hud::EnableWhileGameStarted>();
  engine::Node* loading = ctx().CreateNode("Loading");
  loading->AddComponent<hud::HideWhileGameLoadingStarted>();
  engine::Node* join = ctx().CreateNode("Join");
  join->AddComponent<hud::JoinRoomTip>();
  EXPECT_FALSE(started->activeSelf());
  ev.GameJoinSucced.Raise(nullptr);
  EXPECT_FALSE(join->activeSelf());
  EXPECT_TRUE(loading->activeSelf());
  ev.GameLoadingStarted.Raise(nullptr);
  EXPECT_FALSE(loading->activeSelf());
  EXPECT_FALSE(started->activeSelf());
  ev.GameStarted.Raise(nullptr);
  EXPECT_TRUE(started->activeSelf());
  for (engine::Node* n : {started, loading, join}) ctx().Destroy(n);
  w.Step(0.05f);
  ev.GameJoinSucced.Raise(nullptr);
  ev.GameLoadingStarted.Raise(nullptr);
  ev.GameStarted.Raise(nullptr);
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_F(MatchHudParts, TheRegistryFindsElementsAndInventoryViewsInListOrder) {
  MakeRoles({12, 0, 10});
  engine::Context::Scope scope(ctx());
  hud::UIController* ui = hud::UIController::Instance();
  ASSERT_TRUE(ui);
  EXPECT_EQ(ui->GetObject(Element::MoveJoyStick), Find("MoveStick"));
  EXPECT_EQ(ui->GetObject(Element::WeaponJoyStick), Find("WeaponStick"));
  ui->slots.push_back({Element::MoveJoyStick, engine::Ref<engine::Node>(Find("Feed"))});
  EXPECT_EQ(ui->GetObject(Element::MoveJoyStick), Find("MoveStick")) << "the first slot wins";
  ui->SetActive(Element::WeaponJoyStick, false);
  EXPECT_FALSE(Find("WeaponStick")->activeSelf());
  ui->SetActive(Element::WeaponJoyStick, true);

  // The bars and the capsule button the tutorial shows and points at are registered too.
  EXPECT_EQ(ui->GetObject(Element::WeaponsInventory), Find("WeaponBar"));
  EXPECT_EQ(ui->GetObject(Element::CapsuleBuildButton), Find("CapsuleButton"));

  // No slot: an assertion naming the element, none, and nothing switched.
  EXPECT_EQ(ui->GetObject(Element::DragBuildButton), nullptr);
  ui->SetActive(Element::DragBuildButton, false);
  EXPECT_EQ(errors, (std::vector<std::string>{"DragBuildButton", "DragBuildButton"}));
  errors.clear();

  // Inventory bars registered later are found by item and by config, first in list order.
  auto& assets = ctx().Service<foundation::ConfigAssets>();
  const auto* weapons = assets.Find<world::InventoryInfo>("config/inventories/Weapons");
  const auto* potions = assets.Find<world::InventoryInfo>("config/inventories/Items");
  const auto* pistol = assets.Find<world::ItemInfo>("config/pickables/PistolItem");
  const auto* medkit = assets.Find<world::ItemInfo>("config/pickables/Medkit");
  ASSERT_TRUE(weapons && potions && pistol && medkit);
  // In place of the shipped bars, so the list order is the test's.
  ASSERT_EQ(ui->inventoryViews.size(), 3u);
  ui->inventoryViews.clear();
  std::vector<TestBar*> bars;
  for (const world::InventoryInfo* info : {potions, weapons, weapons}) {
    auto& bar = ctx().CreateNode("Bar", hudNode)->AddComponent<TestBar>();
    bar.inventoryInfo = info;
    bar.Bind(&me->node());
    ui->inventoryViews.emplace_back(&bar);
    bars.push_back(&bar);
  }
  EXPECT_EQ(ui->FindInventoryView(pistol), bars[1]);
  EXPECT_EQ(ui->FindInventoryView(weapons), bars[1]);
  EXPECT_EQ(ui->FindInventoryView(medkit), bars[0]);
  EXPECT_EQ(ui->FindInventoryView(static_cast<const world::InventoryInfo*>(nullptr)), nullptr);
  ASSERT_EQ(bars[1]->Items().size(), 2u);
  EXPECT_EQ(ui->GetItemView(pistol), bars[1]->Items()[0].get());  // the locked pistol of slot 0
  EXPECT_EQ(ui->GetItemView(medkit), nullptr) << "no medkit in the bag";
  EXPECT_EQ(ui->GetItemView(weapons, world::ItemQuality::Level1), bars[1]->Items()[0].get());
  EXPECT_EQ(ui->GetItemView(weapons, world::ItemQuality::Level0), nullptr);

  // The hand points at the first item that has a view.
  hud::OperationIndicator* hand = hud::OperationIndicator::Instance();
  ASSERT_TRUE(hand);
  hand->Show(Type::Click, std::vector<const world::ItemInfo*>{medkit, pistol}, "");
  EXPECT_EQ(hand->node().position(), bars[1]->Items()[0]->node().position());
  EXPECT_TRUE(Find("OperationIndicator/Hand")->activeSelf());
  hand->Hide();
  hand->Show(Type::Click, std::vector<const world::ItemInfo*>{medkit}, "");
  hand->Show(Type::Click, potions, world::ItemQuality::Level1, "");
  EXPECT_FALSE(Find("OperationIndicator/Hand")->activeSelf()) << "nothing to point at";
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_F(MatchHudParts, TheHandShowsPlaysAndKeepsItsCaption) {
  engine::Context::Scope scope(ctx());
  hud::OperationIndicator* hand = hud::OperationIndicator::Instance();
  ASSERT_TRUE(hand);
  engine::Node* figure = Find("OperationIndicator/Hand");
  engine::Node* caption = Find("OperationIndicator/Caption");
  EXPECT_FALSE(figure->activeSelf());
  EXPECT_FALSE(caption->activeSelf());
  auto playing = [&] {
    auto* a = figure->GetComponent<engine::SkeletonGraphic>();
    auto* t = a && a->state() ? a->state()->GetCurrent(0) : nullptr;
    return t ? t->animationName() : std::string();
  };

  hand->Show(Type::Click, Element::WeaponJoyStick, "点这里开火");
  EXPECT_TRUE(figure->activeSelf());
  EXPECT_EQ(hand->node().position(), Find("WeaponStick")->position());
  EXPECT_EQ(playing(), "click");
  EXPECT_TRUE(caption->activeSelf());
  EXPECT_EQ(caption->GetComponent<engine::Text>()->text, "点这里开火");
  w.Step(0.5f);  // the figure steps while shown

  // An empty text keeps the earlier caption; a drag loops its own animation.
  hand->Show(Type::Drag, Element::MoveJoyStick, "");
  EXPECT_EQ(hand->node().position(), Find("MoveStick")->position());
  EXPECT_EQ(playing(), "drag");
  EXPECT_TRUE(caption->activeSelf());
  EXPECT_EQ(caption->GetComponent<engine::Text>()->text, "点这里开火");

  // Under the hand, but above it for a control along the screen's bottom (the weapon bar): it
  // would fall off the screen there.
  EXPECT_LT(caption->position().y, hand->node().position().y);
  hand->Show(Type::Click, Element::WeaponsInventory, "");
  EXPECT_GT(caption->position().y, hand->node().position().y);
  EXPECT_GT(caption->position().y, 0.0f);
  hand->Show(Type::Drag, Element::MoveJoyStick, "");
  EXPECT_LT(caption->position().y, hand->node().position().y);

  // An unknown type is logged and leaves the animation playing; a missing element shows nothing.
  hand->Show(static_cast<Type>(7), Element::MoveJoyStick, "");
  EXPECT_EQ(playing(), "drag");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find('7'), std::string::npos);
  hand->Hide();
  EXPECT_FALSE(figure->activeSelf());
  EXPECT_FALSE(caption->activeSelf());
  hand->Show(Type::Click, Element::DragBuildButton, "x");
  EXPECT_FALSE(figure->activeSelf());
  EXPECT_EQ(errors.back(), "DragBuildButton");
}

// The tutorial shows a control and points at it in one go, in its first steps in the frame the
// HUD is made: the hand stands where that control is laid out, not where the control stood
// before it was ever laid out.
TEST(OperationIndicator, PointsAtAControlShownInTheFrameTheHudIsMade) {
  RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  engine::Context& c = w.ctx(0);
  engine::Context::Scope scope(c);
  c.device().SetScreenSize(1280, 720);
  ASSERT_TRUE(c.Instantiate("Hud/MatchCamera"));
  ASSERT_TRUE(c.Instantiate("Hud/MatchHud"));
  hud::UIController* ui = hud::UIController::Instance();
  hud::OperationIndicator* hand = hud::OperationIndicator::Instance();
  ASSERT_TRUE(ui && hand);
  // Hidden and shown again before anything was laid out, as the tutorial's first steps do.
  ui->SetActive(Element::WeaponJoyStick, false);
  ui->SetActive(Element::WeaponJoyStick, true);
  hand->Show(Type::Drag, Element::WeaponJoyStick, "");
  w.Step(0.1f);
  // The weapon stick fills the lower three quarters of the screen's right half: its centre, in pixels.
  const Vector3 at = ui->GetObject(Element::WeaponJoyStick)->position();
  EXPECT_NEAR(at.x, 960, 0.5f);
  EXPECT_NEAR(at.y, 270, 0.5f);
  EXPECT_NEAR(hand->node().position().x, at.x, 0.5f);
  EXPECT_NEAR(hand->node().position().y, at.y, 0.5f);
}

TEST_F(MatchHudParts, TheWeaponMarkerFollowsTheWeaponAndTheInventory) {
  auto& bar = ctx().CreateNode("WeaponsBar", hudNode)->AddComponent<TestBar>();
  auto& marker = ctx().CreateNode("Marker", hudNode)->AddComponent<hud::WeaponSelectIndicator>();
  auto& assets = ctx().Service<foundation::ConfigAssets>();
  bar.inventoryInfo = marker.inventoryInfo = assets.Find<world::InventoryInfo>("config/inventories/Weapons");
  marker.inventoryView = engine::Ref<hud::InventoryViewBase>(&bar);
  MakeRoles({12, 0, 10});
  auto selected = [&] {
    std::vector<bool> s;
    for (const auto& v : bar.Items()) s.push_back(v->IsSelected());
    return s;
  };
  world::Inventory* inv = me->node().GetComponent<world::InventoryManager>()->WeaponInventory();
  ASSERT_TRUE(inv);
  combat::Weapon* pistol = dynamic_cast<world::WeaponItem*>(inv->Get(0))->weapon();
  EXPECT_EQ(me->weaponManager()->CurrentWeapon(), pistol);
  EXPECT_EQ(selected(), (std::vector<bool>{true, false}));

  // A weapon in no slot marks none; back to the pistol marks its slot.
  const auto* shotgunInfo = assets.Find<combat::WeaponInfo>("config/pickables/Shotgun");
  ASSERT_TRUE(shotgunInfo);
  auto shotgun = std::make_shared<combat::Weapon>(*shotgunInfo, me->node());
  {
    engine::Context::Scope scope(ctx());
    me->weaponManager()->Change(shotgun);
  }
  EXPECT_EQ(selected(), (std::vector<bool>{false, false}));

  // The shotgun comes into the bag: the marker follows the inventory.
  shotgunItem.weapon = shotgunInfo;
  {
    engine::Context::Scope scope(ctx());
    ASSERT_TRUE(inv->TryAdd(&shotgunItem, 1));
  }
  const int at = inv->GetWeaponSlotId(shotgun.get());
  ASSERT_GE(at, 0);
  EXPECT_EQ(selected(), (std::vector<bool>{at == 0, at == 1}));

  // Unbound: neither changes anything.
  {
    engine::Context::Scope scope(ctx());
    w.roles(0).MakeSelf(nullptr);
    me->weaponManager()->Change(nullptr);
  }
  EXPECT_EQ(selected(), (std::vector<bool>{at == 0, at == 1}));
}

TEST_F(MatchHudParts, EveryBindableUnbindsSafelyWithoutABindAndLetsGoOfTheRole) {
  auto& marker = ctx().CreateNode("Marker", hudNode)->AddComponent<hud::WeaponSelectIndicator>();
  std::vector<hud::LocalRoleBindable*> all;
  hudNode->GetComponentsInChildren<hud::LocalRoleBindable>(all, true);
  EXPECT_GE(all.size(), 7u);  // hider, camera, two sticks, bar, button, marker
  {
    engine::Context::Scope scope(ctx());
    for (auto* b : all) b->UnBind();
    for (auto* b : all) b->UnBind();
  }
  EXPECT_EQ(errors, std::vector<std::string>{});
  MakeRoles({12, 0, 10});
  (void)marker;
  engine::Node* stopSprint = Find("StopSprint");
  auto* thumb = Find("WeaponStick/Circle/Thumb")->GetComponent<engine::Image>();
  const std::string icon = thumb->sprite;
  {
    engine::Context::Scope scope(ctx());
    w.roles(0).MakeSelf(nullptr);
    // The role's events no longer reach the HUD.
    me->movement()->SprintStarted.Raise();
    me->caster()->ReadingStarted.Raise(nullptr);
    otherWeapon.id = 93;
    otherWeapon.icon = "weapons/other";
    otherWeapon.basicWeaponName = "Pistol";  // a weapon the role's figure knows
    me->weaponManager()->Change(std::make_shared<combat::Weapon>(otherWeapon, me->node()));
  }
  EXPECT_FALSE(stopSprint->GetComponent<hud::StopSprintButton>()->isVisible());
  EXPECT_FALSE(Find("Reading/Bar")->activeSelf());
  EXPECT_EQ(thumb->sprite, icon);
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_F(MatchHudParts, TheDistanceWarningWaitsForALocalTeamAndKeepsItsInterval) {
  MakeRoles({10, 0, 70});
  // No roster yet, then a roster in which this client has no team: nothing, nothing broken.
  w.Step(1);
  match::TeamManager& others = MakeRoster(false);
  Start(others);
  w.Step(1);
  EXPECT_EQ(Count(hud::AllyDistanceNotifiyer::kText), 0);
  ctx().Destroy(&others.node());
  w.Step(0.1f);

  // The local team before its roles spawned: still nothing; once spawned, at the next check.
  match::TeamManager& tm = MakeRoster();
  w.Step(1);
  EXPECT_EQ(Count(hud::AllyDistanceNotifiyer::kText), 0);
  Start(tm);
  w.Step(0.55f);
  EXPECT_EQ(Count(hud::AllyDistanceNotifiyer::kText), 1);
  EXPECT_EQ(warnings.back(), hud::AllyDistanceNotifiyer::kText);

  // Quiet for 10 s although it still holds, then again within a check.
  w.Step(9.3f);
  EXPECT_EQ(Count(hud::AllyDistanceNotifiyer::kText), 1);
  w.Step(0.8f);
  EXPECT_EQ(Count(hud::AllyDistanceNotifiyer::kText), 2);

  // The teammate comes within 50: no more warnings.
  ally->node().SetPosition({10, 0, 50});
  w.Step(11);
  EXPECT_EQ(Count(hud::AllyDistanceNotifiyer::kText), 2);
  EXPECT_EQ(Count(hud::AllyInBattleNotifiyer::kText), 0);
}

// Destroys the first roster in its first Update, makes another whose local team has no role and
// asks the icon in the same frame (-1: not asked).
class RosterSwap : public engine::Component {
 public:
  match::TeamManager* first = nullptr;
  match::TeamManager* next = nullptr;
  hud::RoleMinimapRangeItem* icon = nullptr;
  int seen = -1;
  void Update() override {
    if (next || !first) return;
    context().Destroy(&first->node());
    next = &context().CreateNode("Teams")->AddComponent<match::TeamManager>();
    match::Team* t = next->AddTeam(1, true);
    t->Add(RoleWorld::UserId(0), "Me");
    next->self = t;
    seen = match::TeamManager::Instance(&context()) == next ? icon->IsMinimapTagVisible() : -1;
  }
};

// A role icon's sight follows the roster the context holds: one that is going gives way at once
// to the next, whose local team is out (the map revealed), and with none the local role's sight.
TEST_F(MatchHudParts, ARoleIconsSightFollowsTheRosterThatHoldsTheSlot) {
  MakeRoles({10, 0, 12});
  match::Role* enemy = w.Create(0, RoleWorld::Data(950, "Enemy", 2, true), {10, 0, 80});
  ASSERT_TRUE(enemy);
  engine::Context::Scope scope(ctx());
  match::TeamManager& first = MakeRoster();
  w.Step(0.2f);
  // An icon of the enemy's on no range (this HUD has no map).
  auto* binder = enemy->node().GetComponent<hud::MinimapBinder>();
  ASSERT_TRUE(binder);
  auto* icon = &ctx().CreateNode("EnemyIcon")->AddComponent<hud::RoleMinimapRangeItem>();
  icon->Bind(binder, nullptr);
  ASSERT_EQ(icon->role.get(), enemy);
  EXPECT_FALSE(icon->IsMinimapTagVisible()) << "far from the local team";

  // Within a frame the first roster is going (it still resolves until the frame ends) and a new
  // one holds the slot: its local team has no role yet.
  auto& swap = ctx().CreateNode("Swap")->AddComponent<RosterSwap>();
  swap.first = &first;
  swap.icon = icon;
  w.Step(0.1f);
  ASSERT_TRUE(swap.next);
  EXPECT_EQ(swap.seen, 1) << "the new roster's team is out";
  EXPECT_EQ(match::TeamManager::Instance(), swap.next);
  EXPECT_TRUE(icon->IsMinimapTagVisible());
  match::TeamManager& next = *swap.next;

  // No roster: the local role's own sight.
  ctx().Destroy(&next.node());
  w.Step(0.1f);
  ASSERT_EQ(match::TeamManager::Instance(), nullptr);
  EXPECT_FALSE(icon->IsMinimapTagVisible());
  enemy->node().SetPosition({11, 0, 11});
  w.Step(0.1f);
  EXPECT_TRUE(icon->IsMinimapTagVisible());
}

TEST_F(MatchHudParts, TheFightWarningNeedsARecentHitOutOfSight) {
  MakeRoles({10, 0, 12});
  match::Role* enemy = w.Create(0, RoleWorld::Data(950, "Enemy", 2, true), {12, 0, 12});
  ASSERT_TRUE(enemy);
  Start(MakeRoster());
  auto hit = [&](match::Role* by) {
    engine::Context::Scope scope(ctx());
    ally->health()->SetLastAttackRole(by);
  };
  // Hit within one screen of the local role: never.
  hit(enemy);
  w.Step(1.5f);
  EXPECT_EQ(Count(hud::AllyInBattleNotifiyer::kText), 0);

  // Out of sight (but within 50), an old hit: nothing; a fresh hit: at the next check.
  ally->node().SetPosition({10, 0, 45});
  w.Step(0.1f);
  EXPECT_FALSE(foundation::SceneNodeExtension::CanSeeUnderTheSameCamera(me, ally, 1));
  w.Step(1.5f);
  EXPECT_EQ(Count(hud::AllyInBattleNotifiyer::kText), 0);
  hit(me);
  w.Step(0.6f);
  EXPECT_EQ(Count(hud::AllyInBattleNotifiyer::kText), 1);
  EXPECT_EQ(Count(hud::AllyDistanceNotifiyer::kText), 0);
}

}  // namespace
