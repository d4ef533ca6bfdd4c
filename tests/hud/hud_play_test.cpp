// The match HUD on the whole-match harness: the data-built HUD binds to the local role, its move
// stick and WASD move the role, its weapon stick aims, cancels and fires once per release (also
// after a re-bind), the camera follows, zooms, shakes and spectates after death, pop-up numbers
// queue, the feed keeps four lines, and the slow-network sign follows the round trip.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "combat/skill/skill.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_info.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/input/input.h"
#include "engine/nav/navigation_world.h"
#include "engine/net/room_client.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"
#include "foundation/contracts/match.h"
#include "hud/binding/local_role_bindable.h"
#include "hud/camera/camera_controller.h"
#include "hud/camera/camera_manager.h"
#include "hud/controls/my_joystick.h"
#include "hud/controls/skill_joystick.h"
#include "hud/feed/message_list.h"
#include "hud/feed/network_slow_notifier.h"
#include "hud/world_ui/head_number.h"
#include "match/role/role.h"
#include "match/role/role_attr.h"
#include "match/role/role_extersion.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "match/role/role_movement.h"
#include "tests/match/role_world.h"

namespace {

using engine::Vector2;
using engine::Vector3;
using matchtest::RoleWorld;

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

TEST_F(HudPlay, TheFeedOfTheHudKeepsFourLinesAndMovesARepeatToTheNewest) {
  engine::Context::Scope scope(ctx());
  hud::MessageList* feed = hud::MessageList::Instance();
  ASSERT_TRUE(feed);
  for (const char* t : {"一", "二", "三", "四"}) hud::MessageList::ShowInfo(t, 10);
  hud::MessageList::ShowWarning("二", 10);  // a repeat: moves, nothing else goes
  ASSERT_EQ(feed->lines().size(), 4u);
  EXPECT_EQ(feed->lines()[0].text, "一");
  EXPECT_EQ(feed->lines()[3].text, "二");
  EXPECT_EQ(feed->lines()[3].color, feed->warningColor);
  hud::MessageList::ShowInfo("五", 10);  // a fifth: the oldest goes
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

}  // namespace
