// room_server: the room service on ENet.
//   room_server [--address 127.0.0.1] [--port=5055] ...   (room_server --help lists them)
// Prints "Room server listening on <address>:<port>" once bound (port 0 picks a free one), stops
// cleanly on SIGINT or SIGTERM and then prints what it carried ("Room server stopped: ...").
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/log.h"
#include "server/room/room_host.h"
#include "server/room/room_options.h"

namespace {

volatile std::sig_atomic_t gStop = 0;

void OnSignal(int) { gStop = 1; }

}  // namespace

int main(int argc, char** argv) {
  roomserver::RoomHostSettings settings;
  int code = engine::cli::ParseOrExit("room_server", std::vector<std::string>(argv + 1, argv + argc),
                                      roomserver::RoomOptions(settings), roomserver::RoomUsage());
  if (code >= 0) return code;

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
  auto started = std::chrono::steady_clock::now();
  while (!gStop && host.IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  engine::room::ServerStats stats = host.Stats();
  roomserver::HostTraffic traffic = host.Traffic();
  host.Stop();
  // What an operator sizes the service by: the relay load of the run.
  std::printf("Room server stopped: %llu messages in, %llu relayed, %llu bytes in, %llu bytes out, "
              "at most %d players, in %.1f s\n",
              static_cast<unsigned long long>(stats.messagesIn), static_cast<unsigned long long>(stats.messagesRelayed),
              static_cast<unsigned long long>(traffic.bytesIn), static_cast<unsigned long long>(traffic.bytesOut),
              traffic.peakPlayers, seconds);
  std::fflush(stdout);
  return 0;
}
