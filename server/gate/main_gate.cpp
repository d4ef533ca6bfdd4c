// gate_server: the local backend gate as a process. Runs until SIGINT or SIGTERM.
//   gate_server [--host H] [--port P] [--db PATH] ...   (gate_server --help lists them)
// The device lookup key may also come from the environment (MC_GATE_DEVICE_PEPPER); it is never
// taken from the command line, where other users of the machine could read it.
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "server/gate/gate_options.h"
#include "server/gate/gate_server.h"

int main(int argc, char** argv) {
  gate::GateSettings s;
  if (const char* pepper = std::getenv("MC_GATE_DEVICE_PEPPER")) s.devicePepper = pepper;
  int code = engine::cli::ParseOrExit("gate_server", std::vector<std::string>(argv + 1, argv + argc),
                                      gate::GateOptions(s), gate::GateUsage());
  if (code >= 0) return code;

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
