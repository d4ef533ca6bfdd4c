// The display side of the client: no window yet, every run is headless.
#include "app/client_app.h"

#include "engine/core/context.h"
#include "server/gate/gate_server.h"
#include "server/room/room_host.h"

namespace app {

struct ClientApp::Display {};

ClientApp::ClientApp(ClientOptions options) : options_(std::move(options)) {}

ClientApp::~ClientApp() { Shutdown(); }

bool ClientApp::OpenWindow() { return true; }
bool ClientApp::PumpWindow() { return true; }
void ClientApp::CloseWindow() {}

}  // namespace app
