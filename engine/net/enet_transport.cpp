/*
 * Runs a client's ENet link as a small state machine that moves only when polled. Connect creates
 * a one-peer host and starts the handshake, and Poll then services the host without waiting, turns
 * ENet's events into transport events and checks the deadlines. The flags connected_, closing_ and
 * reported_ carry the state between calls. When Poll finds the link ended, it reports one
 * Disconnected event and destroys the host, so later polls do nothing until Connect is called
 * again.
 */
#include "engine/net/enet_transport.h"

#include <enet/enet.h>

#include <chrono>
#include <mutex>

#include "engine/core/log.h"

namespace engine::room {

bool EnsureEnetInitialised() {
  static std::once_flag once;
  static bool ok = false;
  // The outcome is kept, so a failed set-up is not tried again: later calls return the same false.
  std::call_once(once, [] {
    ok = enet_initialize() == 0;
    if (!ok) log::Error("ENet could not be initialised");
  });
  return ok;
}

namespace {
// Seconds a closing link waits for the server's acknowledgement.
constexpr double kCloseWait = 3;
}  // namespace

EnetTransport::EnetTransport(std::string host, uint16_t port, double connectTimeout)
    : hostName_(std::move(host)), port_(port), connectTimeout_(connectTimeout) {}

EnetTransport::~EnetTransport() {
  // No poll follows destruction to collect an acknowledgement, so the server is told at once
  // instead of through Disconnect's waiting close.
  if (peer_ && connected_) {
    enet_peer_disconnect_now(peer_, 0);
    enet_host_flush(host_);
  }
  Close();
}

double EnetTransport::Clock() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void EnetTransport::Close() {
  // The peer lives inside the host's memory, so both pointers must be cleared together.
  if (host_) enet_host_destroy(host_);
  host_ = nullptr;
  peer_ = nullptr;
}

bool EnetTransport::Connect() {
  if (!EnsureEnetInitialised()) return false;
  Close();
  ENetAddress address;
  if (enet_address_set_host(&address, hostName_.c_str()) != 0) {
    log::ErrorF("Room connection: can not resolve host {0}", hostName_);
    return false;
  }
  address.port = port_;
  host_ = enet_host_create(nullptr, 1, kChannelCount, 0, 0);
  if (!host_) {
    log::Error("Room connection: can not create an ENet host");
    return false;
  }
  peer_ = enet_host_connect(host_, &address, kChannelCount, 0);
  if (!peer_) {
    log::Error("Room connection: can not start connecting");
    Close();
    return false;
  }
  // Reapplies a timeout set before this peer existed, since ENet keeps it per peer.
  if (timeout_ > 0) SetTimeout(timeout_);
  connected_ = false;
  closing_ = false;
  reported_ = false;
  connectStarted_ = Clock();
  return true;
}

void EnetTransport::Disconnect() {
  if (!peer_ || closing_) return;
  closing_ = true;
  closeStarted_ = Clock();
  // The "later" form lets packets already queued go out first. A link still connecting has nobody
  // to tell, so the next Poll ends it.
  if (connected_) enet_peer_disconnect_later(peer_, 0);
}

void EnetTransport::Send(Channel channel, std::span<const uint8_t> frame) {
  if (!peer_ || !connected_ || closing_ || frame.empty()) return;
  enet_uint32 flags = channel == Channel::Reliable ? ENET_PACKET_FLAG_RELIABLE : 0;
  ENetPacket* packet = enet_packet_create(frame.data(), frame.size(), flags);
  if (!packet) return;
  // ENet owns the packet only once the send succeeds; after a failure it must be freed here.
  if (enet_peer_send(peer_, static_cast<enet_uint8>(channel), packet) != 0) enet_packet_destroy(packet);
}

void EnetTransport::Flush() {
  if (host_) enet_host_flush(host_);
}

void EnetTransport::SetTimeout(double seconds) {
  timeout_ = seconds;
  if (peer_ && seconds > 0) {
    // Equal minimum and maximum make the given time the limit: 10 seconds becomes 10000 for both.
    auto ms = static_cast<enet_uint32>(seconds * 1000);
    enet_peer_timeout(peer_, 0, ms, ms);
  }
}

void EnetTransport::Poll(std::vector<TransportEvent>& out) {
  if (!host_ || reported_) return;
  auto report = [&](DisconnectCause cause) {
    TransportEvent ev;
    ev.kind = TransportEvent::Kind::Disconnected;
    ev.cause = cause;
    out.push_back(std::move(ev));
    reported_ = true;
    // This destroys the host and its peer, so a caller inside the event loop must return right
    // after reporting.
    Close();
  };
  ENetEvent event;
  for (;;) {
    int r = enet_host_service(host_, &event, 0);
    if (r < 0) {
      report(connected_ ? DisconnectCause::ConnectionLost : DisconnectCause::ConnectFailed);
      return;
    }
    if (r == 0) break;
    switch (event.type) {
      case ENET_EVENT_TYPE_CONNECT: {
        connected_ = true;
        // Disconnect was called during the handshake: the link is closed properly and Connected is
        // never reported.
        if (closing_) {
          enet_peer_disconnect_later(peer_, 0);
          break;
        }
        TransportEvent ev;
        ev.kind = TransportEvent::Kind::Connected;
        out.push_back(std::move(ev));
        break;
      }
      case ENET_EVENT_TYPE_RECEIVE: {
        if (!closing_ && event.channelID < kChannelCount) {
          TransportEvent ev;
          ev.kind = TransportEvent::Kind::Received;
          ev.channel = static_cast<Channel>(event.channelID);
          ev.data.assign(event.packet->data, event.packet->data + event.packet->dataLength);
          out.push_back(std::move(ev));
        }
        enet_packet_destroy(event.packet);
        break;
      }
      case ENET_EVENT_TYPE_DISCONNECT:
        // The server closes with data 1; anything else after connecting is a lost link.
        report(closing_     ? DisconnectCause::ClientDisconnect
               : !connected_ ? DisconnectCause::ConnectFailed
               : event.data == 1 ? DisconnectCause::ServerClosed
                                 : DisconnectCause::ConnectionLost);
        return;
      case ENET_EVENT_TYPE_NONE: break;
    }
  }
  double now = Clock();
  // A close begun at 10.0 is forced once the clock passes 13.0, so a silent server can't hold it
  // open.
  if (closing_ && now - closeStarted_ > kCloseWait) {
    if (peer_) enet_peer_reset(peer_);
    report(DisconnectCause::ClientDisconnect);
  } else if (!connected_ && !closing_ && now - connectStarted_ > connectTimeout_) {
    if (peer_) enet_peer_reset(peer_);
    report(DisconnectCause::ConnectFailed);
  } else if (closing_ && !connected_) {
    if (peer_) enet_peer_reset(peer_);
    report(DisconnectCause::ClientDisconnect);
  }
}

}  // namespace engine::room
