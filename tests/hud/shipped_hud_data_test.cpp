// The shipped designer data, loaded as the program loads it: every sprite it names is a picture,
// the HUD's, the camera rig's and the role head's parts are placed and wired, pop-up numbers are
// made inside a canvas, and each map level has its ground of cells and its minimap snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/client_app.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/render/camera.h"
#include "engine/render/renderers.h"
#include "engine/render/sprite.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "hud/binding/hud_switches.h"
#include "hud/camera/camera_companions.h"
#include "hud/controls/move_joystick.h"
#include "hud/controls/weapon_controls.h"
#include "hud/screens/bindables.h"
#include "hud/world_ui/head_number.h"
#include "hud/world_ui/hurt_effect.h"
#include "hud/world_ui/role_ui.h"
#include "tests/support/quiet.h"

namespace {

namespace fs = std::filesystem;
// Built from the source directory fixed at compile time, so the tests read the data in the source
// tree itself and not a copy made for them.
const fs::path kData = fs::path(MC_SOURCE_DIR) / "data";

// Each test gets a fresh context set up from the shipped data. A logger hook gathers every message
// that is not Info, and TearDown turns each one into a failure, so a test can fail on a warning
// even when all its own checks pass. The members' order matters: `scope` is built from `ctx`, so
// `ctx` has to be declared first and outlive it.
class ShippedHudData : public ::testing::Test {
 protected:
  ShippedHudData() : ctx(testsupport::Quiet("client")), scope(ctx) {
    // The hook goes in before SetUpGameContext, so that problems logged while the data loads are
    // caught as well as those from the test body.
    ctx.logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
      if (t != engine::LogType::Info) problems.push_back(m);
    });
    app::SetUpGameContext(ctx, kData.string());
  }
  void TearDown() override {
    // ADD_FAILURE does not stop the loop, so every gathered message is reported, also after an
    // ASSERT has ended the test body early.
    for (const auto& p : problems) ADD_FAILURE() << p;
  }
  template <class T>
  std::vector<T*> All(engine::Node* root) {
    std::vector<T*> out;
    // The true asks for components on inactive nodes too, so a count of one also rules out a
    // switched-off duplicate.
    root->GetComponentsInChildren<T>(out, true);
    return out;
  }
  engine::Context ctx;
  engine::Context::Scope scope;
  std::vector<std::string> problems;
};

// Sprite ids are "folder/name": the values of fields named ...sprite(s), ...icon or
// ...thumbnail in the data; node paths in such fields ("Icon") have no folder.
void CollectSpriteIds(const engine::Json& j, const std::string& where, std::map<std::string, std::string>& ids,
                      std::set<std::string>& madeAtRunTime) {
  // The `$` ties the match to the end of the key and case is ignored: "pictureSprite" and "icon"
  // match, "spriteCount" does not. It is static so that the recursion compiles it once.
  static const std::regex key(R"((sprite|sprites|icon|thumbnail)$)", std::regex::icase);
  if (j.is_array()) {
    for (const auto& e : j) CollectSpriteIds(e, where, ids, madeAtRunTime);
    return;
  }
  // Plain values end the recursion here; strings are picked up one level above, where their key is
  // known.
  if (!j.is_object()) return;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (std::regex_search(it.key(), key)) {
      auto add = [&](const engine::Json& v) {
        // When several files name the same id the last one read stays as `where`, which serves
        // only the failure message.
        if (v.is_string() && v.get<std::string>().find('/') != std::string::npos) ids[v.get<std::string>()] = where;
      };
      // Such an id goes into both collections: `ids` through `add`, if it has a folder, and this
      // set, by which the test later leaves it out of the library lookup.
      if (it.key() == "pictureSprite" && it->is_string()) madeAtRunTime.insert(it->get<std::string>());
      if (it->is_array())
        for (const auto& v : *it) add(v);
      else
        add(*it);
    }
    // The value is searched even when its key matched, so objects nested inside a sprite field or
    // list are not missed.
    CollectSpriteIds(*it, where, ids, madeAtRunTime);
  }
}

TEST_F(ShippedHudData, EverySpriteTheDataAndTheScreensNameIsAPicture) {
  std::map<std::string, std::string> ids;  // id -> where named
  std::set<std::string> made;
  for (const auto& entry : fs::recursive_directory_iterator(kData)) {
    // With sprites.json skipped, an id counts as named only when some other data file or the code
    // below names it.
    if (!entry.is_regular_file() || entry.path().extension() != ".json" || entry.path().filename() == "sprites.json")
      continue;
    engine::Json j;
    ASSERT_TRUE(engine::ReadJsonFile(entry.path().string(), j)) << entry.path();
    CollectSpriteIds(j, entry.path().string(), ids, made);
  }
  // Screens built in code name theirs in assignments.
  const std::regex assigned(R"re(sprite\s*=\s*"([^"]+)")re");
  for (const char* dir : {"hud", "world", "match", "combat", "backend"}) {
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(MC_SOURCE_DIR) / dir)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
      std::ifstream in(entry.path());
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Group 1 is the text between the quotes, so `image->sprite = "ui/medal"` yields ui/medal. A
      // comparison with `==` does not match, because after the first `=` only spaces may come
      // before the quote. No folder is required here, unlike in the data.
      for (std::sregex_iterator it(text.begin(), text.end(), assigned), end; it != end; ++it)
        ids[(*it)[1].str()] = entry.path().string();
    }
  }
  // Guards the loop below, which would pass without checking anything if the scan had found no
  // ids.
  EXPECT_GT(ids.size(), 25u);
  for (const char* wanted : {"weapons/pistol", "minimap/self", "minimap/ally", "minimap/enemy", "ui/medal",
                             "ground/tile", "killfeed/unknown", "hud/energy1", "pieces/grass"})
    EXPECT_TRUE(ids.count(wanted)) << wanted << " is named nowhere";
  const auto& lib = ctx.Service<engine::SpriteLibrary>();
  for (const auto& [id, where] : ids) {
    if (made.count(id)) continue;
    const engine::SpriteInfo* s = lib.Find(id);
    EXPECT_NE(s, nullptr) << id << " named in " << where << " is no sprite";
    if (!s) continue;
    EXPECT_TRUE(s->hasPicture()) << id;
    if (s->pixels) continue;  // the engine's own shapes
    int w = 0, h = 0;
    EXPECT_TRUE(engine::SpriteLibrary::ReadPngSize(s->file, w, h)) << id << ": " << s->file << " is no PNG";
    // The size held by the library must equal that of the file: a 64 x 32 PNG needs exactly (64,
    // 32).
    EXPECT_EQ(s->size(), engine::Vector2(static_cast<float>(w), static_cast<float>(h))) << id;
  }
  // Pins the ids that skipped the lookup, so another pictureSprite value cannot escape the check
  // unnoticed.
  EXPECT_EQ(made, std::set<std::string>{"minimap/map"});
}

TEST_F(ShippedHudData, TheMatchHudPlacesItsPartsAndWiresThem) {
  engine::Node* hud = ctx.Instantiate("Hud/MatchHud");
  ASSERT_TRUE(hud);
  auto hurt = All<hud::HurtEffect>(hud);
  // The counts are asserted, not just expected, because element 0 is read next and an empty vector
  // has none.
  ASSERT_EQ(hurt.size(), 1u);
  ASSERT_TRUE(hurt[0]->skeletonGraphic);
  EXPECT_FALSE(hurt[0]->isShown()) << "hidden until the local role is hurt";
  auto reading = All<hud::SkillReadingBar>(hud);
  ASSERT_EQ(reading.size(), 1u);
  EXPECT_TRUE(reading[0]->slider && reading[0]->timeText && reading[0]->text);
  auto cd = All<hud::CDIndicator>(hud);
  ASSERT_EQ(cd.size(), 1u);
  ASSERT_EQ(cd[0]->cdImages.size(), 1u);
  EXPECT_TRUE(cd[0]->cdImages[0]);
  EXPECT_EQ(All<hud::JoinRoomTip>(hud).size(), 1u);
  EXPECT_EQ(All<hud::EnableWhileGameStarted>(hud).size(), 1u);
  EXPECT_EQ(All<hud::DisableForGameMode>(hud).size(), 1u);
  EXPECT_EQ(All<hud::DisableForOfflineMode>(hud).size(), 1u);
  auto conditional = All<hud::DisableForCondition>(hud);
  ASSERT_EQ(conditional.size(), 1u);
  EXPECT_EQ(conditional[0]->conditions.size(), 1u);

  // The three quick messages, each pressed through its own button.
  std::set<hud::BindableButton::Type> kinds;
  for (hud::BindableButton* b : All<hud::BindableButton>(hud)) {
    kinds.insert(b->type);
    ASSERT_TRUE(b->button) << b->node().name();
    // Compares addresses: the button must sit on the very node of its BindableButton, not on a
    // parent or child.
    EXPECT_EQ(&b->button->node(), &b->node());
  }
  EXPECT_EQ(kinds, (std::set<hud::BindableButton::Type>{hud::BindableButton::Type::SendPlayerMessageFollowMe,
                                                         hud::BindableButton::Type::SendPlayerMessageThereAreItems,
                                                         hud::BindableButton::Type::SendPlayerMessageRetreat}));
}

TEST_F(ShippedHudData, TheCameraRigCarriesItsCompanions) {
  engine::Node* rig = ctx.Instantiate("Hud/MatchCamera");
  ASSERT_TRUE(rig);
  auto overlay = All<hud::OverlayCamera>(rig);
  ASSERT_EQ(overlay.size(), 1u);
  EXPECT_TRUE(overlay[0]->bindCamera);
  EXPECT_EQ(All<hud::MinimapCamera>(rig).size(), 1u);
  EXPECT_EQ(All<hud::CameraFixer>(rig).size(), 1u);
  auto clear = All<hud::ClearSight>(rig);
  ASSERT_EQ(clear.size(), 1u);
  // A mask of zero would select no layer at all.
  EXPECT_NE(clear[0]->layers, 0);
  // The match camera is the main one; the companions draw nothing over it.
  int mains = 0;
  for (engine::Camera* c : All<engine::Camera>(rig)) {
    if (c->node().CompareTag("MainCamera")) {
      ++mains;
      EXPECT_EQ(c->node().name(), "Camera");
    } else {
      // Any camera besides the main one must either draw into a texture or clear depth only, so
      // that it does not wipe the main picture.
      EXPECT_TRUE(c->targetTexture() || c->clearFlags == engine::CameraClearFlags::Depth) << c->node().name();
    }
  }
  EXPECT_EQ(mains, 1);
}

TEST_F(ShippedHudData, TheRoleHeadMarksItsMovePointAndPopsNumbersInsideACanvas) {
  engine::Node* head = ctx.Instantiate("Hud/RoleHead");
  ASSERT_TRUE(head);
  hud::RoleUI* ui = head->GetComponent<hud::RoleUI>();
  ASSERT_TRUE(ui && ui->movePoint);
  EXPECT_TRUE(ui->movePoint->GetComponent<hud::RoleMovePoint>());
  EXPECT_FALSE(ui->backGroudSprites.empty());
  auto* ejector = head->GetComponent<hud::HeadNumberEjector2>();
  ASSERT_TRUE(ejector);
  EXPECT_FALSE(ejector->numberTemplate.empty());
  for (const char* text : {"-12", "免疫伤害"}) {
    ejector->TryPopup(engine::Color::white(), text);
    // Time passes after each popup, so by the count below the first number has lived through 0.7
    // seconds and the second through 0.35, and both must still exist.
    ctx.Step(0.35f);
  }
  std::vector<hud::HeadNumber*> numbers;
  head->GetComponentsInChildren<hud::HeadNumber>(numbers, true);
  ASSERT_EQ(numbers.size(), 2u);
  for (hud::HeadNumber* n : numbers) {
    ASSERT_TRUE(n->text) << "a number without its text";
    // The fault: a text outside every canvas is never drawn.
    engine::Canvas* canvas = n->text->node().GetComponentInParent<engine::Canvas>();
    ASSERT_TRUE(canvas) << n->Text() << " is made outside a canvas";
    EXPECT_EQ(canvas->renderMode, engine::Canvas::RenderMode::WorldSpace);
  }
}

TEST_F(ShippedHudData, EachMapLevelHasItsGroundOfCellsAndItsMinimapSnapshot) {
  for (const char* level : {"Map01", "Map02"}) {
    SCOPED_TRACE(level);
    engine::Json j;
    ASSERT_TRUE(engine::ReadJsonFile((kData / "scenes/Maps" / (std::string(level) + ".json")).string(), j));
    const engine::Json& root = j["nodes"][0];
    float width = 0;
    // Width stays 0 when no CustomMap is found, and the assertion then stops the test before
    // anything is compared with it.
    for (const auto& c : root["components"])
      if (c["type"] == "CustomMap") width = c["width"].get<float>();
    ASSERT_GT(width, 0);
    std::set<std::string> found;
    for (const auto& child : root["children"]) {
      // The empty default lets child nodes without components pass through the loop.
      for (const auto& c : child.value("components", engine::Json::array())) {
        if (c["type"] == "SpriteRenderer" && c.value("sprite", "") == "ground/tile") {
          found.insert("ground");
          EXPECT_EQ(c["size"][0].get<float>(), width);
          EXPECT_GT(c["tileSize"][0].get<float>(), 0);
        }
        if (c["type"] == "ShapeRenderer" && child["name"] == "Border") found.insert("border");
        if (c["type"] == "SnapshotCamera") found.insert("snapshot");
        if (c["type"] == "Camera" && child["name"] == "SnapshotCamera") {
          // An orthographic size is half the height of the view, so a map 100 wide needs a size of
          // 50 for the snapshot to span it.
          EXPECT_EQ(c["orthographicSize"].get<float>() * 2, width);
          EXPECT_TRUE(c.contains("targetTexture"));
        }
      }
    }
    // The ground checks run only inside their branch, so finding "ground" here also proves that
    // they ran; a level lacking any of the three parts fails.
    EXPECT_EQ(found, (std::set<std::string>{"ground", "border", "snapshot"}));
  }
}

}  // namespace
