// The minimap's icons: one per binder on every range, placed by the binder's place on the map,
// removed with the binder; role icons let go of the role events when unbound.
#include <gtest/gtest.h>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/contracts/match.h"
#include "hud/minimap/minimap_range.h"
#include "tests/support/quiet.h"
#include "world/map/map.h"

namespace {

struct MinimapWorld {
  engine::Context ctx{testsupport::Quiet("minimap")};
  engine::Context::Scope scope{ctx};
  hud::MinimapRange* corner = nullptr;
  hud::MinimapRange* large = nullptr;

  MinimapWorld() {
    ctx.templates().Add("Icon", [](engine::Node& n) {
      n.AddComponent<engine::RectTransform>().SetSizeDelta({8, 8});
      n.AddComponent<hud::MinimapRangeItem>();
    });
    ctx.templates().Add("RoleIcon", [](engine::Node& n) {
      n.AddComponent<engine::RectTransform>().SetSizeDelta({8, 8});
      auto& item = n.AddComponent<hud::RoleMinimapRangeItem>();
      item.icon = &n.AddComponent<engine::Image>();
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
    auto& manager = root->AddComponent<hud::MinimapRangeManager>();
    manager.ranges = {corner, large};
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
    return n;
  }
  static engine::Vector2 At(hud::MinimapRange& r, size_t i) {
    return r.items[i]->node().GetComponent<engine::RectTransform>()->anchoredPosition();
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

}  // namespace
