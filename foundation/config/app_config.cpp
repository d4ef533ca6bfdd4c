/*
 * Fills the application config from its JSON fields and then builds the two version strings from
 * the numbers read. OnLoaded has to run after Load, or the strings would show the earlier numbers.
 */
#include "foundation/config/app_config.h"

#include "engine/core/format.h"

namespace foundation {

// The keys are spelled as the data must spell them, odd ones such as "teamModeGaemInfo" included.
// A scene that does not exist is reported and left empty.
void AppConfig::Load(const engine::Json& f, ConfigReader& r) {
  r.ReadScene(f, "sceneLogin", sceneLogin);
  r.ReadScene(f, "sceneMainUI", sceneMainUI);
  r.ReadScene(f, "sceneSelectSkin", sceneSelectSkin);
  r.ReadScene(f, "sceneRank", sceneRank);
  r.ReadScene(f, "sceneNetworkTest", sceneNetworkTest);
  r.ReadScene(f, "sceneSettings", sceneSettings);
  r.ReadScene(f, "sceneSelectTeamId", sceneSelectTeamId);
  r.ReadScene(f, "sceneTutorial", sceneTutorial);
  r.ReadScene(f, "sceneManual", sceneManual);
  r.ReadScene(f, "sceneWaitingRoom", sceneWaitingRoom);
  r.ReadScene(f, "sceneAllObjects", sceneAllObjects);
  r.ReadAsset(f, "singleModeGameInfo", singleModeGameInfo);
  r.ReadAsset(f, "teamModeGaemInfo", teamModeGaemInfo);
  r.Read(f, "matchCountBeforeTeamModeOpen", matchCountBeforeTeamModeOpen);
  r.Read(f, "gateHost", gateHost);
  r.Read(f, "localGateHost", localGateHost);
  r.Read(f, "gatePort", gatePort);
  r.Read(f, "localGatePort", localGatePort);
  r.Read(f, "sendRate", sendRate);
  r.Read(f, "sendRateOnSerialize", sendRateOnSerialize);
  r.Read(f, "maxPing", maxPing);
  r.Read(f, "disconnetTimeout", disconnetTimeout);
  r.Read(f, "versionMain", versionMain);
  r.Read(f, "version", version);
  r.Read(f, "appVersion", appVersion);
  r.Read(f, "enableCommandArgs", enableCommandArgs);
  r.Read(f, "commandArgs", commandArgs);
}

// Versions 2, 3 and 7 are joined as "2.3" and "2.3.7". The header's initial strings match the
// default numbers, so change both together.
void AppConfig::OnLoaded() {
  version_ = engine::Format("{0}.{1}", versionMain, version);
  fullVersion_ = engine::Format("{0}.{1}.{2}", versionMain, version, appVersion);
}

}  // namespace foundation
