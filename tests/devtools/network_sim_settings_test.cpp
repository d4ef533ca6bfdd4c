/*
 * Sets incoming lag, jitter and loss through the settings interface and checks that they land in
 * the room client's simulation, which stays disabled, since storing values does not switch it on.
 */
#include <gtest/gtest.h>

#include "devtools/netsim/network_sim_settings.h"
#include "engine/net/room_client.h"

TEST(NetworkSimSettings, WritesTheRoomClientsSimulationWithoutSwitchingIt) {
  engine::Context::Options o;
  o.consoleLog = false;
  engine::Context ctx(o);
  engine::Context::Scope scope(ctx);
  devtools::NetworkSimSettings::Install(ctx);
  // Looked up by interface, so the test also shows that Install registered a provider.
  auto* sim = engine::Provided<foundation::INetworkSimSettings>(&ctx);
  ASSERT_NE(sim, nullptr);
  sim->SetIncomingLag(120);
  sim->SetIncomingJitter(30);
  sim->SetIncomingLossPercentage(5);
  auto& s = ctx.Service<engine::room::RoomClient>().networkSimulation();
  EXPECT_EQ(s.settings().incomingLag, 120);
  EXPECT_EQ(s.settings().incomingJitter, 30);
  EXPECT_EQ(s.settings().incomingLoss, 5);
  EXPECT_FALSE(s.enabled());
  EXPECT_EQ(sim->IncomingLag(), 120);
  EXPECT_EQ(sim->IncomingJitter(), 30);
  EXPECT_EQ(sim->IncomingLossPercentage(), 5);
}
