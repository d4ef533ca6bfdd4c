// The map registry's grid: coordinates, footprints, placement tests, drop and random positions,
// registration of pieces and pickables and the reset at match start.
#include <cmath>
#include <utility>
#include <vector>

#include "engine/core/random.h"
#include "foundation/helpers/helper.h"
#include "world_fixture.h"

using worldtest::World;
using world::GridRect;
using engine::Vector3;

// Tests of the map's cell grid and of the registry that ties pieces to ids and cells. The first
// group works on coordinates, footprints and free positions, and marks cells directly through
// Locate and Remove. The second places pieces from templates and registers them, which gives a
// piece an id, hooks it to its centre cell and marks the mask of the cells it covers. A map made
// by World(n) has its origin at -n/2, so world 0 falls on cell n/2.
TEST(MapGrid, WorldPointsRoundToCellsWithHalvesToEven) {
  World w(100);
  EXPECT_EQ(w.map->xStart, -50);
  EXPECT_EQ(w.map->yStart, -50);
  // With the start at -50, x = -49.5 lies at 0.5 and rounds down to 0, while -48.5 lies at 1.5 and
  // rounds up to 2; z = 1.5 lies at 51.5 and gives 52. Rounding halves upwards would break the
  // first of these.
  struct Case {
    Vector3 p;
    int gx, gy;
  } cases[] = {{{-50, 0, -50}, 0, 0}, {{-49.5f, 0, 0}, 0, 50}, {{49.4f, 0, 49.4f}, 99, 99}, {{-48.5f, 0, 1.5f}, 2, 52}, {{0.6f, 0, -0.4f}, 51, 50}};
  for (const Case& c : cases) {
    engine::Vector2Int g = w.map->WorldToGrid(c.p);
    EXPECT_EQ(g.x, c.gx) << c.p.x;
    EXPECT_EQ(g.y, c.gy) << c.p.z;
  }
  EXPECT_EQ(w.map->GridToWorld(0, 99), Vector3(-50, 0, 49));
}

TEST(MapGrid, GridRectSizesAlignmentAndIntersection) {
  World w(100);
  // The first two numbers are the centre, so size 2 at 10 reaches from 9 to 11 and covers cells 9
  // and 10.
  GridRect r(10, 10, 2, 2);
  EXPECT_EQ(r, GridRect::FromBounds(9, 9, 11, 11));
  EXPECT_EQ(w.Errors(), 0);
  GridRect odd(10, 10, 1, 1);
  EXPECT_EQ(odd.Width(), 0);
  EXPECT_EQ(w.Errors(), 1) << "an odd size is reported";
  EXPECT_TRUE(GridRect(10, 10, 4, 4).Contains(r));
  EXPECT_FALSE(r.Contains(GridRect(10, 10, 4, 4)));
  // The second rectangle spans 10 to 12 on both axes and shares just cell (10, 10) with r.
  EXPECT_TRUE(r.HasIntersection(GridRect(11, 11, 2, 2)));
  EXPECT_FALSE(r.HasIntersection(GridRect(12, 10, 2, 2))) << "half-open: touching edges do not intersect";
  // A 2x2 piece at even world coordinates and a 4x4 piece at odd ones are aligned.
  EXPECT_TRUE(w.map->GenGridRect({0, 0, 0}, 2, 2).IsAlignToSize(-50, -50, 2));
  // Alignment depends on the low edge. Size 2 at world 0 and size 4 at world 1 both begin at cell
  // 49 and pass, whereas size 2 at world 1 begins at cell 50. Being off on x alone is enough to
  // fail.
  EXPECT_FALSE(w.map->GenGridRect({1, 0, 0}, 2, 2).IsAlignToSize(-50, -50, 2));
  EXPECT_TRUE(w.map->GenGridRect({1, 0, 1}, 4, 4).IsAlignToSize(-50, -50, 2));
  EXPECT_FALSE(GridRect::FromBounds(-3, -3, -1, -1).IsAlignToSize(0, 0, 2)) << "a cell below the offset never matches";
  EXPECT_EQ(r.HashCode(), (10 + 256 * 10) * 2);
  EXPECT_EQ(r.ToString(), "(10, 10) [2, 2]");
}

TEST(MapGrid, CanLocateTable) {
  World w(10);
  w.map->Locate(5, 5, 2, 2, 2);  // cells 4..5 x 4..5 hold Construction
  // A block starts at its centre minus half the size, rounded down, and runs for its full size.
  // Size 3 at 9 therefore needs cells 8 to 10 and leaves a map of 10, and size 1 at 6 needs just
  // cell 6. This differs from GridRect, where size 1 shrinks to width 0. The mask names the
  // contents to avoid, and -1 has every bit set.
  struct Case {
    int x, y, wd, ht, mask;
    bool ok;
    const char* why;
  } cases[] = {
      {0, 5, 2, 2, 0, false, "a 2x2 block at column 0 sticks out"},
      {1, 5, 2, 2, 0, true, "inside, mask 0"},
      {9, 9, 2, 2, 0, true, "upper corner block 8..9"},
      {9, 9, 3, 3, 0, false, "odd size spans width cells and sticks out"},
      {5, 5, 2, 2, 2, false, "shares Construction"},
      {5, 5, 2, 2, 1, true, "Grass is not avoided"},
      {6, 6, 1, 1, 2, true, "exactly cell (6, 6)"},
      {5, 5, 1, 1, -1, false, "exactly cell (5, 5)"},
      {-5, -5, 0, 0, -1, true, "size 0 always fits"},
      {7, 5, 2, 2, -1, true, "next to the block"},
  };
  for (const Case& c : cases) EXPECT_EQ(w.map->CanLocate(c.x, c.y, c.wd, c.ht, c.mask), c.ok) << c.why;
  w.map->Remove(GridRect(5, 5, 2, 2), 2);
  EXPECT_TRUE(w.map->CanLocate(5, 5, 2, 2, -1));
}

TEST(MapGrid, DropPositionsKeepAFreeOriginAndTakeTheNearestFreeCell) {
  World w(20);  // xStart = -10
  Vector3 origin(0.3f, 0, 0.2f);
  EXPECT_EQ(w.map->GetDropPositon(origin, 2), origin) << "a free origin is returned itself";
  w.map->Locate(10, 10, 2, 2, 2);  // cells 9..10
  // The 8x8 window around cell (10, 10) is 6..13 with its middle (10, 10), blocked; the free cells
  // at distance 1 are (11, 10) and (10, 11); (11, 10) comes first in row order.
  EXPECT_EQ(w.map->GetDropPositon(origin, 2), w.map->GridToWorld(11, 10));
  // Cut by the map's edge, the window's middle is that of the clipped window.
  w.map->Locate(0, 0, 2, 2, 2);
  // The window around cell 0 would be -4 to 3 and is cut to 0 to 3, so its middle is 2 on both
  // axes. That cell is free and wins over cells closer to the origin, such as (1, 0).
  EXPECT_EQ(w.map->GetDropPositon(w.map->GridToWorld(0, 0), 2), w.map->GridToWorld(2, 2));
  // Size 20 at centre 10 covers cells 0 to 19, which is the whole map.
  w.map->Locate(10, 10, 20, 20, 2);
  EXPECT_EQ(w.map->GetDropPositon(origin, 2), origin) << "a wholly blocked window gives the origin";
}

TEST(MapGrid, RandomPositionsDrawFromTheSharedGenerator) {
  World w(10);
  w.ctx.random().InitState(7);
  // A twin generator with the same seed replays the draws. The order matters: x is drawn before y,
  // and a rejected pair is thrown away as a whole, so changing either would give another position.
  engine::Random expect(7);
  Vector3 p = w.map->RandomGridPositon(2, 2, -1);
  int x = expect.Range(0, 10), y = expect.Range(0, 10);
  while (!w.map->CanLocate(x, y, 2, 2, -1)) {
    x = expect.Range(0, 10);
    y = expect.Range(0, 10);
  }
  EXPECT_EQ(p, w.map->GridToWorld(x, y));

  // Size 10 at centre 5 fills cells 0 to 9, so no draw can succeed and the search has to give up
  // with an invalid position.
  w.map->Locate(5, 5, 10, 10, 2);
  w.ctx.random().InitState(9);
  EXPECT_FALSE(foundation::Helper::IsValidPos(w.map->RandomGridPositon(2, 2, 2)));
  engine::Random after(9);
  // Sixteen attempts with one draw for x and one for y make 32. Comparing the generators' states
  // also catches an extra draw that would shift later random results.
  for (int i = 0; i < 32; ++i) after.NextUInt();
  EXPECT_EQ(w.ctx.random().GetState(), after.GetState()) << "exactly 16 pairs of draws";

  for (int i = 0; i < 50; ++i) {
    Vector3 r = w.map->RandomPosition(10, 6);
    EXPECT_TRUE(r.x >= -5 && r.x < 5 && r.z >= -3 && r.z < 3 && r.x == std::floor(r.x));
  }
}

TEST(MapRegistry, PiecesTakeIdsInOrderHookTheirCentreAndMarkTheirFootprint) {
  World w(100);
  auto* a = w.Place("T/Wall", {0, 0, 0});
  auto* g1 = w.Place("T/Grass", {10, 0, 10});
  auto* g2 = w.Place("T/Grass", {10, 0, 10});
  // World x = 80 falls on cell 130 of a grid 100 wide, so this piece has no centre cell to be
  // hooked to.
  auto* out = w.Place("T/Wall", {80, 0, 0});
  ASSERT_TRUE(a && g1 && g2 && out);
  w.map->AddSceneObjectRecord(*a);
  w.map->AddSceneObjectRecord(*g1);
  EXPECT_EQ(w.Warnings(), 0);
  w.map->AddSceneObjectRecord(*g2);
  EXPECT_EQ(w.Warnings(), 1) << "the second grass replaces the first in the slot";
  const int errors = w.Errors();
  w.map->AddSceneObjectRecord(*out);
  EXPECT_EQ(w.Errors(), errors + 1) << "a centre outside the grid is reported";
  EXPECT_EQ(w.map->SceneObjectId(a), 0);
  EXPECT_EQ(w.map->SceneObjectId(g2), 2);
  EXPECT_EQ(w.map->SceneObjectId(out), 3) << "it still takes an id";
  EXPECT_EQ(w.map->sceneObjectID(), 4);
  // The wall of size 2 covers cells 49 and 50 on both axes. Its mask is on all of them, but the
  // pointer is at (50, 50) alone, so a lookup by piece must use the centre.
  EXPECT_EQ(w.map->GridAt(50, 50)->other.get(), a);
  EXPECT_EQ(w.map->GridAt(49, 49)->other.get(), nullptr) << "hooked only to its centre cell";
  EXPECT_EQ(w.map->GridAt(49, 49)->mapMask, 2);
  EXPECT_EQ(w.map->GridAt(60, 60)->grass.get(), g2);

  // Registering twice keeps the tables paired.
  w.map->AddSceneObjectRecord(*a);
  EXPECT_EQ(w.map->sceneObjectID(), 4);
  EXPECT_EQ(w.map->SceneObjectCount(), 4);

  // Removing either grass empties the slot; mask removal is not counted per owner.
  w.map->RemoveSceneObjectRecord(*g1);
  // The slot held g2 when g1 was removed, and it is emptied all the same.
  EXPECT_EQ(w.map->GridAt(60, 60)->grass.get(), nullptr);
  EXPECT_EQ(w.map->GridAt(60, 60)->mapMask, 0);
  EXPECT_EQ(w.map->SceneObjectId(g1), -1);
  w.map->RemoveSceneObjectRecord(*g1);  // harmless

  // A deactivated piece leaves the registry and the grid.
  a->node().SetActive(false);
  EXPECT_EQ(w.map->SceneObjectId(a), -1);
  EXPECT_EQ(w.map->GridAt(49, 49)->mapMask, 0);
  EXPECT_EQ(w.map->GridAt(50, 50)->other.get(), nullptr);
}

TEST(MapRegistry, ResetForGameStartEmptiesEverythingOnce) {
  World w(100);
  auto* a = w.Place("T/Wall", {0, 0, 0});
  w.map->AddSceneObjectRecord(*a);
  engine::Node* res = w.ctx.Instantiate("T/Res", {3, 0, 3});
  w.map->AddPickableObjectRecord(*res->GetComponent<world::PickableObject>());
  engine::Node* waiting = w.ctx.CreateNode("WaitingRoom");
  w.map->waitingRoom = engine::Ref<engine::Node>(waiting);
  w.map->ResetForGameStart();
  EXPECT_TRUE(w.map->isGameStarted());
  EXPECT_EQ(w.map->SceneObjectCount(), 0);
  EXPECT_EQ(w.map->PickableObjectCount(), 0);
  EXPECT_EQ(w.map->GridAt(49, 49)->mapMask, 0);
  EXPECT_FALSE(a->node().activeSelf()) << "despawned";
  // The reference to the waiting room is checked after one step, so its node need not be gone as
  // soon as the reset returns.
  w.ctx.Step(0.02f);
  EXPECT_EQ(w.map->waitingRoom.get(), nullptr);

  auto* b = w.Place("T/Wall", {4, 0, 4});
  w.map->AddSceneObjectRecord(*b);
  EXPECT_EQ(w.map->SceneObjectId(b), 0) << "ids start again at 0";
  const int errors = w.Errors();
  w.map->ResetForGameStart();
  EXPECT_EQ(w.Errors(), errors + 1);
  EXPECT_EQ(w.map->SceneObjectId(b), 0) << "the second reset changes nothing";
}

TEST(MapRegistry, NearestDestroyableBlockAndObjectsInABlock) {
  World w(100);
  auto* wall = w.Place("T/Wall", {0, 0, 0});
  auto* near = w.Place("T/Brick", {4, 0, 0});
  auto* far = w.Place("T/Brick", {-8, 0, 0});
  auto* grass = w.Place("T/Grass", {4, 0, 4});
  for (auto* so : {wall, near, far, grass}) w.map->AddSceneObjectRecord(*so);
  EXPECT_EQ(w.map->GetNearestDestroyableSceneObject({0, 0, 0}, 0, 0, 20, 20), near);
  // From x = -6 the brick at -8 is 2 away and the one at 4 is 10 away, so the answer follows the
  // given point.
  EXPECT_EQ(w.map->GetNearestDestroyableSceneObject({-6, 0, 0}, 0, 0, 20, 20), far);
  EXPECT_EQ(w.map->GetNearestDestroyableSceneObject({0, 0, 0}, 0, 0, 2, 2), nullptr) << "the wall is no destroyable block";
  std::vector<world::SceneObjectBase*> found;
  // A 6 by 6 block around (4, 2) spans x from 1 to 7 and z from -1 to 5. The brick and the grass
  // have their centres in it; the wall's centre at x = 0 lies outside.
  w.map->GetSceneObjectsByPosition(found, {4, 0, 2}, 6, 6);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], near);
  EXPECT_EQ(found[1], grass);
}

TEST(MapRegistry, RemovedIdsStayEmptyAndARewoundCounterHandsThemOutAgain) {
  World w(100);
  auto* a = w.Place("T/Wall", {0, 0, 0});
  auto* b = w.Place("T/Wall", {4, 0, 0});
  auto* c = w.Place("T/Wall", {8, 0, 0});
  ASSERT_TRUE(a && b && c);
  for (auto* so : {a, b, c}) w.map->AddSceneObjectRecord(*so);
  w.map->RemoveSceneObjectRecord(*b);
  EXPECT_EQ(w.map->SceneObjectById(1), nullptr);
  EXPECT_EQ(w.map->SceneObjectCount(), 2);
  w.map->AddSceneObjectRecord(*b);
  EXPECT_EQ(w.map->SceneObjectId(b), 3) << "a new id; the removed one stays empty";
  EXPECT_EQ(w.map->SceneObjectById(1), nullptr);
  EXPECT_EQ(w.map->SceneObjectById(3), b);
  using Entry = std::pair<int, world::SceneObjectBase*>;
  EXPECT_EQ(w.map->SceneObjectsInIdOrder(), (std::vector<Entry>{{0, a}, {2, c}, {3, b}}));
  EXPECT_EQ(w.map->SceneObjectById(-1), nullptr);
  EXPECT_EQ(w.map->SceneObjectById(1 << 30), nullptr);

  // The master's lower counter takes back what this client registered past it.
  w.map->RPCSyncMapManager(2, 0, {});
  EXPECT_EQ(w.map->SceneObjectId(b), -1);
  EXPECT_EQ(w.map->SceneObjectId(c), -1);
  EXPECT_EQ(w.map->SceneObjectCount(), 1);
  auto* d = w.Place("T/Wall", {12, 0, 0});
  ASSERT_TRUE(d);
  w.map->AddSceneObjectRecord(*d);
  EXPECT_EQ(w.map->SceneObjectId(d), 2);
  EXPECT_EQ(w.map->SceneObjectCount(), 2);

  // A counter no table may grow to is refused.
  const int warnings = w.Warnings();
  // The refused counter leaves the old one in force, which stands at 3 after d took id 2.
  w.map->RPCSyncMapManager(1 << 30, 0, {});
  EXPECT_EQ(w.Warnings(), warnings + 1);
  EXPECT_EQ(w.map->sceneObjectID(), 3);
}

TEST(MapRegistry, TheGridsRowsAreTheCellsGridAtGives) {
  World w(100);
  w.map->Reset(6, 4);
  const auto rows = w.map->grids();
  ASSERT_EQ(rows.size(), 4u);
  int n = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 6u);
    // Comparing addresses proves that the rows show the map's own cells and not copies. The
    // running number also fixes the order, row by row with x fastest: cell (5, 3) is number 3 * 6
    // + 5 = 23, the last of 24.
    for (const auto& cell : row) {
      EXPECT_EQ(&cell, w.map->GridAt(cell.x, cell.y));
      EXPECT_EQ(cell.y * 6 + cell.x, n++);
    }
  }
  EXPECT_EQ(n, 24);
  EXPECT_EQ(&rows[3][5], w.map->GridAt(5, 3));
  // Each axis is checked by itself: y = 4 is one past the last row, and x = 6 is one past the last
  // column.
  EXPECT_EQ(w.map->GridAt(5, 4), nullptr);
  EXPECT_EQ(w.map->GridAt(6, 3), nullptr);
}
