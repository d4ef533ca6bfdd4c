#pragma once
// The local backend gate: a TCP server that speaks the backend's frames and messages, keeps
// accounts, statistics and records in SQLite and matches players. It runs on threads of its own
// (one I/O thread for every connection and the match state, a small pool for credential hashing)
// and never touches an engine context, so a client process may embed it.
//
//   gate::GateServer server;
//   gate::GateSettings s;  s.port = 0;  s.databasePath = "/tmp/gate.db";
//   if (server.Start(s)) connect to 127.0.0.1:server.Port() ...
//   server.Stop();  // also done by the destructor
#include <cstdint>
#include <memory>
#include <optional>

#include "server/gate/gate_settings.h"

namespace gate {

namespace detail {
class Server;
}

class GateServer {
 public:
  GateServer();
  ~GateServer();
  GateServer(const GateServer&) = delete;
  GateServer& operator=(const GateServer&) = delete;

  // Opens the store, binds and starts serving. False (logged) when the store cannot be opened or
  // the address cannot be bound; a running server is stopped first.
  bool Start(const GateSettings& settings);
  // Closes every connection and joins the threads. Safe to call twice or when never started.
  void Stop();
  bool IsRunning() const;
  // The bound port (the ephemeral one when the setting was 0); 0 when not running.
  uint16_t Port() const;

  // Live counts, for tests and benchmarks.
  int ConnectionCount() const;
  int LoggedInCount() const;
  // Bytes of replies queued for peers that have not read them yet, all connections together.
  int64_t PendingOutputBytes() const;

  // ---- Test hooks (thread-safe; call them from any thread but the server's own) ----
  // Closes the connections logged in as that user / all connections; returns how many closed.
  int DropConnection(int64_t userId);
  int DropAllConnections();
  // Stops or resumes the server heartbeat on every connection.
  void SetHeartbeatsEnabled(bool enabled);
  // Requests of this tag are dropped without processing or answer.
  void SetSilentTag(int tag, bool silent);
  // Requests of this tag are answered at once with this reason, unprocessed (ok = reason 0;
  // ChangePassword gets it as its result). nullopt restores normal handling. Only for messages
  // whose reply carries a reason or result.
  void SetForcedReason(int tag, std::optional<int> reason);
  void ClearTestHooks();

 private:
  std::unique_ptr<detail::Server> server_;
};

}  // namespace gate
