/*
 * Start opens the host and launches a thread that records peers as they connect and passes their
 * packets on. Once it runs, the host and the peer list are used by that thread alone, until the
 * destructor has joined it.
 */
#pragma once
// The floor the room benchmarks measure against: a relay on bare ENet that forwards each packet to
// every other peer in the pass it arrives, sized like the room host.
#include <enet/enet.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/net/enet_transport.h"

namespace engine::room::bench {

class BareRelay {
 public:
  explicit BareRelay(size_t channels) : channels_(channels) {}
  bool Start() {
    if (!EnsureEnetInitialised()) return false;
    ENetAddress a;
    enet_address_set_host_ip(&a, "127.0.0.1");
    // Port 0 lets the system choose a free port, read back below for port().
    a.port = 0;
    host_ = enet_host_create(&a, 64 + 16, channels_, 0, 0);
    if (!host_) return false;
    port_ = host_->address.port;
    // Set before the thread starts, or Run could see false and return at once.
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  ~BareRelay() {
    // The thread must have ended before the host it services is destroyed; joinable() covers a
    // Start that failed or was never called.
    running_ = false;
    if (thread_.joinable()) thread_.join();
    if (host_) enet_host_destroy(host_);
  }
  uint16_t port() const { return port_; }

 private:
  void Run() {
    while (running_.load(std::memory_order_relaxed)) {
      ENetEvent ev;
      // Waits at most 50 ms, which bounds how long an idle relay takes to notice the stop flag.
      int r = enet_host_service(host_, &ev, 50);
      while (r > 0) {
        if (ev.type == ENET_EVENT_TYPE_CONNECT) peers_.push_back(ev.peer);
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
          for (ENetPeer* p : peers_) {
            if (p == ev.peer) continue;
            // ENet takes over a packet once it is queued, so each receiver gets a copy and the
            // original is destroyed here.
            ENetPacket* out = enet_packet_create(ev.packet->data, ev.packet->dataLength, ev.packet->flags);
            enet_peer_send(p, ev.channelID, out);
          }
          enet_packet_destroy(ev.packet);
        }
        r = enet_host_service(host_, &ev, 0);
      }
      enet_host_flush(host_);
    }
  }
  size_t channels_;
  ENetHost* host_ = nullptr;
  uint16_t port_ = 0;
  std::atomic<bool> running_{false};
  std::thread thread_;
  std::vector<ENetPeer*> peers_;
};

}  // namespace engine::room::bench
