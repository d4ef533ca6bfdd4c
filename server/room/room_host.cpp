#include "server/room/room_host.h"

#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "engine/core/log.h"
#include "engine/net/enet_transport.h"

namespace roomserver {

using engine::room::Channel;
using engine::room::PeerId;

namespace {
constexpr enet_uint32 kIdleWaitMs = 50;
}  // namespace

struct RoomHost::Impl : engine::room::ServerOutput {
  RoomHostSettings settings;
  ENetHost* host = nullptr;
  std::unique_ptr<engine::room::RoomServer> server;
  std::unordered_map<PeerId, ENetPeer*> peers;
  PeerId nextPeer = 1;
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<uint16_t> port{0};
  mutable std::mutex statsMu;
  engine::room::ServerStats stats;

  void Send(PeerId id, Channel channel, std::vector<uint8_t> frame) override {
    auto it = peers.find(id);
    if (it == peers.end() || frame.empty()) return;
    enet_uint32 flags = channel == Channel::Reliable ? ENET_PACKET_FLAG_RELIABLE : 0;
    ENetPacket* packet = enet_packet_create(frame.data(), frame.size(), flags);
    if (packet && enet_peer_send(it->second, static_cast<enet_uint8>(channel), packet) != 0) enet_packet_destroy(packet);
  }
  void Close(PeerId id) override {
    auto it = peers.find(id);
    if (it == peers.end()) return;
    // Data 1 tells the client that the server closed the connection.
    enet_peer_disconnect_later(it->second, 1);
  }

  void Handle(ENetEvent& ev) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        PeerId id = nextPeer++;
        ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
        auto ms = static_cast<enet_uint32>(settings.peerTimeout * 1000);
        enet_peer_timeout(ev.peer, 0, ms, ms);
        peers[id] = ev.peer;
        server->PeerConnected(id);
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        auto id = static_cast<PeerId>(reinterpret_cast<uintptr_t>(ev.peer->data));
        if (peers.count(id) && ev.channelID < engine::room::kChannelCount)
          server->Receive(id, static_cast<Channel>(ev.channelID), ev.packet->data, ev.packet->dataLength);
        enet_packet_destroy(ev.packet);
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT: {
        auto id = static_cast<PeerId>(reinterpret_cast<uintptr_t>(ev.peer->data));
        ev.peer->data = nullptr;
        if (peers.erase(id)) server->PeerDisconnected(id);
        break;
      }
      case ENET_EVENT_TYPE_NONE: break;
    }
  }

  void Run() {
    auto start = std::chrono::steady_clock::now();
    auto clock = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    while (running.load(std::memory_order_relaxed)) {
      ENetEvent ev;
      // Sleep in the socket wait until traffic comes (an idle server wakes a few times a second
      // for ENet's pings, resends and Stop), then take everything that is there.
      int r = enet_host_service(host, &ev, kIdleWaitMs);
      int handled = 0;
      while (r > 0) {
        server->AdvanceClock(clock());
        Handle(ev);
        if (++handled >= 4096) break;  // let the clock and the flush run under a flood
        r = enet_host_service(host, &ev, 0);
      }
      if (r < 0) engine::log::Error("Room server: the ENet service failed");
      // The relays of this pass leave now, merged per receiver.
      server->Update(clock());
      enet_host_flush(host);
      std::lock_guard<std::mutex> lock(statsMu);
      stats = server->stats();
    }
  }
};

RoomHost::RoomHost() : impl_(std::make_unique<Impl>()) {}

RoomHost::~RoomHost() { Stop(); }

bool RoomHost::Start(const RoomHostSettings& settings) {
  Stop();
  if (!engine::room::EnsureEnetInitialised()) return false;
  Impl& m = *impl_;
  m.settings = settings;
  ENetAddress address;
  if (enet_address_set_host_ip(&address, settings.address.c_str()) != 0 &&
      enet_address_set_host(&address, settings.address.c_str()) != 0) {
    engine::log::ErrorF("Room server: can not resolve address {0}", settings.address);
    return false;
  }
  address.port = settings.port;
  // ENet walks every slot on each service and flush, so the host has the configured connections
  // and a few more (for the ones refused with a message), not ENet's maximum.
  size_t peerLimit = std::min<size_t>(static_cast<size_t>(std::max(1, settings.server.maxPeers)) + 16,
                                      ENET_PROTOCOL_MAXIMUM_PEER_ID);
  m.host = enet_host_create(&address, peerLimit, engine::room::kChannelCount, 0, 0);
  if (!m.host) {
    engine::log::ErrorF("Room server: can not bind {0}:{1}", settings.address, settings.port);
    return false;
  }
  m.host->maximumPacketSize = settings.server.maxFrameBytes;
  m.port = m.host->address.port;
  m.server = std::make_unique<engine::room::RoomServer>(m, settings.server);
  m.peers.clear();
  m.running = true;
  m.thread = std::thread([&m] { m.Run(); });
  engine::log::InfoF("Room server: serving on {0}:{1}", settings.address, static_cast<int>(m.port.load()));
  return true;
}

void RoomHost::Stop() {
  Impl& m = *impl_;
  if (!m.host) return;
  m.running = false;
  if (m.thread.joinable()) m.thread.join();
  for (auto& [id, peer] : m.peers) enet_peer_disconnect_now(peer, 1);
  enet_host_flush(m.host);
  m.peers.clear();
  enet_host_destroy(m.host);
  m.host = nullptr;
  m.server.reset();
  m.port = 0;
  engine::log::Info("Room server: stopped");
}

bool RoomHost::IsRunning() const { return impl_->running.load(); }

uint16_t RoomHost::Port() const { return impl_->port.load(); }

engine::room::ServerStats RoomHost::Stats() const {
  std::lock_guard<std::mutex> lock(impl_->statsMu);
  return impl_->stats;
}

}  // namespace roomserver
