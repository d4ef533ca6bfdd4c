#pragma once
// The settings store: 29 values kept on the device between runs (every value a text in the
// context's preference store under "<key prefix>.<short key>", read through a cache), a few
// values that live only while the program runs, and the shared config assets.
//
// The stored "password" is kept enciphered (see ProtectedText) and never logged. A stored text
// that does not parse as its key's type reads as the key's default, with an error.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "foundation/config/app_config.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/game_info.h"
#include "foundation/config/loading_config.h"
#include "foundation/settings/end_battle_record.h"
#include "foundation/settings/protected_text.h"

namespace world {
class ItemConfig;
class SceneObjectConfig;
}  // namespace world
namespace ai {
class RoleAIConfig;
}
namespace match {
class RoleSkinConfig;
}

namespace foundation {

enum class LoadingMode : int { Random = 0, Specify = 1 };

class GameStates : public engine::Component {
 public:
  static GameStates* Instance(engine::Context* ctx = engine::Context::Current()) { return engine::InstanceOf<GameStates>(ctx); }
  static constexpr const char* DefalutSkinName = "Player01";

  // Config assets, by path under the designer data root (set in the node's data).
  std::string appConfigPath = "config/AppConfig";
  std::string loadingConfigPath = "config/LoadingConfig";
  // The assets in force; their defaults when the files are missing.
  const AppConfig& appConfig();
  const LoadingConfig& loadingConfig();
  void SetAppConfig(const AppConfig* c) { appConfig_ = c; }
  void SetLoadingConfig(const LoadingConfig* c) { loadingConfig_ = c; }
  // The world's, the items', the bots' and the skins' configs. Their classes belong to the game
  // library, which defines these accessors beside them; loaded on first use like the others.
  std::string sceneObjectConfigPath = "config/SceneObjectConfig";
  std::string itemConfigPath = "config/ItemConfig";
  std::string aiConfigPath = "config/RoleAIConfig";
  std::string skinConfigPath = "config/RoleSkinConfig";
  const world::SceneObjectConfig& sceneObjectConfig();
  const world::ItemConfig& itemConfig();
  const ai::RoleAIConfig& aiConfig();
  const match::RoleSkinConfig& skinConfig();

  // In memory only.
  int SelfAILevel = 0;  // RoleAILevel, Level1
  bool AlwaysNewMatch = false;
  bool CanOnlyJoinRobot = false;
  int OpenChestCount = 0;
  int BPRecoverUserCount = 0;
  int ChangeWeaponCount = 0;
  int BuildCapsuleCount = 0;
  int PickCapsuleCount = 0;
  bool IsQuitting() const { return isQuitting_; }
  foundation::EndBattleRecord& EndBattleRecord() { return *endBattleRecord_; }

  // The text stored under a short key, or the default while nothing is stored (the default is
  // cached, never written).
  std::string LoadVar(std::string_view key, std::string_view defalutValue);
  // Stores a text under a short key; an empty one is refused (logged) unless canBeEmpty.
  void SaveVar(std::string_view key, std::string_view value, bool canBeEmpty = false);
  // The key prefix: the name of the folder that holds the data folder.
  const std::string& AppDirName();
  std::string FullKey(std::string_view key);

  // Stored values.
  std::string Username() { return LoadVar("username", ""); }
  void SetUsername(std::string_view v);
  std::string Password() { return LoadVar("password", ""); }
  void SetPassword(std::string_view v) { SaveVar("password", v); }
  std::string LastGateHost() { return LoadVar("lastGateHost", ""); }
  void SetLastGateHost(std::string_view v) { SaveVar("lastGateHost", v, true); }
  bool IsDeviceRegisted() { return Flag("isDeviceRegisted", false); }
  void SetIsDeviceRegisted(bool v) { SetFlag("isDeviceRegisted", v); }
  bool IsLoginByDevice() { return Flag("isLoginByDevice", true); }
  void SetIsLoginByDevice(bool v) { SetFlag("isLoginByDevice", v); }
  bool IsLastLoginSucceed() { return Flag("isLastLoginSucceed", false); }
  void SetIsLastLoginSucceed(bool v) { SetFlag("isLastLoginSucceed", v); }
  bool IsLocalTest() { return Flag("isLocalTest", false); }
  void SetIsLocalTest(bool v) { SetFlag("isLocalTest", v); }
  bool IsTeamMode() { return Flag("isTeamMode", false); }
  void SetIsTeamMode(bool v) { SetFlag("isTeamMode", v); }
  bool IsFixedJoystick() { return Flag("isFixedJoystick", true); }
  void SetIsFixedJoystick(bool v) { SetFlag("isFixedJoystick", v); }
  int UserId() { return Int("userId", 0); }
  void SetUserId(int v) { SetInt("userId", v); }
  std::string SkinName() { return LoadVar("skin", DefalutSkinName); }
  void SetSkinName(std::string_view v) { SaveVar("skin", v); }
  int KillRobotCount() { return Int("killRobotCount", 0); }
  void SetKillRobotCount(int v) { SetInt("killRobotCount", v); }
  int KillPlayerCount() { return Int("killPlayerCount", 0); }
  void SetKillPlayerCount(int v) { SetInt("killPlayerCount", v); }
  int WinCount() { return Int("winCount", 0); }
  void SetWinCount(int v) { SetInt("winCount", v); }
  int TotalRound() { return Int("totalRound", 0); }
  void SetTotalRound(int v) { SetInt("totalRound", v); }
  int LastKillCount() { return Int("lastKillCount", 0); }
  void SetLastKillCount(int v) { SetInt("lastKillCount", v); }
  bool LastWin() { return Flag("lastWin", false); }
  void SetLastWin(bool v) { SetFlag("lastWin", v); }
  foundation::LoadingMode LoadingMode() { return static_cast<foundation::LoadingMode>(Int("loadingMode", 1)); }
  void SetLoadingMode(foundation::LoadingMode v) { SetInt("loadingMode", static_cast<int>(v)); }
  int LoadSceneId() { return Int("loadSceneId", 0); }
  void SetLoadSceneId(int v) { SetInt("loadSceneId", v); }
  int FriendTeamId() { return Int("friendTeamId", 0); }
  void SetFriendTeamId(int v) { SetInt("friendTeamId", v); }
  bool IsOfflineMode() { return Flag("isOfflineMode", false); }
  void SetIsOfflineMode(bool v) { SetFlag("isOfflineMode", v); }
  bool IsDevelopMode() { return Flag("isDevelopMode", false); }
  void SetIsDevelopMode(bool v) { SetFlag("isDevelopMode", v); }
  bool IsMuteSound() { return Flag("isMuteSound", false); }
  void SetIsMuteSound(bool v) { SetFlag("isMuteSound", v); }
  bool CanGetReady() { return Flag("canGetReady", false); }
  void SetCanGetReady(bool v) { SetFlag("canGetReady", v); }
  bool IsFinishTutorial() { return Flag("isFinishTutorial", false); }
  void SetIsFinishTutorial(bool v) { SetFlag("isFinishTutorial", v); }
  bool IsDisableMatchTutorial() { return Flag("isDisableMatchTutorial", false); }
  void SetIsDisableMatchTutorial(bool v) { SetFlag("isDisableMatchTutorial", v); }
  float VolumeMUS() { return Float("volumeMUS", 1); }
  void SetVolumeMUS(float v) { SetFloat("volumeMUS", v); }
  float VolumeSFX() { return Float("volumeSFX", 1); }
  void SetVolumeSFX(float v) { SetFloat("volumeSFX", v); }
  float VolumeVO() { return Float("volumeVO", 1); }
  void SetVolumeVO(float v) { SetFloat("volumeVO", v); }

  // Derived.
  int KillCount() { return KillRobotCount() + KillPlayerCount(); }
  int MatchCountLeftForTeamMode() { return appConfig().matchCountBeforeTeamModeOpen - TotalRound(); }
  bool CanOpenTeamMode() { return MatchCountLeftForTeamMode() <= 0; }
  std::string FriendTeamIdString();
  // The match config in force; its defaults (logged) when the application config names none.
  const foundation::GameInfo& GameInfo();
  std::string GateHost() { return IsLocalTest() ? appConfig().localGateHost : appConfig().gateHost; }
  int GatePort() { return IsLocalTest() ? appConfig().localGatePort : appConfig().gatePort; }
  // The scene id of the next match's map.
  int CalLoadingSceneId();

  // Typed access by short key.
  bool Flag(std::string_view key, bool defaultValue);
  void SetFlag(std::string_view key, bool v);
  int Int(std::string_view key, int defaultValue);
  void SetInt(std::string_view key, int v);
  float Float(std::string_view key, float defaultValue);
  void SetFloat(std::string_view key, float v);

  void Awake() override;
  void OnDestroy() override;
  void OnApplicationQuit() override { isQuitting_ = true; }
  void Load(const engine::Json& fields, engine::LoadScope& scope) override;

 private:
  void ParseError(std::string_view key, std::string_view text, std::string_view kind, std::string_view defaultText);

  // The asset at `path` (tests put theirs there with ConfigAssets::Add), its defaults when the
  // file is missing; kept once loaded.
  template <class A>
  const A& ConfigAt(const std::string& path, const A*& slot) {
    if (!slot) slot = &context().Service<ConfigAssets>().Get<A>(path);
    return *slot;
  }

  const AppConfig* appConfig_ = nullptr;
  const LoadingConfig* loadingConfig_ = nullptr;
  const world::SceneObjectConfig* sceneObjectConfig_ = nullptr;
  const world::ItemConfig* itemConfig_ = nullptr;
  const ai::RoleAIConfig* aiConfig_ = nullptr;
  const match::RoleSkinConfig* skinConfig_ = nullptr;
  std::map<std::string, std::string, std::less<>> cache_;
  std::string appDirName_;
  bool appDirNameSet_ = false;
  bool isQuitting_ = false;
  bool gameInfoMissingLogged_ = false;
  foundation::GameInfo defaultGameInfo_;
  std::unique_ptr<foundation::EndBattleRecord> endBattleRecord_ = std::make_unique<foundation::EndBattleRecord>();
  std::unique_ptr<ProtectedText> protector_;
};

}  // namespace foundation
