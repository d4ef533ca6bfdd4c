// The bots' "role" variable kind: set by code, read by tasks, none once the role is gone.
#include <gtest/gtest.h>

#include "ai/bt_variables.h"
#include "ai/role_ai.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/bt/tree_asset.h"
#include "tests/support/quiet.h"

TEST(BotTreeVariables, ARoleVariableHoldsARoleWeakly) {
  engine::Context ctx(testsupport::Quiet());
  engine::Context::Scope scope(ctx);
  ai::InstallAIServices(ctx);
  auto asset = engine::bt::TreeAsset::Parse(ctx, engine::Json::parse(R"({
    "variables": [ { "name": "target", "type": "role" } ],
    "root": { "type": "Wait", "seconds": 1 } })"), "trees/bot.json");
  ASSERT_NE(asset, nullptr);
  auto& tree = ctx.CreateNode("Bot")->AddComponent<engine::bt::BehaviourTree>();
  ASSERT_TRUE(tree.Build(asset));

  auto& role = ctx.CreateNode("Enemy")->AddComponent<match::Role>();
  EXPECT_TRUE(tree.SetVariable("target", engine::Ref<match::Role>(&role)));
  const auto* held = tree.GetVariable<engine::Ref<match::Role>>("target");
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(held->get(), &role);
  ctx.Destroy(&role.node());
  ctx.Step(0.02f);
  EXPECT_EQ(tree.GetVariable<engine::Ref<match::Role>>("target")->get(), nullptr);
  // A value in data is reported for a kind that code sets.
  const int before = ctx.logger().Count(engine::LogType::Error);
  engine::bt::TreeAsset::Parse(ctx, engine::Json::parse(R"({
    "variables": [ { "name": "target", "type": "role", "value": 3 } ],
    "root": { "type": "Wait", "seconds": 1 } })"), "trees/bad.json");
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), before + 1);
}
