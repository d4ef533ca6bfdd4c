// Map levels: generator tables, start positions, and the walk that registers a level's pieces.
#include <set>

#include "engine/core/random.h"
#include "world/map/generator_info.h"
#include "world/map/map.h"
#include "world_fixture.h"

using worldtest::World;
using engine::Vector3;

TEST(MapPopulation, ItemSharesTruncateAndEmptyTablesGenerateNothing) {
  World w;
  engine::Random random(1);
  world::ItemGeneratorInfo items;
  items.generateRate = 0.01f;
  items.configList = {{"a", 1, {"T/Res"}}, {"b", 3, {"T/Res", "T/Wall"}}};
  // The area times the rate gives the number to share out: 10000 * 0.01 = 100, split 1 to 3.
  int total = 0;
  for (auto& [tpl, n] : items.Shuff(100 * 100, random)) total += n;
  EXPECT_EQ(total, 100) << "25 and 75";
  items.configList = {{"a", 1, {"T/Res"}}, {"b", 1, {"T/Res"}}, {"c", 1, {"T/Res"}}};
  // 100 shared three ways is 33 each after truncation, 99 in all. All three entries name T/Res, so
  // their counts come back merged under one template.
  auto thirds = items.Shuff(100 * 100, random);
  ASSERT_EQ(thirds.size(), 1u);
  EXPECT_EQ(thirds[0].second, 99) << "remainders are lost";
  items.configList = {{"a", 0, {"T/Res"}}};
  EXPECT_TRUE(items.Shuff(10000, random).empty()) << "a zero total rate divides nothing";
  items.configList.clear();
  EXPECT_TRUE(items.Shuff(10000, random).empty());

  world::MapGeneratorInfo kinds;
  kinds.generateRate = 0.01f;
  const world::SceneObjectInfo* wall = world::SceneObjectInfo::GetObject(1);
  const world::SceneObjectInfo* grass = world::SceneObjectInfo::GetObject(4);
  // The last flag disables a config. Its rate still counts, so 100 is shared by 1 + 1 and the
  // walls get 50; the other 50 are not handed on.
  kinds.configList = {{"walls", {wall}, 1, false, false}, {"off", {grass}, 1, false, true}};
  auto counts = kinds.Shuff(10000, random);
  ASSERT_EQ(counts.size(), 1u) << "a disabled config produces nothing";
  EXPECT_EQ(counts[0].second, 50) << "but counts in the total rate";
  world::MapGeneratorInfo::SceneObjectConfig distinct{"two", {wall, grass}, 1, true, false};
  // Five are asked for, but without repeats the draw ends when both listed kinds are used.
  auto drawn = kinds.RandomCount(distinct, 5, random);
  ASSERT_EQ(drawn.size(), 2u) << "no-repeat asks for more than it lists";
  EXPECT_NE(drawn[0], drawn[1]);
}

TEST(MapPopulation, StartPositionsSingleAndTeam) {
  World w;
  engine::Node* n = w.ctx.CreateNode("Level");
  auto& map = n->AddComponent<world::Map>();
  // Each point's x is its index, so x alone tells which point a player got.
  for (int i = 0; i < 8; ++i) map.SingleStartPoints.push_back(Vector3(static_cast<float>(i), 0, 0));
  auto eight = map.GenSignlePlayerPositions(8);
  std::set<float> used;
  for (auto& p : eight) used.insert(p.x);
  EXPECT_EQ(used.size(), 8u) << "every point exactly once";
  map.SingleStartPoints.resize(4);
  const int errors = w.Errors();
  // Five players on four points is an error for the whole call: all of them get the zero vector,
  // not just the fifth.
  auto five = map.GenSignlePlayerPositions(5);
  EXPECT_EQ(w.Errors(), errors + 1);
  for (auto& p : five) EXPECT_EQ(p, Vector3());

  // The tens digit of x names the set and the units digit the point within it.
  map.TeamStartPoints = {{{Vector3(10, 0, 0), Vector3(11, 0, 0)}}, {{Vector3(20, 0, 0), Vector3(21, 0, 0)}}};
  // Players 0 and 2 form team 7. Player 2 takes the first point and player 0 the second, so the
  // difference is -1, as in 10 - 11.
  auto teams = map.GenTeamPlayerPositions(std::vector<int64_t>{7, 8, 7, 8});
  // The later-listed member takes the set's first point.
  EXPECT_EQ(teams[2].x - teams[0].x, -1.0f);
  EXPECT_EQ(teams[3].x - teams[1].x, -1.0f);
  EXPECT_NE(static_cast<int>(teams[0].x) / 10, static_cast<int>(teams[1].x) / 10) << "one set per team";
  // A team of three on sets of two: the third member falls back to a single point.
  const int before = w.Errors();
  auto big = map.GenTeamPlayerPositions(std::vector<int64_t>{7, 7, 7});
  EXPECT_GT(w.Errors(), before);
  // Points are given out from the end of the list, so player 0 is the one left over. Single points
  // have x from 0 to 3 and team points start at 10.
  EXPECT_LT(big[0].x, 4.0f) << "the first-listed member took a single start point";
}

TEST(MapPopulation, TheWalkRegistersPiecesAndPickablesAndSkipsInactiveAndUnknownNodes) {
  World w;
  engine::Node* level = w.ctx.CreateNode("Level");
  auto& custom = level->AddComponent<world::CustomMap>();
  engine::Node* root = w.ctx.CreateNode("Root", level);
  engine::Node* group = w.ctx.CreateNode("Group", root);
  w.ctx.Instantiate("T/Wall", Vector3(0, 0, 0), {}, group);
  w.ctx.Instantiate("T/Res", Vector3(3, 0, 3), {}, group);
  engine::Node* hidden = w.ctx.Instantiate("T/Res", Vector3(5, 0, 5), {}, group);
  hidden->SetActive(false);
  engine::Node* odd = w.ctx.CreateNode("Odd", root);
  odd->AddComponent<world::DigableSceneObjectMananger>();
  // Comes after the unknown node, so its registration proves that the walk carries on past the
  // warning.
  w.ctx.Instantiate("T/Grass", Vector3(10, 0, 10), {}, root);
  custom.rootNode = engine::Ref<engine::Node>(root);
  const int warnings = w.Warnings();
  custom.Walk(*root);
  EXPECT_EQ(w.Warnings(), warnings + 1) << "a node of unknown type";
  EXPECT_EQ(w.map->SceneObjectCount(), 2);
  EXPECT_EQ(w.map->PickableObjectCount(), 1) << "the inactive pickable is not counted";
  // Ids start at 0 in walk order: the wall inside the group gets 0 and the grass gets 1.
  EXPECT_EQ(w.map->SceneObjectById(1)->Info()->id, 4);
}
