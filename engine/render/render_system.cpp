/*
 * Builds draw lists from the registered cameras and renderers. BuildFrame clears the frame's list
 * and runs DrawCamera for each active camera without a target texture, in depth order;
 * RenderToTexture does the same for one camera into its texture's list. DrawCamera culls, sorts
 * and draws the renderers, sharing scratch storage between calls, so it must not be entered again
 * while it is drawing.
 */
#include "engine/render/render_system.h"

#include <algorithm>

#include "engine/core/device.h"
#include "engine/core/small_sort.h"

#include "engine/render/renderer.h"

namespace engine {

void RenderSystem::OnRender() {
  if (autoBuild_) BuildFrame();
}

void RenderSystem::OnEndFrame() {}

void RenderSystem::Add(Camera* c) {
  if (std::find(cameras_.begin(), cameras_.end(), c) == cameras_.end()) cameras_.push_back(c);
}

void RenderSystem::Remove(Camera* c) { cameras_.erase(std::remove(cameras_.begin(), cameras_.end(), c), cameras_.end()); }

void RenderSystem::Add(Renderer* r) {
  // A registryIndex of 0 or more marks a renderer as already registered.
  if (r->registryIndex >= 0) return;
  r->registryIndex = static_cast<int32_t>(renderers_.size());
  renderers_.push_back(r);
}

void RenderSystem::Remove(Renderer* r) {
  int32_t i = r->registryIndex;
  if (i < 0 || i >= static_cast<int32_t>(renderers_.size()) || renderers_[i] != r) return;
  Renderer* last = renderers_.back();
  // The last renderer fills the gap, which avoids shifting the rest but changes the registry order
  // that breaks ties in DrawCamera.
  renderers_[i] = last;
  last->registryIndex = i;
  renderers_.pop_back();
  // This must come last: when r is itself the last renderer, the lines above have just written i
  // into its index.
  r->registryIndex = -1;
}

// The result is one shared vector, refilled on each call, so copy it if drawing may ask again.
// Equal depths keep the order of registration.
const std::vector<Camera*>& RenderSystem::SortedCameras() const {
  sortedCameras_.clear();
  for (Camera* c : cameras_)
    if (c->isActiveAndEnabled()) sortedCameras_.push_back(c);
  StableSortSmall(sortedCameras_.begin(), sortedCameras_.end(), [](Camera* a, Camera* b) { return a->depth < b->depth; });
  return sortedCameras_;
}

void RenderSystem::DrawCamera(Camera& cam, DrawList& list) {
  RenderContext rc;
  rc.camera = &cam;
  rc.view = cam.View();
  rc.list = &list;
  rc.points = &points_;
  if (cam.clearFlags == CameraClearFlags::SolidColor) {
    list.SetSource(cam.handle());
    list.AddRect(rc.view.pixelRect, cam.backgroundColor);
  }
  scratch_.clear();
  for (Renderer* r : renderers_) {
    if (!r->isActiveAndEnabled()) continue;
    // The mask has one bit per layer: layer 3 tests the value 8.
    if (!(cam.cullingMask & (1 << r->node().layer()))) continue;
    BoundingSphere b = r->WorldBounds();
    if (!rc.view.SphereVisible(b.position, b.radius)) continue;
    scratch_.push_back({r, rc.view.ToCamera(b.position).z, static_cast<uint32_t>(scratch_.size())});
  }
  // Ties keep the registry order (as a stable sort would, without its heap buffer).
  std::sort(scratch_.begin(), scratch_.end(), [](const Item& a, const Item& b) {
    // Lower sortingOrder draws first, then greater depth, so nearer things paint over farther
    // ones.
    if (a.r->sortingOrder != b.r->sortingOrder) return a.r->sortingOrder < b.r->sortingOrder;
    if (a.depth != b.depth) return a.depth > b.depth;
    return a.order < b.order;
  });
  list.PushClip(rc.view.pixelRect);
  for (const Item& it : scratch_) {
    list.SetSource(it.r->handle());
    it.r->Draw(rc);
    it.r->SetVisible(true);
  }
  // Without this, drawing by the listeners would be tagged with the last renderer. They still draw
  // inside the camera's clip.
  list.SetSource({});
  cameraDrawn.Raise(cam, list);
  list.PopClip();
  list.SetSource({});
}

const DrawList& RenderSystem::BuildFrame() {
  frame_.Clear();
  frame_.width = ctx_.device().screenWidth();
  frame_.height = ctx_.device().screenHeight();
  frame_.clearColor = Color::black();
  // Visibility is cleared once for all cameras; being drawn by any of them sets it again.
  for (Renderer* r : renderers_) r->SetVisible(false);
  // A copy: drawing asks for the sorted cameras again.
  frameCameras_ = SortedCameras();
  for (Camera* c : frameCameras_) {
    if (c->targetTexture()) continue;
    DrawCamera(*c, frame_);
  }
  overlayDrawn.Raise(frame_);
  frame_.SetSource({});
  ++framesBuilt_;
  return frame_;
}

bool RenderSystem::RenderToTexture(Camera& cam) {
  auto target = cam.targetTexture();
  if (!target) {
    log::ErrorF("Camera {0} has no target texture to render into", cam.node().name());
    return false;
  }
  DrawList& list = target->drawList();
  list.Clear();
  list.width = target->width();
  list.height = target->height();
  list.clearColor = Color::clear();
  DrawCamera(cam, list);
  // The render counts, and the result is true, even when no rasterizer is set and just the list
  // was built.
  target->CountRender();
  if (rasterizer_) rasterizer_(list, *target);
  return true;
}

bool RenderSystem::Rasterize(const DrawList& list, RenderTexture& target) {
  return rasterizer_ ? rasterizer_(list, target) : false;
}

}  // namespace engine
