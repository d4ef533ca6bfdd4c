#pragma once
// Adaptive quality: measures the frame rate over fixed intervals and steps the renderer's quality
// level and target frame rate down (or among the lower steps) when the measured rate stays in a
// lower band for several readings in a row.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"

namespace foundation {

class IQualitySettings;

class QualityManager : public engine::Component {
 public:
  struct Slot {
    int frameRate = 30;   // target frame rate of the step
    int highRange = 45;   // measured frames per second from which this step is chosen
    std::string qualityLevelName = "High";
    int qualityLevel = 0;  // resolved by name when the controller wakes
    void Setup(QualityManager& owner) { qualityLevel = owner.GetQualityLevel(qualityLevelName); }
  };

  float staticInterval = 3;
  int staticCount = 3;
  std::vector<Slot> slots;  // lowest step first

  static QualityManager* instance(engine::Context* ctx = engine::Context::Current()) { return engine::InstanceOf<QualityManager>(ctx); }

  // On restarts the measurement; off stops adaptation.
  void SetAcitve(bool value);
  // Resuming restarts the measurement.
  void SetPause(bool value);
  // Applies a step (by index into slots); the lowest one ends adaptation for the run.
  void SetQuality(int slot);
  // The step for a measured rate: from the highest down, the first whose highRange is at most the
  // rate; the lowest when none is; -1 without steps.
  int FormatSlot(int frameRate) const;
  // The index of the renderer's quality level with that exact name; 0 (logged) when none has it.
  int GetQualityLevel(const std::string& qualityName) const;

  bool isActive() const { return isActive_; }
  bool isPaused() const { return isPaused_; }
  int currStaticCount() const { return currStaticCount_; }
  int staticSlot() const { return staticSlot_; }
  int lastSlot() const { return lastSlot_; }

  void Awake() override;
  void Update() override;
  void OnDestroy() override;
  void OnApplicationPause(bool paused) override;
  void OnApplicationFocus(bool focused) override;
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  void Restart();

  int frameCounter_ = 0;
  float timeCounter_ = 0;
  bool isActive_ = false;
  bool isPaused_ = false;
  int currStaticCount_ = 0;
  int staticSlot_ = -1;
  int lastSlot_ = -1;
};

}  // namespace foundation
