// The client program. Unless told otherwise it starts the local gate and room server in-process,
// so one command plays on one machine.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/client_app.h"

namespace {
app::ClientApp* gApp = nullptr;
void OnSignal(int) {
  if (gApp) gApp->RequestStop();
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  app::ClientOptions options;
  std::string error;
  if (!app::ParseClientOptions(args, options, error)) {
    std::fprintf(stderr, "client: %s\n%s", error.c_str(), app::ClientUsage().c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(app::ClientUsage().c_str(), stdout);
    return 0;
  }
  app::ClientApp client(options);
  gApp = &client;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  if (!client.Start()) {
    client.Shutdown();
    return 1;
  }
  int rc = client.Run();
  client.Shutdown();
  gApp = nullptr;
  return rc != 0 ? rc : client.exitCode();
}
