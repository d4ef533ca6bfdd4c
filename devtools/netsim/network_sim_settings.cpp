#include "devtools/netsim/network_sim_settings.h"

#include "engine/net/room_client.h"

namespace devtools {
namespace {
engine::room::NetworkSimulationSettings& Settings(engine::Context& ctx) {
  return ctx.Service<engine::room::RoomClient>().networkSimulation().settings();
}
}  // namespace

NetworkSimSettings& NetworkSimSettings::Install(engine::Context& ctx) {
  auto& s = ctx.Service<NetworkSimSettings>();
  engine::Provide<foundation::INetworkSimSettings>(ctx, &s);
  return s;
}

int NetworkSimSettings::IncomingLag() const { return Settings(ctx_).incomingLag; }
void NetworkSimSettings::SetIncomingLag(int ms) { Settings(ctx_).incomingLag = ms; }
int NetworkSimSettings::IncomingJitter() const { return Settings(ctx_).incomingJitter; }
void NetworkSimSettings::SetIncomingJitter(int ms) { Settings(ctx_).incomingJitter = ms; }
int NetworkSimSettings::IncomingLossPercentage() const { return Settings(ctx_).incomingLoss; }
void NetworkSimSettings::SetIncomingLossPercentage(int percent) { Settings(ctx_).incomingLoss = percent; }

}  // namespace devtools
