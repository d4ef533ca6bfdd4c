// The shipped designer data of the interactive pieces: every kind has its template with its
// behaviour and figure, both shipped levels place them, and views inside levels keep to their own
// range of ids.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/client_app.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/node.h"
#include "tests/support/quiet.h"
#include "world/culling/culling_mananger.h"
#include "world/generators/object_generator.h"
#include "world/map/map.h"
#include "world/objects/buff_trigger.h"
#include "world/objects/chest.h"
#include "world/objects/conveyor_belt.h"
#include "world/objects/flasher.h"
#include "world/objects/god_shoot_detector.h"
#include "world/objects/grass.h"
#include "world/objects/lookout_tower.h"
#include "world/objects/map_triggers.h"
#include "world/objects/tower.h"
#include "world/objects/trap2.h"
#include "world/scene_objects/scene_object_info.h"

namespace {

// Checks of the shipped data in two ways. Templates are instantiated in a client context set up
// from the data folder and searched for the component they should carry, while scene and template
// files are also read as raw JSON and walked node by node. The raw reading counts what a level
// places and compares view ids without loading the level. The id ranges matter because the match
// scene and a level inside it both hold views, and the two sets must not overlap.
nlohmann::json ReadJson(const std::string& relative) {
  std::ifstream in(std::string(MC_SOURCE_DIR "/data/") + relative);
  return nlohmann::json::parse(in);
}

// Every node of a scene file with the template it names, if any.
void Walk(const nlohmann::json& n, const std::function<void(const nlohmann::json&)>& fn) {
  // The callback gets the node itself before its children, and nodes nested at any depth are
  // reached by recursion. A node without children ends the descent.
  fn(n);
  if (auto it = n.find("children"); it != n.end())
    for (auto& c : *it) Walk(c, fn);
}

struct Shipped : ::testing::Test {
  // The scope refers to the context, so the context has to be declared first; members are
  // destroyed in reverse order and the scope then ends before its context does.
  engine::Context ctx{testsupport::Quiet("client")};
  engine::Context::Scope scope{ctx};
  // Runs before each test of the fixture, so each one starts from a freshly loaded set of
  // templates and infos.
  void SetUp() override { app::SetUpGameContext(ctx, MC_SOURCE_DIR "/data"); }
  // Makes a real instance of the template and looks for the component on it and below it. The
  // answer is taken before the instance is destroyed, and a template that cannot be instantiated
  // counts as not carrying the component.
  template <class T>
  bool Carries(const std::string& tpl) {
    engine::Node* n = ctx.Instantiate(tpl);
    bool ok = n && n->GetComponentInChildren<T>(true);
    if (n) ctx.Destroy(n);
    return ok;
  }
};

TEST_F(Shipped, EveryPieceKindHasItsTemplateBehaviourAndFigure) {
  // The id is what a map uses to name a kind, so the table ties id, template name and behaviour
  // together. The component type is fixed at compile time, which is why each row brings its own
  // function for the check. A new kind needs a row here.
  struct Kind {
    int id;
    std::string tpl;
    std::function<bool(Shipped&)> behaviour;
  } kinds[] = {
      {6, "Pieces/Chest", [](Shipped& s) { return s.Carries<world::Chest>("Pieces/Chest"); }},
      {7, "Pieces/BigChest", [](Shipped& s) { return s.Carries<world::Chest>("Pieces/BigChest"); }},
      {8, "Pieces/FlashPad", [](Shipped& s) { return s.Carries<world::FlasherAnimationController>("Pieces/FlashPad"); }},
      {9, "Pieces/Trap", [](Shipped& s) { return s.Carries<world::Trap2AnimationController>("Pieces/Trap"); }},
      {10, "Pieces/BuffPad", [](Shipped& s) { return s.Carries<world::BuffTriggerAnimationController>("Pieces/BuffPad"); }},
      {11, "Pieces/LookoutTower", [](Shipped& s) { return s.Carries<world::LookoutTowerAnimationController>("Pieces/LookoutTower"); }},
      {12, "Pieces/Turret", [](Shipped& s) { return s.Carries<world::Tower>("Pieces/Turret"); }},
      {13, "Pieces/Conveyor", [](Shipped& s) { return s.Carries<world::ConveyorBelt>("Pieces/Conveyor"); }},
      {14, "Pieces/Fire", [](Shipped& s) { return s.Carries<world::Fire>("Pieces/Fire"); }},
      {15, "Pieces/ShootWall", [](Shipped& s) { return s.Carries<world::GodShootDetector>("Pieces/ShootWall"); }},
      {4, "Pieces/Grass", [](Shipped& s) { return s.Carries<world::GrassAnimationController>("Pieces/Grass"); }},
  };
  for (auto& k : kinds) {
    const world::SceneObjectInfo* info = world::SceneObjectInfo::GetObject(k.id, &ctx);
    ASSERT_NE(info, nullptr) << k.tpl;
    EXPECT_EQ(info->templateName, k.tpl);
    EXPECT_TRUE(k.behaviour(*this)) << k.tpl;
    EXPECT_TRUE(Carries<world::CullingItem>(k.tpl)) << k.tpl << " is culled far from the camera";
  }
  EXPECT_TRUE(Carries<world::Rotator>("Decor/Windmill"));
  EXPECT_TRUE(Carries<world::GeneratePosition>("Pieces/GenerateSpot"));
  engine::Node* grass = ctx.Instantiate("Pieces/Grass");
  ASSERT_NE(grass, nullptr);
  EXPECT_EQ(grass->layer(), ctx.layers().NameToLayer("Grass")) << "the layer that role visibility reads";
  // Every figure a piece names is a shipped skeleton.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(MC_SOURCE_DIR "/data/templates")) {
    // The recursive walk also yields the folders themselves, and the test on the extension leaves
    // those out along with other files.
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    Walk(nlohmann::json::parse(in), [&](const nlohmann::json& n) {
      if (auto it = n.find("components"); it != n.end())
        for (auto& c : *it)
          if (c.value("type", "") == "SkeletonAnimation") {
            EXPECT_TRUE(std::filesystem::exists(std::string(MC_SOURCE_DIR "/data/skeletons/") + c.value("skeletonData", "") + ".json"))
                << entry.path() << " names " << c.value("skeletonData", "");
          }
    });
  }
}

TEST_F(Shipped, BothLevelsPlaceEveryKindAndAGeneratorWithItsSpots) {
  // These are minimum counts for one level, so a designer may add more pieces without touching the
  // test. The lookout tower and the generator are checked separately, for exactly one.
  const std::map<std::string, int> atLeast = {{"Pieces/Chest", 1},  {"Pieces/FlashPad", 1}, {"Pieces/Trap", 1},
                                              {"Pieces/BuffPad", 1}, {"Pieces/Turret", 1},   {"Pieces/Conveyor", 1},
                                              {"Pieces/Fire", 1},   {"Decor/Windmill", 1},  {"Pieces/GenerateSpot", 2}};
  for (const char* level : {"scenes/Maps/Map01.json", "scenes/Maps/Map02.json"}) {
    // The counters are declared inside the loop so that pieces placed in Map01 cannot make up for
    // ones lacking in Map02.
    std::map<std::string, int> count;
    std::vector<int> views;
    int generators = 0;
    const nlohmann::json scene = ReadJson(level);
    for (auto& root : scene["nodes"])
      Walk(root, [&](const nlohmann::json& n) {
        if (n.contains("template")) ++count[n["template"].get<std::string>()];
        if (auto it = n.find("components"); it != n.end())
          for (auto& c : *it) {
            if (c.value("type", "") == "RoomView") views.push_back(c.value("viewId", 0));
            if (c.value("type", "") == "ObjectGenerator") {
              ++generators;
              // The generator names its settings by asset name, and that name has to lead to a
              // loaded info of the right type.
              EXPECT_NE(ctx.Service<foundation::ConfigAssets>().Find<world::ObjectGeneratorInfo>(c.value("info", "")), nullptr);
            }
          }
      });
    // Asking the map for a template that was never counted gives 0, so a missing kind fails as too
    // few.
    for (auto& [tpl, n] : atLeast) EXPECT_GE(count[tpl], n) << level << " " << tpl;
    EXPECT_EQ(count["Pieces/LookoutTower"], 1) << level;
    EXPECT_EQ(generators, 1) << level;
    for (int v : views) EXPECT_GE(v, world::Map::kLevelViewIdFirst) << level << ": a level's views keep to their range";
  }
  int managers = 0;
  const nlohmann::json match = ReadJson("scenes/WaitingRoom.json");
  for (auto& root : match["nodes"])
    Walk(root, [&](const nlohmann::json& n) {
      if (auto it = n.find("components"); it != n.end())
        for (auto& c : *it) {
          if (c.value("type", "") == "RoomView") {
            // Views of the match scene stay below the first level id and those of the levels start
            // at it, so both can be present at once without sharing an id.
            EXPECT_LT(c.value("viewId", 0), world::Map::kLevelViewIdFirst);
          }
          // Nodes of the whole scene tree are searched, so the managers may sit at any depth.
          if (c.value("type", "") == "FlasherMananger" || c.value("type", "") == "CullingMananger") ++managers;
        }
    });
  EXPECT_EQ(managers, 2) << "the match scene runs the pads' cool-downs and the culling";
}

}  // namespace
