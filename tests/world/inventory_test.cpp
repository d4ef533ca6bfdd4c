// One role's inventories on one client: where items go (stack, replace, swap, full, locked,
// minimum size, items that cannot be dropped, exchanges), uses that report exactly once and
// never leave the inventory locked, the selection, the records and the build resources.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_info.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "foundation/config/config_asset.h"
#include "foundation/settings/end_battle_record.h"
#include "world/build/scene_object_config.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"
#include "world/pickables/item_dropper.h"
#include "world/register_world.h"
#include "world/resources/build_res_manager.h"
#include "world/scene_objects/scene_object_info.h"

namespace {

using world::Inventory;
using world::ItemInfo;

struct Kit {
  engine::Context ctx;
  engine::Context::Scope scope{ctx};
  foundation::ConfigAssets& cat = ctx.Service<foundation::ConfigAssets>();
  const combat::SkillInfo* quick = nullptr;   // acts at once
  const combat::SkillInfo* charged = nullptr; // one second of charge-up
  const ItemInfo* medkit = nullptr;           // stacks to 5, charged
  const ItemInfo* armor = nullptr;            // stacks to 3, quick
  const ItemInfo* key = nullptr;              // cannot be dropped
  const world::WeaponItemInfo* pistol1 = nullptr;
  const world::WeaponItemInfo* pistol2 = nullptr;
  const world::WeaponItemInfo* rifle = nullptr;
  const world::WeaponItemInfo* boundGun = nullptr;  // a weapon that cannot be dropped
  const world::BuildableItemInfo* box = nullptr;
  const world::SceneObjectInfo* boxObject = nullptr;
  world::SceneObjectConfig resConfig;
  engine::Node* role = nullptr;

  static engine::Context::Options Opts() {
    engine::Context::Options o;
    o.consoleLog = false;
    return o;
  }

  Kit() : ctx(Opts()) {
    world::RegisterWorldKinds(ctx);
    auto skill = [&](const char* path, float read) {
      auto s = std::make_unique<combat::SkillInfo>();
      s->readingTime = read;
      s->cd = 0;
      return &cat.Add(path, std::move(s));
    };
    quick = skill("t/Quick", 0);
    charged = skill("t/Charged", 1);
    auto item = [&](const char* path, int id, int max, const combat::SkillInfo* s, world::PickPriority p) {
      auto i = std::make_unique<ItemInfo>();
      i->id = id;
      i->title = path;
      i->maxCount = max;
      i->skill = s;
      i->pickPriority = p;
      return &cat.Add(path, std::move(i));
    };
    medkit = item("t/Medkit", 1, 5, charged, world::PickPriority::High);
    armor = item("t/Armor", 2, 3, quick, world::PickPriority::Low);
    auto k = std::make_unique<ItemInfo>();
    k->id = 3;
    k->title = "key";
    k->skill = quick;
    k->canDropped = false;
    key = &cat.Add("t/Key", std::move(k));
    auto weapon = [&](const char* path, int id, const char* family, world::ItemQuality q) {
      auto w = std::make_unique<combat::WeaponInfo>();
      w->id = id;
      w->basicWeaponName = family;
      w->quality = q;
      const combat::WeaponInfo* wi = &cat.Add(std::string(path) + "W", std::move(w));
      auto it = std::make_unique<world::WeaponItemInfo>();
      it->id = id + 1;
      it->title = path;
      it->weapon = wi;
      it->quality = q;
      return &cat.Add(path, std::move(it));
    };
    pistol1 = weapon("t/Pistol1", 10, "Pistol", world::ItemQuality::Level1);
    pistol2 = weapon("t/Pistol2", 12, "Pistol", world::ItemQuality::Level3);
    rifle = weapon("t/Rifle", 14, "Rifle", world::ItemQuality::Level2);
    auto* bound = const_cast<world::WeaponItemInfo*>(weapon("t/BoundGun", 16, "Bound", world::ItemQuality::Level1));
    bound->canDropped = false;
    boundGun = bound;
    auto so = std::make_unique<world::SceneObjectInfo>();
    so->id = 40;
    boxObject = &cat.Add("t/BoxObject", std::move(so));
    auto bs = std::make_unique<world::BuildableSkillInfo>();
    bs->requiredReses = {{"", world::BuildResType::Wood, 2}};
    bs->cd = 0;
    const combat::SkillInfo* boxSkill = &cat.Add("t/BoxSkill", std::move(bs));
    auto b = std::make_unique<world::BuildableItemInfo>();
    b->id = 20;
    b->title = "box";
    b->skill = boxSkill;
    b->sceneObjectInfo = boxObject;
    box = &cat.Add("t/Box", std::move(b));
    resConfig.resTypeConfigs = {{world::BuildResType::Brick, 10, ""}, {world::BuildResType::Wood, 9, ""}};
    resConfig.OnLoaded();
  }

  const world::InventoryInfo* Info(const std::string& name, int size, int minSize, std::vector<const ItemInfo*> items,
                                   std::vector<const ItemInfo*> locked = {}, std::vector<const ItemInfo*> init = {}) {
    auto ii = std::make_unique<world::InventoryInfo>();
    ii->size = size;
    ii->minSize = minSize;
    ii->items = std::move(items);
    ii->lockedItems = std::move(locked);
    ii->initItems = std::move(init);
    return &cat.Add("t/" + name, std::move(ii));
  }

  // A role node with the parts items use, and one inventory per config.
  world::InventoryManager& Role(std::vector<const world::InventoryInfo*> infos) {
    role = ctx.CreateNode("Role");
    role->AddComponent<combat::SkillCaster>();
    role->AddComponent<combat::WeaponManager>();
    role->AddComponent<world::ItemDropper>();
    role->AddComponent<world::BuildResManager>().config = &resConfig;
    auto mi = std::make_unique<world::InventoryManagerInfo>();
    mi->inventoryInfos = std::move(infos);
    auto& im = role->AddComponent<world::InventoryManager>();
    im.info = &cat.Add("t/Manager" + std::to_string(++managers), std::move(mi));
    role->GetComponent<world::BuildResManager>()->EnsureStores();
    im.Build();
    return im;
  }
  void Step(float seconds) {
    for (int i = 0; i < static_cast<int>(seconds * 100 + 0.5f); ++i) ctx.Step(0.01f);
  }
  int managers = 0;
};

// Slot contents as text: "kind:count" per slot, "-" for an empty one, "L" marks a locked slot.
std::string Slots(const Inventory& inv) {
  std::string out;
  for (int i = 0; i < inv.Capacity(); ++i) {
    const Inventory::Slot* s = inv.GetSlot(i);
    if (!out.empty()) out += ' ';
    if (s->IsLocked) out += 'L';
    out += s->IsEmpty() || !s->item() ? std::string("-") : s->item()->Info().title + ":" + std::to_string(s->Count());
  }
  return out;
}

struct Case {
  const char* name;
  std::function<bool(Kit&, Inventory&)> act;  // the step under test
  bool result;
  const char* slots;  // afterwards
};

TEST(Inventory, WhereItemsGoAndWhatMayLeave) {
  const Case cases[] = {
      {"stack onto a held kind", [](Kit& k, Inventory& i) { i.Add(k.medkit, 2); return i.TryAdd(k.medkit, 3); }, true,
       "t/Medkit:5 - -"},
      {"a full stack refuses more although slots are empty",
       [](Kit& k, Inventory& i) { i.Add(k.medkit, 5); return i.TryAdd(k.medkit, 1); }, false, "t/Medkit:5 - -"},
      {"a full inventory refuses a new kind",
       [](Kit& k, Inventory& i) { i.Add(k.medkit, 1); i.Add(k.armor, 1); i.Add(k.key, 1); return i.TryAdd(k.pistol1, 1); },
       false, "t/Medkit:1 t/Armor:1 key:1"},
      {"swap exchanges items and counts", [](Kit& k, Inventory& i) { i.Add(k.medkit, 2); i.Add(k.armor, 3); return i.TrySwap(0, 2); },
       true, "- t/Armor:3 t/Medkit:2"},
      {"swap with itself is refused", [](Kit& k, Inventory& i) { i.Add(k.medkit, 2); return i.TrySwap(0, 0); }, false,
       "t/Medkit:2 - -"},
      {"the last item stays without force (min size 1)", [](Kit& k, Inventory& i) { i.Add(k.medkit, 2); return i.TryDrop(0, false); },
       false, "t/Medkit:2 - -"},
      {"with force the last item goes", [](Kit& k, Inventory& i) { i.Add(k.medkit, 2); return i.TryDrop(0, true); }, true, "- - -"},
      {"above the min size an item goes", [](Kit& k, Inventory& i) { i.Add(k.medkit, 2); i.Add(k.armor, 1); return i.TryDrop(1, false); },
       true, "t/Medkit:2 - -"},
      {"an item that cannot be dropped stays, even forced",
       [](Kit& k, Inventory& i) { i.Add(k.key, 1); i.Add(k.medkit, 1); return i.TryDrop(0, true); }, false, "key:1 t/Medkit:1 -"},
      {"an exchange gives up the held item",
       [](Kit& k, Inventory& i) { i.Add(k.medkit, 1); i.Add(k.armor, 1); i.Add(k.key, 1); return i.TryChange(1, k.pistol1, 1); },
       true, "t/Medkit:1 t/Pistol1:1 key:1"},
      {"an exchange for an item that cannot be dropped is refused (the ground item stays there)",
       [](Kit& k, Inventory& i) { i.Add(k.medkit, 1); i.Add(k.armor, 1); i.Add(k.key, 1); return i.TryChange(2, k.pistol1, 1); },
       false, "t/Medkit:1 t/Armor:1 key:1"},
      {"a better weapon of the family replaces the held one in its slot",
       [](Kit& k, Inventory& i) { i.Add(k.medkit, 1); i.Add(k.pistol1, 1); return i.TryAdd(k.pistol2, 1); }, true,
       "t/Medkit:1 t/Pistol2:1 -"},
      {"an equal or worse copy is refused and ignored",
       [](Kit& k, Inventory& i) { i.Add(k.pistol2, 1); return !i.TryAdd(k.pistol1, 1) && !i.TryAdd(k.pistol2, 1) && i.IsIgnored(k.pistol1); },
       true, "t/Pistol2:1 - -"},
      {"no exchange for a kind whose family is held",
       [](Kit& k, Inventory& i) { i.Add(k.medkit, 1); i.Add(k.pistol1, 1); return i.TryChange(0, k.pistol2, 1); }, false,
       "t/Medkit:1 t/Pistol1:1 -"},
  };
  for (const Case& c : cases) {
    Kit k;
    auto& im = k.Role({k.Info("Bag", 3, 1, {k.medkit, k.armor, k.key, k.pistol1, k.pistol2})});
    Inventory& inv = *im.Inventories().front();
    EXPECT_EQ(c.act(k, inv), c.result) << c.name;
    EXPECT_EQ(Slots(inv), c.slots) << c.name;
  }
}

TEST(Inventory, LockedSlotsInitialItemsAndTheMaps) {
  Kit k;
  const auto* bag = k.Info("Bag", 3, 0, {k.medkit, k.armor}, {k.armor}, {k.medkit});
  const auto* guns = k.Info("Guns", 2, 1, {k.pistol1, k.rifle});
  const auto* build = k.Info("Build", 2, 0, {k.box}, {}, {k.box});
  auto& im = k.Role({bag, guns, build});
  Inventory& inv = *im.GetInventory(bag);
  EXPECT_EQ(Slots(inv), "Lt/Armor:1 t/Medkit:1 -");
  EXPECT_FALSE(inv.CanDrop(0, true));
  EXPECT_FALSE(inv.TrySwap(0, 1));
  EXPECT_TRUE(inv.TrySwap(1, 2));
  EXPECT_EQ(im.GetInventory(k.rifle), im.GetInventory(guns));
  EXPECT_EQ(im.WeaponInventory(), im.GetInventory(guns));
  EXPECT_EQ(im.BuildableInventory(), im.GetInventory(build));
  // The buildable piece counts what the resources pay for: 9 wood at 2 a build is 4 at most.
  Inventory& b = *im.BuildableInventory();
  EXPECT_EQ(b.GetMaxCount(0), 4);
  EXPECT_EQ(b.GetCount(0), 0);
  EXPECT_FALSE(b.CanStartUse(0, true));
  auto* res = k.role->GetComponent<world::BuildResManager>();
  res->ModifyRes(world::BuildResType::Wood, 7.9f);
  EXPECT_EQ(b.GetCount(0), 3);
  // The build counts by scene-object kind.
  EXPECT_EQ(b.GenCounts().at(k.boxObject), 3);
  EXPECT_TRUE(b.TryStartUse(0));
  EXPECT_NEAR(res->GetResCount(world::BuildResType::Wood), 5.9f, 1e-4f);
  EXPECT_EQ(b.GetCount(0), 2) << "a permanent item keeps its count; its uses follow the resources";
  EXPECT_EQ(b.GetSlot(0)->Count(), 1);
}

TEST(Inventory, BuildCountsSumTheSlotsOfOneKindAndSkipOthers) {
  Kit k;
  const auto* build = k.Info("Build", 3, 0, {k.box, k.medkit}, {k.box, k.box}, {k.medkit});
  auto& im = k.Role({build});
  k.role->GetComponent<world::BuildResManager>()->ModifyRes(world::BuildResType::Wood, 6);
  Inventory& b = *im.GetInventory(build);
  const auto counts = b.GenCounts();
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts.at(k.boxObject), 6) << "3 builds in each of two slots";
  EXPECT_EQ(k.ctx.logger().Count(engine::LogType::Warning), 1) << "the medkit is no buildable piece";
}

TEST(Inventory, AUseReportsOnceOnSuccessCancelAndDeath) {
  Kit k;
  auto& im = k.Role({k.Info("Bag", 3, 1, {k.medkit, k.armor})});
  Inventory& inv = *im.Inventories().front();
  inv.MakeSelf();
  inv.Add(k.medkit, 3);
  auto* caster = k.role->GetComponent<combat::SkillCaster>();
  std::vector<std::string> heard;
  auto listen = [&](const char* tag) { return [&heard, tag, &inv](bool ok) { heard.push_back(std::string(tag) + (ok ? ":ok" : ":fail") + (inv.IsLocking() ? ":locked" : "")); }; };

  // Success: after the charge-up, once, with the inventory still locked; one medkit spent.
  ASSERT_TRUE(inv.TryStartUse(0, listen("a")));
  EXPECT_TRUE(inv.IsLocking());
  EXPECT_FALSE(inv.TryAdd(k.armor, 1)) << "locked";
  EXPECT_FALSE(inv.TryStartUse(0, listen("refused")));
  k.Step(1.2f);
  EXPECT_EQ(heard, (std::vector<std::string>{"a:ok:locked"}));
  EXPECT_FALSE(inv.IsLocking());
  EXPECT_EQ(inv.GetCount(0), 2);
  EXPECT_EQ(inv.records()->at("t/Medkit").useCount, 1);

  // Cancelled charge-up: false once, nothing spent, unlocked.
  ASSERT_TRUE(inv.TryStartUse(0, listen("b")));
  caster->StopReading();
  k.Step(1.2f);
  EXPECT_EQ(heard.back(), "b:fail:locked");
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_FALSE(inv.IsLocking());
  EXPECT_EQ(inv.GetCount(0), 2);

  // Death: the cast is stopped without an end; the use reports false once, the item is dropped.
  ASSERT_TRUE(inv.TryStartUse(0, listen("c")));
  caster->Stop();
  im.DropAll();
  k.Step(1.2f);
  EXPECT_EQ(heard.back(), "c:fail:locked");
  EXPECT_EQ(heard.size(), 3u);
  EXPECT_FALSE(inv.IsLocking());
  EXPECT_EQ(Slots(inv), "- - -");

  // A use whose cast cannot start (silenced) reports false at once.
  inv.Add(k.armor, 1);
  caster->SetIsSilent(true);
  EXPECT_FALSE(inv.TryStartUse(0, listen("d"))) << "the inventory asks the item first";
  caster->SetIsSilent(false);
  foundation::EndBattleRecord record;
  im.MakeSelf();
  im.PullRecord(record);
  record.OnBeforeSerialize();
  ASSERT_EQ(record.itemRecords.size(), 1u);
  EXPECT_EQ(record.itemRecords[0].useCount, 1);
  EXPECT_TRUE(inv.records()->empty()) << "each pull empties the records";
}

// An item a use runs on stays until the use reports and goes in the tick after: one taken from the
// ground (never in a slot) and one that left its slot during the use (a death's drop). The item's
// skill shows when the item is gone, as the caster lets it go at the cast's end.
TEST(Inventory, ItemsOfFinishedUsesGoInTheNextTick) {
  Kit k;
  const auto* bag = k.Info("Bag", 1, 1, {k.medkit, k.armor});
  auto& im = k.Role({bag});
  Inventory& inv = *im.GetInventory(bag);
  auto* caster = k.role->GetComponent<combat::SkillCaster>();
  auto skillOfTheUse = [&] {
    EXPECT_TRUE(inv.IsLocking());
    combat::Skill* s = caster->CurrentSkill();
    return s ? s->weak_from_this() : std::weak_ptr<combat::Skill>();
  };

  // From the ground: the bag is full, so the medkit is used in place.
  inv.Add(k.armor, 1);
  std::vector<bool> heard;
  inv.TryStartUseItemInfo(k.medkit, [&](bool ok) { heard.push_back(ok); });
  std::weak_ptr<combat::Skill> ground = skillOfTheUse();
  ASSERT_FALSE(ground.expired());
  k.Step(0.5f);
  EXPECT_FALSE(ground.expired()) << "charging";
  k.Step(0.7f);
  EXPECT_EQ(heard, std::vector<bool>{true});
  EXPECT_FALSE(inv.IsLocking());
  EXPECT_TRUE(ground.expired()) << "the ground item went after its use";

  // Left its slot: dropped while charging, reported as failed, then gone.
  inv.Drop(0, false, false);
  inv.Add(k.medkit, 2);
  ASSERT_TRUE(inv.TryStartUse(0, [&](bool ok) { heard.push_back(ok); }));
  std::weak_ptr<combat::Skill> held = skillOfTheUse();
  ASSERT_FALSE(held.expired());
  caster->Stop();
  caster->SetCurrentSkill(nullptr);  // a stopped cast stays current until the next one
  im.DropAll();
  EXPECT_EQ(Slots(inv), "-");
  EXPECT_FALSE(held.expired()) << "kept until the use reports";
  k.Step(0.1f);
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
  EXPECT_FALSE(inv.IsLocking());
  EXPECT_TRUE(held.expired()) << "the dropped item went after its use";

  // Dropped while charging, the cast going on: it reports, and the item goes in the tick after.
  inv.Add(k.medkit, 1);
  ASSERT_TRUE(inv.TryStartUse(0, [&](bool ok) { heard.push_back(ok); }));
  std::weak_ptr<combat::Skill> finished = skillOfTheUse();
  im.DropAll();
  k.Step(1.2f);
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true}));
  EXPECT_FALSE(inv.IsLocking());
  EXPECT_TRUE(finished.expired()) << "the item dropped during its use went after it";

  // Stopped without a drop, nothing left over: the tick still ends the use as failed.
  inv.Add(k.medkit, 1);
  ASSERT_TRUE(inv.TryStartUse(0, [&](bool ok) { heard.push_back(ok); }));
  caster->Stop();
  k.Step(0.1f);
  EXPECT_EQ(heard, (std::vector<bool>{true, false, true, false}));
  EXPECT_FALSE(inv.IsLocking());
}

TEST(Inventory, TheSelectionMovesOnAfterTheLastUse) {
  Kit k;
  auto& im = k.Role({k.Info("Bag", 3, 1, {k.medkit, k.armor})});
  Inventory& inv = *im.Inventories().front();
  inv.Add(k.armor, 1);
  inv.Add(k.medkit, 1);
  std::vector<std::pair<int, int>> moves;
  inv.SelectChanged.Subscribe([&](int a, int b) { moves.emplace_back(a, b); });
  ASSERT_TRUE(inv.TryStartUse(0));  // quick: ends at once
  EXPECT_EQ(inv.SelectedId(), 1);
  EXPECT_EQ(moves, (std::vector<std::pair<int, int>>{{0, 1}}));
  EXPECT_EQ(inv.GetSlot(0)->item() != nullptr, true) << "a spent consumable keeps its item";
  EXPECT_TRUE(inv.GetSlot(0)->IsEmpty());
}

TEST(Inventory, UsingAKindFromTheGround) {
  Kit k;
  const auto* guns = k.Info("Guns", 1, 1, {k.pistol1, k.rifle});
  const auto* bag = k.Info("Bag", 1, 1, {k.medkit, k.armor});
  auto& im = k.Role({guns, bag});
  std::vector<bool> heard;
  auto cb = [&](bool ok) { heard.push_back(ok); };
  // It would fit: the caller should take it instead.
  im.GetInventory(guns)->TryStartUseItemInfo(k.rifle, cb);
  im.GetInventory(bag)->TryStartUseItemInfo(k.armor, cb);
  EXPECT_EQ(heard, (std::vector<bool>{false, false}));
  // A weapon with a full weapon bar: the held one is exchanged and taken in hand.
  Inventory& g = *im.GetInventory(guns);
  g.Add(k.pistol1, 1);
  heard.clear();
  g.TryStartUseItemInfo(k.rifle, cb);
  EXPECT_EQ(heard, (std::vector<bool>{true}));
  EXPECT_EQ(Slots(g), "t/Rifle:1");
  EXPECT_EQ(k.role->GetComponent<combat::WeaponManager>()->CurrentWeaponInfo(), k.rifle->weapon);
  // Another kind is used in place without entering the bag.
  Inventory& b = *im.GetInventory(bag);
  b.Add(k.medkit, 1);
  heard.clear();
  b.TryStartUseItemInfo(k.armor, cb);
  EXPECT_EQ(heard, (std::vector<bool>{true}));
  EXPECT_EQ(Slots(b), "t/Medkit:1");
  EXPECT_FALSE(b.IsLocking());
}

TEST(Inventory, DroppingTheWeaponInHandTakesTheFirstUsableOne) {
  Kit k;
  const auto* guns = k.Info("Guns", 2, 1, {k.pistol1, k.rifle});
  auto& im = k.Role({guns});
  Inventory& g = *im.GetInventory(guns);
  g.Add(k.pistol1, 1);
  g.Add(k.rifle, 1);
  auto* wm = k.role->GetComponent<combat::WeaponManager>();
  ASSERT_TRUE(g.TryStartUse(1));
  EXPECT_EQ(wm->CurrentWeaponInfo(), k.rifle->weapon);
  ASSERT_TRUE(g.TryDrop(1, false));
  EXPECT_EQ(wm->CurrentWeaponInfo(), k.pistol1->weapon);
}

TEST(Inventory, AWeaponFromTheGroundWithNoWeaponSlotToGiveUpReportsFalse) {
  Kit k;
  const auto* guns = k.Info("Guns", 1, 1, {k.pistol1, k.rifle}, {k.pistol1});
  auto& im = k.Role({guns});
  std::vector<bool> heard;
  im.GetInventory(guns)->TryStartUseItemInfo(k.rifle, [&](bool ok) { heard.push_back(ok); });
  EXPECT_EQ(heard, (std::vector<bool>{false}));
  EXPECT_EQ(Slots(*im.GetInventory(guns)), "Lt/Pistol1:1");
  EXPECT_GE(k.ctx.logger().Count(engine::LogType::Warning), 1);
}

TEST(Inventory, AWeaponFromTheGroundPassesOverWeaponsThatCannotBeDropped) {
  Kit k;
  const auto* guns = k.Info("Guns", 2, 1, {k.pistol1, k.rifle, k.boundGun});
  auto& im = k.Role({guns});
  Inventory& g = *im.GetInventory(guns);
  g.Add(k.boundGun, 1);
  g.Add(k.pistol1, 1);
  g.TryStartUse(0);  // the undroppable one in hand
  std::vector<bool> heard;
  auto cb = [&](bool ok) { heard.push_back(ok); };
  // The droppable pistol is given up, though the weapon in hand is of lower quality alike.
  g.TryStartUseItemInfo(k.rifle, cb);
  EXPECT_EQ(heard, (std::vector<bool>{true}));
  EXPECT_EQ(Slots(g), "t/BoundGun:1 t/Rifle:1");
  // Only undroppable weapons left to give up: false, and nothing changes.
  Kit k2;
  const auto* guns2 = k2.Info("Guns", 1, 1, {k2.rifle, k2.boundGun});
  auto& im2 = k2.Role({guns2});
  Inventory& g2 = *im2.GetInventory(guns2);
  g2.Add(k2.boundGun, 1);
  g2.TryStartUse(0);
  heard.clear();
  g2.TryStartUseItemInfo(k2.rifle, cb);
  EXPECT_EQ(heard, (std::vector<bool>{false}));
  EXPECT_EQ(Slots(g2), "t/BoundGun:1");
}

// The manager's tick of every inventory in every frame, in its place among the role's parts.
class PlainTicker : public engine::Component {
 public:
  world::InventoryManager* manager = nullptr;
  void Update() override {
    for (auto& inv : manager->Inventories()) inv->Tick();
  }
};

// One role of a seeded walk: its inventories, the uses it heard end and the items of its uses.
struct Walker {
  Kit k;
  world::InventoryManager* im = nullptr;
  combat::SkillCaster* caster = nullptr;
  std::vector<std::string> heard;
  std::vector<std::weak_ptr<combat::Skill>> used;  // the skill of each use, gone with its item
  const ItemInfo* bandage = nullptr;                // charged, as the medkit, in the first inventory

  explicit Walker(bool plain) {
    auto b = std::make_unique<ItemInfo>();
    b->id = 5;
    b->title = "t/Bandage";
    b->maxCount = 5;
    b->skill = k.charged;
    bandage = &k.cat.Add("t/Bandage", std::move(b));
    const auto* pouch = k.Info("Pouch", 1, 1, {bandage, k.armor, k.key});
    const auto* bag = k.Info("Bag", 1, 1, {k.medkit});
    const auto* guns = k.Info("Guns", 2, 1, {k.pistol1, k.rifle});
    im = &k.Role({pouch, bag, guns});
    caster = k.role->GetComponent<combat::SkillCaster>();
    if (plain) {
      im->SetEnabled(false);
      k.role->AddComponent<PlainTicker>().manager = im;
    }
  }
  Inventory& Inv(int i) { return *im->Inventories()[static_cast<size_t>(i)]; }
  void Used(bool started) {
    combat::Skill* s = started ? caster->CurrentSkill() : nullptr;
    used.push_back(s ? s->weak_from_this() : std::weak_ptr<combat::Skill>());
  }
  std::string State() {
    std::string out;
    for (int i = 0; i < 3; ++i) out += Slots(Inv(i)) + (Inv(i).IsLocking() ? " (locked) | " : " | ");
    out += "alive:";
    for (auto& w : used) out += w.expired() ? '-' : '+';
    for (auto& h : heard) out += " " + h;
    return out;
  }
  // A use from the ground: the kind is used in place when its inventory has no room for it.
  void UseFromGround(const ItemInfo* kind, int arg) {
    Inventory* inv = im->FindInventory(kind);
    const bool wasLocked = inv->IsLocking();
    inv->TryStartUseItemInfo(kind, Listen(arg));
    Used(!wasLocked && inv->IsLocking());
  }
  Inventory::Callback Listen(int arg) {
    const std::string tag = std::to_string(used.size());
    return [this, tag, arg](bool ok) {
      heard.push_back(tag + (ok ? "ok" : "fail"));
      // A failed use may start another, here in an inventory ticked before the bag.
      if (!ok && arg % 3 == 0) UseFromGround(bandage, arg + 1);
    };
  }
  void Act(int op, int arg) {
    const ItemInfo* kinds[] = {k.armor, k.key, bandage, k.medkit, k.medkit, k.pistol1, k.rifle};
    const ItemInfo* kind = kinds[arg % 7];
    Inventory& inv = Inv(arg % 3);
    switch (op) {
      case 0: k.ctx.Step(0.01f * static_cast<float>(1 + arg % 30)); break;
      case 1: Used(inv.TryStartUse(arg % inv.Capacity(), Listen(arg))); break;
      case 2: UseFromGround(kind, arg); break;
      case 3: caster->Stop(); break;
      case 4: caster->StopReading(); break;
      case 5: caster->SetCurrentSkill(nullptr); break;
      case 6: im->DropAll(); break;
      case 7: im->FindInventory(kind)->TryAdd(kind, arg % 2 ? 5 : 1); break;
      case 8: inv.Drop(arg % inv.Capacity(), false, true); break;
      case 9: inv.TryClear(arg % inv.Capacity()); break;
    }
  }
};

// The manager skips its frames while no inventory has a use running or an item kept: a seeded
// walk of uses (in a slot, from the ground, quick and charged, one started by another's end),
// stops, drops, clears and frames plays the same as ticking every inventory in every frame.
TEST(InventoryManager, SkippingIdleFramesPlaysAsTickingEveryFrame) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE(seed);
    Walker fast(false);
    Walker plain(true);
    std::mt19937 rng(seed);
    for (int step = 0; step < 160; ++step) {
      // Frames half the time, so uses end, are given up and leave items between the changes.
      const int op = rng() % 2 ? 0 : static_cast<int>(rng() % 10);
      const int arg = static_cast<int>(rng() % 60);
      fast.Act(op, arg);
      plain.Act(op, arg);
      ASSERT_EQ(fast.State(), plain.State()) << "step " << step << " op " << op;
    }
  }
}

TEST(BuildResManager, AmountsMaximaAndCosts) {
  Kit k;
  k.Role({});
  auto* res = k.role->GetComponent<world::BuildResManager>();
  std::vector<float> deltas;
  res->ResModified.Subscribe([&](world::BuildResType, float d) { deltas.push_back(d); });
  res->ModifyRes(world::BuildResType::Brick, 25);
  EXPECT_EQ(res->GetResCount(world::BuildResType::Brick), 10);
  res->ModifyRes(world::BuildResType::Brick, 3);
  EXPECT_EQ(deltas, (std::vector<float>{25, 3})) << "the requested delta, also when full";
  EXPECT_EQ(res->GetMaxResCount(world::BuildResType::Seed), 0) << "a type the config lacks";
  EXPECT_EQ(world::BuildResManangerExternsion::GetPercent(*res, world::BuildResType::Seed), 0);
  EXPECT_EQ(res->GetBuildCount({}), INT_MAX);
  EXPECT_EQ(res->GetBuildCount({{"", world::BuildResType::Brick, 3}}), 3);
  EXPECT_EQ(res->GetBuildCount({{"", world::BuildResType::Brick, 0}}), INT_MAX) << "a cost of nothing limits nothing";
}

}  // namespace
