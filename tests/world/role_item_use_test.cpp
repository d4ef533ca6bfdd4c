// The role's item-use operations over its inventories: starting uses with a direction, the
// direction that a can-start test leaves behind, the first usable kind, whether a bot should
// take an item, and the items in the role's sight.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/pool/pool.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "tests/world/world_fixture.h"
#include "world/inventory/inventory_manager.h"
#include "world/pickables/pickable_object.h"

namespace {

using engine::Vector3;
using match::RoleExtersion;

struct RoleKit : worldtest::World {
  const world::ItemInfo* heal = nullptr;
  const world::ItemInfo* bomb = nullptr;
  const world::ItemInfo* junk = nullptr;
  match::Role* role = nullptr;
  world::Inventory* bag = nullptr;

  RoleKit() {
    auto& cat = ctx.Service<foundation::ConfigAssets>();
    auto skill = std::make_unique<combat::SkillInfo>();
    skill->cd = 5;
    const combat::SkillInfo* s = &cat.Add("t/Skill", std::move(skill));
    auto item = [&](const char* path, int id, world::PickPriority p) {
      auto i = std::make_unique<world::ItemInfo>();
      i->id = id;
      i->skill = s;
      i->pickPriority = p;
      i->templateName = "T/Loot";
      return &cat.Add(path, std::move(i));
    };
    heal = item("t/Heal", 40, world::PickPriority::High);
    bomb = item("t/Bomb", 41, world::PickPriority::Normal);
    junk = item("t/Junk", 42, world::PickPriority::Low);
    auto ii = std::make_unique<world::InventoryInfo>();
    ii->size = 2;
    ii->items = {heal, bomb, junk};
    const world::InventoryInfo* bagInfo = &cat.Add("t/Bag", std::move(ii));
    auto mi = std::make_unique<world::InventoryManagerInfo>();
    mi->inventoryInfos = {bagInfo};
    const world::InventoryManagerInfo* manager = &cat.Add("t/Manager", std::move(mi));
    match::RoleManager::Of(ctx);
    engine::Node* n = ctx.CreateNode("Hero");
    n->AddComponent<foundation::Entity>();
    n->AddComponent<match::RoleHealth>();
    n->AddComponent<combat::SkillCaster>();
    n->AddComponent<combat::WeaponManager>();
    auto& im = n->AddComponent<world::InventoryManager>();
    im.info = manager;
    im.Build();
    role = &n->AddComponent<match::Role>();
    bag = im.GetInventory(bagInfo);
    ctx.templates().Add("T/Loot", [this](engine::Node& r) { r.AddComponent<world::PickableItem>().info = junk; });
    // A skill cools down from the clock's start.
    for (int i = 0; i < 60; ++i) ctx.Step(0.1f);
  }
};

TEST(RoleItemUse, StartsWithADirectionAndKeepsTheDirectionOfATest) {
  RoleKit k;
  combat::SkillCaster* caster = k.role->caster();
  k.bag->Add(k.junk, 1);
  k.bag->Add(k.bomb, 2);
  // The can-start test with a direction leaves it set, also when it answers false.
  EXPECT_FALSE(RoleExtersion::CanStartUse(k.role, k.heal, Vector3{0.5f, 0, 0}));
  EXPECT_EQ(caster->CastDir(), Vector3(0.5f, 0, 0));
  EXPECT_EQ(RoleExtersion::GetItemCanBeUsed(k.role, {k.heal, k.bomb, k.junk}), k.bomb);
  EXPECT_TRUE(RoleExtersion::TryStartUseByDir(k.role, *k.bag, k.bomb, Vector3{0, 0, -1}));
  EXPECT_EQ(caster->CastDir(), Vector3(0, 0, -1));
  EXPECT_EQ(k.bag->GetCount(1), 1);
  EXPECT_FALSE(RoleExtersion::TryStartUse(k.role, *k.bag, k.bomb)) << "cooling down";
  int warnings = k.Warnings();
  EXPECT_FALSE(RoleExtersion::TryStartUseByPos(k.role, *k.bag, k.heal, Vector3{3, 0, 0}));
  EXPECT_EQ(k.Warnings(), warnings + 1) << "not held";
  EXPECT_TRUE(RoleExtersion::TryStartUseByPos(k.role, *k.bag, k.junk, Vector3{3, 0, 0}));
  EXPECT_EQ(caster->CastDir(), Vector3(1, 0, 0));
  EXPECT_FALSE(RoleExtersion::TryStartUseAutoDir(k.role, *k.bag, 5)) << "no item, no skill";
}

TEST(RoleItemUse, ABotTakesAnItemWhenItFitsOrOutranksTheLeastWorthyHeld) {
  RoleKit k;
  EXPECT_TRUE(RoleExtersion::NeedAdd(k.role, k.bomb)) << "fits";
  k.bag->Add(k.junk, 1);
  k.bag->Add(k.bomb, 10);
  EXPECT_FALSE(RoleExtersion::NeedAdd(k.role, k.bomb)) << "a full stack of it is held";
  EXPECT_TRUE(RoleExtersion::NeedAdd(k.role, k.heal)) << "better than the junk";
  int drop = -2;
  EXPECT_TRUE(world::InventoryExtersion::NeedAddItem(*k.bag, k.heal, drop));
  EXPECT_EQ(drop, 0);
}

TEST(RoleItemUse, ItemsInSightAreAppendedWithoutClearing) {
  RoleKit k;
  worldtest::MatchCamera::Make(k.ctx, Vector3{0, 0, 0});
  auto& pool = k.ctx.Service<engine::Pool>();
  pool.Spawn("T/Loot", Vector3{2, 0, 1});
  pool.Spawn("T/Loot", Vector3{40, 0, 40});
  std::vector<world::PickableItem*> seen;
  RoleExtersion::GetItemsInSight(k.role, seen);
  EXPECT_EQ(seen.size(), 1u);
  RoleExtersion::GetItemsInSight(k.role, seen);
  EXPECT_EQ(seen.size(), 2u) << "the same item twice";
}

}  // namespace
