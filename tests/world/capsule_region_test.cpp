// A capsule region's own building rules on one client: where a kind may go inside it, the build
// records and requests that keep a cell from being built twice while the creation call travels,
// the pieces of one drag-build stroke, the grid offsets, the deploy lattice and the layout slots
// a robot still has to build.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/client_app.h"
#include "combat/actions/melee_spawn_actions.h"
#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/ui/event_system.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "hud/binding/local_role_bindable.h"
#include "hud/inventory/drag_builder.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "tests/support/quiet.h"
#include "tests/world/world_fixture.h"
#include "world/capsule/capsule_info.h"
#include "world/capsule/capsule_manager.h"
#include "world/capsule/capsule_region.h"
#include "world/capsule/packable_item.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_info.h"
#include "world/inventory/inventory_manager.h"

namespace {

using engine::Vector3;
using world::SceneObjectInfo;

// A one-client world with hand-made kinds, so the rules are tested apart from the shipped data.
// Pieces arrive only when a test calls Arrive, which lets it look at the region between a build
// and its arrival.
struct RegionWorld : worldtest::World {
  const SceneObjectInfo* a = nullptr;  // packable, mask 2
  const SceneObjectInfo* b = nullptr;  // packable, mask 2
  const SceneObjectInfo* c = nullptr;  // packable, mask 1
  world::CapsuleRegion* region = nullptr;

  // Registers a 2 x 2 kind as an asset and a template under the same name, which is how the map
  // gets from a kind to a node. The catalogue owns the info; the returned pointer and the one the
  // template captures both refer to that stored object.
  const SceneObjectInfo* Kind(int id, int mask, const char* tpl) {
    auto k = std::make_unique<SceneObjectInfo>();
    k->id = id;
    k->mapMask = mask;
    k->xGridCount = k->yGridCount = 2;
    k->templateName = tpl;
    const SceneObjectInfo* p = &ctx.Service<foundation::ConfigAssets>().Add(std::string("t/") + tpl, std::move(k));
    ctx.templates().Add(tpl, [p](engine::Node& root) {
      root.AddComponent<foundation::Entity>();
      auto& so = root.AddComponent<world::InvincibleSceneObject>();
      so.sceneObjectInfo = p;
      so.packableItem = &root.AddComponent<world::PackableItem>();
    });
    return p;
  }
  RegionWorld() : World(60) {
    a = Kind(6, 2, "T/A");
    b = Kind(7, 2, "T/B");
    c = Kind(8, 1, "T/C");
    auto rk = std::make_unique<SceneObjectInfo>();
    rk->id = 40;
    // Shares no bit with the pieces' masks 2 and 1, so pieces can stand on the region's cells.
    rk->mapMask = 4;
    rk->xGridCount = rk->yGridCount = 4;
    rk->templateName = "T/Region";
    const SceneObjectInfo* rp = &ctx.Service<foundation::ConfigAssets>().Add("t/Region", std::move(rk));
    ctx.templates().Add("T/Region", [rp](engine::Node& root) {
      root.AddComponent<foundation::Entity>();
      root.AddComponent<world::InvincibleSceneObject>().sceneObjectInfo = rp;
      root.AddComponent<world::CapsuleRegion>();
    });
    // Centred on (1, 1) with 4 x 4 cells, the region spans -1 to 3 on both axes.
    region = map->GenSceneObjectImpl(40, nullptr, {1, 0, 1})->node().GetComponent<world::CapsuleRegion>();
  }
  // A piece's creation call arrives.
  world::SceneObjectBase* Arrive(const SceneObjectInfo* kind, Vector3 p) {
    return map->GenSceneObjectImpl(static_cast<uint8_t>(kind->id), nullptr, p);
  }
  // Steps of 0.05 s, 20 to the second. 1.1 s makes 22 steps, just past the one second a build
  // record lasts.
  void Seconds(float s) {
    for (int i = 0; i < static_cast<int>(s * 20 + 0.5f); ++i) ctx.Step(0.05f);
  }
};

// Follows one cell through the three things that can refuse a build: the record of a recent build,
// the pending request, and the piece itself once it stands there.
TEST(CapsuleRegion, AKindGoesWhereTheRegionHoldsItAndNotTwiceOnACell) {
  RegionWorld w;
  world::CapsuleRegion& r = *w.region;
  // The 4 x 4 region around (1, 1) holds 2 x 2 kinds centred on 0 and 2.
  struct Case {
    Vector3 p;
    bool inside;
  } cases[] = {{{0, 0, 0}, true}, {{2, 0, 2}, true}, {{0, 0, 2}, true}, {{4, 0, 2}, false}, {{-2, 0, 0}, false}};
  // The region is still empty, so both answers depend on the place alone. A kind at x = 2 covers 1
  // to 3 and just fits; at x = 4 it covers 3 to 5, and at x = -2 it covers -3 to -1, both beyond
  // the edge.
  for (const Case& k : cases) {
    EXPECT_EQ(r.IsInRegion(w.a, k.p), k.inside) << k.p.x << "," << k.p.z;
    EXPECT_EQ(r.CanBuild(w.a, k.p), k.inside) << k.p.x << "," << k.p.z;
  }
  const Vector3 p{0, 0, 0};
  // Build only notes the record and the request; no piece exists until Arrive.
  r.Build(w.a, p);
  EXPECT_FALSE(r.CanBuild(w.a, p)) << "the build record stands for 1 s";
  EXPECT_FALSE(r.CanBuild(w.b, p)) << "the request at the cell refuses overlapping masks";
  // Masks 2 and 1 have no common bit, while kinds A and B both have 2.
  EXPECT_TRUE(r.CanBuild(w.c, p)) << "a mask that does not meet";
  // One Build made one request; the CanBuild questions left none.
  ASSERT_EQ(r.BuildRequests().size(), 1u);
  w.Arrive(w.a, p);
  EXPECT_TRUE(r.BuildRequests().empty()) << "the piece arrived";
  ASSERT_EQ(r.Items().size(), 1u);
  // Outlasts the build record, so the refusal below can only come from the piece.
  w.Seconds(1.1f);
  EXPECT_FALSE(r.CanBuild(w.a, p)) << "now the arrived piece of that kind refuses it";
  // B was refused while A was only requested, and is allowed now that A stands there.
  EXPECT_TRUE(r.CanBuild(w.b, p)) << "another kind replaces it";
  // A piece reaching outside the region is not the region's.
  w.Arrive(w.a, {4, 0, 2});
  // At x = 4 the piece starts where the region ends, at 3, so the count stays at one.
  EXPECT_EQ(r.Items().size(), 1u);
  // A region back from the pool starts without the requests of its last life.
  r.Build(w.b, {2, 0, 2});
  // Switching the node off and on stands for its way through the pool. The piece at (0, 0, 0) was
  // not removed from the map, yet the region no longer lists it.
  r.node().SetActive(false);
  r.node().SetActive(true);
  EXPECT_TRUE(r.BuildRequests().empty());
  EXPECT_TRUE(r.Items().empty());
}

// Old records go when a new one is added. Each build uses another cell, so the records differ in
// place as well as in time.
TEST(CapsuleRegion, BuildRecordsOlderThanASecondAreDroppedAtTheNextBuild) {
  RegionWorld w;
  world::CapsuleRegion& r = *w.region;
  const double t0 = w.ctx.time().time;
  // Steps until t seconds after the start. The small tolerance keeps rounding in the summed steps
  // from costing an extra one.
  auto at = [&](double t) {
    while (w.ctx.time().time < t0 + t - 1e-6) w.ctx.Step(0.05f);
  };
  at(0.2);
  r.Build(w.a, {0, 0, 0});
  at(0.5);
  r.Build(w.a, {2, 0, 0});
  at(1.4);
  r.Build(w.a, {0, 0, 2});
  at(1.45);
  r.Build(w.a, {2, 0, 2});
  // At 1.4 the record of 0.2 is 1.2 s old and goes, while that of 0.5 is 0.9 s old and stays. At
  // 1.45 it is 0.95 s old and stays again, which leaves 0.5, 1.4 and 1.45.
  ASSERT_EQ(r.BuildRecords().size(), 3u);
  // The margin is a little more than one step of 0.05 s.
  EXPECT_NEAR(r.BuildRecords()[0].time - t0, 0.5, 0.06);
}

// While a drag lasts, the first kind built in it is protected from being replaced by others;
// before and after the drag the normal replacing rule holds.
TEST(CapsuleRegion, DuringOneStrokeOtherKindsKeepOffTheCellsOfTheFirst) {
  RegionWorld w;
  world::CapsuleRegion& r = *w.region;
  w.Arrive(w.a, {0, 0, 0});
  w.Seconds(1.1f);
  engine::Node* me = w.ctx.CreateNode("Me");
  auto& drag = w.ctx.CreateNode("DragBuild")->AddComponent<hud::DragBuilder>();
  hud::LocalRoleController::Of(w.ctx).Bind(me);
  ASSERT_EQ(hud::DragBuilder::Instance(&w.ctx), &drag);
  engine::PointerEventData e;
  // The first drag event opens the stroke and gives it id 1; later events keep that id until the
  // pointer goes up.
  drag.OnDrag(e);
  ASSERT_TRUE(drag.IsDragging());
  EXPECT_EQ(drag.DragBuildId(), 1);
  r.Build(w.a, {2, 0, 0});  // the stroke began with kind A
  EXPECT_FALSE(r.CanBuild(w.b, {0, 0, 0})) << "an A of overlapping mask stands there";
  // This cell is clear of both the standing A at (0, 0, 0) and the one just requested at (2, 0,
  // 0).
  EXPECT_TRUE(r.CanBuild(w.b, {0, 0, 2}));
  EXPECT_FALSE(r.CanBuild(w.a, {0, 0, 0})) << "A itself follows the normal rule";
  drag.OnDrag(e);
  EXPECT_EQ(drag.DragBuildId(), 1) << "one stroke, one id";
  drag.OnPointerUp(e);
  // The same question as during the stroke, with the same piece standing there; only the end of
  // the stroke changes the answer.
  EXPECT_TRUE(r.CanBuild(w.b, {0, 0, 0})) << "after the stroke B replaces A";
  // Destroying the surface leaves no instance behind.
  w.ctx.Destroy(&drag.node());
  w.ctx.Step(0.05f);
  EXPECT_EQ(hud::DragBuilder::Instance(&w.ctx), nullptr);
}

TEST(CapsuleRegion, GridOffsetsAndTheDeployLattice) {
  struct Grid {
    float x;
    int want;
  } grids[] = {{0.5f, 0}, {1.5f, 2}, {2.5f, 2}, {-0.5f, 0}, {-1.5f, -2}, {3, 3}};
  // Offsets from the centre round to the nearest whole cell, and halves go to the even one: 0.5
  // gives 0, but 1.5 and 2.5 both give 2.
  for (const Grid& g : grids)
    EXPECT_EQ(world::CapsuleRegion::PosToGrid({10, 0, 10}, {10 + g.x, 0, 10}).x, g.want) << g.x;
  world::CapsuleInfo info;
  // This info is made by hand, so its offsets have to be worked out here before Wrap is called.
  info.RefreshOffsets();
  EXPECT_EQ(info.GridOffsetX, 1);
  // Positions snap to odd coordinates: 2.9 goes to 3 and -0.2 to -1.
  EXPECT_EQ(info.Wrap({2.9f, 0, -0.2f}), (Vector3{3, 0, -1}));
  // Both coordinates lie midway between two lattice points: 2 between 1 and 3, 0 between -1 and 1.
  // Each ends at 1.
  EXPECT_EQ(info.Wrap({2, 0, 0}), (Vector3{1, 0, 1}));
  // A point already on the lattice keeps x and z, and its height is dropped.
  EXPECT_EQ(info.Wrap({7, 3, 7}), (Vector3{7, 0, 7}));
}

// The slots a robot still has to build are those of the layout that are not standing yet and for
// whose kind the role holds an item.
TEST(CapsuleRegion, BuildSlotsAreTheLayoutsMissingKindsTheRoleHolds) {
  RegionWorld w;
  auto& cat = w.ctx.Service<foundation::ConfigAssets>();
  // Links the item to kind A; through this link a layout slot of that kind can be matched with
  // what the role carries.
  auto wallItem = std::make_unique<world::BuildableItemInfo>();
  wallItem->id = 60;
  wallItem->sceneObjectInfo = w.a;
  const world::BuildableItemInfo* wall = &cat.Add("t/WallItem", std::move(wallItem));
  auto builds = std::make_unique<world::InventoryInfo>();
  builds->size = 2;
  builds->items = {wall};
  auto mi = std::make_unique<world::InventoryManagerInfo>();
  mi->inventoryInfos = {&cat.Add("t/Builds", std::move(builds))};
  const world::InventoryManagerInfo* manager = &cat.Add("t/Manager", std::move(mi));
  match::RoleManager::Of(w.ctx);
  engine::Node* n = w.ctx.CreateNode("Builder");
  n->AddComponent<foundation::Entity>();
  n->AddComponent<match::RoleHealth>();
  n->AddComponent<combat::SkillCaster>();
  n->AddComponent<combat::WeaponManager>();
  auto& cm = n->AddComponent<world::CapsuleManager>();
  auto& im = n->AddComponent<world::InventoryManager>();
  // The info has to be set before Build, which makes the inventories from it.
  im.info = manager;
  im.Build();
  n->AddComponent<match::Role>();
  ASSERT_TRUE(im.BuildableInventory()->TryAdd(wall, 2));
  // Hands the manager its region directly, so the test needs no deploy.
  cm.AssignRegion(w.region);

  // Three walls and a tower (kind C) planned; one wall built.
  world::PredefinedCapsuleInfo layout;
  // Slot positions are cells from the region's centre, so (-1, -1) is the world position (0, 0,
  // 0).
  auto slot = [](const SceneObjectInfo* k, int x, int y) {
    world::PredefinedCapsuleInfo::Slot s;
    s.sceneObject = k;
    s.SetPos({x, y});
    return s;
  };
  layout.slots = {slot(w.a, -1, -1), slot(w.a, 1, -1), slot(w.c, 1, 1), slot(w.a, -1, 1)};
  layout.RefreshCounts();
  // Two kinds, three walls and one tower; the counts are derived from the slots and need
  // RefreshCounts after a change.
  ASSERT_EQ(layout.Counts.size(), 2u);
  EXPECT_EQ(layout.Counts[0].second, 3);
  w.Arrive(w.a, {0, 0, 0});  // slot (-1, -1)
  // Starts with an unrelated slot to show that GetBuildSlots appends and does not clear.
  std::vector<world::PredefinedCapsuleInfo::Slot> result{slot(w.b, 0, 0)};
  cm.GetBuildSlots(layout, result);
  ASSERT_EQ(result.size(), 3u) << "appended to what the list held";
  // Four slots less the built wall and the tower, for which the role has no item, leave the two
  // walls in layout order.
  EXPECT_EQ(result[1], slot(w.a, 1, -1));
  EXPECT_EQ(result[2], slot(w.a, -1, 1));
  // The snapshot describes what stands in the region now: the one wall.
  EXPECT_EQ(cm.snapshot.Slots.size(), 1u);
  // Negative cells must survive being stored by SetPos and read back by Pos.
  EXPECT_EQ(slot(w.a, -3, 2).Pos(), (engine::Vector2Int{-3, 2}));
}

}  // namespace

// The shipped data places everything capsules and building need: a role's capsule and its
// inventory, the region kind with its floor, the robot layouts, a spawn step on each buildable,
// a melee step, and the bars in the match HUD.

namespace {

// Loads the real data as a client would and checks the links between assets, which a wrong path or
// a missing component in the data would break.
TEST(ShippedCapsuleData, TheRoleTheRegionTheLayoutsAndTheBuildStepsAreInTheData) {
  engine::Context ctx(testsupport::Quiet("client"));
  engine::Context::Scope scope(ctx);
  std::vector<std::string> lines;
  // Hooked in before the data is loaded, so that anything logged above Info on the way, warnings
  // included, is kept.
  ctx.logger().AddHook([&](const std::string& m, const std::string&, engine::LogType t) {
    if (t != engine::LogType::Info) lines.push_back(m);
  });
  app::SetUpGameContext(ctx, MC_SOURCE_DIR "/data");
  auto& assets = ctx.Service<foundation::ConfigAssets>();
  const auto* capsuleItem = assets.Find<world::CapsuleItemInfo>("config/pickables/CapsuleItem");
  ASSERT_NE(capsuleItem, nullptr);
  ASSERT_NE(capsuleItem->capsuleInfo, nullptr);
  const world::CapsuleInfo& ci = *capsuleItem->capsuleInfo;
  ASSERT_NE(ci.regionInfo, nullptr);
  EXPECT_EQ(ci.regionInfo->id, 40);
  // The region kind's footprint and the capsule's grid are separate entries in the data and have
  // to agree.
  EXPECT_EQ(ci.regionInfo->xGridCount, ci.gridWidth);
  EXPECT_EQ(ci.GridOffsetX, 1);
  ASSERT_NE(capsuleItem->skill, nullptr);
  EXPECT_NE(dynamic_cast<const world::CapsuleBuildActionInfo*>(capsuleItem->skill->actions.at(0)), nullptr);

  EXPECT_NE(assets.Find<world::PredefinedCapsuleInfo>("config/capsules/PredefinedLevel4"), nullptr);
  EXPECT_NE(assets.Find<combat::SkillInfo>("config/skills/KnifeSwing"), nullptr);
  EXPECT_NE(assets.Find<combat::SkillInfo>("config/skills/PickCapsule"), nullptr);
  EXPECT_NE(assets.Find<world::ItemInfo>("config/pickables/WallItem"), nullptr);
  // Comes after the lookups, so a message logged by one of them is reported too.
  for (const auto& l : lines) ADD_FAILURE() << "loading: " << l;
  lines.clear();
  engine::Node* region = ctx.Instantiate(ci.regionTemplate);
  ASSERT_NE(region, nullptr);
  auto* cr = region->GetComponent<world::CapsuleRegion>();
  ASSERT_NE(cr, nullptr);
  // The item leads to the region's template and the region back to the item, so both must name the
  // same asset.
  EXPECT_EQ(cr->capsuleItemInfo, capsuleItem);
  EXPECT_NE(region->Find("Floor")->GetComponent<world::CapsuleBackgroundBinder>(), nullptr);

  engine::Node* role = ctx.Instantiate("Role");
  ASSERT_NE(role, nullptr);
  auto* cm = role->GetComponent<world::CapsuleManager>();
  ASSERT_NE(cm, nullptr);
  EXPECT_EQ(cm->capsuleItemInfo, capsuleItem);
  EXPECT_NE(role->GetComponent<world::InventoryManager>()->GetInventory(capsuleItem), nullptr);
  EXPECT_NE(role->GetComponent<world::RoleBuildRange>(), nullptr);
  EXPECT_NE(role->GetComponent<world::CapsuleRegionDrawer>(), nullptr);

  for (const char* path : {"config/pickables/WoodBoxItem", "config/pickables/WallItem"}) {
    const auto* b = assets.Find<world::BuildableItemInfo>(path);
    ASSERT_TRUE(b && b->skill) << path;
    const auto* spawn = dynamic_cast<const combat::SpawnActionInfo*>(b->skill->actions.at(0));
    ASSERT_NE(spawn, nullptr) << path;
    // The item and its spawn step each name an object; if they differed, the role would build
    // something other than the item stands for.
    EXPECT_EQ(spawn->info, b->sceneObjectInfo) << path;
    EXPECT_TRUE(ctx.templates().Has(spawn->objectTemplate)) << path;
  }
  const auto* knife = assets.Find<combat::SkillInfo>("config/skills/KnifeSwing");
  ASSERT_NE(knife, nullptr);
  EXPECT_NE(dynamic_cast<const combat::AttackActionInfo*>(knife->actions.at(0)), nullptr);
  // The layout of level n has n slots. The counts must already be filled, since nothing here calls
  // RefreshCounts.
  for (int level = 1; level <= 4; ++level) {
    const auto* layout = assets.Find<world::PredefinedCapsuleInfo>("config/capsules/PredefinedLevel" + std::to_string(level));
    ASSERT_NE(layout, nullptr) << level;
    EXPECT_EQ(static_cast<int>(layout->slots.size()), level);
    EXPECT_FALSE(layout->Counts.empty());
  }
  engine::Node* hud = ctx.Instantiate("Hud/MatchHud");
  ASSERT_NE(hud, nullptr);
  // Looked up by name, so renaming one of these nodes in the data fails here.
  for (const char* bar : {"ItemBar", "WeaponBar", "BuildBar", "CapsuleButton", "DragBuild"}) EXPECT_NE(hud->Find(bar), nullptr) << bar;
}

}  // namespace
