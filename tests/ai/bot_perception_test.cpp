// What a bot perceives: hostile roles in its camera box (the last attacker too), the nearest and
// chosen target, cached queries that refresh at their interval, move targets, and the sources
// that answer empty until the map has chests or generators.
#include <gtest/gtest.h>

#include "ai/role_ai_env.h"
#include "foundation/entity/entity.h"
#include "foundation/helpers/helper.h"
#include "match/role/role_health.h"
#include "tests/ai/bot_world.h"
#include "world/generators/object_generator.h"

namespace {

using bottest::BotWorld;
using engine::Vector3;
using foundation::Helper;

TEST(BotPerception, SeesHostileRolesInItsBoxNearestFirstAndRefreshesEveryFifthOfASecond) {
  BotWorld b;
  match::Role* bot = b.Role({20, 0, 20}, 1);
  match::Role* friendRole = b.Role({22, 0, 20}, 1);
  match::Role* near1 = b.Role({25, 0, 20}, 2);
  match::Role* near2 = b.Role({15, 0, 20}, 3);  // as near as near1, later in the registry
  match::Role* far = b.Role({20, 0, 45}, 2);     // outside the box (16 deep)
  ASSERT_TRUE(bot && friendRole && near1 && near2 && far);
  b.Step(0.5f);
  engine::Context::Scope scope(b.ctx());
  ai::RoleAIEnv& env = *bot->aiEnv();
  EXPECT_EQ(env.HostileRolesInSight(), (std::vector<match::Role*>{near1, near2}));
  EXPECT_EQ(env.NearestHostileRoleInSight(), near1) << "the first of equally near ones";
  EXPECT_EQ(env.TargetHostileRoleInSight(), near1) << "Level2 aims at the nearest";
  EXPECT_EQ(env.NearestHostileEntity(), near1->entity());

  // A role that walks into the box is seen once the cached list is older than 0.2 s.
  far->node().SetPosition({20, 0, 23});
  b.w.mw.Step(1);
  EXPECT_EQ(env.HostileRolesInSight().size(), 2u) << "still the cached list";
  b.Step(0.25f);
  EXPECT_EQ(env.HostileRolesInSight().size(), 3u);

  // The last attacker counts for 2 s, seen or not, after the seen ones.
  far->node().SetPosition({20, 0, 55});
  bot->health()->SetLastAttackRole(far);
  b.Step(0.25f);
  EXPECT_EQ(env.HostileRolesInSight().back(), far);
  EXPECT_TRUE(env.IsUnderAttack());
  b.Step(2.1f);
  EXPECT_EQ(env.HostileRolesInSight().size(), 2u);
  EXPECT_FALSE(env.IsUnderAttack());
}

TEST(BotPerception, TargetChoiceFollowsTheLevelsTargetType) {
  BotWorld b;
  match::Role* bot = b.Role({20, 0, 20}, 1);
  match::Role* a = b.Role({24, 0, 20}, 2);
  match::Role* c = b.Role({26, 0, 20}, 3);
  ASSERT_TRUE(bot && a && c);
  a->health()->SetHP(70);
  c->health()->SetHP(30);
  b.Step(0.5f);
  engine::Context::Scope scope(b.ctx());
  ai::RoleAIEnv& env = *bot->aiEnv();
  ai::RoleAIData data = *env.AIData;
  env.AIData = &data;
  std::vector<match::Role*> both{a, c};
  data.targetType = ai::RoleAITargetType::HPLowerest;
  EXPECT_EQ(env.GetBestTargetRole(both), c);
  data.targetType = ai::RoleAITargetType::HPHigherest;
  EXPECT_EQ(env.GetBestTargetRole(both), a);
  a->health()->SetHP(0);
  c->health()->SetHP(0);
  EXPECT_EQ(env.FindHigherestHpRole(both), nullptr) << "nobody above 0";
  data.targetType = static_cast<ai::RoleAITargetType>(9);
  EXPECT_EQ(env.GetBestTargetRole(both), a);
  EXPECT_EQ(b.ctx().logger().Last(), "不应该运行到这里TargetType = 9 Level2");
  EXPECT_EQ(env.GetBestTargetRole({}), nullptr);
}

TEST(BotPerception, MoveTargetsAndEmptySources) {
  BotWorld b;
  match::Role* bot = b.Role({20, 0, 20}, 1);
  ASSERT_TRUE(bot);
  b.Step(0.5f);
  engine::Context::Scope scope(b.ctx());
  ai::RoleAIEnv& env = *bot->aiEnv();
  EXPECT_FALSE(Helper::IsValidPos(env.EscapePosition())) << "nothing to flee from";
  EXPECT_FALSE(Helper::IsValidPos(env.FanMovePosition()));
  EXPECT_FALSE(Helper::IsValidPos(env.MovePositionToPoisonCircle())) << "no circle";
  EXPECT_FALSE(Helper::IsValidPos(env.RandomMovePositionToPoisonCircleSafe()));
  EXPECT_FALSE(Helper::IsValidPos(env.NearestGrassPosition()));
  for (int i = 0; i < 50; ++i) {
    Vector3 p = env.RandomLeagalMovePosition();
    ASSERT_TRUE(Helper::IsValidPos(p)) << "without a circle every point is safe";
    const float d = Vector3::Distance(p, {20, 0, 20});
    ASSERT_GE(d, 5 - 1e-3f);
    ASSERT_LE(d, 10 + 1e-3f);
  }
  // No chests, no generators, no capsule slots yet: every such query answers empty.
  EXPECT_EQ(env.NearestPickableChest(), nullptr);
  EXPECT_FALSE(Helper::IsValidPos(env.PickBigChestPositon()));
  EXPECT_TRUE(env.CapsuleBuildSlots().empty());
  EXPECT_EQ(env.PickableSceneNode(), nullptr);

  // An enemy gives the escape point 10 away from it.
  match::Role* enemy = b.Role({24, 0, 20}, 2);
  ASSERT_TRUE(enemy);
  b.Step(0.25f);
  Vector3 e = env.EscapePosition();
  EXPECT_NEAR(e.x, 10, 1e-3f);
  EXPECT_NEAR(e.z, 20, 1e-3f);
  Vector3 f = env.FanMovePosition();
  EXPECT_NEAR(Vector3::Distance(f, enemy->node().position()), 4, 1e-3f) << "a sidestep on the circle around the enemy";
}

TEST(BotPerception, OnlyPreciousChestAnnouncementsLeaveASpotUntilItIsFilled) {
  BotWorld b;
  match::Role* bot = b.Role({20, 0, 20}, 1);
  ASSERT_TRUE(bot);
  EXPECT_EQ(bot->aiEnv()->LastAllyMessageTime, 0);
  // The generators' announcements reach the perception when they come.
  engine::Context::Scope scope(b.ctx());
  engine::Node* spotNode = b.ctx().CreateNode("Spot");
  spotNode->SetPosition({5, 0, 5});
  auto* spot = &spotNode->AddComponent<world::GeneratePosition>();
  auto& events = world::ObjectGenerator::Statics(b.ctx());
  events.Prepared.Raise(nullptr, "Pieces/Chest", spot, 3.0f);
  EXPECT_FALSE(Helper::IsValidPos(bot->aiEnv()->NearestPrepareBigChestPosition())) << "not a precious chest";
  ASSERT_TRUE(b.ctx().templates().Has("Pieces/BigChest"));
  events.Prepared.Raise(nullptr, "Pieces/BigChest", spot, 3.0f);
  Vector3 at = bot->aiEnv()->NearestPrepareBigChestPosition();
  EXPECT_NEAR(at.x, 5, 1e-3f);
  EXPECT_NEAR(at.z, 5, 1e-3f);
  events.Generated.Raise(nullptr, nullptr, spot);
  EXPECT_FALSE(Helper::IsValidPos(bot->aiEnv()->NearestPrepareBigChestPosition())) << "filled";
}

}  // namespace
