#pragma once
// The room connection's simulated incoming lag, jitter and loss, as developer settings. Writing a
// value leaves the simulation switched on or off as it was.
#include "engine/core/context.h"
#include "foundation/contracts/network_sim.h"

namespace devtools {

class NetworkSimSettings : public foundation::INetworkSimSettings {
 public:
  explicit NetworkSimSettings(engine::Context& ctx) : ctx_(ctx) {}
  // The context's settings, installed for the application root.
  static NetworkSimSettings& Install(engine::Context& ctx);

  int IncomingLag() const override;
  void SetIncomingLag(int ms) override;
  int IncomingJitter() const override;
  void SetIncomingJitter(int ms) override;
  int IncomingLossPercentage() const override;
  void SetIncomingLossPercentage(int percent) override;

 private:
  engine::Context& ctx_;
};

}  // namespace devtools
