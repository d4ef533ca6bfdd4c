/*
 * Runs a context inside an SDL window: events go into the context's Input, and the built draw list
 * is painted into a canvas texture that is then copied to the screen. Screenshots are read back
 * from that canvas. SyncSize keeps the canvas, the stored size and the device's screen size in
 * agreement, and the other methods rely on it. The second half paints the same kind of draw list
 * in software into a render texture's pixels, with no window.
 */
#include "engine/window/window.h"

#include <SDL.h>
#include <SDL_image.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "engine/core/device.h"
#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "engine/render/camera.h"
#include "engine/render/quality.h"
#include "engine/render/render_system.h"
#include "engine/window/imgui_gui.h"
#include "engine/window/keymap.h"
#include "engine/window/painter.h"
#include "engine/window/sdl_runtime.h"

namespace engine {

Window::Window(Context& ctx) : ctx_(ctx) {}

std::unique_ptr<Window> Window::Open(Context& ctx, int width, int height, const std::string& title,
                                     const WindowOptions& options) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    log::ErrorF("Refused window size {0}X{1}", width, height);
    return nullptr;
  }
  // SDL chooses its video driver when video starts, so the hint has to be in place before Init.
  if (options.offscreen) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  std::unique_ptr<Window> w(new Window(ctx));
  // On failure the half-built window is destroyed here, and its destructor frees just the parts
  // that Init had reached.
  if (!w->Init(width, height, title, options)) return nullptr;
  return w;
}

bool Window::Init(int w, int h, const std::string& title, const WindowOptions& o) {
  Context::Scope scope(ctx_);
  if (!sdl::Acquire(true)) return false;
  videoAcquired_ = true;
  const char* drv = SDL_GetCurrentVideoDriver();
  // Asks SDL which driver it really took, so a driver picked through the environment also leads to
  // software drawing.
  bool headless = drv && (std::strcmp(drv, "offscreen") == 0 || std::strcmp(drv, "dummy") == 0);
  Uint32 flags = (o.resizable ? SDL_WINDOW_RESIZABLE : 0) | (o.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
  window_ = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h, flags);
  if (!window_) {
    log::ErrorF("Cannot open a window: {0}", SDL_GetError());
    return false;
  }
  Uint32 rflags = SDL_RENDERER_TARGETTEXTURE | (o.vsync ? SDL_RENDERER_PRESENTVSYNC : 0);
  // Software drawing shows its pixels straight through the window's surface, not through an
  // OpenGL texture (which would load a GL driver for nothing).
  if (o.software || headless) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (!o.software && !headless) renderer_ = SDL_CreateRenderer(window_, -1, rflags | SDL_RENDERER_ACCELERATED);
  // Reached for software drawing, and also as the fallback when no accelerated renderer could be
  // made.
  if (!renderer_) renderer_ = SDL_CreateRenderer(window_, -1, rflags | SDL_RENDERER_SOFTWARE);
  if (!renderer_) {
    log::ErrorF("Cannot draw in the window: {0}", SDL_GetError());
    return false;
  }
  std::string font = o.fontPath.empty() ? sdl::kDefaultFontPath : o.fontPath;
  // An explicit face of 0 or more wins. With -1, the default font gets face 2, while a font path
  // given by the caller gets face 0.
  int face = o.fontFace >= 0 ? o.fontFace : (o.fontPath.empty() ? sdl::kDefaultFontFace : 0);
  painter_ = std::make_unique<SdlPainter>(renderer_, ctx_, font, face);
  // There is no canvas yet, so this call creates it and tells the device its first screen size.
  SyncSize();
  float ddpi = 0;
  if (SDL_GetDisplayDPI(0, &ddpi, nullptr, nullptr) == 0 && ddpi > 0) ctx_.device().SetDpi(ddpi);
  if (o.panels) {
    gui_ = std::make_unique<ImGuiGui>(window_, renderer_, font, face, o.panelCjkFont, o.panelGlyphs);
    if (gui_->ok()) ctx_.Service<GuiSystem>().SetBackend(gui_.get());
  }
  ctx_.Service<RenderSystem>().SetAutoBuild(true);
  // A rasterizer that was installed earlier is kept.
  if (!ctx_.Service<RenderSystem>().hasRasterizer()) InstallSoftwareRasterizer(ctx_);
  // The handler captures this, so the destructor disconnects it before tearing the window down.
  // Full screen takes the desktop's size and leaves rw and rh unused. SyncSize runs at once
  // instead of waiting for the size event.
  resolutionHook_ = ctx_.Service<Screen>().resolutionRequested.Subscribe([this](int rw, int rh, bool fs) {
    SDL_SetWindowFullscreen(window_, fs ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    if (!fs) SDL_SetWindowSize(window_, rw, rh);
    SyncSize();
  });
  SDL_StartTextInput();
  return true;
}

// Takes things down in the reverse order of their dependence: panels and painter hold resources of
// the renderer, the renderer belongs to the window, and the window needs SDL video, which is
// released last.
Window::~Window() {
  if (auto* rs = ctx_.FindService<RenderSystem>()) rs->SetAutoBuild(false);
  // Detaches the panels before gui_ is freed, as GuiSystem would otherwise keep a dangling
  // pointer. A backend set by someone else stays, and without panels the null gui_ matches no
  // backend.
  if (auto* g = ctx_.FindService<GuiSystem>())
    if (&g->backend() == gui_.get()) g->SetBackend(nullptr);
  resolutionHook_.Disconnect();
  gui_.reset();
  painter_.reset();
  if (canvas_) SDL_DestroyTexture(canvas_);
  if (renderer_) SDL_DestroyRenderer(renderer_);
  if (window_) SDL_DestroyWindow(window_);
  if (videoAcquired_) {
    SDL_StopTextInput();
    sdl::Release(true);
  }
}

// Measures in the renderer's pixels, which can outnumber window units on a dense display, and
// falls back to the window size. If both give nothing, the old size and canvas stay. A changed
// size replaces the canvas, so the picture held in it is lost.
void Window::SyncSize() {
  int w = 0, h = 0;
  if (renderer_) SDL_GetRendererOutputSize(renderer_, &w, &h);
  if (w <= 0 || h <= 0) SDL_GetWindowSize(window_, &w, &h);
  if (w <= 0 || h <= 0) return;
  if (w != width_ || h != height_ || !canvas_) {
    width_ = w;
    height_ = h;
    if (canvas_) SDL_DestroyTexture(canvas_);
    canvas_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (!canvas_) log::ErrorF("Cannot make the window's picture: {0}", SDL_GetError());
  }
  // Compared with the device's own values, not with width_, so a size set on the device by other
  // code is corrected too.
  if (ctx_.device().screenWidth() != w || ctx_.device().screenHeight() != h) ctx_.device().SetScreenSize(w, h);
}

// Maps SDL's finger id to a small touch slot, taking the lowest free number: with slots 0 and 2 in
// use, a new finger gets 1. An unknown finger gives -1 unless create is set, so a move or lift
// without a known press is dropped.
int Window::FingerSlot(long long id, bool create) {
  auto it = fingers_.find(id);
  if (it != fingers_.end()) return it->second;
  if (!create) return -1;
  int slot = 0;
  for (bool taken = true; taken; ++slot) {
    taken = false;
    for (auto& [k, v] : fingers_)
      if (v == slot) taken = true;
    // Leaving by break skips the ++slot, which would step past the free number just found.
    if (!taken) break;
  }
  fingers_[id] = slot;
  return slot;
}

bool Window::PumpEvents() {
  Context::Scope scope(ctx_);
  Input& in = ctx_.Service<Input>();
  int ww = 1, wh = 1;
  SDL_GetWindowSize(window_, &ww, &wh);
  // Mouse positions come in window units with y running down, and Input gets pixels with y running
  // up. For a window of 800 by 600 units drawn at 1600 by 1200 pixels, both factors are 2 and the
  // point (100, 50) becomes (200, 1100).
  float sx = ww > 0 ? static_cast<float>(width_) / ww : 1, sy = wh > 0 ? static_cast<float>(height_) / wh : 1;
  auto toScreen = [&](float x, float y) { return Vector2(x * sx, height_ - y * sy); };
  SDL_Event e;
  while (SDL_PollEvent(&e)) {
    // The panels see the event first, and what they want is asked again for each event, since the
    // event itself may have changed it.
    if (gui_) gui_->ProcessEvent(e);
    bool guiMouse = gui_ && gui_->wantsMouse();
    bool guiKeys = gui_ && gui_->wantsKeyboard();
    switch (e.type) {
      case SDL_QUIT:
        quit_ = true;
        break;
      case SDL_WINDOWEVENT:
        // SDL has one event queue for the process, so window events of other windows can turn up
        // here.
        if (e.window.windowID != SDL_GetWindowID(window_)) break;
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) quit_ = true;
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) SyncSize();
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
          // The release of a key held now may go to another window, which would leave the key down
          // in Input.
          in.ReleaseAll();
          ctx_.SendApplicationFocus(false);
        }
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) ctx_.SendApplicationFocus(true);
        break;
      case SDL_KEYDOWN:
        if (!e.key.repeat && !guiKeys) in.KeyDown(KeyFromSdl(e.key.keysym.sym));
        break;
      case SDL_KEYUP:
        // Passed on even while the panels hold the keyboard, so a key pressed before they took it
        // does not stay down.
        in.KeyUp(KeyFromSdl(e.key.keysym.sym));
        break;
      case SDL_TEXTINPUT:
        if (!guiKeys) in.AddText(e.text.text);
        break;
      case SDL_MOUSEMOTION:
        // Mouse events that SDL derives from touches are skipped, as the finger cases below
        // already report the same contact.
        if (e.motion.which != SDL_TOUCH_MOUSEID) in.MouseMove(toScreen(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y)));
        break;
      case SDL_MOUSEBUTTONDOWN:
      case SDL_MOUSEBUTTONUP: {
        if (e.button.which == SDL_TOUCH_MOUSEID) break;
        int b = e.button.button == SDL_BUTTON_LEFT ? 0 : e.button.button == SDL_BUTTON_RIGHT ? 1 : e.button.button == SDL_BUTTON_MIDDLE ? 2 : -1;
        if (b < 0) break;
        // Moves the pointer first, so the click lands where the button event happened even without
        // a motion event before it.
        in.MouseMove(toScreen(static_cast<float>(e.button.x), static_cast<float>(e.button.y)));
        if (e.type == SDL_MOUSEBUTTONDOWN) {
          if (!guiMouse) in.MouseButtonDown(b);
        } else {
          // Unlike the press, the release is not held back by the panels, so a drag that ends over
          // a panel still ends.
          in.MouseButtonUp(b);
        }
        break;
      }
      case SDL_MOUSEWHEEL:
        if (!guiMouse) in.MouseScroll({static_cast<float>(e.wheel.x), static_cast<float>(e.wheel.y)});
        break;
      case SDL_FINGERDOWN:
      case SDL_FINGERMOTION:
      case SDL_FINGERUP: {
        // Finger positions are fractions of the window: at a height of 720, y 0.25 becomes 720 -
        // 180 = 540.
        Vector2 p(e.tfinger.x * width_, height_ - e.tfinger.y * height_);
        int slot = FingerSlot(static_cast<long long>(e.tfinger.fingerId), e.type == SDL_FINGERDOWN);
        if (slot < 0) break;
        if (e.type == SDL_FINGERDOWN) in.TouchDown(slot, p);
        if (e.type == SDL_FINGERMOTION) in.TouchMove(slot, p);
        if (e.type == SDL_FINGERUP) {
          in.TouchUp(slot, p);
          // Frees the slot after the lift has been reported under it, so the next new finger can
          // reuse the number.
          fingers_.erase(static_cast<long long>(e.tfinger.fingerId));
        }
        break;
      }
      default:
        break;
    }
  }
  if (ctx_.quitRequested()) quit_ = true;
  return !quit_;
}

void Window::Present() {
  Context::Scope scope(ctx_);
  SyncSize();
  if (!canvas_) return;
  RenderSystem& rs = ctx_.Service<RenderSystem>();
  // Covers a Present that comes before the context has built any frame.
  if (rs.framesBuilt() == 0) rs.BuildFrame();
  SDL_SetRenderTarget(renderer_, canvas_);
  SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
  SDL_RenderClear(renderer_);
  painter_->Paint(rs.frame(), height_);
  // Drawn while the canvas is still the target, so the panels appear in screenshots too.
  if (gui_) gui_->Render();
  SDL_SetRenderTarget(renderer_, nullptr);
  SDL_RenderCopy(renderer_, canvas_, nullptr, nullptr);
  SDL_RenderPresent(renderer_);
  // Handled after the picture is complete, so the saved file shows this frame.
  std::string shot = rs.TakeScreenshotRequest();
  if (!shot.empty()) SaveScreenshot(shot);
}

bool Window::SaveScreenshot(const std::string& path) {
  if (!canvas_) {
    log::ErrorF("No picture to save as {0}", path);
    return false;
  }
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, width_, height_, 32, SDL_PIXELFORMAT_RGBA32);
  if (!s) {
    log::ErrorF("Screenshot {0} failed: {1}", path, SDL_GetError());
    return false;
  }
  // Reads from the canvas because SDL does not keep the window's own back buffer valid after
  // presenting. The target is then set back to the window.
  SDL_SetRenderTarget(renderer_, canvas_);
  int rc = SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, s->pixels, s->pitch);
  SDL_SetRenderTarget(renderer_, nullptr);
  bool ok = rc == 0 && IMG_SavePNG(s, path.c_str()) == 0;
  if (!ok) log::ErrorF("Screenshot {0} failed: {1}", path, SDL_GetError());
  SDL_FreeSurface(s);
  return ok;
}

// Paces the loop and measures it. The first call has nothing to measure and gives 1/60. At a
// target of 50 a frame is due 20 ms after the last one, so a call after 5 ms sleeps about 15 ms
// and returns about 0.02.
float Window::FrameDelta() {
  using clock = std::chrono::steady_clock;
  auto now = clock::now();
  if (!hasLastFrame_) {
    hasLastFrame_ = true;
    lastFrame_ = now;
    return 1.0f / 60;
  }
  int fps = -1;
  if (auto* q = ctx_.FindService<QualitySettings>()) fps = q->targetFrameRate();
  if (fps > 0) {
    auto due = lastFrame_ + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / fps));
    if (now < due) {
      std::this_thread::sleep_until(due);
      now = clock::now();
    }
  }
  float dt = std::chrono::duration<float>(now - lastFrame_).count();
  // Keeps the real time, not the capped one: after a stall of 2 seconds the caller gets 0.25 and
  // the rest is dropped, not made up later.
  lastFrame_ = now;
  return std::min(dt, 0.25f);
}

// ---- pictures without a window ----

namespace {
// Paints draw lists into a surface in memory. Surface, renderer and painter are kept between calls
// of the same size, so the painter's cached pictures and texts survive; another size rebuilds all
// three.
class SoftwareRasterizer {
 public:
  explicit SoftwareRasterizer(Context& ctx) : ctx_(ctx), ok_(sdl::Acquire(false)) {}
  ~SoftwareRasterizer() {
    // The painter goes before the renderer its textures belong to, and the surface after the
    // renderer that draws on it.
    painter_.reset();
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (surface_) SDL_FreeSurface(surface_);
    if (ok_) sdl::Release(false);
  }
  bool Draw(const DrawList& list, RenderTexture& tex) {
    if (!ok_) return false;
    int w = tex.width(), h = tex.height();
    if (!surface_ || surface_->w != w || surface_->h != h) {
      painter_.reset();
      if (renderer_) SDL_DestroyRenderer(renderer_);
      if (surface_) SDL_FreeSurface(surface_);
      renderer_ = nullptr;
      surface_ = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA8888);
      if (surface_) renderer_ = SDL_CreateSoftwareRenderer(surface_);
      if (!renderer_) {
        log::ErrorF("Cannot draw a {0}X{1} picture: {2}", w, h, SDL_GetError());
        return false;
      }
      painter_ = std::make_unique<SdlPainter>(renderer_, ctx_, sdl::kDefaultFontPath, sdl::kDefaultFontFace);
    }
    Color cc = list.clearColor;
    // Channels are scaled and cut off, not rounded: 0.5 gives 127.
    SDL_SetRenderDrawColor(renderer_, static_cast<Uint8>(cc.r * 255), static_cast<Uint8>(cc.g * 255),
                           static_cast<Uint8>(cc.b * 255), static_cast<Uint8>(cc.a * 255));
    SDL_RenderClear(renderer_);
    painter_->Paint(list, h);
    // SDL may queue drawing commands, so they are carried out before the surface's memory is read.
    SDL_RenderFlush(renderer_);
    auto& px = tex.pixels();
    px.resize(static_cast<size_t>(w) * h);
    SDL_LockSurface(surface_);
    // Copies row by row because a surface row may be padded beyond w * 4 bytes, while the
    // texture's rows are packed.
    for (int y = 0; y < h; ++y)
      std::memcpy(&px[static_cast<size_t>(y) * w], static_cast<const char*>(surface_->pixels) + y * surface_->pitch,
                  static_cast<size_t>(w) * 4);
    SDL_UnlockSurface(surface_);
    return true;
  }

 private:
  Context& ctx_;
  bool ok_;
  SDL_Surface* surface_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  std::unique_ptr<SdlPainter> painter_;
};
}  // namespace

void InstallSoftwareRasterizer(Context& ctx) {
  // The lambda shares ownership, so the rasterizer, and with it its hold on SDL, lasts as long as
  // a copy of the function does.
  auto r = std::make_shared<SoftwareRasterizer>(ctx);
  ctx.Service<RenderSystem>().SetRasterizer([r](const DrawList& l, RenderTexture& t) { return r->Draw(l, t); });
}

bool SaveRenderTexturePng(const RenderTexture& tex, const std::string& path) {
  if (!tex.hasPixels()) {
    log::ErrorF("Picture {0} has no pixels to save", tex.name());
    return false;
  }
  // Wraps the texture's pixels without copying them. Saving just reads them, which makes the
  // const_cast harmless, and SDL_FreeSurface does not free memory it was handed.
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(tex.pixels().data()), tex.width(),
                                                      tex.height(), 32, tex.width() * 4, SDL_PIXELFORMAT_RGBA8888);
  if (!s) return false;
  bool ok = IMG_SavePNG(s, path.c_str()) == 0;
  if (!ok) log::ErrorF("Cannot save {0}: {1}", path, SDL_GetError());
  SDL_FreeSurface(s);
  return ok;
}

}  // namespace engine
