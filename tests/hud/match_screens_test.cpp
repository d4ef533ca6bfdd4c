// The match scene's own screens on a client context: the loading panel follows the coordinator's
// events and the map's progress, the end screen shows the local team's rank, the leave button
// asks, and the persistent dialogs keep their time and drop stale actions.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "engine/core/random.h"
#include "foundation/config/loading_config.h"

#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/contracts/match.h"
#include "hud/minimap/minimap.h"
#include "hud/screens/end_screen.h"
#include "hud/screens/loading_animation.h"
#include "hud/screens/match_buttons.h"
#include "hud/screens/screens.h"
#include "match/game/game_manager.h"
#include "match/team/team_manager.h"
#include "tests/hud/menu_fixture.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/pickables/pickable_items_manager.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"

namespace {

using hudtest::MenuClient;
namespace names = hud::screen_names;
using State = hud::LoadingAnimation::State;

// The tests raise these coordinator events by hand, so the screens react without a real match
// running behind them.
foundation::GameManagerEvents& Events(MenuClient& c) { return c.c().Service<foundation::GameManagerEvents>(); }

TEST(MatchScreens, LoadingPanelSlidesInFollowsTheMapAndSlidesOut) {
  MenuClient c;
  ASSERT_TRUE(c.Open("WaitingRoom"));
  engine::Context::Scope scope(c.c());
  auto* anim = c.Get<hud::LoadingAnimation>("MatchScreensCanvas/Loading");
  ASSERT_TRUE(anim);
  engine::RectTransform* panel = anim->rectTransform.get();
  ASSERT_TRUE(panel);
  EXPECT_FALSE(panel->node().activeSelf());
  EXPECT_EQ(anim->state, State::Up);
  // The panel's own height is the slide distance: it starts at +height, rests at 0 and leaves
  // towards -height. A zero height would make every position check below pass without any
  // movement, hence the assert.
  const float height = anim->selfRectTransform->rect().height;
  ASSERT_GT(height, 0);

  Events(c).GameLoadingStarted.Raise(nullptr);
  EXPECT_TRUE(panel->node().activeSelf());
  // The handler places the panel during Raise, before any frame runs, so the start position can be
  // compared exactly.
  EXPECT_FLOAT_EQ(panel->anchoredPosition().y, height);
  EXPECT_FALSE(c.Get<engine::Text>(std::string(names::kLoadingPanel) + "/MapName")->text.empty());
  c.Step(0.2f);  // half of the slide
  EXPECT_EQ(anim->state, State::UpToCenter);
  // A whole slide lasts 0.4 s, so after 0.2 s half the height is left. At an even speed the 6%
  // tolerance equals 0.024 s of travel, a little over one frame at 60 Hz.
  EXPECT_NEAR(panel->anchoredPosition().y, height / 2, height * 0.06f);
  // The clock is now at 0.45 s, past the 0.4 s slide. The panel has to stop at exactly 0 instead
  // of overshooting by the extra 0.05 s.
  c.Step(0.25f);
  EXPECT_EQ(anim->state, State::Center);
  EXPECT_FLOAT_EQ(panel->anchoredPosition().y, 0);

  world::MapManager* map = world::MapManager::Instance(&c.c());
  ASSERT_TRUE(map);
  engine::Image* bar = anim->loadingPercentImage.get();
  for (float progress : {0.25f, 0.7f, 1.0f}) {
    map->LoadingProgress = progress;
    // One frame is enough: the bar takes the map's progress directly, with no easing towards it.
    c.Step(1.0f / 60);
    EXPECT_FLOAT_EQ(bar->fillAmount(), progress);
  }

  Events(c).GameStarted.Raise(nullptr);
  EXPECT_EQ(anim->state, State::CenterToDown);
  c.Step(0.5f);
  // Find also returns inactive nodes, as the hidden buttons in other tests show, so null means the
  // node no longer exists. The pointers anim, panel and bar must not be used from here on.
  EXPECT_EQ(c.Find("MatchScreensCanvas/Loading"), nullptr);  // out, and gone
}

TEST(MatchScreens, MatchStartedHalfwayThroughTheSlideInSlidesOutFromThere) {
  MenuClient c;
  ASSERT_TRUE(c.Open("WaitingRoom"));
  engine::Context::Scope scope(c.c());
  auto* anim = c.Get<hud::LoadingAnimation>("MatchScreensCanvas/Loading");
  ASSERT_TRUE(anim);
  const float height = anim->selfRectTransform->rect().height;
  Events(c).GameLoadingStarted.Raise(nullptr);
  c.Step(0.2f);
  // Read before GameStarted is raised, because that handler makes the current position the start
  // of the new slide.
  const float from = anim->rectTransform->anchoredPosition().y;
  Events(c).GameStarted.Raise(nullptr);
  EXPECT_FLOAT_EQ(anim->startPosition.y, from);
  EXPECT_FLOAT_EQ(anim->targetPosition.y, -height);
  c.Step(0.2f);  // half of a full move time
  // The expected value is the midpoint between the start and -height. With the panel caught at
  // height/2, that is (height/2 - height)/2 = -height/4.
  EXPECT_NEAR(anim->rectTransform->anchoredPosition().y, (from - height) / 2, height * 0.06f);
}

TEST(MatchScreens, LoadingTipsShowEveryTipOncePerCycleAndNoTipsGiveAnEmptyOne) {
  hud::LoadingTipConfig config;
  config.tips = {"a", "b", "c"};
  // The seed is fixed so a failure can be repeated, but the checks hold for any draw order. The
  // multiset keeps duplicates, so a cycle such as a, a, b would fail the comparison.
  engine::Random random(3);
  std::multiset<std::string> cycle;
  for (int k = 0; k < 3; ++k) cycle.insert(config.GenTip(random));
  EXPECT_EQ(cycle, (std::multiset<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(config.tipIds.empty());
  const std::string fourth = config.GenTip(random);  // a new cycle
  // tipIds holds the tips still to be drawn in the cycle. It was empty after three draws, so the
  // fourth call refills it with three and takes one, leaving two.
  EXPECT_EQ(config.tipIds.size(), 2u);
  EXPECT_TRUE(fourth == "a" || fourth == "b" || fourth == "c");

  hud::LoadingTipConfig none;
  EXPECT_EQ(none.GenTip(random), "");
  EXPECT_TRUE(none.tipIds.empty());
}

TEST(MatchScreens, ALoadingPanelWithAStoredSlotPastTheCatalogueShowsTheFirstMap) {
  MenuClient c;
  ASSERT_TRUE(c.Open("WaitingRoom"));
  engine::Context::Scope scope(c.c());
  const foundation::LoadingConfig& maps = c.gs().loadingConfig();
  ASSERT_GT(maps.SceneCount(), 0);
  // Valid slots run from 0 to SceneCount() - 1. With two maps, for example, this stores 6, which
  // no map has.
  c.gs().SetLoadSceneId(maps.SceneCount() + 4);
  // Counted beforehand because opening the scene may already have logged errors; only an increase
  // matters.
  const int errors = c.c().logger().Count(engine::LogType::Error);
  Events(c).GameLoadingStarted.Raise(nullptr);
  EXPECT_EQ(c.Get<engine::Text>(std::string(names::kLoadingPanel) + "/MapName")->text, maps.GetSceneTitle(0));
  EXPECT_GT(c.c().logger().Count(engine::LogType::Error), errors);
  EXPECT_EQ(c.Get<hud::LoadingAnimation>("MatchScreensCanvas/Loading")->state, State::UpToCenter);
}

TEST(MatchScreens, EndScreenShowsTheLocalTeamsRankThenTheKills) {
  MenuClient c;
  ASSERT_TRUE(c.Open("WaitingRoom"));
  engine::Context::Scope scope(c.c());
  auto* end = c.Get<hud::EndScreen>(names::kEndScreen);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->endGraphic->activeSelf());
  EXPECT_FALSE(end->killCountText->node().activeSelf());
  // A match the player left while it ran: the team's current rank at once.
  match::TeamManager* teams = match::TeamManager::Instance(&c.c());
  ASSERT_TRUE(teams);
  match::Team* team = teams->AddTeam(4, true);
  team->rank = 3;
  team->Add(c.gs().UserId(), "me");
  // The rank comes from the team set as self, so self and its rank must be in place before
  // GameEnded is raised. The next test leaves self unset and gets no end picture.
  teams->self = team;
  Events(c).GameEnded.Raise(nullptr);
  c.Step(1.0f / 60);
  EXPECT_TRUE(end->endGraphic->activeSelf());
  EXPECT_EQ(end->animationName(), "Rank_3");
  EXPECT_EQ(c.Get<engine::Text>(std::string(names::kEndScreen) + "/Graphic/Caption")->text, "第3名");
  EXPECT_FALSE(end->killCountText->node().activeSelf());
  // The kill count has its own delay after the picture. Reading the delay from the component keeps
  // this step long enough if the value is changed in the data.
  c.Step(end->textShowDelay + 0.1f);
  EXPECT_TRUE(end->killCountText->node().activeSelf());
  EXPECT_EQ(end->killCountText->text, "0");
  // The match's other widgets are put away; the way back is the end screen's own button.
  EXPECT_FALSE(c.Find(names::kLeaveButton)->activeSelf());
  EXPECT_FALSE(c.Find(names::kPauseButton)->activeSelf());
  ASSERT_TRUE(c.Find(names::kEndScreenBack));
  EXPECT_TRUE(c.Find(names::kEndScreenBack)->activeInHierarchy());
  match::GameManager* gm = match::GameManager::Instance(&c.c());
  ASSERT_TRUE(gm);
  // GameEnded was raised here without a match behind it, so the test puts the coordinator into
  // Ending itself before pressing the button that moves it on to Leaving.
  gm->state = match::GameManager::State::Ending;
  c.Press(names::kEndScreenBack);
  EXPECT_EQ(gm->state, match::GameManager::State::Leaving);
}

TEST(MatchScreens, EndScreenWithoutALocalTeamShowsNothing) {
  MenuClient c;
  ASSERT_TRUE(c.Open("WaitingRoom"));
  engine::Context::Scope scope(c.c());
  auto* end = c.Get<hud::EndScreen>(names::kEndScreen);
  ASSERT_TRUE(end);
  Events(c).GameEnded.Raise(nullptr);
  c.Step(3);
  EXPECT_FALSE(end->endGraphic->activeSelf());
  // The tutorial's end: its picture and the win sound, no count.
  end->ShowTutorialEnd();
  c.Step(3);
  EXPECT_EQ(end->animationName(), "Tutorial_Complete");
  EXPECT_FALSE(end->killCountText->node().activeSelf());
}

TEST(MatchScreens, LeaveAsksAndItsYesFindsTheCoordinatorOfTheMoment) {
  MenuClient c;
  ASSERT_TRUE(c.Open("WaitingRoom"));
  engine::Context::Scope scope(c.c());
  auto* leave = c.Get<hud::LeaveButton>(names::kLeaveButton);
  ASSERT_TRUE(leave);
  // Waiting: the one-line question.
  leave->Leave();
  hud::ConfirmDialog* dialog = hud::ConfirmDialog::Instance();
  ASSERT_TRUE(dialog && dialog->isShown());
  EXPECT_EQ(dialog->text(), hud::LeaveButton::kAsk);
  // Running with the local team out: still the one-line question.
  match::GameManager* gm = match::GameManager::Instance(&c.c());
  ASSERT_TRUE(gm);
  // The team is added without players, so nobody in it is alive while the match runs.
  match::TeamManager::Instance(&c.c())->AddTeam(1, true);
  gm->state = match::GameManager::State::Running;
  EXPECT_STREQ(leave->Question(), hud::LeaveButton::kAsk);
  gm->state = match::GameManager::State::WaitingPlayers;

  // The scene is left while the question is open: it closes, and no stale Yes remains.
  ASSERT_TRUE(c.Open("MainUI"));
  EXPECT_FALSE(dialog->isShown());
  // The dialog outlives the scene, so its pointer is still valid. A click on the closed dialog
  // must do nothing, since a kept action would belong to the scene just left.
  dialog->ClickYes();
  EXPECT_EQ(c.Scene(), "MainUI");
}

TEST(MatchScreens, PauseScreenFollowsPauseAndResume) {
  MenuClient c;
  ASSERT_TRUE(c.Open("WaitingRoom"));
  engine::Context::Scope scope(c.c());
  engine::Node* screen = c.Find(names::kPauseScreen);
  ASSERT_TRUE(screen);
  EXPECT_FALSE(screen->activeSelf());
  // The button shows only where the coordinator allows a pause.
  EXPECT_EQ(c.Find(names::kPauseButton)->activeSelf(), match::GameManager::Instance(&c.c())->CanPause);
  Events(c).GamePaused.Raise(nullptr);
  EXPECT_TRUE(screen->activeSelf());
  Events(c).GameResumed.Raise(nullptr);
  EXPECT_FALSE(screen->activeSelf());
}

TEST(MatchScreens, DialogsKeepTheLatestMessageItsWholeTimeAndDropStaleActions) {
  MenuClient c;
  engine::Context::Scope scope(c.c());
  hud::FullScreenMessage* msg = hud::FullScreenMessage::Instance();
  ASSERT_TRUE(msg);
  msg->Show("网络不稳定", 1);
  c.Step(0.5f);
  msg->Show("错误: 加载游戏超时", 5);  // a match error after a shorter message
  // The clock is at 1.5 s. The first message would have ended at 1.0 s, but the second, shown at
  // 0.5 s, replaced its time and runs until 5.5 s. The next steps look at 5.4 s and 5.6 s.
  c.Step(1);
  EXPECT_TRUE(msg->isShown());
  EXPECT_EQ(msg->text(), "错误: 加载游戏超时");
  c.Step(3.9f);
  EXPECT_TRUE(msg->isShown());
  c.Step(0.2f);
  EXPECT_FALSE(msg->isShown());

  // Two actions: each button runs its own; a hidden dialog keeps neither.
  hud::ConfirmDialog* dialog = hud::ConfirmDialog::Instance();
  int yes = 0, no = 0;
  dialog->Show("?", [&] { ++yes; }, [&] { ++no; });
  dialog->ClickNo();
  EXPECT_EQ(no, 1);
  // The No above hid the dialog and cleared both actions, so neither of these clicks may change
  // the total of 1.
  dialog->ClickYes();
  dialog->ClickNo();
  EXPECT_EQ(yes + no, 1);
  dialog->Show("?", [&] { ++yes; }, [&] { ++no; });
  // The step of 10 tells the replacement from a leftover action, which would add 1. No second
  // action is given, so the No below must not run the earlier one.
  dialog->Show("!", [&] { yes += 10; });  // replaces text and both actions
  EXPECT_EQ(dialog->text(), "!");
  dialog->ClickNo();
  EXPECT_EQ(yes + no, 1);
  dialog->Show("?", [&] { ++yes; });
  // Loading hides an open question and drops its action as well, so yes is still 0 after all the
  // dialogs in this test.
  Events(c).GameLoadingStarted.Raise(nullptr);
  dialog->ClickYes();
  EXPECT_EQ(yes, 0);
}

}  // namespace

namespace {

TEST(MatchScreens, WaitingRoomHidesTheMapsUntilTheMatchStartsAndTheLeaveButtonGivesWayToTheLargeMap) {
  MenuClient c;
  ASSERT_TRUE(c.Open("WaitingRoom"));
  engine::Context::Scope scope(c.c());
  hud::Minimap* map = hud::Minimap::Instance();
  ASSERT_TRUE(map && map->rightup && map->center && map->radar);
  EXPECT_FALSE(map->rightup->activeSelf());
  EXPECT_FALSE(map->center->activeSelf());
  EXPECT_FALSE(map->radar->activeSelf());
  int center = 0, rightup = 0;
  // Subscribed after the scene has opened, so the counts cover only what the test triggers from
  // here on.
  map->CenterShowed().Subscribe([&] { ++center; });
  map->RightupShowed().Subscribe([&] { ++rightup; });

  Events(c).GameStarted.Raise(nullptr);
  EXPECT_TRUE(map->rightup->activeSelf());
  EXPECT_EQ(rightup, 1);
  engine::Node* leave = c.Find(names::kLeaveButton);
  map->ShowCenter();
  map->ShowCenter();  // raised again though already shown
  EXPECT_EQ(center, 2);
  EXPECT_TRUE(map->center->activeSelf());
  EXPECT_FALSE(map->rightup->activeSelf());
  EXPECT_FALSE(leave->activeSelf());
  map->ShowRightup();
  EXPECT_TRUE(leave->activeSelf());
  map->ShowRadar();
  map->HideAll();  // the radar stays; no event
  EXPECT_TRUE(map->radar->activeSelf());
  EXPECT_FALSE(map->rightup->activeSelf() || map->center->activeSelf());
  // Two center events plus two rightup events, one from the match start and one from ShowRightup.
  // A total of 4 shows that ShowRadar and HideAll raised neither.
  EXPECT_EQ(center + rightup, 4);
}

TEST(MatchScreens, TheMatchSceneHoldsAWaitingRoomMapAndTheWholePoisonCircle) {
  MenuClient c;
  {
    // An item pickable a previous scene left in the live set.
    engine::Context::Scope scope(c.c());
    auto& left = c.c().CreateNode("Left")->AddComponent<world::PickableItem>();
    // Raising Generated by hand enters the item into the live set, which belongs to the context
    // and not to a scene. Opening the next scene therefore has to empty it.
    world::PickableItem::Statics(c.c()).Generated.Raise(&left);
    // Without an entry here, the check for an empty set after the scene opens would prove nothing.
    ASSERT_EQ(world::PickableItemsManager::AllItems(c.c()).size(), 1u);
  }
  ASSERT_TRUE(c.Open("WaitingRoom"));
  engine::Context::Scope scope(c.c());
  EXPECT_TRUE(world::PickableItemsManager::AllItems(c.c()).empty()) << "the coordinator starts the match without it";
  world::MapManager* registry = world::MapManager::Instance(&c.c());
  ASSERT_TRUE(registry);
  world::Map* room = world::Map::Instance(&c.c());
  ASSERT_TRUE(room);
  EXPECT_EQ(registry->waitingRoom.get(), &room->node());
  EXPECT_GT(room->width, 0);
  EXPECT_EQ(registry->xGridCount, room->width);
  // Waiting positions spread over the room instead of all standing at the origin.
  std::set<std::pair<float, float>> spots;
  for (int i = 0; i < 8; ++i) {
    engine::Vector3 p = registry->RandomPosition();
    // The room is centred on the origin, so a width of 20 would allow x from -10 to 10.
    EXPECT_LE(std::abs(p.x), room->width / 2.0f);
    spots.insert({p.x, p.z});
  }
  // Random positions may coincide, so the test asks for more than one distinct spot, not for
  // eight.
  EXPECT_GT(spots.size(), 1u);
  world::PoisonCircle* circle = world::PoisonCircle::Instance(&c.c());
  ASSERT_TRUE(circle);
  EXPECT_TRUE(circle->drawCurrentCircle.get());
  EXPECT_TRUE(circle->drawNextCircle.get());
  EXPECT_TRUE(circle->poisonCircleMask.get());
  EXPECT_EQ(circle->countDownSound, "event:/SFX/Poison/Countdown");
}

}  // namespace
