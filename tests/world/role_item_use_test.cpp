// The role's item-use operations over its inventories: starting uses with a direction, the
// direction that a can-start test leaves behind, the first usable kind, whether a bot should
// take an item, and the items in the role's sight.
#include <gtest/gtest.h>

#include "world/capsule/capsule_info.h"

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
#include "world/capsule/capsule_manager.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"
#include "world/scene_objects/scene_object_info.h"
#include "world/pickables/pickable_object.h"

namespace {

using engine::Vector3;
using match::RoleExtersion;

// A role with a two-slot bag that admits three kinds of item of high, normal and low priority. One
// kind more than there are slots lets a test fill the bag and still want something else. All three
// share one skill and one template.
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
    // Build comes after info is set, and the bag is fetched by its info only once Build has run.
    im.Build();
    role = &n->AddComponent<match::Role>();
    bag = im.GetInventory(bagInfo);
    // Loot spawned from this template is junk whichever kind names it. The lambda reads the field
    // through the kit's address, so a kit must not be copied or moved once built.
    ctx.templates().Add("T/Loot", [this](engine::Node& r) { r.AddComponent<world::PickableItem>().info = junk; });
    // A skill cools down from the clock's start.
    for (int i = 0; i < 60; ++i) ctx.Step(0.1f);
  }
};

TEST(RoleItemUse, StartsWithADirectionAndKeepsTheDirectionOfATest) {
  RoleKit k;
  combat::SkillCaster* caster = k.role->caster();
  // The order of adding decides the slots: junk goes to slot 0 and the bombs to slot 1, which the
  // count below relies on. No heal is held.
  k.bag->Add(k.junk, 1);
  k.bag->Add(k.bomb, 2);
  // The can-start test with a direction leaves it set, also when it answers false.
  EXPECT_FALSE(RoleExtersion::CanStartUse(k.role, k.heal, Vector3{0.5f, 0, 0}));
  EXPECT_EQ(caster->CastDir(), Vector3(0.5f, 0, 0));
  // The list is searched in the order given: heal is not held, so the bomb is taken although the
  // junk could be used as well.
  EXPECT_EQ(RoleExtersion::GetItemCanBeUsed(k.role, {k.heal, k.bomb, k.junk}), k.bomb);
  EXPECT_TRUE(RoleExtersion::TryStartUseByDir(k.role, *k.bag, k.bomb, Vector3{0, 0, -1}));
  EXPECT_EQ(caster->CastDir(), Vector3(0, 0, -1));
  EXPECT_EQ(k.bag->GetCount(1), 1);
  EXPECT_FALSE(RoleExtersion::TryStartUse(k.role, *k.bag, k.bomb)) << "cooling down";
  // Read after the refusal for the cooldown, so the difference below belongs to the missing heal
  // alone.
  int warnings = k.Warnings();
  EXPECT_FALSE(RoleExtersion::TryStartUseByPos(k.role, *k.bag, k.heal, Vector3{3, 0, 0}));
  EXPECT_EQ(k.Warnings(), warnings + 1) << "not held";
  // The junk starts while the bomb is still cooling down, although both point to the same skill
  // info: the cooldown of one does not hold up the other.
  EXPECT_TRUE(RoleExtersion::TryStartUseByPos(k.role, *k.bag, k.junk, Vector3{3, 0, 0}));
  // A position is turned into a unit direction from the role, (3, 0, 0) into (1, 0, 0), whereas
  // the direction of 0.5 given above was kept at its length.
  EXPECT_EQ(caster->CastDir(), Vector3(1, 0, 0));
  EXPECT_FALSE(RoleExtersion::TryStartUseAutoDir(k.role, *k.bag, 5)) << "no item, no skill";
}

TEST(RoleItemUse, ABotTakesAnItemWhenItFitsOrOutranksTheLeastWorthyHeld) {
  RoleKit k;
  EXPECT_TRUE(RoleExtersion::NeedAdd(k.role, k.bomb)) << "fits";
  k.bag->Add(k.junk, 1);
  k.bag->Add(k.bomb, 10);
  // The bomb outranks the junk, but with a full stack of ten in the bag it is refused rather than
  // swapped in for the lower kind.
  EXPECT_FALSE(RoleExtersion::NeedAdd(k.role, k.bomb)) << "a full stack of it is held";
  EXPECT_TRUE(RoleExtersion::NeedAdd(k.role, k.heal)) << "better than the junk";
  // Neither a slot number nor the usual -1, so the 0 below must have been written by the call. It
  // is the slot of the junk, the least worthy item held.
  int drop = -2;
  EXPECT_TRUE(world::InventoryExtersion::NeedAddItem(*k.bag, k.heal, drop));
  EXPECT_EQ(drop, 0);
}

TEST(RoleItemUse, ItemsInSightAreAppendedWithoutClearing) {
  RoleKit k;
  worldtest::MatchCamera::Make(k.ctx, Vector3{0, 0, 0});
  auto& pool = k.ctx.Service<engine::Pool>();
  pool.Spawn("T/Loot", Vector3{2, 0, 1});
  // Too far from the camera at the origin to be seen, so only the first item counts.
  pool.Spawn("T/Loot", Vector3{40, 0, 40});
  std::vector<world::PickableItem*> seen;
  RoleExtersion::GetItemsInSight(k.role, seen);
  EXPECT_EQ(seen.size(), 1u);
  RoleExtersion::GetItemsInSight(k.role, seen);
  EXPECT_EQ(seen.size(), 2u) << "the same item twice";
}

// A region handed to a role makes it the builder and takes the capsule item out of its bag; a
// layout slot is built by aiming the held buildable at the slot's cell of the region.
TEST(RoleCapsules, AHandedRegionIsBuiltSlotBySlotWithTheHeldBuildable) {
  worldtest::World w;
  auto& cat = w.ctx.Service<foundation::ConfigAssets>();
  auto skill = std::make_unique<combat::SkillInfo>();
  skill->cd = 0;
  const combat::SkillInfo* s = &cat.Add("t/BuildSkill", std::move(skill));
  const world::SceneObjectInfo* box = &cat.Add("t/Box", std::make_unique<world::SceneObjectInfo>());
  const world::SceneObjectInfo* wall = &cat.Add("t/Wall", std::make_unique<world::SceneObjectInfo>());
  auto bi = std::make_unique<world::BuildableItemInfo>();
  bi->id = 50;
  bi->skill = s;
  bi->sceneObjectInfo = box;
  const world::BuildableItemInfo* boxItem = &cat.Add("t/BoxItem", std::move(bi));
  auto ci = std::make_unique<world::CapsuleItemInfo>();
  ci->id = 51;
  const world::CapsuleItemInfo* capsuleItem = &cat.Add("t/Capsule", std::move(ci));
  auto builds = std::make_unique<world::InventoryInfo>();
  builds->size = 2;
  builds->items = {boxItem};
  auto items = std::make_unique<world::InventoryInfo>();
  items->size = 2;
  items->items = {capsuleItem};
  auto mi = std::make_unique<world::InventoryManagerInfo>();
  // Two inventories, one for the buildable box and one for the capsule item. The manager is later
  // asked for the first as its buildable inventory and finds the second by the item it admits.
  mi->inventoryInfos = {&cat.Add("t/Builds", std::move(builds)), &cat.Add("t/Items", std::move(items))};
  const world::InventoryManagerInfo* manager = &cat.Add("t/Manager", std::move(mi));
  match::RoleManager::Of(w.ctx);
  engine::Node* n = w.ctx.CreateNode("Builder");
  n->AddComponent<foundation::Entity>();
  n->AddComponent<match::RoleHealth>();
  n->AddComponent<combat::SkillCaster>();
  n->AddComponent<combat::WeaponManager>();
  auto& cm = n->AddComponent<world::CapsuleManager>();
  auto& im = n->AddComponent<world::InventoryManager>();
  im.info = manager;
  im.Build();
  match::Role* role = &n->AddComponent<match::Role>();
  ASSERT_NE(im.BuildableInventory(), nullptr);
  world::Inventory* bag = im.GetInventory(capsuleItem);
  ASSERT_TRUE(bag && bag->TryAdd(capsuleItem, 1));
  for (int i = 0; i < 10; ++i) w.ctx.Step(0.1f);

  world::PredefinedCapsuleInfo::Slot slot;
  slot.sceneObject = box;
  // The low byte holds x and the high byte y, giving 0xff02. Pos has to read each byte as signed,
  // or the y of -1 would come back as 255.
  slot.pos = static_cast<std::uint16_t>((2 & 0xff) | ((0xff & -1) << 8));  // x 2, y -1
  EXPECT_EQ(slot.Pos(), engine::Vector2Int(2, -1));
  int warnings = w.Warnings();
  // The role has no region yet, so the build is refused with one warning, before the missing box
  // in the bag is even mentioned.
  EXPECT_FALSE(RoleExtersion::BuildCapsuleItem(role, slot));
  EXPECT_EQ(w.Warnings(), warnings + 1);
  EXPECT_EQ(w.ctx.logger().Last(), "Builder BuildCapsuleItem failed: capsule is not build");

  auto& first = w.ctx.CreateNode("RegionA")->AddComponent<world::CapsuleRegion>();
  auto& second = w.ctx.CreateNode("RegionB")->AddComponent<world::CapsuleRegion>();
  second.node().SetPosition({10, 0, 4});
  second.capsuleItemInfo = capsuleItem;
  // The role is given one region and then another, to show that the second replaces the first on
  // both sides: the old region loses its builder and the manager points to the new one.
  RoleExtersion::AssginCapsuleRegion(role, &first);
  RoleExtersion::AssginCapsuleRegion(role, &second);
  EXPECT_EQ(first.Builder(), nullptr) << "the old region is left without a builder";
  EXPECT_EQ(second.Builder(), role);
  EXPECT_EQ(cm.Region(), &second);
  EXPECT_TRUE(cm.HasBuild());
  EXPECT_EQ(bag->Get(capsuleItem), nullptr) << "the capsule item leaves the bag";
  EXPECT_EQ(w.ctx.Service<engine::Pool>().SpawnedCount("T/Loot"), 0) << "without a drop";

  world::PredefinedCapsuleInfo::Slot other{wall, 0};
  EXPECT_FALSE(RoleExtersion::BuildCapsuleItem(role, other)) << "no buildable kind for a wall";
  // The same slot as before, now with a region: the refusal has moved on to the missing item. Once
  // a box is added, the call succeeds unchanged.
  EXPECT_FALSE(RoleExtersion::BuildCapsuleItem(role, slot));
  EXPECT_EQ(w.ctx.logger().Last(), "BuildCapsuleItem failed: no item [BoxItem] in inventory");
  ASSERT_TRUE(im.BuildableInventory()->TryAdd(boxItem, 1));
  EXPECT_TRUE(RoleExtersion::BuildCapsuleItem(role, slot));
  engine::Vector3 dir = role->caster()->CastDir();
  // The region stands at (10, 0, 4) and the slot's cell is (2, -1), one unit per cell, so the
  // target is (12, 0, 3). Seen from the role at the origin that is about (0.970, 0, 0.243) as a
  // unit vector.
  engine::Vector3 want = engine::Vector3{12, 0, 3}.normalized();
  EXPECT_NEAR(dir.x, want.x, 1e-4f);
  EXPECT_NEAR(dir.z, want.z, 1e-4f);
}

}  // namespace
