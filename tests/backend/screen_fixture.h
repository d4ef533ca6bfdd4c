#pragma once
// Clients that run the account screens as scenes (the login scene brings the persistent roots
// of its scene file and the Agent), against the in-process gate.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend/login/login.h"
#include "backend/rank/rank.h"
#include "backend/screens.h"
#include "engine/core/scene.h"
#include "foundation/app/app_manager.h"
#include "foundation/app/register_app.h"
#include "foundation/config/data_root.h"
#include "foundation/contracts/hud_services.h"
#include "tests/backend/gate_client_fixture.h"

namespace agenttest {

// Records what it was asked to show; the test confirms.
struct FakeDialog : foundation::IConfirmDialog {
  std::vector<std::string> texts;
  std::function<void()> confirm;
  void Show(std::string_view text, std::function<void()> c) override {
    texts.emplace_back(text);
    confirm = std::move(c);
  }
  void Yes() {
    auto c = std::move(confirm);
    confirm = nullptr;
    if (c) c();
  }
};

class ScreenTest : public GateClientTest {
 protected:
  // Stored settings of an earlier run of the installation `name` (the gate already known, so
  // that the application root keeps them).
  void Prepare(const std::string& name, const std::function<void(foundation::GameStates&)>& fn,
               std::vector<std::string> args = {}) {
    Client& c = NewClient(name, std::move(args), /*withAgent=*/false);
    c.In([&] {
      c.gs->SetLastGateHost(c.appConfig.gateHost);
      fn(*c.gs);
    });
    RemoveClient(c);
  }
  void RemoveClient(Client& c) {
    for (auto it = clients_.begin(); it != clients_.end(); ++it)
      if (it->get() == &c) {
        clients_.erase(it);
        return;
      }
  }

  // Loads `scene` (built by the screens' builders) as the client's first scene.
  Client& OpenScene(const std::string& name, const std::string& scene, std::vector<std::string> args = {}) {
    Client& c = NewContext(name, std::move(args));
    SetUpScreens(c);
    c.In([&] { EXPECT_TRUE(c.c().scenes().LoadScene(scene)); });
    c.gs = foundation::GameStates::Instance(&c.c());
    EXPECT_TRUE(c.gs);
    if (c.gs) c.gs->SetAppConfig(&c.appConfig);
    c.agent = backend::Agent::Instance(&c.c());
    return c;
  }
  Client& OpenLogin(const std::string& name = "client", std::vector<std::string> args = {}) {
    return OpenScene(name, "Login", std::move(args));
  }
  void SetUpScreens(Client& c) {
    c.In([&] {
      foundation::RegisterAppComponents(c.c().componentTypes());
      backend::RegisterBackendComponents(c.c().componentTypes());
      foundation::SetDesignerDataRoot(c.c(), std::string(MC_SOURCE_DIR) + "/data");
      backend::RegisterBackendScreens(c.c(), c.appConfig);
      c.c().device().SetScreenSize(1280, 720);
      auto& d = dialogs_[&c];
      d = std::make_unique<FakeDialog>();
      engine::Provide<foundation::IConfirmDialog>(c.c(), d.get());
    });
  }
  FakeDialog& Dialog(Client& c) { return *dialogs_[&c]; }
  template <class T>
  T* Find(Client& c, const char* path) {
    engine::Node* n = c.c().FindNode(path);
    return n ? n->GetComponent<T>() : nullptr;
  }
  backend::Login& LoginOf(Client& c) { return *Find<backend::Login>(c, backend::screen_names::kLoginCanvas); }
  std::string ActiveScene(Client& c) {
    engine::Scene* s = c.c().scenes().activeScene();
    return s ? s->path() : std::string();
  }
  // Waits for the login scene to hand over to `scene`.
  bool WaitScene(Client& c, const std::string& scene) {
    return StepUntil([&] { return ActiveScene(c) == scene; });
  }

  void TearDown() override {
    clients_.clear();
    dialogs_.clear();
    GateClientTest::TearDown();
  }

  std::map<Client*, std::unique_ptr<FakeDialog>> dialogs_;
};

}  // namespace agenttest
