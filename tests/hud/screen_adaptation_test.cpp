// The screen's facts per client (the table of known screens, the fallbacks of an unknown
// density), the canvas's scaling chosen from the screen's size in inches, fixed-aspect
// rectangles, the enlargement on phones, the breathing pulse on a stepped clock, skeletal
// animations started by lifecycle events, and the ring's points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/client_app.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/render/renderers.h"
#include "engine/ui/canvas.h"
#include "engine/ui/rect_transform.h"
#include "hud/presentation/device.h"
#include "hud/presentation/presentation_helpers.h"
#include "hud/presentation/screen_adaptation.h"
#include "tests/support/quiet.h"

namespace {

using engine::Context;
using Platform = hud::Device::Platform;
using Mode = engine::CanvasScaler::ScaleMode;
// One frame of the stepped clock. Client::Step turns seconds into whole frames of this length, so
// 0.1 s is 6 frames.
constexpr float kDt = 1.0f / 60;

// One client whose log lines are kept.
struct Client {
  // The log hook keeps a pointer to this object, so a Client has to stay where it was built and
  // must not be copied or moved.
  explicit Client(const char* name = "screen") : ctx(testsupport::Quiet(name)), scope(ctx) {
    // Any log type other than Info lands in problems, warnings included, so a test that expects
    // problems to be empty also fails on a warning.
    ctx.logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
      (t == engine::LogType::Info ? infos : problems).push_back(m);
    });
  }
  // The platform is set on the HUD's device and the size and density on the engine's. Both are
  // reached through this client's ctx, not through whichever context is current.
  void Screen(Platform p, int w, int h, float dpi) {
    hud::Device::Of(ctx).SetPlatform(p);
    ctx.device().SetScreenSize(w, h);
    ctx.device().SetDpi(dpi);
  }
  // A line counts when it starts with the prefix, as rfind from position 0 can match only there.
  // Tests can therefore stop a prefix before the numbers that vary.
  int Count(const std::vector<std::string>& lines, const std::string& prefix) const {
    int n = 0;
    for (const auto& l : lines) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // Rounds to the nearest frame instead of truncating, so a quotient that lands just under 6 still
  // gives 6 frames. A span shorter than half a frame steps nothing.
  void Step(float seconds) {
    for (int i = 0, n = static_cast<int>(std::lround(seconds / kDt)); i < n; ++i) ctx.Step(kDt);
  }
  // Declared before scope because scope is built from it. Members are destroyed in reverse order,
  // so the scope is left while the context still exists.
  Context ctx;
  Context::Scope scope;
  std::vector<std::string> infos, problems;
};

TEST(ScreenDevice, TheTableOfKnownScreensAndTheReportedDensity) {
  struct Case {
    Platform platform;
    int w, h;
    // The density handed to the engine's device. The dpi and simDpi further down are what Dpi()
    // and SimDpi() must make of it.
    float reported;
    // The expected sides come with the longer one first: 1125 x 2436 must read as 2436 x 1125.
    int screenWidth, screenHeight;
    float dpi, simDpi;
    bool pc;
  };
  const Case cases[] = {
      // An iPhone X reports 458 whatever the engine says, in either orientation.
      {Platform::IPhonePlayer, 2436, 1125, 300, 2436, 1125, 458, 458, false},
      {Platform::IPhonePlayer, 1125, 2436, 300, 2436, 1125, 458, 458, false},
      // The same size on another phone keeps its own density; the table still knows the size.
      {Platform::Android, 2436, 1125, 300, 2436, 1125, 300, 458, false},
      {Platform::DesktopPlayer, 1334, 750, 96, 1334, 750, 96, 326, true},
      {Platform::DesktopPlayer, 1920, 1080, 96, 1920, 1080, 96, 40, true},
      {Platform::Editor, 1280, 720, 110, 1280, 720, 110, 110, true},
      {Platform::Other, 2048, 1536, 264, 2048, 1536, 264, 264, false},
  };
  for (const Case& k : cases) {
    // A new client for each row, so neither a platform nor a logged problem carries over to the
    // next.
    Client c;
    c.Screen(k.platform, k.w, k.h, k.reported);
    const hud::Device& d = hud::Device::Of(c.ctx);
    const std::string at = std::to_string(k.w) + "x" + std::to_string(k.h);
    EXPECT_EQ(d.ScreenWidth(), k.screenWidth) << at;
    EXPECT_EQ(d.ScreenHeight(), k.screenHeight) << at;
    EXPECT_FLOAT_EQ(d.Dpi(), k.dpi) << at;
    EXPECT_FLOAT_EQ(d.SimDpi(), k.simDpi) << at;
    EXPECT_EQ(d.IsPC(), k.pc) << at;
    // Sizes in inches are pixels over density: 2436 / 458 is about 5.32 wide, and the simulated
    // 1920 x 1080 screen is 1080 / 40 = 27 high.
    EXPECT_FLOAT_EQ(d.Width(), k.screenWidth / k.dpi) << at;
    EXPECT_FLOAT_EQ(d.SimHeight(), k.screenHeight / k.simDpi) << at;
    EXPECT_TRUE(c.problems.empty()) << at;
  }
}

TEST(ScreenDevice, AnUnreportedDensityFallsBackToTheTableOnceLogged) {
  Client c;
  // Taken before any screen is set and used for both screens below, so the getters have to follow
  // the device's present values.
  const hud::Device& d = hud::Device::Of(c.ctx);
  // A density of 0 stands for a screen that reports none. The table knows 1334 x 750, so its
  // density is used instead.
  c.Screen(Platform::Android, 1334, 750, 0);
  EXPECT_FLOAT_EQ(d.Dpi(), 326);
  EXPECT_FLOAT_EQ(d.Width(), 1334.0f / 326);
  c.ctx.device().SetScreenSize(1280, 720);  // not in the table
  EXPECT_FLOAT_EQ(d.Dpi(), hud::Device::kDefaultDpi);
  EXPECT_FLOAT_EQ(d.SimDpi(), hud::Device::kDefaultDpi);
  // Dividing by the missing density would give infinity; the default keeps the width finite.
  EXPECT_TRUE(std::isfinite(d.SimWidth()));
  EXPECT_EQ(c.Count(c.problems, "Screen 1334x750 reports no dpi, using 326"), 1);
  EXPECT_EQ(c.Count(c.problems, "Screen 1280x720 reports no dpi, using 326"), 1) << "said once per screen";
  // The getters were read several times for each screen, yet each screen leaves one line and
  // nothing else is logged.
  EXPECT_EQ(c.problems.size(), 2u);
}

TEST(ScreenDevice, EachClientSeesItsOwnScreen) {
  Client phone("phone");
  // Built second, so its scope is the current one. The blocks below enter each client's own scope
  // before setting its screen.
  Client desk("desk");
  {
    Context::Scope s(phone.ctx);
    phone.Screen(Platform::IPhonePlayer, 2436, 1125, 300);
  }
  {
    Context::Scope s(desk.ctx);
    desk.Screen(Platform::DesktopPlayer, 1280, 720, 96);
  }
  // Read only after both screens are set: state shared between the clients would show the
  // desktop's 96 here.
  EXPECT_FLOAT_EQ(hud::Device::Of(phone.ctx).Dpi(), 458);
  EXPECT_FALSE(hud::Device::Of(phone.ctx).IsPC());
  EXPECT_FLOAT_EQ(hud::Device::Of(desk.ctx).Dpi(), 96);
  EXPECT_TRUE(hud::Device::Of(desk.ctx).IsPC());
}

// A canvas as the screens build theirs: a scaler against 1280 x 720 and the device's beside it.
struct ScaledCanvas {
  explicit ScaledCanvas(Context& ctx, bool isSim) {
    engine::Node* n = ctx.CreateNode("Canvas");
    // The node stays inactive until every field is set, so the components first come to life with
    // the final reference resolution and isSim.
    n->SetActive(false);
    n->AddComponent<engine::RectTransform>();
    canvas = &n->AddComponent<engine::Canvas>();
    scaler = &n->AddComponent<engine::CanvasScaler>();
    scaler->uiScaleMode = Mode::ScaleWithScreenSize;
    scaler->referenceResolution = {1280, 720};
    scaler->matchWidthOrHeight = 0.5f;
    device = &n->AddComponent<hud::DeviceCanvasScaler>();
    device->isSim = isSim;
    n->SetActive(true);
  }
  engine::Canvas* canvas;
  engine::CanvasScaler* scaler;
  hud::DeviceCanvasScaler* device;
};

TEST(ScreenCanvasScaler, TheModeAndFactorFollowTheWidthInInches) {
  struct Case {
    const char* what;
    Platform platform;
    int w, h;
    float dpi;
    bool isSim;
    Mode mode;
    float factor;  // for a constant pixel size
  };
  // The factor is (inches - 5.8) / 4.7 + 1, times dpi / 264, so at 264 dpi 5.8 inches give 1 and
  // 10.5 give 2. The tablet has 2048 / 264 = 7.76 inches and gets about 1.42. The wide phone is
  // 1440 / 300 = 4.8 inches high, counts as 8.53 wide and gets about 1.58 * 1.136 = 1.80. Screens
  // under 5.8 inches scale with the screen size, and so do the desktop rows that do not simulate,
  // whatever their width.
  const Case cases[] = {
      {"a desktop window", Platform::DesktopPlayer, 1280, 720, 96, false, Mode::ScaleWithScreenSize, 0},
      {"a desktop with a large screen", Platform::DesktopPlayer, 2560, 1440, 96, false, Mode::ScaleWithScreenSize, 0},
      // 1920 x 1080 in the table at 40 dpi: 48 inches, about a 1280 x 720 canvas.
      {"a desktop simulating the table", Platform::DesktopPlayer, 1920, 1080, 96, true, Mode::ConstantPixelSize,
       ((48 - 5.8f) / 4.7f + 1) * (40 / 264.0f)},
      {"an iPhone X", Platform::IPhonePlayer, 2436, 1125, 300, false, Mode::ScaleWithScreenSize, 0},
      {"a 1334 x 750 phone simulated", Platform::Android, 1334, 750, 500, true, Mode::ScaleWithScreenSize, 0},
      {"a tablet", Platform::Android, 2048, 1536, 264, false, Mode::ConstantPixelSize, (2048 / 264.0f - 5.8f) / 4.7f + 1},
      {"5.8 inches at 264 dpi", Platform::Android, 1532, 862, 264, false, Mode::ConstantPixelSize, 1.0f},
      {"10.5 inches at 264 dpi", Platform::Android, 2772, 1559, 264, false, Mode::ConstantPixelSize, 2.0f},
      // Wider than 16:9: the game is shown 16:9 at the screen's height, 8.53 inches.
      {"a wide phone", Platform::Android, 2960, 1440, 300, false, Mode::ConstantPixelSize,
       ((16.0f / 9 * 4.8f - 5.8f) / 4.7f + 1) * (300 / 264.0f)},
  };
  for (const Case& k : cases) {
    Client c;
    c.Screen(k.platform, k.w, k.h, k.dpi);
    ScaledCanvas sc(c.ctx, k.isSim);
    c.Step(kDt);
    EXPECT_EQ(sc.scaler->uiScaleMode, k.mode) << k.what;
    // The rows that scale with the screen size carry 0 as their factor, which is not compared.
    if (k.mode == Mode::ConstantPixelSize) {
      EXPECT_NEAR(sc.scaler->scaleFactor, k.factor, 0.005f) << k.what;
      // Checks that the factor reached the canvas itself and not just the scaler's field.
      EXPECT_NEAR(sc.canvas->scaleFactor(), k.factor, 0.005f) << k.what;
      EXPECT_EQ(c.Count(c.infos, "UI采用ConstantPixelSize模式,缩放值为: "), 1) << k.what;
    } else {
      EXPECT_EQ(c.Count(c.infos, "UI采用ScaleWithScreenSize模式"), 1) << k.what;
    }
    // The log names the longer side first, hence max and min. The prefix ends before the density,
    // which for some rows is not the reported one.
    EXPECT_EQ(c.Count(c.infos, "设备大小 = " + std::to_string(std::max(k.w, k.h)) + "X" + std::to_string(std::min(k.w, k.h)) + ", dpi = "), 1)
        << k.what;
    EXPECT_TRUE(c.problems.empty()) << k.what;
  }
}

TEST(ScreenCanvasScaler, TheGameWidthAndTheLogLine) {
  Client c;
  c.Screen(Platform::Android, 2048, 1536, 264);
  ScaledCanvas sc(c.ctx, false);
  // The aspect of the 1280 x 720 reference that ScaledCanvas sets, about 1.778. Widths beyond it
  // are cut to height times this rate: 20 x 9 becomes 9 * 1.778 = 16.
  EXPECT_FLOAT_EQ(sc.device->baseScreenRate(), 1280.0f / 720);
  EXPECT_FLOAT_EQ(sc.device->GetDeviceWidthForGame(16, 9), 16);  // at the reference aspect
  EXPECT_FLOAT_EQ(sc.device->GetDeviceWidthForGame(8, 6), 8);    // narrower
  EXPECT_FLOAT_EQ(sc.device->GetDeviceWidthForGame(20, 9), 16);  // wider: 16:9 of the height
  // A height of 0 gives no aspect to compare with, so the width comes back as it is.
  EXPECT_FLOAT_EQ(sc.device->GetDeviceWidthForGame(5, 0), 5);
  c.Step(kDt);
  // 2048 / 264 = 7.757576. At 4:3 the screen is narrower than the reference, so the width shown
  // for the game equals the screen's.
  EXPECT_EQ(c.Count(c.infos, "设备大小 = 2048X1536, dpi = 264 宽 = 7.757576英寸 游戏显示宽 = 7.757576 是否模拟 = False "), 1);
}

TEST(ScreenCanvasScaler, ARotationOrResizeAdaptsAgainInTheNextFrameOnly) {
  Client c;
  c.Screen(Platform::Android, 2048, 1536, 264);
  ScaledCanvas sc(c.ctx, false);
  // Thirty frames with an unchanged screen; adapting in each of them would log thirty lines.
  c.Step(0.5f);
  EXPECT_EQ(c.Count(c.infos, "设备大小 = "), 1) << "no adaptation while nothing changes";
  EXPECT_EQ(sc.scaler->uiScaleMode, Mode::ConstantPixelSize);
  c.ctx.device().SetScreenSize(1536, 2048);  // turned to portrait: the same sides
  c.Step(kDt);
  // Both adaptations log the same text, as the sides are sorted, so it is the count of 2 that
  // shows the rotation was noticed.
  EXPECT_EQ(c.Count(c.infos, "设备大小 = 2048X1536"), 2);
  c.ctx.device().SetScreenSize(1334, 750);
  // Size and density change before the same frame and cause one adaptation, the third. At 1334 /
  // 326 = 4.09 inches the scaler also has to return from the constant pixel size.
  c.ctx.device().SetDpi(326);
  c.Step(kDt);
  EXPECT_EQ(sc.scaler->uiScaleMode, Mode::ScaleWithScreenSize);
  EXPECT_EQ(c.Count(c.infos, "设备大小 = "), 3);
}

TEST(ScreenCanvasScaler, WithoutACanvasScalerItSaysSoAndDoesNothing) {
  Client c;
  engine::Node* n = c.ctx.CreateNode("Bare");
  n->AddComponent<engine::RectTransform>();
  n->AddComponent<hud::DeviceCanvasScaler>();
  c.Step(kDt);
  EXPECT_EQ(c.Count(c.problems, "DeviceCanvasScaler on Bare has no CanvasScaler beside it"), 1);
  // Without a scaler it stops before it logs the device's size.
  EXPECT_EQ(c.Count(c.infos, "设备大小"), 0);
}

TEST(ScreenRects, AFixedAspectRectangleFitsItsParent) {
  Client c;
  engine::Node* parent = c.ctx.CreateNode("Parent");
  auto& prt = parent->AddComponent<engine::RectTransform>();
  prt.SetSizeDelta({1000, 1000});
  engine::Node* child = c.ctx.CreateNode("Picture", parent);
  auto& rt = child->AddComponent<engine::RectTransform>();
  rt.SetSizeDelta({10, 10});
  // The rate is 960 / 540 = 1.778. A parent of 1000 x 1000 gives a height of 1000 / 1.778 = 562.5,
  // and one of 2000 x 500 a width of 500 * 1.778 = 888.9.
  child->AddComponent<hud::AutoScaleRectTransform>();  // 960 : 540
  struct Case {
    engine::Vector2 parent, size;
  };
  const Case cases[] = {
      {{1000, 1000}, {1000, 562.5f}},  // narrower: fit to the width
      {{2000, 500}, {888.889f, 500}},  // wider: fit to the height
      {{1920, 1080}, {1920, 1080}},    // the aspect itself: the parent's size, not the last fit
      {{1280, 960}, {1280, 720}},
  };
  // All rows use the same parent and child, so each fit starts from the size the row before it
  // left.
  for (const Case& k : cases) {
    prt.SetSizeDelta(k.parent);
    c.Step(kDt);
    EXPECT_NEAR(rt.rect().width, k.size.x, 0.01f) << k.parent.x << "x" << k.parent.y;
    EXPECT_NEAR(rt.rect().height, k.size.y, 0.01f) << k.parent.x << "x" << k.parent.y;
  }
  // Only a new parent size adapts again: a size set by hand stays while the parent keeps its own.
  rt.SetSizeDelta({5, 5});
  c.Step(kDt);
  EXPECT_NEAR(rt.rect().width, 5, 0.01f);
}

TEST(ScreenRects, APhoneEnlargesTheNodeOnce) {
  Client c;
  engine::Node* n = c.ctx.CreateNode("Button");
  n->SetLocalScale({2, 2, 2});
  n->AddComponent<hud::ScaleOnMobile>();
  // Twelve frames, yet the scale is 2 * 1.5 = 3: enlarging in every frame would compound it.
  c.Step(0.2f);
  EXPECT_EQ(n->localScale(), engine::Vector3(3, 3, 3));
}

TEST(ScreenPulse, TheNodeBreathesBetweenTheTwoScalesOnASteppedClock) {
  Client c;
  engine::Node* n = c.ctx.CreateNode("Pulse");
  // Set before the component is added, because the two targets are 1.1 and 0.9 times this scale.
  // The first target is already there before any frame has run.
  n->SetLocalScale({2, 2, 2});
  auto& pulse = n->AddComponent<hud::ScaleAnimation>();
  EXPECT_EQ(pulse.targetScale(), engine::Vector3(2.2f, 2.2f, 2.2f));
  // Each reversal comes within 0.01 of its target: 2.2 (1.1 times), then 1.8 (0.9 times).
  std::vector<float> turns;
  std::vector<float> at;
  float lo = 2, hi = 2;
  float lastDirection = pulse.direction();
  // At most 600 frames, or 10 s, so a pulse that never turns fails the size check below instead of
  // looping forever.
  for (int i = 0; i < 600 && turns.size() < 3; ++i) {
    c.ctx.Step(kDt);
    const float s = n->localScale().x;
    lo = std::fmin(lo, s);
    hi = std::fmax(hi, s);
    // The direction flips in the frame whose scale came close enough to the target, so s is the
    // scale at the turn and i + 1 frames have passed.
    if (pulse.direction() != lastDirection) {
      turns.push_back(s);
      at.push_back(static_cast<float>(i + 1) * kDt);
      lastDirection = pulse.direction();
    }
  }
  ASSERT_EQ(turns.size(), 3u);
  // The three axes are equal, so a distance of 0.01 is 0.01 / sqrt(3), about 0.00577, on each.
  EXPECT_NEAR(turns[0], 2.2f, 0.0058f);  // a distance of 0.01 over three axes
  EXPECT_NEAR(turns[1], 1.8f, 0.0058f);
  EXPECT_NEAR(turns[2], 2.2f, 0.0058f);
  // hi and lo were taken in every frame, so these two checks show that the scale does not
  // overshoot either target.
  EXPECT_LE(hi, 2.2f + 1e-4f);
  EXPECT_GE(lo, 1.8f - 1e-4f);
  // Smoothing time 0.25 s: about 0.7 s to the first turn, the swings after it take longer.
  EXPECT_GT(at[0], 0.5f);
  EXPECT_LT(at[0], 1.2f);
  // The first swing covers 0.2, from 2 to 2.2, while the later ones cover 0.4 between 2.2 and 1.8.
  EXPECT_GT(at[1] - at[0], at[0]);
  EXPECT_NEAR(at[2] - at[1], at[1] - at[0], 3 * kDt) << "the swings are alike";
  // The third turn was at the upper scale, so the pulse is heading for the lower one again.
  EXPECT_EQ(pulse.targetScale(), engine::Vector3(1.8f, 1.8f, 1.8f));
}

// The name of the animation on track 0, or an empty string when there is no host, no animation
// state or nothing on the track.
std::string Playing(engine::SkeletonHost* host) {
  engine::TrackEntry* e = host && host->state() ? host->state()->GetCurrent(0) : nullptr;
  return e ? e->animationName() : std::string();
}

// A skeletal figure of the shipped data (idle, born, trigger) on an inactive node.
struct Figure {
  // Leaves the node inactive, so a test can add and set up its own component before
  // SetActive(true) starts everything together. Both kinds of figure start in "idle", which lets a
  // test tell when another animation took over.
  Figure(Context& ctx, bool ui, const char* data = "BuffPad") {
    node = ctx.CreateNode("Figure");
    node->SetActive(false);
    if (ui) {
      node->AddComponent<engine::RectTransform>();
      auto& g = node->AddComponent<engine::SkeletonGraphic>();
      g.skeletonDataName = data;
      g.startingAnimation = "idle";
      host = &g;
    } else {
      auto& a = node->AddComponent<engine::SkeletonAnimation>();
      a.skeletonDataName = data;
      a.startingAnimation = "idle";
      host = &a;
    }
  }
  // The leading :: is needed: the plain name would find this member, which takes no argument,
  // instead of the function above.
  std::string Playing() const { return ::Playing(host); }
  bool Looping() const { return host->state() && host->state()->GetCurrent(0) && host->state()->GetCurrent(0)->loop; }
  engine::Node* node;
  engine::SkeletonHost* host;
};

struct GameClient : Client {
  // The base is built first, so the log hook is already in place and problems logged while the
  // game data is set up are kept as well.
  GameClient() { app::SetUpGameContext(ctx, std::string(MC_SOURCE_DIR) + "/data"); }
};

TEST(ScreenSkeletal, EachEventTypePlaysAtItsMomentThenTheNextAnimation) {
  using E = hud::SetAnimationOnEvent::EventType;
  struct Case {
    E type;
    bool ui;
    bool atCreation;  // playing right after the node is activated
    bool atStart;     // playing after the first frame
    bool again;       // played again when the node is enabled again
  };
  // "idle" is the figure's starting animation, so reading it means that the event has not played.
  // Only WhenEnabled plays again on a second activation; OnAwake and OnStart play once, the latter
  // not before the first frame.
  const Case cases[] = {{E::None, false, false, false, false},
                        {E::WhenEnabled, true, true, true, true},
                        {E::OnAwake, false, true, true, false},
                        {E::OnStart, true, false, true, false}};
  for (const Case& k : cases) {
    GameClient c;
    Figure f(c.ctx, k.ui);
    auto& set = f.node->AddComponent<hud::SetAnimationOnEvent>();
    set.eventType = k.type;
    set.ani = "born";
    set.nextAni = "idle";
    set.nextLoop = true;
    const int type = static_cast<int>(k.type);
    f.node->SetActive(true);
    EXPECT_EQ(f.Playing(), k.atCreation ? "born" : "idle") << type;
    c.ctx.Step(kDt);
    EXPECT_EQ(f.Playing(), k.atStart ? "born" : "idle") << type;
    if (k.atStart) {
      EXPECT_FALSE(f.Looping()) << type;
      // Steps 0.1 s past the end of "born", so the queued animation has taken over.
      c.Step(f.host->AnimationDuration("born") + 0.1f);
      EXPECT_EQ(f.Playing(), "idle") << type << ": the next animation follows";
      EXPECT_TRUE(f.Looping()) << type;
    }
    // A third animation as a marker: after the node is enabled again, "trigger" still playing
    // means that the event did not fire.
    f.host->SetAnimation(0, "trigger", true);
    f.node->SetActive(false);
    f.node->SetActive(true);
    EXPECT_EQ(f.Playing(), k.again ? "born" : "trigger") << type;
    // Passing the component's own event type plays the animation directly, and that holds for None
    // too.
    set.PlayByEvent(k.type);
    EXPECT_EQ(f.Playing(), "born") << type << ": its own event plays it";
    EXPECT_TRUE(c.problems.empty()) << type;
  }
}

TEST(ScreenSkeletal, AnUnknownEventTypeIsLoggedAndPlaysNothing) {
  using E = hud::SetAnimationOnEvent::EventType;
  GameClient c;
  Figure f(c.ctx, true);
  auto& set = f.node->AddComponent<hud::SetAnimationOnEvent>();
  // A value outside the enum. It is reported once although the node is activated and then runs for
  // six frames.
  set.eventType = static_cast<E>(7);
  set.ani = "born";
  f.node->SetActive(true);
  c.Step(0.1f);
  EXPECT_EQ(c.Count(c.problems, "Unknown EventType 7"), 1);
  EXPECT_EQ(f.Playing(), "idle");
  // The log names the value passed in, 9, and not the component's own 7.
  set.PlayByEvent(static_cast<E>(9));
  EXPECT_EQ(c.Count(c.problems, "Unknown EventType 9"), 1);
  EXPECT_EQ(f.Playing(), "idle");
  // A figure without data has no animation state: nothing, quietly.
  engine::Node* bare = c.ctx.CreateNode("Bare");
  bare->AddComponent<engine::SkeletonAnimation>();
  auto& none = bare->AddComponent<hud::SetAnimationOnEvent>();
  none.ani = "born";
  none.Play();
  // Still the two unknown types from above: Play without an animation state adds no line.
  EXPECT_EQ(c.problems.size(), 2u);

  // A name the data does not know is refused by the loader, which keeps None.
  engine::Json tree = engine::Json::parse(R"({"name": "Loaded", "components": [
      {"type": "SetAnimationOnEvent", "eventType": "OnDisable", "ani": "born"}]})");
  engine::LoadScope scope(c.ctx, "inline");
  engine::Node* loaded = c.ctx.InstantiateTree(tree, scope, nullptr);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetComponent<hud::SetAnimationOnEvent>()->eventType, E::None);
  EXPECT_EQ(c.problems.size(), 3u) << "the loader names the field";
}

TEST(ScreenSkeletal, TheSimpleControllerPlaysTheEntryThenTheLoop) {
  GameClient c;
  Figure f(c.ctx, false, "Turret");
  auto& ctl = f.node->AddComponent<hud::SimpleSkeletalAnimationController>();
  ctl.enter = "born";
  ctl.loop = "idle";
  f.node->SetActive(true);
  EXPECT_EQ(f.Playing(), "idle") << "not before its first frame";
  c.ctx.Step(kDt);
  EXPECT_EQ(f.Playing(), "born");
  EXPECT_FALSE(f.Looping());
  const float born = f.host->AnimationDuration("born");
  // Keeps the step below positive. The two steps then look 0.1 s before and 0.1 s after the end of
  // "born".
  ASSERT_GT(born, 0.1f);
  c.Step(born - 0.1f);
  EXPECT_EQ(f.Playing(), "born");
  c.Step(0.2f);
  EXPECT_EQ(f.Playing(), "idle");
  EXPECT_TRUE(f.Looping());
  EXPECT_TRUE(c.problems.empty());
}

struct Ring {
  explicit Ring(Context& ctx) {
    engine::Node* n = ctx.CreateNode("Ring");
    line = &n->AddComponent<engine::LineRenderer>();
    // Keeps the points local to the node, so they stay centred on 0 after the node has moved.
    line->useWorldSpace = false;
    circle = &n->AddComponent<hud::DrawUICircle>();
  }
  engine::LineRenderer* line;
  hud::DrawUICircle* circle;
};

TEST(ScreenCircle, TheRingHasThirtySevenPointsClosingOnTheFirst) {
  Client c;
  Ring r(c.ctx);
  c.ctx.Step(kDt);
  ASSERT_EQ(r.line->positionCount(), 37);
  for (int i = 0; i < 37; ++i) {
    // Point i lies at (i + 1) * 10 degrees: the first at 10, point 8 at 90, and point 36 at 370,
    // which is 10 again.
    const float a = static_cast<float>(i + 1) * engine::mathf::kPi / 18;
    const engine::Vector3 p = r.line->GetPosition(i);
    EXPECT_NEAR(p.x, 3 * std::cos(a), 0.02f) << i;
    EXPECT_NEAR(p.y, 3 * std::sin(a), 0.02f) << i;
    EXPECT_EQ(p.z, 0) << i;
  }
  EXPECT_EQ(r.line->GetPosition(36), r.line->GetPosition(0)) << "the 37th point closes the ring";
  EXPECT_NEAR(r.line->GetPosition(8).x, 0, 0.02f);  // 90 degrees
  EXPECT_NEAR(r.line->GetPosition(8).y, 3, 0.02f);

  // Rebuilt only when the radius or the position changed.
  r.line->SetPositionCount(2);
  c.ctx.Step(kDt);
  EXPECT_EQ(r.line->positionCount(), 2);
  r.line->node().SetPosition({1, 0, 0});
  c.ctx.Step(kDt);
  EXPECT_EQ(r.line->positionCount(), 37);
  r.circle->SetRadius(5);
  c.ctx.Step(kDt);
  // The node now stands at x = 1, but the point is read as -5 and not -4 because the line is
  // local.
  EXPECT_NEAR(r.line->GetPosition(17).x, -5, 0.02f);  // 180 degrees, local to the node

  // No ring below 0.001, and the same radius brings it back.
  r.circle->SetRadius(0.0005f);
  c.ctx.Step(kDt);
  EXPECT_EQ(r.line->positionCount(), 0);
  r.circle->SetRadius(5);
  c.ctx.Step(kDt);
  EXPECT_EQ(r.line->positionCount(), 37);
}

TEST(ScreenCircle, ABoundRectangleKeepsTheArcInsideInAngleOrder) {
  Client c;
  Ring r(c.ctx);
  c.ctx.Step(kDt);
  // The left part: x below -0.5, angles 100 to 260 degrees.
  r.circle->BindRect(engine::Rect{-4, -4, 3.5f, 8});
  c.ctx.Step(kDt);
  ASSERT_EQ(r.line->positionCount(), 17);
  for (int i = 0; i < 17; ++i) {
    // The first kept point is the one at 100 degrees, hence i + 10.
    const float a = static_cast<float>(i + 10) * engine::mathf::kPi / 18;
    EXPECT_NEAR(r.line->GetPosition(i).x, 3 * std::cos(a), 0.02f) << i;
    EXPECT_NEAR(r.line->GetPosition(i).y, 3 * std::sin(a), 0.02f) << i;
  }
  // A rectangle within the ring keeps nothing; unbound, the whole ring again.
  r.circle->BindRect(engine::Rect{-1, -1, 2, 2});
  c.ctx.Step(kDt);
  EXPECT_EQ(r.line->positionCount(), 0);
  r.circle->UnbindRect();
  c.ctx.Step(kDt);
  EXPECT_EQ(r.line->positionCount(), 37);
}

// The shipped data places them where a player sees them: the match HUD scales with the device
// and enlarges its sprint button, a turret rises before it idles, a buff pad plays its birth at
// every spawn, and a generator's spot has its ring.
TEST(ScreenShippedData, ThePiecesAndTheHudCarryTheirPresentation) {
  GameClient c;
  c.Screen(Platform::DesktopPlayer, 1280, 720, 96);
  engine::Node* hud = c.ctx.Instantiate("Hud/MatchHud");
  ASSERT_TRUE(hud);
  EXPECT_TRUE(hud->GetComponent<hud::DeviceCanvasScaler>());
  ASSERT_TRUE(hud->GetComponent<engine::CanvasScaler>());
  engine::Node* sprint = hud->Find("StopSprint");
  ASSERT_TRUE(sprint && sprint->GetComponent<hud::ScaleOnMobile>());
  c.Step(0.1f);
  EXPECT_EQ(sprint->localScale(), engine::Vector3(1.5f, 1.5f, 1.5f));
  EXPECT_EQ(hud->GetComponent<engine::CanvasScaler>()->uiScaleMode, Mode::ScaleWithScreenSize);
  EXPECT_EQ(c.Count(c.infos, "UI采用ScaleWithScreenSize模式"), 1);

  engine::Node* turret = c.ctx.Instantiate("Pieces/Turret", {5, 0, 5});
  ASSERT_TRUE(turret);
  engine::SkeletonHost* body = hud::SkeletonHostOn(turret->Find("Body"));
  ASSERT_TRUE(body);
  ASSERT_TRUE(turret->Find("Body")->GetComponent<hud::SimpleSkeletalAnimationController>());
  // The controller plays its entry in its first frame, so one step is needed here. The buff pad
  // below is checked without one, as it plays on being enabled.
  c.ctx.Step(kDt);
  EXPECT_EQ(Playing(body), "born");

  engine::Node* pad = c.ctx.Instantiate("Pieces/BuffPad", {8, 0, 8});
  ASSERT_TRUE(pad);
  engine::SkeletonHost* padBody = hud::SkeletonHostOn(pad->Find("Body"));
  ASSERT_TRUE(padBody);
  EXPECT_EQ(Playing(padBody), "born") << "played when the pad is enabled";
  c.Step(padBody->AnimationDuration("born") + 0.1f);
  EXPECT_EQ(Playing(padBody), "idle");

  engine::Node* spot = c.ctx.Instantiate("Pieces/GenerateSpot", {12, 0, 12});
  ASSERT_TRUE(spot);
  engine::Node* ring = spot->Find("Ring");
  ASSERT_TRUE(ring && ring->GetComponent<hud::DrawUICircle>());
  c.ctx.Step(kDt);
  auto* line = ring->GetComponent<engine::LineRenderer>();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->positionCount(), 37);
  // Point 8 is the ring's 90 degree point. Lying flat it is offset along z, by the radius of 1.2
  // from the spot's 12, and fabs accepts either side.
  EXPECT_NEAR(std::fabs(line->WorldPoint(8).z - 12), 1.2f, 0.05f) << "flat on the ground around the spot";
  EXPECT_NEAR(line->WorldPoint(8).y, 0.05f, 0.01f);
}

}  // namespace
