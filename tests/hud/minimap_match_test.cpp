// The minimap of the shipped match scene on the whole-match world: once the match runs, every
// range of every client shows each role, the camera's view and the poison circle where they are,
// and the spectator's change-view button moves the camera on to the next role.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/selectable.h"
#include "foundation/app/app_manager.h"
#include "foundation/config/app_config.h"
#include "foundation/config/game_info.h"
#include "foundation/settings/game_states.h"
#include "hud/camera/camera_controller.h"
#include "hud/camera/camera_manager.h"
#include "hud/minimap/minimap_range.h"
#include "hud/screens/match_buttons.h"
#include "match/game/game_manager.h"
#include "match/role/role.h"
#include "match/role/role_manager.h"
#include "tests/support/match_world.h"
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
      const float side = range.bindRT->rect().width;
      // A role may walk for one refresh (0.1 s at 5 units a second) since its icon was placed.
      const float walk = 0.6f * side / map->Rect.width;
      EXPECT_EQ(range.items.size(), roles.size() + 2);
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

}  // namespace
