// The display side of the client: a real SDL2 window when asked for or when a display exists,
// an offscreen one when only a screenshot is wanted, none otherwise.
#include <cstdlib>
#include <string>

#include "app/client_app.h"
#include "engine/core/context.h"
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

bool ClientApp::OpenWindow() {
  using D = ClientOptions::Display;
  bool want = options_.display == D::Window || (options_.display == D::Auto && HasDisplay());
  engine::WindowOptions wo;
  if (!want && !options_.screenshot.empty()) {
    // Nothing to show, but a picture to take: draw offscreen.
    if (!HasDisplay()) setenv("SDL_VIDEODRIVER", "offscreen", 0);
    wo.hidden = true;
    want = true;
  }
  if (!want) return true;
  display_ = std::make_unique<Display>();
  display_->window = engine::Window::Open(*ctx_, options_.width, options_.height, "Match client", wo);
  if (!display_->window) {
    Report("error: the window did not open");
    return options_.display != D::Window;  // Auto falls back to headless
  }
  Report("window open");
  return true;
}

bool ClientApp::PumpWindow() {
  if (!display_ || !display_->window) return true;
  return display_->window->PumpEvents();
}

void ClientApp::PresentWindow() {
  if (display_ && display_->window) display_->window->Present();
}

void ClientApp::CloseWindow() {
  if (!display_ || !display_->window) return;
  if (!options_.screenshot.empty()) {
    if (display_->window->SaveScreenshot(options_.screenshot))
      Report("screenshot " + options_.screenshot);
  }
  display_.reset();
}

}  // namespace app
