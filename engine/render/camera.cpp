/*
 * Turns a camera's settings and its node's pose into a cached view, and converts points between
 * world, viewport (0 to 1 across the camera's rectangle) and screen pixels. The world conversions
 * and rays go through View(), which notices changed inputs by comparing them, so settings can be
 * written directly. Screen conversions add the pixel rectangle, taken from the target texture or
 * else the device's screen. Enabling a camera lists it with the render system, where the static
 * lookups find it.
 */
#include "engine/render/camera.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/render/render_system.h"

namespace engine {

Color RenderTexture::GetPixel(int x, int y) const {
  if (pixels_.empty() || x < 0 || y < 0 || x >= width_ || y >= height_) return Color::clear();
  // Row 0 is the bottom one for callers but the last one stored: in a texture 3 wide and 4 high,
  // (1, 0) is index 3 * 3 + 1 = 10. Red is the highest byte, alpha the lowest.
  uint32_t p = pixels_[static_cast<size_t>(height_ - 1 - y) * width_ + x];
  return {((p >> 24) & 0xff) / 255.0f, ((p >> 16) & 0xff) / 255.0f, ((p >> 8) & 0xff) / 255.0f, (p & 0xff) / 255.0f};
}

// The columns of m are the axes turned by inverse, so this must run again whenever inverse
// changes, as View() does.
void CameraView::Prepare() {
  Vector3 cx = inverse * Vector3::right(), cy = inverse * Vector3::up(), cz = inverse * Vector3::forward();
  for (int r = 0; r < 3; ++r) {
    m[r][0] = cx[r];
    m[r][1] = cy[r];
    m[r][2] = cz[r];
  }
}

// vp.z is the depth along the view direction, not the distance to the camera. In perspective
// halfHeight is the half height at depth 1: with 0.5 and aspect 2, viewport (1, 1, 10) becomes
// local (10, 5, 10).
Vector3 CameraView::FromViewport(Vector3 vp) const {
  float hw = halfHeight * aspect, hh = halfHeight;
  if (!orthographic) {
    hw *= vp.z;
    hh *= vp.z;
  }
  Vector3 local((vp.x * 2.0f - 1.0f) * hw, (vp.y * 2.0f - 1.0f) * hh, vp.z);
  return position + rotation * local;
}

// An orthographic half height of 5 on 1000 pixels gives 100 at any depth. In perspective the depth
// is kept above zero, so a point at or behind the camera cannot divide by zero.
float CameraView::PixelsPerUnit(float depth) const {
  float hh = halfHeight * (orthographic ? 1.0f : std::fmax(depth, 1e-6f));
  return hh > 0 ? pixelRect.height / (2.0f * hh) : 0.0f;
}

// A generous test: perspective extents are taken at the sphere's far side, where the view is
// widest, so some spheres just outside pass too. With halfHeight 1, depth 10 and radius 2, heights
// up to 12 + 2 are accepted.
bool CameraView::SphereVisible(Vector3 c, float r) const {
  Vector3 v = ToCamera(c);
  if (v.z + r < nearClip || v.z - r > farClip) return false;
  float hh = halfHeight, hw = halfHeight * aspect;
  if (!orthographic) {
    float z = std::fmax(v.z + r, nearClip);
    hh *= z;
    hw *= z;
  }
  return std::fabs(v.x) <= hw + r && std::fabs(v.y) <= hh + r;
}

float Camera::aspect() const {
  if (aspectSet_) return aspect_;
  Rect pr = pixelRect();
  return pr.height > 0 ? pr.width / pr.height : 1.0f;
}

int Camera::screenWidth() const {
  if (target_) return target_->width();
  return context().device().screenWidth();
}

int Camera::screenHeight() const {
  if (target_) return target_->height();
  return context().device().screenHeight();
}

// Clamps the edges, not the size, so a rectangle partly off the screen is cut: x -0.5 with width 1
// on 800 pixels gives 0 to 400.
Rect Camera::pixelRect() const {
  float w = static_cast<float>(screenWidth()), h = static_cast<float>(screenHeight());
  float x0 = mathf::Clamp01(rect.xMin()), y0 = mathf::Clamp01(rect.yMin());
  float x1 = mathf::Clamp01(rect.xMax()), y1 = mathf::Clamp01(rect.yMax());
  return Rect::MinMax(x0 * w, y0 * h, x1 * w, y1 * h);
}

int Camera::pixelWidth() const { return static_cast<int>(std::lround(pixelRect().width)); }
int Camera::pixelHeight() const { return static_cast<int>(std::lround(pixelRect().height)); }

// Keeps the raw aspect_ and its flag; the resulting aspect follows from them, the rectangle and
// the screen size. A new setting that affects the view belongs both here and in ViewInputsKept, or
// changing it leaves a stale view.
Camera::ViewInputs Camera::CurrentViewInputs() const {
  ViewInputs in;
  std::memset(&in, 0, sizeof in);  // padding too: the inputs are compared as bytes
  in.orthographicSize = orthographicSize;
  in.fieldOfView = fieldOfView;
  in.nearClipPlane = nearClipPlane;
  in.farClipPlane = farClipPlane;
  in.aspect = aspect_;
  in.rectX = rect.x;
  in.rectY = rect.y;
  in.rectW = rect.width;
  in.rectH = rect.height;
  in.screenWidth = screenWidth();
  in.screenHeight = screenHeight();
  in.orthographic = orthographic;
  in.aspectSet = aspectSet_;
  return in;
}

bool Camera::ViewInputsKept() const {
  // Bits rather than ==, so that a NaN setting equals itself and does not force a rebuild at every
  // call; 0 and -0 count as different, which costs one rebuild.
  auto same = [](float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); };
  const ViewInputs& k = viewInputs_;
  return same(k.orthographicSize, orthographicSize) && same(k.fieldOfView, fieldOfView) &&
         same(k.nearClipPlane, nearClipPlane) && same(k.farClipPlane, farClipPlane) && same(k.aspect, aspect_) &&
         same(k.rectX, rect.x) && same(k.rectY, rect.y) && same(k.rectW, rect.width) && same(k.rectH, rect.height) &&
         k.orthographic == orthographic && k.aspectSet == aspectSet_ && k.screenWidth == screenWidth() &&
         k.screenHeight == screenHeight();
}

// The reference is to the one cached view, which a later call may overwrite. A viewStamp_ of 0
// means nothing is built yet.
const CameraView& Camera::View() const {
  // A moved camera keeps the parts of its view that the pose's turn alone (the inverse and its
  // matrix) or the inputs alone (the projection) decide when those are as they were, bit for bit:
  // the match camera is carried along every frame without turning or zooming.
  const bool poseKept = viewStamp_ != 0 && node().PoseUnchangedSince(viewStamp_);
  if (poseKept && ViewInputsKept()) return view_;
  // Out of line, so that the kept path saves no registers for it.
  auto rebuild = [this, poseKept]() __attribute__((noinline)) -> const CameraView& {
    const bool inputsKept = !poseKept && viewStamp_ != 0 && ViewInputsKept();
    const Vector3 position = node().position();
    const Quaternion rotation = node().rotation();
    if (viewStamp_ == 0 || std::memcmp(&rotation, &view_.rotation, sizeof rotation) != 0) {
      view_.rotation = rotation;
      view_.inverse = Quaternion::Inverse(rotation);
      view_.Prepare();
    }
    view_.position = position;
    if (!inputsKept) {
      viewInputs_ = CurrentViewInputs();
      view_.orthographic = orthographic;
      view_.halfHeight = orthographic ? orthographicSize : std::tan(fieldOfView * mathf::kDeg2Rad * 0.5f);
      view_.pixelRect = pixelRect();
      // aspect() without working the pixel rectangle out a second time.
      const Rect& pr = view_.pixelRect;
      view_.aspect = aspectSet_ ? aspect_ : (pr.height > 0 ? pr.width / pr.height : 1.0f);
      view_.nearClip = nearClipPlane;
      view_.farClip = farClipPlane;
    }
    viewStamp_ = node().poseStamp();
    return view_;
  };
  return rebuild();
}

Vector3 Camera::WorldToViewportPoint(Vector3 w) const { return View().ToViewport(w); }
Vector3 Camera::ViewportToWorldPoint(Vector3 vp) const { return View().FromViewport(vp); }

Vector3 Camera::WorldToScreenPoint(Vector3 w) const {
  return ViewportToScreenPoint(WorldToViewportPoint(w));
}

Vector3 Camera::ScreenToWorldPoint(Vector3 s) const { return ViewportToWorldPoint(ScreenToViewportPoint(s)); }

// z passes through as the depth. A rectangle from 400 to 800 puts pixel 600 at 0.5; an empty one
// gives 0 instead of dividing by zero.
Vector3 Camera::ScreenToViewportPoint(Vector3 s) const {
  Rect pr = pixelRect();
  return {pr.width > 0 ? (s.x - pr.x) / pr.width : 0.0f, pr.height > 0 ? (s.y - pr.y) / pr.height : 0.0f, s.z};
}

Vector3 Camera::ViewportToScreenPoint(Vector3 vp) const {
  Rect pr = pixelRect();
  return {pr.x + vp.x * pr.width, pr.y + vp.y * pr.height, vp.z};
}

// Orthographic rays share the forward direction; perspective ones point from the camera's position
// through their start on the near plane.
Ray Camera::ViewportPointToRay(Vector2 vp) const {
  CameraView v = View();
  Vector3 origin = v.FromViewport({vp.x, vp.y, nearClipPlane});
  Vector3 dir = orthographic ? v.rotation * Vector3::forward() : origin - v.position;
  return Ray(origin, dir);
}

Ray Camera::ScreenPointToRay(Vector2 s) const {
  Vector3 vp = ScreenToViewportPoint({s.x, s.y, 0});
  return ViewportPointToRay({vp.x, vp.y});
}

float Camera::WorldUnitsPerPixel(float distance) const {
  float ppu = View().PixelsPerUnit(distance);
  return ppu > 0 ? 1.0f / ppu : 0.0f;
}

bool Camera::Render() {
  return context().Service<RenderSystem>().RenderToTexture(*this);
}

// An active camera tagged "MainCamera" wins even over an untagged one listed before it; with no
// such tag the first active one is taken, or null if there is none.
Camera* Camera::main() {
  Context* ctx = Context::Current();
  if (!ctx) return nullptr;
  auto* rs = ctx->FindService<RenderSystem>();
  if (!rs) return nullptr;
  Camera* first = nullptr;
  for (Camera* c : rs->cameras()) {
    if (!c->isActiveAndEnabled()) continue;
    if (c->node().CompareTag("MainCamera")) return c;
    if (!first) first = c;
  }
  return first;
}

std::vector<Camera*> Camera::allCameras() {
  Context* ctx = Context::Current();
  if (!ctx) return {};
  auto* rs = ctx->FindService<RenderSystem>();
  return rs ? rs->SortedCameras() : std::vector<Camera*>{};
}

void Camera::OnEnable() { context().Service<RenderSystem>().Add(this); }
void Camera::OnDisable() {
  if (auto* rs = context().FindService<RenderSystem>()) rs->Remove(this);
}

void Camera::Load(const nlohmann::json& f, LoadScope& scope) {
  scope.Read(f, "orthographic", orthographic);
  scope.Read(f, "orthographicSize", orthographicSize);
  scope.Read(f, "fieldOfView", fieldOfView);
  scope.Read(f, "nearClipPlane", nearClipPlane);
  scope.Read(f, "farClipPlane", farClipPlane);
  scope.Read(f, "rect", rect);
  scope.Read(f, "depth", depth);
  scope.ReadLayerMask(f, "cullingMask", cullingMask);
  scope.ReadLayerMask(f, "eventMask", eventMask);
  scope.Read(f, "backgroundColor", backgroundColor);
  static constexpr EnumName<CameraClearFlags> kClearFlags[] = {{"SolidColor", CameraClearFlags::SolidColor},
                                                                {"Depth", CameraClearFlags::Depth},
                                                                {"Nothing", CameraClearFlags::Nothing}};
  scope.ReadEnum(f, "clearFlags", clearFlags, kClearFlags);
  float a = 0;
  if (scope.Read(f, "aspect", a)) SetAspect(a);
  if (orthographicSize <= 0) {
    scope.Error("orthographicSize", "must be positive");
    orthographicSize = 5;
  }
  // Both stay 0 unless the value is an array of two integers, so one range check also catches a
  // wrong shape: [256, 128] is taken, while [256] and [0, 128] are errors that leave target_ as it
  // was.
  int tw = 0, th = 0;
  if (auto it = f.find("targetTexture"); it != f.end()) {
    Json t = *it;
    if (t.is_array() && t.size() == 2 && t[0].is_number_integer() && t[1].is_number_integer()) {
      tw = t[0].get<int>();
      th = t[1].get<int>();
    }
    if (tw <= 0 || th <= 0 || tw > 8192 || th > 8192)
      scope.Error("targetTexture", "expected [width, height] in 1..8192");
    else
      target_ = std::make_shared<RenderTexture>(tw, th, node().name());
  }
}

}  // namespace engine
