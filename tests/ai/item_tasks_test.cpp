// The bots' item and capsule tasks on a small world (one client, an open field, a fixed camera):
// using an item and the ways a use ends, the tests on items, inventories, resources and the
// capsule, and the reports of bad tree data.
#include <gtest/gtest.h>

#include <string>

#include "ai/tasks/item_tasks.h"
#include "combat/skill/skill.h"
#include "engine/core/log.h"
#include "foundation/config/config_asset.h"
#include "foundation/helpers/helper.h"
#include "match/role/role_health.h"
#include "tests/ai/bot_world.h"
#include "world/capsule/capsule_manager.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/resources/build_res_manager.h"

namespace {

using bottest::BotWorld;
using engine::Json;
using engine::LogType;
using engine::Vector3;
using engine::bt::Status;

// Each test starts from a Hurt world, in which a bot with 30 health holds two medkits that are
// ready for use. It then ticks trees on that bot, or calls the item helpers directly, and compares
// the status with what was left behind: the number of items, the last message, and the errors
// counted since a reading taken beforehand. This path serves both the trees' JSON and the asset
// lookup, so the task and the test mean the same item.
constexpr const char* kMedkit = "config/pickables/Medkit";

// The pointers are borrowed: the role, the item's asset and the inventory belong to the world in
// b. The constructor's order matters, since the cool-down is read from the medkit and the
// inventory is reached through the bot.
struct Hurt {
  BotWorld b;
  match::Role* bot = nullptr;
  const world::ItemInfo* medkit = nullptr;
  world::Inventory* items = nullptr;
  Hurt() {
    bot = b.Role({20, 0, 20}, 1);
    // The ASSERT macros return from their function with a value and cannot be used in a
    // constructor, hence EXPECT.
    EXPECT_TRUE(bot);
    medkit = Asset<world::ItemInfo>(kMedkit);
    // Without this wait the medkit's skill would still be cooling down in the first use of a test.
    b.Step(MedkitCooldown() + 0.5f);  // a new skill counts its cool-down from the clock's start
    items = bot->inventoryManager()->GetInventory(medkit);
    engine::Context::Scope scope(b.ctx());
    // Two, so that after one successful use there is still one to count and to offer to the
    // failing cases.
    EXPECT_TRUE(items->TryAdd(medkit, 2));
    // No role is named as the source; full health of 100 drops to 30, which leaves room for the
    // healing to show.
    bot->health()->TakeDamage(nullptr, 70);
  }
  template <class T>
  const T* Asset(const char* path) {
    return b.ctx().Service<foundation::ConfigAssets>().Find<T>(path);
  }
  int Errors() { return b.ctx().logger().Count(LogType::Error); }
  // Gives 0 for an item that is missing or has no skill, so it can be added to a wait without a
  // check.
  float MedkitCooldown() const { return medkit && medkit->skill ? medkit->skill->cd : 0; }
};

TEST(ItemTasks, UseItemDrinksAMedkitAndTheWaysItFails) {
  Hurt h;
  ASSERT_EQ(h.bot->health()->HP(), 30);
  auto* t = h.b.Give(h.bot, {{"type", "UseItem"}, {"items", {kMedkit}}, {"waitTimeAfterUse", 0.5}});
  auto* use = dynamic_cast<ai::UseItem*>(t->root());
  // The first tick only starts the use; the item is spent and the task succeeds in the run below,
  // whose 3 s hold the one second of charge-up and the 0.5 s of waitTimeAfterUse.
  EXPECT_EQ(h.b.Once(t), Status::Running);
  EXPECT_EQ(use->state(), ai::UseItem::State::WaitCast) << "a second of charge-up";
  EXPECT_EQ(use->itemInfoToUse(), h.medkit);
  EXPECT_EQ(h.b.Run(t, 3), Status::Success);
  // One of the two medkits is gone.
  EXPECT_EQ(h.items->GetSlot(h.medkit)->Count(), 1);
  // The health is read only after two more seconds, since the healing goes on after the task has
  // ended: from 30 it must pass 40.
  h.b.Step(2);
  EXPECT_GT(h.bot->health()->HP(), 40) << "the medkit heals over time";

  struct Case {
    Json task;
    const char* log;  // the error it reports, or none
  } cases[] = {
      {{{"type", "UseItem"}, {"useType", "Random"}, {"items", Json::array()}}, nullptr},
      {{{"type", "UseItem"}, {"items", {"config/pickables/Armor"}}}, nullptr},  // none held
      {{{"type", "UseItem"}, {"useType", 7}, {"items", {kMedkit}}}, "Unknown UseType [7]"},
      {{{"type", "UseItem"}, {"useDir", 99}, {"items", {kMedkit}}}, "Unknown Dir [99]"},
  };
  // With the skill ready again, the rows that name the medkit fail for their own reason and not
  // because of the cool-down.
  h.b.Step(h.MedkitCooldown());  // the skill's cool-down, which outlasts the heal
  for (const Case& c : cases) {
    // Read anew for each row, so a row answers only for its own errors: one if it names a message,
    // none if the failure is an ordinary one.
    const int errors = h.Errors();
    EXPECT_EQ(h.b.Once(h.b.Give(h.bot, c.task)), Status::Failure) << c.task.dump();
    if (c.log) {
      EXPECT_EQ(h.b.ctx().logger().Last(), c.log);
      EXPECT_EQ(h.Errors(), errors + 1);
    } else {
      EXPECT_EQ(h.Errors(), errors) << c.task.dump();
    }
  }
  EXPECT_EQ(h.items->GetSlot(h.medkit)->Count(), 1) << "no failed case used one";
}

TEST(ItemTasks, AUseThatNeverReportsEndsOnItsTimeOut) {
  Hurt h;
  auto* t = h.b.Give(h.bot, {{"type", "UseItem"}, {"items", {kMedkit}}});
  // The use has to be under way before it can be abandoned, so the first tick comes ahead of
  // AbandonUse.
  EXPECT_EQ(h.b.Once(t), Status::Running);
  // The item forgets its use: neither the inventory nor the task hears an end.
  h.items->Get(h.medkit)->AbandonUse();
  const double start = h.b.Now();
  // Ticked every half second for 10 s at most; if the time-out did not work, this would come back
  // as Running.
  EXPECT_EQ(h.b.Run(t, 10, 0.5f), Status::Failure);
  // The time-out counts on top of the second of charge-up. The 0.6 allows for a little more than
  // one tick interval: with a time-out of 3 s, say, the failure may not come before 3.4 s.
  EXPECT_GE(h.b.Now() - start, 1 + ai::UseItem::kUseReportTimeout - 0.6);
  EXPECT_NE(h.b.ctx().logger().Last().find("never reported"), std::string::npos) << h.b.ctx().logger().Last();
}

TEST(ItemTasks, TheNearFactorOfAnItemNeverDividesByZero) {
  Hurt h;
  engine::Logger& log = h.b.ctx().logger();
  // The ordinary case, with a range to divide by. The logger is passed in, so these calls need no
  // scope.
  EXPECT_FLOAT_EQ(ai::UseItem::GetBuildSideDirPercent(h.Asset<world::ItemInfo>("config/pickables/CapsuleItem"), log), 2.0f / 6);
  // Taken after the ordinary case and summed over both levels, so the check further down proves
  // exactly one report for each of the two fallbacks, at either level.
  const int asserts = log.Count(LogType::Assert) + log.Count(LogType::Error);
  EXPECT_FLOAT_EQ(ai::UseItem::GetBuildSideDirPercent(h.medkit, log), 1) << "a medkit has no range";
  EXPECT_NE(log.Last().find("Zero range for Item"), std::string::npos) << log.Last();
  // A null item is allowed and gets the same neutral factor of 1 as an item without a range, but
  // with its own message.
  EXPECT_FLOAT_EQ(ai::UseItem::GetBuildSideDirPercent(nullptr, log), 1);
  EXPECT_NE(log.Last().find("No skill for Item"), std::string::npos) << log.Last();
  EXPECT_EQ(log.Count(LogType::Assert) + log.Count(LogType::Error), asserts + 2);
  // A scan that finds nothing the role can use gives the invalid direction.
  engine::Context::Scope scope(h.b.ctx());
  const Vector3 d = ai::UseItem::CalItemUseDir(h.bot, h.Asset<world::ItemInfo>("config/pickables/Armor"), {0, 0, 0.2f}, {0, 0, 1});
  // Failure is signalled by a special value that IsValidPos recognises, so callers have to test
  // the direction before they use it.
  EXPECT_FALSE(foundation::Helper::IsValidPos(d));
}

TEST(ItemTasks, ConditionsOnItemsInventoriesResourcesAndTheCapsule) {
  Hurt h;
  {
    engine::Context::Scope scope(h.b.ctx());
    // 49.5 / 99 = 0.5, and the rows below expect both GreaterThan 0.5 and LessThan 0.5 to hold, so
    // both comparisons include equality.
    h.bot->buildResManager()->ModifyRes(world::BuildResType::Brick, 49.5f);  // of 99: exactly a half
  }
  const Json role = {{"var", "role"}};
  // HasItems needs just one of the listed items, as the bot has no armor and the first row still
  // succeeds. The two medkits satisfy an inventory value of 1 but not of 2. Wood was never added,
  // so it does not reach 0.1.
  struct Case {
    Json task;
    Status want;
  } cases[] = {
      {{{"type", "HasItems"}, {"role", role}, {"items", {"config/pickables/Armor", kMedkit}}}, Status::Success},
      {{{"type", "HasItems"}, {"role", role}, {"items", {"config/pickables/Armor"}}}, Status::Failure},
      {{{"type", "InventoryCondition"}, {"role", role}, {"inventory", "config/inventories/Items"}, {"value", 1}}, Status::Success},
      {{{"type", "InventoryCondition"}, {"role", role}, {"inventory", "config/inventories/Items"}, {"value", 2}}, Status::Failure},
      {{{"type", "BuildResConditon"}, {"compareType", "GreaterThan"}, {"percent", 0.5}}, Status::Success},
      {{{"type", "BuildResConditon"}, {"compareType", "LessThan"}, {"percent", 0.5}}, Status::Success},
      {{{"type", "BuildResConditon"}, {"compareType", "GreaterThan"}, {"percent", 0.6}}, Status::Failure},
      {{{"type", "BuildResConditon"}, {"compareType", "GreaterThan"}, {"percent", 0.1}, {"buildResType", "Wood"}}, Status::Failure},
      {{{"type", "CapsuleCondition"}, {"role", role}, {"valueType", "PickDistanceWhileAttack"}}, Status::Success},
      {{{"type", "CapsuleCondition"}, {"role", role}, {"valueType", "PickDistanceWhileCustomize"}}, Status::Success},
      {{{"type", "CapsuleCondition"}, {"role", role}, {"valueType", "ItemsCountGreaterThan"}}, Status::Failure},
      {{{"type", "CapsuleCondition"}, {"role", role}, {"valueType", "ItemsCountLessThan"}, {"value", 5}}, Status::Failure},
      {{{"type", "HasBuildCapsule"}, {"role", role}}, Status::Failure},
      {{{"type", "CanPickBigChest"}}, Status::Failure},
      {{{"type", "OpenChest"}}, Status::Failure},
      {{{"type", "PickCapsule"}}, Status::Success},  // nothing deployed
      {{{"type", "BuildCapsule"}, {"capsuleItem", "config/pickables/CapsuleItem"}, {"force", false}}, Status::Failure},
  };
  const int errors = h.Errors();
  for (const Case& c : cases) EXPECT_EQ(h.b.Once(h.b.Give(h.bot, c.task)), c.want) << c.task.dump();
  // None of the rows may log an error: their failures are plain negative answers, unlike those of
  // the bad values that follow.
  EXPECT_EQ(h.Errors(), errors);

  // Unknown enumeration values are reported with their texts and fail.
  struct Bad {
    Json task;
    const char* log;
  } bad[] = {
      {{{"type", "CapsuleCondition"}, {"role", role}, {"valueType", 9}}, "9"},
      {{{"type", "InventoryCondition"}, {"role", role}, {"inventory", "config/inventories/Items"}, {"valueType", 4}}, "4"},
      {{{"type", "BuildResConditon"}, {"compareType", 3}}, "Unknown CompareType 3"},
  };
  for (const Bad& c : bad) {
    EXPECT_EQ(h.b.Once(h.b.Give(h.bot, c.task)), Status::Failure) << c.task.dump();
    // Compared inside the loop, while the row's message is still the last one. Two of the tasks
    // log nothing but the number.
    EXPECT_EQ(h.b.ctx().logger().Last(), c.log);
  }
  // The drop task does not know what to drop for a move type it has no pickable for; it still ends.
  EXPECT_EQ(h.b.Run(h.b.Give(h.bot, {{"type", "DropUselessItem"}, {"moveType", "Random"}})), Status::Success);
  // The message says that the bot does not know which item to drop, and names the move type; it
  // begins with the name of the bot's node.
  EXPECT_EQ(h.b.ctx().logger().Last(), h.bot->node().name() + "不知要丢弃何种道具,移动类型为Random");
}

TEST(ItemTasks, AnUnsetRoleVariableFailsItsTaskWithOneReport) {
  Hurt h;
  engine::Context::Scope scope(h.b.ctx());
  // Built by hand because Give would set the role: the variable is declared here but has no value
  // yet.
  Json tree = {{"variables", Json::array({{{"name", "role"}, {"type", "role"}}})},
               {"root", {{"type", "HasItems"}, {"role", {{"var", "role"}}}, {"items", {kMedkit}}}}};
  auto asset = h.b.ctx().Service<engine::bt::TreeLibrary>().Add("unsetRole", tree);
  ASSERT_TRUE(asset);
  auto* t = &h.bot->node().AddComponent<engine::bt::BehaviourTree>();
  t->Build(asset);
  const int errors = h.Errors();
  // Ticked three times to show that the error is reported once and not at every tick, while each
  // tick still fails.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(t->Tick(), Status::Failure);
  EXPECT_EQ(h.Errors(), errors + 1);
  EXPECT_NE(h.b.ctx().logger().Last().find("HasItems"), std::string::npos) << h.b.ctx().logger().Last();
  t->SetVariable<engine::Ref<match::Role>>("role", h.bot);
  // The same tree recovers as soon as the variable is set: the earlier failures are not
  // remembered, and the bot does hold a medkit.
  EXPECT_EQ(t->Tick(), Status::Success);
}

TEST(ItemTasks, CanCustomizeCapsuleFindsItsNamedNodeOnceAndReportsAMissingOne) {
  Hurt h;
  const int errors = h.Errors();
  auto* missing = h.b.Give(h.bot, {{"type", "CanCustomizeCapsule"}, {"customizeCapsule", "nowhere"}});
  // The error is there before the first tick, so the name was looked up while the tree was being
  // built.
  EXPECT_EQ(h.Errors(), errors + 1);
  EXPECT_NE(h.b.ctx().logger().Last().find("nowhere"), std::string::npos);
  EXPECT_EQ(h.b.Once(missing), Status::Failure);
  EXPECT_EQ(h.b.Once(missing), Status::Failure);
  EXPECT_EQ(h.Errors(), errors + 1) << "reported at set-up only";
  // Named and found: without pieces to build there are no slots, so it does not hold; the
  // customizing node fails having built nothing.
  auto* t = h.b.Give(h.bot, {{"type", "Selector"},
                             {"children", {{{"type", "CanCustomizeCapsule"}, {"customizeCapsule", "furnish"}},
                                           {{"type", "CustomizeCapsule"}, {"name", "furnish"}}}}});
  EXPECT_EQ(h.Errors(), errors + 1);
  // A selector fails only when all its children have failed, so this one result covers the
  // condition and the customizing node together.
  EXPECT_EQ(h.b.Once(t), Status::Failure);
}

}  // namespace
