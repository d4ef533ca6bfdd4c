/*
 * Counts frames over unscaled time, turns each full interval into a rate, maps the rate to a slot
 * and applies a lower slot once enough readings in a row agree on it. Awake has to come first: it
 * resolves each slot's quality level by name and applies the last slot as the starting point.
 * Update measures only while the component is active and not paused, and the setters and
 * application callbacks keep those flags and the idle state in step.
 */
#include "foundation/app/quality_manager.h"

#include <cmath>

#include "engine/core/loader.h"
#include "foundation/contracts/quality.h"

namespace foundation {

void QualityManager::Load(const engine::Json& f, engine::LoadScope& scope) {
  scope.Read(f, "staticInterval", staticInterval);
  scope.Read(f, "staticCount", staticCount);
  auto it = f.find("slots");
  if (it == f.end()) return;
  if (!it->is_array()) {
    scope.Error("slots", "expected an array");
    return;
  }
  // Cleared only after the array check, so an absent or malformed value keeps the slots already
  // there. An entry that is not an object is skipped, which moves the later ones down an index.
  slots.clear();
  for (const auto& item : *it) {
    Slot s;
    if (!item.is_object()) {
      scope.Error("slots", "expected an object per slot");
      continue;
    }
    scope.Read(item, "frameRate", s.frameRate);
    scope.Read(item, "highRange", s.highRange);
    scope.Read(item, "qualityLevelName", s.qualityLevelName);
    slots.push_back(std::move(s));
  }
}

void QualityManager::Awake() {
  // Off or paused, Update has nothing to measure.
  SetUpdateIdle(!isActive_ || isPaused_);
  if (!engine::ClaimInstance(this)) {
    context().Destroy(&node());
    return;
  }
  context().DontDestroyOnLoad(&node());
  // The negated comparison also catches NaN, and the second test catches infinity, an interval the
  // time counter would never reach.
  if (!(staticInterval > 0) || !std::isfinite(staticInterval)) {
    engine::log::ErrorF("QualityManager staticInterval {0} is not positive; 3 s is used", staticInterval);
    staticInterval = 3;
  }
  if (slots.empty()) {
    engine::log::Error("QualityManager has no quality slots: quality is not adapted");
    return;
  }
  for (auto& s : slots) s.Setup(*this);
  // Both checks only log; the slots are used in the order given.
  for (size_t i = 1; i < slots.size(); ++i) {
    const Slot& prev = slots[i - 1];
    const Slot& cur = slots[i];
    if (cur.frameRate < prev.frameRate)
      engine::log::ErrorF("frame rate {0}(id{1}) > {2}(id{3})", prev.frameRate, i - 1, cur.frameRate, i);
    if (cur.qualityLevel < prev.qualityLevel)
      engine::log::ErrorF("qulity level {0}(id{1}) > {2}id{3}", prev.qualityLevel, i - 1, cur.qualityLevel, i);
  }
  lastSlot_ = static_cast<int>(slots.size()) - 1;
  if (auto* q = engine::Provided<IQualitySettings>(&context())) {
    q->SetTargetFrameRate(slots.back().frameRate);
    q->SetQualityLevel(slots.back().qualityLevel);
  }
}

void QualityManager::OnDestroy() { engine::ReleaseInstance(this); }

int QualityManager::GetQualityLevel(const std::string& qualityName) const {
  if (auto* q = engine::Provided<IQualitySettings>(&context())) {
    std::vector<std::string> names = q->QualityLevelNames();
    for (size_t i = 0; i < names.size(); ++i)
      if (names[i] == qualityName) return static_cast<int>(i);
  }
  engine::log::Error("No qulity level for " + qualityName);
  return 0;
}

void QualityManager::Restart() {
  timeCounter_ = 0;
  frameCounter_ = 0;
  currStaticCount_ = 0;
}

void QualityManager::SetAcitve(bool value) {
  isActive_ = value;
  SetUpdateIdle(!isActive_ || isPaused_);
  // Drops the partial interval and the run of readings left from before the switch.
  if (value) Restart();
}

void QualityManager::SetPause(bool value) {
  isPaused_ = value;
  SetUpdateIdle(!isActive_ || isPaused_);
  if (!value) Restart();
}

void QualityManager::OnApplicationPause(bool) {
  isPaused_ = true;
  SetUpdateIdle(true);
}

void QualityManager::OnApplicationFocus(bool) {
  isPaused_ = false;
  SetUpdateIdle(!isActive_);
  Restart();
}

int QualityManager::FormatSlot(int frameRate) const {
  if (slots.empty()) return -1;
  // With highRange 20, 30 and 45, a rate of 40 fails 45, meets 30 and gives 1; a rate of 10 meets
  // none and gives 0.
  for (int i = static_cast<int>(slots.size()) - 1; i >= 0; --i)
    if (slots[static_cast<size_t>(i)].highRange <= frameRate) return i;
  return 0;
}

void QualityManager::SetQuality(int index) {
  if (index < 0 || index >= static_cast<int>(slots.size())) return;
  const Slot& slot = slots[static_cast<size_t>(index)];
  if (auto* q = engine::Provided<IQualitySettings>(&context())) {
    if (slot.frameRate != q->TargetFrameRate()) {
      q->SetTargetFrameRate(slot.frameRate);
      engine::log::Info("FrameRate = " + std::to_string(slot.frameRate));
    }
    if (slot.qualityLevel != q->QualityLevel()) {
      q->SetQualityLevel(slot.qualityLevel);
      std::vector<std::string> names = q->QualityLevelNames();
      // A level beyond the list is logged as its number; a negative one turns huge in the cast and
      // goes the same way.
      const size_t lv = static_cast<size_t>(slot.qualityLevel);
      engine::log::Info("QualityLevel = " + (lv < names.size() ? names[lv] : std::to_string(slot.qualityLevel)));
    }
  }
  if (index == 0) SetEnabled(false);  // nothing lower to go to
}

void QualityManager::Update() {
  if (!isActive_ || isPaused_ || slots.empty()) return;
  if (timeCounter_ < staticInterval) {
    timeCounter_ += context().time().unscaledDeltaTime;
    ++frameCounter_;
    return;
  }
  // The frame that finds the interval full takes the reading and is not counted itself. The cast
  // drops the fraction: 134 frames in 3 s are 44.67 and count as 44, just below a highRange of 45.
  const int rate = timeCounter_ > 0 ? static_cast<int>(static_cast<float>(frameCounter_) / timeCounter_) : 0;
  timeCounter_ = 0;
  frameCounter_ = 0;
  const int slot = FormatSlot(rate);
  // lastSlot_ stays at the top index even after a step down. A reading there clears the count but
  // leaves staticSlot_, so the next reading in the same lower band starts again from 1.
  if (slot == lastSlot_) {
    currStaticCount_ = 0;
  } else if (slot == staticSlot_) {
    ++currStaticCount_;
  } else {
    staticSlot_ = slot;
    currStaticCount_ = 1;
  }
  // The count is not cleared here, so further equal readings call SetQuality again; it compares
  // with the current settings and changes nothing twice.
  if (currStaticCount_ >= staticCount) SetQuality(slot);
}

}  // namespace foundation
