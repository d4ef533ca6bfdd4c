/*
 * Wraps one engine context so that a test can load a scene, press buttons by node path and read
 * components back. Opening, stepping and pressing enter the context's scope themselves, while the
 * lookups and accessors do not. Frames run only in the constructor, `Open` and `Step`, so work
 * that a press leaves to a later frame needs a `Step` first.
 */
#pragma once
// A client context set up as the program sets it up, its persistent roots built from the first
// scene's file (no agent, no gate), the HUD's dialogs beside them; `Open` loads a scene.
#include <string>
#include <vector>

#include "app/client_app.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/node.h"
#include "engine/core/scene.h"
#include "engine/ui/selectable.h"
#include "foundation/config/app_config.h"
#include "foundation/settings/game_states.h"
#include "hud/dialogs/confirm_dialog.h"
#include "hud/dialogs/full_screen_message.h"
#include "tests/support/quiet.h"

namespace hudtest {

class MenuClient {
 public:
  explicit MenuClient(std::vector<std::string> args = {}, int seed = 0) : ctx_(Options(std::move(args), seed)) {
    engine::Context::Scope scope(ctx_);
    config_ = &app::ConfigureGameContext(ctx_, std::string(MC_SOURCE_DIR) + "/data", "127.0.0.1", 1);
    ctx_.device().SetScreenSize(1280, 720);
    ctx_.scenes().BuildSceneFileNodes(config_->sceneLogin);
    ctx_.CreateNode("ConfirmDialog")->AddComponent<hud::ConfirmDialog>();
    ctx_.CreateNode("FullScreenMessage")->AddComponent<hud::FullScreenMessage>();
    ctx_.Step(1.0f / 60);
  }

  engine::Context& c() { return ctx_; }
  const foundation::AppConfig& config() const { return *config_; }
  foundation::GameStates& gs() { return *foundation::GameStates::Instance(&ctx_); }

  bool Open(const std::string& scene) {
    engine::Context::Scope scope(ctx_);
    bool ok = ctx_.scenes().LoadScene(scene);
    // The frame runs even after a failed load; the result tells only of the load.
    ctx_.Step(1.0f / 60);
    return ok;
  }
  std::string Scene() {
    engine::Scene* s = ctx_.scenes().activeScene();
    return s ? s->path() : std::string();
  }
  void Step(float seconds) {
    engine::Context::Scope scope(ctx_);
    // Rounds to whole frames, so float error cannot drop one: 0.2 s gives 12.5, cut to 12 frames.
    for (int i = 0, n = static_cast<int>(seconds * 60 + 0.5f); i < n; ++i) ctx_.Step(1.0f / 60);
  }
  engine::Node* Find(const std::string& path) const { return ctx_.FindNode(path); }
  template <class T>
  T* Get(const std::string& path) const {
    engine::Node* n = Find(path);
    return n ? n->GetComponent<T>() : nullptr;
  }
  void Press(const std::string& path) {
    engine::Context::Scope scope(ctx_);
    // A path without a button is skipped silently, so tests check it beforehand or by the outcome.
    if (auto* b = Get<engine::Button>(path)) b->Press();
  }

 private:
  static engine::Context::Options Options(std::vector<std::string> args, int seed) {
    engine::Context::Options o = testsupport::Quiet("menu", std::move(args));
    // Set after `Quiet`, so this seed replaces the one it returned.
    o.seed = seed;
    return o;
  }
  engine::Context ctx_;
  // Assigned in the constructor's body, once `ctx_` exists; `config()` dereferences it unchecked.
  const foundation::AppConfig* config_ = nullptr;
};

}  // namespace hudtest
