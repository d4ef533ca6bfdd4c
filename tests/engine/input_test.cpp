#include "engine/input/input.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/core/context.h"

namespace engine {
namespace {

Context::Options Quiet() {
  Context::Options o;
  o.consoleLog = false;
  return o;
}

TEST(KeyCodeTest, NamesRoundTrip) {
  for (int i = 1; i < kKeyCodeCount; ++i) {
    auto k = static_cast<KeyCode>(i);
    EXPECT_EQ(ParseKeyCode(KeyCodeName(k)), k) << i;
  }
  EXPECT_EQ(ParseKeyCode("BackQuote"), KeyCode::BackQuote);
  EXPECT_EQ(ParseKeyCode("F12"), KeyCode::F12);
  EXPECT_EQ(ParseKeyCode("Alpha1"), KeyCode::Alpha1);
  EXPECT_EQ(ParseKeyCode("nope"), KeyCode::None);
  EXPECT_EQ(KeyCodeName(KeyCode::Count), "None");
}

// What a component sees during the frame: the flags as Update reads them.
struct Probe : Component {
  KeyCode key = KeyCode::W;
  std::vector<std::string> seen;
  void Update() override {
    auto& in = context().Service<Input>();
    seen.push_back(std::string(in.GetKeyDown(key) ? "D" : "-") + (in.GetKey(key) ? "H" : "-") +
                   (in.GetKeyUp(key) ? "U" : "-"));
  }
};

TEST(InputTest, KeyFlagsLastOneFrame) {
  Context ctx(Quiet());
  auto& in = ctx.Service<Input>();
  auto& p = ctx.CreateNode("probe")->AddComponent<Probe>();
  ctx.Step(0.016f);  // Start
  in.KeyDown(KeyCode::W);
  ctx.Step(0.016f);
  ctx.Step(0.016f);
  in.KeyDown(KeyCode::W);  // repeat while held: no new press
  ctx.Step(0.016f);
  in.KeyUp(KeyCode::W);
  ctx.Step(0.016f);
  ctx.Step(0.016f);
  // Press and release before one frame: seen down and up, never held.
  in.KeyDown(KeyCode::W);
  in.KeyUp(KeyCode::W);
  ctx.Step(0.016f);
  std::vector<std::string> want = {"---", "DH-", "-H-", "-H-", "--U", "---", "D-U"};
  EXPECT_EQ(p.seen, want);
}

// anyKeyDown against every key and button one at a time, each read as Update reads it: the first
// and the last key codes, a press held on into later frames, and a press with its release.
TEST(InputTest, AnyKeyDownSeesEachKeyAndButtonForItsFrameOnly) {
  Context ctx(Quiet());
  auto& in = ctx.Service<Input>();
  struct Reader : Component {
    std::vector<bool> seen;
    void Update() override { seen.push_back(context().Service<Input>().anyKeyDown()); }
  };
  auto& r = ctx.CreateNode("reader")->AddComponent<Reader>();
  ctx.Step(0.016f);  // Start
  struct Case {
    std::function<void()> press, release;
    std::string what;
  };
  std::vector<Case> cases;
  for (int i = 1; i < kKeyCodeCount; ++i) {
    const auto k = static_cast<KeyCode>(i);
    cases.push_back({[&in, k] { in.KeyDown(k); }, [&in, k] { in.KeyUp(k); }, std::string(KeyCodeName(k))});
  }
  for (int b = 0; b < Input::kMouseButtons; ++b)
    cases.push_back({[&in, b] { in.MouseButtonDown(b); }, [&in, b] { in.MouseButtonUp(b); }, "mouse " + std::to_string(b)});
  for (const Case& c : cases) {
    r.seen.clear();
    c.press();
    ctx.Step(0.016f);
    ctx.Step(0.016f);  // still held
    c.release();
    ctx.Step(0.016f);
    c.press();
    c.release();
    ctx.Step(0.016f);
    EXPECT_EQ(r.seen, (std::vector<bool>{true, false, false, true})) << c.what;
  }
  // An invalid code presses nothing.
  r.seen.clear();
  in.KeyDown(KeyCode::None);
  in.KeyDown(KeyCode::Count);
  ctx.Step(0.016f);
  EXPECT_EQ(r.seen, std::vector<bool>{false});
}

TEST(InputTest, MouseButtonsAndTextOfOneFrame) {
  Context ctx(Quiet());
  auto& in = ctx.Service<Input>();
  in.MouseMove({100, 50});
  in.MouseButtonDown(0);
  in.AddText("ab");
  in.KeyDown(KeyCode::Backspace);
  EXPECT_TRUE(in.GetMouseButtonDown(0));
  EXPECT_TRUE(in.GetMouseButton(0));
  EXPECT_EQ(in.inputString(), "ab\b");
  EXPECT_EQ(in.mousePosition(), Vector3(100, 50, 0));
  ctx.Step(0.016f);
  EXPECT_FALSE(in.GetMouseButtonDown(0));
  EXPECT_TRUE(in.GetMouseButton(0));
  EXPECT_EQ(in.inputString(), "");
  in.MouseMove({110, 50});
  EXPECT_EQ(in.mouseDelta(), Vector2(10, 0));
  in.MouseButtonUp(0);
  EXPECT_TRUE(in.GetMouseButtonUp(0));
  EXPECT_FALSE(in.GetMouseButton(7));  // out of range reads as up
}

TEST(InputTest, TouchPhasesAcrossFrames) {
  Context ctx(Quiet());
  auto& in = ctx.Service<Input>();
  in.TouchDown(3, {10, 10});
  in.TouchDown(5, {200, 10});
  ASSERT_EQ(in.touchCount(), 2);
  EXPECT_EQ(in.GetTouch(0).phase, TouchPhase::Began);
  EXPECT_EQ(in.GetTouch(1).fingerId, 5);
  ctx.Step(0.016f);
  ASSERT_EQ(in.touchCount(), 2);
  EXPECT_EQ(in.GetTouch(0).phase, TouchPhase::Stationary);
  in.TouchMove(3, {15, 12});
  EXPECT_EQ(in.GetTouch(0).phase, TouchPhase::Moved);
  EXPECT_EQ(in.GetTouch(0).deltaPosition, Vector2(5, 2));
  in.TouchUp(5, {200, 10});
  EXPECT_EQ(in.GetTouch(1).phase, TouchPhase::Ended);
  ctx.Step(0.016f);
  ASSERT_EQ(in.touchCount(), 1);  // the ended one is gone
  EXPECT_EQ(in.GetTouch(0).fingerId, 3);
  EXPECT_EQ(in.GetTouch(0).phase, TouchPhase::Stationary);

  // A tap that begins and ends between two frames: Began, then Ended, then gone.
  in.TouchDown(7, {50, 50});
  in.TouchUp(7, {50, 50});
  ASSERT_EQ(in.touchCount(), 2);
  EXPECT_EQ(in.GetTouch(1).phase, TouchPhase::Began);
  ctx.Step(0.016f);
  ASSERT_EQ(in.touchCount(), 2);
  EXPECT_EQ(in.GetTouch(1).phase, TouchPhase::Ended);
  ctx.Step(0.016f);
  EXPECT_EQ(in.touchCount(), 1);

  in.ReleaseAll();
  EXPECT_EQ(in.GetTouch(0).phase, TouchPhase::Canceled);
  ctx.Step(0.016f);
  EXPECT_EQ(in.touchCount(), 0);
  EXPECT_EQ(in.GetTouch(9).fingerId, 0);  // out of range: a default touch
}

}  // namespace
}  // namespace engine
