// Who a relay reaches, and in which order, as the room's players come and go: a seeded walk of
// joins, leaves, kicks, dropped connections and a room emptied and made again, each relay checked
// against the players a model of the room holds (number order, the sender left out for Others,
// every receiver handed the same bytes).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/net/room_codec.h"
#include "engine/net/room_server.h"
#include "tests/support/room_frames.h"

namespace engine::room::testing {
namespace {

struct Delivery {
  PeerId peer;
  Channel channel;
  std::vector<uint8_t> bytes;
};

struct RecordingOutput : ServerOutput {
  void Send(PeerId peer, Channel channel, std::span<const uint8_t> frame) override {
    sent.push_back({peer, channel, {frame.begin(), frame.end()}});
  }
  void Close(PeerId) override {}
  std::vector<Delivery> sent;
};

bool Holds(const std::vector<uint8_t>& bytes, const std::string& tag) {
  return std::search(bytes.begin(), bytes.end(), tag.begin(), tag.end()) != bytes.end();
}

class RelayReceivers : public ::testing::Test {
 protected:
  RelayReceivers() {
    settings_.relayBytesRate = settings_.relayBytesBurst = 1e9;
    settings_.messageRate = settings_.messageBurst = 1e9;
    server_ = std::make_unique<RoomServer>(out_, settings_);
  }
  void Feed(PeerId id, const std::vector<uint8_t>& frame) { server_->Receive(id, Channel::Reliable, frame.data(), frame.size()); }
  void Pass() {
    t_ += 0.01;
    out_.sent.clear();
    server_->Update(t_);
  }
  void Join(PeerId id) {
    server_->PeerConnected(id);
    testsupport::GreetAndJoin(*server_, id);
    if (members_.empty()) {
      next_ = 1;
      master_ = 1;
    }
    members_[next_++] = id;
  }
  void Gone(int number) {
    members_.erase(number);
    if (number == master_ && !members_.empty()) master_ = members_.begin()->first;
  }
  // The pass after a relay from `sender` marked `tag`: one frame to each expected receiver, in
  // number order, all alike.
  void ExpectRelay(PeerId sender, bool toSender, const std::string& tag) {
    std::vector<PeerId> expected;
    for (auto& [n, id] : members_)
      if (toSender || id != sender) expected.push_back(id);
    std::vector<PeerId> got;
    for (const Delivery& d : out_.sent) {
      got.push_back(d.peer);
      EXPECT_EQ(d.channel, Channel::Reliable);
      EXPECT_TRUE(Holds(d.bytes, tag)) << "to " << d.peer;
      EXPECT_EQ(d.bytes, out_.sent.front().bytes) << "to " << d.peer;
    }
    EXPECT_EQ(got, expected) << tag;
  }

  RecordingOutput out_;
  ServerSettings settings_;
  std::unique_ptr<RoomServer> server_;
  double t_ = 0;
  std::map<int, PeerId> members_;  // by number
  int next_ = 1;
  int master_ = 0;
};

TEST_F(RelayReceivers, FollowTheRoomsPlayersThroughASeededWalk) {
  std::mt19937 rng(17);
  PeerId nextId = 1;
  int relays = 0, emptied = 0;
  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE(step);
    int roll = std::uniform_int_distribution<int>(0, 99)(rng);
    if (members_.size() < 2 || (roll < 15 && members_.size() < 8)) {
      Join(nextId++);
      Pass();
      continue;
    }
    auto pick = members_.begin();
    std::advance(pick, std::uniform_int_distribution<size_t>(0, members_.size() - 1)(rng));
    const int number = pick->first;
    const PeerId id = pick->second;
    if (roll < 20) {
      Feed(id, testsupport::RoomMessage(msg::Leave, [](ByteWriter&) {}));
      server_->PeerDisconnected(id);  // a leaver's connection goes too, now or later
      Gone(number);
    } else if (roll < 25) {
      server_->PeerDisconnected(id);
      Gone(number);
    } else if (roll < 30) {
      PeerId master = members_.at(master_);
      if (number != master_) {
        Feed(master, testsupport::RoomMessage(msg::Kick, [&](ByteWriter& w) { w.VarI(number); }));
        server_->PeerDisconnected(id);
        Gone(number);
      }
    } else if (roll < 33) {
      // Everyone goes: the next joiner makes the room again, numbered from 1.
      for (auto& [n, p] : members_) server_->PeerDisconnected(p);
      members_.clear();
      emptied++;
    } else {
      std::string tag = "tag" + std::to_string(step);
      bool toSender = false;
      if (roll < 70) {
        toSender = roll >= 55;
        Feed(id, testsupport::RoomMessage(msg::Rpc, [&](ByteWriter& w) {
               w.U8(static_cast<uint8_t>(toSender ? Target::AllViaServer : Target::Others));
               w.F64(0);
               w.VarI(1);
               w.Str(tag);
               w.Values(MakeValues(step));
             }));
      } else {
        toSender = roll >= 85;
        Feed(id, testsupport::RoomMessage(msg::Event, [&](ByteWriter& w) {
               w.U8(7);
               w.U8(static_cast<uint8_t>(toSender ? ReceiverGroup::All : ReceiverGroup::Others));
               w.F64(0);
               w.Values(MakeValues(tag));
             }));
      }
      Pass();
      ExpectRelay(id, toSender, tag);
      relays++;
      if (HasFailure()) return;
      continue;
    }
    Pass();
    ASSERT_EQ(server_->PlayerCount("1.0", "R"), static_cast<int>(members_.size()));
    if (!members_.empty()) {
      ASSERT_EQ(server_->MasterOf("1.0", "R"), master_);
    }
  }
  EXPECT_GT(relays, 500);
  EXPECT_GT(emptied, 10);
}

}  // namespace
}  // namespace engine::room::testing
