// The shipped bot data: the robot tree reads without errors with every task it names, the role
// template carries that tree and the bot switch wired to it, the match scene holds the scheduler,
// and the level config tunes each level.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "ai/role_ai.h"
#include "ai/tasks/item_tasks.h"
#include "app/client_app.h"
#include "combat/actions/role_actions.h"
#include "combat/skill/skill.h"
#include "engine/bt/tree_asset.h"
#include "engine/core/context.h"
#include "foundation/config/config_asset.h"
#include "tests/support/quiet.h"
#include "world/capsule/capsule_info.h"
#include "world/items/pickable_object_info.h"

namespace {

engine::Json ReadJson(const std::string& path) {
  std::ifstream in(path);
  return engine::Json::parse(in, nullptr, false);
}

const engine::Json* Component(const engine::Json& node, const std::string& type) {
  for (const auto& c : node["components"])
    if (c.value("type", "") == type) return &c;
  return nullptr;
}

TEST(BotData, TheShippedRobotTreeTemplateSceneAndLevelsFitTogether) {
  engine::Context ctx(testsupport::Quiet("bots"));
  engine::Context::Scope scope(ctx);
  app::SetUpGameContext(ctx, MC_SOURCE_DIR "/data");
  std::vector<std::string> errors;
  ctx.logger().AddHook([&](const std::string& m, const std::string&, engine::LogType t) {
    if (t == engine::LogType::Error) errors.push_back(m);
  });
  auto tree = ctx.Service<engine::bt::TreeLibrary>().Find("bots/Robot");
  ASSERT_TRUE(tree);
  EXPECT_GT(tree->taskCount(), 20u);
  EXPECT_EQ(errors, std::vector<std::string>{});

  const engine::Json role = ReadJson(MC_SOURCE_DIR "/data/templates/Role.json");
  const engine::Json* bt = Component(role, "BehaviourTree");
  ASSERT_TRUE(bt);
  EXPECT_EQ(bt->value("tree", ""), "bots/Robot");
  EXPECT_FALSE(bt->value("enabled", true)) << "off until the bot runs";
  const engine::Json* bot = Component(role, "RoleAI");
  ASSERT_TRUE(bot);
  EXPECT_EQ((*bot)["behaviorTree"].value("type", ""), "BehaviourTree");

  // The template's role, built: its switch holds the tree and perception of its own node.
  engine::Node* made = ctx.Instantiate("Role");
  ASSERT_TRUE(made);
  auto* ai = made->GetComponent<ai::RoleAI>();
  ASSERT_TRUE(ai);
  EXPECT_EQ(ai->behaviorTree.get(), made->GetComponent<engine::bt::BehaviourTree>());
  EXPECT_EQ(ai->aIEnv.get(), made->GetComponent<ai::RoleAIEnv>());
  ASSERT_TRUE(ai->behaviorTree);
  EXPECT_TRUE(ai->behaviorTree->built());
  EXPECT_FALSE(ai->behaviorTree->enabled());

  const engine::Json scene = ReadJson(MC_SOURCE_DIR "/data/scenes/WaitingRoom.json");
  bool scheduler = false;
  for (const auto& n : scene["nodes"][0]["children"])
    if (n.contains("components") && Component(n, "AIManager")) scheduler = true;
  EXPECT_TRUE(scheduler) << "the match scene places the bot scheduler";

  const auto& config = ctx.Service<foundation::ConfigAssets>().Get<ai::RoleAIConfig>("config/RoleAIConfig");
  for (int l = 0; l < 4; ++l) ASSERT_TRUE(config.Get(static_cast<ai::RoleAILevel>(l)));
  EXPECT_EQ(config.Get(ai::RoleAILevel::Level1)->shootType, ai::RoleAIShootType::Random);
  EXPECT_EQ(config.Get(ai::RoleAILevel::Level4)->shootType, ai::RoleAIShootType::Predict);
  EXPECT_LT(config.Get(ai::RoleAILevel::Level4)->moveInterval, config.Get(ai::RoleAILevel::Level1)->moveInterval);

  // Items and capsules: each level furnishes after its own layout, the tree drinks medkits (which
  // heal) and furnishes through the node its test names.
  for (int l = 0; l < 4; ++l) {
    const ai::RoleAIData* d = config.Get(static_cast<ai::RoleAILevel>(l));
    ASSERT_EQ(d->capsuleLayouts.size(), 1u) << l;
    EXPECT_EQ(d->capsuleLayouts[0], "config/capsules/PredefinedLevel" + std::to_string(l + 1));
    EXPECT_TRUE(ctx.Service<foundation::ConfigAssets>().Find<world::PredefinedCapsuleInfo>(d->capsuleLayouts[0]));
  }
  EXPECT_TRUE(dynamic_cast<ai::CustomizeCapsule*>(ai->behaviorTree->FindTask("furnish")));
  auto* drink = dynamic_cast<ai::UseItem*>(ai->behaviorTree->FindTask("drinkMedkit"));
  ASSERT_TRUE(drink);
  ASSERT_EQ(drink->items.size(), 1u);
  ASSERT_TRUE(drink->items[0]->skill);
  ASSERT_FALSE(drink->items[0]->skill->actions.empty());
  EXPECT_TRUE(dynamic_cast<const combat::AddBuffActionInfo*>(drink->items[0]->skill->actions[0]));
  EXPECT_EQ(errors, std::vector<std::string>{});
}

}  // namespace
