/*
 * Offers the room client's network simulation as simple getters and setters, also under the
 * foundation's interface. No value is stored here: the calls go through Sim() to the client's own
 * settings, so readers see the latest write from any caller. The number setters clamp first, and
 * the switch is kept apart from the numbers.
 */
#include "devtools/netsim/network_sim_settings.h"

#include <algorithm>

#include "engine/net/room_client.h"

namespace devtools {
namespace {
// Lag and jitter are never negative and loss is a share: out-of-range values are clamped.
int Ms(int v) { return std::max(0, v); }
// For example 130 is stored as 100 and -5 as 0.
int Percent(int v) { return std::clamp(v, 0, 100); }
}  // namespace

NetworkSimSettings& NetworkSimSettings::Install(engine::Context& ctx) {
  auto& s = ctx.Service<NetworkSimSettings>();
  // The same object is registered under the interface, so users of the interface and of Of() share
  // one state.
  engine::Provide<foundation::INetworkSimSettings>(ctx, &s);
  return s;
}

// Looks the client up on each call and keeps no pointer to it. It can be const and still hand out
// a writable object, because that state belongs to the client.
engine::room::NetworkSimulation& NetworkSimSettings::Sim() const {
  return ctx_.Service<engine::room::RoomClient>().networkSimulation();
}

int NetworkSimSettings::OutgoingLag() const { return Sim().settings().outgoingLag; }
void NetworkSimSettings::SetOutgoingLag(int ms) { Sim().settings().outgoingLag = Ms(ms); }
int NetworkSimSettings::OutgoingJitter() const { return Sim().settings().outgoingJitter; }
void NetworkSimSettings::SetOutgoingJitter(int ms) { Sim().settings().outgoingJitter = Ms(ms); }
int NetworkSimSettings::OutgoingLossPercentage() const { return Sim().settings().outgoingLoss; }
void NetworkSimSettings::SetOutgoingLossPercentage(int percent) { Sim().settings().outgoingLoss = Percent(percent); }
int NetworkSimSettings::IncomingLag() const { return Sim().settings().incomingLag; }
void NetworkSimSettings::SetIncomingLag(int ms) { Sim().settings().incomingLag = Ms(ms); }
int NetworkSimSettings::IncomingJitter() const { return Sim().settings().incomingJitter; }
void NetworkSimSettings::SetIncomingJitter(int ms) { Sim().settings().incomingJitter = Ms(ms); }
int NetworkSimSettings::IncomingLossPercentage() const { return Sim().settings().incomingLoss; }
void NetworkSimSettings::SetIncomingLossPercentage(int percent) { Sim().settings().incomingLoss = Percent(percent); }
bool NetworkSimSettings::IsSimulationEnabled() const { return Sim().enabled(); }
void NetworkSimSettings::SetIsSimulationEnabled(bool on) { Sim().SetEnabled(on); }

}  // namespace devtools
