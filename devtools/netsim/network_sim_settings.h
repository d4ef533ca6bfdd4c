#pragma once
// The room connection's simulated lag, jitter and loss in both directions, as developer settings,
// and its switch. Writing a value leaves the simulation switched on or off as it was: only the
// network-simulation dialog switches it.
#include "engine/core/context.h"
#include "foundation/contracts/network_sim.h"

namespace engine::room {
class NetworkSimulation;
}

namespace devtools {

class NetworkSimSettings : public foundation::INetworkSimSettings {
 public:
  explicit NetworkSimSettings(engine::Context& ctx) : ctx_(ctx) {}
  // The context's settings, installed for the application root.
  static NetworkSimSettings& Install(engine::Context& ctx);
  static NetworkSimSettings& Of(engine::Context& ctx) { return ctx.Service<NetworkSimSettings>(); }

  int OutgoingLag() const;
  void SetOutgoingLag(int ms);
  int OutgoingJitter() const;
  void SetOutgoingJitter(int ms);
  int OutgoingLossPercentage() const;
  void SetOutgoingLossPercentage(int percent);
  int IncomingLag() const override;
  void SetIncomingLag(int ms) override;
  int IncomingJitter() const override;
  void SetIncomingJitter(int ms) override;
  int IncomingLossPercentage() const override;
  void SetIncomingLossPercentage(int percent) override;

  bool IsSimulationEnabled() const;
  void SetIsSimulationEnabled(bool on);

 private:
  engine::room::NetworkSimulation& Sim() const;
  engine::Context& ctx_;
};

}  // namespace devtools
