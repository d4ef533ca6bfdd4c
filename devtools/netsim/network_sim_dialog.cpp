/*
 * Connects a toggle and three sliders to the context's network simulation settings and shows the
 * room client's round trip time on every frame. Awake subscribes to the widgets, and Start then
 * sets their ranges and first values silently. After that a slider change passes through its
 * Change method, which stores the number, updates the label and logs it. Only the toggle switches
 * the simulation; the sliders just write values.
 */
#include "devtools/netsim/network_sim_dialog.h"

#include <nlohmann/json.hpp>

#include "devtools/netsim/network_sim_settings.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/net/room_client.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"

namespace devtools {

namespace {
// An unset label is skipped, so the dialog works with some of its texts missing.
void SetText(const engine::Ref<engine::Text>& t, std::string s) {
  if (engine::Text* text = t.get()) text->text = std::move(s);
}
void Range(const engine::Ref<engine::Slider>& s, float max, float value) {
  engine::Slider* slider = s.get();
  if (!slider) return;
  // The limits are set before the value, so that the value meets the new range and not the old
  // one.
  slider->SetMinValue(0);
  slider->SetMaxValue(max);
  slider->SetValueWithoutNotify(value);
}
}  // namespace

engine::room::RoomClient* NetworkSimDialog::Peer() const { return &context().Service<engine::room::RoomClient>(); }
NetworkSimSettings& NetworkSimDialog::Settings() const { return NetworkSimSettings::Of(context()); }

// The widgets' events stand for the editor's wiring.
void NetworkSimDialog::Awake() {
  if (engine::Toggle* t = toggle.get()) t->onValueChanged.Subscribe(this, [this](bool on) { ToggerSimulate(on); });
  if (engine::Slider* s = incomingLagSlider.get()) s->onValueChanged.Subscribe(this, [this](float v) { ChangeIncomingLag(v); });
  if (engine::Slider* s = incomingJitterSlider.get()) s->onValueChanged.Subscribe(this, [this](float v) { ChangeIncomingJitter(v); });
  if (engine::Slider* s = incomingLossSlider.get()) s->onValueChanged.Subscribe(this, [this](float v) { ChangeIncomingLoss(v); });
}

void NetworkSimDialog::Start() {
  // Set without notifying, because the handler from Awake would otherwise call ToggerSimulate and
  // write the switch.
  if (engine::Toggle* t = toggle.get()) t->SetIsOnWithoutNotify(false);
  // The lag slider starts at the stored value, which the launch options of a network test may have
  // set already.
  Range(incomingLagSlider, 500, static_cast<float>(Settings().IncomingLag()));
  Range(incomingJitterSlider, 100, 0);
  Range(incomingLossSlider, 10, 0);
}

void NetworkSimDialog::ToggerSimulate(bool isOn) {
  Settings().SetIsSimulationEnabled(isOn);
  engine::log::Info(engine::Format("IsSimulationEnabled = {0}", isOn ? "True" : "False"));
}

void NetworkSimDialog::ChangeIncomingLag(float value) {
  // The fraction is cut off, so 120.9 becomes 120, and the same whole number goes to the setting,
  // the label and the log.
  const int v = static_cast<int>(value);
  Settings().SetIncomingLag(v);
  SetText(incomingLagText, engine::Format("延迟{0}ms", v));
  engine::log::Info(engine::Format("IncomingLag = {0}", v));
}

void NetworkSimDialog::ChangeIncomingJitter(float value) {
  const int v = static_cast<int>(value);
  Settings().SetIncomingJitter(v);
  SetText(incomingJitterText, engine::Format("抖动{0}ms", v));
  engine::log::Info(engine::Format("IncomingJitter = {0}", v));
}

void NetworkSimDialog::ChangeIncomingLoss(float value) {
  const int v = static_cast<int>(value);
  // The setter accepts up to 100, but the range given in Start limits this slider to 10 percent.
  Settings().SetIncomingLossPercentage(v);
  SetText(incomingLossText, engine::Format("丢包率{0}%", v));
  engine::log::Info(engine::Format("IncomingLossPercentage = {0}", v));
}

void NetworkSimDialog::Update() {
  engine::room::RoomClient* peer = Peer();
  SetText(statusText, engine::Format("Rtt:{0} +/- {1}", peer->roundTripTimeMs(), peer->roundTripTimeVarianceMs()));
}

void NetworkSimDialog::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.ReadComponentRef(f, "toggle", toggle);
  scope.ReadComponentRef(f, "statusText", statusText);
  scope.ReadComponentRef(f, "incomingLagText", incomingLagText);
  scope.ReadComponentRef(f, "incomingJitterText", incomingJitterText);
  scope.ReadComponentRef(f, "incomingLossText", incomingLossText);
  scope.ReadComponentRef(f, "incomingLagSlider", incomingLagSlider);
  scope.ReadComponentRef(f, "incomingJitterSlider", incomingJitterSlider);
  scope.ReadComponentRef(f, "incomingLossSlider", incomingLossSlider);
}

}  // namespace devtools
