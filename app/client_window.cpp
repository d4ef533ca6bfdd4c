// The display side of the client: a real SDL2 window when asked for or when a display exists,
// an offscreen one when only a screenshot is wanted, none otherwise.
#include <cstdlib>
#include <string>

#include "app/client_app.h"
#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/window/window.h"
#include "server/gate/gate_server.h"
#include "server/room/room_host.h"

namespace app {

struct ClientApp::Display {
  std::unique_ptr<engine::Window> window;
};

ClientApp::ClientApp(ClientOptions options) : options_(std::move(options)) {}

ClientApp::~ClientApp() { Shutdown(); }

namespace {
bool HasDisplay() {
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (d && *d) || (w && *w);
}
}  // namespace

// SDL drivers that need no display.
bool DisplaylessDriver() {
  const char* d = std::getenv("SDL_VIDEODRIVER");
  return d && (std::string(d) == "offscreen" || std::string(d) == "dummy");
}

bool ClientApp::OpenWindow() {
  using D = ClientOptions::Display;
  bool want = options_.display == D::Window || (options_.display == D::Auto && HasDisplay());
  if (options_.display == D::Window && !HasDisplay() && !DisplaylessDriver()) {
    Report("error: --window needs a display, and neither DISPLAY nor WAYLAND_DISPLAY is set: running headless "
           "(SDL_VIDEODRIVER=offscreen draws without one)");
    want = false;
  }
  engine::WindowOptions wo;
  if (!want && !options_.screenshot.empty()) {
    // Nothing to show, but a picture to take: draw offscreen.
    wo.offscreen = !HasDisplay();
    wo.hidden = true;
    want = true;
  }
  if (!want) return true;
  display_ = std::make_unique<Display>();
  display_->window = engine::Window::Open(*ctx_, options_.width, options_.height, "Match client", wo);
  if (!display_->window) {
    display_.reset();
    if (options_.display == D::Window) {
      Report("error: the window did not open: run with --headless");
      return false;
    }
    Report(options_.screenshot.empty() ? "error: the window did not open: running headless"
                                       : "error: the window did not open: running headless, no screenshot");
    if (!options_.screenshot.empty()) exitCode_ = 1;
    return true;  // Auto falls back to headless
  }
  Report(wo.hidden ? "drawing offscreen for the screenshot" : "window open");
  return true;
}

bool ClientApp::PumpWindow() {
  if (!display_ || !display_->window) return true;
  return display_->window->PumpEvents();
}

bool ClientApp::HasWindow() const { return display_ && display_->window; }

void ClientApp::PresentWindow() {
  if (display_ && display_->window) display_->window->Present();
}

void ClientApp::CloseWindow() {
  if (!display_ || !display_->window) return;
  if (!options_.screenshot.empty()) {
    // Its failure is reported here, once, with the reason the window gives.
    if (logHook_ >= 0) ctx_->logger().RemoveHook(logHook_);
    logHook_ = -1;
    std::string why;
    int capture = ctx_->logger().AddHook([&why](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error) why = m;
    });
    bool saved = display_->window->SaveScreenshot(options_.screenshot);
    ctx_->logger().RemoveHook(capture);
    if (saved) {
      Report("screenshot " + options_.screenshot);
    } else {
      Report("error: " + (why.empty() ? "the screenshot " + options_.screenshot + " was not saved" : why) +
             ": check that its folder exists and is writable");
      exitCode_ = 1;
    }
  }
  display_.reset();
}

}  // namespace app
