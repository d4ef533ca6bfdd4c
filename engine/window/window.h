#pragma once
// A real window for a context (SDL2): it draws the context's frame (world through the cameras,
// then the UI canvases, then the developer panels in Dear ImGui), feeds SDL's keyboard, mouse,
// touch and text input into the context's Input, keeps the device's screen size in step with
// the window, and saves screenshots as PNG. Under SDL_VIDEODRIVER=offscreen it runs without a
// display (software drawing), which is how tests take screenshots.
//
//   auto win = engine::Window::Open(ctx, 1280, 720, "Client");
//   while (win && win->PumpEvents()) {
//     ctx.Step(win->FrameDelta());
//     win->Present();
//   }
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "engine/core/context.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

namespace engine {

class SdlPainter;
class ImGuiGui;

struct WindowOptions {
  bool resizable = true;
  bool hidden = false;
  bool vsync = false;
  bool software = false;    // software drawing even with a display (always under offscreen)
  // The offscreen video driver unless SDL_VIDEODRIVER names one; set as an SDL hint, since
  // changing the environment races with other threads that read it.
  bool offscreen = false;
  bool panels = true;       // developer panels through Dear ImGui
  bool panelCjkFont = true; // Chinese glyphs in the panels (the 2500 common ones)
  std::string panelGlyphs;  // further characters the panels must show (UTF-8)
  std::string fontPath;     // empty: the system's CJK font
  int fontFace = -1;        // face within a font collection; -1: the default
};

class Window {
 public:
  // Opens the window, or gives none with a logged error.
  static std::unique_ptr<Window> Open(Context& ctx, int width, int height, const std::string& title,
                                      const WindowOptions& options = {});
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Reads the window's events into the input state; false once the window is asked to close.
  bool PumpEvents();
  // Paints the frame the context built in its last step, and shows it.
  void Present();
  // Writes the last presented picture as PNG; false with a logged error when it cannot.
  bool SaveScreenshot(const std::string& path);
  // Real seconds since the previous call, after waiting for the target frame rate (quality
  // settings; -1 runs free).
  float FrameDelta();

  int width() const { return width_; }
  int height() const { return height_; }
  Context& context() { return ctx_; }
  SDL_Window* sdlWindow() const { return window_; }
  SDL_Renderer* sdlRenderer() const { return renderer_; }
  SdlPainter& painter() { return *painter_; }

 private:
  explicit Window(Context& ctx);
  bool Init(int w, int h, const std::string& title, const WindowOptions& o);
  void SyncSize();
  int FingerSlot(long long sdlFinger, bool create);

  Context& ctx_;
  SDL_Window* window_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* canvas_ = nullptr;  // what was last presented, kept for screenshots
  int width_ = 0, height_ = 0;
  std::unique_ptr<SdlPainter> painter_;
  std::unique_ptr<ImGuiGui> gui_;
  std::map<long long, int> fingers_;
  bool videoAcquired_ = false;
  bool quit_ = false;
  int64_t presentedFrame_ = -1;
  ScopedConnection resolutionHook_;
  std::chrono::steady_clock::time_point lastFrame_;
  bool hasLastFrame_ = false;
};

// Gives the context a rasteriser for pictures (Camera::Render into a RenderTexture fills its
// pixels), drawn in software with the same painter as the window; no display needed.
void InstallSoftwareRasterizer(Context& ctx);

// Writes a texture's pixels (when rasterised) as PNG.
bool SaveRenderTexturePng(const class RenderTexture& tex, const std::string& path);

}  // namespace engine
