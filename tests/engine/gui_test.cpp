/*
 * Drives immediate-mode panels through the recording backend of GuiSystem. Each Context::Step runs
 * one pass, after which the recorder holds the items drawn and the test reads them. Clicks,
 * presses and drags are queued on the recorder and answered in the next pass, so every check
 * follows the order act, step, inspect.
 */
#include "engine/gui/gui.h"

#include <gtest/gtest.h>

#include "engine/core/context.h"

namespace engine {
namespace {

// Console output is off, but the logger still counts errors, which the balance test relies on.
Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

// A log window like the developer console: coloured lines, Clear, Collapse, draggable.
struct LogPanel : GuiPanel {
  std::vector<std::pair<std::string, Color>> lines;
  bool collapse = false;
  Rect rect{20, 20, 400, 300};
  Vector2 scroll;
  void OnGUI(Gui& gui) override {
    // Window returns the rectangle after any drag; storing it is what keeps the window in its new
    // place.
    rect = gui.Window(7, rect, "Console", [&] {
      scroll = gui.BeginScrollView(scroll);
      std::string prev;
      for (auto& [text, color] : lines) {
        // Only neighbouring repeats are hidden: a, a, b, a shows as a, b, a.
        if (collapse && text == prev) continue;
        prev = text;
        gui.SetContentColor(color);
        gui.Label(text);
      }
      gui.EndScrollView();
      // Without this the controls below would take on the colour of the last line.
      gui.SetContentColor(Color::white());
      gui.BeginHorizontal();
      // The loop over lines has finished by now, so they can be emptied here; their labels are
      // gone from the next pass on.
      if (gui.Button("Clear", "Clear the contents of the console.")) lines.clear();
      collapse = gui.Toggle(collapse, "Collapse", "Hide repeated messages.");
      gui.EndHorizontal();
      // The strip is 20 high and far wider than the window, so it covers the top edge at any
      // width.
      gui.DragWindow({0, 0, 10000, 20});
    });
  }
};

// Setting broken leaves the horizontal group open at the end of the pass.
struct ScaledPanel : GuiPanel {
  bool broken = false;
  void OnGUI(Gui& gui) override {
    gui.SetScale({2, 2});
    gui.BeginHorizontal();
    gui.Space(20);
    gui.Label("Quality:");
    if (!broken) gui.EndHorizontal();
  }
};

TEST(GuiTest, RecordedPassesReadAndAnswered) {
  Context ctx(Quiet());
  Node* n = ctx.CreateNode("Console");
  auto& panel = n->AddComponent<LogPanel>();
  panel.lines = {{"a", Color::white()}, {"a", Color::white()}, {"错误: 加载游戏超时", Color::red()}};
  auto& rec = ctx.Service<GuiSystem>().recording();
  ctx.Step(0.016f);
  EXPECT_EQ(rec.Labels(), (std::vector<std::string>{"a", "a", "错误: 加载游戏超时"}));
  const RecordingGui::Item* clear = rec.FindButton("Clear");
  ASSERT_TRUE(clear);
  EXPECT_EQ(clear->tooltip, "Clear the contents of the console.");
  EXPECT_EQ(clear->window, 7);
  for (auto& it : rec.items()) {
    if (it.kind == RecordingGui::Item::Kind::Label && it.text[0] != 'a') {
      EXPECT_EQ(it.color, Color::red());
    }
  }
  // Collapse: repeated lines show once.
  rec.ClickToggle("Collapse");
  // The toggle is drawn after the lines, so this step only sets the flag and the following one
  // draws the collapsed list.
  ctx.Step(0.016f);
  EXPECT_TRUE(panel.collapse);
  ctx.Step(0.016f);
  EXPECT_EQ(rec.CountLabels("a"), 1);
  // Dragging moves the window (it has a drag strip); the panel keeps the new place.
  rec.DragWindowBy(7, {30, 40});
  ctx.Step(0.016f);
  // The drag adds to the position, 20 + 30 and 20 + 40, and leaves the size alone.
  EXPECT_EQ(panel.rect, Rect(50, 60, 400, 300));
  EXPECT_EQ(rec.FindWindow(7)->rect, Rect(50, 60, 400, 300));
  // A press answers one pass only.
  rec.PressButton("Clear");
  ctx.Step(0.016f);
  EXPECT_TRUE(panel.lines.empty());
  ctx.Step(0.016f);
  EXPECT_TRUE(rec.Labels().empty());
  // Disabled panels draw nothing.
  panel.SetEnabled(false);
  ctx.Step(0.016f);
  EXPECT_EQ(rec.FindWindow(7), nullptr);
}

TEST(GuiTest, OrderScaleAndBalance) {
  Context ctx(Quiet());
  auto& a = ctx.CreateNode("A")->AddComponent<ScaledPanel>();
  auto& b = ctx.CreateNode("B")->AddComponent<LogPanel>();
  // A was created first, so only the lower depth can bring this window to the front of the
  // recording.
  b.guiDepth = -1;  // drawn first
  auto& rec = ctx.Service<GuiSystem>().recording();
  ctx.Step(0.016f);
  ASSERT_FALSE(rec.items().empty());
  EXPECT_EQ(rec.items().front().kind, RecordingGui::Item::Kind::Window);
  const RecordingGui::Item& last = rec.items().back();
  EXPECT_EQ(last.kind, RecordingGui::Item::Kind::EndHorizontal);
  EXPECT_EQ(last.scale, Vector2(2, 2));
  // Every panel starts with scale 1 and white.
  EXPECT_EQ(rec.items().front().scale, Vector2(1, 1));
  // An unbalanced pass is reported.
  int errors = ctx.logger().Count(LogType::Error);
  // The earlier pass was balanced, so the single new error comes from the group left open.
  a.broken = true;
  ctx.Step(0.016f);
  EXPECT_EQ(ctx.logger().Count(LogType::Error), errors + 1);
}

}  // namespace
}  // namespace engine
