#include "engine/net/loopback.h"

#include <unordered_map>

#include "engine/net/ring_queue.h"

namespace engine::room {

namespace detail {

struct LoopbackEndpoint {
  struct Item {
    double at;
    TransportEvent event;
  };
  RingQueue<Item> inbox;
  // Buffers of frames the client took and is done with: the frames sent to it next are copied
  // into them, so a steady link allocates nothing.
  std::vector<std::vector<uint8_t>> spare;
  static constexpr size_t kMaxSpare = 64;
  bool open = true;  // the server side still delivers to it
};

struct LoopbackNet : ServerOutput {
  explicit LoopbackNet(Context& c) : ctx(c) {}
  Context& ctx;
  double latency = 0.05;
  std::unique_ptr<RoomServer> server;
  PeerId nextPeer = 1;
  struct Packet {
    enum Kind { Connect, Data, Disconnect } kind;
    double at;
    PeerId peer;
    Channel channel;
    std::vector<uint8_t> data;
  };
  RingQueue<Packet> toServer;
  std::vector<uint8_t> stepData;  // the packet being handled (its slot may be reused meanwhile)
  std::unordered_map<PeerId, std::shared_ptr<LoopbackEndpoint>> endpoints;

  double now() const { return ctx.time().realtimeSinceStartup; }

  void Push(PeerId peer, TransportEvent ev) {
    auto it = endpoints.find(peer);
    if (it == endpoints.end() || !it->second->open) return;
    it->second->inbox.push_back({now() + latency, std::move(ev)});
  }
  void Send(PeerId peer, Channel channel, std::span<const uint8_t> frame) override {
    auto it = endpoints.find(peer);
    if (it == endpoints.end() || !it->second->open) return;
    LoopbackEndpoint& ep = *it->second;
    LoopbackEndpoint::Item& item = ep.inbox.push_back_slot();
    item.at = now() + latency;
    TransportEvent& ev = item.event;
    ev.kind = TransportEvent::Kind::Received;
    ev.cause = DisconnectCause::None;
    ev.channel = channel;
    if (ev.data.capacity() == 0 && !ep.spare.empty()) {
      ev.data.swap(ep.spare.back());
      ep.spare.pop_back();
    }
    ev.data.assign(frame.begin(), frame.end());
  }
  void Close(PeerId peer) override {
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Disconnected;
    ev.cause = DisconnectCause::ServerClosed;
    Push(peer, std::move(ev));
    auto it = endpoints.find(peer);
    if (it != endpoints.end()) {
      it->second->open = false;
      endpoints.erase(it);
    }
  }
  // Every connection ends (the server is replaced or goes away).
  void DropAll(DisconnectCause cause) {
    for (auto& [id, ep] : endpoints) {
      TransportEvent ev;
      ev.kind = TransportEvent::Kind::Disconnected;
      ev.cause = cause;
      ep->inbox.push_back({now(), std::move(ev)});
      ep->open = false;
    }
    endpoints.clear();
    toServer.clear();
  }

  void Step() {
    double t = now();
    // In order: a packet waits for those sent before it, as on a real ordered link.
    while (!toServer.empty() && toServer.front().at <= t) {
      // The bytes move to stepData and its earlier buffer to the slot: buffers circulate.
      Packet& front = toServer.front();
      struct {
        Packet::Kind kind;
        PeerId peer;
        Channel channel;
      } p{front.kind, front.peer, front.channel};
      std::swap(stepData, front.data);
      toServer.pop_front();
      switch (p.kind) {
        case Packet::Connect: {
          if (!endpoints.count(p.peer)) break;
          server->PeerConnected(p.peer);
          TransportEvent ev;
          ev.kind = TransportEvent::Kind::Connected;
          Push(p.peer, std::move(ev));
          break;
        }
        case Packet::Data:
          if (endpoints.count(p.peer)) server->Receive(p.peer, p.channel, stepData.data(), stepData.size());
          break;
        case Packet::Disconnect: {
          server->PeerDisconnected(p.peer);
          TransportEvent ev;
          ev.kind = TransportEvent::Kind::Disconnected;
          ev.cause = DisconnectCause::ClientDisconnect;
          Push(p.peer, std::move(ev));
          endpoints.erase(p.peer);
          break;
        }
      }
    }
    server->Update(t);
  }
};

class LoopbackTransport : public ClientTransport {
 public:
  explicit LoopbackTransport(std::weak_ptr<LoopbackNet> net) : net_(std::move(net)), raw_(net_.lock().get()) {}
  ~LoopbackTransport() override {
    if (auto n = net_.lock(); n && peer_ && endpoint_ && endpoint_->open)
      n->toServer.push_back({LoopbackNet::Packet::Disconnect, n->now() + n->latency, peer_, Channel::Reliable, {}});
  }

  bool Connect() override {
    endpoint_ = std::make_shared<LoopbackEndpoint>();
    auto n = net_.lock();
    if (!n) {
      Fail(DisconnectCause::ConnectFailed);
      return true;
    }
    peer_ = n->nextPeer++;
    n->endpoints[peer_] = endpoint_;
    n->toServer.push_back({LoopbackNet::Packet::Connect, n->now() + n->latency, peer_, Channel::Reliable, {}});
    return true;
  }
  void Disconnect() override {
    auto n = net_.lock();
    if (!n || !endpoint_ || !endpoint_->open) {
      Fail(DisconnectCause::ClientDisconnect);
      return;
    }
    n->toServer.push_back({LoopbackNet::Packet::Disconnect, n->now() + n->latency, peer_, Channel::Reliable, {}});
  }
  void Send(Channel channel, std::span<const uint8_t> frame) override {
    LoopbackNet* n = Net();
    if (!n || !endpoint_ || !endpoint_->open) return;
    LoopbackNet::Packet& p = n->toServer.push_back_slot();
    p.kind = LoopbackNet::Packet::Data;
    p.at = n->now() + n->latency;
    p.peer = peer_;
    p.channel = channel;
    p.data.assign(frame.begin(), frame.end());
  }
  void Poll(std::vector<TransportEvent>& out) override {
    if (!endpoint_) return;
    LoopbackNet* n = Net();
    if (n == nullptr && endpoint_->open) {
      endpoint_->open = false;
      Fail(connected_ ? DisconnectCause::ConnectionLost : DisconnectCause::ConnectFailed);
    }
    auto& in = endpoint_->inbox;
    if (in.empty()) return;  // most polls: nothing in flight to this client
    double t = n ? n->now() : 1e300;
    while (!in.empty() && in.front().at <= t) {
      TransportEvent& ev = in.front().event;
      if (ev.kind == TransportEvent::Kind::Connected) connected_ = true;
      // The buffer goes with the event; the slot takes an empty one, filled from the spares.
      TransportEvent& o = out.emplace_back();
      o.kind = ev.kind;
      o.cause = ev.cause;
      o.channel = ev.channel;
      o.data.swap(ev.data);
      in.pop_front();
    }
  }
  void Recycle(std::vector<uint8_t>& buffer) override {
    if (!endpoint_ || buffer.capacity() == 0 || endpoint_->spare.size() >= LoopbackEndpoint::kMaxSpare) return;
    endpoint_->spare.emplace_back().swap(buffer);
  }

 private:
  void Fail(DisconnectCause cause) {
    if (!endpoint_) endpoint_ = std::make_shared<LoopbackEndpoint>();
    endpoint_->open = false;
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Disconnected;
    ev.cause = cause;
    endpoint_->inbox.push_back({-1e300, std::move(ev)});
  }

  // The net while it lives: polls and sends (every frame) only ask whether it still does, as
  // nothing they do can end it, instead of holding it for their span.
  LoopbackNet* Net() const { return net_.expired() ? nullptr : raw_; }

  std::weak_ptr<LoopbackNet> net_;
  LoopbackNet* raw_;  // what net_ pointed to when made; read only while net_ has not expired
  std::shared_ptr<LoopbackEndpoint> endpoint_;
  PeerId peer_ = 0;
  bool connected_ = false;
};

}  // namespace detail

LoopbackServer::LoopbackServer(Context& ctx) : ctx_(ctx), net_(std::make_shared<detail::LoopbackNet>(ctx)) {
  net_->server = std::make_unique<RoomServer>(*net_);
}

LoopbackServer::~LoopbackServer() { net_->DropAll(DisconnectCause::ConnectionLost); }

void LoopbackServer::Configure(const ServerSettings& settings) {
  net_->DropAll(DisconnectCause::ServerClosed);
  net_->server = std::make_unique<RoomServer>(*net_, settings);
}

void LoopbackServer::SetLatency(double s) { net_->latency = s < 0 ? 0 : s; }
double LoopbackServer::latency() const { return net_->latency; }
RoomServer& LoopbackServer::server() { return *net_->server; }
double LoopbackServer::now() const { return net_->now(); }

TransportFactory LoopbackServer::Factory() const {
  std::weak_ptr<detail::LoopbackNet> weak = net_;
  return [weak] { return std::unique_ptr<ClientTransport>(new detail::LoopbackTransport(weak)); };
}

void LoopbackServer::OnPreUpdate() { net_->Step(); }

}  // namespace engine::room
