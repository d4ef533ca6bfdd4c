// Network simulation on the client (lag, jitter, loss, seeded), the round trip and its
// variance, pausing the dispatch of incoming messages.
#include "tests/support/room_world.h"

namespace engine::room::testing {
namespace {

// Takes the first argument of each "Ping" in the order the calls arrived, skipping other names, so
// comparing the result with a list checks count, order and duplicates together. std::get throws if
// that argument is not an int32_t.
std::vector<int> Pings(Probe& p) {
  std::vector<int> out;
  for (auto& c : p.calls)
    if (c.name == "Ping") out.push_back(std::get<int32_t>(c.args[0]));
  return out;
}

TEST(RoomNetSim, LagCountsOnlyWhileEnabled) {
  RoomWorld w(2, 0.02);
  ASSERT_TRUE(w.JoinAll());
  auto& sim = w.client(1).networkSimulation();
  sim.settings().incomingLag = 100;
  sim.settings().outgoingLag = 50;
  // The lags are filled in but the simulation is still off, so the round trip read next is the
  // baseline for the later difference.
  w.Step(9.0f);
  // Two hops of 20 ms, rounded up to whole frames of the stepping.
  int base = w.client(1).roundTripTimeMs();
  EXPECT_NEAR(base, 40, 30);  // set, but off
  sim.SetEnabled(true);
  w.Step(20.0f);
  // A round trip crosses both directions, so 100 ms in plus 50 ms out should add 150 ms; 115 to
  // 185 passes.
  EXPECT_NEAR(w.client(1).roundTripTimeMs() - base, 150, 35);

  ASSERT_TRUE(w.sceneView(0).Rpc("Say", Target::Others, std::string("late")));
  ASSERT_TRUE(w.Until([&] { return w.sceneProbe(1).Count("Say") == 1; }));
  // Only client 1's incoming lag of 100 ms lies on this call's way, hence 0.1 s as the lower
  // bound.
  EXPECT_GE(w.client(1).MessageAge(w.sceneProbe(1).calls.back().info), 0.1);

  // Switched off, what it held is let through at once.
  ASSERT_TRUE(w.sceneView(0).Rpc("Say", Target::Others, std::string("held")));
  // Switching off before anything is held would leave nothing for the release to show.
  ASSERT_TRUE(w.Until([&] { return sim.incoming().pending() > 0; }, 1));
  sim.SetEnabled(false);
  w.Step(1.0f / 60);
  EXPECT_EQ(w.sceneProbe(1).Count("Say"), 2);
}

struct LossRun {
  size_t streamReads = 0;
  std::vector<int> pings;
  uint64_t lost = 0;
};

// Uses EXPECT throughout, since gtest's ASSERT macros return without a value and need a void
// function.
LossRun RunWithLoss(int seed) {
  RoomWorld w(2, 0.02);
  EXPECT_TRUE(w.JoinAll());
  auto& sim = w.client(1).networkSimulation();
  sim.SetSeed(seed);
  sim.settings().incomingLoss = 50;
  sim.settings().incomingLag = 30;
  sim.SetEnabled(true);
  Node* ball = w.client(0).Instantiate("Ball", {}, {});
  int id = Find<RoomView>(ball)->viewId();
  EXPECT_TRUE(w.Until([&] { return w.client(1).FindView(id) != nullptr; }));
  for (int i = 0; i < 20; ++i) w.sceneView(0).Rpc("Ping", Target::Others, i);
  w.Step(4.0f);
  LossRun r;
  r.streamReads = Find<Streamer>(&w.client(1).FindView(id)->node())->reads.size();
  // There is no filter by name here, so the scene view may receive only calls whose first argument
  // is an int32_t.
  for (auto& c : w.sceneProbe(1).calls) r.pings.push_back(std::get<int32_t>(c.args[0]));
  r.lost = sim.incoming().lost();
  return r;
}

TEST(RoomNetSim, LossDropsUnreliablePacketsOnlyAndRepeatsWithItsSeed) {
  LossRun a = RunWithLoss(7);
  std::vector<int> all;
  for (int i = 0; i < 20; ++i) all.push_back(i);
  EXPECT_EQ(a.pings, all);  // reliable: late, never lost, in order
  // Without this, two runs that lost nothing would also agree below.
  EXPECT_GT(a.lost, 0u);
  EXPECT_GT(a.streamReads, 5u);
  EXPECT_LT(a.streamReads, 35u);
  LossRun b = RunWithLoss(7);
  EXPECT_EQ(a.streamReads, b.streamReads);
  EXPECT_EQ(a.lost, b.lost);
}

TEST(RoomNetSim, JitterNeverReordersAStreamAndShowsInTheVariance) {
  RoomWorld w(2, 0.02);
  ASSERT_TRUE(w.JoinAll());
  auto& sim = w.client(1).networkSimulation();
  sim.settings().incomingLag = 60;
  sim.settings().incomingJitter = 50;
  sim.SetEnabled(true);
  Node* ball = w.client(0).Instantiate("Ball", {}, {});
  int id = Find<RoomView>(ball)->viewId();
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(id) != nullptr; }));
  w.Step(10.0f);
  auto& reads = Find<Streamer>(&w.client(1).FindView(id)->node())->reads;
  ASSERT_GT(reads.size(), 50u);
  // Strictly greater, so a repeated counter fails as well as a reordered one.
  for (size_t i = 1; i < reads.size(); ++i) EXPECT_GT(reads[i].counter, reads[i - 1].counter);
  EXPECT_GT(w.client(1).roundTripTimeVarianceMs(), 5);
}

TEST(RoomNetSim, PausedDispatchHoldsMessagesInOrder) {
  RoomWorld w(2, 0.02);
  ASSERT_TRUE(w.JoinAll());
  w.client(1).SetDispatchPaused(true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.sceneView(0).Rpc("Ping", Target::Others, i));
  w.Step(2.0f);
  EXPECT_EQ(w.sceneProbe(1).Count("Ping"), 0);
  // Two seconds of paused dispatch must not cost the client its place in the room.
  EXPECT_TRUE(w.client(1).inRoom());
  w.client(1).SetDispatchPaused(false);
  w.Step(1.0f / 60);
  EXPECT_EQ(Pings(w.sceneProbe(1)), (std::vector<int>{0, 1, 2}));
}

}  // namespace
}  // namespace engine::room::testing
