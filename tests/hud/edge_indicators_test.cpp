// The edge arrows of the shipped HUD: the teammate's arrow from each side and corner of the screen
// (none while the teammate is on screen or just past its edge), its tenth-of-a-second pace and
// quick messages, the general indicator's rule for a start point off screen, and the generator
// tip's countdown and hand-over to the spawned object.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/anim/skeleton.h"
#include "engine/anim/skeleton_animation.h"
#include "engine/core/context.h"
#include "engine/core/device.h"
#include "engine/math/ray.h"
#include "engine/render/camera.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/settings/game_states.h"
#include "hud/camera/camera_manager.h"
#include "hud/indicators/edge_indicators.h"
#include "match/net/player_message_manager.h"
#include "match/role/role.h"
#include "match/team/team_manager.h"
#include "tests/match/role_world.h"
#include "world/generators/object_generator.h"

namespace {

using engine::Vector2;
using engine::Vector3;
using matchtest::RoleWorld;
constexpr float kDt = 1.0f / 60;

// One client in team mode with the shipped camera and HUD at 1280 x 720, its role "Me" and the
// teammate "Ally" on its team's roster, and a quick-message manager.
class EdgeArrows : public ::testing::Test {
 protected:
  EdgeArrows() : w(1) {}
  void SetUp() override {
    ASSERT_TRUE(w.JoinAll());
    engine::Context& c = ctx();
    matchtest::BuildOpenField(c, 200);
    engine::Context::Scope scope(c);
    foundation::GameStates::Instance(&c)->SetIsTeamMode(true);
    c.device().SetScreenSize(1280, 720);
    messages = &c.CreateNode("Messages")->AddComponent<match::PlayerMessageManager>();
    ASSERT_TRUE(c.Instantiate("Hud/MatchCamera"));
    hudNode = c.Instantiate("Hud/MatchHud");
    ASSERT_TRUE(hudNode);
    me = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Me", 1), {100, 0, 100});
    ally = w.Create(0, RoleWorld::Data(900, "Ally", 1, true), {102, 0, 100});
    ASSERT_TRUE(me && ally);
    auto& tm = c.CreateNode("Teams")->AddComponent<match::TeamManager>();
    match::Team* t = tm.AddTeam(1, true);
    t->Add(RoleWorld::UserId(0), "Me")->role = engine::Ref<match::Role>(me);
    allyPlayer = t->Add(900, "Ally", true);
    allyPlayer->role = engine::Ref<match::Role>(ally);
    tm.self = t;
    tip = hudNode->Find("AllyTip")->GetComponent<hud::AllyPositionTip>();
    ASSERT_TRUE(tip);
    w.Step(2);  // the camera settles on the local role
  }
  engine::Context& ctx() { return w.ctx(0); }
  engine::Camera* Cam() { return engine::InstanceOf<hud::CameraManager>(&ctx())->bindCamera(); }
  // The ground point under a screen point.
  Vector3 Ground(Vector2 screen) {
    engine::Ray r = Cam()->ScreenPointToRay(screen);
    float t = -r.origin.y / r.direction.y;
    return r.GetPoint(t);
  }
  void PutAlly(Vector3 at) {
    engine::Context::Scope scope(ctx());
    ally->node().SetPosition(at);
  }
  engine::Node& Marker() { return *hudNode->Find("AllyTip/Marker"); }
  engine::Node& Arrow() { return *hudNode->Find("AllyTip/Marker/Arrow"); }
  engine::Node& Message() { return *hudNode->Find("AllyTip/Marker/Message"); }
  Vector2 MarkerPos() { return Marker().GetComponent<engine::RectTransform>()->anchoredPosition(); }
  float ArrowAngle() { return Arrow().localRotation().eulerAngles().z; }

  RoleWorld w;
  engine::Node* hudNode = nullptr;
  match::Role* me = nullptr;
  match::Role* ally = nullptr;
  match::Player* allyPlayer = nullptr;
  match::PlayerMessageManager* messages = nullptr;
  hud::AllyPositionTip* tip = nullptr;
};

// The angle a's and b's z rotations share, in -180..180.
float Wrap(float deg) {
  while (deg > 180) deg -= 360;
  while (deg <= -180) deg += 360;
  return deg;
}

TEST_F(EdgeArrows, TheAllyArrowSitsOnTheShrunkEdgeTowardTheTeammateFromEverySide) {
  // The range is the screen less 20 px a side; the arrow is 64 px, so the arrow's rectangle runs
  // 588 x 308 from the range's centre and the arrow shows once the teammate is 32 px past the range.
  Vector2 self = [&] {
    Vector3 s = Cam()->WorldToScreenPoint(me->node().position());
    return Vector2{s.x, s.y};
  }();
  ASSERT_NEAR(self.x, 640, 2);
  ASSERT_NEAR(self.y, 360, 2);
  constexpr float kX = 588, kY = 308;
  struct Case {
    const char* what;
    Vector2 screen;
    bool shown;
    float angle;  // expected, for a shown arrow
    float x, y;   // expected coordinates; NAN: free (checked by the edge rule)
  };
  const float diag = std::atan2(360.0f + 400, 640.0f + 500) * 180 / 3.14159265f;
  const Case cases[] = {
      {"on screen", {900, 500}, false, 0, 0, 0},
      {"just past the right edge", {1285, 360}, false, 0, 0, 0},
      {"just past the top edge", {640, 730}, false, 0, 0, 0},
      {"right", {1700, 360}, true, 0, kX, NAN},
      {"left", {-400, 360}, true, 180, -kX, NAN},
      {"above", {640, 1200}, true, 90, NAN, kY},
      {"below", {640, -500}, true, -90, NAN, -kY},
      {"upper right corner", {1780, 1120}, true, diag, NAN, NAN},
      {"lower left corner", {-500, -400}, true, diag - 180, NAN, NAN},
      {"upper left corner", {-500, 1120}, true, 180 - diag, NAN, NAN},
      {"lower right corner", {1780, -400}, true, -diag, NAN, NAN},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    PutAlly(Ground(k.screen));
    w.Step(0.15f);
    ASSERT_EQ(tip->IsActive(), k.shown);
    EXPECT_EQ(Arrow().activeSelf(), k.shown);
    if (!k.shown) continue;
    const Vector2 p = MarkerPos();
    EXPECT_NEAR(Wrap(ArrowAngle() - k.angle), 0, 1.0f);
    if (!std::isnan(k.x)) {
      EXPECT_NEAR(p.x, k.x, 0.5f);
    }
    if (!std::isnan(k.y)) {
      EXPECT_NEAR(p.y, k.y, 0.5f);
    }
    // Always on the shrunk rectangle's rim, on the teammate's side.
    EXPECT_TRUE(std::fabs(std::fabs(p.x) - kX) < 0.5f || std::fabs(std::fabs(p.y) - kY) < 0.5f) << p.x << "," << p.y;
    EXPECT_LE(std::fabs(p.x), kX + 0.5f);
    EXPECT_LE(std::fabs(p.y), kY + 0.5f);
    EXPECT_GT(p.x * (k.screen.x - self.x), -1);
    EXPECT_GT(p.y * (k.screen.y - self.y), -1);
  }
}

TEST_F(EdgeArrows, TheArrowMovesTenTimesASecondAndShowsTheTeammatesQuickMessages) {
  PutAlly(Ground({1700, 360}));
  w.Step(0.2f);
  ASSERT_TRUE(tip->IsActive());
  // The teammate moves up a little: the arrow follows only at the next tenth of a second.
  const double next = tip->nextUpdateTime();
  const float y0 = MarkerPos().y;
  PutAlly(Ground({1700, 560}));
  int moves = 0;
  float last = y0;
  for (int f = 0; f < 60; ++f) {
    w.Step(kDt);
    if (MarkerPos().y != last) {
      ++moves;
      last = MarkerPos().y;
    }
    if (ctx().time().time < next - 1e-6) {
      EXPECT_EQ(MarkerPos().y, y0);
    }
  }
  EXPECT_GT(last, y0);
  EXPECT_EQ(moves, 1) << "one move for one change of place";

  // A quick message of the teammate: its animation beside the arrow, turned with it, gone after it.
  {
    engine::Context::Scope scope(ctx());
    messages->MessageReceived.Raise(allyPlayer, match::PlayerMessage{match::PlayerMessage::Type::ThereAreItems,
                                                                     match::PlayerMessage::Destination::Ally});
  }
  ASSERT_TRUE(tip->IsPlayerMessageActive());
  auto* bubble = Message().GetComponent<engine::SkeletonGraphic>();
  ASSERT_TRUE(bubble->state() && bubble->state()->GetCurrent(0));
  EXPECT_EQ(bubble->state()->GetCurrent(0)->animationName(), "thereAreItems");
  EXPECT_NEAR(Wrap(Message().localRotation().eulerAngles().z - ArrowAngle()), 0, 0.5f);
  w.Step(bubble->AnimationDuration("thereAreItems") + 0.1f);
  EXPECT_FALSE(tip->IsPlayerMessageActive());
  EXPECT_TRUE(tip->IsActive());

  // The teammate back on screen: no arrow, and a message then shows nothing.
  PutAlly(me->node().position() + Vector3{1, 0, 0});
  w.Step(0.2f);
  EXPECT_FALSE(tip->IsActive());
  {
    engine::Context::Scope scope(ctx());
    messages->MessageReceived.Raise(allyPlayer, match::PlayerMessage{});
  }
  EXPECT_FALSE(tip->IsPlayerMessageActive());
}

TEST_F(EdgeArrows, AStartPointOffScreenWhoseSegmentMissesTheRangeGivesNoArrow) {
  engine::Context::Scope scope(ctx());
  Vector2 at;
  float angle = 0;
  // Both points beyond the right edge: the segment never crosses the shrunk range.
  EXPECT_FALSE(tip->CalculateIntersection(Ground({1500, 360}), Ground({1700, 360}), at, angle));
  EXPECT_EQ(at, Vector2(0, 0));
  // From the centre to straight below: the bottom edge, angle -90.
  ASSERT_TRUE(tip->CalculateIntersection(Ground({640, 360}), Ground({640, -400}), at, angle));
  EXPECT_NEAR(at.y, -308, 0.5f);
  EXPECT_NEAR(angle, -90, 0.5f);
}

TEST_F(EdgeArrows, TheGeneratorTipCountsDownAtTheSpotThenPointsAtTheSpawnUntilItGoes) {
  engine::Context::Scope scope(ctx());
  engine::Node* holder = hudNode->Find("GeneratorTip");
  auto* gtip = holder->GetComponent<hud::ObjectGeneratorTip>();
  auto* ind = holder->GetComponent<hud::OutScreenObjectIndicator>();
  ASSERT_TRUE(gtip && ind);
  engine::Node* pointer = hudNode->Find("GeneratorTip/Pointer");
  auto* time = hudNode->Find("GeneratorTip/Pointer/Time")->GetComponent<engine::Text>();
  EXPECT_FALSE(pointer->activeSelf());
  auto& statics = world::ObjectGenerator::Statics(ctx());

  // A spot off the left side of the view, 5 s before the spawn.
  auto& spot = ctx().CreateNode("Spot")->AddComponent<world::GeneratePosition>();
  spot.node().SetPosition(Ground({-300, 200}));
  statics.Prepared.Raise(nullptr, "Pieces/Chest", &spot, 5);
  w.Step(kDt);
  EXPECT_TRUE(ind->IsBind());
  EXPECT_EQ(ind->binder(), &spot.node());
  ASSERT_TRUE(pointer->activeSelf());
  EXPECT_EQ(time->text, "4");
  const Vector2 at = pointer->GetComponent<engine::RectTransform>()->anchoredPosition();
  EXPECT_NEAR(at.x, -(620 - 28), 0.5f);
  w.Step(4.3f);
  EXPECT_EQ(time->text, "0");
  w.Step(1);
  EXPECT_EQ(time->text, "0") << "truncated: 0 up to a second after the due time";
  w.Step(1);
  EXPECT_EQ(time->text, "");

  // The spawn: the tip points at the object, without a count, until it is gone.
  engine::Node* chest = ctx().CreateNode("Spawned");
  chest->SetPosition(Ground({640, -300}));
  statics.Generated.Raise(nullptr, chest, &spot);
  w.Step(2 * kDt);  // the indicator may have drawn its frame before the tip handed it over
  EXPECT_EQ(ind->binder(), chest);
  EXPECT_TRUE(pointer->activeSelf());
  EXPECT_EQ(time->text, "");
  EXPECT_NEAR(pointer->GetComponent<engine::RectTransform>()->anchoredPosition().y, -(340 - 28), 0.5f);

  // A second prepare moves the tip back to a spot and restarts the count.
  statics.Prepared.Raise(nullptr, "Pieces/Chest", &spot, 3);
  w.Step(kDt);
  EXPECT_EQ(ind->binder(), &spot.node());
  EXPECT_FALSE(gtip->isGenerated());
  EXPECT_EQ(time->text, "2");
  statics.Generated.Raise(nullptr, chest, &spot);
  w.Step(kDt);
  ctx().Destroy(chest);
  w.Step(kDt);
  w.Step(kDt);
  EXPECT_FALSE(ind->IsBind());
  EXPECT_FALSE(pointer->activeSelf());
}

}  // namespace
