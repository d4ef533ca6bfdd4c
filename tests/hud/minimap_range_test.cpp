// The minimap's icons: one per binder on every range, placed by the binder's place on the map,
// removed with the binder; role icons let go of the role events when unbound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/node.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/ui_system.h"
#include "engine/ui/rect_transform.h"
#include "engine/render/camera.h"
#include "engine/render/renderers.h"
#include "foundation/contracts/match.h"
#include "hud/camera/camera_manager.h"
#include "hud/minimap/minimap_range.h"
#include "tests/support/quiet.h"
#include "world/generators/object_generator.h"
#include "world/map/map.h"
#include "world/poison/poison_circle.h"

namespace {

// Adds its binder to the given ranges as the manager would, for a world without one: there every
// role icon runs its own timer.
class PlainRanges : public engine::Component {
 public:
  std::vector<engine::Ref<hud::MinimapRange>> ranges;
  void Start() override {
    binder_ = engine::Ref<hud::MinimapBinder>(GetComponent<hud::MinimapBinder>());
    for (auto& r : ranges)
      if (hud::MinimapRange* range = r.get()) range->Add(binder_.get());
  }
  void OnDestroy() override {
    for (auto& r : ranges)
      if (hud::MinimapRange* range = r.get()) range->Remove(binder_.get());
  }

 private:
  engine::Ref<hud::MinimapBinder> binder_;
};

struct MinimapWorld {
  engine::Context ctx{testsupport::Quiet("minimap")};
  engine::Context::Scope scope{ctx};
  hud::MinimapRange* corner = nullptr;
  hud::MinimapRange* large = nullptr;
  hud::MinimapRange* extra = nullptr;  // none in the manager's list
  const bool managed;

  explicit MinimapWorld(bool withManager = true) : managed(withManager) {
    ctx.templates().Add("Icon", [](engine::Node& n) {
      n.AddComponent<engine::RectTransform>().SetSizeDelta({8, 8});
      n.AddComponent<hud::MinimapRangeItem>();
    });
    ctx.templates().Add("RoleIcon", [](engine::Node& n) {
      n.AddComponent<engine::RectTransform>().SetSizeDelta({8, 8});
      auto& item = n.AddComponent<hud::RoleMinimapRangeItem>();
      item.icon = &n.AddComponent<engine::Image>();
    });
    ctx.templates().Add("CameraIcon", [](engine::Node& n) {
      n.AddComponent<engine::RectTransform>().SetSizeDelta({40, 40});
      n.AddComponent<hud::CameraMinimapRangeItem>();
    });
    ctx.templates().Add("CircleIcon", [](engine::Node& n) {
      n.AddComponent<engine::RectTransform>();
      auto& item = n.AddComponent<hud::PoisonCircleMinimapRangeItem>();
      item.circleImage = &n.AddComponent<engine::Image>();
      item.circleRT = n.GetComponent<engine::RectTransform>();
    });
    ctx.templates().Add("SpotIcon", [](engine::Node& n) {
      n.AddComponent<engine::RectTransform>();
      auto& item = n.AddComponent<hud::GeneratePositionMinimapRangeItem>();
      engine::Node* flash = n.context().CreateNode("Flash", &n);
      flash->SetActive(false);
      item.animationObject = flash;
    });
    engine::Node* mapNode = ctx.CreateNode("Map");
    mapNode->SetActive(false);
    auto& map = mapNode->AddComponent<world::Map>();
    map.width = 200;
    map.height = 200;
    mapNode->SetActive(true);

    engine::Node* root = ctx.CreateNode("Minimap");
    root->SetActive(false);
    corner = &Range(root, "Corner", 300, 1);
    large = &Range(root, "Large", 600, 2);
    if (managed) root->AddComponent<hud::MinimapRangeManager>().ranges = {corner, large};
    root->SetActive(true);
  }
  hud::MinimapRange& Range(engine::Node* parent, const char* name, float side, float scale) {
    engine::Node* n = ctx.CreateNode(name, parent);
    auto& rt = n->AddComponent<engine::RectTransform>();
    rt.SetSizeDelta({side, side});
    auto& range = n->AddComponent<hud::MinimapRange>();
    range.bindRT = &rt;
    range.itemScale = scale;
    return range;
  }
  engine::Node* Tracked(const char* name, engine::Vector3 pos, const char* icon = "Icon") {
    engine::Node* n = ctx.CreateNode(name);
    n->SetPosition(pos);
    n->AddComponent<hud::MinimapBinder>().templateName = icon;
    if (!managed) n->AddComponent<PlainRanges>().ranges = {corner, large};
    return n;
  }
  static engine::Vector2 At(hud::MinimapRange& r, size_t i) {
    return r.items[i]->node().GetComponent<engine::RectTransform>()->anchoredPosition();
  }
  // A camera rig looking straight down from 20 units above `at`, 16 units high and wide.
  hud::CameraManager& Camera(engine::Vector3 at) {
    engine::Node* rig = ctx.CreateNode("Rig");
    rig->SetActive(false);
    engine::Node* cam = ctx.CreateNode("Camera", rig);
    cam->SetEulerAngles({90, 0, 0});
    auto& c = cam->AddComponent<engine::Camera>();
    c.orthographicSize = 8;
    c.SetAspect(1);
    auto& cm = rig->AddComponent<hud::CameraManager>();
    cm.bindCameraNode = cam;
    cm.bindOffset = {0, 20, 0};
    rig->AddComponent<hud::CameraMinimapBinder>().templateName = "CameraIcon";
    if (!managed) rig->AddComponent<PlainRanges>().ranges = {corner, large};
    rig->SetPosition(at + engine::Vector3{0, 20, 0});
    rig->SetActive(true);
    return cm;
  }
  engine::Node* Circle(engine::Vector3 at, float radius) {
    engine::Node* n = Tracked("Circle", at, "CircleIcon");
    n->AddComponent<engine::LineRenderer>().startColor = {0.6f, 0.3f, 0.9f, 1};
    n->AddComponent<world::DrawCircle>().SetRadius(radius);
    return n;
  }
  void StepFor(float seconds) {
    for (int i = 0, n = static_cast<int>(seconds * 60 + 0.5f); i < n; ++i) ctx.Step(1.0f / 60);
  }
  static engine::Vector2 Size(hud::MinimapRange& r, size_t i) {
    return r.items[i]->node().GetComponent<engine::RectTransform>()->sizeDelta();
  }
};

TEST(MinimapRange, IconsSitAtTheTrackedPlacesOnEveryRange) {
  MinimapWorld w;
  w.Tracked("LowerLeft", {-100, 0, -100});
  w.Tracked("UpperRight", {100, 0, 100});
  w.Tracked("Role", {50, 3, -25});
  w.ctx.Step(1.0f / 60);
  ASSERT_EQ(w.corner->items.size(), 3u);
  ASSERT_EQ(w.large->items.size(), 3u);
  struct Case {
    size_t item;
    engine::Vector2 ratio;
  };
  for (const Case& k : {Case{0, {0, 0}}, Case{1, {1, 1}}, Case{2, {0.75f, 0.375f}}}) {
    SCOPED_TRACE(k.item);
    EXPECT_NEAR(MinimapWorld::At(*w.corner, k.item).x, k.ratio.x * 300, 1e-3f);
    EXPECT_NEAR(MinimapWorld::At(*w.corner, k.item).y, k.ratio.y * 300, 1e-3f);
    EXPECT_NEAR(MinimapWorld::At(*w.large, k.item).x, k.ratio.x * 600, 1e-3f);
    EXPECT_NEAR(MinimapWorld::At(*w.large, k.item).y, k.ratio.y * 600, 1e-3f);
  }
  EXPECT_EQ(w.large->items[0]->node().localScale(), engine::Vector3(2, 2, 2));
  EXPECT_EQ(w.corner->FindItemIndex(w.ctx.FindNode("Role")->GetComponent<hud::MinimapBinder>()), 2);
}

TEST(MinimapRange, DestroyingABinderRemovesItsIconsAndALateBinderIsNeverShown) {
  MinimapWorld w;
  engine::Node* a = w.Tracked("A", {0, 0, 0});
  w.Tracked("B", {10, 0, 10}, "RoleIcon");
  w.ctx.Step(1.0f / 60);
  ASSERT_EQ(w.corner->items.size(), 2u);
  w.ctx.Destroy(a);
  w.ctx.Step(1.0f / 60);
  EXPECT_EQ(w.corner->items.size(), 1u);
  EXPECT_EQ(w.large->items.size(), 1u);
  EXPECT_EQ(w.corner->FindItemIndex(w.ctx.FindNode("B")->GetComponent<hud::MinimapBinder>()), 0);

  // The role icon lets go of the role events once unbound, while it still lives.
  auto& events = w.ctx.Service<foundation::RoleManagerEvents>().SelfMaked;
  auto* roleIcon = dynamic_cast<hud::RoleMinimapRangeItem*>(w.corner->items[0].get());
  ASSERT_TRUE(roleIcon);
  const size_t listening = events.Count();
  roleIcon->UnBind();
  EXPECT_EQ(events.Count(), listening - 1);
  EXPECT_FALSE(roleIcon->IsInvoking("Refresh"));
  w.ctx.Destroy(w.ctx.FindNode("B"));
  w.ctx.Step(1.0f / 60);
  EXPECT_TRUE(w.corner->items.empty());
  EXPECT_EQ(events.Count(), 0u);

  // Without a manager: never shown, and its end removes nothing.
  w.ctx.Destroy(w.ctx.FindNode("Minimap"));
  w.ctx.Step(1.0f / 60);
  const int errors = w.ctx.logger().Count(engine::LogType::Error);
  engine::Node* late = w.Tracked("Late", {0, 0, 0});
  w.ctx.Step(1.0f / 60);
  EXPECT_FALSE(late->GetComponent<hud::MinimapBinder>()->hasAdd);
  w.ctx.Destroy(late);
  w.ctx.Step(1.0f / 60);
  EXPECT_EQ(w.ctx.logger().Count(engine::LogType::Error), errors);
}

TEST(MinimapRange, RoleIconsThatComeTogetherRefreshInTurnsAtTheirOwnRate) {
  MinimapWorld w;
  constexpr int kRoles = 12;
  std::vector<engine::Node*> roles;
  for (int i = 0; i < kRoles; ++i) roles.push_back(w.Tracked("Role", {static_cast<float>(i), 0, 0}, "RoleIcon"));
  w.ctx.Step(1.0f / 60);
  ASSERT_EQ(w.corner->items.size(), static_cast<size_t>(kRoles));
  // Every role walks each frame; an icon that moved was refreshed in that frame.
  std::vector<std::vector<int>> refreshed(kRoles);
  std::vector<engine::Vector2> last(kRoles);
  for (int i = 0; i < kRoles; ++i) last[i] = MinimapWorld::At(*w.corner, i);
  for (int f = 1; f <= 30; ++f) {
    for (engine::Node* r : roles) r->SetPosition(r->position() + engine::Vector3{0, 0, 1});
    w.ctx.Step(1.0f / 60);
    for (int i = 0; i < kRoles; ++i) {
      const engine::Vector2 at = MinimapWorld::At(*w.corner, i);
      if (at.y != last[i].y) refreshed[i].push_back(f);
      last[i] = at;
    }
  }
  std::vector<int> perFrame(31, 0);
  for (int i = 0; i < kRoles; ++i) {
    SCOPED_TRACE(i);
    ASSERT_GE(refreshed[i].size(), 4u);
    // The first within one interval (6 frames) of binding, then one every interval.
    EXPECT_LE(refreshed[i][0], 6);
    for (size_t k = 1; k < refreshed[i].size(); ++k) EXPECT_EQ(refreshed[i][k] - refreshed[i][k - 1], 6);
    for (int f : refreshed[i]) ++perFrame[static_cast<size_t>(f)];
  }
  // Twelve icons over six frames of an interval: two a frame, not twelve in one.
  EXPECT_LE(*std::max_element(perFrame.begin(), perFrame.end()), 2);
}

// The role icons of one binder refresh on one timer: every icon is placed and shown in the same
// frames, bit for bit, as when each runs its own, while roles walk, stand, come (alone and
// together), go mid-frame, icons are moved by hand or bound again, and the first range (each
// shared timer's first icon) goes while the other keeps its icons.
TEST(MinimapRange, RoleIconsOnOneTimerRefreshAsOnTheirOwn) {
  MinimapWorld shared;
  MinimapWorld own(false);
  std::vector<engine::Node*> roles[2];
  int made = 0;
  auto add = [&](engine::Vector3 at, const char* icon = "RoleIcon") {
    const std::string name = "Role" + std::to_string(made++);
    roles[0].push_back(shared.Tracked(name.c_str(), at, icon));
    roles[1].push_back(own.Tracked(name.c_str(), at, icon));
  };
  auto same = [](engine::Vector3 a, engine::Vector3 b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> step(-3, 3), spot(-90, 90), chance(0, 1);
  for (int i = 0; i < 5; ++i) add({spot(rng), 0, spot(rng)});
  add({0, 0, 0}, "Icon");
  int moves = 0;
  for (int f = 0; f < 300; ++f) {
    SCOPED_TRACE(f);
    for (size_t i = 0; i < roles[0].size(); ++i)
      if (chance(rng) < 0.5f) {
        const engine::Vector3 d{step(rng), 0, step(rng)};
        for (auto& r : roles) r[i]->SetPosition(r[i]->position() + d);
      }
    if (f == 70 || chance(rng) < 0.04f)
      for (int k = f == 70 ? 3 : 1; k > 0; --k) add({spot(rng), 0, spot(rng)});
    if (chance(rng) < 0.03f && roles[0].size() > 2) {
      const size_t i = std::uniform_int_distribution<size_t>(1, roles[0].size() - 1)(rng);
      for (auto& r : roles) {
        r[i]->context().Destroy(r[i]);
        r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (chance(rng) < 0.05f && !shared.large->items.empty()) {
      const size_t i = std::uniform_int_distribution<size_t>(0, shared.large->items.size() - 1)(rng);
      for (MinimapWorld* w : {&shared, &own}) {
        engine::Node& icon = w->large->items[i]->node();
        icon.SetLocalPosition(icon.localPosition() + engine::Vector3{4, -4, 0});
      }
    }
    if (f == 103 || f == 200)
      for (MinimapWorld* w : {&shared, &own}) {
        // Bound again later, its icon on the other range still bound: its refreshes go by the new time.
        hud::MinimapRangeItem* icon = w->large->items[1].get();
        hud::MinimapBinder* binder = icon->Binder.get();
        icon->UnBind();
        icon->Bind(binder, w->large);
      }
    if (f == 122)
      for (MinimapWorld* w : {&shared, &own}) {
        // A range made later: its icons refresh by their own binding time.
        w->extra = &w->Range(w->ctx.FindNode("Minimap"), "Extra", 400, 1);
        for (engine::Node* r : roles[w == &shared ? 0 : 1]) w->extra->Add(r->GetComponent<hud::MinimapBinder>());
      }
    if (f == 150)
      for (MinimapWorld* w : {&shared, &own}) {
        w->ctx.Destroy(&w->corner->node());
        w->corner = nullptr;
      }
    shared.ctx.Step(1.0f / 60);
    own.ctx.Step(1.0f / 60);
    for (int r = 0; r < 3; ++r) {
      hud::MinimapRange* a = r == 0 ? shared.corner : r == 1 ? shared.large : shared.extra;
      hud::MinimapRange* b = r == 0 ? own.corner : r == 1 ? own.large : own.extra;
      ASSERT_EQ(a == nullptr, b == nullptr);
      if (!a) continue;
      ASSERT_EQ(a->items.size(), b->items.size());
      for (size_t i = 0; i < a->items.size(); ++i) {
        SCOPED_TRACE(i);
        hud::MinimapRangeItem* x = a->items[i].get();
        hud::MinimapRangeItem* y = b->items[i].get();
        ASSERT_TRUE(x && y);
        EXPECT_TRUE(same(x->node().localPosition(), y->node().localPosition()));
        EXPECT_EQ(x->IsBind, y->IsBind);
        auto* xr = dynamic_cast<hud::RoleMinimapRangeItem*>(x);
        auto* yr = dynamic_cast<hud::RoleMinimapRangeItem*>(y);
        ASSERT_EQ(xr == nullptr, yr == nullptr);
        if (xr) {
          EXPECT_EQ(xr->icon->enabled(), yr->icon->enabled());
        }
      }
    }
    if (shared.large->items.size() > 1 && !same(shared.large->items[1]->node().localPosition(), engine::Vector3{})) ++moves;
  }
  EXPECT_GT(moves, 0);
  EXPECT_GT(shared.large->items.size(), 5u);
}

// Destroys its node in its Update once armed: a role gone in the middle of a frame, before the
// timers run.
class GoesInUpdate : public engine::Component {
 public:
  bool armed = false;
  void Update() override {
    if (armed) context().Destroy(&node());
  }
};

// A shared refresh reads its binder's place once for all of the binder's icons: every icon stands,
// bit for bit, where the icons of a world that reads it for each icon on its own timer stand, while
// one or two roles walk every frame (a binder's refreshes follow one another), go (also mid-frame)
// and come back, the large map closes and opens and the ranges change size.
TEST(MinimapRange, ABindersIconsReadItsPlaceAsEachOnItsOwnWould) {
  MinimapWorld shared;
  MinimapWorld own(false);
  MinimapWorld* worlds[] = {&shared, &own};
  std::vector<engine::Node*> roles[2];
  int made = 0;
  auto add = [&](engine::Vector3 at) {
    const std::string name = "Role" + std::to_string(made++);
    for (int k = 0; k < 2; ++k) {
      roles[k].push_back(worlds[k]->Tracked(name.c_str(), at, "RoleIcon"));
      roles[k].back()->AddComponent<GoesInUpdate>();
    }
  };
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> step(-3, 3), spot(-90, 90), chance(0, 1);
  add({spot(rng), 0, spot(rng)});
  int checks = 0, moved = 0;
  for (int f = 0; f < 600; ++f) {
    SCOPED_TRACE(f);
    for (size_t i = 0; i < roles[0].size(); ++i) {
      const engine::Vector3 d{step(rng), 0, step(rng)};
      for (auto& r : roles) r[i]->SetPosition(r[i]->position() + d);
    }
    if (roles[0].size() < 2 && chance(rng) < 0.03f) add({spot(rng), 0, spot(rng)});
    if (!roles[0].empty() && chance(rng) < 0.02f) {
      const size_t i = std::uniform_int_distribution<size_t>(0, roles[0].size() - 1)(rng);
      const bool midFrame = chance(rng) < 0.5f;
      for (auto& r : roles) {
        if (midFrame)
          r[i]->GetComponent<GoesInUpdate>()->armed = true;
        else
          r[i]->context().Destroy(r[i]);
        r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (chance(rng) < 0.03f)
      for (MinimapWorld* w : worlds) w->large->node().SetActive(!w->large->node().activeSelf());
    if (chance(rng) < 0.02f) {
      const float side = chance(rng) < 0.5f ? 600.0f : 450.0f;
      for (MinimapWorld* w : worlds) w->corner->bindRT->SetSizeDelta({side, side});
    }
    for (MinimapWorld* w : worlds) w->ctx.Step(1.0f / 60);
    for (int r = 0; r < 2; ++r) {
      hud::MinimapRange* a = r == 0 ? shared.corner : shared.large;
      hud::MinimapRange* b = r == 0 ? own.corner : own.large;
      ASSERT_EQ(a->items.size(), b->items.size());
      for (size_t i = 0; i < a->items.size(); ++i) {
        SCOPED_TRACE(i);
        hud::MinimapRangeItem* x = a->items[i].get();
        hud::MinimapRangeItem* y = b->items[i].get();
        ASSERT_TRUE(x && y);
        EXPECT_TRUE(same(x->node().localPosition(), y->node().localPosition()));
        EXPECT_TRUE(same(x->node().GetComponent<engine::RectTransform>()->anchoredPosition(),
                         y->node().GetComponent<engine::RectTransform>()->anchoredPosition()));
        auto* xr = dynamic_cast<hud::RoleMinimapRangeItem*>(x);
        auto* yr = dynamic_cast<hud::RoleMinimapRangeItem*>(y);
        ASSERT_TRUE(xr && yr);
        EXPECT_EQ(xr->icon->enabled(), yr->icon->enabled());
        ++checks;
      }
    }
    if (!shared.corner->items.empty() && !same(shared.corner->items[0]->node().localPosition(), engine::Vector3{})) ++moved;
  }
  EXPECT_GT(checks, 800);
  EXPECT_GT(moved, 300);
}

// The camera's frame and the poison circle refresh on one timer for both ranges, reading the view's
// width and their binder's place once: their icons stand and are sized, bit for bit, as on their
// own timers, while the view moves and zooms every frame, the circle moves, shrinks and goes off
// and on, the large map closes and opens, the ranges change size, icons are bound again and the
// circle's binder goes and comes.
TEST(MinimapRange, TheCameraAndCircleIconsOnOneTimerRefreshAsOnTheirOwn) {
  MinimapWorld shared;
  MinimapWorld own(false);
  MinimapWorld* worlds[] = {&shared, &own};
  hud::CameraManager* cams[] = {&shared.Camera({20, 0, -40}), &own.Camera({20, 0, -40})};
  engine::Node* circles[] = {shared.Circle({-50, 0, 50}, 50), own.Circle({-50, 0, 50}, 50)};
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> step(-2, 2), zoom(6, 12), chance(0, 1);
  int checks = 0, resized = 0;
  engine::Vector2 lastSize{};
  for (int f = 0; f < 500; ++f) {
    SCOPED_TRACE(f);
    const engine::Vector3 d{step(rng), 0, step(rng)};
    const float size = zoom(rng);
    for (int k = 0; k < 2; ++k) {
      engine::Node& rig = cams[k]->node();
      rig.SetPosition(rig.position() + d);
      cams[k]->bindCameraNode->GetComponent<engine::Camera>()->orthographicSize = size;
    }
    if (chance(rng) < 0.3f) {
      const engine::Vector3 c{step(rng), 0, step(rng)};
      const float radius = 20 + 30 * chance(rng);
      for (engine::Node* n : circles) {
        n->SetPosition(n->position() + c);
        n->GetComponent<world::DrawCircle>()->SetRadius(radius);
      }
    }
    if (chance(rng) < 0.02f)
      for (engine::Node* n : circles) n->GetComponent<world::DrawCircle>()->SetEnabled(!n->GetComponent<world::DrawCircle>()->enabled());
    if (chance(rng) < 0.03f)
      for (MinimapWorld* w : worlds) w->large->node().SetActive(!w->large->node().activeSelf());
    if (chance(rng) < 0.02f) {
      const float side = chance(rng) < 0.5f ? 600.0f : 450.0f;
      for (MinimapWorld* w : worlds) w->corner->bindRT->SetSizeDelta({side, side});
    }
    if (chance(rng) < 0.02f && shared.large->items.size() > 1) {
      const size_t i = std::uniform_int_distribution<size_t>(0, shared.large->items.size() - 1)(rng);
      for (MinimapWorld* w : worlds) {
        hud::MinimapRangeItem* icon = w->large->items[i].get();
        hud::MinimapBinder* binder = icon->Binder.get();
        icon->UnBind();
        icon->Bind(binder, w->large);
      }
    }
    if (f == 200 || f == 350)
      for (int k = 0; k < 2; ++k) {
        // The circle's binder goes and a new one comes in its place.
        const engine::Vector3 at = circles[k]->position();
        worlds[k]->ctx.Destroy(circles[k]);
        circles[k] = worlds[k]->Circle(at, 40);
      }
    for (MinimapWorld* w : worlds) w->ctx.Step(1.0f / 60);
    for (int r = 0; r < 2; ++r) {
      hud::MinimapRange* a = r == 0 ? shared.corner : shared.large;
      hud::MinimapRange* b = r == 0 ? own.corner : own.large;
      ASSERT_EQ(a->items.size(), b->items.size());
      for (size_t i = 0; i < a->items.size(); ++i) {
        SCOPED_TRACE(i);
        engine::Node& x = a->items[i]->node();
        engine::Node& y = b->items[i]->node();
        EXPECT_TRUE(same(x.localPosition(), y.localPosition()));
        EXPECT_TRUE(same(x.GetComponent<engine::RectTransform>()->anchoredPosition(), y.GetComponent<engine::RectTransform>()->anchoredPosition()));
        EXPECT_TRUE(same(x.GetComponent<engine::RectTransform>()->sizeDelta(), y.GetComponent<engine::RectTransform>()->sizeDelta()));
        auto* xc = dynamic_cast<hud::PoisonCircleMinimapRangeItem*>(a->items[i].get());
        auto* yc = dynamic_cast<hud::PoisonCircleMinimapRangeItem*>(b->items[i].get());
        ASSERT_EQ(xc == nullptr, yc == nullptr);
        if (xc) {
          EXPECT_EQ(xc->circleImage->enabled(), yc->circleImage->enabled());
        }
        ++checks;
      }
    }
    if (auto* view = dynamic_cast<hud::CameraMinimapRangeItem*>(shared.corner->items[0].get())) {
      const engine::Vector2 now = view->node().GetComponent<engine::RectTransform>()->sizeDelta();
      if (!same(now, lastSize)) ++resized;
      lastSize = now;
    }
  }
  EXPECT_GT(checks, 1500);
  EXPECT_GT(resized, 50);
}

// An icon whose role stands still is not placed again: it still follows every move of the role,
// every change of the map image's rectangle, and is put back when its node was moved by hand.
TEST(MinimapRange, ARoleIconFollowsItsRoleThroughMovesAndChangesOfTheRange) {
  MinimapWorld w;
  engine::Node* role = w.Tracked("Role", {0, 0, 0}, "RoleIcon");
  w.StepFor(0.2f);
  ASSERT_EQ(w.corner->items.size(), 1u);
  engine::Node& icon = w.corner->items[0]->node();
  auto* rt = icon.GetComponent<engine::RectTransform>();
  // Where a plain placing at the role's ratio on the range puts the icon's node.
  auto placedAsPlain = [&](engine::Vector2 ratio) {
    const engine::Vector3 shown = icon.localPosition();
    rt->SetAnchoredPosition(ratio * w.corner->bindRT->rect().width);
    const engine::Vector3 plain = icon.localPosition();
    return shown.x == plain.x && shown.y == plain.y;
  };
  EXPECT_TRUE(placedAsPlain({0.5f, 0.5f}));
  const engine::Vector3 placed = icon.localPosition();
  icon.SetLocalPosition(placed + engine::Vector3{5, 5, 0});
  w.StepFor(0.15f);
  EXPECT_EQ(icon.localPosition(), placed) << "moved by hand, put back";

  struct Step {
    const char* what;
    engine::Vector3 rolePos;
    engine::Vector2 side, pivot;
    engine::Vector2 ratio;
  };
  const Step steps[] = {
      {"the role moves", {50, 0, -25}, {300, 300}, {0.5f, 0.5f}, {0.75f, 0.375f}},
      {"it stands", {50, 0, -25}, {300, 300}, {0.5f, 0.5f}, {0.75f, 0.375f}},
      {"the range grows", {50, 0, -25}, {400, 400}, {0.5f, 0.5f}, {0.75f, 0.375f}},
      {"the range's rectangle moves", {50, 0, -25}, {400, 400}, {0, 0}, {0.75f, 0.375f}},
      {"the role moves back", {-100, 0, 100}, {400, 400}, {0, 0}, {0, 1}},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    role->SetPosition(st.rolePos);
    w.corner->bindRT->SetSizeDelta(st.side);
    w.corner->bindRT->SetPivot(st.pivot);
    w.StepFor(0.15f);
    EXPECT_NEAR(MinimapWorld::At(*w.corner, 0).x, st.ratio.x * st.side.x, 1e-3f);
    EXPECT_NEAR(MinimapWorld::At(*w.corner, 0).y, st.ratio.y * st.side.x, 1e-3f);
    EXPECT_TRUE(placedAsPlain(st.ratio));
  }
}

TEST(MinimapRange, TheCameraViewAndThePoisonCircleSitAtTheirCentresWithTheirSizes) {
  MinimapWorld w;
  hud::CameraManager& cm = w.Camera({20, 0, -40});
  engine::Node* circle = w.Circle({-50, 0, 50}, 50);
  w.ctx.Step(1.0f / 60);
  w.ctx.Step(1.0f / 60);
  ASSERT_EQ(w.corner->items.size(), 2u);
  // The view's centre on the ground, and its width on the map plus 6 units; unscaled on the
  // large map, whose icons are otherwise twice as big.
  EXPECT_NEAR(cm.GroundPos().x, 20, 1e-3f);
  EXPECT_NEAR(cm.GroundPos().z, -40, 1e-3f);
  for (auto [range, side] : {std::pair{w.corner, 300.0f}, std::pair{w.large, 600.0f}}) {
    SCOPED_TRACE(side);
    EXPECT_NEAR(MinimapWorld::At(*range, 0).x, 0.6f * side, 1e-3f);
    EXPECT_NEAR(MinimapWorld::At(*range, 0).y, 0.3f * side, 1e-3f);
    EXPECT_NEAR(MinimapWorld::Size(*range, 0).x, side * cm.Width() / 200 + 6, 1e-3f);
    EXPECT_NEAR(MinimapWorld::Size(*range, 0).y, side * cm.Width() / 200 + 6, 1e-3f);
    EXPECT_EQ(range->items[0]->node().localScale(), engine::Vector3::one());
    EXPECT_NEAR(MinimapWorld::At(*range, 1).x, 0.25f * side, 1e-3f);
    EXPECT_NEAR(MinimapWorld::At(*range, 1).y, 0.75f * side, 1e-3f);
  }
  // A circle of radius 50 on a 200-wide map is 150 units across in a 300-unit range, in the
  // colour of its outline; it follows the shrinking and hides with its drawer.
  auto* icon = dynamic_cast<hud::PoisonCircleMinimapRangeItem*>(w.corner->items[1].get());
  ASSERT_TRUE(icon);
  EXPECT_NEAR(icon->circleRT->sizeDelta().x, 150, 1e-3f);
  EXPECT_EQ(icon->circleImage->color, engine::Color(0.6f, 0.3f, 0.9f, 1));
  circle->GetComponent<world::DrawCircle>()->SetRadius(20);
  circle->SetPosition({0, 0, 0});
  w.StepFor(0.15f);
  EXPECT_NEAR(icon->circleRT->sizeDelta().x, 60, 1e-3f);
  EXPECT_NEAR(MinimapWorld::At(*w.corner, 1).x, 150, 1e-3f);
  EXPECT_TRUE(icon->circleImage->enabled());
  circle->GetComponent<world::DrawCircle>()->SetEnabled(false);
  w.StepFor(0.15f);
  EXPECT_FALSE(icon->circleImage->enabled());

  // With the map gone the sizes stay as they were rather than divided by nothing.
  w.ctx.Destroy(w.ctx.FindNode("Map"));
  circle->GetComponent<world::DrawCircle>()->SetEnabled(true);
  w.StepFor(0.15f);
  EXPECT_NEAR(icon->circleRT->sizeDelta().x, 60, 1e-3f);
  EXPECT_NEAR(MinimapWorld::Size(*w.corner, 0).x, 300 * cm.Width() / 200 + 6, 1e-3f);
  EXPECT_EQ(MinimapWorld::At(*w.corner, 0), engine::Vector2(0, 0));
}

namespace {

// Gives its node a new, unsized rect transform in its Update once armed, the old one going.
class NewRectInUpdate : public engine::Component {
 public:
  bool armed = false;
  void Update() override {
    if (!armed) return;
    armed = false;
    context().Destroy(node().GetComponent<engine::RectTransform>());
    node().AddComponent<engine::RectTransform>().SetSizeDelta({1, 1});
  }
};

}  // namespace

// The camera's frame is sized on the rect transform its node has when it refreshes: one given in
// the middle of a frame, while the one placed before is still going, is sized at the first refresh
// from then on, with the new one given in each frame of the interval in turn (the refresh's own
// among them).
TEST(MinimapRange, TheCameraFrameIsSizedOnTheRectTransformItsNodeHas) {
  MinimapWorld w;
  w.Camera({20, 0, -40});
  w.StepFor(0.2f);
  ASSERT_EQ(w.corner->items.size(), 1u);
  engine::Node& icon = w.corner->items[0]->node();
  const engine::Vector2 sized = MinimapWorld::Size(*w.corner, 0);
  auto& swap = icon.AddComponent<NewRectInUpdate>();
  for (int phase = 0; phase < 7; ++phase) {
    SCOPED_TRACE(phase);
    for (int f = 0; f < phase; ++f) w.ctx.Step(1.0f / 60);
    swap.armed = true;
    // The refresh interval is six frames.
    int frames = 0;
    do {
      w.ctx.Step(1.0f / 60);
      ++frames;
    } while (MinimapWorld::Size(*w.corner, 0) != sized && frames < 10);
    EXPECT_LE(frames, 6);
    const engine::Vector2 now = MinimapWorld::Size(*w.corner, 0);
    EXPECT_EQ(now.x, sized.x);
    EXPECT_EQ(now.y, sized.y);
  }
}

TEST(MinimapRange, ASpawnSpotFlashesWhileItPreparesAndLetsGoWhenRemoved) {
  MinimapWorld w;
  engine::Node* spot = w.Tracked("Spot", {0, 0, 0}, "SpotIcon");
  w.ctx.Step(1.0f / 60);
  ASSERT_EQ(w.corner->items.size(), 1u);
  engine::Event<bool> fillPercentActived;
  for (auto& range : {w.corner, w.large})
    dynamic_cast<hud::GeneratePositionMinimapRangeItem*>(range->items[0].get())->Follow(fillPercentActived);
  auto* item = dynamic_cast<hud::GeneratePositionMinimapRangeItem*>(w.corner->items[0].get());
  EXPECT_NEAR(MinimapWorld::At(*w.corner, 0).x, 150, 1e-3f);
  fillPercentActived.Raise(true);
  EXPECT_TRUE(item->animationObject->activeSelf());
  fillPercentActived.Raise(false);
  EXPECT_FALSE(item->animationObject->activeSelf());
  EXPECT_EQ(fillPercentActived.Count(), 2u);
  w.ctx.Destroy(spot);
  w.ctx.Step(1.0f / 60);
  EXPECT_EQ(fillPercentActived.Count(), 0u);
}

TEST(MinimapRange, AGeneratorSpotsIconFollowsTheSpotItself) {
  MinimapWorld w;
  engine::Node* spot = w.ctx.CreateNode("Spot");
  auto& position = spot->AddComponent<world::GeneratePosition>();
  spot->AddComponent<hud::MinimapBinder>().templateName = "SpotIcon";
  w.ctx.Step(1.0f / 60);
  ASSERT_EQ(w.corner->items.size(), 1u);
  auto* item = dynamic_cast<hud::GeneratePositionMinimapRangeItem*>(w.corner->items[0].get());
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->animationObject->activeSelf());
  position.SetFillPercentAcitive(true);
  EXPECT_TRUE(item->animationObject->activeSelf()) << "the spot prepares a spawn";
  position.SetFillPercentAcitive(false);
  EXPECT_FALSE(item->animationObject->activeSelf());
}

TEST(MinimapRange, NoMapGivesTheOriginAndABadRangeIsReported) {
  engine::Context ctx{testsupport::Quiet("minimap")};
  engine::Context::Scope scope{ctx};
  engine::Node* n = ctx.CreateNode("Tracked");
  n->SetPosition({40, 0, 40});
  auto& binder = n->AddComponent<hud::MinimapBinder>();
  EXPECT_EQ(binder.PositionRatio(), engine::Vector2(0, 0));
  engine::Node* r = ctx.CreateNode("Range");
  r->SetActive(false);
  auto& rt = r->AddComponent<engine::RectTransform>();
  rt.SetSizeDelta({300, 200});
  r->AddComponent<hud::MinimapRange>().bindRT = &rt;
  const int errors = ctx.logger().Count(engine::LogType::Error);
  r->SetActive(true);
  EXPECT_EQ(ctx.logger().Count(engine::LogType::Error), errors + 1);
}


// Icons move without the layout pass while their map is laid out as it was; whenever the large
// map shows, closed and opened at random, its icons stand where those of a map that never closed
// stand, bit for bit, while roles walk, come and go, the map's rectangle changes and icons are
// bound again (also while it is closed), and icons are moved by hand while it shows.
TEST(MinimapRange, AClosedMapsIconsShowWhereAnOpenMapsStand) {
  MinimapWorld open;
  MinimapWorld closing;
  MinimapWorld* worlds[] = {&open, &closing};
  std::vector<engine::Node*> roles[2];
  int made = 0;
  auto add = [&](engine::Vector3 at, const char* icon = "RoleIcon") {
    const std::string name = "Role" + std::to_string(made++);
    for (int k = 0; k < 2; ++k) roles[k].push_back(worlds[k]->Tracked(name.c_str(), at, icon));
  };
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> step(-3, 3), spot(-90, 90), chance(0, 1);
  for (int i = 0; i < 6; ++i) add({spot(rng), 0, spot(rng)});
  add({0, 0, 0}, "Icon");
  open.Circle({10, 0, -20}, 30);
  closing.Circle({10, 0, -20}, 30);
  // On a screen canvas, so the layout pass lays the maps out.
  for (MinimapWorld* w : worlds) w->ctx.FindNode("Minimap")->AddComponent<engine::Canvas>();
  engine::Node& closingMap = closing.large->node();
  int shownChecks = 0, closedFrames = 0, quietPasses = 0;
  for (int f = 0; f < 400; ++f) {
    SCOPED_TRACE(f);
    for (size_t i = 0; i < roles[0].size(); ++i)
      if (chance(rng) < 0.5f) {
        const engine::Vector3 d{step(rng), 0, step(rng)};
        for (auto& r : roles) r[i]->SetPosition(r[i]->position() + d);
      }
    if (chance(rng) < 0.04f) add({spot(rng), 0, spot(rng)});
    if (chance(rng) < 0.03f && roles[0].size() > 2) {
      const size_t i = std::uniform_int_distribution<size_t>(1, roles[0].size() - 1)(rng);
      for (auto& r : roles) {
        r[i]->context().Destroy(r[i]);
        r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (chance(rng) < 0.02f) {
      const float side = chance(rng) < 0.5f ? 600.0f : 450.0f;
      for (MinimapWorld* w : worlds) w->large->bindRT->SetSizeDelta({side, side});
    }
    if (chance(rng) < 0.03f && open.large->items.size() > 1)
      for (MinimapWorld* w : worlds) {
        hud::MinimapRangeItem* icon = w->large->items[1].get();
        hud::MinimapBinder* binder = icon->Binder.get();
        icon->UnBind();
        icon->Bind(binder, w->large);
      }
    // Open and closed for a few frames up to a second, closed at the start of a frame or in it.
    if (f % 37 == 5 || chance(rng) < 0.03f) closingMap.SetActive(!closingMap.activeSelf());
    if (closingMap.activeSelf() && chance(rng) < 0.05f && !open.large->items.empty()) {
      const size_t i = std::uniform_int_distribution<size_t>(0, open.large->items.size() - 1)(rng);
      for (MinimapWorld* w : worlds) {
        engine::Node& icon = w->large->items[i]->node();
        icon.SetLocalPosition(icon.localPosition() + engine::Vector3{4, -4, 0});
      }
    }
    open.ctx.Step(1.0f / 60);
    closing.ctx.Step(1.0f / 60);
    if (open.ctx.Service<engine::UISystem>().laidOutNodes() == 0) ++quietPasses;
    if (!closingMap.activeSelf()) {
      ++closedFrames;
      continue;
    }
    ASSERT_EQ(open.large->items.size(), closing.large->items.size());
    for (size_t i = 0; i < open.large->items.size(); ++i) {
      SCOPED_TRACE(i);
      hud::MinimapRangeItem* x = open.large->items[i].get();
      hud::MinimapRangeItem* y = closing.large->items[i].get();
      ASSERT_TRUE(x && y);
      EXPECT_TRUE(same(x->node().localPosition(), y->node().localPosition()));
      auto* xr = x->node().GetComponent<engine::RectTransform>();
      auto* yr = y->node().GetComponent<engine::RectTransform>();
      EXPECT_TRUE(same(xr->anchoredPosition(), yr->anchoredPosition()));
      EXPECT_TRUE(same(xr->sizeDelta(), yr->sizeDelta()));
      ++shownChecks;
    }
  }
  EXPECT_GT(closedFrames, 60);
  EXPECT_GT(shownChecks, 500);
  // The icons' moves alone leave the pass nothing to do.
  EXPECT_GT(quietPasses, 100);
}

}  // namespace

namespace {

// Opens or closes a node in the middle of a frame: before the timers (Update) or after (LateUpdate).
class TogglesInFrame : public engine::Component {
 public:
  engine::Ref<engine::Node> target;
  bool inUpdate = false, inLate = false;
  void Update() override { Toggle(inUpdate); }
  void LateUpdate() override { Toggle(inLate); }

 private:
  void Toggle(bool& armed) {
    if (!armed) return;
    armed = false;
    if (engine::Node* n = target.get()) n->SetActive(!n->activeSelf());
  }
};

}  // namespace

// Role icons under a closed map put their placing off until it opens: whenever either map shows,
// closed and opened at random (also both at once, and in the middle of a frame before or after the
// refreshes), each icon's rect transform and node stand, bit for bit, as on a world whose maps never
// close, and its picture shows as there in every frame; while roles walk, step back to where they
// stood, come and go (also mid-frame) and come back, the maps change size, and icons stay unbound
// for a while and are bound again, all also while closed.
TEST(MinimapRange, RoleIconsPutOffUnderAClosedMapShowAsIfPlaced) {
  MinimapWorld open;
  MinimapWorld closing;
  MinimapWorld* worlds[] = {&open, &closing};
  std::vector<engine::Node*> roles[2];
  // Where each role stood still for a whole refresh interval, and how long it still rests.
  std::vector<engine::Vector3> stood;
  std::vector<int> rest;
  int made = 0;
  auto add = [&](engine::Vector3 at) {
    const std::string name = "Role" + std::to_string(made++ % 5);
    for (int k = 0; k < 2; ++k) {
      roles[k].push_back(worlds[k]->Tracked(name.c_str(), at, "RoleIcon"));
      roles[k].back()->AddComponent<GoesInUpdate>();
    }
    stood.push_back(at);
    rest.push_back(0);
  };
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::mt19937 rng(23);
  std::uniform_real_distribution<float> step(-3, 3), spot(-90, 90), chance(0, 1);
  for (int i = 0; i < 4; ++i) add({spot(rng), 0, spot(rng)});
  for (MinimapWorld* w : worlds) w->ctx.FindNode("Minimap")->AddComponent<engine::Canvas>();
  engine::Node* maps[] = {&closing.corner->node(), &closing.large->node()};
  auto& toggles = closing.ctx.CreateNode("Toggles")->AddComponent<TogglesInFrame>();
  std::vector<hud::MinimapRangeItem*> unbound[2];
  // Where a node is active its layout marks go up with it, so a move's marks taken back are one
  // path: none is marked under an unmarked active parent.
  auto marksGoUp = [](engine::Node& root) {
    std::vector<engine::Node*> stack{&root};
    while (!stack.empty()) {
      engine::Node* n = stack.back();
      stack.pop_back();
      for (size_t c = 0; c < n->childCount(); ++c) {
        engine::Node* child = n->child(c);
        if (n->activeInHierarchy() && child->layoutDirty() && !n->layoutDirty()) return false;
        stack.push_back(child);
      }
    }
    return true;
  };
  int shownChecks = 0, closedRefreshFrames = 0, steppedBack = 0;
  for (int f = 0; f < 700; ++f) {
    SCOPED_TRACE(f);
    for (size_t i = 0; i < roles[0].size(); ++i) {
      if (rest[i] > 0) {
        // Resting long enough for its icons to be placed where it stands.
        if (--rest[i] < 10) stood[i] = roles[0][i]->position();
        continue;
      }
      const float c = chance(rng);
      if (c < 0.05f) {
        // Back to where it stood: a put-off placing that ends where the last one was made.
        for (auto& r : roles) r[i]->SetPosition(stood[i]);
        ++steppedBack;
      } else if (c < 0.1f) {
        rest[i] = std::uniform_int_distribution<int>(18, 30)(rng);
      } else if (c < 0.6f) {
        const engine::Vector3 d{step(rng), 0, step(rng)};
        for (auto& r : roles) r[i]->SetPosition(r[i]->position() + d);
      }
    }
    if (roles[0].size() < 6 && chance(rng) < 0.04f) add({spot(rng), 0, spot(rng)});
    // An icon unbound for a while, then bound again (its binder kept).
    if (unbound[0].empty() && chance(rng) < 0.03f && open.large->items.size() > 1) {
      const size_t i = std::uniform_int_distribution<size_t>(0, open.large->items.size() - 1)(rng);
      for (int k = 0; k < 2; ++k) {
        hud::MinimapRangeItem* icon = worlds[k]->large->items[i].get();
        icon->UnBind();
        unbound[k].push_back(icon);
      }
    } else if (!unbound[0].empty() && chance(rng) < 0.1f) {
      for (int k = 0; k < 2; ++k) {
        for (hud::MinimapRangeItem* icon : unbound[k]) icon->Bind(icon->Binder.get(), worlds[k]->large);
        unbound[k].clear();
      }
      // Shown before the icon's next refresh: it stands where binding placed it.
      if (!maps[1]->activeSelf() && chance(rng) < 0.5f) maps[1]->SetActive(true);
    }
    // (A role goes while no icon is unbound: its going unbinds its icons.)
    if (roles[0].size() > 1 && unbound[0].empty() && chance(rng) < 0.02f) {
      const size_t i = std::uniform_int_distribution<size_t>(0, roles[0].size() - 1)(rng);
      const bool midFrame = chance(rng) < 0.5f;
      for (auto& r : roles) {
        if (midFrame)
          r[i]->GetComponent<GoesInUpdate>()->armed = true;
        else
          r[i]->context().Destroy(r[i]);
        r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
      }
      stood.erase(stood.begin() + static_cast<std::ptrdiff_t>(i));
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (chance(rng) < 0.02f) {
      const float side = chance(rng) < 0.5f ? 600.0f : 450.0f;
      const bool large = chance(rng) < 0.5f;
      for (MinimapWorld* w : worlds) (large ? w->large : w->corner)->bindRT->SetSizeDelta({side, side});
    }
    // Each map closed for a few frames up to a second, at the start of a frame or in it.
    for (int m = 0; m < 2; ++m)
      if (chance(rng) < 0.03f) {
        if (!maps[m]->activeSelf() && chance(rng) < 0.3f) {
          // Resized just before it opens, since its icons' last refresh.
          const float side = chance(rng) < 0.5f ? 600.0f : 450.0f;
          for (MinimapWorld* w : worlds) (m == 1 ? w->large : w->corner)->bindRT->SetSizeDelta({side, side});
        }
        maps[m]->SetActive(!maps[m]->activeSelf());
      }
    if (chance(rng) < 0.02f) {
      toggles.target = maps[chance(rng) < 0.7f ? 1 : 0];
      (chance(rng) < 0.5f ? toggles.inUpdate : toggles.inLate) = true;
    }
    const bool closedBefore = !maps[0]->activeSelf() || !maps[1]->activeSelf();
    for (MinimapWorld* w : worlds) w->ctx.Step(1.0f / 60);
    if (closedBefore) ++closedRefreshFrames;
    for (MinimapWorld* w : worlds) ASSERT_TRUE(marksGoUp(*w->ctx.FindNode("Minimap")));
    for (int r = 0; r < 2; ++r) {
      hud::MinimapRange* a = r == 0 ? open.corner : open.large;
      hud::MinimapRange* b = r == 0 ? closing.corner : closing.large;
      ASSERT_EQ(a->items.size(), b->items.size());
      const bool shown = b->node().activeInHierarchy();
      for (size_t i = 0; i < a->items.size(); ++i) {
        SCOPED_TRACE(i);
        auto* x = dynamic_cast<hud::RoleMinimapRangeItem*>(a->items[i].get());
        auto* y = dynamic_cast<hud::RoleMinimapRangeItem*>(b->items[i].get());
        ASSERT_TRUE(x && y);
        EXPECT_EQ(x->icon->enabled(), y->icon->enabled());
        if (!shown) continue;
        EXPECT_TRUE(same(x->node().localPosition(), y->node().localPosition()));
        EXPECT_TRUE(x->node().GetComponent<engine::RectTransform>()->state() == y->node().GetComponent<engine::RectTransform>()->state());
        ++shownChecks;
      }
    }
  }
  EXPECT_GT(shownChecks, 3000);
  EXPECT_GT(closedRefreshFrames, 200);
  EXPECT_GT(steppedBack, 50);
}

// A timed refresh's map rectangle, for every kind of map image (anchors apart or meeting, also at
// -0 and NaN; sizes of 0, -0, negative, infinite or NaN; pivots off the centre or NaN) in parents of
// every finite size (also 0, -0 and negative): bit for bit the one RectTransform::rect() works out.
TEST(MinimapRange, ARefreshsMapRectangleIsTheRectTransformsOwn) {
  MinimapWorld w;
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  engine::Node* parent = w.ctx.CreateNode("Parent", w.ctx.FindNode("Minimap"));
  auto& parentRT = parent->AddComponent<engine::RectTransform>();
  w.large->node().SetParent(parent, false);
  engine::RectTransform& map = *w.large->bindRT;
  struct Anchors {
    engine::Vector2 min, max;
  };
  const Anchors anchors[] = {{{0.5f, 0.5f}, {0.5f, 0.5f}}, {{0, 0}, {0, 0}},          {{1, 1}, {1, 1}},
                             {{-0.0f, 0}, {0, -0.0f}},      {{0, 0}, {1, 1}},          {{0.5f, 0.5f}, {0.5f, 0.50001f}},
                             {{nan, 0.5f}, {nan, 0.5f}},    {{inf, 0}, {inf, 0}}};
  const engine::Vector2 sizes[] = {{600, 600}, {0, 600}, {-0.0f, 600}, {600, -0.0f}, {-40, 300}, {inf, 600}, {600, nan}};
  const engine::Vector2 pivots[] = {{0.5f, 0.5f}, {0, 1}, {nan, 0.5f}};
  const engine::Vector2 parentSizes[] = {{1280, 720}, {0, 0}, {-0.0f, 300}, {-200, -100}};
  int64_t frame = int64_t{1} << 40;
  int cases = 0;
  for (const Anchors& a : anchors)
    for (engine::Vector2 size : sizes)
      for (engine::Vector2 pivot : pivots)
        for (engine::Vector2 parentSize : parentSizes) {
          parentRT.SetSizeDelta(parentSize);
          map.SetAnchors(a.min, a.max);
          map.SetSizeDelta(size);
          map.SetPivot(pivot);
          const engine::Rect got = w.large->RectInFrame(map, ++frame), want = map.rect();
          EXPECT_EQ(std::memcmp(&got, &want, sizeof got), 0)
              << "anchors " << a.min.x << "," << a.min.y << " " << a.max.x << "," << a.max.y << " size " << size.x << ","
              << size.y << " pivot " << pivot.x << "," << pivot.y << " parent " << parentSize.x << "," << parentSize.y;
          ++cases;
        }
  EXPECT_EQ(cases, 8 * 7 * 3 * 4);
}

// The rectangle kept for a frame is the one of the map image it was worked out for: asked for
// another image in the same frame, or for an image made in that frame where a destroyed one stood,
// a range works that one's out.
TEST(MinimapRange, AFramesMapRectangleIsKeptForItsOwnImageOnly) {
  MinimapWorld w;
  engine::Node* root = w.ctx.FindNode("Minimap");
  auto image = [&](const char* name, engine::Vector2 size) {
    auto& rt = w.ctx.CreateNode(name, root)->AddComponent<engine::RectTransform>();
    rt.SetSizeDelta(size);
    return &rt;
  };
  auto same = [](const engine::Rect& a, const engine::Rect& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  const int64_t frame = int64_t{1} << 41;
  engine::RectTransform* a = image("A", {300, 300});
  engine::RectTransform* b = image("B", {120, 80});
  EXPECT_TRUE(same(w.large->RectInFrame(*a, frame), a->rect()));
  EXPECT_TRUE(same(w.large->RectInFrame(*b, frame), b->rect()));
  EXPECT_TRUE(same(w.large->RectInFrame(*a, frame), a->rect()));
  w.ctx.DestroyImmediate(&a->node());
  for (int i = 0; i < 4; ++i) {
    engine::RectTransform* c = image("C", {50.0f + 10 * static_cast<float>(i), 40});
    EXPECT_TRUE(same(w.large->RectInFrame(*c, frame), c->rect())) << i;
    w.ctx.DestroyImmediate(&c->node());
  }
}

namespace {

// Runs a change, a look or both in the middle of a frame: before the refreshes (Update) or after
// them (LateUpdate).
class InFrame : public engine::Component {
 public:
  std::function<void()> early, late;
  void Update() override { Run(early); }
  void LateUpdate() override { Run(late); }

 private:
  static void Run(std::function<void()>& f) {
    if (!f) return;
    std::function<void()> g = std::move(f);
    f = nullptr;
    g();
  }
};

}  // namespace

// At every look (between frames, and in them before and after the refreshes) each range's
// rectangle of a new frame is, bit for bit, the one asked up the chain afresh, and every icon of an
// open map stands where a placing in that rectangle puts it, while the screen, the frames above the
// maps and the maps themselves change size, anchors (apart and meeting) and pivot, also to nothing
// and back, the maps and the frames above them close and open, a frame moves under another, a map's
// picture is replaced, and roles walk, rest, come and go; changes also come in the middle of a frame.
TEST(MinimapRange, AMapsRectangleIsTheOneAskedAfreshThroughChangesOfItsChain) {
  MinimapWorld w;
  w.ctx.device().SetScreenSize(700, 700);
  engine::Node* root = w.ctx.FindNode("Minimap");
  root->AddComponent<engine::Canvas>();
  auto stretched = [&](const char* name, engine::Node* parent, float inset) {
    engine::Node* n = w.ctx.CreateNode(name, parent);
    auto& rt = n->AddComponent<engine::RectTransform>();
    rt.SetAnchors({0, 0}, {1, 1});
    rt.SetSizeDelta({-inset, -inset});
    return &rt;
  };
  engine::RectTransform* frame = stretched("Frame", root, 40);
  engine::RectTransform* other = stretched("Other", root, 100);
  engine::RectTransform* holder = stretched("Holder", &frame->node(), 20);
  w.large->node().SetParent(&holder->node(), false);
  w.corner->bindRT->SetAnchors({0, 0}, {1, 1});
  w.corner->bindRT->SetSizeDelta({-10, -10});
  auto& inFrame = w.ctx.CreateNode("InFrame")->AddComponent<InFrame>();
  std::mt19937 rng(31);
  std::uniform_real_distribution<float> step(-3, 3), spot(-90, 90), chance(0, 1);
  std::vector<engine::Node*> roles;
  std::vector<int> rest;
  // Frames since the last change of a rectangle, and since each role last moved.
  int quiet = 0;
  std::vector<int> stillFor;
  int made = 0;
  auto add = [&] {
    roles.push_back(w.Tracked(("Role" + std::to_string(made++)).c_str(), {spot(rng), 0, spot(rng)}, "RoleIcon"));
    rest.push_back(0);
    stillFor.push_back(0);
  };
  for (int i = 0; i < 5; ++i) add();
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  int64_t lookFrame = int64_t{1} << 40;
  int looks = 0, ownSized = 0, placedChecks = 0;
  auto look = [&] {
    for (hud::MinimapRange* r : {w.corner, w.large}) {
      engine::RectTransform* bind = r->bindRT.get();
      ASSERT_TRUE(bind);
      EXPECT_TRUE(same(r->RectInFrame(*bind, ++lookFrame), bind->rect())) << r->node().name();
      ++looks;
      if (bind->anchorMin().x == bind->anchorMax().x) ++ownSized;
    }
  };
  auto pick = [&](float a, float b) { return chance(rng) < 0.5f ? a : b; };
  // One change of what the maps' rectangles are worked out from.
  auto change = [&] {
    quiet = 0;
    engine::RectTransform* large = w.large->bindRT.get();
    switch (std::uniform_int_distribution<int>(0, 12)(rng)) {
      case 0: w.ctx.device().SetScreenSize(static_cast<int>(pick(700, 820)), static_cast<int>(pick(700, 640))); break;
      case 1: frame->SetSizeDelta({-pick(40, 70), -pick(40, 0)}); break;
      case 2: holder->SetAnchors({pick(0, 0.1f), 0}, {1, pick(1, 0.9f)}); break;
      case 3: holder->SetPivot({pick(0.5f, 0), pick(0.5f, 1)}); break;
      case 4: large->SetSizeDelta({pick(600, -30), pick(600, 450)}); break;
      case 5: large->SetPivot({pick(0.5f, 0.25f), 0.5f}); break;
      case 6: {
        // Meeting anchors (a map of its own size) or apart (as large as its parent, less an edge).
        const bool meet = chance(rng) < 0.6f;
        const float at = pick(0.5f, 0);
        (chance(rng) < 0.5f ? large : w.corner->bindRT.get())->SetAnchors({meet ? at : 0, meet ? at : 0}, {meet ? at : 1, meet ? at : 1});
        break;
      }
      case 7: holder->node().SetParent(holder->node().parent() == &frame->node() ? &other->node() : &frame->node(), false); break;
      case 8:
        // To no width and back, above the map and on it.
        if (chance(rng) < 0.5f) {
          const bool none = holder->anchorMax().x != 0;
          holder->SetAnchors({0, 0}, {none ? 0.0f : 1.0f, 1});
          holder->SetSizeDelta({none ? pick(0.0f, -0.0f) : -20.0f, -20});
        } else {
          large->SetSizeDelta({large->sizeDelta().x == 0 ? 600.0f : pick(0.0f, -0.0f), large->sizeDelta().y});
        }
        break;
      case 9: w.large->node().SetActive(!w.large->node().activeSelf()); break;
      case 10: {
        engine::Node& n = chance(rng) < 0.5f ? holder->node() : frame->node();
        n.SetActive(!n.activeSelf());
        break;
      }
      case 11: {
        // A new picture for the large map, beside the map's own node (the icons stay where they are).
        auto& rt = w.ctx.CreateNode("Picture", large->node().parent())->AddComponent<engine::RectTransform>();
        rt.SetAnchors(large->anchorMin(), large->anchorMax());
        rt.SetSizeDelta(large->sizeDelta());
        w.large->bindRT = &rt;
        break;
      }
      case 12: w.corner->bindRT->SetSizeDelta({-pick(10, 50), pick(-10, 280)}); break;
    }
  };
  for (int f = 0; f < 900; ++f) {
    SCOPED_TRACE(f);
    for (size_t i = 0; i < roles.size(); ++i) {
      if (rest[i] > 0) {
        --rest[i];
        continue;
      }
      if (chance(rng) < 0.05f)
        rest[i] = std::uniform_int_distribution<int>(10, 40)(rng);
      else if (chance(rng) < 0.5f) {
        roles[i]->SetPosition(roles[i]->position() + engine::Vector3{step(rng), 0, step(rng)});
        stillFor[i] = 0;
      }
    }
    if (chance(rng) < 0.03f) add();
    if (roles.size() > 2 && chance(rng) < 0.02f) {
      const size_t i = std::uniform_int_distribution<size_t>(0, roles.size() - 1)(rng);
      w.ctx.Destroy(roles[i]);
      roles.erase(roles.begin() + static_cast<std::ptrdiff_t>(i));
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
      stillFor.erase(stillFor.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Most frames change nothing the rectangles are worked out from.
    if (chance(rng) < 0.08f) change();
    if (chance(rng) < 0.1f) {
      const bool early = chance(rng) < 0.5f, before = chance(rng) < 0.5f, changes = chance(rng) < 0.7f;
      (early ? inFrame.early : inFrame.late) = [&, before, changes] {
        if (before) look();
        if (changes) change();
        look();
      };
    }
    w.ctx.Step(1.0f / 60);
    look();
    ++quiet;
    for (int& still : stillFor) ++still;
    // A role still for longer than an interval, with nothing changed meanwhile: on an open map its
    // icon stands where a placing in the map's rectangle puts it, its ratio on the map times the width.
    if (quiet <= hud::RoleMinimapRangeItem::kRefreshPhases + 1) continue;
    for (hud::MinimapRange* r : {w.corner, w.large}) {
      engine::RectTransform* bind = r->bindRT.get();
      if (!bind->node().activeInHierarchy() || !r->node().activeInHierarchy()) continue;
      const engine::Rect in = bind->rect();
      for (size_t i = 0; i < roles.size(); ++i) {
        if (stillFor[i] <= hud::RoleMinimapRangeItem::kRefreshPhases + 1) continue;
        hud::MinimapBinder* binder = roles[i]->GetComponent<hud::MinimapBinder>();
        const int k = r->FindItemIndex(binder);
        ASSERT_GE(k, 0);
        const engine::Vector2 at = r->items[static_cast<size_t>(k)]->node().GetComponent<engine::RectTransform>()->anchoredPosition();
        EXPECT_TRUE(same(at, binder->PositionRatio() * in.width)) << r->node().name() << " " << i;
        ++placedChecks;
      }
    }
  }
  EXPECT_GT(looks, 1800);
  EXPECT_GT(ownSized, 500);
  EXPECT_GT(placedChecks, 300);
}

// Every icon of a map of its own size (anchors meeting) stands, bit for bit, as on a world whose
// maps are as large as their parents less an edge (anchors apart: asked up the chain) and of the same
// rectangle, at every frame: while roles walk, rest, come and go, the maps close and open (also in
// the middle of a frame) and change size and pivot, and icons are unbound for a while and bound again.
TEST(MinimapRange, IconsOnAMapOfItsOwnSizeStandAsOnOneAskedUpTheChain) {
  MinimapWorld own;
  MinimapWorld asked;
  MinimapWorld* worlds[] = {&own, &asked};
  constexpr float kParent = 700;
  for (MinimapWorld* w : worlds) {
    engine::Node* root = w->ctx.FindNode("Minimap");
    root->AddComponent<engine::Canvas>();
    for (hud::MinimapRange* r : {w->corner, w->large}) {
      auto& holder = w->ctx.CreateNode("Holder", root)->AddComponent<engine::RectTransform>();
      holder.SetSizeDelta({kParent, kParent});
      r->node().SetParent(&holder.node(), false);
    }
  }
  // The same rectangle either way: a side s of its own, or the parent's side and s - parent.
  auto size = [&](MinimapWorld& w, hud::MinimapRange& r, float side) {
    if (&w == &own) {
      r.bindRT->SetSizeDelta({side, side});
    } else {
      r.bindRT->SetAnchors({0, 0}, {1, 1});
      r.bindRT->SetSizeDelta({side - kParent, side - kParent});
    }
  };
  for (MinimapWorld* w : worlds) {
    size(*w, *w->corner, 300);
    size(*w, *w->large, 600);
  }
  std::vector<engine::Node*> roles[2];
  std::vector<int> rest;
  int made = 0;
  auto add = [&](engine::Vector3 at) {
    const std::string name = "Role" + std::to_string(made++);
    for (int k = 0; k < 2; ++k) roles[k].push_back(worlds[k]->Tracked(name.c_str(), at, "RoleIcon"));
    rest.push_back(0);
  };
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::mt19937 rng(47);
  std::uniform_real_distribution<float> step(-3, 3), spot(-90, 90), chance(0, 1);
  for (int i = 0; i < 5; ++i) add({spot(rng), 0, spot(rng)});
  engine::Node* maps[2][2] = {{&own.corner->node(), &own.large->node()}, {&asked.corner->node(), &asked.large->node()}};
  TogglesInFrame* toggles[2];
  for (int k = 0; k < 2; ++k) toggles[k] = &worlds[k]->ctx.CreateNode("Toggles")->AddComponent<TogglesInFrame>();
  std::vector<hud::MinimapRangeItem*> unbound[2];
  int checks = 0, moved = 0;
  for (int f = 0; f < 700; ++f) {
    SCOPED_TRACE(f);
    for (size_t i = 0; i < roles[0].size(); ++i) {
      if (rest[i] > 0) {
        --rest[i];
        continue;
      }
      if (chance(rng) < 0.05f) {
        rest[i] = std::uniform_int_distribution<int>(10, 40)(rng);
      } else if (chance(rng) < 0.5f) {
        const engine::Vector3 d{step(rng), 0, step(rng)};
        for (auto& r : roles) r[i]->SetPosition(r[i]->position() + d);
      }
    }
    if (roles[0].size() < 8 && chance(rng) < 0.03f) add({spot(rng), 0, spot(rng)});
    if (roles[0].size() > 2 && unbound[0].empty() && chance(rng) < 0.02f) {
      const size_t i = std::uniform_int_distribution<size_t>(0, roles[0].size() - 1)(rng);
      for (auto& r : roles) {
        r[i]->context().Destroy(r[i]);
        r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
      }
      rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (unbound[0].empty() && chance(rng) < 0.03f && own.large->items.size() > 1) {
      const size_t i = std::uniform_int_distribution<size_t>(0, own.large->items.size() - 1)(rng);
      for (int k = 0; k < 2; ++k) {
        hud::MinimapRangeItem* icon = worlds[k]->large->items[i].get();
        icon->UnBind();
        unbound[k].push_back(icon);
      }
    } else if (!unbound[0].empty() && chance(rng) < 0.1f) {
      for (int k = 0; k < 2; ++k) {
        for (hud::MinimapRangeItem* icon : unbound[k]) icon->Bind(icon->Binder.get(), worlds[k]->large);
        unbound[k].clear();
      }
    }
    if (chance(rng) < 0.03f) {
      const int m = chance(rng) < 0.5f ? 0 : 1;
      const float side = m == 0 ? (chance(rng) < 0.5f ? 300.0f : 250.0f) : (chance(rng) < 0.5f ? 600.0f : 450.0f);
      for (MinimapWorld* w : worlds) size(*w, m == 0 ? *w->corner : *w->large, side);
    }
    if (chance(rng) < 0.02f) {
      const engine::Vector2 pivot{chance(rng) < 0.5f ? 0.5f : 0.25f, chance(rng) < 0.5f ? 0.5f : 1.0f};
      for (MinimapWorld* w : worlds) w->large->bindRT->SetPivot(pivot);
    }
    for (int m = 0; m < 2; ++m)
      if (chance(rng) < 0.03f)
        for (auto& world : maps) world[m]->SetActive(!world[m]->activeSelf());
    if (chance(rng) < 0.02f) {
      const int m = chance(rng) < 0.7f ? 1 : 0;
      const bool early = chance(rng) < 0.5f;
      for (int k = 0; k < 2; ++k) {
        toggles[k]->target = maps[k][m];
        (early ? toggles[k]->inUpdate : toggles[k]->inLate) = true;
      }
    }
    for (MinimapWorld* w : worlds) w->ctx.Step(1.0f / 60);
    for (int r = 0; r < 2; ++r) {
      hud::MinimapRange* a = r == 0 ? own.corner : own.large;
      hud::MinimapRange* b = r == 0 ? asked.corner : asked.large;
      ASSERT_TRUE(same(a->bindRT->rect(), b->bindRT->rect()));
      ASSERT_EQ(a->items.size(), b->items.size());
      for (size_t i = 0; i < a->items.size(); ++i) {
        SCOPED_TRACE(i);
        auto* x = dynamic_cast<hud::RoleMinimapRangeItem*>(a->items[i].get());
        auto* y = dynamic_cast<hud::RoleMinimapRangeItem*>(b->items[i].get());
        ASSERT_TRUE(x && y);
        EXPECT_EQ(x->icon->enabled(), y->icon->enabled());
        EXPECT_TRUE(same(x->node().localPosition(), y->node().localPosition()));
        EXPECT_TRUE(x->node().GetComponent<engine::RectTransform>()->state() == y->node().GetComponent<engine::RectTransform>()->state());
        if (!same(x->node().localPosition(), engine::Vector3{})) ++moved;
        ++checks;
      }
    }
  }
  EXPECT_GT(checks, 5000);
  EXPECT_GT(moved, 4000);
}

// The camera's frame and the circle's disc, sized by their timers in the rectangle of the frame's
// refreshes, stand bit for bit as on a world that also refreshes them afresh after every frame
// (every rectangle asked up the chain), once a few frames passed with nothing changed: while the
// view moves and zooms, the circle moves, shrinks (to -0 too) and its drawer toggles, the maps
// change size, pivot and anchors (of their own size or as large as their holders less an edge,
// also to -0 and NaN), the holders resize, the circle's icon changes its own rectangle, the disc
// moves under a pad of its own inside the icon and back, the frame leaves the map for a holder and
// comes back, the large map closes and opens, icons are unbound and bound again, the circle's
// binder goes and a new one comes, and changes also come in the middle of a frame.
TEST(MinimapRange, TheFrameAndTheDiscAreSizedAsInARectangleAskedAfresh) {
  MinimapWorld timed;
  MinimapWorld fresh;
  MinimapWorld* worlds[] = {&timed, &fresh};
  hud::CameraManager* cams[2];
  // One circle whose icon is its disc, one whose disc is a child of its icon (as the shipped one).
  engine::Node* circles[2];
  engine::Node* discCircles[2];
  engine::RectTransform* holders[2][2];
  InFrame* inFrame[2];
  for (int k = 0; k < 2; ++k) {
    MinimapWorld& w = *worlds[k];
    engine::Node* root = w.ctx.FindNode("Minimap");
    for (int m = 0; m < 2; ++m) {
      hud::MinimapRange* r = m == 0 ? w.corner : w.large;
      auto& holder = w.ctx.CreateNode("Holder", root)->AddComponent<engine::RectTransform>();
      holder.SetSizeDelta({700, 700});
      r->node().SetParent(&holder.node(), false);
      holders[k][m] = &holder;
    }
    w.ctx.templates().Add("DiscIcon", [](engine::Node& n) {
      auto& rt = n.AddComponent<engine::RectTransform>();
      rt.SetAnchors({0, 0}, {0, 0});
      rt.SetSizeDelta({0, 0});
      auto& item = n.AddComponent<hud::PoisonCircleMinimapRangeItem>();
      engine::Node* disc = n.context().CreateNode("Disc", &n);
      item.circleRT = &disc->AddComponent<engine::RectTransform>();
      item.circleImage = &disc->AddComponent<engine::Image>();
    });
    cams[k] = &w.Camera({20, 0, -40});
    circles[k] = w.Circle({-50, 0, 50}, 50);
    discCircles[k] = w.Tracked("DiscCircle", {30, 0, 10}, "DiscIcon");
    discCircles[k]->AddComponent<engine::LineRenderer>();
    discCircles[k]->AddComponent<world::DrawCircle>().SetRadius(30);
    inFrame[k] = &w.ctx.CreateNode("InFrame")->AddComponent<InFrame>();
  }
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto same = [](const auto& a, const auto& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  auto item = [](MinimapWorld& w, int m, size_t i) { return (m == 0 ? w.corner : w.large)->items[i].get(); };
  // What a placing and a sizing leave of a rect transform: where it stands and how large it is.
  auto sameRect = [&](const engine::RectTransform& x, const engine::RectTransform& y) {
    return same(x.node().localPosition(), y.node().localPosition()) && same(x.anchoredPosition(), y.anchoredPosition()) &&
           same(x.sizeDelta(), y.sizeDelta()) && same(x.rect(), y.rect());
  };
  std::mt19937 rng(59);
  std::uniform_real_distribution<float> step(-4, 4), chance(0, 1);
  auto pick = [&](auto a, auto b) { return chance(rng) < 0.5f ? a : b; };
  std::vector<hud::MinimapRangeItem*> unbound[2];
  // One change of one world (made alike on both).
  auto change = [&](int kind, float a, float b, int m, int k) {
    {
      MinimapWorld& w = *worlds[k];
      hud::MinimapRange* range = m == 0 ? w.corner : w.large;
      engine::RectTransform& map = *range->bindRT;
      switch (kind) {
        case 0: {
          engine::Node& rig = cams[k]->node();
          rig.SetPosition(rig.position() + engine::Vector3{a, 0, b});
          break;
        }
        case 1:
          // A zoom at once (the rig eases only towards a target it is not at).
          cams[k]->SetTargetScale(0.75f + std::abs(a) / 8);
          cams[k]->SetSize(cams[k]->targetSize());
          break;
        case 2: {
          engine::Node* n = m == 0 ? circles[k] : discCircles[k];
          n->SetPosition(n->position() + engine::Vector3{a, 0, b});
          auto* c = n->GetComponent<world::DrawCircle>();
          c->SetRadius(b > 3.5f ? -0.0f : 20 + 5 * std::abs(a));
          break;
        }
        case 3: {
          // Off for a while now and then.
          auto* c = (m == 0 ? circles[k] : discCircles[k])->GetComponent<world::DrawCircle>();
          c->SetEnabled(a < 2.5f);
          break;
        }
        case 4: map.SetPivot({a > 0 ? 0.5f : 0.0f, b > 0 ? 0.5f : 1.0f}); break;
        case 5:
          // Of its own size, or as large as its holder less an edge.
          if (a > 0) {
            map.SetAnchors({0.5f, 0.5f}, {0.5f, 0.5f});
            map.SetSizeDelta({b > 2 ? 250.0f : (b > 0 ? 300.0f : 450.0f), 300});
          } else {
            map.SetAnchors({0, 0}, {1, 1});
            map.SetSizeDelta({b > 2 ? nan : -200.0f - 20 * std::abs(b), -250});
          }
          break;
        case 6: holders[k][m]->SetSizeDelta({a > 0 ? 700.0f : 520.0f, 700}); break;
        case 7: {
          // The circle's icon: its own rectangle, which the disc is laid out in.
          for (auto& ref : range->items)
            if (auto* c = dynamic_cast<hud::PoisonCircleMinimapRangeItem*>(ref.get())) {
              auto* rt = c->node().GetComponent<engine::RectTransform>();
              rt->SetPivot({a > 0 ? 0.5f : 0.0f, 0.5f});
              rt->SetSizeDelta({b > 0 ? 0.0f : 30.0f, b > 0 ? 0.0f : 12.0f});
              rt->SetAnchors({0, 0}, {a > 2 ? 0.1f : 0.0f, 0});
            }
          break;
        }
        case 8: {
          // The disc under a pad of the icon's (a rectangle of its own) now and then, or back under the icon.
          for (auto& ref : range->items)
            if (auto* c = dynamic_cast<hud::PoisonCircleMinimapRangeItem*>(ref.get()); c && &c->circleRT->node() != &c->node()) {
              engine::Node& disc = c->circleRT->node();
              if (disc.parent() == &c->node()) {
                if (a < 2) break;
                engine::Node* pad = w.ctx.CreateNode("Pad", &c->node());
                auto& rt = pad->AddComponent<engine::RectTransform>();
                rt.SetAnchors({0, 0}, {1, 1});
                rt.SetSizeDelta({8, 4});
                rt.SetPivot({0, 0});
                disc.SetParent(pad, false);
              } else {
                engine::Node* pad = disc.parent();
                disc.SetParent(&c->node(), false);
                w.ctx.Destroy(pad);
              }
            }
          break;
        }
        case 9: {
          // The circle's icon under a pad of the map's (the disc's parent's parent is no map) now and
          // then, or back.
          for (auto& ref : range->items)
            if (auto* c = dynamic_cast<hud::PoisonCircleMinimapRangeItem*>(ref.get()); c && &c->circleRT->node() != &c->node()) {
              if (c->node().parent() == &map.node()) {
                if (a < 2) break;
                engine::Node* pad = w.ctx.CreateNode("MapPad", &map.node());
                auto& rt = pad->AddComponent<engine::RectTransform>();
                rt.SetAnchors({0, 0}, {1, 1});
                rt.SetSizeDelta({-40, -10});
                c->node().SetParent(pad, false);
              } else if (c->node().parent()->name() == "MapPad") {
                engine::Node* pad = c->node().parent();
                c->node().SetParent(&map.node(), false);
                w.ctx.Destroy(pad);
              }
            }
          break;
        }
        case 10: w.large->node().SetActive(!w.large->node().activeSelf()); break;
        case 11: {
          if (unbound[k].empty()) {
            if (range->items.empty()) break;
            hud::MinimapRangeItem* icon = range->items[static_cast<size_t>(a > 0 ? 0 : 1) % range->items.size()].get();
            icon->UnBind();
            unbound[k].push_back(icon);
          } else {
            for (hud::MinimapRangeItem* icon : unbound[k]) icon->Bind(icon->Binder.get(), icon->Range.get());
            unbound[k].clear();
          }
          break;
        }
        case 12: {
          // (Not while an icon is unbound: the test holds it by pointer.)
          if (!unbound[k].empty()) break;
          const engine::Vector3 at = circles[k]->position();
          w.ctx.Destroy(circles[k]);
          circles[k] = w.Circle(at, 35);
          break;
        }
      }
    }
  };
  int quiet = 0, checks = 0, offCentre = 0, padded = 0, aside = 0;
  for (int f = 0; f < 1200; ++f) {
    SCOPED_TRACE(f);
    auto one = [&] {
      const int kind = std::uniform_int_distribution<int>(0, 12)(rng);
      const float a = step(rng), b = step(rng);
      const int m = pick(0, 1);
      return [=, &change](int k) { change(kind, a, b, m, k); };
    };
    if (chance(rng) < 0.12f) {
      auto c = one();
      for (int k = 0; k < 2; ++k) c(k);
      quiet = 0;
    }
    if (chance(rng) < 0.03f) {
      // In the middle of each world's own frame, before or after its refreshes.
      auto c = one();
      const bool early = chance(rng) < 0.5f;
      for (int k = 0; k < 2; ++k) (early ? inFrame[k]->early : inFrame[k]->late) = [c, k] { c(k); };
      quiet = 0;
    }
    for (MinimapWorld* w : worlds) w->ctx.Step(1.0f / 60);
    for (int m = 0; m < 2; ++m)
      for (auto& ref : (m == 0 ? fresh.corner : fresh.large)->items) {
        hud::MinimapRangeItem* icon = ref.get();
        if (!icon || !icon->IsBind) continue;
        if (auto* c = dynamic_cast<hud::CameraMinimapRangeItem*>(icon)) c->Refresh();
        if (auto* c = dynamic_cast<hud::PoisonCircleMinimapRangeItem*>(icon)) c->Refresh();
      }
    if (++quiet <= hud::RoleMinimapRangeItem::kRefreshPhases + 1) continue;
    for (int m = 0; m < 2; ++m) {
      const size_t n = (m == 0 ? timed.corner : timed.large)->items.size();
      ASSERT_EQ(n, (m == 0 ? fresh.corner : fresh.large)->items.size());
      for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        hud::MinimapRangeItem* x = item(timed, m, i);
        hud::MinimapRangeItem* y = item(fresh, m, i);
        ASSERT_TRUE(x && y);
        if (!x->IsBind) continue;
        EXPECT_TRUE(sameRect(*x->node().GetComponent<engine::RectTransform>(), *y->node().GetComponent<engine::RectTransform>()));
        if (x->node().parent() != &x->Range->bindRT->node()) ++aside;
        if (auto* xc = dynamic_cast<hud::PoisonCircleMinimapRangeItem*>(x)) {
          auto* yc = dynamic_cast<hud::PoisonCircleMinimapRangeItem*>(y);
          ASSERT_TRUE(yc);
          EXPECT_EQ(xc->circleImage->enabled(), yc->circleImage->enabled());
          EXPECT_TRUE(sameRect(*xc->circleRT, *yc->circleRT));
          // A disc of its own under its icon, laid out where the map's rectangle would lay it out elsewhere.
          const engine::Node& disc = xc->circleRT->node();
          if (&disc != &xc->node() && disc.parent() == &xc->node() && xc->node().parent() == &x->Range->bindRT->node() &&
              xc->circleImage->enabled() && x->Range->bindRT->pivot().y != 0.5f)
            ++offCentre;
          if (&disc != &xc->node() && disc.parent() != &xc->node()) ++padded;
        }
        ++checks;
      }
    }
  }
  EXPECT_GT(checks, 1000);
  EXPECT_GT(offCentre, 50);
  EXPECT_GT(padded, 50);
  EXPECT_GT(aside, 50);
}

// A role's icon gone with its role waits hidden under its map for the next role's: that one finds
// it on top of the others, placed, scaled and shown as an icon made anew would be, and refreshed
// on its own timer from then on.
TEST(MinimapRange, ANewRolesIconIsTheOneAGoneRoleLeftShownAsIfMadeAnew) {
  MinimapWorld w;
  engine::Node* gone = w.Tracked("Gone", {-50, 0, -50}, "RoleIcon");
  w.Tracked("Plain", {0, 0, 0});
  w.StepFor(0.2f);
  ASSERT_EQ(w.corner->items.size(), 2u);
  auto* first = dynamic_cast<hud::RoleMinimapRangeItem*>(w.corner->items[0].get());
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->icon->enabled()) << "no side sees a role that is none";
  first->icon->sprite = "left/behind";
  w.ctx.Destroy(gone);
  w.StepFor(0.2f);
  ASSERT_EQ(w.corner->items.size(), 1u);
  ASSERT_EQ(w.corner->node().childCount(), 2u);
  EXPECT_FALSE(first->node().activeSelf());

  engine::Node* next = w.Tracked("Next", {50, 0, 100}, "RoleIcon");
  w.ctx.Step(1.0f / 60);
  for (hud::MinimapRange* range : {w.corner, w.large}) {
    SCOPED_TRACE(range->node().name());
    ASSERT_EQ(range->items.size(), 2u);
    EXPECT_EQ(range->node().childCount(), 2u) << "no icon made anew";
    auto* icon = dynamic_cast<hud::RoleMinimapRangeItem*>(range->items[1].get());
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->Binder.get(), next->GetComponent<hud::MinimapBinder>());
    EXPECT_EQ(&icon->node(), range->node().child(1));
    EXPECT_TRUE(icon->node().activeSelf());
    EXPECT_TRUE(icon->icon->enabled());
    EXPECT_TRUE(icon->icon->sprite.empty());
    EXPECT_EQ(icon->node().localScale(), range->ItemScale);
    const float side = range->bindRT->sizeDelta().x;
    EXPECT_NEAR(MinimapWorld::At(*range, 1).x, 0.75f * side, 1e-3f);
    EXPECT_NEAR(MinimapWorld::At(*range, 1).y, 1.0f * side, 1e-3f);
  }
  EXPECT_EQ(w.corner->items[1].get(), first);
  next->SetPosition({-100, 0, -100});
  w.StepFor(0.2f);
  EXPECT_NEAR(MinimapWorld::At(*w.corner, 1).x, 0, 1e-3f);
  EXPECT_NEAR(MinimapWorld::At(*w.corner, 1).y, 0, 1e-3f);
  EXPECT_FALSE(first->icon->enabled());
}
