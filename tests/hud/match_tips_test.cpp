// The match status tips of the shipped HUD on a stepped clock: the waiting line and the count-down
// before loading with its ticks, the circle timer and the shrink warning, the respawn line for the
// own role and the teammate, and the bar of an imprisoning or silencing buff.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "combat/buff/buff.h"
#include "combat/buff/buff_info.h"
#include "combat/buff/buff_manager.h"
#include "engine/anim/animator.h"
#include "engine/anim/skeleton.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/audio/audio.h"
#include "engine/audio/recording.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/format.h"
#include "engine/physics/collider.h"
#include "engine/ui/graphic.h"
#include "engine/ui/selectable.h"
#include "foundation/config/config_asset.h"
#include "foundation/contracts/match.h"
#include "foundation/helpers/helper.h"
#include "foundation/settings/game_states.h"
#include "hud/tips/match_tips.h"
#include "hud/tips/tips_board.h"
#include "match/game/game_manager.h"
#include "match/role/role.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "match/role/role_state.h"
#include "match/team/team_manager.h"
#include "tests/hud/menu_fixture.h"
#include "tests/match/role_world.h"
#include "world/map/map.h"
#include "world/poison/poison_circle.h"

namespace {

using engine::Vector3;
using hudtest::MenuClient;
using matchtest::RoleWorld;
constexpr float kDt = 1.0f / 60;
constexpr const char* kHud = "Match/MatchHud/";

// The match scene of the shipped data, with its coordinator, circle and HUD; sounds written down.
struct TipsScene {
  MenuClient c;
  engine::RecordingBackend* sounds = nullptr;
  TipsScene() {
    EXPECT_TRUE(c.Open("WaitingRoom"));
    engine::Context::Scope scope(c.c());
    sounds = &c.c().Service<engine::AudioSystem>().AddBackend<engine::RecordingBackend>();
  }
  double Now() { return c.c().time().time; }
  foundation::GameManagerEvents& Events() { return c.c().Service<foundation::GameManagerEvents>(); }
  template <class T>
  T* Get(const std::string& path) {
    return c.Get<T>(kHud + path);
  }
  int Played(const char* path) { return static_cast<int>(sounds->Played(path).size()); }
};

TEST(MatchTips, TheWaitingLineThenTheCountdownTicksOnEachStepDownAndLoadingEndsTheTip) {
  TipsScene s;
  engine::Context::Scope scope(s.c.c());
  auto* tip = s.Get<hud::GameStartTip>("GameStartTip");
  ASSERT_TRUE(tip);
  match::GameManager* gm = match::GameManager::Instance(&s.c.c());
  ASSERT_TRUE(gm);
  const char* tick = tip->tickSound.sound1PPath.c_str();
  ASSERT_STRNE(tick, "");
  EXPECT_FALSE(tip->TimingActive());
  EXPECT_FALSE(tip->CountingActive());

  // Joined: the waiting line with the room's count, the most players and the counter's time.
  gm->GameStartCounterTime = s.Now() + 75.2;
  s.Events().GameJoinSucced.Raise(gm);
  s.c.Step(kDt);
  ASSERT_TRUE(tip->TimingActive());
  const int maxPlayers = s.c.gs().GameInfo().maxPlayers;
  EXPECT_EQ(tip->timeText->text, engine::Format("{0}/{1}  {2}", match::RoleManager::Of(s.c.c()).AliveCount(), maxPlayers, "1:15"));

  // The count-down of 5 s: 5, 4, 3, 2, 1, a tick at each step down but none on its first frame.
  gm->GameStartCounterEndTime = s.Now() + 5;
  s.Events().GameStartCounterBegined.Raise(gm);
  EXPECT_FALSE(tip->TimingActive());
  EXPECT_TRUE(tip->CountingActive());
  EXPECT_EQ(tip->lastTickNumber(), 5);
  const int ticksBefore = s.Played(tick);
  std::vector<std::string> shown;
  std::vector<int> ticksAt;  // the number shown when a tick sounded
  for (int f = 0; f < 6 * 60; ++f) {
    const int before = s.Played(tick);
    s.c.Step(kDt);
    const std::string& t = tip->warningText->text;
    if (shown.empty() || shown.back() != t) shown.push_back(t);
    if (s.Played(tick) != before) ticksAt.push_back(tip->lastTickNumber());
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"游戏将在5秒后开始", "游戏将在4秒后开始", "游戏将在3秒后开始",
                                             "游戏将在2秒后开始", "游戏将在1秒后开始"}));
  EXPECT_EQ(ticksAt, (std::vector<int>{4, 3, 2, 1}));
  EXPECT_EQ(s.Played(tick) - ticksBefore, 4);

  // Loading: the tip goes for good; a later join shows nothing.
  s.Events().GameLoadingStarted.Raise(gm);
  EXPECT_FALSE(tip->CountingActive());
  EXPECT_FALSE(tip->node().activeSelf());
  s.Events().GameJoinSucced.Raise(gm);
  EXPECT_FALSE(tip->TimingActive());
}

TEST(MatchTips, TheCircleTimerAndTheShrinkWarningFollowTheNextShrink) {
  TipsScene s;
  engine::Context::Scope scope(s.c.c());
  auto* tips = s.Get<hud::GameTips>("GameTips");
  auto* warn = s.Get<hud::PoisonCircleTip>("PoisonTip");
  ASSERT_TRUE(tips && warn);
  warn->tickSound.sound1PPath = "event:/UI/CountdownTick";
  world::PoisonCircle* circle = world::PoisonCircle::Instance(&s.c.c());
  world::Map* map = world::Map::Instance(&s.c.c());
  ASSERT_TRUE(circle && map);
  s.c.Step(kDt);
  EXPECT_FALSE(tips->PCActive()) << "no circle started";
  EXPECT_FALSE(warn->tip->activeSelf());

  auto info = std::make_unique<world::PoisonCircleInfo>();
  using Stage = world::PoisonCircleInfo::DecreseInfo;
  const auto centre = world::PoisonCircleInfo::PointType::Center;
  info->decreseInfos = {Stage{.ratio = 0.6f, .decreaseTime = 3, .waitTime = 130, .pointType = centre},
                        Stage{.ratio = 0.3f, .decreaseTime = 3, .waitTime = 12, .pointType = centre}};
  s.c.c().Service<foundation::ConfigAssets>().Add("test/TipsPoison", std::move(info));
  map->poisonCircleInfo = "test/TipsPoison";
  circle->BeginDecrease(0, 3);
  ASSERT_TRUE(circle->IsStart());
  s.c.Step(kDt);  // the circle's course starts with the frame
  auto left = [&] { return circle->NextDecreaseTime() - static_cast<float>(s.Now()); };

  // 125.x s before the shrink: 2 minutes and 5 seconds, no leading zero.
  while (left() >= 126) s.c.Step(0.1f);
  s.c.Step(kDt);
  ASSERT_GT(left(), 125);
  EXPECT_TRUE(tips->PCActive());
  EXPECT_TRUE(tips->pc->activeSelf());
  EXPECT_EQ(tips->pcLeftTimeMinutes->text, "2");
  EXPECT_EQ(tips->pcLeftTimeSeconds->text, "5");

  // The warning: shown below 10 s left with the whole seconds, gone with less than 1 s left; a
  // tick once a second from 5 s left.
  while (left() > 10.5f) s.c.Step(0.1f);
  std::vector<float> shownAt, ticksAt;
  std::vector<std::string> texts;
  bool hiddenAfter = false;
  for (int f = 0; f < 11 * 60 && !circle->IsDecreasing(); ++f) {
    const int before = s.Played("event:/UI/CountdownTick");
    s.c.Step(kDt);
    const float l = left();
    if (warn->tip->activeSelf()) {
      shownAt.push_back(l);
      if (texts.empty() || texts.back() != warn->tipText->text) texts.push_back(warn->tipText->text);
    } else if (!shownAt.empty()) {
      hiddenAfter = true;
      EXPECT_LT(l, 1.0f);
    }
    if (s.Played("event:/UI/CountdownTick") != before) ticksAt.push_back(l);
  }
  ASSERT_FALSE(shownAt.empty());
  EXPECT_LT(shownAt.front(), 10.0f);
  EXPECT_GT(shownAt.front(), 9.9f);
  EXPECT_GE(shownAt.back(), 1.0f);
  EXPECT_TRUE(hiddenAfter);
  ASSERT_EQ(texts.size(), 9u);
  EXPECT_EQ(texts.front(), "毒圈将在9秒后缩小");
  EXPECT_EQ(texts.back(), "毒圈将在1秒后缩小");
  ASSERT_EQ(ticksAt.size(), 5u) << "at 5, 4, 3, 2 and 1 s left";
  EXPECT_LE(ticksAt.front(), 5.0f);
  EXPECT_GT(ticksAt.front(), 4.9f);
  for (size_t i = 1; i < ticksAt.size(); ++i) EXPECT_NEAR(ticksAt[i - 1] - ticksAt[i], 1.0f, 0.02f);

  // While it shrinks the timer is hidden.
  while (!circle->IsDecreasing()) s.c.Step(kDt);
  s.c.Step(kDt);
  EXPECT_FALSE(tips->PCActive());
  EXPECT_FALSE(tips->pc->activeSelf());
  EXPECT_FALSE(warn->tip->activeSelf());
}

TEST(MatchTips, TheMainMenuCountsTheMatchesLeftBeforeTeamModeOpens) {
  MenuClient c;
  const int needed = c.config().matchCountBeforeTeamModeOpen;
  ASSERT_GT(needed, 2);
  {
    engine::Context::Scope scope(c.c());
    c.gs().SetTotalRound(2);
  }
  ASSERT_TRUE(c.Open("MainUI"));
  c.Step(kDt);
  engine::Node* tip = c.Find("MainUICanvas/TeamModeOpenTip");
  ASSERT_TRUE(tip);
  EXPECT_TRUE(tip->activeInHierarchy());
  EXPECT_EQ(c.Get<engine::Text>("MainUICanvas/TeamModeOpenTip/Count")->text, std::to_string(needed - 2));
  {
    engine::Context::Scope scope(c.c());
    c.gs().SetTotalRound(needed);
  }
  ASSERT_TRUE(c.Open("MainUI"));
  c.Step(kDt);
  ASSERT_TRUE(c.Find("MainUICanvas/TeamModeOpenTip"));
  EXPECT_FALSE(c.Find("MainUICanvas/TeamModeOpenTip")->activeSelf()) << "team mode is open";
}

// One client in team mode with the shipped HUD: the local role "Me", a teammate "Ally" and a third
// player on the local team.
class TipsOnRoles : public ::testing::Test {
 protected:
  TipsOnRoles() : w(1) {}
  void SetUp() override {
    ASSERT_TRUE(w.JoinAll());
    engine::Context& c = ctx();
    matchtest::BuildOpenField(c, 60);
    engine::Context::Scope scope(c);
    foundation::GameStates::Instance(&c)->SetIsTeamMode(true);
    c.device().SetScreenSize(1280, 720);
    ASSERT_TRUE(c.Instantiate("Hud/MatchCamera"));
    hudNode = c.Instantiate("Hud/MatchHud");
    ASSERT_TRUE(hudNode);
    me = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Me", 1), {10, 0, 10});
    ally = w.Create(0, RoleWorld::Data(900, "Ally", 1, true), {12, 0, 10});
    third = w.Create(0, RoleWorld::Data(901, "Third", 1, true), {14, 0, 10});
    ASSERT_TRUE(me && ally && third);
  }
  match::Team& Roster() {
    engine::Context::Scope scope(ctx());
    auto& tm = ctx().CreateNode("Teams")->AddComponent<match::TeamManager>();
    match::Team* t = tm.AddTeam(1, true);
    t->Add(RoleWorld::UserId(0), "Me")->role = engine::Ref<match::Role>(me);
    t->Add(900, "Ally", true)->role = engine::Ref<match::Role>(ally);
    t->Add(901, "Third", true)->role = engine::Ref<match::Role>(third);
    tm.self = t;
    return *t;
  }
  void Kill(match::Role* r) {
    engine::Context::Scope scope(ctx());
    r->health()->TakeDamage(nullptr, 1e6f);
  }
  engine::Context& ctx() { return w.ctx(0); }
  double Now() { return ctx().time().time; }
  template <class T>
  T* Get(const char* path) {
    engine::Node* n = hudNode->Find(path);
    return n ? n->GetComponent<T>() : nullptr;
  }

  RoleWorld w;
  engine::Node* hudNode = nullptr;
  match::Role* me = nullptr;
  match::Role* ally = nullptr;
  match::Role* third = nullptr;
};

TEST_F(TipsOnRoles, TheRespawnLineCountsTheTeammateThenTheOwnRoleOnceItIsDead) {
  auto* tip = Get<hud::RespawnTip>("RespawnTip");
  ASSERT_TRUE(tip);
  w.Step(0.1f);
  EXPECT_FALSE(tip->IsActive()) << "no roster";
  match::Team& team = Roster();
  w.Step(0.1f);
  EXPECT_FALSE(tip->IsActive()) << "nobody to respawn";

  // The teammate dies: its countdown, rounded, as the teammate's line.
  Kill(ally);
  team.Get(900)->LastDeadTime = static_cast<float>(Now());
  w.Step(kDt);
  ASSERT_TRUE(tip->IsActive());
  EXPECT_EQ(tip->text->text, "提示: 队友将在10秒后复活");
  w.Step(3.2f);
  EXPECT_EQ(tip->text->text, "提示: 队友将在7秒后复活");

  // The own role dead as well: the player to respawn is still the teammate (last in the roster),
  // yet the line is the own one.
  Kill(me);
  team.Get(RoleWorld::UserId(0))->LastDeadTime = static_cast<float>(Now());
  w.Step(kDt);
  ASSERT_TRUE(tip->IsActive());
  EXPECT_EQ(team.GetPlayerToRespawn(), team.Get(900));
  EXPECT_EQ(tip->text->text, "提示: 将在7秒后复活");

  // The whole team down: nobody respawns, the line goes.
  Kill(third);
  w.Step(kDt);
  EXPECT_FALSE(tip->IsActive());
}

TEST_F(TipsOnRoles, TheStateBarTracksTheNewestImprisonOrSilenceUntilItIsRemoved) {
  auto* bar = Get<hud::StateBuffTipBar>("StateBuffTip");
  ASSERT_TRUE(bar && bar->IsBind());
  EXPECT_FALSE(bar->Active());
  auto& assets = ctx().Service<foundation::ConfigAssets>();
  const auto* silence = assets.Find<combat::BuffInfo>("config/buffs/Silence");
  const auto* stunned = assets.Find<combat::BuffInfo>("config/buffs/Stunned");  // two state bits at once
  ASSERT_TRUE(silence && stunned);
  auto imprison = std::make_unique<combat::StateBuffInfo>();
  imprison->state = match::RoleState::Type::IsImprisoned;
  imprison->duration = 3;
  auto unharmed = std::make_unique<combat::StateBuffInfo>();
  unharmed->state = match::RoleState::Type::IsUnharmed;
  unharmed->duration = 3;
  combat::BuffManager* bm = me->node().GetComponent<combat::BuffManager>();
  ASSERT_TRUE(bm);
  auto add = [&](const combat::BuffInfo* info) {
    engine::Context::Scope scope(ctx());
    return bm->Add(info, nullptr);
  };

  // Buffs that are not a single imprison or silence do nothing.
  add(stunned);
  w.Step(0.2f);
  EXPECT_FALSE(bar->Active());
  EXPECT_EQ(bar->stateBuff(), nullptr);
  EXPECT_TRUE(bar->updateIdle()) << "no buff shown: nothing to follow";
  w.Step(2);

  // A silence shows its text and the remaining share of its 2 s.
  std::shared_ptr<combat::Buff> silent = add(silence);
  w.Step(0.5f);
  ASSERT_TRUE(bar->Active());
  EXPECT_FALSE(bar->updateIdle());
  EXPECT_EQ(bar->text->text, "沉默中(角色只能移动)");
  EXPECT_NEAR(bar->slider->value(), 0.75f, 0.03f);

  // An imprisonment after it takes over; an unharmed buff after that leaves it be.
  std::shared_ptr<combat::Buff> prison = add(imprison.get());
  w.Step(0.1f);
  add(unharmed.get());
  w.Step(1);
  EXPECT_EQ(bar->stateBuff(), prison.get());
  EXPECT_EQ(bar->text->text, "禁锢中(角色不能移动)");
  EXPECT_EQ(bar->stateType(), match::RoleState::Type::IsImprisoned);
  EXPECT_TRUE(bar->Active());
  EXPECT_NEAR(bar->slider->value(), 1 - 1.0f / 3, 0.03f);

  // The imprisonment removed: the bar goes although the silence would still be on.
  {
    engine::Context::Scope scope(ctx());
    bm->Remove(prison);
  }
  w.Step(kDt);
  EXPECT_FALSE(bar->Active());
  EXPECT_EQ(bar->stateBuff(), nullptr);
  EXPECT_TRUE(bar->updateIdle());

  // A fresh silence (the first one ran out meanwhile) hides the bar when it ends.
  silent.reset();
  prison.reset();
  w.Step(1);
  ASSERT_FALSE(bm->HasBuffByInfo(silence));
  add(silence);
  w.Step(0.3f);
  EXPECT_TRUE(bar->Active());
  w.Step(2);
  EXPECT_FALSE(bar->Active());
  EXPECT_EQ(bar->stateBuff(), nullptr);
  EXPECT_TRUE(bar->updateIdle());
}

TEST_F(TipsOnRoles, ASignShowsForTheLocalRoleOnlyAndHidesWhenItLeavesOrDies) {
  engine::Context::Scope scope(ctx());
  engine::Node* sign = ctx().CreateNode("Sign");
  sign->SetActive(false);
  auto& anim = sign->AddComponent<engine::Animator>();
  anim.states = {engine::AnimatorState{"Hidden"}, engine::AnimatorState{"Shown"}};
  anim.defaultState = "Hidden";
  anim.transitions = {{"Hidden", "show", "Shown"}, {"*", "hide", "Hidden"}};
  auto& board = sign->AddComponent<hud::TipsBoard>();
  sign->SetActive(true);
  auto* mine = me->node().GetComponent<engine::Collider>();
  auto* mates = ally->node().GetComponent<engine::Collider>();
  ASSERT_TRUE(mine && mates);

  board.OnTriggerEnter(*mates);
  EXPECT_TRUE(anim.IsInState("Hidden")) << "a teammate walking in does nothing";
  board.OnTriggerEnter(*mine);
  EXPECT_TRUE(anim.IsInState("Shown"));
  EXPECT_EQ(board.activeRole(), me);
  board.OnTriggerExit(*mates);
  EXPECT_TRUE(anim.IsInState("Shown"));
  board.OnTriggerExit(*mine);
  EXPECT_TRUE(anim.IsInState("Hidden"));
  EXPECT_EQ(board.activeRole(), nullptr);

  // Dying at the sign hides it.
  board.OnTriggerEnter(*mine);
  ASSERT_TRUE(anim.IsInState("Shown"));
  Kill(me);
  EXPECT_TRUE(anim.IsInState("Hidden"));
  EXPECT_EQ(board.activeRole(), nullptr);
}

}  // namespace

namespace {

// The shipped signs: each map level places its tips boards, and one of them, made from its
// template, grows its board while the local role stands at it and folds it when the role leaves.
TEST(ShippedSigns, EveryMapLevelPlacesTipsBoards) {
  for (const char* map : {"Map01", "Map02"}) {
    SCOPED_TRACE(map);
    std::ifstream in(std::string(MC_SOURCE_DIR) + "/data/scenes/Maps/" + map + ".json");
    const nlohmann::json level = nlohmann::json::parse(in, nullptr, false);
    ASSERT_FALSE(level.is_discarded());
    int signs = 0;
    std::function<void(const nlohmann::json&)> walk = [&](const nlohmann::json& n) {
      if (n.value("template", std::string()).starts_with("Decor/TipsBoard")) ++signs;
      for (const auto& c : n.value("children", nlohmann::json::array())) walk(c);
    };
    for (const auto& n : level["nodes"]) walk(n);
    EXPECT_GE(signs, 2);
  }
}

TEST_F(TipsOnRoles, AShippedSignGrowsItsBoardWhileTheLocalRoleStandsAtIt) {
  engine::Context::Scope scope(ctx());
  engine::Node* sign = ctx().Instantiate("Decor/TipsBoardChest", {30, 0, 30});
  ASSERT_TRUE(sign);
  auto* anim = sign->Find("Board")->GetComponent<engine::Animator>();
  auto* figure = sign->Find("Board")->GetComponent<engine::SkeletonAnimation>();
  ASSERT_TRUE(anim && figure);
  auto boardScale = [&] {
    engine::Bone* b = figure->skeleton() ? figure->skeleton()->FindBone("board") : nullptr;
    return b ? b->scaleX : -1.0f;
  };
  w.Step(0.3f);
  EXPECT_TRUE(anim->IsInState("Hidden"));
  EXPECT_FLOAT_EQ(boardScale(), 0);

  ally->node().SetPosition({30, 0, 30});
  w.Step(0.5f);
  EXPECT_TRUE(anim->IsInState("Hidden")) << "a teammate at the sign shows nothing";

  me->node().SetPosition({30.5f, 0, 29.5f});
  w.Step(0.5f);
  EXPECT_TRUE(anim->IsInState("Shown"));
  EXPECT_FLOAT_EQ(boardScale(), 1);

  me->node().SetPosition({10, 0, 10});
  w.Step(0.5f);
  EXPECT_TRUE(anim->IsInState("Hidden"));
  EXPECT_FLOAT_EQ(boardScale(), 0);
}

}  // namespace
