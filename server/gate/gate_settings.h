#pragma once
// Settings of the local backend gate. Defaults suit a developer machine; tests shorten the times.
#include <cstdint>
#include <string>

namespace gate {

struct GateSettings {
  // Loopback unless told otherwise: the gate is a local stand-in, not a public service.
  std::string host = "127.0.0.1";
  uint16_t port = 8888;  // 0 = any free port; GateServer::Port() tells which
  std::string databasePath = "gate.db";

  // Login accepts exactly this client version (main version * 1000 + version); 0 accepts any.
  int64_t acceptedVersion = 1001;

  // Server heartbeat (tag 1000) to every logged-in connection; the client gives up after 10 s.
  int heartbeatIntervalMs = 3000;
  // A connection that sends no request for this long is closed (empty frames do not count).
  int idleTimeoutMs = 60000;
  // A logged-in link from which nothing, not even a heartbeat (the client sends one every 5 s),
  // came for this long counts as dead: a new login of its account replaces it. A livelier link
  // keeps its account, and the new login is refused with reason 2.
  int heartbeatSilenceLimitMs = 10000;
  // A connection that is not logged in this long after it opened (or logged out) is closed.
  int loginDeadlineMs = 10000;

  // Matching: a waiting match starts when full or after this long; started matches keep their
  // roster for late StartGame requests for keepStartedMatchMs.
  int matchWaitMs = 10000;
  int keepStartedMatchMs = 120000;
  int maxPlayersPerMatch = 64;

  // Bounds against misbehaving peers.
  int maxConnections = 1024;
  int maxConnectionsPerAddress = 16;  // per remote IP address
  double requestsPerSecond = 20;  // sustained, per connection
  double requestBurst = 40;
  double authPerSecond = 1;  // Login, Register, ChangePassword per connection (slow hashes)
  double authBurst = 10;
  int maxPendingAuth = 256;  // credential jobs queued server-wide; beyond that: reason 12
  int maxRankCount = 100;
  int maxRecordCount = 100;      // records in one GetRecord reply
  int maxRecordValueBytes = 4096;  // one record's value (its type and key: 128 bytes each)
  int maxRecordsPerConnection = 100;
  int maxRecordsPerAccount = 10000;    // stored records of one account
  int maxRecordsBeforeLogin = 10000;   // stored records sent without a login, all together

  // Password guessing: after this many failed logins (or password changes) of one account name,
  // or from one address, each further attempt waits loginDelayMs, doubling per failure up to
  // maxLoginDelayMs; an attempt that would wait longer than maxLoginHoldMs is refused at once.
  // Failures are forgotten failureMemoryMs after the last one; a login clears its account's.
  int freeLoginFailures = 5;
  int freeLoginFailuresPerAddress = 20;
  int loginDelayMs = 1000;
  int maxLoginDelayMs = 300000;
  int maxLoginHoldMs = 5000;
  int failureMemoryMs = 900000;

  // Credentials: salted PBKDF2-HMAC-SHA256. The iteration count is stored with each hash, so a
  // changed setting only affects hashes made afterwards.
  int pbkdf2Iterations = 100000;
  int authThreads = 4;
  // Key of the device lookup HMAC. Empty: the key in devicePepperFile, made (random, readable by
  // its owner only) when the file does not exist. Never kept in the database.
  std::string devicePepper;
  std::string devicePepperFile;  // empty: the database path + ".key" (none for ":memory:")

  std::string handshakeMessage = "Welcome to gate";
};

}  // namespace gate
