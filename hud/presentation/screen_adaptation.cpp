/*
 * Fits UI to the screen by polling sizes and recomputing when they change. DeviceCanvasScaler
 * takes its reference aspect from the canvas scaler in Awake, then ApplyScale turns the device's
 * width in inches into a scaling mode and, for larger screens, a factor. AutoScaleRectTransform
 * does the same kind of work against its parent's rectangle. Both record the size they saw at the
 * start of ApplyScale, which is what Update compares with. ScaleOnMobile differs: it enlarges its
 * node once in Start and follows nothing.
 */
#include "hud/presentation/screen_adaptation.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"
#include "foundation/helpers/helper.h"
#include "hud/presentation/device.h"

namespace hud {

namespace {
engine::Vector2 ScreenSize(engine::Context& ctx) {
  return {static_cast<float>(ctx.device().screenWidth()), static_cast<float>(ctx.device().screenHeight())};
}
}  // namespace

// ---- DeviceCanvasScaler ----

void DeviceCanvasScaler::Awake() {
  scaler_ = engine::Ref<engine::CanvasScaler>(GetComponent<engine::CanvasScaler>());
  engine::CanvasScaler* s = scaler_.get();
  if (!s) {
    engine::log::ErrorF("DeviceCanvasScaler on {0} has no CanvasScaler beside it", node().name());
    return;
  }
  // A reference of 1280 x 720 gives about 1.778. With a zero height the 16:9 default stays, which
  // also avoids the division.
  if (s->referenceResolution.y > 0) baseScreenRate_ = s->referenceResolution.x / s->referenceResolution.y;
}

void DeviceCanvasScaler::Start() { ApplyScale(); }

void DeviceCanvasScaler::Update() {
  if (ScreenSize(context()) != lastScreenSize_) ApplyScale();
}

// At a reference of 16:9, a 20 x 9 inch screen has rate 2.22 and gives 16 inches, while an 8 x 6
// inch one has rate 1.33 and keeps its full 8. Without a positive height no aspect exists and the
// width is returned as it came.
float DeviceCanvasScaler::GetDeviceWidthForGame(float deviceWidth, float deviceHeight) const {
  if (!(deviceHeight > 0)) return deviceWidth;
  const float rate = deviceWidth / deviceHeight;
  if (engine::mathf::Approximately(rate, baseScreenRate_)) return deviceWidth;
  if (rate > baseScreenRate_) return baseScreenRate_ * deviceHeight;
  return deviceWidth;
}

void DeviceCanvasScaler::ApplyScale() {
  // Recorded before the early return, so a node without a scaler does not come back here every
  // frame.
  lastScreenSize_ = ScreenSize(context());
  engine::CanvasScaler* s = scaler_.get();
  if (!s) return;
  const Device& device = Device::Of(context());
  const float dpi = isSim ? device.SimDpi() : device.Dpi();
  const float deviceWidth = isSim ? device.SimWidth() : device.Width();
  const float deviceHeight = isSim ? device.SimHeight() : device.Height();
  const float gameWidth = GetDeviceWidthForGame(deviceWidth, deviceHeight);
  engine::log::InfoF("设备大小 = {0}X{1}, dpi = {2} 宽 = {3}英寸 游戏显示宽 = {4} 是否模拟 = {5} ", device.ScreenWidth(),
                     device.ScreenHeight(), dpi, deviceWidth, gameWidth, isSim);
  // Past this test the game width is at least baseDeviceWidth, so the width part of the factor
  // below starts at 1 and never shrinks the UI.
  if ((device.IsPC() && !isSim) || gameWidth < baseDeviceWidth) {
    s->uiScaleMode = engine::CanvasScaler::ScaleMode::ScaleWithScreenSize;
    engine::log::Info("UI采用ScaleWithScreenSize模式");
  } else {
    // With the defaults, 8.15 inches is halfway: (8.15 - 5.8) / 4.7 + 1 = 1.5, before the density
    // ratio is applied. There is no upper limit, so 15.2 inches gives 3.
    const float factor =
        ((gameWidth - baseDeviceWidth) / (doubleDeviceWidth - baseDeviceWidth) + 1) * (device.SimDpi() / basePPI);
    s->uiScaleMode = engine::CanvasScaler::ScaleMode::ConstantPixelSize;
    s->scaleFactor = factor;
    engine::log::InfoF("UI采用ConstantPixelSize模式,缩放值为: {0}", factor);
  }
  // Comes after both branches, once the mode and any factor are set.
  s->Apply();
}

void DeviceCanvasScaler::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "baseDeviceWidth", baseDeviceWidth);
  scope.Read(f, "doubleDeviceWidth", doubleDeviceWidth);
  scope.Read(f, "basePPI", basePPI);
  scope.Read(f, "isSim", isSim);
  // The factor divides by both: a zero span or density would make it endless.
  if (!(doubleDeviceWidth > baseDeviceWidth) || !(baseDeviceWidth > 0)) {
    scope.Error("doubleDeviceWidth", "must be above baseDeviceWidth, which must be positive");
    // Both widths are reset together, because one default beside a loaded value can still break
    // the order: a base of 12 stays above a double width of 10.5.
    baseDeviceWidth = 5.8f;
    doubleDeviceWidth = 10.5f;
  }
  if (!(basePPI > 0)) {
    scope.Error("basePPI", "must be positive");
    basePPI = 264;
  }
}

// The canvas needs its CanvasScaler before this call. Without one the component is still added,
// but its Awake logs an error and it scales nothing.
void AdaptToDevice(engine::Node* canvas) {
  if (!canvas) return;
  if (auto* scaler = canvas->GetComponent<engine::CanvasScaler>())
    scaler->screenMatchMode = engine::CanvasScaler::ScreenMatchMode::Expand;
  canvas->AddComponent<DeviceCanvasScaler>();
}

// ---- AutoScaleRectTransform ----

void AutoScaleRectTransform::Awake() {
  engine::RectTransform* rt = GetComponent<engine::RectTransform>();
  rt_ = engine::Ref<engine::RectTransform>(rt);
  parentRT_ = engine::Ref<engine::RectTransform>(rt ? rt->parentRectTransform() : nullptr);
  if (!rt || !parentRT_) engine::log::ErrorF("AutoScaleRectTransform on {0} needs a UI rectangle in a UI rectangle", node().name());
}

void AutoScaleRectTransform::Start() { ApplyScale(); }

// Only the parent's size is watched; code that changes width or height has to call ApplyScale
// itself.
void AutoScaleRectTransform::Update() {
  if (engine::RectTransform* p = parentRT_.get(); p && p->rect().size() != lastParentSize_) ApplyScale();
}

void AutoScaleRectTransform::ApplyScale() {
  engine::RectTransform* rt = rt_.get();
  engine::RectTransform* parent = parentRT_.get();
  if (!rt || !parent) return;
  const engine::Vector2 size = parent->rect().size();
  // Stored before the checks below, so a parent that has no height yet is tried again only once
  // its size changes.
  lastParentSize_ = size;
  if (!(size.y > 0) || !(height > 0) || !(width > 0)) return;
  const float a = width / height;
  const float rate = size.x / size.y;
  // At the aspect already both fits are the parent's size; it is taken too, so a rectangle
  // fitted to an earlier parent does not keep that size.
  engine::Vector2 fit = size;
  // For 16:9, a 1000 x 500 parent is too wide and gives about 889 x 500; an 800 x 600 parent is
  // too tall and gives 800 x 450.
  if (!engine::mathf::Approximately(rate, a)) fit = rate > a ? engine::Vector2{size.y * a, size.y} : engine::Vector2{size.x, size.x / a};
  rt->SetSizeWithCurrentAnchors(engine::RectTransform::Axis::Horizontal, fit.x);
  rt->SetSizeWithCurrentAnchors(engine::RectTransform::Axis::Vertical, fit.y);
}

void AutoScaleRectTransform::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "width", width);
  scope.Read(f, "height", height);
  if (!(width > 0) || !(height > 0)) {
    scope.Error("width", "the aspect's width and height must be positive");
    // One bad side replaces both, so the aspect is never mixed from a loaded and a default number.
    width = 960;
    height = 540;
  }
}

// ---- ScaleOnMobile ----

void ScaleOnMobile::Start() {
  if (foundation::Helper::IsMobile) ApplyScale();
}

// Multiplies the current scale, so calls add up: from 1, two calls at 1.5 give 2.25.
void ScaleOnMobile::ApplyScale() { node().SetLocalScale(node().localScale() * scale); }

void ScaleOnMobile::Load(const nlohmann::json& f, engine::LoadScope& scope) { scope.Read(f, "scale", scale); }

}  // namespace hud
