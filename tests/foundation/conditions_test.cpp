// Unlock conditions over the stored statistics, and game values with their conditions.
#include <gtest/gtest.h>

#include "app_support.h"
#include "foundation/app/app_manager.h"
#include "foundation/conditions/app_condition.h"
#include "foundation/conditions/game_value.h"
#include "foundation/config/config_asset.h"
#include "foundation/settings/game_states.h"

using foundation::AppCondition;
using foundation::BoxedValue;
using foundation::CompareableValue;
using foundation::CompareOp;
using foundation::GameCondition;
using foundation::GameValue;
using Stat = AppCondition::Compare::Value;
using VT = GameValue::Type;

namespace {

// Checks that conditions and game values read, compare and write the live statistics, volumes and
// match state of the current context. Each test builds its own Store, which enters a context scope
// and then creates the GameStates and AppManager components. Conditions and values are made
// without a context argument, so they find that state through the open scope. A test sets state
// through gs or app, evaluates, and uses errors() to tell a quiet answer from a logged one. The
// game manager is held but not provided, so a test that needs a running match must provide it
// itself.
struct Store {
  appfakes::TempAppDir dir;
  // Member order matters: ctx takes its options from dir's path, and scope needs a built ctx.
  // Destruction runs in reverse, so the scope closes before ctx goes and the directory outlives
  // both.
  engine::Context ctx{appfakes::Options(dir.data())};
  engine::Context::Scope scope{ctx};
  appfakes::Mixer mixer;
  appfakes::GameManager gm;
  foundation::GameStates* gs = nullptr;
  foundation::AppManager* app = nullptr;
  Store() {
    appfakes::UseSampleData(ctx);
    // The mixer is provided before AppManager is added, so the component can find it from its
    // first moment.
    engine::Provide<foundation::IAudioMixer>(ctx, &mixer);
    gs = &ctx.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
    app = &ctx.CreateNode("AppManager")->AddComponent<foundation::AppManager>();
  }
  // A running total for the whole context, so later expectations include errors provoked earlier
  // in the same test.
  int errors() { return ctx.logger().Count(engine::LogType::Error); }
};

AppCondition::Compare Cmp(Stat s, CompareOp op, int v) { return {s, op, v}; }

}  // namespace

TEST(AppCondition, ComparesStoredStatisticsAndSaysItself) {
  Store s;
  s.gs->SetTotalRound(5);
  s.gs->SetWinCount(1);
  // Robot and player kills are stored apart but compared as a sum: 2 + 3 = 5, so "at most 4" fails
  // and "equal to 5" holds.
  s.gs->SetKillRobotCount(2);
  s.gs->SetKillPlayerCount(3);
  struct Case {
    AppCondition::Compare c;
    bool holds;
    const char* text;
  } cases[] = {
      {Cmp(Stat::TotoalRounds, CompareOp::GreaterOrEqualThan, 5), true, "场次大于等于5"},
      {Cmp(Stat::TotoalRounds, CompareOp::GreaterThan, 5), false, "场次大于5"},
      {Cmp(Stat::TotoalRounds, CompareOp::EqualTo, 5), true, "场次等于5"},
      {Cmp(Stat::TotaolWinRounds, CompareOp::LessThan, 2), true, "吃鸡数小于2"},
      {Cmp(Stat::TotalKillCount, CompareOp::LessOrEqualThan, 4), false, "击杀数小于等于4"},
      {Cmp(Stat::TotalKillCount, CompareOp::EqualTo, 5), true, "击杀数等于5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.c.IsSucceed(), c.holds) << c.text;
    EXPECT_EQ(c.c.ToString(), c.text);
  }
  EXPECT_EQ(s.errors(), 0);

  AppCondition none;
  EXPECT_TRUE(none.IsOk());
  EXPECT_EQ(none.ToString(), "没有条件");
  // An absent list and an empty one both hold, but only the absent one has words of its own; the
  // empty one gives an empty text.
  AppCondition empty;
  empty.compares.emplace();
  EXPECT_TRUE(empty.IsOk());
  EXPECT_EQ(empty.ToString(), "");
  AppCondition two;
  // Every comparison must hold: 5 >= 5 passes, 5 > 5 does not, so the pair fails. The text still
  // lists both, passed or not.
  two.compares = {cases[0].c, cases[1].c};
  EXPECT_FALSE(two.IsOk());
  EXPECT_EQ(two.ToString(), "场次大于等于5， 场次大于5");

  // Numbers outside the tables: logged, neutral words and results.
  AppCondition::Compare bad{static_cast<Stat>(9), static_cast<CompareOp>(7), 0};
  // Two unknown numbers met by two calls give the lower bound of four errors below.
  EXPECT_FALSE(bad.IsSucceed());
  EXPECT_EQ(bad.ToString(), "未知值未知操作0");
  EXPECT_GE(s.errors(), 4);
}

TEST(AppCondition, ReadsFromConfigData) {
  Store s;
  s.gs->SetTotalRound(3);
  AppCondition c;
  foundation::ConfigReader r(s.ctx, "config/Test");
  // Enums are stored as numbers, so renumbering them changes what existing data means. Here 3
  // rounds >= 3 and 0 wins == 0.
  c.Load(engine::Json::parse(R"({"desc": "note", "compares": [{"type": 0, "op": 1, "value": 3}, {"type": 1, "op": 2, "value": 0}]})"), r);
  ASSERT_TRUE(c.compares.has_value());
  ASSERT_EQ(c.compares->size(), 2u);
  EXPECT_TRUE(c.IsOk());
  EXPECT_EQ(c.ToString(), "场次大于等于3， 吃鸡数等于0");
}

TEST(GameValue, ReadsEveryKindWithItsType) {
  Store s;
  s.gs->SetIsTeamMode(true);
  s.gs->OpenChestCount = 4;
  s.gs->SetTotalRound(2);
  s.gs->SetKillRobotCount(1);
  s.gs->SetKillPlayerCount(2);
  // 0.25 is exact in binary, so the table can compare it with plain equality.
  s.app->SetVolumeMUS(0.25f);
  struct Case {
    VT type;
    BoxedValue want;
  } cases[] = {
      {VT::B_IsOfflineMode, false},    {VT::B_IsTeamMode, true},          {VT::B_CanGetReady, false},
      {VT::I_OpenChestCount, 4},       {VT::I_BPRecoverUserCount, 0},     {VT::I_ChangeWeaponCount, 0},
      {VT::I_BuildCapsuleCound, 0},    {VT::I_PickCapsuleCound, 0},       {VT::B_IsFinishTutorial, false},
      {VT::I_TotalRound, 2},           {VT::I_TotalWinRound, 0},          {VT::I_TotalKillCount, 3},
      {VT::B_CanOpenTeamMode, false},  {VT::F_VcaMUSVolume, 0.25f},       {VT::B_IsDevelopMode, false},
  };
  // Boxed values compare by held type as well as content, so an int 0 would not pass for false.
  for (const Case& c : cases) EXPECT_EQ(GameValue{c.type}.Value(), c.want) << static_cast<int>(c.type);
  EXPECT_EQ(foundation::TypeOf(GameValue{VT::F_VcaSFXVolume}.Value()), foundation::ValueType::Float);
  EXPECT_EQ(foundation::TypeOf(GameValue{VT::B_IsDebugBuild}.Value()), foundation::ValueType::Bool);
  EXPECT_EQ(s.errors(), 0);
  EXPECT_EQ(GameValue{static_cast<VT>(40)}.Value(), BoxedValue{0});
  EXPECT_EQ(s.errors(), 1);
}

TEST(GameValue, TimeFromGameStartCountsOnlyInARunningMatch) {
  Store s;
  EXPECT_EQ(GameValue{VT::F_TimeFromGameStart}.Value(), BoxedValue{0.0f});
  engine::Provide<foundation::IGameManager>(s.ctx, &s.gm);
  // Moves the clock to about one second, so a start half a second ago is still a positive time.
  for (int i = 0; i < 50; ++i) s.ctx.Step(0.02f);
  s.gm.startGameTime = s.ctx.time().time - 0.5;
  EXPECT_NEAR(std::get<float>(GameValue{VT::F_TimeFromGameStart}.Value()), 0.5f, 1e-4);
  // The start time stays set; clearing the flag alone brings the result back to zero.
  s.gm.start = false;
  EXPECT_EQ(GameValue{VT::F_TimeFromGameStart}.Value(), BoxedValue{0.0f});
}

TEST(GameValue, WritesOnlyWritableKindsWithTheirType) {
  Store s;
  s.gs->SetTotalRound(2);
  // A read-only kind and a mismatched type are each refused with one logged error, which makes the
  // two counted below.
  EXPECT_FALSE(GameValue{VT::I_TotalRound}.SetValue(7));
  EXPECT_EQ(s.gs->TotalRound(), 2);
  EXPECT_FALSE(GameValue{VT::I_OpenChestCount}.SetValue(true));  // wrong type
  EXPECT_EQ(s.errors(), 2);

  EXPECT_TRUE(GameValue{VT::F_VcaSFXVolume}.SetValue(0.3f));
  EXPECT_FLOAT_EQ(s.app->VolumeSFX(), 0.3f);
  EXPECT_FLOAT_EQ(s.mixer.volumes["vca:/SFX"], 0.3f);
  EXPECT_TRUE(GameValue{VT::B_IsTeamMode}.SetValue(true));
  EXPECT_TRUE(s.gs->IsTeamMode());

  // One slot per type, and the target's type picks which is used: the chest count takes 3, the
  // volume takes 9.5, stored without clamping.
  CompareableValue three{3, true, 9.5f};
  EXPECT_TRUE(GameValue{VT::I_OpenChestCount}.Set(three));
  EXPECT_EQ(s.gs->OpenChestCount, 3);
  EXPECT_TRUE(GameValue{VT::F_VcaVOVolume}.Set(three));
  EXPECT_FLOAT_EQ(s.app->VolumeVO(), 9.5f);
}

TEST(GameCondition, EveryOperatorOnEveryValueType) {
  Store s;
  s.app->SetVolumeMUS(0.25f);
  s.gs->OpenChestCount = 2;
  s.gs->SetIsTeamMode(true);
  // The unused slots often hold values that would flip the answer: a chest count of 2 is >= the
  // int 2, but not >= the float 99.
  struct Case {
    VT type;
    CompareOp op;
    CompareableValue v;
    bool holds;
  } cases[] = {
      {VT::F_VcaMUSVolume, CompareOp::LessThan, {9, true, 0.5f}, true},
      {VT::F_VcaMUSVolume, CompareOp::GreaterThan, {0, false, 0.5f}, false},
      {VT::F_VcaMUSVolume, CompareOp::EqualTo, {0, false, 0.25f}, true},
      {VT::I_OpenChestCount, CompareOp::GreaterOrEqualThan, {2, false, 99}, true},
      {VT::I_OpenChestCount, CompareOp::GreaterThan, {2, false, 0}, false},
      {VT::I_OpenChestCount, CompareOp::LessOrEqualThan, {1, true, 0}, false},
      {VT::B_IsTeamMode, CompareOp::EqualTo, {0, true, 0}, true},
      {VT::B_IsTeamMode, CompareOp::GreaterThan, {1, false, 0}, true},  // false before true
      {VT::B_IsTeamMode, CompareOp::LessThan, {0, true, 0}, false},
  };
  for (const Case& c : cases) {
    GameCondition g;
    g.Op = c.op;
    g.value1.type = c.type;
    g.value2 = c.v;
    EXPECT_EQ(g.IsOk(), c.holds) << static_cast<int>(c.type) << " op " << static_cast<int>(c.op);
  }
  s.gs->SetIsTeamMode(false);
  GameCondition team;
  foundation::ConfigReader r(s.ctx, "config/Test");
  // Only the bool slot is given, which is enough for a bool value. The same loaded condition then
  // follows the state as it changes, since each IsOk reads it afresh.
  team.Load(engine::Json::parse(R"({"op": 2, "value1": {"type": 1}, "value2": {"boolValue": true}})"), r);
  EXPECT_FALSE(team.IsOk());
  s.gs->SetIsTeamMode(true);
  EXPECT_TRUE(team.IsOk());
  EXPECT_EQ(s.errors(), 0);
  // Team mode is still on, so equality would hold; the false comes from the unknown operator,
  // which also logs once.
  team.Op = static_cast<CompareOp>(12);
  EXPECT_FALSE(team.IsOk());
  EXPECT_EQ(s.errors(), 1);
}
