#pragma once
// Quality levels by name and the target frame rate, per context. The window paces its loop by
// the target frame rate (-1: as fast as presenting allows); the level is a setting that the game
// reads (the engine's own drawing does not change with it).
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/event.h"

namespace engine {

class QualitySettings {
 public:
  QualitySettings();
  const std::vector<std::string>& names() const { return names_; }
  // Replaces the table (at least one name; an empty table is refused). The level is kept when
  // still in range, else the last level.
  bool SetNames(std::vector<std::string> names);
  int GetQualityLevel() const { return level_; }
  // Out-of-range levels are refused (logged).
  bool SetQualityLevel(int index, bool applyExpensiveChanges = true);
  const std::string& levelName() const { return names_[level_]; }
  // Index of a level by exact name, -1 when none.
  int IndexOf(std::string_view name) const;

  int targetFrameRate() const { return targetFrameRate_; }
  void SetTargetFrameRate(int fps) { targetFrameRate_ = fps <= 0 ? -1 : fps; }

  Event<int> levelChanged;

 private:
  std::vector<std::string> names_;
  int level_;
  int targetFrameRate_ = -1;
};

// The screen's resolution requests (the window applies them) and facts read from the device.
class Screen {
 public:
  explicit Screen(class Context& ctx) : ctx_(ctx) {}
  int width() const;
  int height() const;
  float dpi() const;
  bool fullScreen() const { return fullScreen_; }
  // Asks for a resolution; headless it simply becomes the device's screen size.
  void SetResolution(int width, int height, bool fullScreen);
  bool sleepTimeoutNever = false;  // keep the display awake
  Event<int, int, bool> resolutionRequested;

 private:
  class Context& ctx_;
  bool fullScreen_ = false;
};

}  // namespace engine
