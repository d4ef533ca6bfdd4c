/*
 * Loads a sample scene with the real renderer settings bound to the quality controller, then
 * checks that waking and a manual change both reach the level name and frame rate.
 */
#include <gtest/gtest.h>

#include "app_support.h"
#include "foundation/app/engine_bindings.h"
#include "engine/render/quality.h"
#include "foundation/app/quality_manager.h"

TEST(EngineBindings, QualityControllerDrivesTheRenderersLevelsAndScreen) {
  appfakes::TempAppDir dir;
  engine::Context ctx(appfakes::Options(dir.data()));
  engine::Context::Scope scope(ctx);
  appfakes::UseSampleData(ctx);
  // Installed before the scene loads, because the controller applies its first step as it wakes.
  foundation::InstallQualityBinding(ctx);
  ASSERT_TRUE(ctx.scenes().LoadScene("Login"));
  ctx.Step(1.0f / 60.0f);
  auto& q = ctx.Service<engine::QualitySettings>();
  // The highest step of the sample controller is applied when it wakes.
  EXPECT_EQ(q.levelName(), "High");
  EXPECT_EQ(q.targetFrameRate(), 60);
  EXPECT_TRUE(ctx.Service<engine::Screen>().sleepTimeoutNever);
  auto* qm = foundation::QualityManager::instance(&ctx);
  ASSERT_NE(qm, nullptr);
  // Steps count from 0, so 1 is the middle one.
  qm->SetQuality(1);
  EXPECT_EQ(q.levelName(), "Medium");
  EXPECT_EQ(q.targetFrameRate(), 30);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), 0);
}

