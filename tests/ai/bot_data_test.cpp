// The shipped bot data: the robot tree reads without errors with every task it names, the role
// template carries that tree and the bot switch wired to it, the match scene holds the scheduler,
// and the level config tunes each level; the last poison circle outpaces a medkit's heal; a
// shipped tree taken from another client of the process is the one a client alone reads, and so
// are the shipped configs copied from another client.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ai/role_ai.h"
#include "ai/role_ai_config.h"
#include "ai/tasks/item_tasks.h"
#include "ai/tasks/tutorial_tasks.h"
#include "app/client_app.h"
#include "combat/actions/role_actions.h"
#include "combat/buff/buff_info.h"
#include "combat/skill/skill.h"
#include "engine/bt/tree_asset.h"
#include "engine/core/context.h"
#include "engine/core/load_share.h"
#include "foundation/config/config_asset.h"
#include "match/skin/role_skin_config.h"
#include "tests/support/quiet.h"
#include "tests/support/short_match_data.h"
#include "tests/support/temp_dir.h"
#include "world/build/scene_object_config.h"
#include "world/capsule/capsule_info.h"
#include "world/items/item_config.h"
#include "world/items/pickable_object_info.h"
#include "world/poison/poison_circle_info.h"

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

// The config assets a shipped task holds (tasks of other types hold none).
std::vector<const foundation::ConfigAsset*> AssetsOf(const engine::bt::Task& t) {
  std::vector<const foundation::ConfigAsset*> out;
  auto add = [&](const foundation::ConfigAsset* a) {
    if (a) out.push_back(a);
  };
  if (auto* u = dynamic_cast<const ai::UseItem*>(&t))
    for (auto* i : u->items) add(i);
  if (auto* h = dynamic_cast<const ai::HasItems*>(&t))
    for (auto* i : h->items) add(i);
  if (auto* b = dynamic_cast<const ai::BuildCapsule*>(&t)) add(b->capsuleItem);
  if (auto* c = dynamic_cast<const ai::InventoryCondition*>(&t)) add(c->inventory);
  if (auto* c = dynamic_cast<const ai::ClearInventoryItem*>(&t)) {
    add(c->inventoryInfo);
    add(c->item);
  }
  if (auto* a = dynamic_cast<const ai::TriggleAction*>(&t)) add(a->action);
  return out;
}

// Two clients of one process that share what they load, and one that loads alone.
struct SharingClients {
  std::shared_ptr<engine::LoadShare> share = std::make_shared<engine::LoadShare>();
  engine::Context first{Sharing("first")}, second{Sharing("second")}, alone{testsupport::Quiet("alone")};

  engine::Context::Options Sharing(const char* name) const {
    engine::Context::Options o = testsupport::Quiet(name);
    o.loadShare = share;
    return o;
  }
};

// Every shipped tree, read by a client that takes it from another of its process, is the tree a
// client alone reads: the same tasks of the same types and names, and each task that holds config
// assets holds its own client's (read by each client), never those of the client that read the file first.
TEST(BotData, ShippedTreesTakenFromAnotherClientAreTheTreesAClientAloneReads) {
  SharingClients clients;
  engine::Context &first = clients.first, &second = clients.second, &alone = clients.alone;
  std::vector<std::string> errors;
  for (engine::Context* c : {&first, &second, &alone}) {
    engine::Context::Scope scope(*c);
    app::SetUpGameContext(*c, MC_SOURCE_DIR "/data");
    c->logger().AddHook([&](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error) errors.push_back(m);
    });
  }
  for (const char* name : {"bots/Robot", "tutorial/Tutorial"}) {
    SCOPED_TRACE(name);
    std::shared_ptr<const engine::bt::TreeAsset> trees[3];
    engine::Context* contexts[3] = {&first, &second, &alone};
    for (int i = 0; i < 3; ++i) {
      engine::Context::Scope scope(*contexts[i]);
      trees[i] = contexts[i]->Service<engine::bt::TreeLibrary>().Find(name);
      ASSERT_TRUE(trees[i]);
    }
    const auto& [inFirst, inSecond, inAlone] = trees;
    ASSERT_EQ(inSecond->taskCount(), inAlone->taskCount());
    EXPECT_EQ(inSecond->name(), inAlone->name());
    EXPECT_EQ(inSecond->variables().size(), inAlone->variables().size());
    size_t shared = 0, holding = 0;
    for (size_t i = 0; i < inAlone->taskCount(); ++i) {
      const engine::bt::Task& got = inSecond->task(i);
      const engine::bt::Task& own = inAlone->task(i);
      SCOPED_TRACE(own.typeName() + " " + own.name());
      EXPECT_EQ(typeid(got), typeid(own));
      EXPECT_EQ(got.typeName(), own.typeName());
      EXPECT_EQ(got.name(), own.name());
      if (!inSecond->readHere(i)) ++shared;
      const auto mine = AssetsOf(got), firsts = AssetsOf(inFirst->task(i)), alones = AssetsOf(own);
      ASSERT_EQ(mine.size(), alones.size());
      ASSERT_EQ(mine.size(), firsts.size());
      if (mine.empty()) continue;
      ++holding;
      EXPECT_TRUE(inSecond->readHere(i));
      for (size_t k = 0; k < mine.size(); ++k) {
        EXPECT_NE(mine[k], firsts[k]) << "the first client's asset";
        EXPECT_EQ(mine[k]->assetName(), alones[k]->assetName());
      }
    }
    EXPECT_GT(holding, 0u);
    EXPECT_GT(shared, inAlone->taskCount() / 2) << "most tasks read only their file";
    for (size_t v = 0; v < inAlone->variables().size(); ++v) {
      const engine::bt::Variable& got = *inSecond->variables()[v];
      const engine::bt::Variable& own = *inAlone->variables()[v];
      EXPECT_EQ(got.name(), own.name());
      EXPECT_EQ(typeid(got), typeid(own));
    }
  }
  EXPECT_EQ(errors, std::vector<std::string>{});
}

// The shipped level tuning, resource, item and skin configs that a client copies from another of
// its process are those a client alone reads, and a record one client changes stays its own.
TEST(BotData, ShippedConfigsCopiedFromAnotherClientAreThoseAClientAloneReads) {
  SharingClients clients;
  engine::Context &first = clients.first, &second = clients.second, &alone = clients.alone;
  engine::Context* contexts[3] = {&first, &second, &alone};
  const ai::RoleAIConfig* levels[3];
  const world::SceneObjectConfig* res[3];
  const world::ItemConfig* items[3];
  const match::RoleSkinConfig* skins[3];
  for (int i = 0; i < 3; ++i) {
    engine::Context& c = *contexts[i];
    engine::Context::Scope scope(c);
    app::SetUpGameContext(c, MC_SOURCE_DIR "/data");
    auto& cat = c.Service<foundation::ConfigAssets>();
    levels[i] = cat.Find<ai::RoleAIConfig>("config/RoleAIConfig");
    res[i] = cat.Find<world::SceneObjectConfig>("config/SceneObjectConfig");
    items[i] = cat.Find<world::ItemConfig>("config/ItemConfig");
    skins[i] = cat.Find<match::RoleSkinConfig>("config/RoleSkinConfig");
    ASSERT_TRUE(levels[i] && res[i] && items[i] && skins[i]);
    EXPECT_EQ(c.logger().Count(engine::LogType::Error), 0);
  }
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "first" : "second");
    ASSERT_EQ(levels[i]->datas.size(), levels[2]->datas.size());
    for (size_t d = 0; d < levels[2]->datas.size(); ++d) {
      const ai::RoleAIData& got = *levels[i]->datas[d];
      const ai::RoleAIData& own = *levels[2]->datas[d];
      EXPECT_EQ(got.level, own.level);
      EXPECT_EQ(got.title, own.title);
      EXPECT_EQ(got.moveInterval, own.moveInterval);
      EXPECT_EQ(got.shootType, own.shootType);
      EXPECT_EQ(got.capsuleLayouts, own.capsuleLayouts);
      EXPECT_EQ(levels[i]->Get(own.level), levels[i]->datas[d].get()) << "its own records, mapped";
    }
    for (auto type : {world::BuildResType::Brick, world::BuildResType::Wood, world::BuildResType::Seed}) {
      EXPECT_EQ(res[i]->GetMaxResCount(type), res[2]->GetMaxResCount(type));
      EXPECT_EQ(res[i]->GetBuildResTemplate(type), res[2]->GetBuildResTemplate(type));
    }
    EXPECT_EQ(res[i]->resCountSprites, res[2]->resCountSprites);
    for (int q = 0; q < 4; ++q)
      EXPECT_EQ(items[i]->qualityColors[static_cast<size_t>(q)], items[2]->qualityColors[static_cast<size_t>(q)]);
    EXPECT_EQ(items[i]->joystickIcon, items[2]->joystickIcon);
    ASSERT_EQ(skins[i]->slots.size(), skins[2]->slots.size());
    for (size_t s = 0; s < skins[2]->slots.size(); ++s) {
      EXPECT_EQ(skins[i]->slots[s].skinName, skins[2]->slots[s].skinName);
      EXPECT_EQ(skins[i]->slots[s].skeletalSkinName, skins[2]->slots[s].skeletalSkinName);
      EXPECT_EQ(skins[i]->slots[s].condition.desc, skins[2]->slots[s].condition.desc);
      EXPECT_EQ(skins[i]->slots[s].condition.compares.has_value(), skins[2]->slots[s].condition.compares.has_value());
    }
  }
  ASSERT_FALSE(levels[0]->datas.empty());
  EXPECT_NE(levels[1]->datas[0].get(), levels[0]->datas[0].get());
  levels[1]->datas[0]->title = "changed";
  EXPECT_EQ(levels[0]->datas[0]->title, levels[2]->datas[0]->title);
  engine::Context third(clients.Sharing("third"));
  engine::Context::Scope scope(third);
  app::SetUpGameContext(third, MC_SOURCE_DIR "/data");
  const auto& thirds = third.Service<foundation::ConfigAssets>().Get<ai::RoleAIConfig>("config/RoleAIConfig");
  ASSERT_FALSE(thirds.datas.empty());
  EXPECT_EQ(thirds.datas[0]->title, levels[2]->datas[0]->title);
}

// A match ends only when healing cannot outlast the last circle: its poison takes more a second
// than a medkit gives back, and its circle stays above radius 0, so the poison check goes on and
// gives the poison again to whoever lost it; a medkit is refused while the last one still heals.
// Both the shipped data and the short match's, which every unattended match plays.
TEST(BotData, TheLastCircleOutpacesAMedkitAndNeverStopsPoisoning) {
  testsupport::TempDir dir("mc-bot-data");
  for (const std::string& data : {std::string(MC_SOURCE_DIR "/data"), testsupport::ShortMatchData(dir.path).string()}) {
    SCOPED_TRACE(data);
    engine::Context ctx(testsupport::Quiet("bots"));
    engine::Context::Scope scope(ctx);
    app::SetUpGameContext(ctx, data);
    auto& assets = ctx.Service<foundation::ConfigAssets>();
    const auto* medkit = assets.Find<world::ItemInfo>("config/pickables/Medkit");
    ASSERT_TRUE(medkit && medkit->skill && !medkit->skill->actions.empty());
    const auto* drink = dynamic_cast<const combat::AddBuffActionInfo*>(medkit->skill->actions[0]);
    ASSERT_TRUE(drink);
    const auto* heal = dynamic_cast<const combat::ResBuffInfo*>(drink->buffInfo);
    ASSERT_TRUE(heal);
    const float healPerSecond = heal->resDeltaValue / heal->triggerInterval;
    EXPECT_GT(healPerSecond, 0);
    EXPECT_GE(medkit->skill->cd, medkit->skill->readingTime + heal->duration) << "a medkit while one heals";
    for (const char* map : {"config/poison/Map01", "config/poison/Map02"}) {
      SCOPED_TRACE(map);
      const auto* table = assets.Find<world::PoisonCircleInfo>(map);
      ASSERT_TRUE(table && !table->decreseInfos.empty());
      const auto& last = table->decreseInfos.back();
      EXPECT_GT(last.ratio, 0) << "a check that stops at radius 0 leaves whoever outlasted the poison safe";
      EXPECT_LT(last.ratio, 0.01f) << "nobody can stand in the last circle";
      const auto* poison = dynamic_cast<const combat::ResBuffInfo*>(last.buff);
      ASSERT_TRUE(poison);
      EXPECT_EQ(poison->type, combat::ResBuffInfo::ResType::HP);
      EXPECT_GE(-poison->resDeltaValue / poison->triggerInterval, 2 * healPerSecond);
    }
  }
}

}  // namespace
