#pragma once
// The application config: scenes, the two match configs, the backend gate, room-service rates,
// versions and the editor's built-in launch options.
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/config/config_asset.h"
#include "foundation/config/game_info.h"

namespace foundation {

class AppConfig : public ConfigAsset {
 public:
  std::string sceneLogin, sceneMainUI, sceneSelectSkin, sceneRank, sceneNetworkTest, sceneSettings, sceneSelectTeamId,
      sceneTutorial, sceneManual, sceneWaitingRoom, sceneAllObjects;
  const GameInfo* singleModeGameInfo = nullptr;
  const GameInfo* teamModeGaemInfo = nullptr;
  int matchCountBeforeTeamModeOpen = 5;
  std::string gateHost = "127.0.0.1";
  std::string localGateHost = "127.0.0.1";
  int gatePort = 8888;
  int localGatePort = 8888;
  int sendRate = 20;
  int sendRateOnSerialize = 10;
  int maxPing = 250;
  float disconnetTimeout = 5;
  uint8_t versionMain = 1;
  uint8_t version = 1;
  int appVersion = 1;
  bool enableCommandArgs = false;
  std::vector<std::string> commandArgs;

  // Built each time the asset is loaded.
  const std::string& Version() const { return version_; }
  const std::string& FullVersion() const { return fullVersion_; }
  int VersionNumber() const { return versionMain * 1000 + version; }
  // The editor's launch options when enabled, else none.
  std::vector<std::string> CommandArgs() const { return enableCommandArgs ? commandArgs : std::vector<std::string>{}; }

  void Load(const engine::Json& f, ConfigReader& r) override;
  void OnLoaded() override;

 private:
  std::string version_ = "1.1";
  std::string fullVersion_ = "1.1.1";
};

}  // namespace foundation
