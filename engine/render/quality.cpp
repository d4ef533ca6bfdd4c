/*
 * Keeps the quality level and its table of names, and passes screen size questions and requests to
 * the context's device. Bad values are logged and refused with the old state left alone; accepted
 * changes of level or resolution raise an event.
 */
#include "engine/render/quality.h"

#include "engine/core/context.h"
#include "engine/core/device.h"

namespace engine {

QualitySettings::QualitySettings()
    : names_{"Very Low", "Low", "Medium", "High", "Very High", "Ultra"}, level_(3) {}

bool QualitySettings::SetNames(std::vector<std::string> names) {
  if (names.empty()) {
    log::Error("A quality table needs at least one level");
    return false;
  }
  names_ = std::move(names);
  // With level 5 and a new table of three names the level becomes 2. levelChanged is not raised
  // here.
  if (level_ >= static_cast<int>(names_.size())) level_ = static_cast<int>(names_.size()) - 1;
  return true;
}

bool QualitySettings::SetQualityLevel(int index, bool) {
  if (index < 0 || index >= static_cast<int>(names_.size())) {
    log::ErrorF("Quality level {0} out of range 0..{1}", index, static_cast<int>(names_.size()) - 1);
    return false;
  }
  // Choosing the current level succeeds without an event.
  if (index == level_) return true;
  level_ = index;
  // Raised after the level is stored, so listeners read the new one.
  levelChanged.Raise(index);
  return true;
}

int QualitySettings::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < names_.size(); ++i)
    if (names_[i] == name) return static_cast<int>(i);
  return -1;
}

int Screen::width() const { return ctx_.device().screenWidth(); }
int Screen::height() const { return ctx_.device().screenHeight(); }
float Screen::dpi() const { return ctx_.device().dpi(); }

void Screen::SetResolution(int w, int h, bool fs) {
  if (w <= 0 || h <= 0) {
    log::ErrorF("Refused screen resolution {0}X{1}", w, h);
    return;
  }
  fullScreen_ = fs;
  ctx_.device().SetScreenSize(w, h);
  resolutionRequested.Raise(w, h, fs);
}

}  // namespace engine
