/*
 * Defines the gate's command line: a usage text, and a table that ties each option name to a
 * function that takes the option's value and stores it in the caller's GateSettings.
 */
#include "server/gate/gate_options.h"

#include <cstdint>
#include <fstream>
#include <sstream>

namespace gate {

using engine::cli::Option;

// The defaults are plain text, not read from GateSettings, so a default changed there has to be
// changed here by hand.
std::string GateUsage() {
  return "usage: gate_server [options]\n"
         "  --host H               address to listen on (default 127.0.0.1)\n"
         "  --port P               port, 0 for any free one (default 8888)\n"
         "  --db PATH              the SQLite store (default gate.db)\n"
         "  --version V            the accepted client version, 0 for any (default 1001)\n"
         "  --heartbeat-ms N       server heartbeat interval (default 3000)\n"
         "  --match-wait-ms N      how long a waiting match waits for players (default 10000)\n"
         "  --max-connections N    connection limit (default 1024)\n"
         "  --pbkdf2-iterations N  credential hash cost (default 100000)\n"
         "  --pepper-file PATH     the device lookup key, also from MC_GATE_DEVICE_PEPPER\n"
         "  --help                 this text\n"
         "options take their value as --name value or --name=value\n";
}

// The setters hold `s` by reference and write to it when they run, so it must outlive the returned
// table. The narrowing casts rely on the bounds beside them: 65535 is the largest uint16_t, so a
// wider bound needs a wider field.
std::vector<Option> GateOptions(GateSettings& s) {
  return {
      {"host", true, engine::cli::TextValue("host", s.host)},
      {"db", true, engine::cli::TextValue("database path", s.databasePath)},
      {"port", true, engine::cli::IntValue("port", 0, 65535, [&s](long long n) { s.port = static_cast<uint16_t>(n); })},
      {"version", true, engine::cli::IntValue("version", 0, INT64_MAX, [&s](long long n) { s.acceptedVersion = n; })},
      {"heartbeat-ms", true,
       engine::cli::IntValue("heartbeat interval", 10, 600000, [&s](long long n) { s.heartbeatIntervalMs = static_cast<int>(n); })},
      {"match-wait-ms", true,
       engine::cli::IntValue("match wait", 0, 3600000, [&s](long long n) { s.matchWaitMs = static_cast<int>(n); })},
      {"max-connections", true,
       engine::cli::IntValue("connection limit", 1, 1000000, [&s](long long n) { s.maxConnections = static_cast<int>(n); })},
      {"pbkdf2-iterations", true,
       engine::cli::IntValue("iteration count", 1, 10000000, [&s](long long n) { s.pbkdf2Iterations = static_cast<int>(n); })},
      {"pepper-file", true,
       [&s](const std::string& v, std::string& error) {
         std::ifstream f(v);
         std::stringstream ss;
         ss << f.rdbuf();
         // Only line ends at the tail are dropped: "abc\r\n" gives "abc", while spaces stay part
         // of the key.
         std::string pepper = ss.str();
         while (!pepper.empty() && (pepper.back() == '\n' || pepper.back() == '\r')) pepper.pop_back();
         // A file that is empty or holds only line breaks is refused like one that does not open,
         // and the comma expression sets `error` before returning false, leaving `devicePepper` as
         // it was.
         if (!f || pepper.empty()) return error = "can not read pepper file " + v, false;
         s.devicePepper = pepper;
         return true;
       }},
  };
}

}  // namespace gate
