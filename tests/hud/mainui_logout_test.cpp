// The main menu's logout against the in-process gate: a logged-in player's logout leaves its
// record at the gate and logs the agent out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "backend/records.h"
#include "hud/screens/mainui.h"
#include "tests/backend/gate_client_fixture.h"

namespace {

using agenttest::Client;

class MainUILogout : public agenttest::GateClientTest {
 protected:
  hud::MainUI& Menu(Client& c) {
    return *c.In([&] { return &c.c().CreateNode("MainUI")->AddComponent<hud::MainUI>(); });
  }
};

TEST_F(MainUILogout, ALoggedInPlayersLogoutLeavesItsRecordAndEndsTheSession) {
  Client& c = NewClient();
  RegisterAndLogin(c, "nora");
  hud::MainUI& menu = Menu(c);
  Step(c);
  c.In([&] { menu.Logout(); });
  ASSERT_TRUE(StepUntil([&] { return !c.agent->IsLogined(); }));
  ASSERT_EQ(LoginName(c, "nora", "secret"), 0);
  bool found = false;
  for (const SprotoType::Record& r : StoredRecords(c)) {
    if (r.key() != "LogoutRecord") continue;
    found = true;
    auto j = nlohmann::json::parse(r.value());
    EXPECT_EQ(j["username"], "nora");
    EXPECT_EQ(j["deviceId"], backend::RecordDeviceId(c.c()));
  }
  EXPECT_TRUE(found);
}

}  // namespace
