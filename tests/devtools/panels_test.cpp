// The backend test panels against the local gate running in-process.
#include <gtest/gtest.h>

#include "devtools/panels/panels.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "tests/backend/gate_client_fixture.h"

namespace {

// Adds widget builders and a line search to the gate fixture. The builders create nodes in the
// given context and are called inside c.In, like the other work on a client's nodes here.
class PanelTest : public agenttest::GateClientTest {
 protected:
  static engine::Text* NewText(engine::Context& ctx, const char* name) {
    engine::Node* n = ctx.CreateNode(name);
    n->AddComponent<engine::RectTransform>();
    return &n->AddComponent<engine::Text>();
  }
  template <class T>
  static T* NewWidget(engine::Context& ctx, const char* name) {
    engine::Node* n = ctx.CreateNode(name);
    n->AddComponent<engine::RectTransform>();
    return &n->AddComponent<T>();
  }
  // Matches a whole line. Where only the start of a line is known, the tests use rfind with
  // position 0 instead.
  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

TEST_F(PanelTest, SkynetClientTalksToTheGateOverTheRawTransport) {
  agenttest::Client& c = NewClient("raw");
  devtools::TestSkynetClient* panel = nullptr;
  engine::Text* status = nullptr;
  c.In([&] {
    status = NewText(c.c(), "Status");
    panel = &c.c().CreateNode("TestSkynetClient")->AddComponent<devtools::TestSkynetClient>();
    panel->ServerPort = server_.Port();
    panel->statusText = status;
  });
  Step(c);
  c.In([&] { panel->Run("Connect"); });
  const std::string connected = "Connect to 127.0.0.1:" + std::to_string(server_.Port()) + " succeed";
  // Connecting finishes in a later step, so the test steps until the line appears and gives up
  // when StepUntil does.
  ASSERT_TRUE(StepUntil([&] { return Has(panel->statusList.lines(), connected); }));
  // The gate keeps its store for logged-in links: the player logs in over the panel's link.
  RegisterAndLogin(c, "rawpanel");
  // The three requests go out together and only the last reply is waited for. The value read back
  // must be the one SetValue stored, and the handshake went out first, so its line is looked for
  // afterwards.
  c.In([&] {
    panel->HandShake();
    panel->SetValue();
    panel->GetValue();
  });
  ASSERT_TRUE(StepUntil([&] { return Has(panel->statusList.lines(), "Response: world"); }));
  bool shook = false;
  // rfind with position 0 can match only at the start of the line, so this is a prefix test.
  for (const auto& l : panel->statusList.lines()) shook = shook || l.rfind("HandShake succeed: ", 0) == 0;
  EXPECT_TRUE(shook);
  // One reply has to reach three places: the list checked above, the text widget and the client's
  // log.
  EXPECT_NE(status->text.find("Response: world"), std::string::npos);
  EXPECT_GE(c.CountLogs("Info: Response: world"), 1);
  c.In([&] { panel->Quit(); });
}

TEST_F(PanelTest, SkynetClientNamesTheFailureOfARefusedConnect) {
  agenttest::Client& c = NewClient("refused", {}, false);
  devtools::TestSkynetClient* panel = nullptr;
  c.In([&] {
    panel = &c.c().CreateNode("TestSkynetClient")->AddComponent<devtools::TestSkynetClient>();
    panel->ServerPort = 1;  // nothing listens on port 1
  });
  Step(c);
  c.In([&] { panel->Connect(); });
  // Waits for any line at all, then requires the first one to name the failure, so an early
  // success message would fail the test.
  ASSERT_TRUE(StepUntil([&] { return !panel->statusList.lines().empty(); }));
  EXPECT_EQ(panel->statusList.lines().front().rfind("Connect to 127.0.0.1:1 failed", 0), 0u) << panel->statusList.lines().front();
}

TEST_F(PanelTest, AgentPanelDrivesTheBackendRequestsAndPrintsTheReplies) {
  agenttest::Client& c = NewClient("agent");
  devtools::TestAgent* panel = nullptr;
  engine::Text* out = nullptr;
  engine::Slider* rankCount = nullptr;
  c.In([&] {
    out = NewText(c.c(), "Output");
    engine::Node* n = c.c().CreateNode("TestAgent");
    // Inactive until every widget is assigned, because the panel fills in the input fields and the
    // count label itself when it runs.
    n->SetActive(false);
    panel = &n->AddComponent<devtools::TestAgent>();
    panel->usernameText = NewWidget<engine::InputField>(c.c(), "User");
    panel->passwordText = NewWidget<engine::InputField>(c.c(), "Password");
    rankCount = NewWidget<engine::Slider>(c.c(), "RankCount");
    rankCount->SetMaxValue(20);
    // Inside the maximum of 20 set just before; the label is later expected to read 5, so the
    // fraction is dropped, not rounded up to 6.
    rankCount->SetValue(5.7f);
    panel->rankCountSlider = rankCount;
    panel->rankCountText = NewText(c.c(), "RankCountText");
    panel->ouputText = out;
    n->SetActive(true);
  });
  Step(c);
  Step(c);
  // These come from the panel, as the test has typed nothing yet.
  EXPECT_EQ(panel->usernameText->text(), "hello");
  EXPECT_EQ(panel->passwordText->text(), "719");
  EXPECT_EQ(panel->rankCountText->text, "5");
  c.In([&] {
    // Only the name is replaced. The password the panel put in stays, so Login below sends the
    // same pair that was registered.
    panel->usernameText->SetText("devpanel");
    panel->Register();
  });
  ASSERT_TRUE(StepUntil([&] { return Has(panel->logList.lines(), "Register OK"); }));
  c.In([&] { panel->Login(); });
  ASSERT_TRUE(StepUntil([&] { return Has(panel->logList.lines(), "Login succeed"); }));
  bool user = false;
  for (const auto& l : panel->logList.lines()) user = user || l.rfind("User id:", 0) == 0;
  EXPECT_TRUE(user);
  c.In([&] { panel->GetRankListByWin(); });
  // The heading and the rank lines are awaited separately, since the rows depend on the backend's
  // reply.
  ASSERT_TRUE(StepUntil([&] { return Has(panel->logList.lines(), "==== GetRankListByWin ===="); }));
  ASSERT_TRUE(StepUntil([&] {
    for (const auto& l : panel->logList.lines())
      if (l.rfind("Rank 1 user:", 0) == 0) return true;
    return false;
  }));
  c.In([&] { panel->Register(); });  // the name is taken now
  // Only the start of the line is compared; the reason that follows it is left open.
  ASSERT_TRUE(StepUntil([&] {
    for (const auto& l : panel->logList.lines())
      if (l.rfind("Register failed ", 0) == 0) return true;
    return false;
  }));

  // The thirteenth line pushes out the first; clearing empties list and text.
  c.In([&] {
    for (int i = 0; i < 13; ++i) panel->Log("line {0}", i);
  });
  ASSERT_EQ(panel->logList.lines().size(), 12u);
  EXPECT_EQ(panel->logList.lines().front(), "line 1");
  EXPECT_EQ(out->text.substr(0, 7), "line 1\n");
  // Goes through Run with the command's name, which also checks that the name is mapped to the
  // clearing action.
  c.In([&] { panel->Run("ClearOutput"); });
  EXPECT_TRUE(panel->logList.lines().empty());
  EXPECT_TRUE(out->text.empty());
}

}  // namespace
