// The bots' tree tasks on a small world (one client, an open field, a fixed camera): each task's
// main paths and refusals, and a reevaluating root that turns a walking bot to a seen enemy.
#include <gtest/gtest.h>

#include <cmath>

#include "ai/tasks/combat_tasks.h"
#include "ai/tasks/movement_tasks.h"
#include "ai/tasks/state_tasks.h"
#include "combat/weapon/weapon_manager.h"
#include "foundation/helpers/helper.h"
#include "match/role/role_health.h"
#include "match/role/role_movement.h"
#include "tests/ai/bot_world.h"

namespace {

using bottest::BotWorld;
using engine::Json;
using engine::Vector3;
using engine::bt::Status;

// Every test builds its own BotWorld, places roles by position and team, and lets Give hang a
// fresh tree on the bot. Once ticks that tree a single time while the clock stands still, and Run
// alternates ticks with game time until the tree ends, so a Success or Failure from Once means the
// task decided at once. Where sight or movement matters, a Step lets the world catch up first.
// TaskOf reaches a task's own state through the root of its tree and gives null when the root is
// of another type.
template <class T>
T* TaskOf(engine::bt::BehaviourTree* t) {
  return dynamic_cast<T*>(t->root());
}

TEST(BotTasks, ShootFiresAtASeenEnemyAndFailsWithoutOne) {
  BotWorld b;
  match::Role* bot = b.Role({20, 0, 20}, 1);
  ASSERT_TRUE(bot);
  b.Step(1);
  // The bot is alone here, so the failure comes from the missing target and sets the baseline for
  // the same task below.
  EXPECT_EQ(b.Run(b.Give(bot, {{"type", "Shoot"}})), Status::Failure) << "nobody in sight";

  match::Role* enemy = b.Role({26, 0, 20}, 2);
  ASSERT_TRUE(enemy);
  // The enemy stands 6 away, inside the camera's box, and half a second of game time outlasts the
  // sight cache, so the bot sees it by the next tick.
  b.Step(0.5f);
  auto* t = b.Give(bot, {{"type", "Shoot"}});
  // Read before the run, since a shot shows only as a drop in weapon energy.
  const float energy = bot->weaponManager()->Energy();
  EXPECT_EQ(b.Run(t), Status::Success);
  EXPECT_LT(bot->weaponManager()->Energy(), energy) << "a shot went off";
  // The conditional agrees; an enemy that dies between ticks leaves nothing to shoot at.
  EXPECT_EQ(b.Once(b.Give(bot, {{"type", "CanShoot"}})), Status::Success);
  b.ctx().Destroy(&enemy->node());
  b.Step(0.5f);
  EXPECT_EQ(b.Once(b.Give(bot, {{"type", "CanShoot"}})), Status::Failure);
  EXPECT_EQ(b.Run(b.Give(bot, {{"type", "Shoot"}})), Status::Failure);
}

TEST(BotTasks, AimPointsLeadAStandingTargetNowhereAndStayWithinTheRandomCone) {
  BotWorld b;
  match::Role* bot = b.Role({20, 0, 20}, 1);
  match::Role* enemy = b.Role({30, 0, 20}, 2);
  ASSERT_TRUE(bot && enemy);
  // The aim helpers are called directly and not through Once or Run, which open a scope
  // themselves, so the test has to open one.
  engine::Context::Scope scope(b.ctx());
  // The enemy has not moved, so the lead is zero and the predicted point is its own position.
  EXPECT_EQ(ai::Shoot::CalPredictShootPosition(*bot, *enemy), enemy->node().position());
  // The point is random, so many draws are checked: each may turn away from the enemy by 30
  // degrees at most and must keep its distance of 10. A turn of exactly 30 degrees gives about
  // (28.66, 25).
  for (int i = 0; i < 200; ++i) {
    Vector3 p = ai::Shoot::CalRandomShootPosition(*bot, *enemy, 30);
    // The enemy lies along +x from the bot, so the angle from that axis is the deviation itself;
    // the 0.01 in the check below absorbs rounding.
    const float deg = std::atan2(p.z - 20, p.x - 20) * 180 / 3.14159265f;
    ASSERT_LE(std::abs(deg), 30.01f);
    ASSERT_NEAR(Vector3::Distance(p, {20, 0, 20}), 10, 1e-3f);
  }
  // A cone of zero degrees leaves no spread, so the result is the enemy's position again.
  EXPECT_EQ(ai::Shoot::CalRandomShootPosition(*bot, *enemy, 0), enemy->node().position());
}

TEST(BotTasks, ChangeWeaponToTheOneInHandSucceedsAtOnce) {
  BotWorld b;
  match::Role* bot = b.Role({20, 0, 20}, 1);
  ASSERT_TRUE(bot);
  b.Step(0.5f);
  auto* t = b.Give(bot, {{"type", "ChangeWeapon"}});
  // One tick without a Step: changing to the weapon already held must not start a change that
  // takes time, and the wait for a cast must find nothing to wait for.
  EXPECT_EQ(b.Once(t), Status::Success);
  EXPECT_EQ(b.Once(b.Give(bot, {{"type", "WaitCastReading"}})), Status::Success);
}

TEST(BotTasks, DigWithoutATargetFailsAndAnUnknownKindIsReported) {
  BotWorld b;
  match::Role* bot = b.Role({20, 0, 20}, 1);
  ASSERT_TRUE(bot);
  EXPECT_EQ(b.Once(b.Give(bot, {{"type", "Dig"}, {"targetType", "SceneObjectByMask"}, {"masks", {1}}})), Status::Failure);
  // The number 7 passes through loading, as Give expects a valid asset, and is turned down when
  // the task is ticked.
  EXPECT_EQ(b.Once(b.Give(bot, {{"type", "Dig"}, {"targetType", 7}})), Status::Failure);
  EXPECT_EQ(b.ctx().logger().Last(), "Unknown TargetType 7");
}

TEST(BotTasks, MoveToTheEnemyStopsShortAfterTheReactionDelay) {
  BotWorld b;
  match::Role* bot = b.Role({20, 0, 20}, 1);
  match::Role* enemy = b.Role({30, 0, 20}, 2);
  ASSERT_TRUE(bot && enemy);
  b.Step(0.5f);
  // The goal lies distanceFromTarget short of the enemy on the line between the two: 30 - 2 = 28
  // on x, which is 8 from the bot.
  auto* t = b.Give(bot, {{"type", "MoveToPosition"}, {"sharedRole", {{"var", "role"}}}, {"moveType", "NearestEnemy"},
                         {"distanceFromTarget", 2}});
  auto* move = TaskOf<ai::MoveToPosition>(t);
  // Taken just before the first tick, with no Step between, so the reaction time is measured from
  // the moment the task starts.
  const double start = b.Now();
  EXPECT_EQ(b.Once(t), Status::Running);
  EXPECT_TRUE(move->isWaiting());
  EXPECT_NEAR(move->targetPosition().x, 28, 0.6f) << "8 from the bot on the line to the enemy";
  // The target is already chosen but the walk is not yet ordered; the time of the last move stays
  // 0 until the wait is over.
  EXPECT_EQ(move->LastMoveTime(), 0);
  // Ticked every frame to catch the end of the wait closely; the 2 s limit keeps the loop from
  // running forever if the wait never ends.
  while (move->isWaiting() && b.Now() - start < 2) {
    b.Step(1.0f / 60);
    b.Once(t);
  }
  // The level's reaction time, 0.8 to 1.2 times its moveInterval, noticed at the next tick.
  const double interval = bot->aiEnv()->AIData->moveInterval;
  // With a moveInterval of 0.5 s, say, the move must be issued between 0.4 and 0.6 s after the
  // start. The upper bound adds two frames, as the end of the wait is seen only at a tick.
  EXPECT_GE(move->LastMoveTime() - start, 0.8 * interval - 1e-3);
  EXPECT_LE(move->LastMoveTime() - start, 1.2 * interval + 1.0 / 30);
  EXPECT_EQ(b.Run(t, 5), Status::Success);
  EXPECT_LT(Vector3::Distance(bot->node().position(), {28, 0, 20}), 0.8f);

  // The same point again within minInterval is refused at the start.
  auto* again = b.Give(bot, {{"type", "MoveToPosition"}, {"sharedRole", {{"var", "role"}}}, {"moveType", "NearestEnemy"},
                             {"distanceFromTarget", 2}});
  EXPECT_EQ(b.Once(again), Status::Running) << "another node keeps its own records";
}

TEST(BotTasks, MoveRefusalsFailAtTheFirstUpdate) {
  BotWorld b;
  match::Role* bot = b.Role({20, 0, 20}, 1);
  // Same team as the bot, so it serves the Ally row and is no enemy for the NearestEnemy row.
  match::Role* ally = b.Role({28, 0, 20}, 1);
  ASSERT_TRUE(bot && ally);
  // Each row holds only the move type; the loop adds the fields that all rows share.
  struct Case {
    Json fields;
    const char* why;
  } cases[] = {
      {{{"moveType", "NearestEnemy"}}, "no enemy"},
      {{{"moveType", "NearestGrass"}}, "grass is never a target"},
      {{{"moveType", "NearestItem"}}, "no item in sight"},
      {{{"moveType", "PoisonCircle"}}, "no poison circle"},
      {{{"moveType", "Ally"}}, "the teammate is only 8 away"},
      {{{"moveType", 99}}, "unknown move type"},
  };
  for (const Case& c : cases) {
    Json task = c.fields;
    task["type"] = "MoveToPosition";
    task["sharedRole"] = {{"var", "role"}};
    // Once, not Run: a refusal must come at the first tick, before any reaction time is waited
    // out.
    EXPECT_EQ(b.Once(b.Give(bot, task)), Status::Failure) << c.why;
  }
  // This reads the last message logged, so the unknown type has to stay the final row that logs.
  EXPECT_EQ(b.ctx().logger().Last(), "Unknown MoveType [99]");
}

TEST(BotTasks, IdleWaitsItsLevelsTimeAndStopMoveStops) {
  BotWorld b;
  match::Role* bot = b.Role({20, 0, 20}, 1);
  ASSERT_TRUE(bot);
  auto* t = b.Give(bot, {{"type", "Idle"}, {"valueType", "HideInGrass"}});
  const double start = b.Now();
  b.Once(t);
  // The wait is not sat through: one tick fixes its end, and the difference from the start gives
  // the length, which varies between 12 and 18 s. The small slack covers float rounding.
  const float wait = TaskOf<ai::Idle>(t)->endTime() - static_cast<float>(start);
  EXPECT_GE(wait, 12 - 1e-3f);
  EXPECT_LE(wait, 18 + 1e-3f);
  auto* unknown = b.Give(bot, {{"type", "Idle"}, {"valueType", 9}});
  // The returned status is not checked here, only that the unknown value is reported with its
  // number.
  b.Once(unknown);
  EXPECT_EQ(b.ctx().logger().Last(), "不应该运行到这里: 9");

  // The bot is sent off and given 0.2 s to walk, so that StopMove has a movement to stop.
  bot->movement()->MoveByPosition({30, 0, 30});
  b.Step(0.2f);
  EXPECT_EQ(b.Once(b.Give(bot, {{"type", "StopMove"}})), Status::Success);
  EXPECT_TRUE(bot->movement()->IsMoveStopped());
}

TEST(BotTasks, ValueTestsCompareTheBotWithItsEnemyOrAValue) {
  BotWorld b;
  match::Role* bot = b.Role({20, 0, 20}, 1);
  match::Role* enemy = b.Role({25, 0, 20}, 2);
  ASSERT_TRUE(bot && enemy);
  // The health values put the bot ahead of its enemy: (80 + 20) / 100 = 1.0 against (40 + 0) / 100
  // = 0.4. The sum of exactly 1.0 also tests the equal side of GreaterOrEqualThanValue, and the
  // shield of 3 lies above the 2 it is compared with.
  bot->health()->SetHP(80);
  bot->health()->SetBP(20);   // sum 1.0
  enemy->health()->SetHP(40);  // sum 0.4
  enemy->health()->SetBP(0);
  bot->health()->SetShield(3);
  b.Step(0.5f);
  // The expected results follow from the set-up: the enemy is 5 away, so a limit of 6 holds; the
  // bot has the default Level2; there is no poison circle. Rows with a bare number as enumeration
  // value must fail.
  struct Case {
    Json task;
    Status want;
  } cases[] = {
      {{{"type", "DefenseConditon"}, {"valueType", "GreaterThanTargetByPercent"}, {"defensePercent", 0.5}}, Status::Success},
      {{{"type", "DefenseConditon"}, {"valueType", "LessThanTarget"}}, Status::Failure},
      {{{"type", "DefenseConditon"}, {"valueType", "GreaterOrEqualThanValue"}, {"defensePercent", 1.0}}, Status::Success},
      {{{"type", "HpConditon"}, {"valueType", "GreaterThanTargetRole"}}, Status::Success},
      {{{"type", "HpConditon"}, {"valueType", "LessThanValue"}, {"hpPercent", 0.5}}, Status::Failure},
      {{{"type", "ShieldCondition"}, {"valueType", "GreaterThanTarget"}}, Status::Success},
      {{{"type", "EnergyShieldCondition"}, {"valueType", "GreaterThanValue"}, {"value", 2}}, Status::Success},
      {{{"type", "EnergyShieldCondition"}, {"valueType", 5}}, Status::Failure},
      {{{"type", "DistanceConditon"}, {"targetType", "NearestHostileRole"}, {"compareType", "LessThan"}, {"distance", 6}}, Status::Success},
      {{{"type", "DistanceConditon"}, {"targetType", "PoisonCirclePosition"}, {"compareType", "LessThan"}, {"distance", 6}}, Status::Failure},
      {{{"type", "HasTarget"}, {"role", {{"var", "role"}}}}, Status::Success},
      {{{"type", "HasPoisonCircle"}}, Status::Failure},
      {{{"type", "NeedRunawayFromPC"}, {"valueType", "PoisonCircle"}}, Status::Failure},
      {{{"type", "IsTeamMode"}}, Status::Failure},
      {{{"type", "IsDead"}}, Status::Failure},
      {{{"type", "IsRoleAlive"}, {"role", {{"var", "role"}}}}, Status::Success},
      {{{"type", "HasState"}, {"stateType", "IsUnDead"}}, Status::Failure},
      {{{"type", "AILevelCondition"}, {"compareType", "LessOrEqual"}, {"levelToCompare", "Level2"}}, Status::Success},
      {{{"type", "AILevelCondition"}, {"compareType", "GreaterOrEqual"}, {"levelToCompare", "Level3"}}, Status::Failure},
      {{{"type", "AILevelCondition"}, {"compareType", 7}}, Status::Failure},
      {{{"type", "NeedEscape"}}, Status::Failure},
      {{{"type", "CanStartAttackRole"}}, Status::Success},
      {{{"type", "IsAttacked"}}, Status::Failure},
      {{{"type", "SendPlayerMessage"}}, Status::Failure},
  };
  // Each row gets a new tree on the same bot and no time passes between rows, so all of them judge
  // the same state.
  for (const Case& c : cases) EXPECT_EQ(b.Once(b.Give(bot, c.task)), c.want) << c.task.dump();
  // The count covers the whole life of the world, so it shows that errors were reported but not by
  // which row.
  EXPECT_EQ(b.ctx().logger().Count(engine::LogType::Error) > 0, true) << "the unknown values were reported";
}

TEST(BotTasks, NeedMoveToAllyReadsTheNamedMoveOfItsTree) {
  BotWorld b;
  match::Role* bot = b.Role({5, 0, 5}, 1);
  match::Role* ally = b.Role({50, 0, 50}, 1);
  ASSERT_TRUE(bot && ally);
  // The condition comes first and refers by name to its later sibling, whose last move time it
  // reads; the move starts only if the condition holds.
  engine::Json seq = {{"type", "Sequence"}, {"children", Json::array({
      {{"type", "NeedMoveToAlly"}, {"moveTask", "walk"}, {"minInterval", 30}},
      {{"type", "MoveToPosition"}, {"name", "walk"}, {"sharedRole", {{"var", "role"}}}, {"moveType", "Ally"}}})}};
  auto* t = b.Give(bot, seq);
  // Give turns restarting off, but this tree has to begin again after the failure of its first
  // tick.
  t->restartWhenComplete = true;
  // Checked before any tick, because the name is looked up while the tree is being built.
  EXPECT_EQ(b.ctx().logger().Count(engine::LogType::Error), 0) << "the named move is found";
  EXPECT_EQ(b.Once(t), Status::Failure) << "within 30 s of the move's last (never: 0) issue";
  // With a last move time of 0 the condition compares the clock itself with 30 s, so 31 s more
  // carries it past the limit.
  b.Step(31);
  EXPECT_EQ(b.Once(t), Status::Running) << "far from the teammate and long unmoved: it goes";
  // A tree that names no such move still answers (as never moved) after one error.
  auto* lost = b.Give(bot, {{"type", "NeedMoveToAlly"}, {"moveTask", "nowhere"}});
  // The total is exactly 1 only because no error was logged up to here; the report comes from
  // building the tree, not from ticking it.
  EXPECT_EQ(b.ctx().logger().Count(engine::LogType::Error), 1);
  EXPECT_EQ(b.Once(lost), Status::Success);
}

// The shipped robot tree's shape: a reevaluating root. A bot on a walk that sees an enemy stops
// walking at its next tick and fights.
TEST(BotTasks, AReevaluatingRootTurnsAWalkingBotToASeenEnemy) {
  BotWorld b;
  match::Role* bot = b.Role({10, 0, 10}, 1);
  ASSERT_TRUE(bot);
  // The fight branch stands first and so has priority; reevaluate lets it be tested again while
  // the walk below it is running. The walk's time-out of 20 s keeps it from ending by itself
  // during the test.
  engine::Json root = {{"type", "Selector"}, {"reevaluate", true}, {"children", Json::array({
      {{"type", "Sequence"}, {"children", Json::array({{{"type", "HasTarget"}, {"role", {{"var", "role"}}}}, {{"type", "StopMove"}}})}},
      {{"type", "MoveToPosition"}, {"name", "walk"}, {"sharedRole", {{"var", "role"}}}, {"moveType", "Random"},
       {"timeOutMin", 20}, {"timeOutMax", 20}}})}};
  auto* t = b.Give(bot, root);
  b.Run(t, 1.0f, 0.1f);  // waits its reaction time, then walks
  // The walk is a child and not the root, so it is found by name instead of with TaskOf.
  auto* walk = dynamic_cast<ai::MoveToPosition*>(t->FindTask("walk"));
  ASSERT_TRUE(walk);
  ASSERT_TRUE(walk->running());
  // A time above 0 proves that the reaction wait is over and the bot was really sent off, so that
  // there is a walk to interrupt.
  ASSERT_GT(walk->LastMoveTime(), 0);
  // Placed relative to the bot, which has walked to a random spot by now.
  match::Role* enemy = b.Role(bot->node().position() + Vector3{4, 0, 0}, 2);
  ASSERT_TRUE(enemy);
  b.Step(0.25f);  // past the sight cache
  // A single tick does it all: HasTarget holds, StopMove succeeds, and with them the sequence and
  // the selector, so the whole tree ends.
  EXPECT_EQ(b.Once(t), Status::Success);
  EXPECT_FALSE(walk->running()) << "the walk was interrupted";
  EXPECT_TRUE(bot->movement()->IsMoveStopped());
}

}  // namespace
