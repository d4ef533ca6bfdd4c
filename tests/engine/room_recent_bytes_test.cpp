// The room model's measure of whose bytes a receiver was sent lately (what the host charges an
// overflow to): the heaviest sender, the master aside, and a fade on the server's own progress,
// so a stall of the whole process does not wash a flooder's bytes out.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <span>
#include <vector>

#include "engine/net/room_codec.h"
#include "engine/net/room_server.h"
#include "tests/support/room_frames.h"

namespace engine::room::testing {
namespace {

struct NullOutput : ServerOutput {
  void Send(PeerId, Channel, std::span<const uint8_t>) override {}
  void Close(PeerId) override {}
};

// Peer 1 (the master), 2 and 3 in one room, each greeted and joined in that order.
class RecentBytes : public ::testing::Test {
 protected:
  RecentBytes() {
    settings_.relayBytesRate = settings_.relayBytesBurst = 1e9;
    server_ = std::make_unique<RoomServer>(out_, settings_);
    for (PeerId id = 1; id <= 3; ++id) {
      server_->PeerConnected(id);
      testsupport::GreetAndJoin(*server_, id);
    }
    Pass(0.01);
  }
  void Feed(PeerId id, const std::vector<uint8_t>& frame) { server_->Receive(id, Channel::Reliable, frame.data(), frame.size()); }
  // A call of about `bytes` to the others.
  void Call(PeerId from, size_t bytes) {
    Feed(from, testsupport::RoomMessage(msg::Rpc, [&](ByteWriter& w) {
           w.U8(static_cast<uint8_t>(Target::Others));
           w.F64(0);
           w.VarI(1);
           w.Str("Say");
           w.Values(MakeValues(std::string(bytes, 'x')));
         }));
  }
  void Pass(double seconds) {
    t_ += seconds;
    server_->Update(t_);
  }
  double Recent(PeerId receiver, PeerId* heaviest = nullptr, double* share = nullptr) {
    double bytes = 0;
    PeerId h = server_->HeaviestSender(receiver, &bytes, share);
    if (heaviest) *heaviest = h;
    return bytes;
  }

  NullOutput out_;
  ServerSettings settings_;
  std::unique_ptr<RoomServer> server_;
  double t_ = 0;
};

TEST_F(RecentBytes, TheHeaviestSenderIsFoundTheMasterAside) {
  ASSERT_EQ(server_->PlayerCount("1.0", "R"), 3);
  Call(1, 50000);  // the master sends most, and is never the one charged
  Call(2, 20000);
  Call(3, 10000);
  PeerId heaviest = 0;
  double share = 0;
  double bytes = Recent(3, &heaviest, &share);
  EXPECT_EQ(heaviest, 2u);
  EXPECT_NEAR(bytes, 20000, 100);
  EXPECT_NEAR(share, 20000.0 / 70000, 0.01);
  // One's own calls are not counted against oneself.
  Recent(2, &heaviest);
  EXPECT_EQ(heaviest, 3u);
}

// The clock's moves after a call of 50 kB from peer 2 to peer 3, and what is left of it.
TEST_F(RecentBytes, TheyFadeOnTheServersProgressNotOnAStalledClock) {
  struct Case {
    const char* what;
    std::vector<double> passes;  // seconds of each pass; negative: a move within a pass
    double left;
  };
  const Case cases[] = {
      {"one second of 50 ms passes", std::vector<double>(20, 0.05), 0.5},
      {"two seconds of 100 ms passes", std::vector<double>(20, 0.1), 0.25},
      {"a 5 s stall of the whole process between two passes", {5.0}, std::exp2(-0.1)},
      {"stalls of 3 s between 50 ms passes", {0.05, 3.0, 0.05, 3.0}, std::exp2(-0.3)},
      {"a 4 s stall within a pass, then its end", {-4.0, 0.01}, std::exp2(-0.11)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < 300; ++i) Pass(0.1);  // what earlier cases left fades out
    double before = Recent(3);
    Call(2, 50000);
    double burst = Recent(3) - before;
    ASSERT_GT(burst, 49000);
    for (double s : c.passes) {
      if (s < 0) {
        t_ -= s;
        server_->AdvanceClock(t_);
      } else {
        Pass(s);
      }
    }
    double after = Recent(3);
    EXPECT_NEAR(after, (burst + before) * c.left, 0.01 * burst);
  }
  // The clock itself (the stamps the model gives) is the wall's.
  EXPECT_DOUBLE_EQ(server_->now(), t_);
}

// A seeded walk of calls from peers 2 and 3 to a fourth that joins last (nothing relayed to it
// yet), several within one step of the server's progress, steps of no progress, short and
// capped ones, and fades that drop a quiet sender from the list: what the fourth was sent
// lately (bytes, sender, share) equals, to the bit, the list kept by the plain law at every
// relayed message (scale every entry by 2^-(progress moved), add the message to its sender's,
// drop those below a byte).
TEST_F(RecentBytes, ManyMessagesWithinAStepFadeAsThePlainLawAtEachOne) {
  server_->PeerConnected(4);
  testsupport::GreetAndJoin(*server_, 4);
  Pass(0.01);
  ASSERT_EQ(server_->PlayerCount("1.0", "R"), 4);
  const PeerId me = 4;
  double share = 0;
  Call(2, 300);
  const double small = Recent(me, nullptr, &share);  // one relayed message each, unfaded
  ASSERT_EQ(share, 1);                                // and nothing else in the list
  Call(3, 3000);
  const double large = Recent(me);
  ASSERT_GT(small, 300);
  ASSERT_GT(large, small);
  std::vector<std::pair<PeerId, double>> list = {{2, small}, {3, large}};
  double at = server_->progress();
  auto relayed = [&](PeerId from, double size) {
    const double fade = std::exp2(-(server_->progress() - at));
    at = server_->progress();
    bool found = false;
    for (auto& [who, bytes] : list) {
      bytes *= fade;
      if (who == from) {
        bytes += size;
        found = true;
      }
    }
    if (!found) list.push_back({from, size});
    std::erase_if(list, [](const auto& e) { return e.second < 1; });
  };
  std::mt19937 rng(3);
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    switch (rng() % 7) {
      case 0:
      case 1:
      case 2:
        for (unsigned k = 0; k <= rng() % 3; ++k) {
          const bool two = rng() % 3 != 0;
          Call(two ? 2 : 3, two ? 300 : 3000);
          relayed(two ? 2 : 3, two ? small : large);
        }
        break;
      case 3: Pass(0); break;
      case 4: Pass(0.001 * static_cast<double>(1 + rng() % 60)); break;
      case 5: Pass(0.5); break;  // counted as maxProgressStep
      default:
        if (rng() % 4 == 0)
          for (int i = 0; i < 150; ++i) Pass(0.1);  // the next call drops the quieter sender
        break;
    }
    const double fade = std::exp2(-(server_->progress() - at));
    double total = 0, most = 0;
    PeerId want = 0;
    for (auto& [who, bytes] : list) {
      total += bytes * fade;
      if (bytes * fade > most) {
        most = bytes * fade;
        want = who;
      }
    }
    PeerId heaviest = 0;
    EXPECT_EQ(Recent(me, &heaviest, &share), most);
    EXPECT_EQ(heaviest, want);
    EXPECT_EQ(share, total > 0 ? most / total : 0);
  }
}

}  // namespace
}  // namespace engine::room::testing
