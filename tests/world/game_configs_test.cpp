// The settings store holds the configs of the game library, read from the shipped data.
#include <gtest/gtest.h>

#include "ai/role_ai_config.h"
#include "combat/weapon/weapon_info.h"
#include "engine/core/context.h"
#include "foundation/config/data_root.h"
#include "foundation/entity/entity.h"
#include "foundation/settings/game_states.h"
#include "match/skin/role_skin_config.h"
#include "world/pickables/pickable_object.h"
#include "world/build/scene_object_config.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/item_config.h"
#include "world/register_world.h"

namespace {

// Only console output is switched off. The logger still counts, and the tests read its Count and
// Last.
engine::Context::Options Quiet() {
  engine::Context::Options o;
  o.consoleLog = false;
  return o;
}

}  // namespace

TEST(GameConfigs, TheSettingsStoreLoadsTheShippedWorldItemBotAndSkinConfigs) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  foundation::SetDesignerDataRoot(ctx, MC_SOURCE_DIR "/data");
  auto& gs = ctx.CreateNode("GameStates")->AddComponent<foundation::GameStates>();

  const ai::RoleAIData* level2 = gs.aiConfig().Get(ai::RoleAILevel::Level2);
  ASSERT_NE(level2, nullptr);
  EXPECT_EQ(level2->title, "普通电脑");
  // Compares addresses, so repeated calls must hand out the same object and not a fresh copy each
  // time.
  EXPECT_EQ(&gs.aiConfig(), &gs.aiConfig());

  EXPECT_EQ(gs.itemConfig().allyColor.g, 1.0f);
  EXPECT_NE(gs.itemConfig().GetQualityColor(world::ItemQuality::Level0).r, gs.itemConfig().GetQualityColor(world::ItemQuality::Level2).r);

  const auto* seeds = gs.sceneObjectConfig().Get(world::BuildResType::Seed);
  ASSERT_NE(seeds, nullptr);
  EXPECT_EQ(seeds->maxCount, 30);
  // A picture for every count a pickable may show, 0 to 10.
  EXPECT_EQ(gs.sceneObjectConfig().GetSpriteByResCount(2), "res/count2");
  // Asking through the constant ties the limit to the data: a MaxDropCount other than 10 would no
  // longer give count10 and would fail here.
  EXPECT_EQ(gs.sceneObjectConfig().GetSpriteByResCount(world::PickableObject::MaxDropCount), "res/count10");

  ASSERT_NE(gs.skinConfig().GetSlot(foundation::GameStates::DefalutSkinName), nullptr);
  // A missing file yields defaults and logs an error, as the next test shows, so a value check
  // alone could pass on defaults. Zero errors rules that out.
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), 0) << ctx.logger().Last();
}

TEST(GameConfigs, MissingFilesGiveDefaultsAndAnOutOfRangeQualityIsNeutral) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  foundation::SetDesignerDataRoot(ctx, MC_SOURCE_DIR "/data");
  auto& gs = ctx.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
  // Must be set before the first itemConfig() call below, so that the load goes to the missing
  // name.
  gs.itemConfigPath = "config/NoSuchItemConfig";
  EXPECT_EQ(gs.itemConfig().enemyColor.r, 1.0f);
  // The cast makes a quality outside the enum's levels; the lookup must still return a colour,
  // with green at 1.
  EXPECT_EQ(gs.itemConfig().GetQualityColor(static_cast<world::ItemQuality>(7)).g, 1.0f);
  EXPECT_GE(ctx.logger().Count(engine::LogType::Error), 1);
}

TEST(GameConfigs, AnEntityGivesItsInventoryManagerTyped) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  engine::Node* n = ctx.CreateNode("Role");
  auto& inv = n->AddComponent<world::InventoryManager>();
  auto& e = n->AddComponent<foundation::Entity>();
  world::InventoryManager* typed = e.InventoryManager();
  EXPECT_EQ(typed, &inv);
  // The step after Destroy lets the removal take effect. The entity must then answer null and not
  // keep a pointer to the dead component.
  ctx.Destroy(&inv);
  ctx.Step(0.02f);
  EXPECT_EQ(e.InventoryManager(), nullptr);
}

TEST(GameConfigs, TheItemConfigInstanceIsTheLastLoadedAndColoursWeaponsByQuality) {
  engine::Context ctx(Quiet());
  engine::Context::Scope scope(ctx);
  foundation::SetDesignerDataRoot(ctx, MC_SOURCE_DIR "/data");
  world::RegisterWorldKinds(ctx);
  combat::WeaponInfo gun;
  gun.quality = world::ItemQuality::Level3;
  // Has to run before the GameStates node exists, because from then on Instance() answers with
  // that store's config.
  EXPECT_EQ(world::ItemConfig::Instance(), nullptr) << "no config and no settings store";
  EXPECT_EQ(gun.QualityColor().r, 1.0f) << "white without a config";

  // The settings store's config serves until another one loads.
  auto& gs = ctx.CreateNode("GameStates")->AddComponent<foundation::GameStates>();
  EXPECT_EQ(world::ItemConfig::Instance(), &gs.itemConfig());
  EXPECT_EQ(gun.QualityColor().r, gs.itemConfig().GetQualityColor(world::ItemQuality::Level3).r);

  auto other = std::make_unique<world::ItemConfig>();
  // Level3 reads entry 2, so the gun's blue turns 0.75 once this config is the current one.
  other->qualityColors[2] = engine::Color{0.25f, 0.5f, 0.75f, 1};
  // The move hands ownership to the asset store, so the test goes on with the returned reference.
  // Adding counts as loading, which makes this config the instance in place of the settings
  // store's.
  const world::ItemConfig& added = ctx.Service<foundation::ConfigAssets>().Add("test/OtherItemConfig", std::move(other));
  EXPECT_EQ(world::ItemConfig::Instance(), &added);
  EXPECT_EQ(gun.QualityColor().b, 0.75f);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), 0) << ctx.logger().Last();
}
