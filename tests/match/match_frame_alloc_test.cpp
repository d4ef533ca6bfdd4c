// A steady frame of a busy match allocates nothing: one client, master of its room, its own role
// and seven robots walking and firing on the sample map, 200 bullets in flight and hitting roles
// and pieces, the HUD bound and updated, the draw list built, the streams and calls going out.
#include <gtest/gtest.h>

#include "tests/common/alloc_counter.h"
#include "tests/support/busy_match.h"

namespace {

TEST(FrameAllocation, ABusyMatchFrameAllocatesNothingOnceWarm) {
  testsupport::BusyMatch m({});
  ASSERT_EQ(m.LiveRoles(), 8);
  ASSERT_TRUE(m.inRoom());
  // Warm: the pools, buffers and call slots have reached their sizes.
  for (int f = 0; f < 600; ++f) m.Tick();
  const int shots = m.Shots();
  const uint64_t written = m.roomStats().streamsWritten;
  size_t count = 0;
  for (int f = 0; f < 300; ++f) {
    {
      engine::testing_alloc::Counting counting;
      m.Drive();
      m.Frame();
      count += counting.count();
    }
    m.StepServer();
  }
  // The frames did what a match does.
  EXPECT_GT(m.Shots(), shots);
  EXPECT_GT(m.roomStats().streamsWritten, written);
  EXPECT_GE(m.LiveBullets(), 190);
  EXPECT_EQ(m.LiveRoles(), 8);
  EXPECT_EQ(count, 0u) << "allocations in 300 frames (MC_ALLOC_TRACE=1 prints where)";
}

}  // namespace
