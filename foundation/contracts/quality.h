#pragma once
// The renderer's quality levels, target frame rate and screen sleep as the shell uses them.
#include <string>
#include <vector>

namespace foundation {

class IQualitySettings {
 public:
  virtual ~IQualitySettings() = default;
  virtual std::vector<std::string> QualityLevelNames() const = 0;
  virtual int QualityLevel() const = 0;
  virtual void SetQualityLevel(int level) = 0;
  virtual int TargetFrameRate() const = 0;
  virtual void SetTargetFrameRate(int frameRate) = 0;
  virtual void SetScreenNeverSleep() = 0;
};

}  // namespace foundation
