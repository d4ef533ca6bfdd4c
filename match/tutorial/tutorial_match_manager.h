#pragma once
// A new player's first matches are scripted: the tutorial match manager (a persistent root of
// the client) holds the scripted match configs in play order and applies the current one at
// fixed points of the match (the match scene's load, before matching, on joining, at the start,
// after the end). A scripted match is done once one of its finish conditions over the stored
// statistics holds; a login starts the count again for that player's statistics.
#include <functional>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"
#include "foundation/conditions/app_condition.h"
#include "foundation/config/config_asset.h"
#include "foundation/settings/game_states.h"

namespace match {

class RobotSpawnInfo;

class TutorialMatchInfo : public foundation::ConfigAsset {
 public:
  bool needSetFriendTeamId = true;
  int friendTeamdId = 0;
  bool canGetReady = false;
  bool needSetSingleMode = false;
  foundation::LoadingMode loadingMode = foundation::LoadingMode::Specify;
  std::string map;  // scene path of the map level, for Specify
  bool canOnlyJoinRobot = false;
  bool alwaysNewMatch = false;
  bool isPlayerUndead = false;
  float playerDamageDecrease = 0;
  const RobotSpawnInfo* robotSpawnInfo = nullptr;  // may be none
  std::string templateForGameStart;                // may be empty
  std::vector<foundation::AppCondition> conditions;

  // Any finish condition holds; never with none.
  bool IsConditionOk() const;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class TutorialMatchManagerInfo : public foundation::ConfigAsset {
 public:
  std::string gameScene;  // the match scene
  std::vector<const TutorialMatchInfo*> matchInfos;

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class TutorialMatchManager : public engine::Component {
 public:
  static constexpr const char* kDefaultInfo = "config/tutorial/TutorialMatchManagerInfo";
  static TutorialMatchManager* Instance(engine::Context* ctx = engine::Context::Current()) {
    return engine::InstanceOf<TutorialMatchManager>(ctx);
  }
  // The client's manager on a root node of its own, unless one exists: made before the first
  // scene, so before the backend agent (its logins reset the scripted matches).
  static TutorialMatchManager* CreateRoot(engine::Context& ctx);

  std::string infoPath = kDefaultInfo;  // data: "info"
  const TutorialMatchManagerInfo* info = nullptr;
  int currMatchId = 0;

  int MatchCount() const { return info ? static_cast<int>(info->matchInfos.size()) : 0; }
  bool IsFinished() const { return currMatchId >= MatchCount(); }
  // The current scripted match, unless the stored setting disables them or all are done.
  void Apply(const std::function<void(const TutorialMatchInfo&)>& callback);
  // Advances past every scripted match whose finish condition holds.
  void TryUpdateToNextTutorialMatch();

  void Awake() override;
  void Start() override;
  void OnDestroy() override;
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  void OnSceneLoaded(const std::string& path);
  void OnMatchingWillStarted();
  void OnGameJoinSucced();
  void OnGameStarted();
  foundation::GameStates* States() const;

  std::vector<engine::ScopedConnection> subscriptions_;
};

}  // namespace match
