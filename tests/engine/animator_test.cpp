/*
 * Builds animators from inline JSON, drives one with triggers and timed steps, and compares the
 * order of its entered and completed events with an expected list. It also covers named
 * parameters, playing an unknown state and the errors counted when broken data is loaded.
 */
#include "engine/anim/animator.h"

#include <gtest/gtest.h>

#include "engine/core/context.h"

namespace engine {
namespace {

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

TEST(AnimatorTest, TriggersStatesAndCompletion) {
  Context ctx(Quiet());
  Json tree = Json::parse(R"({ "name": "Board", "components": [ { "type": "Animator",
      "defaultState": "Hidden",
      "states": [ { "name": "Hidden" }, { "name": "Showing", "duration": 0.3, "next": "Shown" },
                  { "name": "Shown" }, { "name": "Pulse", "duration": 0.5, "loop": true } ],
      "transitions": [ { "from": "Hidden", "trigger": "show", "to": "Showing" },
                       { "from": "*", "trigger": "hide", "to": "Hidden" },
                       { "from": "Shown", "trigger": "pulse", "to": "Pulse" } ] } ] })");
  LoadScope ls(ctx, "board.json");
  Node* n = ctx.InstantiateTree(tree, ls, nullptr);
  ASSERT_TRUE(n);
  auto* a = n->GetComponent<Animator>();
  ASSERT_TRUE(a);
  std::vector<std::string> log;
  a->stateEntered.Subscribe([&](const std::string& s) { log.push_back("enter " + s); });
  a->stateCompleted.Subscribe([&](const std::string& s) { log.push_back("done " + s); });
  // The default state is already current here, and the expected log starts with "enter Showing",
  // so Hidden leaves no entry event at the start.
  EXPECT_EQ(a->currentState(), "Hidden");
  ctx.Step(0.1f);
  // No transition for "pulse" from Hidden: dropped, and not remembered for later.
  EXPECT_FALSE(a->SetTrigger("pulse"));
  EXPECT_TRUE(a->SetTrigger("show"));
  EXPECT_EQ(a->currentState(), "Showing");
  ctx.Step(0.2f);
  // 0.2 s of a 0.3 s state is two thirds.
  EXPECT_NEAR(a->normalizedTime(), 2.0f / 3, 1e-4f);
  // The total of 0.4 s passes the 0.3 s length, so Showing completes and its "next" leads to Shown
  // without a trigger.
  ctx.Step(0.2f);
  EXPECT_EQ(a->currentState(), "Shown");
  EXPECT_TRUE(a->SetTrigger("pulse"));
  // Each step spans the full 0.5 s loop, giving two "done Pulse" entries but only one "enter
  // Pulse".
  ctx.Step(0.5f);
  ctx.Step(0.5f);
  EXPECT_TRUE(a->SetTrigger("hide"));  // from any state
  EXPECT_EQ(log, (std::vector<std::string>{"enter Showing", "done Showing", "enter Shown", "enter Pulse", "done Pulse",
                                           "done Pulse", "enter Hidden"}));
  int errors = ctx.logger().Count(LogType::Error);
  // An unknown state is refused with exactly one logged error.
  EXPECT_FALSE(a->Play("Nowhere"));
  EXPECT_EQ(ctx.logger().Count(LogType::Error), errors + 1);
  a->SetBool("open", true);
  EXPECT_TRUE(a->GetBool("open"));
  // A parameter that was never set reads as 0.
  EXPECT_EQ(a->GetInteger("missing"), 0);

  // Bad data is reported by field.
  Json bad = Json::parse(R"({ "name": "X", "components": [ { "type": "Animator", "defaultState": "Q",
      "states": [ { "name": "A" } ], "transitions": [ { "from": "A", "trigger": "t", "to": "B" } ] } ] })");
  LoadScope ls2(ctx, "bad.json");
  ctx.InstantiateTree(bad, ls2, nullptr);
  // One error for the default state Q and one for the transition to B, as neither is in the list
  // of states.
  EXPECT_EQ(ls2.errorCount(), 2);
}

}  // namespace
}  // namespace engine
