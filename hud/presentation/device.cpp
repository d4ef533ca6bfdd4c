/*
 * Picks the platform once at construction, but reads the screen's sides and density from the
 * device facts on each call, so the sizes in inches follow a changed screen.
 */
#include "hud/presentation/device.h"

#include <algorithm>
#include <cmath>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/log.h"

namespace hud {

Device::Device(engine::Context& ctx) : ctx_(ctx) {
  const engine::DeviceInfo& d = ctx.device();
  // The editor is tested first, so it wins when a device also counts as desktop; IPhonePlayer
  // comes only from SetPlatform.
  platform_ = d.isEditor() ? Platform::Editor : d.isDesktop() ? Platform::DesktopPlayer : d.isMobile() ? Platform::Android : Platform::Other;
}

Device& Device::Of(engine::Context& ctx) { return ctx.Service<Device>(); }

int Device::ScreenWidth() const { return std::max(ctx_.device().screenWidth(), ctx_.device().screenHeight()); }

int Device::ScreenHeight() const { return std::min(ctx_.device().screenWidth(), ctx_.device().screenHeight()); }

const Device::SimDeviceInfo* Device::Find(int width, int height) {
  for (const SimDeviceInfo& info : simInfos)
    if (info.width == width && info.height == height) return &info;
  return nullptr;
}

float Device::Dpi() const {
  const engine::DeviceInfo& d = ctx_.device();
  if (platform_ == Platform::IPhonePlayer && ScreenWidth() == 2436 && ScreenHeight() == 1125)
    return 458;
  const float reported = d.dpi();
  if (reported > 0 && std::isfinite(reported)) return reported;
  // Every size in inches divides by it: an unknown density must not make them endless.
  const SimDeviceInfo* known = Find(d.screenWidth(), d.screenHeight());
  // 2048x1536 gives 264; 1536x2048 is not listed in that order and gives 326.
  const float dpi = known ? static_cast<float>(known->dpi) : kDefaultDpi;
  // The last size is remembered, so repeated calls at one size warn once.
  if (loggedWidth_ != d.screenWidth() || loggedHeight_ != d.screenHeight()) {
    loggedWidth_ = d.screenWidth();
    loggedHeight_ = d.screenHeight();
    engine::log::WarningF("Screen {0}x{1} reports no dpi, using {2}", loggedWidth_, loggedHeight_, dpi);
  }
  return dpi;
}

float Device::SimDpi() const {
  // The table goes first here: 1920x1080 gives 40 whatever density is reported.
  const SimDeviceInfo* known = Find(ctx_.device().screenWidth(), ctx_.device().screenHeight());
  return known ? static_cast<float>(known->dpi) : Dpi();
}

}  // namespace hud
