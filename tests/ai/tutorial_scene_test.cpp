// The shipped tutorial scene played headless as a new player plays it, by pointer and key input:
// each step's hand pointer shows on the control it names and the step's condition moves the
// script on, until the script itself finishes the tutorial and opens the main menu. Its back
// button still leaves it unfinished, and the local room it opened is closed behind it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/anim/skeleton_animation.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/input/input.h"
#include "engine/net/room_client.h"
#include "engine/ui/rect_transform.h"
#include "foundation/config/config_asset.h"
#include "hud/binding/ui_controller.h"
#include "hud/inventory/inventory_view_base.h"
#include "hud/screens/screens.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_manager.h"
#include "tests/hud/menu_fixture.h"
#include "world/items/pickable_object_info.h"

namespace {

using engine::Vector2;
using Element = hud::UIController::Element;

class TutorialScene : public ::testing::Test {
 protected:
  void SetUp() override {
    c.c().logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error || t == engine::LogType::Assert) errors.push_back(m);
    });
    ASSERT_FALSE(c.gs().IsFinishTutorial());
    ASSERT_TRUE(c.Open("Tutorial"));
    c.Step(1);
    engine::Node* teacher = c.Find("Tutorial/Teacher");
    ASSERT_TRUE(teacher);
    tree = teacher->GetComponent<engine::bt::BehaviourTree>();
    ASSERT_TRUE(tree && tree->built());
    self = match::RoleManager::Of(c.c()).Self();
    ASSERT_TRUE(self);
    ui = hud::UIController::Instance(&c.c());
    hand = hud::OperationIndicator::Instance(&c.c());
    ASSERT_TRUE(ui && hand);
  }
  engine::Input& in() { return c.c().Service<engine::Input>(); }
  // The lesson step running now.
  std::string Step() {
    for (const char* n : {"welcome", "move", "shoot", "build", "pack", "finish"})
      if (auto* k = tree->FindTask(n); k && k->status() == engine::bt::Status::Running) return n;
    return "";
  }
  bool StepIs(const std::string& s, float seconds = 3) {
    for (float at = 0; at < seconds && Step() != s; at += 0.1f) c.Step(0.1f);
    return Step() == s;
  }
  bool HandOn(engine::Node* n) {
    return n && hand->animation && hand->animation->node().activeInHierarchy() && hand->node().position() == n->position();
  }
  static Vector2 Centre(engine::Node* n) {
    engine::Vector3 k[4];
    n->GetComponent<engine::RectTransform>()->GetWorldCorners(k);
    return {(k[0].x + k[2].x) / 2, (k[0].y + k[2].y) / 2};
  }
  void Frames(int n) {
    engine::Context::Scope scope(c.c());
    for (int i = 0; i < n; ++i) c.c().Step(1.0f / 60);
  }
  void Press(Vector2 at) {
    in().MouseMove(at);
    in().MouseButtonDown(0);
    Frames(1);
  }
  void MoveTo(Vector2 from, Vector2 to) {
    for (int i = 1; i <= 5; ++i) {
      in().MouseMove(from + (to - from) * (static_cast<float>(i) / 5));
      Frames(1);
    }
  }
  void Release() {
    in().MouseButtonUp(0);
    Frames(1);
  }
  void Click(Vector2 at) {
    Press(at);
    Release();
  }
  engine::Node* Element(Element e) { return ui->GetObject(e); }

  hudtest::MenuClient c;
  std::vector<std::string> errors;
  engine::bt::BehaviourTree* tree = nullptr;
  match::Role* self = nullptr;
  hud::UIController* ui = nullptr;
  hud::OperationIndicator* hand = nullptr;
};

TEST_F(TutorialScene, RunsItsScriptToTheEndFromPointerInput) {
  // The local room of the scene, the role in it, and the lesson waiting at its first task.
  auto& room = c.c().Service<engine::room::RoomClient>();
  EXPECT_TRUE(room.offlineMode());
  EXPECT_TRUE(room.inRoom());
  engine::Node* joinTip = c.Find("Tutorial/MatchHud/JoinRoomTip");
  ASSERT_TRUE(joinTip);
  EXPECT_FALSE(joinTip->activeInHierarchy()) << "no match to join: no notice of joining one";

  // Move: only the move stick shows, the hand drags on it; the stick walks the role to the pistol.
  ASSERT_TRUE(StepIs("move"));
  EXPECT_TRUE(HandOn(Element(Element::MoveJoyStick)));
  EXPECT_TRUE(Element(Element::MoveJoyStick)->activeInHierarchy());
  EXPECT_FALSE(Element(Element::WeaponJoyStick)->activeInHierarchy());
  EXPECT_FALSE(Element(Element::CapsuleBuildButton)->activeInHierarchy());
  // The thumb goes down on the stick's circle, under the hand's caption.
  const Vector2 stick = Centre(c.Find("Tutorial/MatchHud/MoveStick/Circle"));
  Press(stick);
  MoveTo(stick, stick + Vector2{0, 60});
  engine::Node* pistolSpot = c.Find("Tutorial/Spots/Weapon");
  ASSERT_TRUE(pistolSpot);
  for (int i = 0; i < 240 && self->node().position().z < pistolSpot->position().z; ++i) Frames(1);
  Release();
  c.Step(0.6f);
  EXPECT_FALSE(c.Find("Tutorial/Ground/Pieces/Pistol")) << "the pistol was picked";

  // Equip: the hand moves onto the picked pistol in the weapon bar; a tap equips it.
  const auto* pistol = c.c().Service<foundation::ConfigAssets>().Find<world::ItemInfo>("config/pickables/PistolItem");
  hud::ItemView* pistolView = ui->GetItemView(pistol);
  ASSERT_TRUE(pistolView);
  EXPECT_TRUE(HandOn(&pistolView->node()));
  EXPECT_EQ(Step(), "move");
  Click(Centre(&pistolView->node()));

  // Shoot: the weapon stick appears under the hand; aimed shots up the screen fell the target.
  ASSERT_TRUE(StepIs("shoot"));
  EXPECT_TRUE(HandOn(Element(Element::WeaponJoyStick)));
  engine::Node* target = c.Find("靶子");
  ASSERT_TRUE(target);
  const Vector2 aim = Centre(Element(Element::WeaponJoyStick));
  for (int i = 0; i < 30 && Step() == "shoot"; ++i) {
    Press(aim);
    MoveTo(aim, aim + Vector2{0, 50});
    Release();
    c.Step(0.6f);
  }
  EXPECT_FALSE(target && match::RoleExtersion::IsAlive(target->GetComponent<match::Role>()));

  // Build: the capsule button shows under the hand; a tap deploys the capsule's region.
  ASSERT_TRUE(StepIs("build"));
  engine::Node* capsule = Element(Element::CapsuleBuildButton);
  EXPECT_TRUE(capsule->activeInHierarchy());
  EXPECT_TRUE(HandOn(capsule));
  Click(Centre(capsule));
  ASSERT_TRUE(StepIs("pack"));
  EXPECT_TRUE(self->capsuleManager()->HasBuild());

  // Pack: the same button packs it back once its cool-down allows.
  EXPECT_TRUE(HandOn(capsule));
  for (int i = 0; i < 15 && Step() == "pack"; ++i) {
    c.Step(1);
    if (self->capsuleManager()->HasBuild()) Click(Centre(capsule));
  }
  EXPECT_FALSE(self->capsuleManager()->HasBuild());

  // Finish: the script marks the tutorial done and opens the main menu by itself.
  for (int i = 0; i < 60 && c.Scene() == "Tutorial"; ++i) c.Step(0.1f);
  EXPECT_EQ(c.Scene(), "MainUI");
  EXPECT_TRUE(c.gs().IsFinishTutorial());
  EXPECT_FALSE(room.offlineMode()) << "the tutorial's local room closed with its scene";
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_F(TutorialScene, ItsBackButtonStillLeavesItUnfinished) {
  ASSERT_TRUE(StepIs("move"));
  c.Press(hud::screen_names::kTutorialBack);
  for (int i = 0; i < 30 && c.Scene() == "Tutorial"; ++i) c.Step(0.1f);
  EXPECT_EQ(c.Scene(), "MainUI");
  EXPECT_FALSE(c.gs().IsFinishTutorial());
  EXPECT_FALSE(c.c().Service<engine::room::RoomClient>().offlineMode());
  EXPECT_EQ(errors, std::vector<std::string>{});
}

}  // namespace
