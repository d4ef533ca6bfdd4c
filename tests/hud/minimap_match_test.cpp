// The minimap of the shipped match scene on the whole-match world: once the match runs, every
// range of every client shows each role, the camera's view and the poison circle where they are,
// and the spectator's change-view button moves the camera on to the next role.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/render/sprite.h"
#include "engine/window/window.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "foundation/app/app_manager.h"
#include "foundation/config/app_config.h"
#include "foundation/config/game_info.h"
#include "foundation/settings/game_states.h"
#include "hud/camera/camera_controller.h"
#include "hud/camera/camera_manager.h"
#include "hud/minimap/minimap.h"
#include "hud/minimap/minimap_range.h"
#include "hud/screens/match_buttons.h"
#include "match/game/game_manager.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "tests/support/match_world.h"
#include "world/generators/object_generator.h"
#include "world/map/map.h"
#include "world/poison/poison_circle.h"

namespace {

using engine::Context;
using engine::Vector2;
using engine::Vector3;
using match::GameManager;
using testsupport::MatchWorld;

class MinimapMatch : public ::testing::Test {
 protected:
  // Two clients (and their robots) in the shipped match scene, with short waits.
  void SetUp() override {
    w = std::make_unique<MatchWorld>(MatchWorld::Options{.clients = 2, .seed = 5});
    for (int i = 0; i < w->size(); ++i) {
      Context& ctx = w->client(i);
      Context::Scope scope(ctx);
      auto* gs = foundation::GameStates::Instance(&ctx);
      auto& info = const_cast<foundation::GameInfo&>(gs->GameInfo());
      info.startDelaySeconds = 2;
      info.countDownSeconds = 1;
      info.maxPlayers = 4;
      info.maxGameStartTime = 10;
      foundation::AppManager::Instance(&ctx)->LoadScene(gs->appConfig().sceneWaitingRoom);
    }
    ASSERT_TRUE(w->StepUntil(
        [&] {
          for (int i = 0; i < w->size(); ++i) {
            GameManager* gm = GameManager::Instance(&w->client(i));
            if (!gm || gm->state != GameManager::State::Running) return false;
          }
          return true;
        },
        60 * 40));
    // The circle has started and every icon had its refresh.
    w->Step(30);
  }

  std::unique_ptr<MatchWorld> w;
};

// The icon of `binder` on `range`, or none.
hud::MinimapRangeItem* IconOf(hud::MinimapRange& range, const hud::MinimapBinder* binder) {
  const int i = range.FindItemIndex(binder);
  return i < 0 ? nullptr : range.items[static_cast<size_t>(i)].get();
}

Vector2 Expected(const world::Map& map, Vector3 p, float side) {
  return {(p.x - map.Rect.x) / map.Rect.width * side, (p.z - map.Rect.y) / map.Rect.height * side};
}

TEST_F(MinimapMatch, IconsSitAtTheRolesTheCameraViewAndThePoisonCircle) {
  for (int i = 0; i < w->size(); ++i) {
    SCOPED_TRACE(i);
    Context& ctx = w->client(i);
    Context::Scope scope(ctx);
    world::Map* map = world::Map::Instance(&ctx);
    auto* manager = hud::MinimapRangeManager::Instance();
    ASSERT_TRUE(map && manager);
    ASSERT_EQ(manager->ranges.size(), 2u);
    std::vector<match::Role*> roles = match::RoleManager::Of(ctx).AllRoles();
    ASSERT_EQ(roles.size(), 4u);
    hud::CameraManager* cm = hud::CameraManager::Instance();
    world::PoisonCircle* circle = world::PoisonCircle::Instance(&ctx);
    ASSERT_TRUE(cm && circle && circle->IsStart() && circle->drawCurrentCircle);
    for (auto& ref : manager->ranges) {
      hud::MinimapRange& range = *ref;
      if (!range.node().activeInHierarchy()) {
        // The large map, closed: its role icons take the places their refreshes put off as it opens.
        hud::Minimap* minimap = hud::Minimap::Instance();
        ASSERT_TRUE(minimap);
        minimap->ShowCenter();
        ASSERT_TRUE(range.node().activeInHierarchy()) << range.node().name();
      }
      const float side = range.bindRT->rect().width;
      // A role may walk for one refresh (0.1 s at 5 units a second) since its icon was placed.
      const float walk = 0.6f * side / map->Rect.width;
      // The roles, the camera's view, the circle, and the level's generator spots.
      std::vector<world::GeneratePosition*> spots;
      map->node().GetComponentsInChildren<world::GeneratePosition>(spots, true);
      EXPECT_FALSE(spots.empty());
      EXPECT_EQ(range.items.size(), roles.size() + 2 + spots.size());
      for (world::GeneratePosition* spot : spots)
        EXPECT_TRUE(dynamic_cast<hud::GeneratePositionMinimapRangeItem*>(IconOf(range, spot->GetComponent<hud::MinimapBinder>())))
            << spot->node().name() << " shows its spot icon";
      std::vector<Vector2> places;
      for (match::Role* r : roles) {
        hud::MinimapRangeItem* icon = IconOf(range, r->node().GetComponent<hud::MinimapBinder>());
        ASSERT_TRUE(icon) << r->Id;
        auto* roleIcon = dynamic_cast<hud::RoleMinimapRangeItem*>(icon);
        ASSERT_TRUE(roleIcon && roleIcon->role.get() == r);
        const Vector2 at = icon->node().GetComponent<engine::RectTransform>()->anchoredPosition();
        const Vector2 want = Expected(*map, r->node().position(), side);
        EXPECT_NEAR(at.x, want.x, walk) << r->Id;
        EXPECT_NEAR(at.y, want.y, walk) << r->Id;
        places.push_back(at);
      }
      // The roles stand apart, so their icons do too.
      EXPECT_GT(Vector2::Distance(places[0], places[1]) + Vector2::Distance(places[2], places[3]), 2 * walk);
      hud::MinimapRangeItem* view = IconOf(range, cm->node().GetComponent<hud::CameraMinimapBinder>());
      ASSERT_TRUE(dynamic_cast<hud::CameraMinimapRangeItem*>(view));
      auto* viewRT = view->node().GetComponent<engine::RectTransform>();
      // The camera glides behind its role, so its centre is taken where the icon saw it last.
      const Vector2 viewWant = Expected(*map, cm->GroundPos(), side);
      EXPECT_NEAR(viewRT->anchoredPosition().x, viewWant.x, walk);
      EXPECT_NEAR(viewRT->anchoredPosition().y, viewWant.y, walk);
      EXPECT_NEAR(viewRT->sizeDelta().x, range.bindRT->sizeDelta().x * cm->Width() / map->Rect.width + 6, 1e-2f);
      auto* ring = dynamic_cast<hud::PoisonCircleMinimapRangeItem*>(
          IconOf(range, circle->drawCurrentCircle->node().GetComponent<hud::MinimapBinder>()));
      ASSERT_TRUE(ring);
      EXPECT_TRUE(ring->circleImage->enabled());
      const Vector2 ringWant = Expected(*map, circle->Position(), side);
      EXPECT_NEAR(ring->node().GetComponent<engine::RectTransform>()->anchoredPosition().x, ringWant.x, 1e-2f);
      EXPECT_NEAR(ring->node().GetComponent<engine::RectTransform>()->anchoredPosition().y, ringWant.y, 1e-2f);
      EXPECT_NEAR(ring->circleRT->sizeDelta().x, 2 * circle->Radius() / map->Rect.width * range.bindRT->sizeDelta().x, 0.5f);
    }
  }
}

TEST_F(MinimapMatch, TheReadyButtonAndCountAreGoneOnceTheMatchRuns) {
  Context& ctx = w->client(0);
  for (const char* path : {"MatchScreensCanvas/ReadyButton", "MatchScreensCanvas/ReadyCount"}) {
    engine::Node* n = ctx.FindNode(path);
    ASSERT_TRUE(n) << path;
    EXPECT_FALSE(n->activeSelf()) << path;
  }
}

TEST_F(MinimapMatch, TheChangeViewButtonFollowsTheNextRole) {
  Context& ctx = w->client(0);
  Context::Scope scope(ctx);
  auto* button = ctx.FindNode("MatchScreensCanvas")->GetComponent<hud::ChangeViewButton>();
  ASSERT_TRUE(button && button->cameraController);
  hud::CameraController* controller = button->cameraController.get();
  auto& roles = match::RoleManager::Of(ctx);
  ASSERT_EQ(controller->selfRole(), roles.Self());
  // Hidden while the own team lives: a press does nothing.
  engine::Button* press = ctx.FindNode("MatchScreensCanvas/ChangeViewButton")->GetComponent<engine::Button>();
  ASSERT_TRUE(press);
  EXPECT_FALSE(button->view->activeSelf());
  press->Press();
  EXPECT_EQ(controller->selfRole(), roles.Self());
  // Shown (as once the own team is out), each press follows the next role.
  button->view->SetActive(true);
  std::vector<match::Role*> seen{roles.Self()};
  for (int k = 0; k < 4; ++k) {
    match::Role* next = roles.GetNextRole(controller->selfRole());
    ASSERT_TRUE(next);
    press->Press();
    EXPECT_EQ(controller->selfRole(), next);
    EXPECT_EQ(hud::CameraManager::Instance()->Binder(), &next->node());
    seen.push_back(next);
  }
  // Four presses go round the four roles back to the own one.
  EXPECT_EQ(seen.back(), roles.Self());
  EXPECT_NE(seen[1], seen[0]);
}


// The corner map drawn offscreen: the circle's icon is a disc with a rim under the roles' icons,
// clipped to the map's ground, not a filled square.
TEST_F(MinimapMatch, TheCornerMapDrawsThePoisonCircleAsARimmedDiscUnderTheIcons) {
  Context& ctx = w->client(0);
  std::unique_ptr<engine::Window> win;
  {
    Context::Scope scope(ctx);
    win = engine::Window::Open(ctx, 1280, 720, "minimap", engine::WindowOptions{.hidden = true, .panels = false});
    ASSERT_TRUE(win) << SDL_GetError();
  }
  world::PoisonCircle* circle = world::PoisonCircle::Instance(&ctx);
  hud::MinimapRange* corner = nullptr;
  {
    Context::Scope scope(ctx);
    auto* manager = hud::MinimapRangeManager::Instance();
    ASSERT_TRUE(manager && circle && circle->drawCurrentCircle);
    for (auto& ref : manager->ranges)
      if (ref->node().parent() && ref->node().parent()->name() == "Rightup") corner = ref.get();
  }
  ASSERT_TRUE(corner);
  auto* ring = dynamic_cast<hud::PoisonCircleMinimapRangeItem*>(
      IconOf(*corner, circle->drawCurrentCircle->node().GetComponent<hud::MinimapBinder>()));
  ASSERT_TRUE(ring && ring->circleImage);
  EXPECT_EQ(ring->circleImage->sprite, engine::sprites::kCircle);
  EXPECT_EQ(ring->node().siblingIndex(), 0);
  // A circle well inside the map, so that its whole square shows on the corner map.
  world::Map* map = world::Map::Instance(&ctx);
  ASSERT_TRUE(map);
  engine::Node& drawn = circle->drawCurrentCircle->node();
  for (int i = 0; i < 12; ++i) {
    {
      Context::Scope scope(ctx);
      drawn.SetPosition({map->Rect.x + map->Rect.width * 0.5f, 0, map->Rect.y + map->Rect.height * 0.5f});
      circle->drawCurrentCircle->SetRadius(map->Rect.width * 0.3f);
      win->PumpEvents();
    }
    w->Step(1);
    Context::Scope scope(ctx);
    win->Present();
  }
  const std::string shot = (std::filesystem::path(ctx.dataDir()) / "minimap.png").string();
  {
    Context::Scope scope(ctx);
    ASSERT_TRUE(win->SaveScreenshot(shot));
  }
  SDL_Surface* img = IMG_Load(shot.c_str());
  ASSERT_TRUE(img);
  auto pixel = [&](float sx, float sy) {  // screen pixels from the lower left
    Uint32 p = 0;
    const int x = static_cast<int>(sx), y = 719 - static_cast<int>(sy);
    std::memcpy(&p, static_cast<const char*>(img->pixels) + y * img->pitch + x * img->format->BytesPerPixel,
                img->format->BytesPerPixel);
    Uint8 r, g, b, a;
    SDL_GetRGBA(p, img->format, &r, &g, &b, &a);
    return std::array<int, 3>{r, g, b};
  };
  Vector3 box[4], ground[4];
  ring->circleRT->GetWorldCorners(box);
  corner->bindRT->GetWorldCorners(ground);
  const float side = box[2].x - box[0].x;
  ASSERT_NEAR(side, 0.6f * (ground[2].x - ground[0].x), 1.5f);
  const float cx = (box[0].x + box[2].x) / 2, cy = (box[0].y + box[2].y) / 2, r = side / 2;
  // The ground's own colour where nothing is drawn over it.
  const std::array<int, 3> bare = pixel(ground[0].x + 3, ground[0].y + 3);
  auto purple = [&](std::array<int, 3> p, int over) { return p[2] - bare[2] > over && p[1] < bare[1]; };
  EXPECT_FALSE(purple(pixel(box[0].x + 2, box[0].y + 2), 5)) << "the square's corner is drawn";
  EXPECT_FALSE(purple(pixel(box[2].x - 3, box[2].y - 3), 5)) << "the square's corner is drawn";
  // A role icon may stand anywhere, so the inside is looked at in a few places off the centre.
  int faint = 0;
  for (float dx : {-0.3f, 0.3f})
    for (float dy : {-0.3f, 0.3f}) {
      std::array<int, 3> p = pixel(cx + dx * r, cy + dy * r);
      if (purple(p, 15) && p[0] < 200) ++faint;
    }
  EXPECT_GE(faint, 3) << "the inside is not tinted";
  const float rim = r - side * 3 / 128;
  int strong = 0;
  for (int k = 0; k < 8; ++k) {
    const float a = k * 3.14159265f / 4;
    std::array<int, 3> p = pixel(cx + rim * std::cos(a), cy + rim * std::sin(a));
    if (p[2] > 170 && p[0] > 120 && p[1] < 110) ++strong;
  }
  EXPECT_GE(strong, 7) << "the rim is not drawn";
  SDL_FreeSurface(img);
  Context::Scope scope(ctx);
  win.reset();
}

}  // namespace
