#pragma once
// The menu scenes (main menu, skin selection, friend team, manual, settings, tutorial) and the match
// scene's screens, built in code under the scene paths of the application config. Each builder
// first builds the nodes of the scene file of the same path, then its canvas; canvases are built
// inactive so that their components wake with their references set.
namespace engine {
class Context;
}
namespace foundation {
class AppConfig;
}

namespace hud {

void RegisterHudScreens(engine::Context& ctx, const foundation::AppConfig& config);

// Node names of the screens' widgets, for tests and tools.
namespace screen_names {
inline constexpr const char* kMainCanvas = "MainUICanvas";
inline constexpr const char* kOnlineButton = "MainUICanvas/OnlineButton";
inline constexpr const char* kOfflineButton = "MainUICanvas/OfflineButton";
inline constexpr const char* kSkinButton = "MainUICanvas/SkinButton";
inline constexpr const char* kTeamIdButton = "MainUICanvas/TeamIdButton";
inline constexpr const char* kManualButton = "MainUICanvas/ManualButton";
inline constexpr const char* kSettingsButton = "MainUICanvas/SettingsButton";
inline constexpr const char* kRankButton = "MainUICanvas/RankButton";
inline constexpr const char* kLogoutButton = "MainUICanvas/LogoutButton";
inline constexpr const char* kSkinCanvas = "SelectSkinCanvas";
inline constexpr const char* kSkinItems = "SelectSkinCanvas/Items";
inline constexpr const char* kSkinBack = "SelectSkinCanvas/BackButton";
inline constexpr const char* kTeamIdCanvas = "SelectTeamIdCanvas";
inline constexpr const char* kManualCanvas = "ManualCanvas";
inline constexpr const char* kTutorialCanvas = "TutorialCanvas";
inline constexpr const char* kTutorialBack = "TutorialCanvas/BackButton";
inline constexpr const char* kSettingsCanvas = "SettingsCanvas";
inline constexpr const char* kMatchCanvas = "MatchScreensCanvas";
inline constexpr const char* kLoadingPanel = "MatchScreensCanvas/Loading/Panel";
inline constexpr const char* kEndScreen = "MatchScreensCanvas/EndScreen";
inline constexpr const char* kEndScreenBack = "MatchScreensCanvas/EndScreen/Graphic/BackButton";
inline constexpr const char* kLeaveButton = "MatchScreensCanvas/LeaveButton";
inline constexpr const char* kPauseButton = "MatchScreensCanvas/PauseButton";
inline constexpr const char* kPauseScreen = "MatchScreensCanvas/PauseScreen";
}  // namespace screen_names

}  // namespace hud
