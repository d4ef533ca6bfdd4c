#pragma once
// Simulated network conditions on the room client: each direction holds packets back by its lag
// plus a random jitter (either way) and loses a share of them. Reliable packets are never lost
// nor reordered: a "lost" one comes late, as after a resend. An unreliable packet overtaken by a
// later one is dropped, as on a sequenced channel. Seeded, so a run repeats exactly.
#include <cstdint>
#include <deque>
#include <vector>

#include "engine/core/random.h"
#include "engine/net/room_protocol.h"

namespace engine::room {

struct NetworkSimulationSettings {
  bool enabled = false;
  int outgoingLag = 0;     // milliseconds
  int outgoingJitter = 0;  // milliseconds
  int outgoingLoss = 0;    // percent
  int incomingLag = 0;
  int incomingJitter = 0;
  int incomingLoss = 0;
  int seed = 1;
};

// One direction.
class SimulatedLink {
 public:
  struct Packet {
    Channel channel;
    std::vector<uint8_t> data;
  };
  explicit SimulatedLink(int seed = 1) : random_(seed) {}
  void Reseed(int seed) { random_ = Random(seed); }
  void Push(double now, int lagMs, int jitterMs, int lossPercent, Channel ch, std::vector<uint8_t> data);
  // Packets due at `now`, in delivery order.
  void Release(double now, std::vector<Packet>& out);
  // Everything still held, at once (the simulation was switched off).
  void ReleaseAll(std::vector<Packet>& out);
  size_t pending() const { return held_.size(); }
  uint64_t lost() const { return lost_; }

 private:
  struct Held {
    double at;
    uint64_t seq;
    Packet packet;
  };
  Random random_;
  std::deque<Held> held_;  // sorted by (at, seq)
  uint64_t nextSeq_ = 0;
  double lastReliableAt_ = -1e300;
  uint64_t lastUnreliableSeq_ = 0;
  bool anyUnreliable_ = false;
  uint64_t lost_ = 0;
};

class NetworkSimulation {
 public:
  NetworkSimulationSettings& settings() { return settings_; }
  const NetworkSimulationSettings& settings() const { return settings_; }
  bool enabled() const { return settings_.enabled; }
  void SetEnabled(bool on) { settings_.enabled = on; }
  void SetSeed(int seed) {
    settings_.seed = seed;
    out_.Reseed(seed);
    in_.Reseed(seed * 7919 + 1);
  }
  SimulatedLink& outgoing() { return out_; }
  SimulatedLink& incoming() { return in_; }

 private:
  NetworkSimulationSettings settings_;
  SimulatedLink out_{1};
  SimulatedLink in_{7920};
};

}  // namespace engine::room
