#pragma once
// The room client's link over ENet (UDP): channel 0 reliable and ordered, channel 1 unreliable
// and sequenced. Serviced from the main thread by the room client's poll, never blocking.
#include <cstdint>
#include <string>

#include "engine/net/room_transport.h"

struct _ENetHost;
struct _ENetPeer;

namespace engine::room {

// ENet's process-wide set-up, done once.
bool EnsureEnetInitialised();

class EnetTransport : public ClientTransport {
 public:
  EnetTransport(std::string host, uint16_t port, double connectTimeout = 10);
  ~EnetTransport() override;

  bool Connect() override;
  void Disconnect() override;
  void Send(Channel channel, std::span<const uint8_t> frame) override;
  void Flush() override;
  void Poll(std::vector<TransportEvent>& out) override;
  void SetTimeout(double seconds) override;

 private:
  void Close();
  double Clock() const;

  std::string hostName_;
  uint16_t port_;
  double connectTimeout_;
  double timeout_ = 0;
  _ENetHost* host_ = nullptr;
  _ENetPeer* peer_ = nullptr;
  bool connected_ = false;
  bool closing_ = false;
  double connectStarted_ = 0;
  double closeStarted_ = 0;
  bool reported_ = false;
};

}  // namespace engine::room
