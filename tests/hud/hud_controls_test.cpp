// HUD parts on a bare context: the local-role binding contract with its repairs, the cool-down
// overlay, the letterbox of the camera fixer and the camera's ground rectangle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/render/camera.h"
#include "hud/binding/local_role_bindable.h"
#include "hud/camera/camera_companions.h"
#include "hud/camera/camera_manager.h"
#include "hud/controls/weapon_controls.h"
#include "tests/support/quiet.h"

namespace {

using engine::Context;

// Counts its calls and holds one subscription per Bind, as the sticks do.
struct Probe : hud::LocalRoleBindable {
  engine::Event<>* source = nullptr;
  std::vector<std::string>* log = nullptr;
  int fired = 0;
  void Bind(engine::Node* obj) override {
    log->push_back(node().name() + ":bind:" + (IsBind() ? "bound" : "unbound"));
    if (source) Hold(source->Subscribe([this] { ++fired; }));
  }
  void UnBind() override {
    log->push_back(node().name() + ":unbind:" + (IsBind() ? "bound" : "unbound"));
    DropBound();
  }
};

TEST(HudBinding, BindablesFollowTheLocalRoleAndNeverHoldTwoSubscriptions) {
  Context ctx(testsupport::Quiet("binding"));
  Context::Scope scope(ctx);
  auto& lrc = hud::LocalRoleController::Of(ctx);
  std::vector<std::string> log;
  engine::Event<> release;
  auto make = [&](const char* name) {
    auto& p = ctx.CreateNode(name)->AddComponent<Probe>();
    p.log = &log;
    p.source = &release;
    return &p;
  };
  Probe* a = make("a");
  Probe* b = make("b");
  engine::Node* role = ctx.CreateNode("role");
  lrc.Bind(role);
  EXPECT_EQ(log, (std::vector<std::string>{"a:bind:bound", "b:bind:bound"}));
  log.clear();

  // Made while bound: not bound now, but unbound when the role goes.
  Probe* late = make("late");
  lrc.Unbind();
  EXPECT_EQ(log, (std::vector<std::string>{"a:unbind:unbound", "b:unbind:unbound", "late:unbind:unbound"}));
  log.clear();

  // A second Bind while bound unbinds everyone first: one release fires each probe once.
  lrc.Bind(role);
  lrc.Bind(role);
  release.Raise();
  EXPECT_EQ(a->fired, 1);
  EXPECT_EQ(late->fired, 1);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Assert), 1);

  // A destroyed bindable leaves the list and lets go of what it held, without UnBind.
  log.clear();
  ctx.Destroy(&b->node());
  ctx.Step(0.016f);
  release.Raise();
  EXPECT_EQ(lrc.count(), 2);
  EXPECT_TRUE(log.empty());
  lrc.Unbind();
  lrc.Unbind();  // nothing bound: logged, harmless
  release.Raise();
  EXPECT_EQ(a->fired, 2);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Assert), 2);
}

TEST(HudControls, TheCoolDownOverlayFillsDownAndFinishesOnce) {
  Context ctx(testsupport::Quiet("cd"));
  Context::Scope scope(ctx);
  auto& cd = ctx.CreateNode("CD")->AddComponent<hud::CDIndicator>();
  int finished = 0;
  engine::ScopedConnection c = cd.CDFinished.Subscribe([&] { ++finished; });
  EXPECT_FLOAT_EQ(cd.CDPercent(), 0);
  cd.StartCD();
  for (int i = 0; i < 120; ++i) ctx.Step(1.0f / 60);
  EXPECT_NEAR(cd.CDPercent(), 0.6f, 0.01f);
  for (int i = 0; i < 200; ++i) ctx.Step(1.0f / 60);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(cd.isActive());
}

TEST(HudCamera, TheFixerLetterboxesToSixteenByNine) {
  struct Case {
    int w, h;
    engine::Rect viewport;
  };
  const Case cases[] = {
      {1600, 900, {0, 0, 1, 1}},
      {1024, 768, {0, 0.125f, 1, 0.75f}},           // 4:3: bars above and below
      {2520, 1080, {0.1190476f, 0, 0.7619048f, 1}},  // 21:9: bars left and right
      {800, 0, {0, 0, 1, 1}},                        // no height: skipped, kept
  };
  for (const Case& k : cases) {
    Context ctx(testsupport::Quiet("fixer"));
    Context::Scope scope(ctx);
    ctx.device().SetScreenSize(k.w, k.h);
    engine::Node* n = ctx.CreateNode("Cam");
    auto& cam = n->AddComponent<engine::Camera>();
    n->AddComponent<hud::CameraFixer>();
    ctx.Step(0.016f);
    EXPECT_NEAR(cam.rect.x, k.viewport.x, 1e-4f) << k.w << "x" << k.h;
    EXPECT_NEAR(cam.rect.y, k.viewport.y, 1e-4f) << k.w << "x" << k.h;
    EXPECT_NEAR(cam.rect.width, k.viewport.width, 1e-4f) << k.w << "x" << k.h;
    EXPECT_NEAR(cam.rect.height, k.viewport.height, 1e-4f) << k.w << "x" << k.h;
  }
}

TEST(HudCamera, TheGroundRectangleGrowsWithTheViewScaleAroundOnePoint) {
  Context ctx(testsupport::Quiet("rect"));
  Context::Scope scope(ctx);
  engine::Node* rig = ctx.CreateNode("Rig");
  engine::Node* camNode = ctx.CreateNode("Camera", rig);
  camNode->SetRotation(engine::Quaternion::Euler(60, 0, 0));
  camNode->AddComponent<engine::Camera>().orthographicSize = 8;
  rig->SetActive(false);
  auto& cm = rig->AddComponent<hud::CameraManager>();
  cm.bindCameraNode = engine::Ref<engine::Node>(camNode);
  rig->SetActive(true);
  engine::Rect one = cm.GetGroundRectByBindPosition({10, 0, 10}, 1);
  engine::Rect two = cm.GetGroundRectByBindPosition({10, 0, 10}, 2);
  EXPECT_NEAR(two.width, 2 * one.width, 1e-3f);
  EXPECT_NEAR(two.height, 2 * one.height, 1e-3f);
  EXPECT_NEAR(two.center().x, one.center().x, 1e-3f);
  EXPECT_NEAR(two.center().y, one.center().y, 1e-3f);
}

}  // namespace
