#pragma once
// The developer dialog that switches the room connection's network simulation on and off and sets
// the simulated incoming lag, jitter and loss from its sliders.
#include "engine/core/component.h"
#include "engine/core/object.h"

namespace engine {
class Slider;
class Text;
class Toggle;
namespace room {
class RoomClient;
}
}  // namespace engine

namespace devtools {

class NetworkSimSettings;

class NetworkSimDialog : public engine::Component {
 public:
  engine::Ref<engine::Toggle> toggle;
  engine::Ref<engine::Text> statusText, incomingLagText, incomingJitterText, incomingLossText;
  engine::Ref<engine::Slider> incomingLagSlider, incomingJitterSlider, incomingLossSlider;

  void ToggerSimulate(bool isOn);
  void ChangeIncomingLag(float value);
  void ChangeIncomingJitter(float value);
  void ChangeIncomingLoss(float value);

  void Awake() override;
  void Start() override;
  void Update() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 private:
  engine::room::RoomClient* Peer() const;
  NetworkSimSettings& Settings() const;
};

}  // namespace devtools
