// room_server: the room service on ENet.
//   room_server [--address=127.0.0.1] [--port=5055] [--max-rooms=N] [--max-players=N]
//               [--max-message-bytes=N] [--message-rate=N] [--peer-timeout=SECONDS]
// Prints "Room server listening on <address>:<port>" once bound (port 0 picks a free one) and
// stops cleanly on SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/core/log.h"
#include "server/room/room_host.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

bool ParseInt(const std::string& text, long min, long max, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (!end || *end != '\0' || v < min || v > max) return false;
  out = v;
  return true;
}

int Usage(const std::string& problem) {
  std::fprintf(stderr, "room_server: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: room_server [--address=127.0.0.1] [--port=5055] [--max-rooms=N] [--max-players=N]\n"
               "                   [--max-message-bytes=N] [--message-rate=N] [--peer-timeout=SECONDS]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  roomserver::RoomHostSettings settings;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage("help");
    if (arg.rfind("--", 0) != 0) return Usage("unknown argument " + arg);
    std::string name = arg.substr(2), value;
    auto eq = name.find('=');
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return Usage("option --" + name + " needs a value");
    }
    long v = 0;
    if (name == "address") {
      if (value.empty()) return Usage("empty address");
      settings.address = value;
    } else if (name == "port") {
      if (!ParseInt(value, 0, 65535, v)) return Usage("bad port " + value);
      settings.port = static_cast<uint16_t>(v);
    } else if (name == "max-rooms") {
      if (!ParseInt(value, 1, 1000000, v)) return Usage("bad room limit " + value);
      settings.server.maxRooms = static_cast<int>(v);
    } else if (name == "max-players") {
      if (!ParseInt(value, 1, 255, v)) return Usage("bad player limit " + value);
      settings.server.maxPlayersPerRoom = static_cast<int>(v);
    } else if (name == "max-message-bytes") {
      if (!ParseInt(value, 256, 16 * 1024 * 1024, v)) return Usage("bad message size " + value);
      settings.server.maxMessageBytes = static_cast<size_t>(v);
      if (settings.server.maxFrameBytes < settings.server.maxMessageBytes + 16)
        settings.server.maxFrameBytes = settings.server.maxMessageBytes + 16;
    } else if (name == "message-rate") {
      if (!ParseInt(value, 1, 10000000, v)) return Usage("bad message rate " + value);
      settings.server.messageRate = static_cast<double>(v);
      settings.server.messageBurst = 2.0 * static_cast<double>(v);
    } else if (name == "peer-timeout") {
      if (!ParseInt(value, 1, 3600, v)) return Usage("bad time-out " + value);
      settings.peerTimeout = static_cast<double>(v);
    } else {
      return Usage("unknown option --" + name);
    }
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  roomserver::RoomHost host;
  if (!host.Start(settings)) {
    std::fprintf(stderr, "room_server: can not serve on %s:%d\n", settings.address.c_str(), settings.port);
    return 1;
  }
  std::printf("Room server listening on %s:%d\n", settings.address.c_str(), static_cast<int>(host.Port()));
  std::fflush(stdout);
  while (!gStop && host.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  host.Stop();
  std::printf("Room server stopped\n");
  std::fflush(stdout);
  return 0;
}
