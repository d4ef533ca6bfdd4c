// gate_server: the local backend gate as a process. Runs until SIGINT or SIGTERM.
//   gate_server [--host H] [--port P] [--db PATH] [--version V] [--heartbeat-ms N]
//               [--match-wait-ms N] [--max-connections N] [--pbkdf2-iterations N]
//               [--pepper-file PATH]
// The device lookup key may also come from the environment (MC_GATE_DEVICE_PEPPER); it is never
// taken from the command line, where other users of the machine could read it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <charconv>

#include "engine/core/log.h"
#include "server/gate/gate_server.h"

namespace {

bool ParseInt(const std::string& text, long long lo, long long hi, long long* out) {
  long long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi) return false;
  *out = v;
  return true;
}

int Usage(const std::string& why) {
  engine::log::ErrorF("gate_server: {0}", why);
  std::fprintf(stderr,
               "usage: gate_server [--host H] [--port P] [--db PATH] [--version V]\n"
               "                   [--heartbeat-ms N] [--match-wait-ms N] [--max-connections N]\n"
               "                   [--pbkdf2-iterations N] [--pepper-file PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  gate::GateSettings s;
  if (const char* pepper = std::getenv("MC_GATE_DEVICE_PEPPER")) s.devicePepper = pepper;
  for (int i = 1; i < argc; ++i) {
    std::string opt = argv[i];
    if (opt == "--help" || opt == "-h") return Usage("help");
    if (i + 1 >= argc) return Usage("option " + opt + " needs a value");
    std::string val = argv[++i];
    long long n = 0;
    if (opt == "--host") {
      s.host = val;
    } else if (opt == "--db") {
      s.databasePath = val;
    } else if (opt == "--port") {
      if (!ParseInt(val, 0, 65535, &n)) return Usage("bad port " + val);
      s.port = static_cast<uint16_t>(n);
    } else if (opt == "--version") {
      if (!ParseInt(val, 0, INT64_MAX, &n)) return Usage("bad version " + val);
      s.acceptedVersion = n;
    } else if (opt == "--heartbeat-ms") {
      if (!ParseInt(val, 10, 600000, &n)) return Usage("bad heartbeat interval " + val);
      s.heartbeatIntervalMs = static_cast<int>(n);
    } else if (opt == "--match-wait-ms") {
      if (!ParseInt(val, 0, 3600000, &n)) return Usage("bad match wait " + val);
      s.matchWaitMs = static_cast<int>(n);
    } else if (opt == "--max-connections") {
      if (!ParseInt(val, 1, 1000000, &n)) return Usage("bad connection limit " + val);
      s.maxConnections = static_cast<int>(n);
    } else if (opt == "--pbkdf2-iterations") {
      if (!ParseInt(val, 1, 10000000, &n)) return Usage("bad iteration count " + val);
      s.pbkdf2Iterations = static_cast<int>(n);
    } else if (opt == "--pepper-file") {
      std::ifstream f(val);
      std::stringstream ss;
      ss << f.rdbuf();
      std::string pepper = ss.str();
      while (!pepper.empty() && (pepper.back() == '\n' || pepper.back() == '\r')) pepper.pop_back();
      if (!f || pepper.empty()) return Usage("can not read pepper file " + val);
      s.devicePepper = pepper;
    } else {
      return Usage("unknown option " + opt);
    }
  }

  // Block the stop signals before any thread starts, so that only sigwait sees them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  gate::GateServer server;
  if (!server.Start(s)) return 1;
  int sig = 0;
  sigwait(&stopSignals, &sig);
  engine::log::InfoF("gate_server: signal {0}, stopping", sig);
  server.Stop();
  return 0;
}
