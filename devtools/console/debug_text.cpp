/*
 * Averages the frame rate over short spans of unscaled time and writes it to a text label. Awake
 * claims the instance and looks for a label if none is set, Start applies the launch options in a
 * network test and builds the prefix, and Update counts frames and puts that prefix before the
 * rate.
 */
#include "devtools/console/debug_text.h"

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "devtools/netsim/network_sim_settings.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/loader.h"
#include "engine/ui/graphic.h"
#include "foundation/helpers/helper.h"
#include "foundation/settings/command_args.h"

namespace devtools {

DebugText* DebugText::instance(engine::Context* ctx) { return engine::InstanceOf<DebugText>(ctx); }

void DebugText::Awake() {
  if (!engine::ClaimInstance(this)) {
    context().Destroy(&node());
    return;
  }
  kept_ = true;
  context().DontDestroyOnLoad(&node());
  if (!debugText) {
    std::vector<engine::Text*> texts;
    node().GetComponentsInChildren<engine::Text>(texts, true);
    if (!texts.empty()) debugText = texts.front();
  }
}

void DebugText::Start() {
  const foundation::CommandArgs& args = foundation::CommandArgs::Instance(context());
  // Without the flag the simulation values stay untouched and no prefix is built here.
  if (!args.IsTrue("networkTest")) return;
  const int lag = args.Interger("incomingLag");
  const int jitter = args.Interger("incomingJitter");
  const int loss = args.Interger("incomingLoss");
  const int drop = args.Interger("dropRate");
  NetworkSimSettings& sim = NetworkSimSettings::Of(context());
  sim.SetIncomingLag(lag);
  sim.SetIncomingJitter(jitter);
  sim.SetIncomingLossPercentage(loss);
  prefix = engine::Format("lag:{0} jitter:{1} loss:{2} drop:{3}", lag, jitter, loss, drop);
}

void DebugText::Update() {
  if (timeCounter < refreshTime) {
    timeCounter += context().time().unscaledDeltaTime;
    ++frameCounter;
    return;
  }
  // The call that finds the span full adds neither its frame nor its time, so the ratio holds. At
  // 0.0625 s per frame and a refreshTime of 0.2, four frames make 0.25 s, and the fifth call shows
  // 4 / 0.25 = 16.
  lastFramerate = static_cast<float>(frameCounter) / timeCounter;
  frameCounter = 0;
  timeCounter = 0;
  const int rate = static_cast<int>(std::nearbyint(lastFramerate));
  engine::Text* text = debugText.get();
  if (!text) return;
  if (prefix.empty()) text->text = foundation::StringManager::GetString(rate);
  else text->text = engine::Format("{0} fps: {1}", prefix, rate);
}

void DebugText::OnDestroy() {
  // A rejected duplicate must not release the claim of the instance that stayed.
  if (kept_) engine::ReleaseInstance(this);
}

void DebugText::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "refreshTime", refreshTime);
  scope.ReadComponentRef(f, "debugText", debugText);
}

}  // namespace devtools
