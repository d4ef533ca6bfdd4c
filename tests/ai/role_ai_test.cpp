// Bot levels, the level config, the bot switch and the schedule's bookkeeping.
#include <gtest/gtest.h>

#include <set>

#include "ai/role_ai.h"
#include "backend/matching.h"
#include "foundation/config/config_asset.h"
#include "foundation/config/data_root.h"
#include "foundation/settings/game_states.h"

namespace {

// Only the console output is switched off. The logger still records, which the tests below rely on
// when they read Last() and Count().
engine::Context::Options Quiet() {
  engine::Context::Options o;
  o.consoleLog = false;
  return o;
}

TEST(RoleAI, RandomLevelCoversTheFourLevelsOnly) {
  engine::Context ctx(Quiet());
  std::set<int> seen;
  // If the four levels are about equally likely, the chance that one never turns up in 400 draws
  // is around 4 × 0.75^400, so the size check does not fail by bad luck.
  for (int i = 0; i < 400; ++i) {
    int l = static_cast<int>(ai::RoleAI::RandomAILevel(ctx));
    ASSERT_GE(l, 0);
    ASSERT_LE(l, 3);
    seen.insert(l);
  }
  EXPECT_EQ(seen.size(), 4u);
  // Installed for the offline roster: the same draw as the fallback, from the same generator.
  engine::Context a(Quiet()), b(Quiet());
  // Only a gets the services, while b stays on the fallback. Comparing 20 draws in turn also
  // catches a path that takes an extra number from the generator, because every later draw would
  // then shift.
  ai::InstallAIServices(a);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(backend::RandomAILevel(a), backend::RandomAILevel(b));
}

TEST(RoleAI, ConfigMapsLevelsAndReportsMissingOnes) {
  engine::Context ctx(Quiet());
  // Get takes no context, yet its message is expected in ctx's logger, so ctx has to be the
  // current context here.
  engine::Context::Scope scope(ctx);
  ai::RoleAIConfig config;
  auto a = std::make_shared<ai::RoleAIData>();
  a->level = ai::RoleAILevel::Level1;
  a->title = "A";
  auto b = std::make_shared<ai::RoleAIData>();
  b->level = ai::RoleAILevel::Level1;
  b->title = "B";
  config.Add(a);
  config.Add(b);
  ASSERT_NE(config.Get(ai::RoleAILevel::Level1), nullptr);
  EXPECT_EQ(config.Get(ai::RoleAILevel::Level1)->title, "B");  // the later record wins
  EXPECT_EQ(config.Get(ai::RoleAILevel::Level3), nullptr);
  // Last() holds just the newest message, so this check has to follow the failed Get directly.
  EXPECT_EQ(ctx.logger().Last(), "找不到AI等级为Level3的配置,是否漏配了?");
  EXPECT_EQ(ai::RoleAIData().title, "普通电脑");
  EXPECT_EQ(ai::RoleAIData().level, ai::RoleAILevel::Level2);
}

TEST(RoleAI, RunAndStopFollowTheSchedule) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  auto& manager = ctx.CreateNode("AI")->AddComponent<ai::AIManager>();
  engine::Node* role = ctx.CreateNode("Role");
  auto& tree = role->AddComponent<engine::bt::BehaviourTree>();
  // Starting from a disabled tree makes the later enabled() check prove that Run switched it on.
  tree.SetEnabled(false);
  auto& bot = role->AddComponent<ai::RoleAI>();
  bot.behaviorTree = &tree;

  bot.Run();
  bot.Run();  // already running: nothing
  EXPECT_TRUE(bot.IsRunning());
  EXPECT_TRUE(tree.enabled());
  ctx.Step(0.02f);
  EXPECT_EQ(manager.ScheduledCount(), 1u);
  // This zero is the baseline for the final count: with exactly one assert at the end, Stop's own
  // removal cannot have raised one.
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Assert), 0);

  bot.Stop();
  EXPECT_FALSE(tree.enabled());
  ctx.Step(0.02f);
  EXPECT_EQ(manager.ScheduledCount(), 0u);

  // Removing a tree that is not scheduled is reported.
  manager.Remove(&tree);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Assert), 1);
}

TEST(RoleAI, EnvTakesTheLevelsRecord) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  ai::RoleAIConfig config;
  auto d = std::make_shared<ai::RoleAIData>();
  d->level = ai::RoleAILevel::Level4;
  config.Add(d);
  auto& env = ctx.CreateNode("Role")->AddComponent<ai::RoleAIEnv>();
  env.config = &config;
  // -1 is no level, so a later 3, the zero-based value of Level4, proves that the subscriber was
  // called.
  int raised = -1;
  env.LevelSetted.Subscribe([&](ai::RoleAILevel l) { raised = static_cast<int>(l); });
  env.SetLevel(ai::RoleAILevel::Level4);
  // The env points at the config's own record instead of holding a copy, so the config must
  // outlive its use.
  EXPECT_EQ(env.AIData, d.get());
  EXPECT_EQ(raised, 3);
  EXPECT_EQ(env.capsuleLayout, "") << "a level without layouts chooses none";
  // A level without a record keeps the data the bot had, after the config's one error.
  env.SetLevel(ai::RoleAILevel::Level1);
  EXPECT_EQ(env.AIData, d.get());
  EXPECT_EQ(ctx.logger().Last(), "找不到AI等级为Level1的配置,是否漏配了?");
}

TEST(RoleAI, EnvReadsTheStoredConfigAndDrawsALayoutOfItsLevel) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  auto& gs = ctx.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
  // env.config stays unset in this test, so the record must arrive through GameStates by this
  // path, the same string the config is stored under below.
  gs.aiConfigPath = "config/TestAIConfig";
  auto config = std::make_unique<ai::RoleAIConfig>();
  for (int l = 0; l < 4; ++l) {
    auto d = std::make_shared<ai::RoleAIData>();
    d->level = static_cast<ai::RoleAILevel>(l);
    // Index 2 is Level3, which makes it the one level with layouts to draw from.
    if (l == 2) d->capsuleLayouts = {"ring", "wall", "cross"};
    config->Add(d);
  }
  const ai::RoleAIConfig& stored = ctx.Service<foundation::ConfigAssets>().Add("config/TestAIConfig", std::move(config));

  auto& env = ctx.CreateNode("Role")->AddComponent<ai::RoleAIEnv>();
  std::set<std::string> seen;
  // With three equally likely layouts, 60 draws miss one of them less than once in a billion runs.
  for (int i = 0; i < 60; ++i) {
    env.SetLevel(ai::RoleAILevel::Level3);
    ASSERT_EQ(env.AIData, stored.Get(ai::RoleAILevel::Level3));
    seen.insert(env.capsuleLayout);
  }
  EXPECT_EQ(seen, (std::set<std::string>{"ring", "wall", "cross"}));
  env.SetLevel(ai::RoleAILevel::Level1);
  EXPECT_EQ(env.AIData, stored.Get(ai::RoleAILevel::Level1));
  // The env still held one of the three layouts before this switch, so a level without layouts
  // must clear the old choice.
  EXPECT_EQ(env.capsuleLayout, "");

  // The shipped config loads through the store with one record per level.
  engine::Context other(Quiet());
  engine::Context::Scope otherScope(other);
  foundation::SetDesignerDataRoot(other, std::string(MC_SOURCE_DIR) + "/data");
  auto& otherStates = other.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
  for (int l = 0; l < 4; ++l) EXPECT_NE(otherStates.aiConfig().Get(static_cast<ai::RoleAILevel>(l)), nullptr);
}

}  // namespace
