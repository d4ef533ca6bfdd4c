// The bot scheduler: trees ticked in turn, one a frame at most, each about every 0.5 s; the
// cursor under additions and removals queued in one frame; destroyed trees dropped unticked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/role_ai.h"
#include "engine/bt/behaviour_tree.h"
#include "engine/bt/tree_asset.h"
#include "engine/core/context.h"
#include "tests/support/quiet.h"

namespace {

struct TickLog {
  std::vector<std::string> order;
  std::vector<double> times;
};

// Records its tree's node name at each tick; never ends.
class Note : public engine::bt::Action {
 public:
  engine::bt::Status OnUpdate() override {
    auto& log = context().Service<TickLog>();
    log.order.push_back(node().name());
    log.times.push_back(now());
    return engine::bt::Status::Running;
  }
};

struct Schedule {
  engine::Context ctx{testsupport::Quiet("bots")};
  engine::Context::Scope scope{ctx};
  ai::AIManager* manager = nullptr;
  std::vector<engine::bt::BehaviourTree*> trees;

  Schedule() {
    ctx.Service<engine::bt::Registry>().RegisterTask<Note>("Note");
    ctx.Service<engine::bt::TreeLibrary>().Add("note", engine::Json::parse(R"({"root": {"type": "Note"}})"));
    manager = &ctx.CreateNode("AI")->AddComponent<ai::AIManager>();
  }
  engine::bt::BehaviourTree* Tree(const std::string& name) {
    auto* t = &ctx.CreateNode(name)->AddComponent<engine::bt::BehaviourTree>();
    t->Build(ctx.Service<engine::bt::TreeLibrary>().Find("note"));
    trees.push_back(t);
    return t;
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) ctx.Step(1.0f / 60);
  }
  std::vector<std::string>& order() { return ctx.Service<TickLog>().order; }
  std::string Order() {
    std::string s;
    for (auto& o : order()) s += o;
    return s;
  }
};

TEST(BotScheduler, FourTreesAreTickedInTurnAQuarterRoundApart) {
  Schedule s;
  for (const char* n : {"a", "b", "c", "d"}) s.manager->Add(s.Tree(n));
  s.Frames(60);
  // 0.125 s apart at 60 frames a second: every tree twice a second, in the order of addition.
  EXPECT_EQ(s.Order().substr(0, 8), "abcdabcd");
  EXPECT_NEAR(s.manager->UpdateInterval, 0.125f, 1e-6f);
  const auto& times = s.ctx.Service<TickLog>().times;
  ASSERT_GE(times.size(), 5u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_NEAR(times[i] - times[i - 1], 0.125, 1.0 / 60 + 1e-6);
  EXPECT_LE(s.order().size(), 9u);
}

TEST(BotScheduler, OneTreeIsTickedEveryHalfSecondFromTheFrameItIsAdded) {
  Schedule s;
  s.manager->Add(s.Tree("a"));
  s.Frames(1);
  EXPECT_EQ(s.Order(), "a") << "the very first tree is ticked in the frame it is added";
  s.Frames(60);
  EXPECT_EQ(s.Order(), "aaa");
}

// The cursor rule with five trees and the cursor at 2, for removals queued in one frame.
TEST(BotScheduler, RemovalsKeepTheCursorOnTheTreeThatWasNext) {
  struct Case {
    std::vector<int> remove;  // indices into a..e, queued in this order
    std::string next;         // the next two trees ticked
  } cases[] = {
      {{0}, "cd"},     // before the cursor: c stays next
      {{4}, "bc"},     // the last one: the cursor steps back, b is ticked again
      {{3}, "ce"},     // after the cursor: nothing moves
      {{2}, "de"},     // at the cursor: the following tree takes its place
      {{0, 1}, "cd"},  // two before it
  };
  for (const Case& c : cases) {
    Schedule s;
    for (const char* n : {"a", "b", "c", "d", "e"}) s.manager->Add(s.Tree(n));
    s.Frames(1);                    // a
    while (s.order().size() < 2) s.Frames(1);  // b
    ASSERT_EQ(s.manager->updateId, 2);
    for (int i : c.remove) s.manager->Remove(s.trees[static_cast<size_t>(i)]);
    s.order().clear();
    while (s.order().size() < 2) s.Frames(1);
    EXPECT_EQ(s.Order(), c.next) << "removing " << c.remove.front();
    EXPECT_EQ(s.manager->ScheduledCount(), 5 - c.remove.size());
  }
}

TEST(BotScheduler, RunAndStopInOneFrameLeaveTheTreeOnceOrNotAtAll) {
  Schedule s;
  auto& bot = s.ctx.CreateNode("bot")->AddComponent<ai::RoleAI>();
  bot.behaviorTree = s.Tree("x");
  s.manager->Add(s.Tree("y"));
  bot.Run();
  bot.Stop();
  s.Frames(1);
  EXPECT_FALSE(s.manager->IsScheduled(bot.behaviorTree.get()));
  EXPECT_FALSE(bot.behaviorTree->enabled());

  bot.Run();
  s.Frames(1);
  const int asserts = s.ctx.logger().Count(engine::LogType::Assert);
  bot.Stop();
  bot.Run();
  s.Frames(1);
  // Stopped and run again in one frame (the local role made again): the removal is cancelled,
  // the tree keeps its place, and nothing is reported.
  EXPECT_TRUE(s.manager->IsScheduled(bot.behaviorTree.get()));
  EXPECT_EQ(s.manager->ScheduledCount(), 2u);
  EXPECT_EQ(s.manager->updateStack().back().get(), bot.behaviorTree.get());
  EXPECT_EQ(s.ctx.logger().Count(engine::LogType::Assert), asserts);
}

TEST(BotScheduler, ADestroyedTreeIsDroppedWithoutATick) {
  Schedule s;
  for (const char* n : {"a", "b", "c"}) s.manager->Add(s.Tree(n));
  s.Frames(1);  // a
  s.ctx.Destroy(&s.trees[1]->node());
  s.order().clear();
  // The cursor reaches b's empty slot: dropped without a tick, and the next frame ticks c.
  for (int i = 0; i < 60 && s.order().empty(); ++i) s.Frames(1);
  EXPECT_EQ(s.Order(), "c");
  EXPECT_EQ(s.manager->ScheduledCount(), 2u);
}

TEST(BotScheduler, AStoppedSchedulerTicksNothingMore) {
  Schedule s;
  s.manager->Add(s.Tree("a"));
  s.Frames(2);
  s.manager->Stop();
  s.order().clear();
  auto& bot = s.ctx.CreateNode("bot")->AddComponent<ai::RoleAI>();
  bot.behaviorTree = s.Tree("b");
  bot.Run();
  EXPECT_TRUE(bot.behaviorTree->enabled());
  s.Frames(120);
  EXPECT_EQ(s.Order(), "");
  EXPECT_TRUE(s.manager->hadRecords()) << "queued changes stay queued";
}

}  // namespace
