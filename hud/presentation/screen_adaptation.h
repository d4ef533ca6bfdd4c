#pragma once
// Fitting the UI to the screen's physical size: the canvas's scaling chosen from the width in
// inches the game is shown on, rectangles kept at a fixed aspect inside their parent, and nodes
// enlarged on phones. Each adapts before its first frame and again when the size it follows
// changed, never in other frames.
#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"

namespace engine {
class CanvasScaler;
class RectTransform;
}  // namespace engine

namespace hud {

// Beside the canvas's scaler. A game area narrower than baseDeviceWidth inches (and a desktop
// that does not simulate a known screen) scales with the screen against the scaler's reference
// resolution; a wider one keeps a constant pixel size, grown so that baseDeviceWidth inches at
// basePPI give factor 1 and doubleDeviceWidth inches factor 2.
class DeviceCanvasScaler : public engine::Component {
 public:
  float baseDeviceWidth = 5.8f;
  float doubleDeviceWidth = 10.5f;
  float basePPI = 264;
  // Take the density from the table of known screens.
  bool isSim = false;

  void ApplyScale();
  // The width in inches that the reference aspect leaves of a device of this size: a screen
  // wider than the reference shows the game at the reference aspect of its height.
  float GetDeviceWidthForGame(float deviceWidth, float deviceHeight) const;
  float baseScreenRate() const { return baseScreenRate_; }

  void Awake() override;
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Ref<engine::CanvasScaler> scaler_;
  float baseScreenRate_ = 16.0f / 9.0f;
  engine::Vector2 lastScreenSize_;
};

// Gives a canvas built in code its device scaler; the canvas keeps the whole reference area on a
// screen of any shape (the larger side grows), so what is laid out for 1280 x 720 stays on it.
void AdaptToDevice(engine::Node* canvas);

// Keeps its rectangle at the aspect width : height, as large as fits inside its parent.
class AutoScaleRectTransform : public engine::Component {
 public:
  float width = 960;
  float height = 540;

  void ApplyScale();

  void Awake() override;
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  engine::Ref<engine::RectTransform> parentRT_;
  engine::Ref<engine::RectTransform> rt_;
  engine::Vector2 lastParentSize_;
};

// Multiplies the node's scale by `scale` on phones (this client always counts as one).
class ScaleOnMobile : public engine::Component {
 public:
  float scale = 1.5f;

  void ApplyScale();

  void Start() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

}  // namespace hud
