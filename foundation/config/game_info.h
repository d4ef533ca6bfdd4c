/*
 * Holds the tunable numbers of a match, with defaults that stand wherever the file gives no usable
 * value.
 */
#pragma once
// The config of one match mode.
#include <cstdint>
#include <string>

#include "foundation/config/config_asset.h"

namespace foundation {

class GameInfo : public ConfigAsset {
 public:
  std::string title;
  bool isCustomSeed = false;
  int mapGenSeed = 1024;
  int pcGenSeed = 1024;
  int startDelaySeconds = 10;
  int countDownSeconds = 5;
  std::string playerTemplate;  // object template of the roles
  // One byte wide, so it can hold no more than 255, unlike the int fields around it.
  uint8_t maxPlayers = 8;
  int maxLoadRolesTime = 5;
  int maxLoadMapTime = 5;
  int maxGameStartTime = 2;
  int playerPerTeam = 1;
  int respawnInterval = 10;
  float queryMatchingStatusInterval = 0.5f;
  float timeoutInterval = 5;

  void Load(const engine::Json& f, ConfigReader& r) override;
};

}  // namespace foundation
