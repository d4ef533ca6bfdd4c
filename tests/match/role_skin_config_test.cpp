// The skin table: unlocks by the stored statistics, the unlock hints and the random draws.
#include <gtest/gtest.h>

#include <set>

#include "engine/core/context.h"
#include "foundation/config/data_root.h"
#include "foundation/settings/game_states.h"
#include "match/skin/role_skin_config.h"

namespace {

// Members are built in declaration order: the context, then the scope that makes it current, then
// the body, which sets the data root before GameStates is added. Teardown runs in reverse, so the
// scope ends while its context still exists.
struct Fixture {
  engine::Context ctx{[] {
    engine::Context::Options o;
    o.consoleLog = false;
    return o;
  }()};
  engine::Context::Scope scope{ctx};
  foundation::GameStates* gs = nullptr;
  Fixture() {
    foundation::SetDesignerDataRoot(ctx, MC_SOURCE_DIR "/data");
    gs = &ctx.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
  }
  const match::RoleSkinConfig& skins() { return gs->skinConfig(); }
};

}  // namespace

TEST(RoleSkinConfig, UnlocksFollowTheStoredStatistics) {
  Fixture f;
  EXPECT_TRUE(f.skins().IsSkinEnable(0));
  EXPECT_FALSE(f.skins().IsSkinEnable(1));
  EXPECT_EQ(f.skins().GetConditionText(1), "进行3局游戏 (0/3)");
  EXPECT_EQ(f.skins().GetConditionText(0), "");
  // A set folds repeated draws, so twenty draws with only slot 0 unlocked must leave the single
  // name Player01.
  std::set<std::string> drawn;
  for (int i = 0; i < 20; ++i) drawn.insert(f.skins().RandomOkSkinName());
  EXPECT_EQ(drawn, std::set<std::string>{"Player01"});

  f.gs->SetTotalRound(3);
  f.gs->SetWinCount(1);
  EXPECT_TRUE(f.skins().CanApplySkin("Player02"));
  EXPECT_EQ(f.skins().GetConditionText(2), "赢得1场比赛 (1/1)");
  // The set still holds Player01, so these draws must add exactly the two newly unlocked names. At
  // equal odds, the chance of missing a given one in 60 draws is (2/3)^60, which is negligible.
  for (int i = 0; i < 60; ++i) drawn.insert(f.skins().RandomOkSkinName());
  EXPECT_EQ(drawn.size(), 3u);
  EXPECT_TRUE(f.skins().IsSelect(0));
  EXPECT_EQ(f.skins().GetSkeletalSkinName("Player03"), "green");
  EXPECT_EQ(f.ctx.logger().Count(engine::LogType::Error), 0) << f.ctx.logger().Last();
}

TEST(RoleSkinConfig, UnknownNamesAndIndexesAreNeutral) {
  Fixture f;
  EXPECT_FALSE(f.skins().CanApplySkin("Nobody"));
  EXPECT_EQ(f.skins().GetSelectButtonSprite("Nobody"), "");
  // Checked before the next lookup, which could log a message of its own over this one.
  EXPECT_NE(f.ctx.logger().Last().find("Can not find skinName Nobody"), std::string::npos);
  EXPECT_EQ(f.skins().GetCapsuleBackgroundSprite("Nobody"), "");
  EXPECT_EQ(f.skins().GetSelectSkinButtonSprite(7), "");
  EXPECT_FALSE(f.skins().IsSkinEnable(-1));

  match::RoleSkinConfig locked;
  locked.slots.push_back({.skinName = "A"});
  // No rounds are stored here, so "more than 100" keeps the only slot locked. The draw then falls
  // back to that slot and logs it.
  locked.slots[0].condition.compares = {{foundation::AppCondition::Compare::Value::TotoalRounds, foundation::CompareOp::GreaterThan, 100}};
  EXPECT_EQ(locked.RandomOkSkinName(), "A");
  EXPECT_EQ(f.ctx.logger().Last(), "No ok skin found");
  // With no slots there is nothing to fall back to, so both draws give an empty name.
  match::RoleSkinConfig empty;
  EXPECT_EQ(empty.RandomOkSkinName(), "");
  EXPECT_EQ(empty.RandomSkinName(), "");
}

TEST(RoleSkinConfig, ARandomSkinOutsideAnyContextIsTheFirst) {
  match::RoleSkinConfig two;
  two.slots.push_back({.skinName = "A"});
  two.slots.push_back({.skinName = "B"});
  // A context left current would let the draws vary, so the test stops here rather than pass by
  // luck.
  ASSERT_EQ(engine::Context::Current(), nullptr);
  EXPECT_EQ(two.RandomSkinName(), "A");
  EXPECT_EQ(two.RandomOkSkinName(), "A");
}
