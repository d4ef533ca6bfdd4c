// The poison circle on one client: warnings, count-down and music by the timetable and none of
// them after Stop, the stage circles' fallbacks, the line drawing; pickable counts and the
// despawn outside the started circle, of the level's own pickables too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "engine/core/loader.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/net/room_client.h"
#include "engine/pool/pool.h"
#include "engine/render/renderers.h"
#include "foundation/contracts/audio.h"
#include "foundation/contracts/hud_services.h"
#include "foundation/helpers/helper.h"
#include "tests/world/world_fixture.h"
#include "world/map/map.h"
#include "world/pickables/item_dropper.h"
#include "world/pickables/pickable_object.h"
#include "world/poison/poison_circle.h"

namespace {

using engine::Vector3;
using PT = world::PoisonCircleInfo::PointType;

// Takes the place of both the message list and the music player, so one component records what the
// circle says and plays. Warnings keep their text and drop the duration; Info is discarded, so a
// message sent that way goes unnoticed by these tests.
class Feed : public engine::Component, public foundation::IMessageList, public foundation::IMusicPlayer {
 public:
  std::vector<std::string> warnings;
  std::vector<std::string> music;
  void Info(std::string_view, float) override {}
  void Warning(std::string_view t, float) override { warnings.emplace_back(t); }
  // The value is cut to a whole number, so 1.0 is kept as "Musprogress=1", while 1.9 would read
  // the same.
  void SetParameter(std::string_view n, float v) override { music.push_back(std::string(n) + "=" + std::to_string(int(v))); }
};

// A 60 unit world with the circle on the map's node and a second Map, "Level", that supplies the
// size and the stages. The stages are registered under "test/Poison" before the level names that
// path and UpdateForCheckMap runs. Half the width is 30, the base of the radii below: a stage
// ratio of 0.2 ends at 6.
struct CircleWorld : worldtest::World {
  world::PoisonCircle* circle = nullptr;
  world::Map* level = nullptr;
  Feed* feed = nullptr;
  explicit CircleWorld(std::vector<world::PoisonCircleInfo::DecreseInfo> stages) : World(60) {
    auto pc = std::make_unique<world::PoisonCircleInfo>();
    pc->decreseInfos = std::move(stages);
    ctx.Service<foundation::ConfigAssets>().Add("test/Poison", std::move(pc));
    circle = &map->node().AddComponent<world::PoisonCircle>();
    level = &ctx.CreateNode("Level")->AddComponent<world::Map>();
    level->width = level->height = 60;
    level->poisonCircleInfo = "test/Poison";
    level->UpdateForCheckMap();
    feed = &ctx.CreateNode("Feed")->AddComponent<Feed>();
    engine::Provide<foundation::IMessageList>(ctx, feed, feed);
    engine::Provide<foundation::IMusicPlayer>(ctx, feed, feed);
  }
  void Seconds(float s) {
    // Adding 0.5 before the cast rounds to the nearest step, so a product that lands just under a
    // whole number loses no step: 10.5 s gives 210 steps of 0.05 s.
    for (int i = 0; i < static_cast<int>(s * 20 + 0.5f); ++i) ctx.Step(0.05f);
  }
};

TEST(PoisonCircle, WarningsCountDownAndMusicFollowTheTimetableAndStopCancelsThem) {
  // The second number is the shrink time and the third the wait before it. Stage 0 therefore
  // shrinks from 20 to 22 s; stage 1 waits 20 s more and shrinks from 42 to 44 s. The checks below
  // read at 10.5, 20.5, 32.5 and 52.5 s, the last well after everything has ended.
  const std::vector<world::PoisonCircleInfo::DecreseInfo> stages = {{0.5f, 2, 20, nullptr, PT::Center, 0, 0},
                                                                    {0.2f, 2, 20, nullptr, PT::Center, 0, 0}};
  {
    CircleWorld w(stages);
    w.circle->BeginDecrease(0, 1);
    w.Seconds(10.5f);
    EXPECT_EQ(w.feed->warnings, (std::vector<std::string>{"注意：下一轮<color=yellow>缩圈</color>即将开始！"}));
    w.Seconds(10);
    EXPECT_EQ(w.feed->music, (std::vector<std::string>{"Musprogress=1"})) << "the second-to-last shrink begins";
    EXPECT_TRUE(w.circle->IsDecreasing());
    w.Seconds(12);
    EXPECT_EQ(w.feed->warnings.back(), "注意：毒圈即将<color=yellow>缩到最小</color>！");
    w.Seconds(20);
    EXPECT_EQ(w.circle->Radius(), 6.0f) << "snapped to the last target";
    EXPECT_EQ(w.circle->CurrentDecreaseId(), 1);
  }
  {
    // A fresh world, so the Feed starts empty. Stop comes at 5 s, before the first warning is due,
    // and the 40 s after it run to 45 s, past the end of the last shrink at 44 s. Anything left
    // scheduled would have shown up by then.
    CircleWorld w(stages);
    w.circle->BeginDecrease(0, 1);
    w.Seconds(5);
    w.circle->Stop();
    w.Seconds(40);
    EXPECT_TRUE(w.feed->warnings.empty());
    EXPECT_TRUE(w.feed->music.empty());
    EXPECT_FALSE(w.circle->IsInvoking());
  }
}

TEST(PoisonCircle, StageCentresFallBackAndTheMessageAgeShiftsTheTimetable) {
  // Three stages ask for a fixed point while only two points are given, so the third has none
  // left. The last stage wants 0.9 of 30, a radius of 27, after a circle of 15, which leaves its
  // random centre nowhere to go.
  CircleWorld w({{0.5f, 1, 5, nullptr, PT::Fixed, 0, 0},
                 {0.5f, 1, 5, nullptr, PT::Fixed, 0, 10},
                 {0.5f, 1, 5, nullptr, PT::Fixed, 0, 10},
                 {0.9f, 1, 5, nullptr, PT::Random, 1, 1}});
  // The points must be set before BeginDecrease: the centres of all four stages are read right
  // after that call, without a step in between.
  w.level->FixedPoisonCirclePoints = {{3, 0, 3}, {-3, 0, -3}};
  w.circle->BeginDecrease(2, 9);
  const auto& c = w.circle->Circles();
  ASSERT_EQ(c.size(), 4u);
  // Only the difference is checked, not which point went to which stage, so the test does not
  // depend on the order in which the points are handed out.
  EXPECT_NE(c[0].position, c[1].position) << "each fixed point serves one stage";
  EXPECT_EQ(c[2].position, c[1].position) << "exhausted: the previous centre";
  EXPECT_EQ(c[3].position, c[2].position) << "no room for the band: the previous centre";
  EXPECT_NE(w.ctx.logger().Last().find("Can not find valid circle pos to DecreseInfo: ratio = 0.9, pointType = Random"),
            std::string::npos)
      << w.ctx.logger().Last();
  // The first argument of BeginDecrease is the age of the start message in seconds. Two seconds
  // old with a wait of 5 puts the first shrink at now - 2 + 5, three seconds ahead.
  EXPECT_NEAR(w.circle->StartTimes()[0], static_cast<float>(w.ctx.time().time) - 2 + 5, 1e-4f);
  EXPECT_FALSE(world::PoisonCircle::IsSafe(&w.ctx, w.circle->Position() + Vector3{w.circle->Radius(), 0, 0}, false, 0))
      << "on the line is unsafe for the queries";
}

TEST(PoisonCircle, AStartWithoutAServerClockIsZeroSecondsOld) {
  CircleWorld w({{0.5f, 1, 8, nullptr, PT::Center, 0, 0}});
  w.ctx.Service<engine::room::RoomClient>();  // not connected: no server clock
  engine::room::MessageInfo info;
  // A sent time far from zero makes a wrong age visible. Subtracted from a clock reading of 0 it
  // would give an age of 100 s and a start at now - 92, where the check wants now + 8.
  info.sentServerTime = -100;
  w.map->RPCStartDecreasePoisonCircle(3, info);
  ASSERT_TRUE(w.circle->IsStart());
  EXPECT_NEAR(w.circle->StartTimes()[0], static_cast<float>(w.ctx.time().time) + 8, 1e-4f);
}

TEST(PoisonCircle, AStageWithoutABuffAndARadiusOfZeroEndTheCheckQuietly) {
  // No wait and half a second of shrinking down to ratio 0, so of the two seconds stepped below
  // about one and a half run with a radius of zero and no buff to apply.
  CircleWorld w({{0, 0.5f, 0, nullptr, PT::Center, 0, 0}});
  w.circle->BeginDecrease(0, 3);
  w.Seconds(2);
  EXPECT_EQ(w.circle->Radius(), 0.0f);
  EXPECT_EQ(w.Errors(), 0);
}

TEST(PoisonCircle, StagesOfNoNegativeOrNonFiniteTimeShrinkAtOnceAndKeepTheCircleFinite) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A NaN or negative time counts as zero when the timetable is added up. Stage 0 starts at 1 and
  // takes 0; stage 1 waits 1 and starts at 2, its NaN shrink taking 0; stage 2 has a NaN wait and
  // starts at 2 as well; its -2 counts as 0, so stage 3 starts at 3 and ends at 4.
  CircleWorld w({{0.8f, 0, 1, nullptr, PT::Center, 0, 0},
                 {0.6f, nan, 1, nullptr, PT::Center, 0, 0},
                 {0.4f, -2, nan, nullptr, PT::Center, 0, 0},
                 {0.2f, 1, 1, nullptr, PT::Center, 0, 0}});
  w.circle->BeginDecrease(0, 4);
  const float now = static_cast<float>(w.ctx.time().time);
  const std::vector<float> want = {now + 1, now + 2, now + 2, now + 3};
  ASSERT_EQ(w.circle->StartTimes().size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(w.circle->StartTimes()[i], want[i], 1e-4f) << i;
  // A hundred steps are 5 s, one more than the timetable needs. The radius is looked at after each
  // step, because a division by a zero shrink time could spoil a single frame and be gone by the
  // end.
  for (int step = 0; step < 100; ++step) {
    w.ctx.Step(0.05f);
    ASSERT_TRUE(std::isfinite(w.circle->Radius())) << "step " << step;
  }
  EXPECT_EQ(w.circle->CurrentDecreaseId(), 3);
  EXPECT_NEAR(w.circle->Radius(), 6.0f, 1e-4f);
}

TEST(PoisonCircle, DrawCircleSegments) {
  worldtest::World w;
  engine::Node* n = w.ctx.CreateNode("Circle");
  auto& line = n->AddComponent<engine::LineRenderer>();
  auto& dc = n->AddComponent<world::DrawCircle>();
  w.ctx.Step(0.02f);
  // The number of points grows with the radius, 10 for 1 and 100 for 30, and one more repeats the
  // first to close the ring. A new radius reaches the line at the next step, not in SetRadius.
  for (auto [r, points] : std::vector<std::pair<float, int>>{{1, 11}, {30, 101}}) {
    dc.SetRadius(r);
    w.ctx.Step(0.02f);
    EXPECT_EQ(line.positionCount(), points) << r;
    EXPECT_EQ(line.positions().front(), line.positions().back());
  }
  dc.SetRadius(0);
  w.ctx.Step(0.02f);
  EXPECT_EQ(line.positionCount(), 101) << "radius 0 leaves the line";
}

// A shrinking, moving circle is redrawn from kept angles: every point stays where the table
// trigonometry puts it, through moves, shrinks within one point count and changes of count.
TEST(PoisonCircle, DrawCirclePointsFollowTheCentreAndRadius) {
  worldtest::World w;
  engine::Node* n = w.ctx.CreateNode("Circle");
  auto& line = n->AddComponent<engine::LineRenderer>();
  auto& dc = n->AddComponent<world::DrawCircle>();
  struct Step {
    Vector3 centre;
    float radius;
  };
  // Each row changes what the row before left behind: the radius alone (rows 2, 4 and 6), the
  // centre alone (rows 3 and 7) or both (row 5). Points kept from an earlier row without being
  // adjusted would show up as a mismatch.
  const Step steps[] = {{{0, 0, 0}, 20}, {{0, 0, 0}, 19.9f}, {{3, 1, -2}, 19.9f}, {{3, 1, -2}, 5},
                        {{-4, 0, 7}, 20}, {{-4, 0, 7}, 2}, {{1, 0, 1}, 2}};
  for (const Step& st : steps) {
    n->SetPosition(st.centre);
    dc.SetRadius(st.radius);
    w.ctx.Step(0.02f);
    const int count = world::DrawCircle::CalculatePointCount(st.radius);
    ASSERT_EQ(line.positionCount(), count + 1) << st.radius;
    const float stepAngle = 2 * std::numbers::pi_v<float> / static_cast<float>(count);
    for (int k = 0; k <= count; ++k) {
      // The ring starts one step in, not at angle 0. With 10 points, point 0 lies at 36 degrees
      // and point 10 at 396, the same place, which closes the line.
      const float a = static_cast<float>(k + 1) * stepAngle;
      const Vector3 want = st.centre + Vector3{st.radius * foundation::Helper::Cos(a), 0, st.radius * foundation::Helper::Sin(a)};
      ASSERT_EQ(line.GetPosition(k), want) << "radius " << st.radius << " point " << k;
    }
  }
}

// The line works a circle's points out only when it is read; over a seeded walk every read
// (points, count, bounds) equals a line written at once by the plain rule: moves and shrinks,
// frames without a read, a move after the update and before the read, writes of single points
// and whole lines between updates, NaN and -0 inputs, the circle disabled, then destroyed while
// the line still owes its points.
TEST(PoisonCircle, DrawCircleLineReadsAsIfWrittenAtEachUpdate) {
  worldtest::World w;
  engine::Node* n = w.ctx.CreateNode("Circle");
  auto& line = n->AddComponent<engine::LineRenderer>();
  auto* dc = &n->AddComponent<world::DrawCircle>();
  engine::Node* plainNode = w.ctx.CreateNode("Plain");
  // A second line that is written at once, through SetPositions and SetPosition only. The points
  // themselves are compared with the want vector; this renderer is there for the bounds, which a
  // plain vector cannot give.
  auto& plain = plainNode->AddComponent<engine::LineRenderer>();
  // The plain rule: redrawn at an update when the radius is drawable and it or the centre changed.
  std::vector<Vector3> want;
  // A radius of -1 cannot equal a drawable one, so the first drawable update always draws, even
  // with the centre still at the origin.
  float lastRadius = -1;
  Vector3 lastCentre{};
  auto plainUpdate = [&](Vector3 centre, float radius) {
    // NaN gets through both tests, since neither < nor == holds for it, so a NaN radius is redrawn
    // at each update. A centre that changes only from 0 to -0 compares equal and is not redrawn,
    // so the points keep the bits they had.
    if (radius < 0.001f || (radius == lastRadius && centre == lastCentre)) return;
    lastRadius = radius;
    lastCentre = centre;
    const int count = world::DrawCircle::CalculatePointCount(radius);
    const float stepAngle = 2 * std::numbers::pi_v<float> / static_cast<float>(count);
    want.resize(static_cast<size_t>(count) + 1);
    for (int k = 0; k <= count; ++k) {
      const float a = static_cast<float>(k + 1) * stepAngle;
      want[static_cast<size_t>(k)] =
          centre + Vector3{radius * foundation::Helper::Cos(a), 0, radius * foundation::Helper::Sin(a)};
    }
    plain.SetPositions(want);
  };
  auto same = [](const std::vector<Vector3>& a, const std::vector<Vector3>& b) {
    // Bytes are compared because == would reject equal NaN points and accept -0 for 0. The empty
    // case is answered first, since data() of an empty vector may be null and must not go to
    // memcmp.
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(Vector3)) == 0);
  };
  std::mt19937 rng(20261220);
  // The standard fixes the output of mt19937 for a given seed, while the library distributions may
  // differ between platforms. Taking the remainder keeps the walk the same everywhere. Adding or
  // moving a pick call shifts every later choice.
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Vector3 centre{};
  float radius = 3;
  bool alive = true;
  w.ctx.Step(0.02f);  // Start
  for (int frame = 0; frame < 600; ++frame) {
    SCOPED_TRACE(frame);
    switch (pick(8)) {
      case 0: radius -= 0.05f; break;  // shrinking within one point count
      case 1: radius = 0.5f + static_cast<float>(pick(400)) / 10; break;
      case 2: centre = Vector3{static_cast<float>(pick(21) - 10), 0, static_cast<float>(pick(21) - 10)}; break;
      // One value lies under the 0.001 limit, so the old outline has to stay; the other is NaN,
      // which is drawn. A NaN lasts until case 1 or this case sets the radius again, as
      // subtracting 0.05 leaves it NaN.
      case 3: radius = pick(2) ? 0.0005f : nan; break;
      // A z other than zero first becomes +0, and a second hit turns it into -0, because -0 == 0
      // holds. That yields two centres that compare equal but differ in their bits.
      case 4: centre = Vector3{-0.0f, 0, centre.z == 0 ? -0.0f : 0.0f}; break;
      default: break;  // nothing changed
    }
    if (alive) {
      n->SetPosition(centre);
      dc->SetRadius(radius);
    }
    // The circle is disabled in about one frame of ten. The plain rule then skips its update too
    // and keeps its last radius and centre, so a change made meanwhile is drawn at the next
    // enabled update.
    const bool enabled = !alive || pick(10) != 0;
    if (alive) dc->SetEnabled(enabled);
    w.ctx.Step(0.02f);
    if (alive && enabled) plainUpdate(centre, radius);
    if (pick(4) == 0) {
      // The next frame's move, made before this frame's points are read.
      centre = centre + Vector3{1, 0, 0};
      // The points read below must still be those of the centre at the update, not of this one.
      // After the circle is destroyed the node goes on moving here, and the line must not follow.
      n->SetPosition(centre);
    }
    switch (pick(6)) {
      case 0:
        ASSERT_TRUE(same(line.positions(), want));
        break;
      case 1: {
        // Point by point first, the count after: each is a read of its own.
        for (int k = 0; k < static_cast<int>(want.size()); ++k) {
          const Vector3 p = line.GetPosition(k);
          ASSERT_EQ(std::memcmp(&p, &want[static_cast<size_t>(k)], sizeof p), 0) << k;
        }
        ASSERT_EQ(line.positionCount(), static_cast<int>(want.size()));
        break;
      }
      case 2: {
        // The node of the plain line is brought to the same place first, so that the node's
        // position cannot make the two bounds differ.
        plainNode->SetPosition(n->position());
        const engine::BoundingSphere a = line.WorldBounds(), b = plain.WorldBounds();
        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0);
        break;
      }
      case 3:
        if (!want.empty()) {
          const int k = pick(static_cast<int>(want.size()));
          const Vector3 p{7, static_cast<float>(frame), 7};
          // A single write may hit a line that still owes its points: the others must come out as
          // the circle would have drawn them, with this one replaced. The circle's last radius and
          // centre are untouched, so the written point stays until a change causes a redraw.
          line.SetPosition(k, p);
          plain.SetPosition(k, p);
          want[static_cast<size_t>(k)] = p;
        }
        break;
      case 4: {
        // Zero to four copies of one point. Zero empties the line, and case 3 then has no point to
        // write until the circle is redrawn.
        const std::vector<Vector3> whole(static_cast<size_t>(pick(5)), Vector3{1, 2, static_cast<float>(frame)});
        line.SetPositions(whole);
        plain.SetPositions(whole);
        want = whole;
        break;
      }
      default: break;  // not read this frame
    }
    if (alive && frame == 450) {
      // Destroyed right after an update that changed the outline, before anything read it.
      n->SetPosition(centre = Vector3{2, 0, 2});
      dc->SetRadius(radius = 12.5f);
      // This frame may have disabled the circle at random. Without enabling it the step would draw
      // nothing and the plain rule, called unconditionally here, would run ahead of it.
      dc->SetEnabled(true);
      w.ctx.Step(0.02f);
      plainUpdate(centre, radius);
      w.ctx.Destroy(dc);
      // The remaining 149 frames go on reading and writing the line without its circle; the
      // cleared flag keeps them off the destroyed component.
      dc = nullptr;
      alive = false;
    }
  }
  EXPECT_TRUE(same(line.positions(), want));
  EXPECT_EQ(w.Errors(), 0);
}

TEST(Pickables, CountsAndTheDespawnOutsideTheStartedCircle) {
  CircleWorld w({{0.1f, 1, 0, nullptr, PT::Center, 0, 0}});
  auto& cat = w.ctx.Service<foundation::ConfigAssets>();
  auto item = std::make_unique<world::ItemInfo>();
  item->id = 30;
  item->templateName = "T/Item";
  // Add takes ownership of the asset and leaves the local pointer empty, so the address has to
  // come from the reference it returns. The templates below capture that address.
  const world::ItemInfo* itemInfo = &cat.Add("test/Item", std::move(item));
  auto res = std::make_unique<world::ResItemInfo>();
  res->id = 31;
  res->canModifyResCount = true;
  res->templateName = "T/Wood";
  const world::ResItemInfo* resInfo = &cat.Add("test/Wood", std::move(res));
  w.ctx.templates().Add("T/Item", [itemInfo](engine::Node& r) { r.AddComponent<world::PickableItem>().info = itemInfo; });
  w.ctx.templates().Add("T/Wood", [resInfo](engine::Node& r) { r.AddComponent<world::PickableRes>().info = resInfo; });
  auto& pool = w.ctx.Service<engine::Pool>();
  auto* near = pool.Spawn("T/Item", Vector3{2, 0, 2})->GetComponent<world::PickableItem>();
  auto* far = pool.Spawn("T/Item", Vector3{20, 0, 20})->GetComponent<world::PickableItem>();
  auto* wood = pool.Spawn("T/Wood", Vector3{25, 0, 0})->GetComponent<world::PickableRes>();
  far->SetCount(37);
  EXPECT_EQ(far->Count(), 10);
  // The three pairs fit a division by five without the remainder, capped at 10: 37 gives 7, 55
  // gives 11 and is cut to 10, 4 gives 0.
  for (auto [in, out] : std::vector<std::pair<int, int>>{{37, 7}, {55, 10}, {4, 0}}) {
    wood->SetCount(in);
    EXPECT_EQ(wood->Count(), out) << in;
  }
  EXPECT_EQ(world::PickableRes::AllResItems(w.ctx).size(), 1u);
  int picked = 0;
  world::PickableItem::Statics(w.ctx).Picked.Subscribe([&](engine::Node*, world::PickableItem*) { ++picked; });
  w.Seconds(6);
  EXPECT_EQ(picked, 0) << "before the circle starts nothing goes";
  // The circle shrinks at once from 30 to 3 within a second. The near item, about 2.8 from the
  // centre, stays inside; the far one at about 28.3 and the wood at 25 are left well outside.
  w.circle->BeginDecrease(0, 3);
  w.Seconds(6.5f);  // the circle is 3 units: the far items lie more than 5 outside
  EXPECT_TRUE(near->node().activeSelf());
  EXPECT_FALSE(far->node().activeSelf());
  EXPECT_FALSE(wood->node().activeSelf());
  // Two objects have gone but only the item raised this event; the wood's going shows in the
  // emptied list of resources instead.
  EXPECT_EQ(picked, 1);
  EXPECT_TRUE(world::PickableRes::AllResItems(w.ctx).empty());
}

// The level's own pickables (scattered from a template, placed in its scene under names of their
// own) that lie outside the circle go back to their template's pool as spawned ones do, without
// a warning.
TEST(Pickables, TheLevelsOwnPickablesOutsideTheCircleGoBackToTheirTemplatesPool) {
  CircleWorld w({{0.1f, 1, 0, nullptr, PT::Center, 0, 0}});
  auto item = std::make_unique<world::ItemInfo>();
  item->id = 30;
  item->templateName = "Pickables/Medkit";
  const world::ItemInfo* info = &w.ctx.Service<foundation::ConfigAssets>().Add("test/Medkit", std::move(item));
  w.ctx.templates().Add("Pickables/Medkit", [info](engine::Node& r) { r.AddComponent<world::PickableItem>().info = info; });
  engine::Node* scattered = w.ctx.Instantiate("Pickables/Medkit", Vector3{20, 0, 20}, {}, &w.level->node());
  engine::LoadScope scope(w.ctx, "level");
  engine::Node* placed = w.ctx.InstantiateTree(
      nlohmann::json::parse(R"({ "name": "Medkit_A", "template": "Pickables/Medkit", "position": [-20, 0, 20] })"), scope,
      &w.level->node());
  ASSERT_NE(scattered, nullptr);
  ASSERT_NE(placed, nullptr);
  // Counted after both nodes exist, so a warning from building them is not blamed on the despawn.
  const int warnings = w.ctx.logger().Count(engine::LogType::Warning);
  w.circle->BeginDecrease(0, 3);
  w.Seconds(6.5f);
  EXPECT_FALSE(scattered->activeSelf());
  EXPECT_FALSE(placed->activeSelf());
  auto& pool = w.ctx.Service<engine::Pool>();
  // Neither node came from Spawn, and the placed one is called Medkit_A, yet both must be found
  // under the template's name.
  EXPECT_EQ(pool.AvailableCount("Pickables/Medkit"), 2);
  EXPECT_EQ(w.ctx.logger().Count(engine::LogType::Warning), warnings);
  EXPECT_NE(pool.Spawn("Pickables/Medkit", Vector3{1, 0, 1}), nullptr);
  EXPECT_EQ(pool.AvailableCount("Pickables/Medkit"), 1) << "handed out again";
}

TEST(ItemDropper, DropsTurnSixtyDegreesWhileTheRoleStands) {
  worldtest::World w;
  engine::Node* role = w.ctx.CreateNode("Role");
  auto& d = role->AddComponent<world::ItemDropper>();
  auto at = [&](bool unpickable) { return d.GetDropPositon(unpickable); };
  // The three declarations are evaluated from left to right, so these are three drops in a row.
  // The angle runs from +z towards +x: 180 degrees gives (0, -2), 240 gives (-1.73, -1) and 300
  // gives (-1.73, 1) as x and z at distance 2.
  const Vector3 a = at(true), b = at(true), c = at(true);
  EXPECT_NEAR((a - Vector3{0, 0, -2}).magnitude(), 0, 1e-3f) << "behind the role";
  EXPECT_NEAR((b - Vector3{-1.7320508f, 0, -1}).magnitude(), 0, 1e-3f) << "240 degrees";
  EXPECT_NEAR((c - Vector3{-1.7320508f, 0, 1}).magnitude(), 0, 1e-3f) << "300 degrees";
  role->SetPosition({4, 0, 0});
  EXPECT_NEAR((at(false) - Vector3{4, 0, -1.5f}).magnitude(), 0, 1e-3f) << "moved: behind again, 1.5 out";
}

}  // namespace
