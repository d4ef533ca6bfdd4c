// Developer tools that act on a room, played on the whole-match harness.
#include <gtest/gtest.h>

#include <algorithm>

#include "devtools/cheats/cheats.h"
#include "devtools/netsim/network_sim_dialog.h"
#include "devtools/netsim/network_sim_settings.h"
#include "devtools/panels/panels.h"
#include "devtools/roles/roles.h"
#include "engine/core/node.h"
#include "engine/input/input.h"
#include "engine/net/room_client.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "foundation/settings/game_states.h"
#include "hud/binding/local_role_bindable.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "tests/support/match_world.h"
#include "world/resources/build_res_manager.h"

namespace {

using testsupport::MatchWorld;

template <class T>
T& Widget(engine::Context& ctx, const char* name) {
  engine::Node* n = ctx.CreateNode(name);
  n->AddComponent<engine::RectTransform>();
  return n->AddComponent<T>();
}

// The widgets and the dialog of one test, as plain pointers that own nothing; the nodes belong to
// the client's context, so the MatchWorld must outlive them.
struct Dialog {
  devtools::NetworkSimDialog* dialog = nullptr;
  engine::Slider *lag = nullptr, *jitter = nullptr, *loss = nullptr;
  engine::Toggle* toggle = nullptr;
  engine::Text *lagText = nullptr, *jitterText = nullptr, *status = nullptr;
};

Dialog MakeDialog(engine::Context& ctx) {
  engine::Context::Scope scope(ctx);
  Dialog d;
  d.lag = &Widget<engine::Slider>(ctx, "Lag");
  d.jitter = &Widget<engine::Slider>(ctx, "Jitter");
  d.loss = &Widget<engine::Slider>(ctx, "Loss");
  d.toggle = &Widget<engine::Toggle>(ctx, "Toggle");
  d.lagText = &Widget<engine::Text>(ctx, "LagText");
  d.jitterText = &Widget<engine::Text>(ctx, "JitterText");
  d.status = &Widget<engine::Text>(ctx, "Status");
  engine::Node* n = ctx.CreateNode("NetworkSimDialog");
  // The node stays inactive while the component is added and its fields are filled, so the dialog
  // goes active with its widgets already in place.
  n->SetActive(false);
  auto& dialog = n->AddComponent<devtools::NetworkSimDialog>();
  dialog.incomingLagSlider = d.lag;
  dialog.incomingJitterSlider = d.jitter;
  dialog.incomingLossSlider = d.loss;
  dialog.toggle = d.toggle;
  dialog.incomingLagText = d.lagText;
  dialog.incomingJitterText = d.jitterText;
  dialog.statusText = d.status;
  n->SetActive(true);
  d.dialog = &dialog;
  return d;
}

TEST(NetworkSimDialog, ChangesTheRoomClientsMeasuredRoundTripOnlyWhileSwitchedOn) {
  MatchWorld w({.clients = 2, .seed = 3});
  ASSERT_TRUE(w.MatchAll());
  ASSERT_TRUE(w.JoinAll());
  engine::Context& ctx = w.client(0);
  // Set before the dialog exists, so the slider's starting value of 200 has to come from the
  // stored settings.
  devtools::NetworkSimSettings::Of(ctx).SetIncomingLag(200);  // as a launch option would
  Dialog d = MakeDialog(ctx);
  w.Step(2);
  // Its sliders start at the current lag and at zero, the switch off.
  EXPECT_EQ(d.lag->value(), 200);
  EXPECT_EQ(d.lag->maxValue(), 500);
  EXPECT_EQ(d.jitter->maxValue(), 100);
  EXPECT_EQ(d.loss->maxValue(), 10);
  EXPECT_FALSE(d.toggle->isOn());
  // Gives the measured round trip time to settle before it is taken as the baseline. Were the
  // stored 200 ms of lag already applied, the result could not stay under 120.
  w.Step(600);
  const int baseline = w.room(0).roundTripTimeMs();
  EXPECT_LT(baseline, 120) << "the lag applies only once switched on";
  EXPECT_EQ(d.status->text, "Rtt:" + std::to_string(baseline) + " +/- " + std::to_string(w.room(0).roundTripTimeVarianceMs()));

  {
    engine::Context::Scope scope(ctx);
    // The fraction shows that the value is cut, not rounded: 37.9 has to give 37 both in the label
    // and in the setting.
    d.jitter->SetValue(37.9f);
    d.loss->SetValue(10);
    d.toggle->SetIsOn(true);
  }
  EXPECT_EQ(d.jitterText->text, "抖动37ms");
  EXPECT_EQ(devtools::NetworkSimSettings::Of(ctx).IncomingJitter(), 37);
  EXPECT_TRUE(w.room(0).networkSimulation().enabled());
  // Loss is judged by the growth of this counter after the switch, not by its absolute value.
  const uint64_t lostBefore = w.room(0).networkSimulation().incoming().lost();
  w.Step(1500);
  const int lagged = w.room(0).roundTripTimeMs();
  // With 200 ms of incoming lag the round trip should grow by about 200; asking for 150 leaves
  // room for jitter and for the smoothing of the measurement.
  EXPECT_GT(lagged, baseline + 150) << "baseline " << baseline;
  EXPECT_GT(w.room(0).roundTripTimeVarianceMs(), 0);
  EXPECT_GT(w.room(0).networkSimulation().incoming().lost(), lostBefore);
  // The peer's link is its own.
  EXPECT_LT(w.room(1).roundTripTimeMs(), 120);

  {
    engine::Context::Scope scope(ctx);
    // The slider still writes its label here, and the switch goes off in the same scope, so the
    // later drop in round trip comes from both together.
    d.lag->SetValue(0);
    d.toggle->SetIsOn(false);
  }
  EXPECT_EQ(d.lagText->text, "延迟0ms");
  EXPECT_FALSE(w.room(0).networkSimulation().enabled());
  w.Step(1500);
  // Compared with the lagged value and not with the baseline, as the measured time may take a
  // while to come all the way down.
  EXPECT_LT(w.room(0).roundTripTimeMs(), lagged - 100);
}

// The local role made by a RoleInitializer, and the cheats bound to it.
struct RoleFixture {
  MatchWorld w{{.clients = 2, .seed = 5}};
  devtools::RoleInitializer* init = nullptr;
  devtools::LocalRoleKeyboardController* keys = nullptr;
  devtools::DebugButton* button = nullptr;
  // Matches and joins both clients first, then builds the tools on client 0 and waits for the
  // initializer. Returns false when any of these steps fails, so tests must assert on it before
  // they use the pointers.
  bool Setup() {
    if (!w.MatchAll() || !w.JoinAll()) return false;
    engine::Context& ctx = w.client(0);
    engine::Context::Scope scope(ctx);
    keys = &ctx.CreateNode("Keys")->AddComponent<devtools::LocalRoleKeyboardController>();
    button = &ctx.CreateNode("Button")->AddComponent<devtools::DebugButton>();
    button->resType = world::BuildResType::Brick;
    // The cheat test below relies on this number: one use of the button is expected to add 3
    // bricks.
    button->resCount = 3;
    engine::Node* n = ctx.CreateNode("RoleInitializer");
    // Held inactive until the slots are assigned, so the initializer does not start on an empty
    // list.
    n->SetActive(false);
    init = &n->AddComponent<devtools::RoleInitializer>();
    // The three slots cover three cases: the local player, whose id and name are left for the
    // initializer to fill in, a robot with its own id, and a disabled slot that must produce
    // nothing.
    devtools::RoleInitializer::Slot self;
    self.isSelf = true;
    self.initData.teamId = 1;
    devtools::RoleInitializer::Slot robot;
    robot.initData.isRobot = true;
    robot.initData.id = -7;
    robot.initData.name = "robot";
    robot.initData.teamId = 2;
    devtools::RoleInitializer::Slot off;
    off.isEnable = false;
    off.initData.id = -8;
    init->slots = {self, robot, off};
    n->SetActive(true);
    // Roles are not there at once, so the world is stepped, up to 120 times, until the initializer
    // reports that it has finished.
    return w.StepUntil([this] { return init->finished(); }, 120);
  }
  match::Role* Self() { return match::RoleManager::Of(w.client(0)).Self(); }
  // The step between down and up lets the tools see the key held for a frame. The step after the
  // release lets it be noticed, so that pressing the same key again, as with F11, is a new press.
  void Press(engine::KeyCode k) {
    auto& in = w.client(0).Service<engine::Input>();
    in.KeyDown(k);
    w.Step(1);
    in.KeyUp(k);
    w.Step(1);
  }
};

TEST(RoleInitializer, MakesTheLocalRoleAndTheMastersRobotsInARoom) {
  RoleFixture f;
  ASSERT_TRUE(f.Setup());
  match::Role* self = f.Self();
  ASSERT_NE(self, nullptr);
  const foundation::GameStates* gs = foundation::GameStates::Instance(&f.w.client(0));
  ASSERT_NE(gs, nullptr);
  // Setup left this slot's id and name unset, so equality shows that the initializer wrote the
  // signed-in user's values into the slot.
  EXPECT_EQ(f.init->slots[0].initData.id, const_cast<foundation::GameStates*>(gs)->UserId());
  EXPECT_EQ(f.init->slots[0].initData.name, const_cast<foundation::GameStates*>(gs)->Username());
  EXPECT_EQ(f.init->slots[0].role.get(), self);
  // Client 0 is the master: it made the robot too; the disabled slot made nothing.
  EXPECT_NE(f.init->slots[1].role.get(), nullptr);
  EXPECT_EQ(f.init->slots[2].role.get(), nullptr);
  EXPECT_TRUE(hud::LocalRoleController::Of(f.w.client(0)).IsBind());
  // The other client sees both roles.
  EXPECT_TRUE(f.w.StepUntil([&] { return match::RoleManager::Of(f.w.client(1)).AllRoles().size() >= 2; }, 120));
}

TEST(Cheats, ActOnTheBoundRoleOnlyInADevelopmentSetting) {
  RoleFixture f;
  ASSERT_TRUE(f.Setup());
  match::Role* self = f.Self();
  ASSERT_NE(self, nullptr);
  world::BuildResManager* res = self->buildResManager();
  ASSERT_NE(res, nullptr);
  auto* gs = foundation::GameStates::Instance(&f.w.client(0));
  // Both the button and the R key are tried with the setting off, then again with it on, so the
  // setting is the one thing that changed between the two halves.
  gs->SetIsDevelopMode(false);
  const float before = res->GetResCount(world::BuildResType::Brick);
  {
    engine::Context::Scope scope(f.w.client(0));
    f.button->AddRes();
  }
  f.Press(engine::KeyCode::R);
  EXPECT_EQ(res->GetResCount(world::BuildResType::Brick), before) << "a normal match: no cheat acts";

  gs->SetIsDevelopMode(true);
  {
    engine::Context::Scope scope(f.w.client(0));
    f.button->AddRes();
  }
  // The gain is capped at the maximum: with 498 bricks and a limit of 500 the result would be 500,
  // not 501.
  EXPECT_EQ(res->GetResCount(world::BuildResType::Brick), std::min(before + 3, res->GetMaxResCount(world::BuildResType::Brick)));
  f.Press(engine::KeyCode::R);
  // R fills the stock, whatever the button added before.
  EXPECT_TRUE(res->IsFull(world::BuildResType::Brick));

  // F11 pauses the room's incoming messages for the time-out and a second, once.
  f.Press(engine::KeyCode::F11);
  EXPECT_TRUE(f.w.room(0).dispatchPaused());
  // The second press comes while the pause is running and must not extend it: dispatch has to
  // resume within 420 steps, and stalled() stays true.
  f.Press(engine::KeyCode::F11);
  EXPECT_TRUE(f.keys->stalled());
  EXPECT_TRUE(f.w.StepUntil([&] { return !f.w.room(0).dispatchPaused(); }, 60 * 7));
  EXPECT_GE(f.w.frame(), 0);
}

TEST(TestGC, SendsItsCallsThroughTheRoomServerOnlyWhileInARoom) {
  MatchWorld w({.clients = 2, .seed = 9});
  int delivered = 0;
  // Subscribed before the match starts, so no call delivered to client 1 is missed; other calls
  // are filtered out by name.
  w.room(1).rpcDelivered.Subscribe([&](engine::room::RoomView&, const std::string& name, const std::vector<engine::room::Value>&, const engine::room::MessageInfo&) {
    if (name == "RPCTestGC") ++delivered;
  });
  devtools::TestGC* gc = nullptr;
  for (int i = 0; i < 2; ++i) {
    engine::Context& ctx = w.client(i);
    engine::Context::Scope scope(ctx);
    engine::Node* n = ctx.CreateNode("TestGC");
    n->SetActive(false);
    auto& view = n->AddComponent<engine::room::RoomView>();
    // Both clients give their view the same scene id, which is what lets a call sent from one find
    // its view on the other.
    view.SetSceneViewId(5);
    auto& t = n->AddComponent<devtools::TestGC>();
    t.callPerFrame = 2;
    n->SetActive(true);
    // Both components send, but the send counter is read from client 0 alone.
    if (i == 0) gc = &t;
  }
  w.Step(10);
  EXPECT_EQ(gc->sendI, 0) << "outside a room nothing is sent";
  ASSERT_TRUE(w.MatchAll());
  ASSERT_TRUE(w.JoinAll());
  w.Step(30);
  EXPECT_GT(gc->sendI, 0);
  EXPECT_TRUE(w.StepUntil([&] { return delivered > 10; }, 120));
  // With zero calls per frame the counter must stand still, although the client is still in the
  // room.
  gc->callPerFrame = 0;
  const int sent = gc->sendI;
  w.Step(10);
  EXPECT_EQ(gc->sendI, sent);
}

}  // namespace
