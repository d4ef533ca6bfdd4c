// A steady frame of a busy match allocates nothing but the growth of two backlogs: one client,
// master of its room, its own role and seven robots walking and firing on the sample map, 200
// bullets in flight and hitting roles and pieces, the HUD bound and updated, the draw list
// built, the calls going out (streams are not written: no peer is in the room).
#include <gtest/gtest.h>

#include "tests/common/alloc_counter.h"
#include "tests/support/busy_match.h"

namespace {

TEST(FrameAllocation, ABusyMatchFrameAllocatesOnlyForGrowingBacklogsOnceWarm) {
  testsupport::BusyMatch m({});
  ASSERT_EQ(m.LiveRoles(), 8);
  ASSERT_TRUE(m.inRoom());
  // Warm: the pools, buffers and call slots have reached their sizes.
  for (int f = 0; f < 600; ++f) m.Tick();
  const int shots = m.Shots();
  const uint64_t written = m.roomStats().framesSent;
  const size_t popups = m.WaitingPopups();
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
  EXPECT_GT(m.roomStats().framesSent, written);
  EXPECT_GE(m.LiveBullets(), 190);
  EXPECT_EQ(m.LiveRoles(), 8);
  // Left: two queues that grow while hits come faster than they drain (pop-up numbers, one per
  // 0.3 s a role; animator commands, ten a stream write), at a deque block per ~10 waiting
  // numbers and the commands' vectors doubling. One allocation a frame would make 300.
  const size_t popupGrowth = m.WaitingPopups() - popups;
  EXPECT_LE(count, popupGrowth / 5 + 8 * 4) << "allocations in 300 frames (MC_ALLOC_TRACE=1 prints where)";
}

}  // namespace
