// Map checks, the poison-circle preview, the experiment components and the shipped developer
// scenes.
#include <gtest/gtest.h>

#include "devtools/dev_access.h"
#include "devtools/netsim/network_sim_dialog.h"
#include "devtools/panels/panels.h"
#include "devtools/roles/roles.h"
#include "devtools/scenes/test_scenes.h"
#include "engine/core/log.h"
#include "engine/gui/gui.h"
#include "engine/ui/graphic.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/poison/poison_circle.h"
#include "tests/hud/menu_fixture.h"

namespace {

// Collects every message logged in a context during its lifetime. The hook captures this, so the
// object must stay where it was built, and the context must outlive it because the destructor
// removes the hook; the tests declare it after the client for that reason.
struct LogLines {
  std::vector<std::string> lines;
  int hook = 0;
  engine::Context& ctx;
  explicit LogLines(engine::Context& c) : ctx(c) {
    hook = ctx.logger().AddHook([this](const std::string& m, const std::string&, engine::LogType) { lines.push_back(m); });
  }
  ~LogLines() { ctx.logger().RemoveHook(hook); }
  // Counts the lines that contain the text, not its occurrences: a line holding it twice adds one.
  int Count(const std::string& part) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
};

TEST(MapChecker, FindsTheMisplacedObjectsOfASmallLevel) {
  hudtest::MenuClient c;
  engine::Context& ctx = c.c();
  // Has to be set before the checker runs; outside the editor it removes itself, as the next test
  // shows.
  devtools::DevPlatform::Of(ctx).isEditor = true;
  LogLines logs(ctx);
  devtools::MapChecker* checker = nullptr;
  {
    engine::Context::Scope scope(ctx);
    engine::Node* level = ctx.CreateNode("Level");
    // The level is built while inactive, so the map goes active with its size and root node
    // already set.
    level->SetActive(false);
    auto& map = level->AddComponent<world::CustomMap>();
    // A 20 by 20 map is what puts the wall at (40, 0, 40) out of range, while the walls at 2 and 4
    // fit.
    map.width = 20;
    map.height = 20;
    engine::Node* root = ctx.CreateNode("Root", level);
    map.rootNode = root;
    ctx.Instantiate("Pieces/Wall", {2, 0, 2})->SetParent(root, true);
    // At y = 1, this wall breaks the rule that pieces stand at height 0; its x and z are fine, so
    // it should raise just the height message.
    engine::Node* floating = ctx.Instantiate("Pieces/Wall", {4, 1, 4});
    floating->SetName("FloatingWall");
    floating->SetParent(root, true);
    // A plain node between root and wall: the checker must search deeper than the root's direct
    // children to find the third piece.
    engine::Node* group = ctx.CreateNode("Group", root);
    ctx.Instantiate("Pieces/Wall", {40, 0, 40})->SetParent(group, true);  // outside the grid
    ctx.Instantiate("Pickables/Medkit", {0, 0, 0})->SetName("StrayMedkit");
    engine::Node* edge = ctx.Instantiate("Pieces/Wall", {-2, 0, -2});
    edge->SetName("Edge");
    // The tag exempts this wall from the stray check. It lies outside the root like StrayWall, yet
    // no message about it is expected.
    edge->SetTag("SceneEdge");
    engine::Node* strayPiece = ctx.Instantiate("Pieces/Wall", {6, 0, 6});
    strayPiece->SetName("StrayWall");
    level->SetActive(true);
    checker = &ctx.CreateNode("MapChecker")->AddComponent<devtools::MapChecker>();
  }
  c.Step(0.05f);
  ASSERT_EQ(devtools::MapChecker::Instance(&ctx), checker);
  ASSERT_NE(checker->map.get(), nullptr);
  // Drops what was logged while the level was set up, so the counts below belong to Check alone.
  logs.lines.clear();
  {
    engine::Context::Scope scope(ctx);
    checker->Check();
  }
  // Three pieces under the root, one of them inside a plain group node.
  EXPECT_EQ(checker->allSceneObjects.size(), 3u);
  // The medkit is reported as stray and not collected, since it is not under the root.
  EXPECT_TRUE(checker->allPickables.empty());
  EXPECT_EQ(logs.Count("StrayMedkit: 没有配置在根节点下"), 1);
  EXPECT_EQ(logs.Count("StrayWall: 没有配置在根节点下"), 1);
  EXPECT_EQ(logs.Count("Edge: 没有配置在根节点下"), 0);
  EXPECT_EQ(logs.Count("场景部件位置错误 FloatingWall: y轴位置必须为0"), 1);
  // One range message in all, for the wall at 40; the other pieces must not raise it.
  EXPECT_EQ(logs.Count("预期范围为"), 1);
  // The temporary registry is gone again.
  EXPECT_EQ(ctx.FindNode("CheckMapManager"), nullptr);
}

TEST(MapChecker, RemovesItselfOutsideTheEditor) {
  hudtest::MenuClient c;
  {
    engine::Context::Scope scope(c.c());
    c.c().CreateNode("MapChecker")->AddComponent<devtools::MapChecker>();
  }
  c.Step(0.05f);
  EXPECT_EQ(c.Find("MapChecker"), nullptr);
  // The instance is cleared along with the node, so later lookups do not get a removed checker.
  EXPECT_EQ(devtools::MapChecker::Instance(&c.c()), nullptr);
}

TEST(PoisonCirclePreviewer, DrawsOneNamedCirclePerStage) {
  hudtest::MenuClient c;
  engine::Context& ctx = c.c();
  engine::Context::Scope scope(ctx);
  auto& previewer = ctx.CreateNode("Previewer")->AddComponent<devtools::PoisonCirclePreviewer>();
  previewer.info = ctx.Service<foundation::ConfigAssets>().Find<world::PoisonCircleInfo>("config/poison/Map01");
  ASSERT_NE(previewer.info, nullptr);
  previewer.mapWidth = 201;
  previewer.Refresh();
  // Each entry of decreseInfos gives one child, named by its index from 0, in the same order.
  ASSERT_EQ(previewer.node().childCount(), previewer.info->decreseInfos.size());
  for (size_t i = 0; i < previewer.node().childCount(); ++i) {
    engine::Node* n = previewer.node().child(i);
    EXPECT_EQ(n->name(), std::to_string(i));
    ASSERT_NE(n->GetComponent<world::DrawCircle>(), nullptr);
  }
  previewer.Refresh();  // redrawn, not added to
  EXPECT_EQ(previewer.node().childCount(), previewer.info->decreseInfos.size());
  // Clearing removes the circles but leaves the previewer's own node.
  previewer.ClearCircles();
  EXPECT_EQ(previewer.node().childCount(), 0u);
}

TEST(TestScenes, MasksListsAndHealth) {
  // 66 is 64 + 2, so the two names set bits 6 and 1, and the results are combined into one value.
  // No names give 0.
  EXPECT_EQ(devtools::Mask::NamesToMask({"Foo", "Tue"}).value, 66);
  EXPECT_EQ(devtools::Mask::NamesToMask({}).value, 0);

  hudtest::MenuClient c;
  engine::Context& ctx = c.c();
  {
    engine::Context::Scope scope(ctx);
    auto& list = ctx.CreateNode("List")->AddComponent<devtools::TestListView>();
    list.templateItem = "Devtools/TestListViewItem";
    list.layoutGroup = ctx.CreateNode("Group", &list.node());
    // Called on an empty list first, to show that it neither fails nor disturbs the numbering that
    // starts at "Level 1".
    list.Remove();  // nothing to remove
    list.Add();
    list.Add();
    ASSERT_EQ(list.Items().size(), 2u);
    EXPECT_EQ(list.Items()[0]->text->text, "Level 1");
    EXPECT_EQ(list.Items()[1]->text->text, "Level 2");
    list.Remove();
    EXPECT_EQ(list.Items().size(), 1u);

    auto& audio = ctx.CreateNode("Audio")->AddComponent<devtools::TestAudio>();
    // The small pickup adds 3 up to a limit of 100: 99 would become 102 and is cut to 100, while
    // 50 becomes 53. With true, health goes straight to 100.
    audio.health = 99;
    audio.ReceiveHealth(false);
    EXPECT_EQ(audio.health, 100);
    audio.health = 50;
    audio.ReceiveHealth(false);
    EXPECT_EQ(audio.health, 53);
    audio.ReceiveHealth(true);
    EXPECT_EQ(audio.health, 100);
  }
}

TEST(DeveloperScenes, TheShippedScenesHoldTheirToolsAndOpenFromTheSettingsPanel) {
  hudtest::MenuClient c;
  engine::Context& ctx = c.c();
  // Hooked before any scene opens, so messages logged while the scenes load are counted at the end
  // as well.
  LogLines logs(ctx);
  ASSERT_TRUE(c.Open(c.config().sceneSettings));
  // The recording notes the buttons the panels draw and lets the test press them by label, with no
  // real pointer input.
  auto& gui = ctx.Service<engine::GuiSystem>().recording();
  // The panel must be drawn once before its buttons can be found in the recording.
  c.Step(0.05f);
  ASSERT_NE(gui.FindButton("NetworkTest"), nullptr);
  gui.PressButton("NetworkTest");
  // Pressing only asks for the scene; the step carries out the change before the scene is read.
  c.Step(0.2f);
  EXPECT_EQ(c.Scene(), c.config().sceneNetworkTest);
  EXPECT_NE(c.Get<devtools::TestAgent>("NetworkTest/TestAgent"), nullptr);
  EXPECT_NE(c.Get<devtools::TestSkynetClient>("NetworkTest/TestSkynetClient"), nullptr);
  auto* dialog = c.Get<devtools::NetworkSimDialog>("NetworkTest/NetworkSimDialog");
  ASSERT_NE(dialog, nullptr);
  // Shows that the slider reference written in the scene was resolved to a real widget.
  EXPECT_NE(dialog->incomingLagSlider.get(), nullptr);
  EXPECT_NE(c.Get<devtools::Test>("NetworkTest/Test"), nullptr);
  EXPECT_NE(c.Get<devtools::TestGC>("NetworkTest/TestGC"), nullptr);
  auto* agent = c.Get<devtools::TestAgent>("NetworkTest/TestAgent");
  EXPECT_EQ(agent->usernameText->text(), "hello");
  // The panel's own button: its output shows in the panel.
  agent->Log("shown");
  // Pressed through the scene's button rather than by calling the panel, so the button's link to
  // ClearOutput is tested too.
  c.Press("NetworkTest/TestAgent/ClearOutput");
  EXPECT_TRUE(agent->logList.lines().empty());

  // Back to the menu, then the other developer scene through the menu's settings.
  c.Press("NetworkTest/Test/BackButton");
  c.Step(0.5f);
  EXPECT_EQ(c.Scene(), c.config().sceneMainUI);
  ASSERT_TRUE(c.Open(c.config().sceneSettings));
  c.Step(0.05f);
  gui.PressButton("AllObjects");
  c.Step(0.2f);
  EXPECT_EQ(c.Scene(), c.config().sceneAllObjects);
  // The node name is printed on failure, so a missing tool can be told from the others.
  for (const char* node : {"TestBombBullet", "TestCollider", "TestComponent", "TestEditor", "TestAudio", "TestNavMesh",
                           "TestOverlapFan", "RoleInitializer", "PoisonCirclePreviewer", "ListCanvas"})
    EXPECT_NE(c.Find(std::string("AllObjects/") + node), nullptr) << node;
  EXPECT_NE(c.Get<devtools::TestCamera>("AllObjects/ListCanvas"), nullptr);
  EXPECT_NE(c.Get<devtools::TestListView>("AllObjects/ListCanvas"), nullptr);
  // Outside the editor the checker and the editor-only node are gone or hidden.
  EXPECT_EQ(c.Find("AllObjects/MapChecker"), nullptr);
  engine::Node* editorOnly = c.Find("AllObjects/AvailableInEditor");
  // Either outcome is accepted: the node may have been removed or only switched off.
  EXPECT_TRUE(editorOnly == nullptr || !editorOnly->activeSelf());
  EXPECT_EQ(logs.Count("BombBullet Shoot"), 1);
  // So there is one bomb line and one plain bullet line.
  EXPECT_EQ(logs.Count("Bullet Shoot"), 2);  // "BombBullet Shoot" holds it too
  c.Press("AllObjects/ListCanvas/AddButton");
  auto* list = c.Get<devtools::TestListView>("AllObjects/ListCanvas");
  // The list was empty before the press, so exactly one item proves that the button reaches this
  // list, once.
  ASSERT_EQ(list->Items().size(), 1u);
  EXPECT_EQ(list->Items()[0]->text->text, "Level 1");
  // No scene-file errors in either scene.
  EXPECT_EQ(logs.Count("unknown"), 0);
  // Covers the whole run, including both scene changes; the last log line is printed to help find
  // the cause.
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), 0) << ctx.logger().Last();
}

}  // namespace
