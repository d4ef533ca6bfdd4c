// The match HUD on the whole-match harness: the data-built HUD binds to the local role, its move
// stick and WASD move the role, its weapon stick aims, cancels and fires once per release (also
// after a re-bind), the camera follows, zooms, shakes and spectates after death, the next-role
// button walks the live roles, pop-up numbers queue, the head display animates hurt, heal and
// want of energy and shows teammates' quick messages, built pieces take their side's outline,
// the feed keeps four lines, and the slow-network sign follows the round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_info.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/input/input.h"
#include "engine/nav/navigation_world.h"
#include "engine/net/room_client.h"
#include "engine/net/room_view.h"
#include "engine/physics/collider.h"
#include "engine/render/renderers.h"
#include "engine/ui/canvas.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/contracts/match.h"
#include "foundation/entity/entity_extersion.h"
#include "hud/binding/local_role_bindable.h"
#include "hud/camera/camera_controller.h"
#include "hud/camera/camera_manager.h"
#include "hud/controls/my_joystick.h"
#include "hud/controls/skill_joystick.h"
#include "hud/controls/weapon_joystick.h"
#include "hud/feed/message_list.h"
#include "hud/inventory/inventory_view_base.h"
#include "hud/minimap/minimap_range.h"
#include "hud/feed/network_slow_notifier.h"
#include "hud/screens/match_buttons.h"
#include "hud/world_ui/head_number.h"
#include "hud/world_ui/role_ui.h"
#include "hud/world_ui/scene_item_head_ui.h"
#include "match/role/role.h"
#include "match/role/role_attr.h"
#include "match/role/role_extersion.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "match/net/player_message_manager.h"
#include "match/role/role_movement.h"
#include "match/team/team_manager.h"
#include "tests/match/role_world.h"
#include "world/items/item_config.h"
#include "world/scene_objects/scene_object_base.h"

namespace {

using engine::Vector2;
using engine::Vector3;
using matchtest::RoleWorld;

// Glides as a head number did when it read its world point through a refresh each frame: the
// reference a number's glide is held to, bit for bit.
class GlideAsBefore : public engine::Component {
 public:
  Vector3 end;
  Vector3 velocity;
  float smoothTime = 0.5f;
  void Update() override {
    node().SetPosition(Vector3::SmoothDamp(node().position(), end, velocity, smoothTime, context().time().deltaTime));
  }
};

// One client in room "R" with the match camera and HUD of the data files, a 1280 x 720 screen,
// and its own role at (10, 0, 10) holding a weapon whose shoot skill cools down in 0.5 s.
class HudPlay : public ::testing::Test {
 protected:
  HudPlay() : w(1) {}
  void SetUp() override {
    ASSERT_TRUE(w.JoinAll());
    engine::Context& c = ctx();
    c.logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error) errors.push_back(m);
    });
    matchtest::BuildOpenField(c, 40);
    engine::Context::Scope scope(c);
    c.device().SetScreenSize(1280, 720);
    ASSERT_TRUE(c.Instantiate("Hud/MatchCamera"));
    hudNode = c.Instantiate("Hud/MatchHud");
    ASSERT_TRUE(hudNode);
    camera = hud::CameraManager::Instance();
    ASSERT_TRUE(camera);
    w.Step(0.1f);
    role = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Me", 1), {10, 0, 10});
    ASSERT_TRUE(role);
    ASSERT_EQ(w.roles(0).Self(), role);
    info.id = 90;
    info.basicWeaponName = "Pistol";  // a weapon the role's figure knows
    info.title = "Pistol";
    skillInfo.id = 91;
    skillInfo.cd = 0.5f;
    weapon = std::make_shared<combat::Weapon>(info, role->node());
    weapon->SetShootSkill(std::make_shared<combat::Skill>(&skillInfo, &role->node()));
    role->weaponManager()->Change(weapon);
    shots = role->caster()->TryCastStarted.Subscribe([this](combat::Skill*, bool ok) {
      ++tries;
      accepted += ok ? 1 : 0;
    });
    w.Step(0.1f);
    EXPECT_EQ(errors, std::vector<std::string>{}) << "the HUD's data loads cleanly";
  }
  engine::Context& ctx() { return w.ctx(0); }
  engine::Input& input() { return ctx().Service<engine::Input>(); }
  void Frames(int n) { w.mw.Step(n); }
  void Press(Vector2 p) {
    input().MouseMove(p);
    input().MouseButtonDown(0);
    Frames(1);
  }
  // Moves in steps of at most 20 pixels, a frame each, as a finger does.
  void DragTo(Vector2 from, Vector2 to) {
    Vector2 d = to - from;
    int steps = static_cast<int>(d.magnitude() / 20) + 1;
    for (int i = 1; i <= steps; ++i) {
      input().MouseMove(from + d * (static_cast<float>(i) / steps));
      Frames(1);
    }
  }
  void Release() {
    input().MouseButtonUp(0);
    Frames(1);
  }
  hud::SkillJoystick& Skill() { return *hudNode->Find("WeaponStick")->GetComponent<hud::SkillJoystick>(); }
  hud::MyJoystick& MoveStick() { return *hudNode->Find("MoveStick")->GetComponent<hud::MyJoystick>(); }
  hud::RoleUI& Head(match::Role* r) { return *r->node().Find("HeadUI")->GetComponent<hud::RoleUI>(); }

  RoleWorld w;
  engine::Node* hudNode = nullptr;
  hud::CameraManager* camera = nullptr;
  match::Role* role = nullptr;
  combat::WeaponInfo info;
  combat::SkillInfo skillInfo;
  std::shared_ptr<combat::Weapon> weapon;
  engine::ScopedConnection shots;
  int tries = 0;
  int accepted = 0;
  std::vector<std::string> errors;
};

TEST_F(HudPlay, TheMoveStickAndTheKeysMoveTheRole) {
  Vector3 start = role->node().position();
  // The circle jumps under the press; the thumb 60 of the radius 80 to the right.
  Press({200, 200});
  DragTo({200, 200}, {260, 200});
  Frames(30);
  Vector3 moved = role->node().position();
  EXPECT_GT(moved.x - start.x, 1.0f);
  EXPECT_NEAR(moved.z, start.z, 0.2f);
  EXPECT_NEAR(role->movement()->MoveJoystickDir.x, 0.75f, 0.01f);
  Release();
  EXPECT_EQ(role->movement()->MoveJoystickDir, Vector3());
  Frames(10);
  Vector3 stopped = role->node().position();
  Frames(10);
  EXPECT_NEAR(role->node().position().x, stopped.x, 0.05f);

  // W alone walks straight up the screen (+z); releasing it stops the role.
  input().KeyDown(engine::KeyCode::W);
  Frames(40);
  EXPECT_GT(role->node().position().z - stopped.z, 1.0f);
  EXPECT_NEAR(role->movement()->MoveJoystickDir.z, 1, 0.01f);
  input().KeyUp(engine::KeyCode::W);
  Frames(1);
  EXPECT_EQ(role->movement()->MoveJoystickDir, Vector3());
}

TEST_F(HudPlay, ALostDragEndIsRepairedInTheNextFrame) {
  auto* stick = hudNode->Find("MoveStick")->GetComponent<hud::MyJoystick>();
  int stops = 0;
  engine::ScopedConnection c = stick->MoveStopped.Subscribe([&] { ++stops; });
  // A drag whose end the platform never delivers: no pointer is held any more.
  {
    engine::Context::Scope scope(ctx());
    stick->DragStart();
    stick->Drag({30, 0}, nullptr);
  }
  ASSERT_TRUE(stick->isDragging());
  Frames(1);
  EXPECT_FALSE(stick->isDragging());
  EXPECT_EQ(stops, 1);
  Frames(2);
  EXPECT_EQ(stops, 1);
}

TEST_F(HudPlay, TheMoveStickTellsATapFromADragsReleaseAndADisableEndsTheDrag) {
  hud::MyJoystick& stick = MoveStick();
  int taps = 0;
  int stops = 0;
  engine::ScopedConnection c1 = stick.Clicked.Subscribe([&] { ++taps; });
  engine::ScopedConnection c2 = stick.MoveStopped.Subscribe([&] { ++stops; });
  Press({200, 200});
  DragTo({200, 200}, {260, 200});
  Release();
  EXPECT_EQ(stops, 1);
  // A tap about 0.1 s after the drag's end belongs to the drag; one 0.3 s later is a tap.
  w.Step(0.05f);
  Press({200, 200});
  Release();
  EXPECT_EQ(taps, 0);
  w.Step(0.3f);
  Press({200, 200});
  Release();
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(stops, 1);

  // Switched off while dragging: the drag ends and the role stops.
  Press({200, 200});
  DragTo({200, 200}, {260, 200});
  EXPECT_GT(role->movement()->MoveJoystickDir.x, 0.5f);
  stick.node().SetActive(false);
  EXPECT_EQ(stops, 2);
  EXPECT_FALSE(stick.isDragging());
  Frames(1);
  EXPECT_EQ(role->movement()->MoveJoystickDir, Vector3());
  Release();
  stick.node().SetActive(true);
  Frames(3);
  EXPECT_EQ(stops, 2);
  EXPECT_EQ(taps, 1);
}

TEST_F(HudPlay, TheWeaponStickColoursTheWeaponsQualityByItsItemConfig) {
  auto* stick = hudNode->GetComponentInChildren<hud::WeaponJoystick>(true);
  ASSERT_TRUE(stick && stick->qualityImage.get());
  world::ItemConfig colours;
  colours.qualityColors[static_cast<size_t>(info.quality)] = engine::Color{0.2f, 0.4f, 0.6f, 1};
  stick->itemConfig = &colours;
  stick->Refresh(weapon.get());
  EXPECT_EQ(stick->qualityImage->color, (engine::Color{0.2f, 0.4f, 0.6f, 1}));
  stick->Refresh(nullptr);
  EXPECT_EQ(stick->qualityImage->color.a, 0) << "no weapon, no colour";
  stick->itemConfig = nullptr;
}

TEST_F(HudPlay, TheWeaponStickAimsCancelsAndShootsOncePerRelease) {
  hud::SkillJoystick& sj = Skill();
  // Aim: 50 pixels of a radius of 80 to the right and release: one shot along the aim.
  Press({1000, 150});
  DragTo({1000, 150}, {1050, 150});
  EXPECT_TRUE(sj.hasAimed());
  EXPECT_TRUE(match::RoleExtersion::IsAiming(role));
  EXPECT_NEAR(role->caster()->CastDir().x, 0.625f, 0.01f);
  EXPECT_EQ(tries, 0);
  Release();
  EXPECT_EQ(tries, 1);
  EXPECT_FALSE(match::RoleExtersion::IsAiming(role));

  // Onto the cancel circle and release: no shot.
  w.Step(0.6f);
  Press({1000, 150});
  DragTo({1000, 150}, {1160, 420});
  EXPECT_TRUE(sj.isCancel());
  Release();
  EXPECT_EQ(tries, 1);

  // Aimed, then back into the centre: cancelled as well.
  w.Step(0.3f);
  Press({1000, 150});
  DragTo({1000, 150}, {1050, 150});
  DragTo({1050, 150}, {1005, 150});
  EXPECT_TRUE(sj.isCancel());
  Release();
  EXPECT_EQ(tries, 1);

  // A tap fires with automatic aim.
  w.Step(0.3f);
  Press({1000, 150});
  Release();
  EXPECT_EQ(tries, 2);

  // The role is made local again, and the controller is even asked to bind twice: one release
  // is still one shot.
  {
    engine::Context::Scope scope(ctx());
    w.roles(0).MakeSelf(nullptr);
    w.roles(0).MakeSelf(role);
    hud::LocalRoleController::Of(ctx()).Bind(&role->node());
  }
  w.Step(0.6f);
  Press({1000, 150});
  DragTo({1000, 150}, {1050, 150});
  Release();
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(accepted, 3);  // each shot came after the cool-down
}

TEST_F(HudPlay, AStickWithoutAWeaponShowsNothingAndCastingOffTurnsItGrey) {
  auto* thumb = hudNode->Find("WeaponStick/Circle/Thumb")->GetComponent<engine::Image>();
  {
    engine::Context::Scope scope(ctx());
    role->caster()->SetIsEnabled(false);
  }
  EXPECT_EQ(thumb->color, engine::Color(0.5f, 0.5f, 0.5f, 1));
  {
    engine::Context::Scope scope(ctx());
    role->caster()->SetIsEnabled(true);
    role->weaponManager()->Change(nullptr);
  }
  EXPECT_EQ(thumb->color, engine::Color::white());
  EXPECT_TRUE(thumb->sprite.empty());
  Press({1000, 150});
  Release();
  EXPECT_EQ(tries, 0);
  Frames(2);  // the cool-down fill reads no skill
}

TEST_F(HudPlay, TheCameraFollowsZoomsShakesAndSpectatesAfterDeath) {
  auto target = [&](match::Role* r) { return camera->CalPositionByBinder(r->node().position()); };
  EXPECT_EQ(camera->Binder(), &role->node());
  EXPECT_LT(Vector3::Distance(camera->node().position(), target(role)), 0.01f);

  // Zoom with the role's sight.
  role->attr()->ViewScale().SetBaseValue(2);
  w.Step(2);
  EXPECT_NEAR(camera->Scale(), 2, 0.02f);

  // A shake of 1 s moves the rig, then leaves it exactly where it follows.
  {
    engine::Context::Scope scope(ctx());
    camera->Shake(1, 0.5f, 2);
  }
  w.Step(0.25f);
  EXPECT_GT(camera->lastShakeOffset().magnitude(), 0.01f);
  w.Step(0.9f);
  EXPECT_FALSE(camera->isShaking());
  EXPECT_LT(Vector3::Distance(camera->node().position(), target(role)), 0.01f);

  // Killed by a robot: the camera stays on the fallen role (until its node goes, 1.5 s after the
  // death), and 2 s after the death glides to the killer.
  match::Role* robot = w.Create(0, RoleWorld::Data(50, "Bot", 2, true), {30, 0, 30});
  ASSERT_TRUE(robot);
  engine::Node* fallen = &role->node();
  {
    engine::Context::Scope scope(ctx());
    role->health()->Deadth(robot, "Bot", nullptr);
  }
  w.Step(1.0f);
  EXPECT_EQ(camera->Binder(), fallen);
  w.Step(0.8f);
  EXPECT_NE(camera->Binder(), &robot->node());
  w.Step(0.4f);
  EXPECT_EQ(camera->Binder(), &robot->node());
  w.Step(2);
  EXPECT_LT(Vector3::Distance(camera->node().position(), target(robot)), 0.1f);
}

TEST_F(HudPlay, AfterTheLocalRoleFallsTheCameraGoesToTheLivingTeammateRatherThanTheKiller) {
  match::Role* mate = w.Create(0, RoleWorld::Data(60, "Mate", 1, true), {20, 0, 20});
  match::Role* robot = w.Create(0, RoleWorld::Data(50, "Bot", 2, true), {30, 0, 30});
  ASSERT_TRUE(mate && robot);
  {
    engine::Context::Scope scope(ctx());
    auto& tm = ctx().CreateNode("Teams")->AddComponent<match::TeamManager>();
    match::Team* mine = tm.AddTeam(1, true);
    mine->Add(RoleWorld::UserId(0), "Me");
    mine->Add(60, "Mate", true)->role = engine::Ref<match::Role>(mate);
    tm.AddTeam(2, false)->Add(50, "Bot", true)->role = engine::Ref<match::Role>(robot);
    role->health()->Deadth(robot, "Bot", nullptr);
  }
  // The fallen role's node is gone 1.5 s after the death; the teammate is still found at 2 s.
  w.Step(1.8f);
  EXPECT_EQ(camera->Binder(), nullptr);
  w.Step(0.4f);
  EXPECT_EQ(camera->Binder(), &mate->node());
}

TEST_F(HudPlay, TheNextRoleButtonWalksTheLiveRolesAndWraps) {
  auto* controller = hudNode->GetComponent<hud::CameraController>();
  match::Role* a = w.Create(0, RoleWorld::Data(50, "A", 2, true), {30, 0, 10});
  match::Role* b = w.Create(0, RoleWorld::Data(51, "B", 3, true), {10, 0, 30});
  ASSERT_TRUE(a && b);
  std::vector<match::Role*> list = w.roles(0).AllRoles();
  ASSERT_EQ(list.size(), 3u);
  auto at = [&](match::Role* r) { return static_cast<size_t>(std::find(list.begin(), list.end(), r) - list.begin()); };
  engine::Context::Scope scope(ctx());
  // The button finds the scene's camera controller itself.
  auto& button = ctx().CreateNode("ChangeView")->AddComponent<hud::ChangeViewButton>();
  size_t i = at(role);
  for (int press = 1; press <= 3; ++press) {
    button.ChangeView();
    i = (i + 1) % list.size();
    EXPECT_EQ(controller->selfRole(), list[i]) << "press " << press;
    EXPECT_EQ(camera->Binder(), &list[i]->node());
  }
  EXPECT_EQ(controller->selfRole(), role) << "wrapped round";
  // Smoothly: one frame later the rig is still on its way.
  button.ChangeView();
  match::Role* followed = controller->selfRole();
  Frames(1);
  EXPECT_GT(Vector3::Distance(camera->node().position(), camera->CalPositionByBinder(followed->node().position())), 1);

  // The followed role dies: no longer listed, so the next is the first live role.
  followed->health()->Deadth(nullptr, "", nullptr);
  button.ChangeView();
  EXPECT_EQ(controller->selfRole(), w.roles(0).AllRoles().front());
  // No role lives: nothing is followed, and the followed role is kept.
  for (match::Role* r : w.roles(0).AllRoles()) r->health()->Deadth(nullptr, "", nullptr);
  match::Role* kept = controller->selfRole();
  button.ChangeView();
  EXPECT_EQ(camera->Binder(), nullptr);
  EXPECT_EQ(controller->selfRole(), kept);
}

TEST_F(HudPlay, PopUpNumbersLeaveAtLeastAnIntervalApart) {
  auto* ejector = role->node().Find("HeadUI")->GetComponent<hud::HeadNumberEjector2>();
  ASSERT_TRUE(ejector);
  int before = ejector->popped();
  {
    engine::Context::Scope scope(ctx());
    // Three losses in one frame, as the health raises them.
    for (float d : {-10.f, -10.f, -10.f}) role->health()->HPModified.Raise(d);
  }
  EXPECT_EQ(ejector->popped() - before, 1);
  EXPECT_EQ(ejector->waiting(), 2u);
  Frames(17);  // 0.28 s: too soon
  EXPECT_EQ(ejector->popped() - before, 1);
  Frames(2);  // 0.32 s
  EXPECT_EQ(ejector->popped() - before, 2);
  Frames(19);
  EXPECT_EQ(ejector->popped() - before, 3);
  EXPECT_EQ(ejector->waiting(), 0u);
}

// A number glides to the same points, bit for bit, as one that refreshes its world point each
// frame, while its role moves, stands and dies; it goes once its popupTime has passed, and the
// next pop-up shows it again from where it first stood, with no speed left from its last glide.
TEST_F(HudPlay, APopUpNumberGlidesTheSameWayWhateverItsRoleDoes) {
  auto* ejector = role->node().Find("HeadUI")->GetComponent<hud::HeadNumberEjector2>();
  ASSERT_TRUE(ejector);
  engine::Node* head = &ejector->node();
  auto same = [](Vector3 a, Vector3 b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  auto pop = [&] {
    engine::Context::Scope scope(ctx());
    role->health()->HPModified.Raise(-5);
    return head->child(head->childCount() - 1)->GetComponent<hud::HeadNumber>();
  };
  hud::HeadNumber* number = pop();
  ASSERT_TRUE(number);
  const Vector3 startLocal = number->node().localPosition();
  Frames(40);
  ASSERT_FALSE(number->node().activeSelf()) << "done with its first glide";

  // Moved away from its start by the first glide; the next pop-up shows the same number afresh.
  ASSERT_FALSE(same(number->node().localPosition(), startLocal));
  engine::Node* twin = nullptr;
  GlideAsBefore* glide = nullptr;
  {
    ASSERT_EQ(pop(), number) << "the done number is shown again";
    engine::Context::Scope scope(ctx());
    EXPECT_TRUE(same(number->node().localPosition(), startLocal));
    twin = ctx().CreateNode("Twin", head);
    twin->SetLocalPosition(startLocal);
    glide = &twin->AddComponent<GlideAsBefore>();
    glide->end = twin->position() + number->endOffset;
    glide->smoothTime = number->popupTime;
  }
  float age = 0;
  int frame = 0;
  for (; number->node().activeSelf() && frame < 100; ++frame) {
    {
      engine::Context::Scope scope(ctx());
      if (frame < 10) role->node().SetPosition(role->node().position() + Vector3(0.15f, 0, -0.1f));
      if (frame == 20) role->health()->Deadth(nullptr, "", nullptr);
    }
    Frames(1);
    age += ctx().time().deltaTime;
    if (age >= number->popupTime) break;
    ASSERT_TRUE(number->node().activeSelf()) << "gone early, frame " << frame;
    // The local point every frame; the world point (a refresh) only now and then, so the number
    // also glides frames on end without one.
    EXPECT_TRUE(same(number->node().localPosition(), twin->localPosition())) << "frame " << frame;
    if (frame % 3 == 0) {
      EXPECT_TRUE(same(number->node().position(), twin->position())) << "frame " << frame;
    }
  }
  EXPECT_GT(frame, 20) << "glided past its role's death";
  EXPECT_FALSE(number->node().activeSelf()) << "gone once its popupTime passed";
}

// The head display is turned only when its parent's turn or its own changed since it was last
// turned: after the role turns, turns back to a turn it had, or code turns the display itself, it
// faces the camera again by the next frame, and while nothing turns it keeps its turn.
TEST_F(HudPlay, TheHeadDisplayFacesTheCameraWhateverWayTheRoleTurns) {
  engine::Node* head = Head(role).headUI.get();
  ASSERT_TRUE(head);
  const engine::Quaternion facing = engine::Quaternion::Euler(60, 0, 0);
  auto faces = [&] { return engine::Quaternion::Angle(head->rotation(), facing) < 0.1f; };  // degrees
  Frames(1);
  EXPECT_TRUE(faces());
  const engine::Quaternion still = head->localRotation();
  Frames(2);
  const engine::Quaternion after = head->localRotation();
  EXPECT_EQ(std::memcmp(&still, &after, sizeof still), 0);
  for (float yaw : {90.0f, 90.0f, -35.0f, 0.0f}) {
    {
      engine::Context::Scope scope(ctx());
      role->node().SetRotation(engine::Quaternion::Euler(0, yaw, 0));
    }
    Frames(1);
    EXPECT_TRUE(faces()) << "role turned to " << yaw;
  }
  {
    engine::Context::Scope scope(ctx());
    head->SetLocalRotation(engine::Quaternion::Euler(0, 0, 30));
  }
  Frames(1);
  EXPECT_TRUE(faces()) << "the display's own turn is undone";
}

// Whatever turns or moves above the display (the role, nodes put between it and the role, a chain
// longer than the display keeps, a move under another root, turns of -0 and NaN) or turns the
// display itself, after each frame its turn is, bit for bit, the one turning it toward the camera
// afresh from its parent's turn gives, the parent left dirty by the changes or refreshed by another
// reader before the display turns.
TEST_F(HudPlay, TheHeadDisplaysTurnIsAFreshOneWhateverTurnsAboveIt) {
  hud::RoleUI& ui = Head(role);
  engine::Node* head = ui.headUI.get();
  ASSERT_TRUE(head);
  engine::Node* holder = &ui.node();
  const engine::Quaternion facing = engine::Quaternion::Euler(60, 0, 0);
  std::vector<engine::Node*> spots{&role->node()};
  engine::Node* otherRoot = nullptr;
  engine::Node* turned = nullptr;
  {
    engine::Context::Scope scope(ctx());
    engine::Node* below = &role->node();
    for (int i = 0; i < 5; ++i) spots.push_back(below = ctx().CreateNode("Between" + std::to_string(i), below));
    otherRoot = ctx().CreateNode("OtherRoot");
    spots.push_back(otherRoot);
    spots.push_back(ctx().CreateNode("UnderOther", otherRoot));
    turned = ctx().CreateNode("Turned");
    turned->SetLocalRotation(engine::Quaternion::Euler(0, 45, 0));
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const engine::Quaternion turns[] = {engine::Quaternion::identity(), {-0.0f, 0, 0, 1}, {0, -0.0f, -0.0f, 1},
                                      engine::Quaternion::Euler(0, 90, 0), engine::Quaternion::Euler(0, -35, 0),
                                      engine::Quaternion::Euler(10, 20, 30)};
  // A NaN turn above the display lasts one frame (it would hide every later turn).
  engine::Node* turnedNaN = nullptr;
  // The turn a refresh would give the parent: the local turns multiplied from the root down.
  auto parentTurn = [&] {
    std::vector<const engine::Node*> chain;
    for (const engine::Node* n = head->parent(); n; n = n->parent()) chain.push_back(n);
    engine::Quaternion q = chain.back()->localRotation();
    for (size_t i = chain.size() - 1; i-- > 0;) q = q * chain[i]->localRotation();
    return q;
  };
  auto same = [](engine::Quaternion a, engine::Quaternion b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::mt19937 rng(20261220);
  auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  int reparented = 0, deep = 0;
  for (int frame = 0; frame < 400; ++frame) {
    {
      engine::Context::Scope scope(ctx());
      if (turnedNaN) {
        turnedNaN->SetLocalRotation(turns[pick(std::size(turns))]);
        turnedNaN = nullptr;
      }
      switch (pick(8)) {
        case 0: role->node().SetRotation(engine::Quaternion::Euler(0, pick(2) ? 90.0f : -35.0f, 0)); break;
        case 1: role->node().SetPosition(role->node().position() + Vector3(0.05f, 0, pick(2) ? 0.05f : -0.05f)); break;
        case 2: head->SetLocalRotation(pick(8) ? turns[pick(std::size(turns))] : engine::Quaternion{nan, 0, 0, 1}); break;
        case 3:
          holder->SetParent(spots[pick(spots.size())], pick(2) == 0);
          ++reparented;
          break;
        case 4: spots[1 + pick(spots.size() - 1)]->SetLocalRotation(turns[pick(std::size(turns))]); break;
        // The same local turns with one more or one fewer turned node above them.
        case 5: otherRoot->SetParent(otherRoot->parent() ? nullptr : pick(2) ? turned : &role->node(), false); break;
        case 6:
          turnedNaN = spots[1 + pick(spots.size() - 1)];
          turnedNaN->SetLocalRotation({nan, 0, 0, 1});
          break;
        default: break;
      }
      // Now and then another reader refreshes the parent before the display turns.
      if (pick(2)) (void)head->parent()->rotation();
    }
    Frames(1);
    int depth = 0;
    for (const engine::Node* n = head->parent(); n; n = n->parent()) ++depth;
    deep += depth > 4;
    const engine::Quaternion parent = parentTurn();
    const engine::Quaternion want = (engine::Quaternion::Inverse(parent) * facing).normalized();
    ASSERT_TRUE(same(head->localRotation(), want)) << "frame " << frame << ", " << depth << " ancestors";
    // Now and then the refreshed turn itself (a refresh leaves the chain clean for the next frame).
    if (frame % 5 == 0) {
      ASSERT_TRUE(same(head->parent()->rotation(), parent)) << "frame " << frame;
    }
  }
  EXPECT_GT(reparented, 20);
  EXPECT_GT(deep, 20) << "the walk spent frames under a chain longer than the display keeps";
}

TEST_F(HudPlay, TheHeadDisplayAnimatesHurtHealAndWantOfEnergy) {
  hud::RoleUI& head = Head(role);
  engine::SkeletonGraphic* anim = head.healthAnimation.get();
  ASSERT_TRUE(anim && anim->state());
  auto playing = [&] { return anim->state()->GetCurrent(0)->animationName(); };
  EXPECT_EQ(playing(), "idle");
  {
    engine::Context::Scope scope(ctx());
    role->health()->HPModified.Raise(-10);
  }
  EXPECT_EQ(playing(), "takeDamage");
  w.Step(0.4f);
  EXPECT_EQ(playing(), "idle") << "back to idle after the hurt";
  {
    engine::Context::Scope scope(ctx());
    role->health()->BPModified.Raise(5);
  }
  EXPECT_EQ(playing(), "heal");
  w.Step(0.5f);

  // A shot refused for want of energy plays the energy animation, at most once in 0.3 s; a shot
  // refused during the cool-down, or any other skill's refusal, plays nothing.
  combat::WeaponSkillInfo shootInfo;
  shootInfo.id = 93;
  shootInfo.cd = 1;
  std::shared_ptr<combat::Skill> shoot = shootInfo.CreateSkill(&role->node());
  std::shared_ptr<combat::Skill> other = std::make_shared<combat::Skill>(&skillInfo, &role->node());
  auto refuse = [&](combat::Skill* s) {
    engine::Context::Scope scope(ctx());
    role->caster()->TryCastStarted.Raise(s, false);
  };
  refuse(other.get());
  EXPECT_EQ(playing(), "idle");
  shoot->CastStartTime = ctx().time().time;
  refuse(shoot.get());
  EXPECT_EQ(playing(), "idle") << "still cooling down";
  w.Step(1.1f);
  refuse(shoot.get());
  EXPECT_EQ(playing(), "energyNotEnough");
  w.Step(0.2f);
  refuse(shoot.get());
  EXPECT_GT(anim->state()->GetCurrent(0)->trackTime, 0.15f) << "not restarted 0.2 s later";
  w.Step(0.2f);
  refuse(shoot.get());
  EXPECT_LT(anim->state()->GetCurrent(0)->trackTime, 0.05f) << "restarted 0.4 s later";
  {
    engine::Context::Scope scope(ctx());
    role->caster()->TryCastStarted.Raise(shoot.get(), true);
  }
  EXPECT_EQ(playing(), "energyNotEnough");
}

// The head's bars and its showing follow the role through each change made alone, including
// those that change one bar only: a hit, a heal, armour won and lost, energy spent below a grid and
// back, the role going into grass out of the local side's sight and out again, its death, and the
// next role of its player.
TEST_F(HudPlay, TheHeadShowsTheRolesHealthArmourEnergyAndSightAsTheyChange) {
  match::Role* robot = w.Create(0, RoleWorld::Data(50, "Bot", 2, true), {16, 0, 10});
  ASSERT_TRUE(robot);
  Frames(2);
  auto shows = [&](match::Role* r) -> testing::AssertionResult {
    hud::RoleUI& head = Head(r);
    match::RoleHealth* h = r->health();
    const float hp = head.playerHealthImage->fillAmount(), bp = head.playerShieldImage->fillAmount();
    if (hp != std::clamp(h->HPPercent(), 0.f, 1.f) || bp != std::clamp(h->BPPercent(), 0.f, 1.f))
      return testing::AssertionFailure() << r->node().name() << " shows " << hp << "/" << bp << " for " << h->HPPercent()
                                         << "/" << h->BPPercent();
    combat::WeaponManager* wm = r->weaponManager();
    engine::Image* e = head.energyBarImage.get();
    const engine::Color want = wm->BulletCount() > 0 ? r->config()->weaponEnergyColor : r->config()->weaponEnergyNotEnoughColor;
    if (e->fillAmount() != std::clamp(wm->Energy(), 0.f, 1.f) || !(e->color == want))
      return testing::AssertionFailure() << r->node().name() << " shows energy " << e->fillAmount() << " for " << wm->Energy();
    const bool seen = foundation::EntityExtersion::IsRenderVisible(r->entity());
    if (head.headCanvas->enabled() != seen || head.campCircle->activeSelf() != seen)
      return testing::AssertionFailure() << r->node().name() << " head shown " << head.headCanvas->enabled() << " camp "
                                         << head.campCircle->activeSelf() << " while seen " << seen;
    return testing::AssertionSuccess();
  };
  ASSERT_TRUE(shows(role));
  ASSERT_TRUE(shows(robot));
  ASSERT_TRUE(Head(robot).headCanvas->enabled()) << "the robot starts in the open";
  combat::WeaponSkillInfo fourGridShot;
  fourGridShot.id = 92;
  fourGridShot.energyGridCount = 4;
  combat::WeaponInfo fourGridInfo = info;
  fourGridInfo.id = 93;
  fourGridInfo.shootSkill = &fourGridShot;
  std::shared_ptr<combat::Weapon> fourGrids;
  {
    engine::Context::Scope scope(ctx());
    fourGrids = std::make_shared<combat::Weapon>(fourGridInfo, role->node());
  }
  ASSERT_EQ(fourGrids->EnergyGridCount(), 4);
  ASSERT_EQ(weapon->EnergyGridCount(), 1);

  engine::Node* grass = nullptr;
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  const Step steps[] = {
      {"a hit", [&] { role->health()->SetHP(60); }},
      {"a heal", [&] { role->health()->SetHP(90); }},
      {"armour won", [&] { role->health()->SetBP(40); }},
      {"armour lost", [&] { role->health()->SetBP(0); }},
      {"the robot's hit", [&] { robot->health()->SetHP(10); }},
      {"energy spent below a grid", [&] { role->weaponManager()->SetEnergy(0.01f); }},
      {"energy back", [&] { role->weaponManager()->SetEnergy(1); }},
      // A third of the bar is no shot of a one-grid weapon but one of a four-grid one: the bar's
      // colour changes with the weapon, its fill not (held there while the weapons change).
      {"a third of the bar, held",
       [&] {
         role->weaponManager()->SetEnergy(0.3f);
         role->weaponManager()->StopEnergyRecover(5);
         EXPECT_EQ(role->weaponManager()->BulletCount(), 0);
       }},
      {"a four-grid weapon at the same energy",
       [&] {
         role->weaponManager()->Change(fourGrids);
         EXPECT_EQ(role->weaponManager()->BulletCount(), 1);
       }},
      {"back to one grid", [&] { role->weaponManager()->Change(weapon); }},
      {"energy full again", [&] { role->weaponManager()->SetEnergy(1); }},
      {"the robot in grass",
       [&] {
         grass = ctx().CreateNode("Grass");
         grass->SetLayer(ctx().layers().NameToLayer("Grass"));
         grass->SetPosition(robot->node().position());
         auto& c = grass->AddComponent<engine::SphereCollider>();
         c.SetRadius(1);
         c.SetIsTrigger(true);
       }},
      {"the robot out of the grass", [&] { robot->node().SetPosition({16, 0, 16}); }},
      {"the death", [&] { role->health()->SetHP(0); }},
  };
  bool hidden = false;
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    {
      engine::Context::Scope scope(ctx());
      st.change();
    }
    // Over a few frames: grass and sight take a frame or two to tell.
    for (int i = 0; i < 4; ++i) {
      Frames(1);
      ASSERT_TRUE(shows(role));
      ASSERT_TRUE(shows(robot));
      hidden = hidden || !Head(robot).headCanvas->enabled();
    }
  }
  EXPECT_TRUE(hidden) << "the robot's head was never hidden";
  EXPECT_TRUE(Head(robot).headCanvas->enabled()) << "shown again out of the grass";
  EXPECT_EQ(Head(role).playerHealthImage->fillAmount(), 0) << "the fallen role's bar is empty";

  // The player's next role has a head of its own, full.
  w.Step(2);
  match::Role* next = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Me", 1), {10, 0, 10});
  ASSERT_TRUE(next);
  Frames(2);
  EXPECT_TRUE(shows(next));
  EXPECT_EQ(Head(next).playerHealthImage->fillAmount(), 1);
  EXPECT_TRUE(shows(robot));
}

// A head reads its role's parts afresh whenever they may have changed: over a seeded walk of hits,
// heals, energy, moves and turns, its role and display are pointed elsewhere and back, unrelated
// objects go, and its role's weapons, health and visibility are destroyed at once or at the end of
// a frame and the role itself goes; after each frame every head shows what a fresh read of its role
// gives.
TEST_F(HudPlay, AHeadShowsItsRolesPartsAfreshWhateverIsRepointedOrDestroyed) {
  match::Role* a = w.Create(0, RoleWorld::Data(50, "BotA", 2, true), {16, 0, 10});
  match::Role* b = w.Create(0, RoleWorld::Data(51, "BotB", 2, true), {12, 0, 16});
  ASSERT_TRUE(a && b);
  Frames(2);
  engine::Node* headA = a->node().Find("HeadUI");
  engine::Node* headB = b->node().Find("HeadUI");
  ASSERT_TRUE(headA && headB);
  std::vector<engine::Ref<hud::RoleUI>> uis{engine::Ref<hud::RoleUI>(&Head(role)), engine::Ref<hud::RoleUI>(&Head(a)),
                                            engine::Ref<hud::RoleUI>(&Head(b))};
  hud::RoleUI& moved = Head(a);  // the head whose references the walk points elsewhere
  const engine::Quaternion facing = engine::Quaternion::Euler(60, 0, 0);
  auto shows = [&](hud::RoleUI& ui) -> testing::AssertionResult {
    match::Role* r = ui.role.get();
    if (!r) return testing::AssertionSuccess();
    const std::string who = ui.node().parent()->name() + " for " + r->node().name();
    if (match::RoleHealth* h = r->health()) {
      const float hp = ui.playerHealthImage->fillAmount(), bp = ui.playerShieldImage->fillAmount();
      if (hp != std::clamp(h->HPPercent(), 0.f, 1.f) || bp != std::clamp(h->BPPercent(), 0.f, 1.f))
        return testing::AssertionFailure() << who << " shows " << hp << "/" << bp << " for " << h->HPPercent() << "/"
                                           << h->BPPercent();
    }
    if (combat::WeaponManager* wm = r->weaponManager()) {
      engine::Image* e = ui.energyBarImage.get();
      const engine::Color want = wm->BulletCount() > 0 ? r->config()->weaponEnergyColor : r->config()->weaponEnergyNotEnoughColor;
      if (e->fillAmount() != std::clamp(wm->Energy(), 0.f, 1.f) || !(e->color == want))
        return testing::AssertionFailure() << who << " shows energy " << e->fillAmount() << " for " << wm->Energy();
    }
    const bool seen = foundation::EntityExtersion::IsRenderVisible(r->entity());
    if (ui.headCanvas->enabled() != seen || ui.campCircle->activeSelf() != seen)
      return testing::AssertionFailure() << who << " shown " << ui.headCanvas->enabled() << " while seen " << seen;
    if (engine::Node* head = ui.headUI.get(); head && engine::Quaternion::Angle(head->rotation(), facing) >= 0.1f)
      return testing::AssertionFailure() << who << ": its display " << head->name() << " does not face the camera";
    return testing::AssertionSuccess();
  };

  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto unit = [&] { return static_cast<float>(rng() % 1000) / 999.f; };
  engine::Node* grass = nullptr;
  for (int frame = 0; frame < 240; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    {
      engine::Context::Scope scope(ctx());
      std::vector<match::Role*> live{role, a};
      if (b) live.push_back(b);
      match::Role* r = live[static_cast<size_t>(pick(static_cast<int>(live.size())))];
      switch (pick(12)) {
        case 0: if (auto* h = r->health()) h->SetHP(100 * unit()); break;
        case 1: if (auto* h = r->health()) h->SetBP(50 * unit()); break;
        case 2: if (auto* wm = r->weaponManager()) wm->SetEnergy(unit()); break;
        case 3: r->node().SetRotation(engine::Quaternion::Euler(0, 360 * unit(), 0)); break;
        case 4: moved.role = engine::Ref<match::Role>(r); break;
        case 5: {
          // Another display, turned away: the head turns it once pointed at it.
          engine::Node* other = pick(2) ? headB : headA;
          if (b || other == headA) {
            other->SetLocalRotation(engine::Quaternion::Euler(0, 0, 40));
            moved.headUI = engine::Ref<engine::Node>(pick(3) ? other : nullptr);
          }
          break;
        }
        case 6: {
          engine::Node* gone = ctx().CreateNode("Gone");
          if (pick(2)) ctx().DestroyImmediate(gone); else ctx().Destroy(gone);
          break;
        }
        case 7:
          if (!grass) {
            grass = ctx().CreateNode("Grass");
            grass->SetLayer(ctx().layers().NameToLayer("Grass"));
            auto& c = grass->AddComponent<engine::SphereCollider>();
            c.SetRadius(1);
            c.SetIsTrigger(true);
          }
          grass->SetPosition(pick(2) ? r->node().position() : Vector3(30, 0, 30));
          break;
        default: break;
      }
      // The awkward ones, at fixed frames: parts destroyed at once and at the end of a frame
      // while a head reads them, then the role itself.
      if (frame == 60) moved.role = engine::Ref<match::Role>(b);
      if (frame == 61 && b) ctx().DestroyImmediate(b->weaponManager());
      if (frame == 100 && b) ctx().Destroy(b->health());
      if (frame == 140) moved.role = engine::Ref<match::Role>(a);
      if (frame == 141) ctx().DestroyImmediate(a->health());
      if (frame == 180 && b) {
        moved.role = engine::Ref<match::Role>(b);
        moved.headUI = engine::Ref<engine::Node>(headA);
        ctx().Destroy(&b->node());
        b = nullptr;
        headB = nullptr;
      }
      // The visibility its head reads the sight by goes: the role is seen by no one then.
      if (frame == 200) ctx().Destroy(a->visibility());
    }
    Frames(1);
    for (auto& ui : uis) {
      if (hud::RoleUI* u = ui.get()) {
        ASSERT_TRUE(shows(*u));
      }
    }
    if (frame == 180) {
      EXPECT_FALSE(uis[2]) << "the destroyed role's head went with it";
      EXPECT_FALSE(moved.role) << "the moved head's role went";
    }
  }
}

// Every map shows a role's icon by the local side's sight, asked again at each refresh: an enemy
// going into grass is hidden on the shown and on the hidden map alike, and shown again once the
// grass is gone, while one in the open stays shown.
TEST_F(HudPlay, RoleIconsOnEveryMapHideAndShowWithTheLocalSidesSight) {
  std::vector<hud::MinimapRange*> ranges;
  {
    engine::Context::Scope scope(ctx());
    engine::Node* root = ctx().CreateNode("Maps");
    root->SetActive(false);
    for (const char* name : {"Corner", "Large"}) {
      engine::Node* n = ctx().CreateNode(name, root);
      auto& rt = n->AddComponent<engine::RectTransform>();
      rt.SetSizeDelta({300, 300});
      auto& range = n->AddComponent<hud::MinimapRange>();
      range.bindRT = engine::Ref<engine::RectTransform>(&rt);
      ranges.push_back(&range);
    }
    root->AddComponent<hud::MinimapRangeManager>().ranges = {engine::Ref<hud::MinimapRange>(ranges[0]),
                                                             engine::Ref<hud::MinimapRange>(ranges[1])};
    root->SetActive(true);
    ranges[1]->node().SetActive(false);  // the large map, closed
  }
  match::Role* open = w.Create(0, RoleWorld::Data(50, "Bot", 2, true), {16, 0, 10});
  match::Role* hider = w.Create(0, RoleWorld::Data(51, "Bot2", 2, true), {10, 0, 16});
  ASSERT_TRUE(open && hider);
  auto iconOf = [&](hud::MinimapRange* range, match::Role* r) -> engine::Image* {
    const int i = range->FindItemIndex(r->node().GetComponent<hud::MinimapBinder>());
    auto* item = i < 0 ? nullptr : dynamic_cast<hud::RoleMinimapRangeItem*>(range->items[static_cast<size_t>(i)].get());
    return item ? item->icon.get() : nullptr;
  };
  // Two refreshes' worth of frames, the maps agreeing in each; then the icons' state.
  auto settle = [&] {
    for (int f = 0; f < 12; ++f) {
      Frames(1);
      for (match::Role* r : {open, hider}) {
        engine::Image* a = iconOf(ranges[0], r);
        engine::Image* b = iconOf(ranges[1], r);
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->enabled(), b->enabled()) << r->node().name() << " frame " << f;
      }
    }
  };
  settle();
  EXPECT_TRUE(iconOf(ranges[0], open)->enabled());
  EXPECT_TRUE(iconOf(ranges[0], hider)->enabled()) << "both start in the open";

  engine::Node* grass = nullptr;
  {
    engine::Context::Scope scope(ctx());
    grass = ctx().CreateNode("Grass");
    grass->SetLayer(ctx().layers().NameToLayer("Grass"));
    grass->SetPosition(hider->node().position());
    auto& c = grass->AddComponent<engine::SphereCollider>();
    c.SetRadius(1);
    c.SetIsTrigger(true);
  }
  settle();
  for (hud::MinimapRange* range : ranges) {
    EXPECT_FALSE(iconOf(range, hider)->enabled()) << range->node().name() << ": hidden in the grass";
    EXPECT_TRUE(iconOf(range, open)->enabled()) << range->node().name();
  }
  {
    engine::Context::Scope scope(ctx());
    ctx().Destroy(grass);
  }
  settle();
  for (hud::MinimapRange* range : ranges) EXPECT_TRUE(iconOf(range, hider)->enabled()) << range->node().name() << ": out again";
}

TEST_F(HudPlay, TheGridBackgroundIsTheNearestOneForGridCountsOutsideItsSprites) {
  hud::RoleUI& head = Head(role);
  head.backGroudSprites = {"grid1", "grid2", "grid3"};
  struct Case {
    int grids;
    const char* sprite;
    bool warned;
  };
  const Case cases[] = {{1, "grid1", false}, {3, "grid3", false}, {5, "grid3", true}, {0, "grid1", true}, {-2, "grid1", true}};
  engine::Context::Scope scope(ctx());
  for (const Case& k : cases) {
    int before = ctx().logger().Count(engine::LogType::Warning);
    head.SetEnergyGrids(k.grids);
    EXPECT_EQ(head.backGroud->sprite, k.sprite) << k.grids;
    EXPECT_EQ(ctx().logger().Count(engine::LogType::Warning) - before, k.warned ? 1 : 0) << k.grids;
  }
}

TEST_F(HudPlay, ABuiltPieceTakesItsSidesOutlineColour) {
  engine::Context::Scope scope(ctx());
  const world::ItemConfig* config = world::ItemConfig::Instance(&ctx());
  ASSERT_TRUE(config);
  engine::Node* piece = ctx().Instantiate("Pieces/WoodBox", {20, 0, 20});
  ASSERT_TRUE(piece);
  auto* line = piece->Find("Outline")->GetComponent<engine::LineRenderer>();
  Frames(1);
  EXPECT_EQ(line->startColor, config->enemyColor) << "a level's own piece";
  EXPECT_FALSE(piece->Find("HeadUI/Health")->activeSelf()) << "no bar before damage or a build";
  // Built by the local role's side: the ally colour at the start of the build.
  piece->GetComponent<foundation::Entity>()->TeamId = role->entity()->TeamId;
  piece->GetComponent<world::SceneObjectBase>()->StartBuild(role->entity());
  EXPECT_EQ(line->startColor, config->allyColor);
  EXPECT_EQ(line->endColor, config->allyColor);
  EXPECT_TRUE(piece->Find("HeadUI/Health")->activeSelf()) << "the bar shows while it builds";
}

TEST_F(HudPlay, TheFeedOfTheHudKeepsFourLinesAndMovesARepeatToTheNewest) {
  engine::Context::Scope scope(ctx());
  hud::MessageList* feed = hud::MessageList::Instance();
  ASSERT_TRUE(feed);
  for (const char* t : {"一", "二", "三", "四"}) hud::MessageList::Info(t, 10);
  hud::MessageList::Warning("二", 10);  // a repeat: moves, nothing else goes
  ASSERT_EQ(feed->lines().size(), 4u);
  EXPECT_EQ(feed->lines()[0].text, "一");
  EXPECT_EQ(feed->lines()[3].text, "二");
  EXPECT_EQ(feed->lines()[3].color, feed->warningColor);
  hud::MessageList::Info("五", 10);  // a fifth: the oldest goes
  ASSERT_EQ(feed->lines().size(), 4u);
  EXPECT_EQ(feed->lines()[0].text, "三");
  EXPECT_EQ(feed->node().childCount(), 4u);
}

// A fake match coordinator that says the match runs.
struct RunningMatch : foundation::IGameManager {
  bool IsStart() const override { return true; }
  bool IsForceEndByUser() const override { return false; }
};

TEST_F(HudPlay, TheKillFeedNamesKillerAndVictimWhileTheMatchRuns) {
  engine::Node* feed = hudNode->Find("KillFeed");
  match::Role* robot = w.Create(0, RoleWorld::Data(50, "Bot", 2, true), {20, 0, 20});
  ASSERT_TRUE(robot);
  {
    engine::Context::Scope scope(ctx());
    robot->health()->Deadth(role, "Me", nullptr);  // no match running: no line
  }
  w.Step(0.1f);
  EXPECT_EQ(feed->childCount(), 0u);
  RunningMatch gm;
  engine::Provide<foundation::IGameManager>(ctx(), &gm);
  match::Role* other = w.Create(0, RoleWorld::Data(51, "Bot2", 2, true), {22, 0, 20});
  {
    engine::Context::Scope scope(ctx());
    other->health()->Deadth(role, "Me", nullptr);
  }
  w.Step(0.1f);
  ASSERT_EQ(feed->childCount(), 1u);
  EXPECT_EQ(feed->Find("KillTipItem/Killer")->GetComponent<engine::Text>()->text, "Me");
  w.Step(3);
  EXPECT_EQ(feed->childCount(), 0u);
  engine::Unprovide<foundation::IGameManager>(ctx(), &gm);
}

TEST_F(HudPlay, TheReadingBarShowsWhileASkillChargesUp) {
  engine::Node* bar = hudNode->Find("Reading/Bar");
  EXPECT_FALSE(bar->activeSelf());
  combat::SkillInfo charge;
  charge.id = 92;
  charge.readingTime = 1;
  {
    engine::Context::Scope scope(ctx());
    role->caster()->Cast(charge.CreateSkill(&role->node()));
  }
  EXPECT_TRUE(bar->activeSelf());
  // Moves wait 0.8 s after the charge-up started.
  Vector3 before = role->node().position();
  input().KeyDown(engine::KeyCode::D);
  w.Step(0.5f);
  EXPECT_LT(role->node().position().x - before.x, 0.05f);
  EXPECT_EQ(hudNode->Find("Reading/Bar/Text")->GetComponent<engine::Text>()->text, "读条中(可被移动打断)");
  w.Step(0.7f);
  EXPECT_FALSE(bar->activeSelf());
  EXPECT_GT(role->node().position().x - before.x, 0.3f);
  input().KeyUp(engine::KeyCode::D);
}

TEST_F(HudPlay, TheSlowNetworkSignFollowsTheRoundTrip) {
  auto* sign = hudNode->GetComponent<hud::NetworkSlowNotifier>();
  ctx().Service<foundation::GameManagerEvents>().GameJoinSucced.Raise(nullptr);
  w.Step(3);
  EXPECT_FALSE(sign->isShown());
  auto& sim = w.room(0).networkSimulation();
  sim.settings().outgoingLag = 200;
  sim.settings().incomingLag = 200;
  sim.SetEnabled(true);
  ASSERT_TRUE(w.Until([&] { return sign->isShown(); }, 15));
  EXPECT_GT(w.room(0).roundTripTimeMs(), 250);
  sim.SetEnabled(false);
  ASSERT_TRUE(w.Until([&] { return !sign->isShown(); }, 30));
  EXPECT_LE(w.room(0).roundTripTimeMs(), 250);
}

// Two clients whose players share team 1, and a robot of team 2 on the master: a quick message
// shows its bubble over the sender's role on every client of the team, pointing at the
// teammate, and goes when its animation ends; an enemy's message shows nothing.
TEST(HudQuickMessages, ATeammatesMessageShowsItsBubblePointingAtTheTeammate) {
  RunningMatch running;  // outlives the clients
  RoleWorld w(2);
  std::vector<match::PlayerMessageManager*> managers;
  for (int i = 0; i < 2; ++i) {
    engine::Context::Scope scope(w.ctx(i));
    engine::Provide<foundation::IGameManager>(w.ctx(i), &running);
    engine::Node* n = w.ctx(i).CreateNode("Messages");
    n->AddComponent<engine::room::RoomView>().SetSceneViewId(3);
    managers.push_back(&n->AddComponent<match::PlayerMessageManager>());
    auto& tm = w.ctx(i).CreateNode("Teams")->AddComponent<match::TeamManager>();
    match::Team* mine = tm.AddTeam(1, true);
    // The roster names the human players as the room knows them.
    mine->Add(RoleWorld::UserId(0), w.room(0).nickname());
    mine->Add(RoleWorld::UserId(1), w.room(1).nickname());
    tm.AddTeam(2, false)->Add(900, "Robo", true);
  }
  ASSERT_TRUE(w.JoinAll());
  match::Role* ann = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Ann", 1), {10, 0, 20});
  match::Role* bob = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Bob", 1), {10, 0, 10});
  match::Role* robo = w.Create(0, RoleWorld::Data(900, "Robo", 2, true), {30, 0, 30});
  ASSERT_TRUE(ann && bob && robo);
  // The roster's players own their roles, as the team manager's set-up links them.
  for (int i = 0; i < 2; ++i)
    for (match::Role* r : {ann, bob, robo})
      match::TeamManager::Instance(&w.ctx(i))->GetPlayer(r->Id)->role = engine::Ref<match::Role>(w.RoleOf(i, r->view()->viewId()));
  w.Step(0.2f);
  auto head = [&](int client, match::Role* r) {
    match::Role* copy = w.RoleOf(client, r->view()->viewId());
    return copy->node().Find("HeadUI")->GetComponent<hud::RoleUI>();
  };
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(head(i, bob)->isMessageShown()) << "hidden at the start";

  {
    engine::Context::Scope scope(w.ctx(1));
    managers[1]->SendMessage(match::PlayerMessage::Type::ThereAreItems, match::PlayerMessage::Destination::Ally);
  }
  {
    engine::Context::Scope scope(w.ctx(0));
    managers[0]->SendMessage(900, match::PlayerMessage::Type::Retreat, match::PlayerMessage::Destination::EveryOne);
  }
  w.Step(0.3f);
  for (int i = 0; i < 2; ++i) {
    hud::RoleUI* b = head(i, bob);
    ASSERT_TRUE(b->isMessageShown()) << "client " << i;
    EXPECT_EQ(b->playerMessageAnimation->state()->GetCurrent(0)->animationName(), "thereAreItems");
    // Ann stands straight up the screen from Bob: 270 degrees from the world's left.
    float z = b->playerMessageBone->node().localEulerAngles().z;
    EXPECT_NEAR(std::fmod(z + 360, 360), 270, 0.5f) << "client " << i;
    EXPECT_FALSE(head(i, ann)->isMessageShown());
    EXPECT_FALSE(head(i, robo)->isMessageShown()) << "an enemy's message";
  }
  w.Step(2);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(head(i, bob)->isMessageShown()) << "gone after its animation";
}

}  // namespace

namespace {

// The screen rectangle of a node's RectTransform.
engine::Rect ScreenRect(engine::Node& n) {
  engine::Vector3 c[4];
  n.GetComponent<engine::RectTransform>()->GetWorldCorners(c);
  return {c[0].x, c[0].y, c[2].x - c[0].x, c[2].y - c[0].y};
}

// The match HUD's bars are bound to the role while they may be hidden (woken, then hidden by the
// loading and waiting screens): once shown, each bar holds one view per slot, side by side along
// the bar, not piled at the screen's corner.
TEST_F(HudPlay, BarsBoundWhileHiddenShowTheirSlotsAlongTheBar) {
  engine::Context::Scope scope(ctx());
  hudNode->SetActive(false);
  Frames(1);
  for (const char* name : {"WeaponBar", "ItemBar"}) {
    auto* bar = hudNode->Find(name)->GetComponent<hud::InventoryViewBase>();
    bar->UnBind();
    bar->Bind(&role->node());
  }
  Frames(1);
  hudNode->SetActive(true);
  Frames(2);
  for (const char* name : {"WeaponBar", "ItemBar"}) {
    SCOPED_TRACE(name);
    engine::Node* bar = hudNode->Find(name);
    const int capacity = bar->GetComponent<hud::InventoryViewBase>()->Inventory()->Capacity();
    ASSERT_EQ(static_cast<int>(bar->childCount()), capacity);
    const engine::Rect b = ScreenRect(*bar);
    float lastX = -1e9f;
    for (size_t i = 0; i < bar->childCount(); ++i) {
      const engine::Rect v = ScreenRect(*bar->child(i));
      EXPECT_GT(v.x, lastX) << "slot " << i;
      lastX = v.x;
      EXPECT_GE(v.x + v.width, b.x) << "slot " << i;
      EXPECT_LE(v.x, b.x + b.width) << "slot " << i;
      EXPECT_GE(v.y, b.y - 1) << "slot " << i;
      EXPECT_LE(v.y + v.height, b.y + b.height + 1) << "slot " << i;
    }
  }
}

}  // namespace

namespace {

// What a slot view shows: which of its parts are up, the icon's colour and picture, the count.
struct SlotLook {
  std::vector<bool> parts;
  engine::Color icon;
  std::string sprite, count;
  bool selected;
  bool operator==(const SlotLook&) const = default;
};

SlotLook LookOf(const hud::ItemView& v) {
  SlotLook l{};
  for (size_t i = 0; i < v.node().childCount(); ++i) l.parts.push_back(v.node().child(i)->activeSelf());
  if (auto* i = v.iconImage.get()) {
    l.icon = i->color;
    l.sprite = i->sprite;
  }
  if (auto* t = v.countText.get()) l.count = t->text;
  l.selected = v.IsSelected();
  return l;
}

// The slot views of a bar outlive an unbind, hidden, and the next bind takes them up again: a role
// bound again finds each one where a view made anew would stand, showing what it would show (the
// grey of a caster switched off while bound included), and greyed again as the caster changes.
TEST_F(HudPlay, ABarBoundAgainShowsItsSlotsAsIfMadeAnew) {
  engine::Context::Scope scope(ctx());
  auto& lrc = hud::LocalRoleController::Of(ctx());
  auto* bar = hudNode->Find("WeaponBar")->GetComponent<hud::InventoryViewBase>();
  ASSERT_TRUE(lrc.IsBind());
  const size_t capacity = static_cast<size_t>(bar->Inventory()->Capacity());
  ASSERT_EQ(bar->Items().size(), capacity);
  std::vector<SlotLook> fresh;
  for (const auto& v : bar->Items()) fresh.push_back(LookOf(*v));
  role->caster()->SetIsEnabled(false);
  for (const auto& v : bar->Items()) EXPECT_EQ(v->iconImage->color, engine::Color(0.5f, 0.5f, 0.5f, 1));
  bar->Items()[0]->OnDrag({600, 500});  // let go mid-drag

  lrc.Unbind();
  Frames(1);
  EXPECT_TRUE(bar->Items().empty());
  ASSERT_EQ(bar->node().childCount(), capacity);
  for (size_t i = 0; i < capacity; ++i) EXPECT_FALSE(bar->node().child(i)->activeSelf()) << "slot " << i;

  lrc.Bind(&role->node());
  Frames(1);
  ASSERT_EQ(bar->Items().size(), capacity);
  EXPECT_EQ(bar->node().childCount(), capacity) << "no view made anew";
  for (size_t i = 0; i < capacity; ++i) {
    SCOPED_TRACE(i);
    const hud::ItemView& v = *bar->Items()[i];
    EXPECT_EQ(&v.node(), bar->node().child(i));
    EXPECT_TRUE(v.node().activeSelf());
    EXPECT_EQ(v.SlotId(), static_cast<int>(i));
    EXPECT_EQ(v.rectTransform->anchoredPosition(), Vector2(static_cast<float>(i) * bar->slotSpacing, 0));
    EXPECT_EQ(LookOf(v), fresh[i]);
  }
  role->caster()->SetIsEnabled(true);
  role->caster()->SetIsEnabled(false);
  for (const auto& v : bar->Items()) EXPECT_EQ(v->iconImage->color, engine::Color(0.5f, 0.5f, 0.5f, 1));
}

}  // namespace
