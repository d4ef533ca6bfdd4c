#pragma once
// The room server and its clients in one process, on the engine's clock: the server lives as a
// system of its own context, which a Harness steps with the clients' contexts, and every packet
// takes a configurable one-way latency of that context's clock. Deterministic: packets keep their
// order per direction and arrive in the first server or client frame at or after their time.
//
//   engine::Context serverCtx({.name = "room-server"});
//   auto& server = serverCtx.Service<room::LoopbackServer>();
//   server.SetLatency(0.05);
//   clientCtx.Service<room::RoomClient>().UseLoopback(server);
//   harness.Add(serverCtx); harness.Add(clientCtx); ...
#include <memory>

#include "engine/core/context.h"
#include "engine/net/room_server.h"
#include "engine/net/room_transport.h"

namespace engine::room {

namespace detail {
struct LoopbackNet;
}

class LoopbackServer : public System {
 public:
  explicit LoopbackServer(Context& ctx);
  ~LoopbackServer() override;

  // Starts a fresh server with these settings; every present connection is dropped.
  void Configure(const ServerSettings& settings);
  void SetLatency(double oneWaySeconds);
  double latency() const;
  RoomServer& server();
  // The server clock: this context's real time.
  double now() const;
  Context& context() const { return ctx_; }

  // New client transports that connect to this server.
  TransportFactory Factory() const;

  int Order() const override { return -1000; }
  void OnPreUpdate() override;

 private:
  Context& ctx_;
  std::shared_ptr<detail::LoopbackNet> net_;
};

}  // namespace engine::room
