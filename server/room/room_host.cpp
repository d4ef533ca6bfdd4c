#include "server/room/room_host.h"

#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <thread>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/log.h"
#include "engine/net/enet_transport.h"

namespace roomserver {

using engine::room::Channel;
using engine::room::PeerId;

namespace {
constexpr enet_uint32 kIdleWaitMs = 50;
// Bytes handed to ENet for one connection at most; the rest waits in the link's backlog. ENet
// walks every queued command of a connection on each service, so what a stalled receiver costs
// is bounded by this, not by its queue. A connection starts at ENet's own window (what it keeps
// in flight) and doubles its share each pass it is heard taking, up to kEnetWindow: one that
// never takes holds little, one that takes keeps ENet fed between passes.
constexpr size_t kEnetWindow = 512 * 1024;
constexpr size_t kEnetWindowMin = 64 * 1024;
// A receiver whose senders outpace it: the heaviest is charged once it sent this much lately.
constexpr double kChargeFloorBytes = 256 * 1024;
// A receiver that acknowledged nothing it was sent over this much of the server's own progress
// has stopped taking. One pass counts for the model's maxProgressStep at most, the measure its
// recent bytes fade on: a pass waits 50 ms at most, so a longer one is the whole process held up
// (a loaded machine), in which no receiver could have been heard.
constexpr double kStallSeconds = 1.0;

// Bytes queued in ENet for one connection: each packet counts until ENet frees it (sent, or
// acknowledged when reliable). Shared by the connection and its packets, so whichever goes last
// frees it.
struct Outbox {
  size_t queued = 0;
  uint64_t freed = 0;  // bytes ENet gave back: the receiver is taking them
  int refs = 1;
  bool dropping = false;
};

void Release(Outbox* o) {
  if (--o->refs == 0) delete o;
}

void PacketFreed(ENetPacket* packet) {
  auto* o = static_cast<Outbox*>(packet->userData);
  if (!o) return;
  o->queued -= packet->dataLength;
  o->freed += packet->dataLength;
  Release(o);
}

bool Pending(const ENetPeer& p) {
  return p.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT || p.state == ENET_PEER_STATE_CONNECTION_PENDING ||
         p.state == ENET_PEER_STATE_CONNECTION_SUCCEEDED;
}

}  // namespace

struct RoomHost::Impl : engine::room::ServerOutput {
  struct Frame {
    Channel channel;
    std::vector<uint8_t> bytes;
  };
  struct Link {
    ENetPeer* peer = nullptr;
    Outbox* out = nullptr;
    std::deque<Frame> backlog;  // reliable frames not yet handed to ENet
    size_t backlogBytes = 0;
    uint64_t freedSeen = 0;
    enet_uint32 ackSeen = 0;  // ENet's time of its last acknowledgement
    // The server's progress (passes, each counted up to maxProgressStep) over which it held
    // bytes in ENet and acknowledged none of them.
    double unheard = 0;
    bool charged = false;  // its overflow was charged to a sender; it may hold more a while
    size_t window = kEnetWindowMin;  // bytes it may have in ENet
    bool Fits(size_t bytes) const { return out->queued == 0 || out->queued + bytes <= window; }
  };
  RoomHostSettings settings;
  ENetHost* host = nullptr;
  std::unique_ptr<engine::room::RoomServer> server;
  std::unordered_map<PeerId, Link> peers;
  std::vector<PeerId> toDrop;  // over their queue: dropped after the model's pass
  std::unordered_set<PeerId> backlogged;
  bool feeding = false;  // a backlogged receiver is taking: the next pass comes soon
  double now = 0;
  std::vector<std::pair<enet_uint32, double>> pendingSince;  // by peer slot: connect id, first seen
  double nextPendingSweep = 0;
  uint64_t refusedConnects = 0;
  PeerId nextPeer = 1;
  std::thread thread;
  std::atomic<bool> running{false};
  std::atomic<uint16_t> port{0};
  mutable std::mutex statsMu;
  engine::room::ServerStats stats;
  HostTraffic traffic;

  static thread_local Impl* serving;  // the host whose service runs on this thread

  void Send(PeerId id, Channel channel, std::span<const uint8_t> frame) override {
    auto it = peers.find(id);
    if (it == peers.end() || frame.empty()) return;
    Link& link = it->second;
    Outbox* out = link.out;
    if (out->dropping) return;
    size_t waiting = out->queued + link.backlogBytes;
    if (waiting + frame.size() > settings.maxQueuedBytesPerPeer && !Overflow(id, link, waiting)) return;
    bool free = link.backlogBytes == 0 && link.Fits(frame.size());
    if (free) return Hand(link, channel, frame);
    // Streams are stale once the reliable traffic waits; a receiver behind gets the newest later.
    if (channel != Channel::Reliable) return;
    link.backlogBytes += frame.size();
    link.backlog.push_back(Frame{channel, std::vector<uint8_t>(frame.begin(), frame.end())});
    backlogged.insert(id);
  }

  void Hand(Link& link, Channel channel, std::span<const uint8_t> frame) {
    enet_uint32 flags = channel == Channel::Reliable ? ENET_PACKET_FLAG_RELIABLE : 0;
    ENetPacket* packet = enet_packet_create(frame.data(), frame.size(), flags);
    if (!packet) return;
    packet->userData = link.out;
    packet->freeCallback = PacketFreed;
    link.out->refs++;
    link.out->queued += frame.size();
    if (enet_peer_send(link.peer, static_cast<enet_uint8>(channel), packet) != 0) enet_packet_destroy(packet);
  }

  // A receiver over its limit: one that still takes what it is sent is outpaced by its senders,
  // and the heaviest of them (never its room's master) is dropped instead; one that stopped
  // taking is dropped, unless one sender's bytes of late alone are more than it holds: that
  // burst filled it (a flood also drowns a receiver's acknowledgements at the socket, so it
  // looks stalled). True when the frame may still be queued.
  bool Overflow(PeerId id, Link& link, size_t waiting) {
    if (link.charged && waiting < 2 * settings.maxQueuedBytesPerPeer) return true;
    double bytes = 0, share = 0;
    PeerId heavy = 0;
    if (!link.charged) heavy = server->HeaviestSender(id, &bytes, &share);
    // Bytes of late at least what the stalled receiver holds (the limit less the frame that tipped
    // it over), and never a trickle.
    double floor = Taking(link) ? kChargeFloorBytes : std::max(kChargeFloorBytes / 2, static_cast<double>(waiting));
    if (heavy && share >= 0.5 && bytes >= floor) {
      auto h = peers.find(heavy);
      if (h != peers.end() && !h->second.out->dropping) {
        engine::log::WarningF("Room server: connection {0} sends more than connection {1} takes ({2} bytes waiting, "
                              "{3:F0} of them from it lately); the sender is dropped",
                              heavy, id, waiting, bytes);
        h->second.out->dropping = true;
        toDrop.push_back(heavy);
        link.charged = true;
        return true;
      }
    }
    engine::log::WarningF("Room server: connection {0} does not take what is sent ({1} bytes waiting, limit {2}; "
                          "{3:F0} lately from its heaviest sender {4}); dropped",
                          id, waiting, settings.maxQueuedBytesPerPeer, bytes, heavy);
    link.out->dropping = true;
    toDrop.push_back(id);
    return false;
  }

  // Backlogs move to ENet as their receivers take what it holds. Passes come quickly while a
  // receiver with a backlog was heard lately; ones that stopped taking wait for the idle pace.
  void Refill() {
    feeding = false;
    for (auto it = backlogged.begin(); it != backlogged.end();) {
      auto l = peers.find(*it);
      if (l == peers.end() || l->second.out->dropping) {
        it = backlogged.erase(it);
        continue;
      }
      Link& link = l->second;
      while (!link.backlog.empty() && link.Fits(link.backlog.front().bytes.size())) {
        Frame& f = link.backlog.front();
        link.backlogBytes -= f.bytes.size();
        Hand(link, f.channel, f.bytes);
        link.backlog.pop_front();
      }
      if (link.backlog.empty()) {
        it = backlogged.erase(it);
        continue;
      }
      if (link.unheard < kIdleWaitMs / 1000.0) feeding = true;
      ++it;
    }
  }

  // Heard since the last watch: ENet freed some of its packets, or it acknowledged a fragment
  // (a large packet is freed only once every fragment is in).
  static bool Heard(const Link& link) {
    return link.out->freed != link.freedSeen || link.peer->lastReceiveTime != link.ackSeen;
  }
  bool Taking(const Link& link) const { return Heard(link) || link.unheard < kStallSeconds; }

  // Counts, for each receiver, the server's progress of this pass against it while it holds
  // bytes and is not heard (a receiver with nothing to take is not stalled), and ends a charge
  // once the receiver caught up. Before the model's update, so what this pass heard counts.
  void WatchDrains(double progress) {
    for (auto& [id, link] : peers) {
      if (Heard(link)) {
        if (link.out->freed != link.freedSeen) link.window = std::min(kEnetWindow, 2 * link.window);
        link.freedSeen = link.out->freed;
        link.ackSeen = link.peer->lastReceiveTime;
        link.unheard = 0;
      } else if (link.out->queued > 0) {
        link.unheard += progress;
        if (link.unheard >= kStallSeconds) link.window = kEnetWindowMin;
      } else {
        link.unheard = 0;
      }
      if (link.charged && link.out->queued + link.backlogBytes < settings.maxQueuedBytesPerPeer / 2) link.charged = false;
    }
  }
  void Close(PeerId id) override {
    auto it = peers.find(id);
    if (it == peers.end()) return;
    // Data 1 tells the client that the server closed the connection.
    enet_peer_disconnect_later(it->second.peer, 1);
  }

  void Forget(PeerId id) {
    auto it = peers.find(id);
    if (it == peers.end()) return;
    it->second.peer->data = nullptr;
    Release(it->second.out);
    peers.erase(it);
    backlogged.erase(id);
    server->PeerDisconnected(id);
  }

  // What the model queued goes to ENet; those over their queue go.
  void Relay(double at) {
    now = at;
    server->Update(now);
    DropSlowPeers();
  }

  void DropSlowPeers() {
    std::vector<PeerId> drop;
    drop.swap(toDrop);
    for (PeerId id : drop) {
      auto it = peers.find(id);
      if (it == peers.end()) continue;
      enet_peer_disconnect_now(it->second.peer, 1);  // frees what was queued for it
      Forget(id);
    }
  }

  // A connect datagram beyond the pending limits of its sender is dropped before ENet gives it
  // a peer slot.
  static int Intercept(ENetHost* host, ENetEvent*) {
    Impl* self = serving;
    if (!self || host->receivedDataLength < 3) return 0;
    const enet_uint8* d = host->receivedData;
    enet_uint16 header = static_cast<enet_uint16>(d[0] << 8 | d[1]);
    enet_uint16 peerId = header & ~(ENET_PROTOCOL_HEADER_FLAG_MASK | ENET_PROTOCOL_HEADER_SESSION_MASK);
    size_t at = (header & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? 4 : 2;
    if (peerId != ENET_PROTOCOL_MAXIMUM_PEER_ID || (header & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) ||
        host->receivedDataLength <= at || (d[at] & ENET_PROTOCOL_COMMAND_MASK) != ENET_PROTOCOL_COMMAND_CONNECT)
      return 0;
    const ENetAddress& from = host->receivedAddress;
    int perHost = 0, perEndpoint = 0;
    for (size_t i = 0; i < host->peerCount; ++i) {
      const ENetPeer& p = host->peers[i];
      if (!Pending(p) || p.address.host != from.host) continue;
      ++perHost;
      if (p.address.port == from.port) ++perEndpoint;
    }
    if (perEndpoint < self->settings.maxPendingPerEndpoint && perHost < self->settings.maxPendingPerHost) return 0;
    if (self->refusedConnects++ % 1000 == 0)
      engine::log::WarningF("Room server: connects beyond the pending limit ({0} per address and port, {1} per address) dropped; {2} so far",
                            self->settings.maxPendingPerEndpoint, self->settings.maxPendingPerHost, self->refusedConnects);
    return 1;
  }

  // Half-done connects (forged, or a client that went away) give their slot back soon.
  void SweepPending(double now) {
    if (now < nextPendingSweep) return;
    nextPendingSweep = now + 0.1;
    pendingSince.resize(host->peerCount, {0, 0});
    int dropped = 0;
    for (size_t i = 0; i < host->peerCount; ++i) {
      ENetPeer& p = host->peers[i];
      auto& [connectId, since] = pendingSince[i];
      if (!Pending(p)) {
        connectId = 0;
        continue;
      }
      if (connectId != p.connectID || since == 0) {
        connectId = p.connectID;
        since = now;
      } else if (now - since > settings.pendingTimeout && p.state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT) {
        enet_peer_reset(&p);
        connectId = 0;
        ++dropped;
      }
    }
    if (dropped) engine::log::WarningF("Room server: {0} connects not completed within {1} s dropped", dropped, settings.pendingTimeout);
  }

  void Handle(ENetEvent& ev) {
    switch (ev.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        PeerId id = nextPeer++;
        ev.peer->data = reinterpret_cast<void*>(static_cast<uintptr_t>(id));
        auto ms = static_cast<enet_uint32>(settings.peerTimeout * 1000);
        enet_peer_timeout(ev.peer, 0, ms, ms);
        Link link;
        link.peer = ev.peer;
        link.out = new Outbox;
        link.ackSeen = ev.peer->lastReceiveTime;
        peers[id] = std::move(link);
        server->PeerConnected(id, ev.peer->address.host);
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        auto id = static_cast<PeerId>(reinterpret_cast<uintptr_t>(ev.peer->data));
        // A connection being dropped relays nothing more, though ENet still hands out what it
        // took in before.
        auto link = peers.find(id);
        if (link != peers.end() && !link->second.out->dropping && ev.channelID < engine::room::kChannelCount)
          server->Receive(id, static_cast<Channel>(ev.channelID), ev.packet->data, ev.packet->dataLength);
        enet_packet_destroy(ev.packet);
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT: {
        auto id = static_cast<PeerId>(reinterpret_cast<uintptr_t>(ev.peer->data));
        Forget(id);
        break;
      }
      case ENET_EVENT_TYPE_NONE: break;
    }
  }

  void Run() {
    serving = this;
    auto start = std::chrono::steady_clock::now();
    auto clock = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    double passAt = 0;
    while (running.load(std::memory_order_relaxed)) {
      ENetEvent ev;
      // Sleep in the socket wait until traffic comes (an idle server wakes a few times a second
      // for ENet's pings, resends and Stop), then take everything that is there.
      // With backlogs of receivers that take waiting, the next pass comes as soon as ENet may
      // take more of them.
      int r = enet_host_service(host, &ev, feeding ? 1 : kIdleWaitMs);
      int handled = 0;
      while (r > 0) {
        now = clock();
        server->AdvanceClock(now);
        Handle(ev);
        if (++handled >= 4096) break;  // let the clock and the flush run under a flood
        // ENet has taken in every datagram that was there: the relays of what it gave go to it
        // now, merged per receiver, and its next service sends them before it polls the socket
        // again, as a bare relay's would.
        if (enet_list_empty(&host->dispatchQueue)) Relay(clock());
        r = enet_host_service(host, &ev, 0);
      }
      if (r < 0) engine::log::Error("Room server: the ENet service failed");
      now = clock();
      WatchDrains(std::min(now - passAt, settings.server.maxProgressStep));
      passAt = now;
      Relay(now);
      Refill();
      SweepPending(now);
      enet_host_flush(host);
      std::lock_guard<std::mutex> lock(statsMu);
      stats = server->stats();
      // ENet counts in 32 bits: taken and cleared each pass, so they never wrap.
      traffic.bytesIn += host->totalReceivedData;
      traffic.bytesOut += host->totalSentData;
      host->totalReceivedData = host->totalSentData = 0;
      traffic.peakPlayers = std::max(traffic.peakPlayers, stats.players);
    }
    serving = nullptr;
  }
};

thread_local RoomHost::Impl* RoomHost::Impl::serving = nullptr;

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
  m.host->intercept = &Impl::Intercept;
  m.pendingSince.clear();
  m.nextPendingSweep = 0;
  m.toDrop.clear();
  m.backlogged.clear();
  m.feeding = false;
  m.now = 0;
  m.port = m.host->address.port;
  m.server = std::make_unique<engine::room::RoomServer>(m, settings.server);
  m.peers.clear();
  {
    std::lock_guard<std::mutex> lock(m.statsMu);
    m.stats = {};
    m.traffic = {};
  }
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
  for (auto& [id, link] : m.peers) enet_peer_disconnect_now(link.peer, 1);
  enet_host_flush(m.host);
  for (auto& [id, link] : m.peers) Release(link.out);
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

HostTraffic RoomHost::Traffic() const {
  std::lock_guard<std::mutex> lock(impl_->statsMu);
  return impl_->traffic;
}

}  // namespace roomserver
