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
  // Links not logged in, per remote IP address and in all. A new link past either limit closes
  // the oldest such link (of the address, or of the whole gate) rather than being refused: NAT
  // neighbours and every local client share an address with whoever holds its idle links.
  int maxConnectionsPerAddress = 16;
  int maxConnectionsNotLoggedIn = 512;
  double requestsPerSecond = 20;  // sustained, per connection
  double requestBurst = 40;
  double authPerSecond = 1;  // Login, Register, ChangePassword per connection (slow hashes)
  double authBurst = 10;
  int maxPendingAuth = 256;  // credential jobs queued server-wide; beyond that: reason 12
  // Registrations per address and in all, per minute (beyond: reason 12). A taken-name answer
  // also counts as a failed login of the address, so names cannot be listed quickly.
  int registrationsPerAddressPerMinute = 30;
  int registrationsPerMinute = 300;
  int maxRankCount = 100;
  int maxRecordCount = 100;      // records in one GetRecord reply
  int maxRecordValueBytes = 4096;  // one record's value (its type and key: 128 bytes each)
  int maxRecordsPerConnection = 100;
  int maxRecordsPerAccount = 10000;    // stored records of one account
  int maxRecordsBeforeLogin = 10000;   // stored records sent without a login, all together
  // Bytes of records stored per minute, per address and in all: accounts cost nothing to make.
  int recordBytesPerAddressPerMinute = 256 * 1024;
  int recordBytesPerMinute = 4 * 1024 * 1024;
  // Log lines caused by peers, per second per address and in all (a burst of ten times that);
  // the rest is counted and summed up in one line.
  int logLinesPerAddressPerSecond = 20;
  int logLinesPerSecond = 200;
  // Replies queued for peers that do not read, in all (each connection: at most 4 MB). Past it
  // the connection with the longest queue is closed.
  int64_t maxPendingOutputBytes = 64ll << 20;

  // Password guessing. Failed logins (or password changes) count per account name and address:
  // past freeLoginFailures each further attempt of that pair waits loginDelayMs, doubling per
  // failure up to maxLoginDelayMs. A name counts all its failures against a much higher ceiling,
  // an address all of its own; those two never slow an address or device that has logged in to
  // the account before. An attempt that would wait longer than maxLoginHoldMs is refused at once
  // with reason 13 (too many attempts). Failures are forgotten failureMemoryMs after the last
  // one; a login clears its account's. Checks of one name run one at a time, across links.
  int freeLoginFailures = 5;
  int freeLoginFailuresPerName = 100;
  int freeLoginFailuresPerAddress = 20;
  int loginDelayMs = 1000;
  int maxLoginDelayMs = 300000;
  int maxLoginHoldMs = 5000;
  int failureMemoryMs = 900000;
  int maxFailureEntries = 100000;  // per table; a throttling entry is never evicted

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
