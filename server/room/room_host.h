#pragma once
// The room server on ENet (UDP): the room server model of engine/net behind a socket, run on a
// thread of its own. Never touches an engine context, so a client process may embed it.
//
//   roomserver::RoomHost host;
//   roomserver::RoomHostSettings s;  s.port = 0;   // an ephemeral port
//   if (host.Start(s)) clients connect to 127.0.0.1:host.Port() ...
//   host.Stop();  // also done by the destructor
#include <cstdint>
#include <memory>
#include <string>

#include "engine/net/room_server.h"

namespace roomserver {

struct RoomHostSettings {
  std::string address = "127.0.0.1";
  uint16_t port = 5055;  // 0: any free port
  engine::room::ServerSettings server;
  double peerTimeout = 10;  // seconds of silence after which a connection is dropped
  // Connects under way (not yet acknowledged) from one address and port, and from one IP
  // address; a connect beyond them is dropped unanswered. One left half-done for longer than
  // pendingTimeout seconds is dropped.
  int maxPendingPerEndpoint = 2;
  int maxPendingPerHost = 32;
  double pendingTimeout = 1.5;
  // Bytes sent to one connection and not yet delivered; beyond it the connection is dropped.
  // Above a room's kept calls, which a late joiner gets at once.
  size_t maxQueuedBytesPerPeer = 16u << 20;
};

// What the host's socket carried since Start (UDP payload, ENet's own headers included).
struct HostTraffic {
  uint64_t bytesIn = 0;
  uint64_t bytesOut = 0;
  int peakPlayers = 0;  // most players in rooms at once
};

class RoomHost {
 public:
  RoomHost();
  ~RoomHost();
  RoomHost(const RoomHost&) = delete;
  RoomHost& operator=(const RoomHost&) = delete;

  // Binds and starts serving on its thread; false (logged) when the address cannot be bound.
  // A running host is stopped first.
  bool Start(const RoomHostSettings& settings);
  // Closes every connection and joins the thread. Safe to call twice or when never started.
  void Stop();
  bool IsRunning() const;
  // The bound port; 0 when not running.
  uint16_t Port() const;
  // A snapshot of the server's counters (thread-safe).
  engine::room::ServerStats Stats() const;
  HostTraffic Traffic() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace roomserver
