#pragma once
// The persistent application root: the start-up checks, whole-scene loading, the volume groups,
// the end-of-match report, the master hand-over on pause, the account resets and the
// network-test drop.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"

namespace foundation {

class GameStates;
class IGameManager;
class IRole;

class AppManager : public engine::Component {
 public:
  using LoadSceneHandler = engine::Event<const std::string&>;

  static AppManager* Instance(engine::Context* ctx = engine::Context::Current()) { return engine::InstanceOf<AppManager>(ctx); }
  // Raised after each whole-scene load with the path that was asked for.
  static LoadSceneHandler& SceneLoaded(engine::Context& ctx);
  static LoadSceneHandler& SceneLoaded() { return SceneLoaded(engine::Context::Require()); }

  static constexpr const char* kVcaMUS = "vca:/MUS";
  static constexpr const char* kVcaSFX = "vca:/SFX";
  static constexpr const char* kVcaVO = "vca:/VO";
  static constexpr const char* kMasterBus = "bus:/";
  static constexpr float kBackgroundTimeout = 10;

  const std::string& PrevSceneName() const { return prevSceneName_; }
  const std::string& CurrSceneName() const { return currSceneName_; }
  bool isLoadingScene() const { return isLoadingScene_; }
  float stageStartTime() const { return stageStartTime_; }

  // Reading gives the stored value; writing sets the group's volume, then stores the value.
  float VolumeMUS() const;
  void SetVolumeMUS(float v);
  float VolumeSFX() const;
  void SetVolumeSFX(float v);
  float VolumeVO() const;
  void SetVolumeVO(float v);

  // Loads a whole scene, replacing the loaded ones; ignored while another load runs.
  void LoadScene(const std::string& sceneName);
  // Waits until a running load has ended, then loads.
  void LoadSceneWait(const std::string& sceneName);
  void StopAllSounds();
  void SyncUserInfo();
  void ResetPlayer();
  void ResetDevice();
  void RestTutorial();
  void ChangeMasterClientIfNeedTo();

  void Awake() override;
  void Start() override;
  void OnEnable() override;
  void OnDisable() override;
  void OnDestroy() override;
  void OnApplicationPause(bool paused) override;

 private:
  engine::Routine LoadSceneRoutine(std::string path, bool wait);
  engine::Routine ResetRoutine(bool device);
  void SetVolume(const std::string& vca, float v, void (*store)(GameStates&, float));
  void OnGameStarted();
  void OnRoleDied(IRole* role);
  void OnGameEnded(IGameManager* sender);
  void OnGameJoinSucced();
  void PullRecords(IRole& role);
  void Drop();

  std::string prevSceneName_;
  std::string currSceneName_;
  std::string vcaMUS_, vcaSFX_, vcaVO_;
  float stageStartTime_ = 0;
  bool isLoadingScene_ = false;
  std::vector<engine::ScopedConnection> subscriptions_;
};

}  // namespace foundation
