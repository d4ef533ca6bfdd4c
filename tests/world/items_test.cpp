// Item kinds: the shared byte-id registry of pickables, weapons and plug-ins, and the stacking,
// replacing and use rules of run-time items.
#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_info.h"
#include "combat/weapon/weapon_manager.h"
#include "world/items/item.h"
#include "world_fixture.h"

using worldtest::World;

namespace {

// Helpers that put weapons and weapon items into a test context's asset store, and three tests
// that look such infos up by id and put run-time items to use. An info object is filled in first
// and then handed over to the store, and the pointer the store gives back is what later infos and
// items refer to. For items in use, the role node gets the component the item works with, a weapon
// manager or a skill caster, before the item is created. Where a rule depends on time, the test
// steps the context by hand.
struct Kinds {
  foundation::ConfigAssets& cat;
  const combat::WeaponInfo* Weapon(const std::string& name, const std::string& family, world::ItemQuality q, int id) {
    auto w = std::make_unique<combat::WeaponInfo>();
    w->id = id;
    w->basicWeaponName = family;
    w->quality = q;
    return &cat.Add("test/w/" + name, std::move(w));
  }
  const world::WeaponItemInfo* WeaponItem(const std::string& name, const combat::WeaponInfo* weapon, int id) {
    auto w = std::make_unique<world::WeaponItemInfo>();
    w->id = id;
    w->weapon = weapon;
    return &cat.Add("test/wi/" + name, std::move(w));
  }
};

}  // namespace

TEST(Items, WeaponsItemsAndPlugInsShareOneByteIdRegistry) {
  World w;
  Kinds k{w.ctx.Service<foundation::ConfigAssets>()};
  k.Weapon("Pistol", "Pistol", world::ItemQuality::Level1, 10);
  auto plugin = std::make_unique<combat::WeaponPluginInfo>();
  plugin->id = 20;
  w.ctx.Service<foundation::ConfigAssets>().Add("test/plugin", std::move(plugin));
  EXPECT_NE(dynamic_cast<const combat::WeaponInfo*>(world::PickableObjectInfo::GetObject(10)), nullptr);
  EXPECT_NE(dynamic_cast<const combat::WeaponPluginInfo*>(world::PickableObjectInfo::GetObject(20)), nullptr);
  EXPECT_NE(combat::WeaponInfo::GetWeaponInfo(10), nullptr);
  EXPECT_EQ(combat::WeaponInfo::GetWeaponInfo(20), nullptr) << "a plug-in is no weapon";
  EXPECT_EQ(world::PickableObjectInfo::GetObject(3)->templateName, "T/Res");
  // Errors are compared with this starting count, so earlier reports do not matter: the unknown id
  // 99 adds one, and asking a plain item for its weapon adds the second.
  const int errors = w.Errors();
  EXPECT_EQ(world::PickableObjectInfo::GetObject(99), nullptr);
  EXPECT_EQ(w.Errors(), errors + 1);
  world::ItemInfo plain;
  EXPECT_FALSE(plain.IsWeapon());
  EXPECT_EQ(plain.Weapon(), nullptr) << "no weapon on a plain item";
  EXPECT_EQ(w.Errors(), errors + 2);
  EXPECT_EQ(world::PickableObjectInfo::GetObject(3)->GetEmptyID(), 1);
}

TEST(Items, WeaponItemsNeverStackAndOnlyABetterWeaponOfTheirFamilyReplacesThem) {
  World w;
  Kinds k{w.ctx.Service<foundation::ConfigAssets>()};
  // A weapon and the item that carries it take separate ids, here 30 and 31, because both kinds
  // share the one registry.
  auto* p1 = k.WeaponItem("p1", k.Weapon("P1", "Pistol", world::ItemQuality::Level3, 30), 31);
  auto* p0 = k.WeaponItem("p0", k.Weapon("P0", "Pistol", world::ItemQuality::Level0, 32), 33);
  auto* p1b = k.WeaponItem("p1b", k.Weapon("P1b", "Pistol", world::ItemQuality::Level3, 34), 35);
  auto* r0 = k.WeaponItem("r0", k.Weapon("R0", "Rifle", world::ItemQuality::Level0, 36), 37);
  engine::Node* role = w.ctx.CreateNode("Role");
  auto& manager = role->AddComponent<combat::WeaponManager>();
  auto item = p1->CreateItem(*role);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->MaxCount(), 1);
  EXPECT_FALSE(item->CanAddBy(*p1));
  EXPECT_TRUE(item->IsInSameSlot(*p1b));
  EXPECT_FALSE(item->IsInSameSlot(*r0));
  EXPECT_FALSE(item->CanReplaceBy(*p1b)) << "equal quality neither stacks nor replaces";
  EXPECT_TRUE(item->CanReplaceBy(*p0)) << "Level0 ranks above Level3";
  EXPECT_FALSE(item->CanReplaceBy(*r0)) << "another family, even better";
  // The same pair the other way round: the Level0 pistol is held and the Level3 one is offered, so
  // the exchange is refused.
  EXPECT_FALSE(p0->CreateItem(*role)->CanReplaceBy(*p1));
  EXPECT_TRUE(world::ItemInfoExtersion::CanReplaceBy(p1, p0));
  EXPECT_FALSE(world::ItemInfoExtersion::CanReplaceBy(nullptr, p0));

  // Use takes the weapon in hand and always reports success; a locked manager refuses use.
  int ok = 0;
  // The callback adds true as 1. The second use finds the weapon already in hand and still reports
  // success, so the sum must be 2.
  item->Use([&](bool r) { ok += r; });
  item->Use([&](bool r) { ok += r; });
  EXPECT_EQ(ok, 2);
  EXPECT_EQ(manager.CurrentWeapon(), static_cast<world::WeaponItem*>(item.get())->weapon());
  manager.lockedEndTime = w.ctx.time().time + 0.1;
  EXPECT_FALSE(item->CanUse(false));
  // Ten steps of 0.02 s make 0.2 s, which is past the lock that was set to end after 0.1 s.
  for (int i = 0; i < 10; ++i) w.ctx.Step(0.02f);
  EXPECT_TRUE(item->CanUse(false));
  // A better pistol replacing it takes over the hand, because a pistol is in hand.
  auto better = p0->CreateItem(*role);
  better->OnReplace();
  EXPECT_EQ(manager.CurrentWeapon(), static_cast<world::WeaponItem*>(better.get())->weapon());
}

TEST(Items, ANormalItemReportsACancelledChargeUpOnceAndStacksOnlyItsOwnKind) {
  World w;
  auto& cat = w.ctx.Service<foundation::ConfigAssets>();
  auto skill = std::make_unique<combat::SkillInfo>();
  skill->id = 5;
  // A reading time of one second keeps the use pending after Use returns, which leaves a charge-up
  // for the test to cancel.
  skill->readingTime = 1;
  skill->cd = 0;
  auto* heal = &cat.Add("test/HealSkill", std::move(skill));
  auto info = std::make_unique<world::ItemInfo>();
  info->id = 40;
  info->skill = heal;
  auto* medkit = &cat.Add("test/Medkit", std::move(info));
  engine::Node* role = w.ctx.CreateNode("Role");
  role->AddComponent<combat::SkillCaster>();
  auto item = medkit->CreateItem(*role);
  EXPECT_FALSE(item->IsPermanent());
  EXPECT_EQ(item->MaxCount(), 10);
  EXPECT_TRUE(item->CanAddBy(*medkit));
  EXPECT_FALSE(item->CanReplaceBy(*medkit));
  ASSERT_TRUE(item->CanUse(false));
  std::vector<bool> results;
  item->Use([&](bool r) { results.push_back(r); });
  EXPECT_FALSE(item->CanUse(false)) << "charging up";
  role->GetComponent<combat::SkillCaster>()->StopReading();
  // Together these steps outlast the one-second reading time, so a late success or a repeated
  // failure would appear as a further entry in results.
  w.ctx.Step(0.02f);
  w.ctx.Step(1.0f);
  EXPECT_EQ(results, std::vector<bool>{false}) << "reported once";
}
