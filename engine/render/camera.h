#pragma once
// Cameras: an orthographic (or perspective) view from the node's pose (its +z is the view
// direction, so a rotation about x tilts it), drawn into a viewport rectangle of the screen or
// into a target texture. Screen points are pixels from the lower-left corner; viewport points
// are 0..1 across the camera's own rectangle; z is the distance in front of the camera.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/math/matrix.h"
#include "engine/math/ray.h"
#include "engine/math/shapes.h"
#include "engine/render/draw_list.h"

namespace engine {

// A picture a camera renders into: its draw list always, its pixels (RGBA, rows from the top)
// when a rasteriser is installed (the window module provides one).
class RenderTexture {
 public:
  RenderTexture(int width, int height, std::string name = {})
      : width_(width > 0 ? width : 1), height_(height > 0 ? height : 1), name_(std::move(name)) {}
  int width() const { return width_; }
  int height() const { return height_; }
  const std::string& name() const { return name_; }
  const DrawList& drawList() const { return drawList_; }
  DrawList& drawList() { return drawList_; }
  bool hasPixels() const { return !pixels_.empty(); }
  const std::vector<uint32_t>& pixels() const { return pixels_; }
  std::vector<uint32_t>& pixels() { return pixels_; }
  // Pixel at (x, y) with y from the bottom, as the screen counts; clear when out of range or not
  // rasterised.
  Color GetPixel(int x, int y) const;
  int renderCount() const { return renderCount_; }
  void CountRender() { ++renderCount_; }

 private:
  int width_, height_;
  std::string name_;
  DrawList drawList_;
  std::vector<uint32_t> pixels_;  // 0xRRGGBBAA
  int renderCount_ = 0;
};

enum class CameraClearFlags { SolidColor, Depth, Nothing };

// A camera's pose and projection frozen for one use: converts world points to screen pixels.
struct CameraView {
  Vector3 position;
  Quaternion rotation;
  Quaternion inverse;
  bool orthographic = true;
  float halfHeight = 5;   // orthographic: half the view height; perspective: tan(fov / 2)
  float aspect = 1;
  float nearClip = 0.3f, farClip = 1000;
  Rect pixelRect;
  float m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // the inverse rotation as a matrix
  // Fills the matrix from `inverse` (View() does it; a hand-made view must call it).
  void Prepare();
  Vector3 ToCamera(Vector3 world) const {
    Vector3 d = world - position;
    return {m[0][0] * d.x + m[0][1] * d.y + m[0][2] * d.z, m[1][0] * d.x + m[1][1] * d.y + m[1][2] * d.z,
            m[2][0] * d.x + m[2][1] * d.y + m[2][2] * d.z};
  }
  // x, y in viewport units (0..1), z the depth in front of the camera.
  Vector3 ToViewport(Vector3 world) const { return CameraToViewport(ToCamera(world)); }
  // The same from a point already in camera space (ToCamera's result), for callers that need
  // both (a particle's depth and its screen point).
  Vector3 CameraToViewport(Vector3 v) const {
    float hw = halfHeight * aspect, hh = halfHeight;
    if (!orthographic) {
      float z = (v.z < 1e-6f && v.z > -1e-6f) ? 1e-6f : v.z;
      hw *= z;
      hh *= z;
    }
    return {hw != 0 ? (v.x / hw + 1.0f) * 0.5f : 0.5f, hh != 0 ? (v.y / hh + 1.0f) * 0.5f : 0.5f, v.z};
  }
  Vector3 FromViewport(Vector3 viewport) const;
  Vector2 ToScreen(Vector3 world) const { return CameraToScreen(ToCamera(world)); }
  Vector2 CameraToScreen(Vector3 camera) const {
    Vector3 v = CameraToViewport(camera);
    return {pixelRect.x + v.x * pixelRect.width, pixelRect.y + v.y * pixelRect.height};
  }
  // Pixels per world unit at a depth (constant for orthographic views).
  float PixelsPerUnit(float depth) const;
  // Whether a sphere can touch the view (near and far planes included).
  bool SphereVisible(Vector3 center, float radius) const;
};

class Camera : public Component {
 public:
  bool orthographic = true;
  float orthographicSize = 5;  // half the view's height in world units
  float fieldOfView = 60;      // vertical, degrees (perspective)
  float nearClipPlane = 0.3f;
  float farClipPlane = 1000;
  Rect rect{0, 0, 1, 1};  // normalised viewport
  float depth = 0;        // cameras draw in ascending depth
  int cullingMask = ~0;
  int eventMask = ~0;     // layers whose scene objects get pointer events through this camera
  CameraClearFlags clearFlags = CameraClearFlags::SolidColor;
  Color backgroundColor{0.19f, 0.3f, 0.47f, 1};

  // Width / height of the view; follows the pixel rectangle unless set.
  float aspect() const;
  void SetAspect(float a) {
    aspect_ = a;
    aspectSet_ = a > 0;
  }
  void ResetAspect() { aspectSet_ = false; }

  std::shared_ptr<RenderTexture> targetTexture() const { return target_; }
  void SetTargetTexture(std::shared_ptr<RenderTexture> t) { target_ = std::move(t); }

  // The screen (or target texture) size and the camera's part of it.
  int screenWidth() const;
  int screenHeight() const;
  Rect pixelRect() const;
  int pixelWidth() const;
  int pixelHeight() const;

  Vector3 WorldToViewportPoint(Vector3 world) const;
  Vector3 ViewportToWorldPoint(Vector3 viewport) const;
  Vector3 WorldToScreenPoint(Vector3 world) const;
  Vector3 ScreenToWorldPoint(Vector3 screen) const;
  Vector3 ScreenToViewportPoint(Vector3 screen) const;
  Vector3 ViewportToScreenPoint(Vector3 viewport) const;
  Ray ScreenPointToRay(Vector2 screen) const;
  Ray ViewportPointToRay(Vector2 viewport) const;
  // World units per screen pixel at the given distance (the orthographic scale).
  float WorldUnitsPerPixel(float distance = 0) const;

  // Renders once into the target texture (a logged error without one). The draw list of the
  // picture holds this camera's world and its camera canvases.
  bool Render();

  // The first enabled camera tagged "MainCamera" of the current context, else the first enabled one.
  static Camera* main();
  static std::vector<Camera*> allCameras();

  // The current pose and projection. Kept while the node's pose and every input are as they
  // were: the sight rules of a match ask for it many times a frame. The reference holds until the
  // next call.
  const CameraView& View() const;

  void OnEnable() override;
  void OnDisable() override;
  void Load(const nlohmann::json& fields, LoadScope& scope) override;

 private:
  // What a view is worked out from besides the node's pose, compared bit for bit.
  struct ViewInputs {
    float orthographicSize, fieldOfView, nearClipPlane, farClipPlane, aspect, rectX, rectY, rectW, rectH;
    int screenWidth, screenHeight;
    bool orthographic, aspectSet;
  };
  ViewInputs CurrentViewInputs() const;
  // The current inputs are those of the kept view, bit for bit (without building them).
  bool ViewInputsKept() const;

  float aspect_ = 1;
  bool aspectSet_ = false;
  std::shared_ptr<RenderTexture> target_;
  mutable CameraView view_;
  mutable ViewInputs viewInputs_{};
  mutable uint32_t viewStamp_ = 0;  // the node's pose stamp when view_ was made; 0: none yet
};

}  // namespace engine
