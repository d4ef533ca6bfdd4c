#pragma once
// The context's drawing: its cameras and world renderers, and the frame built from them. A frame
// is, for each enabled camera without a target texture in ascending depth: its background, its
// world renderers (culling mask, then sorting order, then far to near), then whatever is hooked
// to that camera (its UI canvases); after all cameras the overlay hooks (screen-overlay canvases).
// Headless, frames are built on request (BuildFrame); a window turns on building every frame.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/render/camera.h"
#include "engine/render/draw_list.h"

namespace engine {

class Renderer;

class RenderSystem : public System {
 public:
  explicit RenderSystem(Context& ctx) : ctx_(ctx) {}
  int Order() const override { return 900; }
  void OnRender() override;
  void OnEndFrame() override;

  // Builds the frame for the screen now (draw list in frame()).
  const DrawList& BuildFrame();
  const DrawList& frame() const { return frame_; }
  // Build a frame in every OnRender (the window turns this on).
  void SetAutoBuild(bool on) { autoBuild_ = on; }
  bool autoBuild() const { return autoBuild_; }
  int64_t framesBuilt() const { return framesBuilt_; }

  // Draws one camera (world, then its hooks) into a list sized like the camera's target.
  void DrawCamera(Camera& cam, DrawList& list);
  // Renders a camera into its target texture (see Camera::Render).
  bool RenderToTexture(Camera& cam);

  // Hooks: what is drawn after a camera's world, and after all cameras.
  Event<Camera&, DrawList&> cameraDrawn;
  Event<DrawList&> overlayDrawn;

  // Turns draw lists into pixels of a texture (installed by the window module).
  using Rasterizer = std::function<bool(const DrawList&, RenderTexture&)>;
  void SetRasterizer(Rasterizer r) { rasterizer_ = std::move(r); }
  bool hasRasterizer() const { return static_cast<bool>(rasterizer_); }
  bool Rasterize(const DrawList& list, RenderTexture& target);

  // A screenshot of the next presented frame (the window saves it).
  void RequestScreenshot(std::string path) { screenshotPath_ = std::move(path); }
  std::string TakeScreenshotRequest() { return std::exchange(screenshotPath_, {}); }

  // Registries (kept by the components themselves).
  void Add(Camera* c);
  void Remove(Camera* c);
  void Add(Renderer* r);
  void Remove(Renderer* r);
  const std::vector<Camera*>& cameras() const { return cameras_; }
  const std::vector<Renderer*>& renderers() const { return renderers_; }
  // Enabled cameras in drawing order (valid until the next call).
  const std::vector<Camera*>& SortedCameras() const;

 private:
  Context& ctx_;
  std::vector<Camera*> cameras_;
  std::vector<Renderer*> renderers_;
  DrawList frame_;
  bool autoBuild_ = false;
  int64_t framesBuilt_ = 0;
  Rasterizer rasterizer_;
  std::string screenshotPath_;
  struct Item {
    Renderer* r;
    float depth;
    uint32_t order;
  };
  std::vector<Item> scratch_;
  std::vector<Vector3> points_;
  mutable std::vector<Camera*> sortedCameras_;
  std::vector<Camera*> frameCameras_;
};

}  // namespace engine
