// The match camera, feed, full-screen message, confirmation dialog and minimap as earlier
// modules reach them: installed while they live, none otherwise.
#include <gtest/gtest.h>

#include "foundation/contracts/match.h"

#include <cmath>

#include "engine/core/context.h"
#include "engine/render/camera.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "hud/camera/camera_manager.h"
#include "hud/dialogs/confirm_dialog.h"
#include "hud/dialogs/full_screen_message.h"
#include "hud/feed/message_list.h"
#include "hud/minimap/minimap.h"

using engine::Context;
using engine::Provided;

namespace {
// Every test builds its own context from these options, so it starts with no service or instance
// left over from another test.
Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}
}  // namespace

TEST(HudServices, CameraManagerIsTheMatchCameraWhileItLives) {
  Context ctx(Quiet());
  // The scope makes ctx the current context, which calls without a context argument, such as
  // CameraManager::Instance(), rely on.
  Context::Scope scope(ctx);
  EXPECT_EQ(Provided<foundation::ICameraManager>(&ctx), nullptr);
  engine::Node* n = ctx.CreateNode("Camera");
  // The node stays inactive until its tilt, camera and view size are set, so the manager comes
  // alive on a finished rig.
  n->SetActive(false);
  n->SetRotation(engine::Quaternion::Euler(30, 0, 0));
  auto& cam = n->AddComponent<engine::Camera>();
  cam.orthographicSize = 4;
  auto& cm = n->AddComponent<hud::CameraManager>();
  n->SetActive(true);
  ASSERT_EQ(Provided<foundation::ICameraManager>(&ctx), &cm);
  EXPECT_EQ(hud::CameraManager::Instance(), &cm);
  EXPECT_EQ(cm.bindCamera(), &cam);
  // An orthographic size of 4 is a view 8 units high; tilted 30 degrees it covers 8 / sin(30°) =
  // 16 units of flat ground.
  EXPECT_NEAR(cm.Height(), 2 * 4 / std::sin(30 * engine::mathf::kDeg2Rad), 1e-3f);

  cm.bindOffset = {1, 15, -8};
  cm.Bind({10, 3, 20});
  // x and z are target plus offset (10 + 1, 20 - 8), but the height is the offset's 15 alone: the
  // target's 3 is not added, which would give 18.
  EXPECT_EQ(n->position(), engine::Vector3(11, 15, 12));

  int changes = 0;
  engine::Node* a = ctx.CreateNode("a");
  hud::CameraManager::BinderChangged().Subscribe([&](engine::Node* from, engine::Node* to) {
    ++changes;
    EXPECT_EQ(to, a);
    EXPECT_EQ(from, nullptr);
  });
  cm.SetBinder(a);
  cm.SetBinder(a);  // the same node again: no event
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(cm.Binder(), a);

  cm.Shake(0.5f, 0.2f, 3);
  EXPECT_TRUE(cm.isShaking());
  // The third argument comes back as an angular speed: 3 turns a second are 3 * 2π, about 18.85
  // radians.
  EXPECT_FLOAT_EQ(cm.shakeSpeed(), 3 * 2 * engine::mathf::kPi);
  // The direction is at most a unit vector; the extra 0.0001 allows for rounding.
  EXPECT_LE(cm.shakeDir().magnitude(), 1.0001f);
  EXPECT_EQ(cm.shakeTime(), 0) << "elapsed";
  EXPECT_EQ(cm.shakeTotalTime(), 0.5f);

  // A second rig is the one from its creation; destroying either rig leaves none.
  engine::Node* n2 = ctx.CreateNode("Camera2");
  n2->AddComponent<engine::Camera>();
  auto& cm2 = n2->AddComponent<hud::CameraManager>();
  EXPECT_EQ(hud::CameraManager::Instance(), &cm2);
  EXPECT_EQ(Provided<foundation::ICameraManager>(&ctx), &cm2);
  // No step runs before the check, so the instance must be cleared within Destroy itself. The
  // first rig is still alive but does not take over again.
  ctx.Destroy(n2);
  EXPECT_EQ(hud::CameraManager::Instance(), nullptr);
  n2 = ctx.CreateNode("Camera3");
  n2->AddComponent<engine::Camera>();
  n2->AddComponent<hud::CameraManager>();
  ctx.Destroy(n2);

  ctx.Destroy(n);
  EXPECT_EQ(Provided<foundation::ICameraManager>(&ctx), nullptr);
  EXPECT_EQ(hud::CameraManager::Instance(), nullptr);
}

TEST(HudServices, FeedLinesLastTheirTime) {
  Context ctx(Quiet());
  Context::Scope scope(ctx);
  hud::MessageList::Info("nobody listens");  // no feed: nothing
  auto& feed = ctx.CreateNode("Feed")->AddComponent<hud::MessageList>();
  // A time of 0 asks for 0.2 s a character plus 1 s. The four characters give 1.8 s; counting
  // their 12 UTF-8 bytes would give 3.4 s.
  EXPECT_FLOAT_EQ(hud::MessageList::DisplayTime("四个汉字", 0), 0.2f * 4 + 1);
  // A positive time is taken as it is, in place of the 1.2 s the text's length would give.
  EXPECT_FLOAT_EQ(hud::MessageList::DisplayTime("x", 3), 3);
  hud::MessageList::Info("ab", 0);       // 1.4 s
  Provided<foundation::IMessageList>()->Warning("w", 0.5f);
  hud::MessageList::ShowText(hud::MessageList::MessageType::Warning, "st", 3);
  ASSERT_EQ(feed.lines().size(), 3u);
  EXPECT_EQ(feed.lines()[1].color, feed.warningColor);
  EXPECT_EQ(feed.lines()[2].color, feed.warningColor);
  // Only the 0.5 s line has run out; those of 1.4 s and 3 s remain. Each wait in this test
  // overshoots by at least 0.1 s, so rounding in the summed steps cannot decide the result.
  for (int i = 0; i < 36; ++i) ctx.Step(1.0f / 60);  // 0.6 s
  EXPECT_EQ(feed.lines().size(), 2u);
  // 1.6 s in all, past the 1.4 s of "ab".
  for (int i = 0; i < 60; ++i) ctx.Step(1.0f / 60);
  ASSERT_EQ(feed.lines().size(), 1u);
  EXPECT_EQ(feed.lines()[0].text, "st");
  // 3.1 s in all, past the 3 s of the last line.
  for (int i = 0; i < 90; ++i) ctx.Step(1.0f / 60);
  EXPECT_TRUE(feed.lines().empty());
  EXPECT_TRUE(feed.updateIdle()) << "no line left to time";
  // A line shown after the feed emptied still goes in its time.
  hud::MessageList::Info("again", 0.5f);
  // Showing a line must wake the idle feed at once; if its update stayed idle, nothing would time
  // the line out.
  EXPECT_FALSE(feed.updateIdle());
  for (int i = 0; i < 36; ++i) ctx.Step(1.0f / 60);
  EXPECT_TRUE(feed.lines().empty());
}

TEST(HudServices, DialogsArePersistentSingletons) {
  Context ctx(Quiet());
  Context::Scope scope(ctx);
  auto& dlg = ctx.CreateNode("Confirm")->AddComponent<hud::ConfirmDialog>();
  engine::Node* dup = ctx.CreateNode("Confirm2");
  dup->AddComponent<hud::ConfirmDialog>();
  // After a step the later dialog's node is gone and the first keeps the instance, the reverse of
  // the camera rigs, where the newest takes over.
  ctx.Step(0.016f);
  EXPECT_EQ(hud::ConfirmDialog::Instance(), &dlg);
  EXPECT_EQ(ctx.FindNode("Confirm2"), nullptr);
  EXPECT_FALSE(dlg.isShown());

  int confirmed = 0;
  Provided<foundation::IConfirmDialog>()->Show("确定?", [&] { ++confirmed; });
  EXPECT_TRUE(dlg.isShown());
  ASSERT_TRUE(dlg.tipText.get());
  EXPECT_EQ(dlg.tipText->text, "确定?");
  EXPECT_TRUE(dlg.clickYesAction && dlg.clickNoAction) << "the one-action form gets a do-nothing No";
  dlg.ClickNo();
  EXPECT_FALSE(dlg.isShown());
  EXPECT_EQ(confirmed, 0);
  dlg.Show("确定?", [&] { ++confirmed; });
  dlg.ClickYes();
  EXPECT_EQ(confirmed, 1);
  EXPECT_FALSE(dlg.isShown());
  // A null action is allowed: Yes then just closes the dialog.
  dlg.Show("no action", nullptr);
  dlg.ClickYes();
  EXPECT_FALSE(dlg.isShown());
  // Match loading hides an open question without running its action.
  dlg.Show("确定?", [&] { ++confirmed; });
  // The dialog hears this through the context's shared events service, with no direct call. The
  // count stays at the 1 left by the earlier Yes.
  ctx.Service<foundation::GameManagerEvents>().GameLoadingStarted.Raise(nullptr);
  EXPECT_FALSE(dlg.isShown());
  EXPECT_EQ(confirmed, 1);

  auto& msg = ctx.CreateNode("FullScreen")->AddComponent<hud::FullScreenMessage>();
  Provided<foundation::IFullScreenMessage>()->Show("与游戏断开连接", 1);
  EXPECT_TRUE(msg.isShown());
  EXPECT_EQ(msg.text(), "与游戏断开连接");
  // Both survive a scene load.
  ctx.scenes().Register("Other", [](Context&, engine::Scene&) {});
  ASSERT_TRUE(ctx.scenes().LoadScene("Other"));
  EXPECT_EQ(hud::FullScreenMessage::Instance(), &msg);
  // 70 steps are about 1.17 s, past the message's 1 s, so its timer still runs after the scene
  // change.
  for (int i = 0; i < 70; ++i) ctx.Step(1.0f / 60);
  EXPECT_FALSE(msg.isShown());
  EXPECT_EQ(hud::ConfirmDialog::Instance(), &dlg);
}

TEST(HudServices, MinimapViews) {
  Context ctx(Quiet());
  Context::Scope scope(ctx);
  EXPECT_EQ(Provided<foundation::IMinimap>(), nullptr);
  auto& map = ctx.CreateNode("Minimap")->AddComponent<hud::Minimap>();
  auto* m = Provided<foundation::IMinimap>();
  // Calls go through the interface and the checks read the component, so both must be the same
  // object.
  ASSERT_EQ(m, &map);
  int center = 0, rightup = 0;
  m->CenterShowed().Subscribe([&] { ++center; });
  m->RightupShowed().Subscribe([&] { ++rightup; });
  m->ShowCenter();
  EXPECT_TRUE(map.fullMapShown());
  EXPECT_FALSE(map.cornerMapShown());
  // The corner map replaces the full one: showing either hides the other, and each raises its own
  // event once.
  m->ShowRightup();
  EXPECT_FALSE(map.fullMapShown());
  EXPECT_TRUE(map.cornerMapShown());
  EXPECT_EQ(center, 1);
  EXPECT_EQ(rightup, 1);
  // The radar has its own switch, turned on and off here without a check on the two maps.
  m->ShowRadar();
  EXPECT_TRUE(map.radarShown());
  m->HideRader();
  EXPECT_FALSE(map.radarShown());
  m->HideAll();
  EXPECT_FALSE(map.fullMapShown() || map.cornerMapShown());
}

TEST(HudServices, DialogPanelsFollowShowAndTheirButtons) {
  Context ctx(Quiet());
  Context::Scope scope(ctx);
  auto& dlg = ctx.CreateNode("Confirm")->AddComponent<hud::ConfirmDialog>();
  ASSERT_NE(dlg.panel(), nullptr);
  // Only the panel starts inactive; the component's own node stays active.
  EXPECT_FALSE(dlg.panel()->activeSelf());
  int confirmed = 0;
  dlg.Show("注册成功,即将登入游戏", [&] { ++confirmed; });
  // activeInHierarchy also needs every parent to be active, so this proves more than the panel's
  // own flag.
  EXPECT_TRUE(dlg.panel()->activeInHierarchy());
  EXPECT_EQ(dlg.panel()->Find("Panel/Text")->GetComponent<engine::Text>()->text, "注册成功,即将登入游戏");
  // Pressing the real button tests its wiring to the dialog, which calling ClickNo directly would
  // bypass.
  dlg.noButton()->Press();
  EXPECT_FALSE(dlg.panel()->activeSelf());
  EXPECT_EQ(confirmed, 0);
  dlg.Show("again", [&] { ++confirmed; });
  dlg.yesButton()->Press();
  EXPECT_EQ(confirmed, 1);
  EXPECT_FALSE(dlg.panel()->activeSelf());

  auto& msg = ctx.CreateNode("FullScreen")->AddComponent<hud::FullScreenMessage>();
  EXPECT_FALSE(msg.panel()->activeSelf());
  msg.Show("错误: 加载游戏超时", 5);
  EXPECT_TRUE(msg.panel()->activeInHierarchy());
  // No step has run, so the panel closes because of Hide and not because the 5 s ended.
  msg.Hide();
  EXPECT_FALSE(msg.panel()->activeSelf());
}
