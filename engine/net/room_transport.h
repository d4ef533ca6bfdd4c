#pragma once
// A client's link to the room server: a reliable ordered channel and an unreliable sequenced
// one, frames as whole packets. The room client drives it from the main thread: Poll collects
// what arrived, Send queues a frame, Flush pushes queued frames out.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "engine/net/room_protocol.h"

namespace engine::room {

struct TransportEvent {
  enum class Kind { Connected, Disconnected, Received } kind = Kind::Received;
  DisconnectCause cause = DisconnectCause::None;
  Channel channel = Channel::Reliable;
  std::vector<uint8_t> data;
};

class ClientTransport {
 public:
  virtual ~ClientTransport() = default;
  // Starts connecting; false (logged) when it cannot even start. The outcome arrives as a
  // Connected or Disconnected(ConnectFailed) event.
  virtual bool Connect() = 0;
  // Ends the link; a Disconnected(ClientDisconnect) event follows once it is closed.
  virtual void Disconnect() = 0;
  // Queues a copy of the frame's bytes (the caller keeps its buffer for the next frame).
  virtual void Send(Channel channel, std::span<const uint8_t> frame) = 0;
  virtual void Flush() {}
  virtual void Poll(std::vector<TransportEvent>& out) = 0;
  // Takes back the buffer of a received frame the client is done with (its contents no longer
  // read), for frames to come; a transport that keeps none leaves it.
  virtual void Recycle(std::vector<uint8_t>& buffer) {}
  // How long the link survives silence of the other side.
  virtual void SetTimeout(double seconds) {}
};

using TransportFactory = std::function<std::unique_ptr<ClientTransport>()>;

}  // namespace engine::room
