/*
 * Checks that pulling a battle record logs an error until the inventory manager is marked as self,
 * and that the component can be found by its interface type.
 */
#include <gtest/gtest.h>

#include "engine/core/context.h"
#include "foundation/settings/end_battle_record.h"
#include "world/inventory/inventory_manager.h"

TEST(InventoryManager, PullRecordOnlyForTheLocalPlayersRole) {
  engine::Context::Options o;
  o.consoleLog = false;
  engine::Context ctx(o);
  engine::Context::Scope scope(ctx);
  auto& inv = ctx.CreateNode("Role")->AddComponent<world::InventoryManager>();
  foundation::EndBattleRecord record;
  inv.PullRecord(record);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), 1);
  EXPECT_NE(ctx.logger().Last().find("InventoryManager PullRecord can only to self gameObject"), std::string::npos);
  inv.MakeSelf();
  inv.PullRecord(record);
  // The count is cumulative: still 1 from the refused pull, so this one logged nothing.
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), 1);
  foundation::IInventoryManager* asContract = ctx.FindNode("Role")->GetComponent<foundation::IInventoryManager>();
  EXPECT_EQ(asContract, &inv);
}
