// The inventory bars and build controls of the data-built match HUD, driven by the mouse on a
// stepped clock: a tap uses an item, a drag out of the bar drops it, a drag onto another slot
// swaps the two, a tap on a buildable selects it and a stroke over the drag-build surface builds
// it on the ground; and an offscreen shot shows the bars with their item pictures.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "combat/skill/skill.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/core/node.h"
#include "engine/input/input.h"
#include "engine/net/room_view.h"
#include "engine/physics/collider.h"
#include "engine/render/sprite.h"
#include "engine/ui/canvas.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "engine/window/window.h"
#include "foundation/config/config_asset.h"
#include "foundation/entity/entity.h"
#include "hud/camera/camera_manager.h"
#include "hud/inventory/build_controls.h"
#include "hud/inventory/drag_builder.h"
#include "hud/inventory/inventory_view_base.h"
#include "hud/feed/message_list.h"
#include "world/capsule/capsule_manager.h"
#include "match/role/role.h"
#include "tests/match/role_world.h"
#include "world/inventory/inventory.h"
#include "world/inventory/inventory_manager.h"
#include "world/items/pickable_object_info.h"
#include "world/map/map.h"
#include "world/map/map_manager.h"
#include "world/resources/build_res_manager.h"
#include "world/scene_objects/scene_object_base.h"
#include "world/scene_objects/scene_object_info.h"
#include "tests/world/world_fixture.h"

namespace {

namespace fs = std::filesystem;
using engine::Vector2;
using engine::Vector3;
using matchtest::RoleWorld;

// One client with the match camera, the HUD and a map registry over a ground plane, its own
// role at (10, 0, 10) with wood and bricks to build with.
class InventoryBars : public ::testing::Test {
 protected:
  InventoryBars() : w(1) {}
  void SetUp() override {
    ASSERT_TRUE(w.JoinAll());
    engine::Context& c = ctx();
    c.logger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error) errors.push_back(m);
    });
    matchtest::BuildOpenField(c, 40);
    engine::Context::Scope scope(c);
    c.device().SetScreenSize(1280, 720);
    map = &worldtest::AddMapManager(c);
    auto& level = c.CreateNode("Level")->AddComponent<world::Map>();
    level.width = level.height = 60;
    level.UpdateForCheckMap();
    engine::Node* ground = c.CreateNode("Ground");
    ground->SetLayer(c.layers().NameToLayer("Ground"));
    ground->SetPosition({0, -0.5f, 0});
    ground->AddComponent<engine::BoxCollider>().SetSize({200, 1, 200});
    ASSERT_TRUE(c.Instantiate("Hud/MatchCamera"));
    hudNode = c.Instantiate("Hud/MatchHud");
    ASSERT_TRUE(hudNode);
    w.Step(0.1f);
    role = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Me", 1), {10, 0, 10});
    ASSERT_TRUE(role);
    role->buildResManager()->ModifyRes(world::BuildResType::Wood, 50);
    role->buildResManager()->ModifyRes(world::BuildResType::Brick, 50);
    w.Step(0.2f);
  }
  engine::Context& ctx() { return w.ctx(0); }
  engine::Input& input() { return ctx().Service<engine::Input>(); }
  template <class T>
  T* Bar(const char* name) {
    engine::Node* n = hudNode->Find(name);
    return n ? n->GetComponent<T>() : nullptr;
  }
  const world::ItemInfo* Item(const char* path) {
    return ctx().Service<foundation::ConfigAssets>().Find<world::ItemInfo>(path);
  }
  // The screen point at the middle of a slot view.
  static Vector2 Centre(const hud::ItemView& v) {
    Vector3 c[4];
    v.node().GetComponent<engine::RectTransform>()->GetWorldCorners(c);
    return {(c[0].x + c[2].x) / 2, (c[0].y + c[2].y) / 2};
  }
  static Vector2 Centre(engine::Node* n) {
    Vector3 c[4];
    n->GetComponent<engine::RectTransform>()->GetWorldCorners(c);
    return {(c[0].x + c[2].x) / 2, (c[0].y + c[2].y) / 2};
  }
  void Frames(int n) { w.mw.Step(n); }
  void Press(Vector2 p) {
    input().MouseMove(p);
    input().MouseButtonDown(0);
    Frames(1);
  }
  void DragTo(Vector2 from, Vector2 to) {
    Vector2 d = to - from;
    const int steps = static_cast<int>(d.magnitude() / 20) + 1;
    for (int i = 1; i <= steps; ++i) {
      input().MouseMove(from + d * (static_cast<float>(i) / steps));
      Frames(1);
    }
  }
  void Release() {
    input().MouseButtonUp(0);
    Frames(1);
  }
  void Tap(Vector2 p) {
    Press(p);
    Release();
    Frames(20);  // past the tap-after-drag guard
  }

  RoleWorld w;
  world::MapManager* map = nullptr;
  engine::Node* hudNode = nullptr;
  match::Role* role = nullptr;
  std::vector<std::string> errors;
};

TEST_F(InventoryBars, TapUsesDragOutDropsAndDragOntoASlotSwaps) {
  auto* items = Bar<hud::InventoryView>("ItemBar");
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->Items().size(), 3u) << "one view a slot of the bound inventory";
  world::Inventory* bag = items->Inventory();
  ASSERT_NE(bag, nullptr);
  const world::ItemInfo* medkit = Item("config/pickables/Medkit");
  const world::ItemInfo* armor = Item("config/pickables/Armor");
  {
    engine::Context::Scope scope(ctx());
    ASSERT_TRUE(bag->TryAdd(medkit, 2));
    ASSERT_TRUE(bag->TryAdd(armor, 1));
  }
  Frames(2);
  const int medSlot = bag->GetId(medkit), armorSlot = bag->GetId(armor);
  ASSERT_EQ(medSlot, 0);
  ASSERT_EQ(armorSlot, 1);

  // Drag the medkit onto the armour's slot: the two swap.
  const Vector2 s0 = Centre(*items->Items()[0]), s1 = Centre(*items->Items()[1]);
  Press(s0);
  DragTo(s0, s1);
  Release();
  Frames(20);
  EXPECT_EQ(bag->GetId(medkit), 1);
  EXPECT_EQ(bag->GetId(armor), 0);
  EXPECT_EQ(items->DraggedItem(), nullptr);
  EXPECT_EQ(items->Items()[1]->node().GetComponent<engine::RectTransform>()->anchoredPosition().x, 80)
      << "the dragged view went back to its place";

  // A short drag over empty space keeps the item; a long one drops it.
  const Vector2 a0 = Centre(*items->Items()[0]);
  Press(a0);
  DragTo(a0, a0 + Vector2{0, 50});
  Release();
  Frames(20);
  EXPECT_EQ(bag->GetId(armor), 0) << "dragged 50: it stays";
  Press(a0);
  DragTo(a0, a0 + Vector2{0, 160});
  Release();
  Frames(20);
  EXPECT_EQ(bag->GetId(armor), -1) << "dragged out of the bar: dropped";

  // A tap uses the medkit (its charge-up is 1 s), once its first cool-down, counted from the
  // clock's start, is over.
  ASSERT_TRUE(medkit->skill);
  w.Step(medkit->skill->cd);
  Tap(Centre(*items->Items()[1]));
  w.Step(1.5f);
  EXPECT_EQ(bag->GetCount(1), 1);
  EXPECT_EQ(errors, std::vector<std::string>{});
}

TEST_F(InventoryBars, ATapSelectsABuildableAndAStrokeBuildsItOnTheGround) {
  auto* builds = Bar<hud::BuildableInventoryView>("BuildBar");
  ASSERT_NE(builds, nullptr);
  world::Inventory* bag = builds->Inventory();
  ASSERT_NE(bag, nullptr);
  ASSERT_EQ(bag, role->inventoryManager()->BuildableInventory());
  const world::ItemInfo* box = Item("config/pickables/WoodBoxItem");
  const world::ItemInfo* wall = Item("config/pickables/WallItem");
  {
    engine::Context::Scope scope(ctx());
    ASSERT_TRUE(bag->TryAdd(box, 1));
    ASSERT_TRUE(bag->TryAdd(wall, 1));
  }
  Frames(2);
  ASSERT_EQ(bag->GetId(wall), 1);
  Tap(Centre(*builds->Items()[1]));
  EXPECT_EQ(bag->SelectedId(), 1);
  EXPECT_TRUE(builds->Items()[1]->IsSelected());
  EXPECT_FALSE(builds->Items()[0]->IsSelected());

  // One stroke over the surface: the wall goes where the finger is, on every step it can.
  auto* surface = hud::DragBuilder::Instance(&ctx());
  ASSERT_NE(surface, nullptr);
  const int before = map->SceneObjectCount();
  // Low on the surface, within the wall's build range of the role at the screen's centre.
  const Vector2 from{Centre(hudNode->Find("DragBuild")).x, 560};
  Press(from);
  DragTo(from, from + Vector2{60, 0});
  EXPECT_TRUE(surface->IsDragging());
  Release();
  EXPECT_FALSE(surface->IsDragging());
  EXPECT_EQ(surface->DragBuildId(), 1);
  ASSERT_TRUE(w.Until([&] { return map->SceneObjectCount() > before; }));
  bool wallBuilt = false;
  for (auto& [id, so] : map->SceneObjectsInIdOrder()) wallBuilt = wallBuilt || (so->Info() && so->Info()->id == 1);
  EXPECT_TRUE(wallBuilt);
  EXPECT_LT(role->buildResManager()->GetResCount(world::BuildResType::Brick), 50) << "paid in bricks";

  // The resource counters run to the new values.
  w.Step(1.5f);
  auto* bricks = Bar<hud::ResCountText>("BrickCount");
  ASSERT_NE(bricks, nullptr);
  EXPECT_FLOAT_EQ(bricks->CurrCount(), role->buildResManager()->GetResCount(world::BuildResType::Brick));
}


TEST_F(InventoryBars, TheCapsuleButtonDeploysRefusesDuringTheCoolDownThenPacksBack) {
  auto* builder = Bar<hud::LocalCapsuleBuilder>("CapsuleButton");
  ASSERT_NE(builder, nullptr);
  world::CapsuleManager* cm = role->capsuleManager();
  ASSERT_NE(cm, nullptr);
  auto* feed = hudNode->Find("Feed")->GetComponent<hud::MessageList>();
  ASSERT_NE(feed, nullptr);
  auto shown = [&](const std::string& text) {
    for (const auto& l : feed->lines())
      if (l.text == text) return true;
    return false;
  };
  auto* status = hudNode->Find("CapsuleButton/Status")->GetComponent<engine::Text>();
  const Vector2 button = Centre(hudNode->Find("CapsuleButton"));
  EXPECT_EQ(status->text, "");

  // A tap with the capsule packed deploys it at the automatic spot.
  w.Step(1);  // past the capsule skill's first cool-down, counted from the clock's start
  Tap(button);
  ASSERT_TRUE(w.Until([&] { return cm->HasBuild(); }));
  Frames(2);
  EXPECT_EQ(status->text, "回收CD中");
  // Tapped again during the cool-down: refused with the feed's line.
  w.Step(0.6f);
  Tap(button);
  EXPECT_TRUE(shown("包裹回收<color=yellow>CD</color>中..."));
  EXPECT_TRUE(cm->HasBuild());
  // Once the cool-down is over the tap packs it back.
  w.Step(5);
  EXPECT_EQ(status->text, "点击回收");
  Tap(button);
  EXPECT_FALSE(cm->HasBuild());
  w.Step(0.6f);
  // Silenced, the packed capsule cannot be deployed.
  {
    engine::Context::Scope scope(ctx());
    role->state()->SetIsSlient(true);
    role->caster()->SetIsSilent(true);
  }
  Frames(2);
  Tap(button);
  EXPECT_FALSE(cm->HasBuild());
  EXPECT_TRUE(shown("角色被<color=yellow>沉默</color>，无法建造包裹"));
}

struct Rgba {
  int r, g, b, a;
};

Rgba PixelAt(SDL_Surface* s, int x, int y) {
  Uint32 p = 0;
  std::memcpy(&p, static_cast<const char*>(s->pixels) + y * s->pitch + x * s->format->BytesPerPixel,
              s->format->BytesPerPixel);
  Uint8 r, g, b, a;
  SDL_GetRGBA(p, s->format, &r, &g, &b, &a);
  return {r, g, b, a};
}

// A one-colour picture file for an icon.
void WritePng(const std::string& path, Uint8 r, Uint8 g, Uint8 b) {
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 32, 32, 32, SDL_PIXELFORMAT_RGBA32);
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, r, g, b, 255));
  IMG_SavePNG(s, path.c_str());
  SDL_FreeSurface(s);
}

TEST_F(InventoryBars, AnOffscreenShotShowsTheBarsWithTheirItemPictures) {
  engine::Context& c = ctx();
  const std::string medkitPng = (fs::path(c.dataDir()) / "medkit_icon.png").string();
  const std::string boxPng = (fs::path(c.dataDir()) / "woodbox_icon.png").string();
  WritePng(medkitPng, 230, 40, 40);
  WritePng(boxPng, 40, 60, 230);
  auto& sprites = c.Service<engine::SpriteLibrary>();
  engine::SpriteInfo med;
  med.id = Item("config/pickables/Medkit")->icon;
  med.file = medkitPng;
  sprites.Add(med);
  engine::SpriteInfo bx;
  bx.id = Item("config/pickables/WoodBoxItem")->icon;
  bx.file = boxPng;
  sprites.Add(bx);
  {
    engine::Context::Scope scope(c);
    ASSERT_TRUE(Bar<hud::InventoryView>("ItemBar")->Inventory()->TryAdd(Item("config/pickables/Medkit"), 3));
    ASSERT_TRUE(Bar<hud::BuildableInventoryView>("BuildBar")->Inventory()->TryAdd(Item("config/pickables/WoodBoxItem"), 1));
  }
  std::unique_ptr<engine::Window> win;
  {
    engine::Context::Scope scope(c);
    win = engine::Window::Open(c, 1280, 720, "bars", engine::WindowOptions{.hidden = true});
    ASSERT_TRUE(win) << SDL_GetError();
    for (engine::Node* n : c.AllRoots())
      if (n != hudNode && n->GetComponentInChildren<engine::Canvas>(true)) n->SetActive(false);
  }
  for (int i = 0; i < 10; ++i) {
    {
      engine::Context::Scope scope(c);
      win->PumpEvents();
    }
    w.mw.Step(1);
    engine::Context::Scope scope(c);
    win->Present();
  }
  const std::string shot = (fs::path(c.dataDir()) / "bars.png").string();
  {
    engine::Context::Scope scope(c);
    ASSERT_TRUE(win->SaveScreenshot(shot));
  }
  SDL_Surface* img = IMG_Load(shot.c_str());
  ASSERT_TRUE(img) << IMG_GetError();
  auto at = [&](Vector2 p) { return PixelAt(img, static_cast<int>(p.x), 719 - static_cast<int>(p.y)); };
  const Rgba medkit = at(Centre(*Bar<hud::InventoryView>("ItemBar")->Items()[0]));
  EXPECT_GT(medkit.r, 180);
  EXPECT_LT(medkit.b, 90) << "the medkit's picture in the item bar's first slot";
  const Rgba woodbox = at(Centre(*Bar<hud::BuildableInventoryView>("BuildBar")->Items()[0]));
  // The selected slot's mark lies over it, faintly yellow.
  EXPECT_GT(woodbox.b, 150);
  EXPECT_GT(woodbox.b - woodbox.r, 40) << "the wood box's picture in the build bar's first slot";
  const Rgba emptySlot = at(Centre(*Bar<hud::InventoryView>("ItemBar")->Items()[2]));
  EXPECT_LT(emptySlot.r, 90);
  EXPECT_LT(emptySlot.b, 90) << "an empty slot shows its background only";
  SDL_FreeSurface(img);
}

}  // namespace
