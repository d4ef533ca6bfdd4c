/*
 * Drives the quality controller with simulated frame times and checks which step it applies to a
 * fake settings object. Each test builds a rig that wakes the controller with the highest step,
 * then feeds it whole measurements. A reading is mapped to a step by its lowest frame rate, and
 * three readings in a row for the same lower step apply it. Adaptation only goes down and has to
 * be switched on first.
 */
#include <gtest/gtest.h>

#include "app_support.h"
#include "foundation/app/quality_manager.h"

using foundation::QualityManager;

namespace {

struct Rig {
  engine::Context ctx{appfakes::Options("")};
  engine::Context::Scope scope{ctx};
  appfakes::Quality quality;
  QualityManager* q = nullptr;

  // Steps Low (30 fps from 0), Medium (30 fps from 25), High (60 fps from 45).
  explicit Rig(std::vector<QualityManager::Slot> slots = {{30, 0, "Low"}, {30, 25, "Medium"}, {60, 45, "High"}},
               float interval = 3) {
    // Provided before the controller wakes, since waking resolves level names and applies a step
    // through it. The level starts at 0 so that a later 2 proves the step was applied.
    engine::Provide<foundation::IQualitySettings>(ctx, &quality);
    quality.level = 0;
    engine::Node* n = ctx.CreateNode("Quality");
    n->SetActive(false);  // fields first, then wake, as a data file does
    q = &n->AddComponent<QualityManager>();
    q->slots = std::move(slots);
    q->staticInterval = interval;
    n->SetActive(true);
    ctx.Step(0.001f);  // Start
  }
  // One whole measurement at `fps` frames per second of real time.
  void Measure(int fps) {
    const float dt = 1.0f / static_cast<float>(fps);
    // At 30 fps and an interval of 3 this gives 3 * 30 + 2 = 92 frames, about 3.07 s. The two
    // extra frames carry the clock past the end of the interval despite rounding.
    const int frames = static_cast<int>(q->staticInterval * static_cast<float>(fps)) + 2;
    for (int i = 0; i < frames; ++i) ctx.Step(dt);
  }
};

}  // namespace

TEST(QualityManager, WakingResolvesLevelsAndAppliesTheHighestStep) {
  Rig r;
  EXPECT_EQ(r.q->slots[0].qualityLevel, 0);
  EXPECT_EQ(r.q->slots[2].qualityLevel, 2);
  EXPECT_EQ(r.quality.frameRate, 60);
  EXPECT_EQ(r.quality.level, 2);
  EXPECT_EQ(r.q->lastSlot(), 2);
  EXPECT_FALSE(r.q->isActive());
  EXPECT_TRUE(r.q->updateIdle()) << "off, it has nothing to measure";
  EXPECT_EQ(r.q->FormatSlot(100), 2);
  EXPECT_EQ(r.q->FormatSlot(45), 2);
  // Lower bounds are inclusive: 45 still gives step 2, 44 falls to step 1, and anything below 25,
  // negatives included, gives step 0.
  EXPECT_EQ(r.q->FormatSlot(44), 1);
  EXPECT_EQ(r.q->FormatSlot(3), 0);
  EXPECT_EQ(r.q->FormatSlot(-5), 0);
  EXPECT_EQ(r.ctx.logger().Count(engine::LogType::Error), 0);
}

TEST(QualityManager, ThreeEqualReadingsApplyAStepAndTheLowestEndsAdaptation) {
  Rig r;
  appfakes::LogLines log(r.ctx);
  r.q->SetAcitve(true);
  // Readings on the highest step only restart the streak.
  for (int i = 0; i < 4; ++i) r.Measure(60);
  EXPECT_EQ(r.q->currStaticCount(), 0);
  EXPECT_EQ(r.quality.level, 2);

  r.Measure(30);
  r.Measure(30);
  EXPECT_EQ(r.q->currStaticCount(), 2);
  EXPECT_EQ(r.quality.level, 2);
  r.Measure(60);  // a high reading breaks the streak
  EXPECT_EQ(r.q->currStaticCount(), 0);
  // A reading of 30 lies between 25 and 45, so it counts for step 1. The streak was just reset, so
  // all three are needed.
  for (int i = 0; i < 3; ++i) r.Measure(30);
  EXPECT_EQ(r.quality.level, 1);
  EXPECT_EQ(r.quality.frameRate, 30);
  EXPECT_TRUE(log.Has("FrameRate = 30", engine::LogType::Info));
  EXPECT_TRUE(log.Has("QualityLevel = Medium", engine::LogType::Info));

  // The highest step never comes back; the lowest ends adaptation.
  for (int i = 0; i < 5; ++i) r.Measure(60);
  EXPECT_EQ(r.quality.level, 1);
  r.Measure(20);
  r.Measure(20);
  r.Measure(30);  // a different band restarts the streak at 1
  EXPECT_EQ(r.q->currStaticCount(), 1);
  // The first of these breaks the streak left by the 30, so the count runs 1, 2, 3 and the lowest
  // step is applied.
  for (int i = 0; i < 3; ++i) r.Measure(20);
  EXPECT_EQ(r.quality.level, 0);
  EXPECT_FALSE(r.q->enabled());
  // Set by hand to see whether the controller still writes: four readings would be enough to
  // change it if it were running.
  r.quality.level = 2;
  for (int i = 0; i < 4; ++i) r.Measure(30);
  EXPECT_EQ(r.quality.level, 2);
}

TEST(QualityManager, PauseStopsMeasuringAndFocusRestartsIt) {
  Rig r;
  r.q->SetAcitve(true);
  r.Measure(30);
  r.Measure(30);
  ASSERT_EQ(r.q->currStaticCount(), 2);
  EXPECT_FALSE(r.q->updateIdle());
  r.ctx.SendApplicationPause(false);  // any pause notice pauses
  EXPECT_TRUE(r.q->isPaused());
  EXPECT_TRUE(r.q->updateIdle());
  for (int i = 0; i < 3; ++i) r.Measure(30);
  EXPECT_EQ(r.quality.level, 2);
  r.ctx.SendApplicationFocus(false);  // any focus notice resumes from scratch
  EXPECT_FALSE(r.q->isPaused());
  EXPECT_EQ(r.q->currStaticCount(), 0);
  // The two readings taken before the pause no longer count, so it takes three new ones to go
  // down.
  for (int i = 0; i < 3; ++i) r.Measure(30);
  EXPECT_EQ(r.quality.level, 1);

  // Pause and activity are separate switches: lifting the pause does not turn measuring back on.
  r.q->SetPause(true);
  r.q->SetAcitve(false);
  r.q->SetPause(false);  // resumed but off
  EXPECT_TRUE(r.q->updateIdle());
  r.Measure(20);
  r.Measure(20);
  r.Measure(20);
  EXPECT_EQ(r.quality.level, 1);
  r.q->SetAcitve(true);
  for (int i = 0; i < 3; ++i) r.Measure(20);
  EXPECT_EQ(r.quality.level, 0) << "on again, it measures again";
}

TEST(QualityManager, BadSlotTablesAreReportedAndGuarded) {
  {
    Rig r({{30, 0, "Low"}, {20, 25, "Ultra"}, {60, 45, "Medium"}});
    appfakes::LogLines log(r.ctx);
    // Ultra resolves to level 0, yet the step stays usable: readings of 30 select it, and its rate
    // of 20 is applied below.
    EXPECT_EQ(r.q->slots[1].qualityLevel, 0);
    EXPECT_GE(r.ctx.logger().Count(engine::LogType::Error), 2);
    r.q->SetAcitve(true);
    for (int i = 0; i < 3; ++i) r.Measure(30);
    EXPECT_EQ(r.quality.frameRate, 20);
  }
  {
    Rig r(std::vector<QualityManager::Slot>{});
    EXPECT_GE(r.ctx.logger().Count(engine::LogType::Error), 1);
    r.q->SetAcitve(true);
    // Runs 5 s, longer than one interval, so a measurement can finish with no steps to choose
    // from; the lookup then answers -1.
    for (int i = 0; i < 10; ++i) r.ctx.Step(0.5f);
    EXPECT_EQ(r.q->FormatSlot(30), -1);
  }
  {
    Rig r({{30, 0, "Low"}, {60, 45, "High"}}, 0);
    // An interval of 0 is replaced by 3. Measure reads the field afterwards, so its frame count
    // follows the corrected value.
    EXPECT_FLOAT_EQ(r.q->staticInterval, 3);
    r.q->SetAcitve(true);
    for (int i = 0; i < 3; ++i) r.Measure(20);
    EXPECT_EQ(r.quality.level, 0);
  }
}

TEST(QualityManager, ASecondControllerDestroysItself) {
  Rig r;
  engine::Node* n = r.ctx.CreateNode("Quality2");
  n->AddComponent<QualityManager>();
  // The second controller's node is gone after this step, and the first remains the instance.
  r.ctx.Step(0.01f);
  EXPECT_EQ(QualityManager::instance(&r.ctx), r.q);
  EXPECT_EQ(r.ctx.FindNode("Quality2"), nullptr);
}
