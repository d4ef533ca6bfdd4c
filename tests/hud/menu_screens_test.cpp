// The main menu and the menu scenes on a client context: buttons load their scenes, the
// unattended run enters the waiting room by itself, skins, friend team, settings and the bound
// widgets read and write the stored settings.
#include <gtest/gtest.h>

#include "engine/gui/gui.h"
#include "engine/input/input.h"
#include "foundation/audio/music_player.h"
#include "engine/ui/event_system.h"
#include "engine/ui/graphic.h"
#include "hud/screens/bindables.h"
#include "hud/screens/mainui.h"
#include "hud/screens/menu_widgets.h"
#include "hud/screens/screens.h"
#include "hud/screens/select_skin.h"
#include "tests/hud/menu_fixture.h"

namespace {

using hudtest::MenuClient;
namespace names = hud::screen_names;

void Click(engine::Toggle* t) {
  ASSERT_TRUE(t);
  engine::PointerEventData e;
  t->OnPointerClick(e);
}

TEST(MenuScreens, MainMenuButtonsLoadTheirScenesAndTheScreensReturn) {
  struct Case {
    const char* button;
    const char* scene;
    const char* back;  // the screen's way back, or none
  };
  const Case cases[] = {
      {names::kSkinButton, "SelectSkin", "SelectSkinCanvas/BackButton"},
      {names::kTeamIdButton, "SelectTeamId", "SelectTeamIdCanvas/BackButton"},
      {names::kManualButton, "Manual", "ManualCanvas/BackButton"},
      {names::kSettingsButton, "Settings", "SettingsCanvas/BackButton"},
      // Without a logged-in agent the online match and the rank board ask for a login first.
      {names::kRankButton, "Login", nullptr},
      {names::kOnlineButton, "Login", nullptr},
      {names::kLogoutButton, "Login", nullptr},
      {names::kOfflineButton, "WaitingRoom", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.button);
    MenuClient c;
    ASSERT_TRUE(c.Open("MainUI"));
    ASSERT_TRUE(c.Find(k.button));
    c.Press(k.button);
    c.Step(0.2f);
    EXPECT_EQ(c.Scene(), k.scene);
    EXPECT_EQ(c.gs().IsOfflineMode(), std::string(k.scene) == "WaitingRoom");
    if (!k.back) continue;
    c.Press(k.back);
    c.Step(0.2f);
    EXPECT_EQ(c.Scene(), "MainUI");
  }
}

// A new player lands in the tutorial scene: the space key finishes it for good, the back button
// only leaves it (the next login comes back to it).
TEST(MenuScreens, TheTutorialEndsWithTheSpaceKeyOrIsLeftByItsBackButton) {
  for (bool space : {true, false}) {
    SCOPED_TRACE(space ? "space" : "back");
    MenuClient c;
    ASSERT_FALSE(c.gs().IsFinishTutorial());
    ASSERT_TRUE(c.Open("Tutorial"));
    ASSERT_TRUE(c.Find(names::kTutorialCanvas));
    c.Step(0.2f);
    EXPECT_EQ(c.Scene(), "Tutorial");
    if (space) {
      c.c().Service<engine::Input>().KeyDown(engine::KeyCode::Space);
    } else {
      c.Press(names::kTutorialBack);
    }
    c.Step(0.3f);
    EXPECT_EQ(c.Scene(), "MainUI");
    EXPECT_EQ(c.gs().IsFinishTutorial(), space);
  }
}

TEST(MenuScreens, MainMenuShowsTheUserAndTheVersion) {
  MenuClient c;
  c.gs().SetUsername("阿飞");
  ASSERT_TRUE(c.Open("MainUI"));
  c.Step(0.05f);
  EXPECT_EQ(c.Get<engine::Text>("MainUICanvas/Username")->text, "阿飞");
  EXPECT_EQ(c.Get<engine::Text>("MainUICanvas/Version")->text, "Version " + c.config().FullVersion());
  // The menu and the skin screen play the menu music once.
  auto* music = foundation::MusicPlayer::Instance(&c.c());
  ASSERT_NE(music, nullptr) << "the login scene brings the music player";
  EXPECT_TRUE(music->IsPlaying());
  EXPECT_EQ(music->CurrentMusic(), foundation::MusicType::Main);
  music->Stop();
  EXPECT_FALSE(music->IsPlaying());
  ASSERT_TRUE(c.Open("SelectSkin"));
  c.Step(0.05f);
  EXPECT_TRUE(music->IsPlaying());
  EXPECT_EQ(music->CurrentMusic(), foundation::MusicType::Main);
}

TEST(MenuScreens, UnattendedMenuEntersTheWaitingRoomAfterThreeToFiveSeconds) {
  for (int seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    MenuClient c({"-autorun", "-matchMode", "1"}, seed);
    c.gs().SetIsTeamMode(true);
    c.gs().SetIsOfflineMode(true);
    ASSERT_TRUE(c.Open("MainUI"));
    EXPECT_FALSE(c.gs().IsTeamMode());  // match mode 1: single matches
    c.Step(2.9f);
    EXPECT_EQ(c.Scene(), "MainUI");
    float waited = 2.9f;
    while (c.Scene() == "MainUI" && waited < 6) {
      c.Step(0.05f);
      waited += 0.05f;
    }
    EXPECT_EQ(c.Scene(), "WaitingRoom");
    EXPECT_LE(waited, 5.2f);
    EXPECT_TRUE(c.gs().IsOfflineMode());  // left as stored
  }
  // Without "autorun" the menu waits for the player.
  MenuClient idle({"-matchMode", "1"});
  idle.gs().SetIsTeamMode(true);
  ASSERT_TRUE(idle.Open("MainUI"));
  idle.Step(6);
  EXPECT_EQ(idle.Scene(), "MainUI");
  EXPECT_TRUE(idle.gs().IsTeamMode());
}

TEST(MenuScreens, MatchModeTable) {
  struct Case {
    int mode;
    bool teamModeOpen;
    bool before;
    bool after;
    int errors;
  };
  const Case cases[] = {
      {0, true, true, true, 0},   {1, true, true, false, 0},  {2, false, false, false, 0},
      {2, true, false, true, 0},  {3, false, false, false, 0}, {7, true, false, false, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    MenuClient c;
    c.gs().SetTotalRound(k.teamModeOpen ? c.config().matchCountBeforeTeamModeOpen : 0);
    c.gs().SetIsTeamMode(k.before);
    const int errors = c.c().logger().Count(engine::LogType::Error);
    hud::MainUI::ApplyMatchMode(c.c(), k.mode);
    EXPECT_EQ(c.gs().IsTeamMode(), k.after);
    EXPECT_EQ(c.c().logger().Count(engine::LogType::Error) - errors, k.errors);
  }
}

TEST(MenuScreens, SkinSelectionStoresThePickAndRefusesALockedSkin) {
  MenuClient c;
  ASSERT_TRUE(c.Open("SelectSkin"));
  c.Step(0.05f);
  auto item = [&](int i) { return c.Get<hud::SelectSkinItem>(std::string(names::kSkinItems) + "/Item" + std::to_string(i)); };
  ASSERT_TRUE(item(0) && item(1) && item(2));
  // Entering shows the stored skin and stores nothing.
  EXPECT_TRUE(item(0)->IsSelected());
  EXPECT_FALSE(item(1)->IsSelected());
  EXPECT_EQ(c.gs().SkinName(), "Player01");
  EXPECT_FALSE(item(0)->locker->activeSelf());
  // A locked skin shows its locker and its condition, and a click does not pick it.
  EXPECT_TRUE(item(1)->locker->activeSelf());
  // The hint names the matches that unlock it: three, of which none is played yet.
  EXPECT_EQ(item(1)->conditionText->text, "进行3局游戏 (0/3)");
  Click(item(1)->toggle.get());
  EXPECT_FALSE(item(1)->IsSelected());
  EXPECT_EQ(c.gs().SkinName(), "Player01");

  // Three matches played unlock the second skin; picking it stores it and drops the first.
  c.gs().SetTotalRound(3);
  ASSERT_TRUE(c.Open("SelectSkin"));
  c.Step(0.05f);
  EXPECT_FALSE(item(1)->locker->activeSelf());
  Click(item(1)->toggle.get());
  EXPECT_TRUE(item(1)->IsSelected());
  EXPECT_FALSE(item(0)->IsSelected());
  EXPECT_EQ(c.gs().SkinName(), "Player02");
  // Back on the menu the skin button wears the stored skin's picture.
  c.Press(names::kSkinBack);
  c.Step(0.2f);
  EXPECT_EQ(c.Scene(), "MainUI");
  EXPECT_TRUE(c.Get<hud::SelectSkinButton>(names::kSkinButton));
}

TEST(MenuScreens, FriendTeamGroupIsExclusiveAndStored) {
  MenuClient c;
  c.gs().SetFriendTeamId(3);
  ASSERT_TRUE(c.Open("SelectTeamId"));
  c.Step(0.05f);
  auto* group = c.Get<hud::GroupSelector>("SelectTeamIdCanvas/Slots");
  ASSERT_TRUE(group);
  EXPECT_EQ(group->SelectValue(), 3);
  EXPECT_EQ(group->GetSelectedValue(), 3);
  EXPECT_EQ(c.Get<engine::Text>("SelectTeamIdCanvas/Current")->text, "队伍3");
  int changes = 0;
  group->Changed.Subscribe([&](int) { ++changes; });
  // Another toggle on switches the first off: the first toggle on is the selected value.
  Click(group->slots[5].toggle.get());
  EXPECT_FALSE(group->slots[3].toggle->isOn());
  EXPECT_EQ(group->GetSelectedValue(), 5);
  EXPECT_EQ(c.gs().FriendTeamId(), 5);
  EXPECT_EQ(changes, 1);
  // Switching the only one off leaves none: 0, no team.
  Click(group->slots[5].toggle.get());
  EXPECT_EQ(group->GetSelectedValue(), 0);
  EXPECT_EQ(c.gs().FriendTeamId(), 0);
  c.Step(0.05f);
  EXPECT_EQ(c.Get<engine::Text>("SelectTeamIdCanvas/Current")->text, "没有队伍");
}

TEST(MenuScreens, SettingsShowTheMapSlotsAndStoreTheChoice) {
  MenuClient c;
  c.gs().SetLoadingMode(foundation::LoadingMode::Random);
  c.gs().SetLoadSceneId(0);
  ASSERT_TRUE(c.Open("Settings"));
  c.Step(0.05f);
  auto* settings = c.Get<hud::Settings>(names::kSettingsCanvas);
  ASSERT_TRUE(settings);
  const int slots = c.gs().loadingConfig().SceneCount();
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    engine::Toggle* t = settings->levelToggles[static_cast<size_t>(i)].get();
    EXPECT_EQ(t->node().activeSelf(), i < slots);
    EXPECT_FALSE(t->isOn());  // random: none on
  }
  EXPECT_TRUE(settings->isRandomToggle->isOn());
  // Random off with no level on keeps the stored slot; a level on stores its index.
  Click(settings->isRandomToggle.get());
  EXPECT_EQ(c.gs().LoadingMode(), foundation::LoadingMode::Specify);
  EXPECT_EQ(c.gs().LoadSceneId(), 0);
  if (slots > 1) {
    Click(settings->levelToggles[static_cast<size_t>(slots - 1)].get());
    EXPECT_EQ(c.gs().LoadSceneId(), slots - 1);
    Click(settings->levelToggles[0].get());
    EXPECT_FALSE(settings->levelToggles[static_cast<size_t>(slots - 1)]->isOn());
    EXPECT_EQ(c.gs().LoadSceneId(), 0);
  }
  // The developer panel: its labels and its test error.
  engine::RecordingGui gui;
  gui.BeginPass();
  settings->OnGUI(gui);
  gui.EndPass();
  EXPECT_TRUE(gui.HasLabel("Quality:"));
  EXPECT_TRUE(gui.HasLabel("Resolution:"));
  ASSERT_TRUE(gui.FindButton("1920X1080"));
  ASSERT_TRUE(gui.FindButton("960X540"));
  gui.PressButton("Log Error");
  const int errors = c.c().logger().Count(engine::LogType::Error);
  gui.BeginPass();
  settings->OnGUI(gui);
  gui.EndPass();
  EXPECT_EQ(c.c().logger().Count(engine::LogType::Error), errors + 1);
}

TEST(MenuScreens, BoundTogglesTextsAndSliders) {
  MenuClient c;
  ASSERT_TRUE(c.Open("Settings"));
  c.Step(0.05f);
  auto flag = [&](hud::BindableToggle::ConditionType t) {
    return c.Get<engine::Toggle>("SettingsCanvas/Panel/Flag" + std::to_string(static_cast<int>(t)));
  };
  engine::Toggle* team = flag(hud::BindableToggle::ConditionType::IsTeamMode);
  ASSERT_TRUE(team);
  EXPECT_EQ(team->isOn(), c.gs().IsTeamMode());
  Click(team);
  EXPECT_EQ(team->isOn(), c.gs().IsTeamMode());
  engine::Toggle* joystick = flag(hud::BindableToggle::ConditionType::IsFixedJoyStick);
  EXPECT_TRUE(joystick->isOn());  // stored default
  Click(joystick);
  EXPECT_FALSE(c.gs().IsFixedJoystick());

  auto* music = c.Get<engine::Slider>("SettingsCanvas/Panel/Music");
  ASSERT_TRUE(music);
  EXPECT_FLOAT_EQ(music->value(), c.gs().VolumeMUS());
  music->SetValue(0.25f);
  EXPECT_FLOAT_EQ(c.gs().VolumeMUS(), 0.25f);

  // Unknown enumeration values log and change nothing.
  engine::Context::Scope scope(c.c());
  auto& odd = c.c().CreateNode("Odd")->AddComponent<hud::BindableToggle>();
  odd.conditionType = static_cast<hud::BindableToggle::ConditionType>(9);
  const int errors = c.c().logger().Count(engine::LogType::Error);
  EXPECT_FALSE(odd.Flag());
  odd.SetFlag(true);
  auto& button = c.c().CreateNode("OddButton")->AddComponent<hud::BindableButton>();
  button.type = static_cast<hud::BindableButton::Type>(8);
  button.Click();
  EXPECT_EQ(c.c().logger().Count(engine::LogType::Error), errors + 3);
}

}  // namespace
