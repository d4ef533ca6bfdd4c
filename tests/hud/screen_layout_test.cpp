// The shipped screens and the match HUD laid out on a 1280 x 720 desktop window, on a phone and on
// a tablet: every control and label that shows lies on the screen, and no two buttons of a screen
// cover each other; the device scaler on each canvas picks the mode for the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/device.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "hud/presentation/device.h"
#include "hud/presentation/screen_adaptation.h"
#include "hud/screens/screens.h"
#include "tests/hud/menu_fixture.h"

namespace {

using hudtest::MenuClient;
using Platform = hud::Device::Platform;

struct ScreenCase {
  const char* what;
  Platform platform;
  int w, h;
  float dpi;
  engine::CanvasScaler::ScaleMode mode;
};
const ScreenCase kScreens[] = {
    {"desktop 1280x720", Platform::DesktopPlayer, 1280, 720, 96, engine::CanvasScaler::ScaleMode::ScaleWithScreenSize},
    {"iPhone X 2436x1125", Platform::IPhonePlayer, 2436, 1125, 458, engine::CanvasScaler::ScaleMode::ScaleWithScreenSize},
    {"phone 1560x720", Platform::Android, 1560, 720, 280, engine::CanvasScaler::ScaleMode::ScaleWithScreenSize},
    {"tablet 2048x1536", Platform::Android, 2048, 1536, 264, engine::CanvasScaler::ScaleMode::ConstantPixelSize},
};

// A rectangle on the screen in pixels.
struct Box {
  float x0, y0, x1, y1;
  std::string name;
  float Overlap(const Box& o) const {
    const float w = std::min(x1, o.x1) - std::max(x0, o.x0);
    const float h = std::min(y1, o.y1) - std::max(y0, o.y0);
    return w > 0 && h > 0 ? w * h : 0;
  }
};

Box ScreenBox(engine::RectTransform& rt) {
  engine::Vector3 c[4];
  rt.GetWorldCorners(c);
  Box b{1e9f, 1e9f, -1e9f, -1e9f, rt.node().path()};
  for (const auto& p : c) {
    const engine::Vector2 s = engine::RectTransformUtility::WorldToScreenPoint(nullptr, p);
    b.x0 = std::min(b.x0, s.x);
    b.y0 = std::min(b.y0, s.y);
    b.x1 = std::max(b.x1, s.x);
    b.y1 = std::max(b.y1, s.y);
  }
  return b;
}

// Every shown control and label of the scene's canvases lies on the screen; buttons do not cover
// one another (a button inside another's node is a part of it).
void CheckLayout(MenuClient& c, const ScreenCase& k) {
  std::vector<engine::Canvas*> canvases;
  for (engine::Node* root : c.c().AllRoots()) {
    std::vector<engine::Canvas*> found;
    root->GetComponentsInChildren<engine::Canvas>(found, false);
    for (auto* cv : found)
      if (cv->isRootCanvas() && cv->renderMode != engine::Canvas::RenderMode::WorldSpace) canvases.push_back(cv);
  }
  ASSERT_FALSE(canvases.empty());
  int seen = 0;
  for (engine::Canvas* canvas : canvases) {
    auto* device = canvas->node().GetComponent<hud::DeviceCanvasScaler>();
    if (!device) continue;  // the developer tools' own canvases
    auto* scaler = canvas->node().GetComponent<engine::CanvasScaler>();
    ASSERT_TRUE(scaler) << canvas->node().name();
    EXPECT_EQ(scaler->uiScaleMode, k.mode) << canvas->node().name();
    std::vector<Box> buttons;
    std::vector<engine::Selectable*> controls;
    canvas->node().GetComponentsInChildren<engine::Selectable>(controls, false);
    std::vector<engine::Text*> labels;
    canvas->node().GetComponentsInChildren<engine::Text>(labels, false);
    auto onScreen = [&](engine::RectTransform* rt) {
      if (!rt) return;
      const Box b = ScreenBox(*rt);
      ++seen;
      EXPECT_GE(b.x0, -1) << b.name;
      EXPECT_GE(b.y0, -1) << b.name;
      EXPECT_LE(b.x1, k.w + 1) << b.name;
      EXPECT_LE(b.y1, k.h + 1) << b.name;
    };
    for (engine::Selectable* s : controls) {
      auto* rt = s->node().GetComponent<engine::RectTransform>();
      onScreen(rt);
      if (rt && dynamic_cast<engine::Button*>(s)) buttons.push_back(ScreenBox(*rt));
    }
    for (engine::Text* t : labels)
      if (t->enabled() && !t->text.empty()) onScreen(t->node().GetComponent<engine::RectTransform>());
    for (size_t i = 0; i < buttons.size(); ++i)
      for (size_t j = i + 1; j < buttons.size(); ++j) {
        const Box& a = buttons[i];
        const Box& b = buttons[j];
        if (a.name.rfind(b.name + "/", 0) == 0 || b.name.rfind(a.name + "/", 0) == 0) continue;
        EXPECT_LT(a.Overlap(b), 1.0f) << a.name << " covers " << b.name;
      }
  }
  EXPECT_GT(seen, 3) << "the screen shows its controls";
}

void Use(MenuClient& c, const ScreenCase& k) {
  engine::Context::Scope scope(c.c());
  hud::Device::Of(c.c()).SetPlatform(k.platform);
  c.c().device().SetScreenSize(k.w, k.h);
  c.c().device().SetDpi(k.dpi);
}

TEST(ScreenLayout, TheMenuScreensFitTheDesktopThePhoneAndTheTablet) {
  for (const ScreenCase& k : kScreens) {
    for (const char* scene : {"MainUI", "SelectSkin", "SelectTeamId", "Manual", "Settings", "Tutorial"}) {
      SCOPED_TRACE(std::string(k.what) + " " + scene);
      MenuClient c;
      Use(c, k);
      ASSERT_TRUE(c.Open(scene));
      c.Step(0.1f);
      CheckLayout(c, k);
    }
  }
}

TEST(ScreenLayout, TheWaitingRoomAndTheMatchHudFitTheDesktopThePhoneAndTheTablet) {
  for (const ScreenCase& k : kScreens) {
    SCOPED_TRACE(k.what);
    MenuClient c;
    Use(c, k);
    ASSERT_TRUE(c.Open("MainUI"));
    c.Press(hud::screen_names::kOfflineButton);
    c.Step(0.5f);
    ASSERT_EQ(c.Scene(), "WaitingRoom");
    ASSERT_TRUE(c.Find("Match/MatchHud"));
    ASSERT_TRUE(c.Find("Match/MatchHud")->GetComponent<hud::DeviceCanvasScaler>());
    CheckLayout(c, k);
    // The bars and buttons of the match HUD, shown once a role is bound, lie on the screen too
    // and apart from one another.
    std::vector<Box> parts;
    // The screens canvas's buttons lie over the match HUD, so they are checked against it too.
    std::vector<std::string> paths = {hud::screen_names::kLeaveButton, hud::screen_names::kPauseButton};
    for (const char* path : {"ItemBar", "WeaponBar", "BuildBar", "CapsuleButton", "StopSprint", "SkillCD", "Feed",
                             "KillFeed", "QuickMessages", "Reading", "GameTips", "WoodCount", "BrickCount"})
      paths.push_back(std::string("Match/MatchHud/") + path);
    for (const std::string& path : paths) {
      engine::Node* n = c.Find(path);
      ASSERT_TRUE(n) << path;
      auto* rt = n->GetComponent<engine::RectTransform>();
      ASSERT_TRUE(rt) << path;
      parts.push_back(ScreenBox(*rt));
      const Box& b = parts.back();
      EXPECT_GE(b.x0, -1) << path;
      EXPECT_GE(b.y0, -1) << path;
      EXPECT_LE(b.x1, k.w + 1) << path;
      EXPECT_LE(b.y1, k.h + 1) << path;
    }
    // The top feed is short centred lines drawn over the match, not a control; the kill feed's
    // lines run down its whole rectangle at the screen's edge, where the buttons are.
    auto isFeed = [](const Box& b) { return b.name.ends_with("/Feed"); };
    for (size_t i = 0; i < parts.size(); ++i)
      for (size_t j = i + 1; j < parts.size(); ++j) {
        if (isFeed(parts[i]) || isFeed(parts[j])) continue;
        EXPECT_LT(parts[i].Overlap(parts[j]), 1.0f) << parts[i].name << " covers " << parts[j].name;
      }
  }
}

}  // namespace
