#pragma once
// The account screens as scenes built in code: the login scene and the rank board, under the
// scene paths of the application config, and the rank row template. The login scene also holds
// the persistent roots of the first scene: the nodes of the scene file of the same path (the
// settings store, the application root, ...) and the Agent.
#include <string>

namespace engine {
class Context;
class ComponentRegistry;
}  // namespace engine

namespace foundation {
class AppConfig;
}

namespace backend {

// Agent, Matching, Login, Rank, RankList and RankListItem under their type names.
void RegisterBackendComponents(engine::ComponentRegistry& registry);

// Registers the scene builders under config.sceneLogin and config.sceneRank, and the row
// template "RankListItem".
void RegisterBackendScreens(engine::Context& ctx, const foundation::AppConfig& config);

// Node names of the screens' widgets, for tests and tools.
namespace screen_names {
inline constexpr const char* kLoginCanvas = "LoginCanvas";
inline constexpr const char* kUsernameInput = "LoginCanvas/Panel/UsernameInput";
inline constexpr const char* kPasswordInput = "LoginCanvas/Panel/PasswordInput";
inline constexpr const char* kTip = "LoginCanvas/Tip";
inline constexpr const char* kStartButton = "LoginCanvas/Panel/StartButton";
inline constexpr const char* kRegisterButton = "LoginCanvas/Panel/RegisterButton";
inline constexpr const char* kRandomButton = "LoginCanvas/Panel/RandomButton";
inline constexpr const char* kShowPasswordToggle = "LoginCanvas/Panel/ShowPassword";
inline constexpr const char* kLocalTestToggle = "LoginCanvas/Panel/LocalTest";
inline constexpr const char* kRankCanvas = "RankCanvas";
inline constexpr const char* kWinButton = "RankCanvas/WinButton";
inline constexpr const char* kKillButton = "RankCanvas/KillButton";
inline constexpr const char* kBackButton = "RankCanvas/BackButton";
inline constexpr const char* kMyStats = "RankCanvas/MyStats";
inline constexpr const char* kRankRows = "RankCanvas/List/Rows";
}  // namespace screen_names

}  // namespace backend
