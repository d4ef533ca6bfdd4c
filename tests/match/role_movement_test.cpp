// A role's movement on one client: walking by joystick and by destination around a wall, facing,
// the four flights and their landing points, conveyor pushes and the path queries.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/nav/nav_mesh_obstacle.h"
#include "engine/nav/navigation_world.h"
#include "engine/physics/collider.h"
#include "engine/physics/rigidbody.h"
#include "foundation/helpers/helper.h"
#include "match/role/role_config.h"
#include "match/role/role_fly_stopper.h"
#include "match/role/role_movement.h"
#include "tests/common/alloc_counter.h"
#include "tests/support/quiet.h"
#include "tests/world/world_fixture.h"

namespace {

using engine::Vector3;
using foundation::Helper;
using match::RoleMovement;
// Fixed step of 1/60 s. Expected frame counts below come from it, and timing checks allow two such
// steps of slack.
constexpr float kDt = 1.0f / 60;

// A belt with a settable axis and speed. It is both a Component, so it can sit on a node, and an
// IConveyorBelt, so a role can be pushed by it.
class Belt : public engine::Component, public match::IConveyorBelt {
 public:
  Vector3 along{1, 0, 0};
  float speed = 2;
  int CalDir(Vector3 v) const override {
    // A role standing still counts as going along the belt. Without this case the zero vector
    // would have no direction to compare, and the belt would not move an idle role.
    if (v.sqrMagnitude() == 0) return 1;
    float d = Vector3::Dot(v.normalized(), along);
    // The dot product of unit vectors is the cosine of the angle, so 0.5 means within 60 degrees
    // of the axis. Walking along +z on an x belt gives 0 and falls in the neutral middle.
    return d > 0.5f ? 1 : d < -0.5f ? -1 : 0;
  }
  // Direction 0 yields no push. At speed 2, direction 1 moves a role 2 * 30 / 60 = 1 unit in 30
  // steps, the distance the belt test expects.
  Vector3 GetVelocityByDir(int dir) const override { return along * (speed * static_cast<float>(dir)); }
};

// A 30 x 12 field (cell centres on integer points, walkable x 0..29, z 0..11 after the agent's
// margin) with a wall on the "Wall" layer across x = 10 that leaves a gap at the top (z > 7).
class MoveTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: the context first, then the scope over it, then
  // the navigation service taken from it. Keep ctx_ declared before the other two.
  MoveTest() : ctx_(testsupport::Quiet("move")), scope_(ctx_), nav_(ctx_.Service<engine::NavigationWorld>()) {}

  void SetUp() override {
    cells_.assign(30 * 12, 1);
    engine::NavGrid g;
    g.width = 30;
    g.height = 12;
    g.walkable = cells_;
    ASSERT_TRUE(nav_.Build(g));
    // A mask holds one bit per layer index, so this selects the "Wall" layer alone.
    config_.flyStopMask = 1 << ctx_.layers().NameToLayer("Wall");
  }

  // The collider gives the wall its physical shape and the obstacle cuts the same box out of the
  // mesh, so flights and walks meet one wall. ApplyChanges runs before returning so that the
  // caller's next path query already sees it.
  engine::Node* Wall(Vector3 center, Vector3 size) {
    engine::Node* w = ctx_.CreateNode("Wall");
    w->SetLayer(ctx_.layers().NameToLayer("Wall"));
    w->SetPosition(center);
    w->AddComponent<engine::BoxCollider>().SetSize(size);
    auto& o = w->AddComponent<engine::NavMeshObstacle>();
    o.SetSize(size);
    nav_.ApplyChanges();
    return w;
  }
  // The wall across x = 10 from z = -0.5 to 7.
  engine::Node* CrossWall() { return Wall({10, 1, 3.25f}, {1, 2, 7.5f}); }

  // Builds a complete mover at the given point. All roles made in one test write to the same
  // events_ list, so a test with several roles must clear it between them.
  RoleMovement& Role(Vector3 at) {
    engine::Node* n = ctx_.CreateNode("Mover");
    n->SetLayer(ctx_.layers().NameToLayer("Role"));
    n->SetPosition(at);
    auto& a = n->AddComponent<engine::NavMeshAgent>();
    a.SetAcceleration(40);
    a.SetStoppingDistance(0.2f);
    auto& m = n->AddComponent<RoleMovement>();
    n->AddComponent<engine::SphereCollider>().SetRadius(0.5f);
    n->AddComponent<engine::Rigidbody>();
    // Each stopper holds a pointer to the fixture's config_, not its own copy, so config_ has to
    // outlive the roles' use of it.
    n->AddComponent<match::RoleFlyStopper>().config = &config_;
    // Every event, in order.
    auto log = [this](const char* name) { return [this, name] { events_.push_back(name); }; };
    m.PullStarted.Subscribe(log("PullStarted"));
    m.PullStopped.Subscribe(log("PullStopped"));
    m.JumpStarted.Subscribe(log("JumpStarted"));
    m.JumpStopped.Subscribe(log("JumpStopped"));
    m.FlashStarted.Subscribe(log("FlashStarted"));
    m.FlashStopped.Subscribe(log("FlashStopped"));
    m.FlashFailed.Subscribe(log("FlashFailed"));
    m.SprintStarted.Subscribe(log("SprintStarted"));
    m.SprintStopped.Subscribe(log("SprintStopped"));
    m.ConveyorBeltMoved.Subscribe([this](int d) { events_.push_back("Belt" + std::to_string(d)); });
    return m;
  }
  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) ctx_.Step(kDt);
  }
  // Steps until the role lands; the frames it took, or -1.
  int StepUntilLanded(RoleMovement& m, int maxFrames = 600) {
    // Landing is checked after the step, so a role that was not flying at all returns 1. A caller
    // that must prove a flight started has to check the state or the events too.
    for (int f = 1; f <= maxFrames; ++f) {
      Step();
      if (!m.IsFlying()) return f;
    }
    return -1;
  }
  bool OnMesh(Vector3 p) {
    engine::NavMeshHit hit;
    // The 0.05 search radius allows for rounding: a point counts as on the mesh if the mesh lies
    // that close to it.
    return nav_.SamplePosition(p, hit, 0.05f);
  }
  // Degrees about the y axis: +z is 0 and -x reads 270. That matches atan2(x, z), with x first,
  // which the tests use for the expected value.
  static float Yaw(const RoleMovement& m) { return m.node().eulerAngles().y; }
  // The count is cumulative, so tests that provoke errors take a reading first and compare the
  // difference.
  int Errors() { return ctx_.logger().Count(engine::LogType::Error) + ctx_.logger().Count(engine::LogType::Assert); }

  engine::Context ctx_;
  engine::Context::Scope scope_;
  engine::NavigationWorld& nav_;
  std::vector<uint8_t> cells_;
  match::RoleConfig config_;
  std::vector<std::string> events_;
};

TEST_F(MoveTest, TheJoystickSlidesAroundTheWallAtFullSpeedWhateverItsLength) {
  CrossWall();
  RoleMovement& m = Role({6, 0, 5});
  ASSERT_TRUE(m.CanMove());
  const Vector3 dir{0.3f, 0, 0.12f};  // short of 1: still the full speed
  float fastest = 0;
  bool slid = false;
  for (int f = 0; f < 240; ++f) {
    m.MoveByDir(dir);
    Step();
    Vector3 p = m.node().position();
    ASSERT_TRUE(OnMesh(p)) << "frame " << f;
    // The wall spans x 9.5 to 10.5 and ends at z = 7. With the 0.5 agent margin the forbidden box
    // is x 9 to 11 up to z = 7.5; 7.4 leaves a little slack at the corner.
    ASSERT_FALSE(p.x > 9 && p.x < 11 && p.z < 7.4f) << "inside the wall at frame " << f;
    fastest = std::fmax(fastest, m.Velocity().magnitude());
    // The stick's slope is 0.12 / 0.3 = 0.4, so from (6, 5) the role meets the margin line x = 9
    // at about z = 5 + 3 * 0.4 = 6.2. Being near x = 9 above z = 6 therefore means it is at the
    // wall, moving up along it.
    if (p.x > 8.9f && p.x < 9.1f && p.z > 6) slid = true;
  }
  EXPECT_TRUE(slid);
  EXPECT_GT(m.node().position().x, 12);
  EXPECT_NEAR(fastest, 5, 0.01f);
  EXPECT_EQ(m.MoveJoystickDir, dir);
  // The joystick turns the role; released, it stops.
  EXPECT_NEAR(Yaw(m), std::atan2(dir.x, dir.z) * 57.29578f, 0.5f);
  m.Stop();
  EXPECT_TRUE(m.IsMoveStopped());
  EXPECT_EQ(m.MoveJoystickDir, Vector3{});
  Vector3 at = m.node().position();
  Step(10);
  // Exact equality on purpose: after Stop there is no coasting, even though the agent has a finite
  // acceleration.
  EXPECT_EQ(m.node().position(), at);
  EXPECT_EQ(Errors(), 0);
}

TEST_F(MoveTest, ABotDestinationIsReachedAroundTheWallAndStopsAtTheStoppingDistance) {
  CrossWall();
  RoleMovement& m = Role({6, 0, 2});
  const Vector3 goal{14, 0, 2};
  m.MoveByPosition(goal);
  EXPECT_TRUE(m.IsMoveByAI());
  EXPECT_FALSE(m.IsMoveStopped());
  float topZ = 0;
  int frames = 0;
  Vector3 before = m.node().position(), last = before;
  // The frame limit keeps a role that never arrives from hanging the test; the assertion after the
  // loop reports it.
  while (!m.IsMoveStopped() && frames < 600) {
    Step();
    ++frames;
    Vector3 now = m.node().position();
    topZ = std::fmax(topZ, now.z);
    // A bot's role faces where it went in the frame before (the agent moves after the turn).
    Vector3 went = last - before;
    // At 5 units a second a full frame covers about 0.083, so the 0.05 threshold skips slow frames
    // whose direction would be mostly rounding.
    if (went.magnitude() > 0.05f && frames > 1) {
      float want = std::atan2(went.x, went.z) * 57.29578f;
      // The remainder folds the difference into -180 to 180. A yaw of 359.8 against a wanted -0.2
      // then compares as 0 and not as 360.
      EXPECT_NEAR(std::remainder(Yaw(m) - want, 360.0f), 0, 0.5f) << "frame " << frames;
    }
    before = last;
    last = now;
  }
  ASSERT_LT(frames, 600);
  EXPECT_GT(topZ, 7);
  float left = Vector3::Distance(m.node().position(), goal);
  EXPECT_LE(left, 0.2f + 0.01f);
  // The role can pass the 0.2 mark by at most one frame's travel, about 0.083, so it should not
  // end closer than 0.1.
  EXPECT_GE(left, 0.2f - 0.1f);
}

TEST_F(MoveTest, AimingAndTheRotationLockKeepTheFacingButForceFacingTurnsAnyway) {
  RoleMovement& m = Role({5, 0, 5});
  m.ForceFacingTo({0, 0, 1});
  ASSERT_TRUE(m.TryStartAim({0, 0, 1}));
  m.MoveByDir({1, 0, 0});
  Step();
  EXPECT_NEAR(Yaw(m), 0, 0.5f);
  // Aiming holds the facing only; the role still walks towards +x while looking along +z.
  EXPECT_GT(m.node().position().x, 5);
  m.StopAim();

  m.LockRotationForAWhile(0.5f);
  m.MoveByDir({-1, 0, 0});
  m.FacingTo({-1, 0, 0});
  Step();
  EXPECT_NEAR(Yaw(m), 0, 0.5f);
  m.ForceFacingTo({-1, 0, 0});
  EXPECT_NEAR(Yaw(m), 270, 0.5f);
  m.ForceFacingTo({});  // a zero direction leaves it
  EXPECT_NEAR(Yaw(m), 270, 0.5f);
  // 40 steps last 0.67 s, longer than the 0.5 s lock, so the lock must have run out by itself.
  Step(40);
  EXPECT_FALSE(m.IsLockRotation());
  m.MoveByDir({0, 0, -1});
  // Read without a step in between: once the lock is gone, MoveByDir turns the role at once.
  EXPECT_NEAR(Yaw(m), 180, 0.5f);

  // No aiming while jumping.
  m.Jump(3, 8, 1, {1, 0, 0});
  EXPECT_FALSE(m.TryStartAim({1, 0, 0}));
}

TEST_F(MoveTest, AJumpLandsAlongTheDominantAxisFromTheRoundedLineAndPeaksHalfway) {
  RoleMovement& m = Role({3.4f, 0, 2});
  const float speed = 6, height = 1.5f;
  m.Jump(5, speed, height, {0.6f, 0, 0.8f});
  ASSERT_EQ(m.state(), RoleMovement::State::Jump);
  // z dominates (0.8 against 0.6), so the jump runs along z only: 2 + 5 = 7. The other coordinate
  // is rounded, 3.4 to 3.
  EXPECT_EQ(m.fly().to, (Vector3{3, 0, 7}));
  EXPECT_FALSE(m.agent()->enabled());
  EXPECT_EQ(m.Velocity(), Vector3{});
  EXPECT_FLOAT_EQ(m.Speed(), speed);
  EXPECT_FALSE(m.CanMove());
  float top = 0;
  int topFrame = 0, frames = 0;
  while (m.IsFlying() && frames < 600) {
    Step();
    ++frames;
    Vector3 p = m.node().position();
    // From where it stands towards the landing on the rounded line.
    EXPECT_LE(p.x, 3.4f);
    EXPECT_GE(p.x, 3);
    if (p.y > top) {
      top = p.y;
      topFrame = frames;
    }
  }
  // 5 / 6 is 0.83 s, or 50 frames, with the peak expected near frame 25. The 0.4 sideways shift
  // lengthens the real line to only about 5.02, well inside the tolerance.
  const float total = 5 / speed;
  EXPECT_NEAR(frames * kDt, total, 2 * kDt);
  EXPECT_NEAR(topFrame * kDt, total / 2, 2 * kDt);
  EXPECT_NEAR(top, height, 0.01f);
  Vector3 p = m.node().position();
  EXPECT_EQ(p.y, 0);
  EXPECT_NEAR(p.z, 7, 0.05f);
  EXPECT_NEAR(p.x, 3, 0.05f);
  EXPECT_TRUE(m.agent()->enabled());
  EXPECT_TRUE(m.CanMove());
  EXPECT_EQ(events_, (std::vector<std::string>{"JumpStarted", "JumpStopped"}));
}

TEST_F(MoveTest, ALandingWithoutAPathRetriesShorterBySteps) {
  // Beyond the field's top edge the candidates admit no path until they come near enough.
  RoleMovement& m = Role({5, 0, 9});
  m.Jump(12, 10, 1, {0, 0, 1});
  // The full jump would end at z = 9 + 12 = 21, far past the walkable limit of 11, so the landing
  // point must already have been shortened when the flight starts.
  const float reach = m.fly().to.z - 9;
  ASSERT_LT(reach, 12);
  ASSERT_GT(reach, 0);
  // On the 0.2 grid below 12, the first distance with a path.
  float steps = (12 - reach) / 0.2f;
  EXPECT_NEAR(steps, std::round(steps), 1e-3f);
  engine::NavMeshPath path;
  EXPECT_TRUE(nav_.CalculatePath({5, 0, 9}, {5, 0, 9 + reach}, -1, path));
  // One step of 0.2 further has no path, which proves the retry took the longest distance that
  // works and did not skip past it.
  EXPECT_FALSE(nav_.CalculatePath({5, 0, 9}, {5, 0, 9 + reach + 0.2f}, -1, path));
  ASSERT_GT(StepUntilLanded(m), 0);
  // Put back on the mesh where it came down.
  EXPECT_TRUE(OnMesh(m.node().position()));
}

// One flash: where it starts, what is asked of it, and whether it should be announced as failed.
struct FlashCase {
  const char* what;
  Vector3 from, dir;
  float distance;
  bool orthogonal;
  bool failed;
};

TEST_F(MoveTest, AFlashRunsAtSpeed30AndFailsWhenItFallsShortOfHalf) {
  // A flash fails when it reaches less than half the distance asked. From x = 24 the edge at 29
  // leaves about 5 of 20, which fails; from x = 20 it leaves about 9 of 16, which passes. In the
  // orthogonal case x = 4.6 rounds to 5.
  const FlashCase cases[] = {
      {"free", {2, 0, 5}, {1, 0, 0}, 6, false, false},
      {"cut by the edge", {24, 0, 5}, {1, 0, 0}, 20, false, true},
      {"more than half", {20, 0, 5}, {1, 0, 0}, 16, false, false},
      {"orthogonal", {4.6f, 0, 2}, {0.3f, 0, 0.9f}, 4, true, false},
  };
  for (const FlashCase& c : cases) {
    events_.clear();
    RoleMovement& m = Role(c.from);
    m.Flash(c.distance, c.dir, c.orthogonal);
    EXPECT_FLOAT_EQ(m.Speed(), RoleMovement::kFlashSpeed) << c.what;
    Vector3 to = m.fly().to;
    float reach = Vector3::Distance(to, c.from);
    if (c.orthogonal) {
      EXPECT_EQ(to.x, 5) << c.what;
    }
    int frames = StepUntilLanded(m);
    EXPECT_NEAR(frames * kDt, reach / 30, 2 * kDt) << c.what;
    std::vector<std::string> want{"FlashStarted"};
    // A failed flash still flies to its shortened landing, so the failure is announced between the
    // start and the stop and replaces neither.
    if (c.failed) want.push_back("FlashFailed");
    want.push_back("FlashStopped");
    EXPECT_EQ(events_, want) << c.what;
    // The role is removed and a step run so that the next case starts without it in the field.
    ctx_.Destroy(&m.node());
    Step();
  }
}

TEST_F(MoveTest, AWallStopsASprintButNotAJump) {
  CrossWall();
  RoleMovement& m = Role({7, 0, 3});
  m.Sprint(6, 12, {1, 0, 0});
  ASSERT_TRUE(m.IsSpriting());
  EXPECT_TRUE(m.IsFlyCanBeStopped);
  ASSERT_GT(StepUntilLanded(m, 60), 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"SprintStarted", "SprintStopped"}));
  // The sphere of radius 0.5 touches the wall's face at 9.5 when its centre is at x = 9. At speed
  // 12 one frame covers 0.2, hence the limit 9.2; an unstopped sprint would have reached 13.
  EXPECT_LT(m.node().position().x, 9.2f);
  EXPECT_TRUE(OnMesh(m.node().position()));

  events_.clear();
  // This starts where the sprint was stopped, right at the wall, so ending beyond x = 11 means the
  // jump crossed it.
  m.Jump(6, 12, 2, {1, 0, 0});
  EXPECT_FALSE(m.IsFlyCanBeStopped);
  ASSERT_GT(StepUntilLanded(m, 120), 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"JumpStarted", "JumpStopped"}));
  EXPECT_GT(m.node().position().x, 11);
}

TEST_F(MoveTest, APullLandsOnTheMeshAndEndsAJumpFirst) {
  CrossWall();
  RoleMovement& m = Role({4, 0, 3});
  m.Jump(4, 5, 1, {0, 0, 1});
  // The jump lasts 4 / 5 = 0.8 s, or 48 frames, so after 5 the role is still in the air when the
  // pull arrives.
  Step(5);
  // Into the wall: the landing point is the mesh point nearest to it.
  m.Pull({10, 0, 3}, 15);
  EXPECT_EQ(events_, (std::vector<std::string>{"JumpStarted", "JumpStopped", "PullStarted"}));
  EXPECT_EQ(m.state(), RoleMovement::State::Pull);
  Vector3 to = m.fly().to;
  EXPECT_TRUE(OnMesh(to));
  EXPECT_NEAR(to.x, 9, 0.1f);
  ASSERT_GT(StepUntilLanded(m), 0);
  EXPECT_EQ(events_.back(), "PullStopped");
  EXPECT_NEAR(Vector3::Distance(m.node().position(), to), 0, 0.05f);
}

TEST_F(MoveTest, AFlightThatWouldNeverEndIsRefused) {
  RoleMovement& m = Role({5, 0, 5});
  int errors = Errors();
  m.Jump(3, 0, 1, {1, 0, 0});
  m.Sprint(3, -2, {1, 0, 0});
  m.Pull({8, 0, 5}, std::nanf(""));
  m.Fly({8, 0, 5}, 0, 0, false);
  // One error for each refused call: zero, negative and not-a-number speeds through the named
  // flights, then zero through Fly itself.
  EXPECT_EQ(Errors(), errors + 4);
  EXPECT_FALSE(m.IsFlying());
  EXPECT_TRUE(m.agent()->enabled());
  EXPECT_TRUE(events_.empty());
  // A flight in place has nothing to divide: over on the next frame.
  match::RoleFly arc;
  ASSERT_TRUE(arc.Setup({1, 0, 1}, {1, 0, 1}, 5, 2));
  Vector3 p;
  EXPECT_TRUE(arc.Update(kDt, p));
  EXPECT_EQ(p, (Vector3{1, 0, 1}));
  // Start and end coincide, so the flight time is zero. The arc's coefficients must not come out
  // as infinity or NaN from dividing by it.
  EXPECT_TRUE(std::isfinite(arc.ay) && std::isfinite(arc.vy0));
}

TEST_F(MoveTest, ImprisonmentEndsASprintOnce) {
  RoleMovement& m = Role({3, 0, 5});
  m.Sprint(10, 8, {1, 0, 0});
  Step(3);
  m.SetIsImprisoned(true);
  EXPECT_FALSE(m.IsFlying());
  EXPECT_TRUE(m.IsMoveStopped());
  EXPECT_FALSE(m.CanMove());
  // Repeating the same value must not end the flight again; the event list would show a second
  // SprintStopped.
  m.SetIsImprisoned(true);
  EXPECT_EQ(events_, (std::vector<std::string>{"SprintStarted", "SprintStopped"}));
  Vector3 at = m.node().position();
  m.MoveByDir({1, 0, 0});
  Step(10);
  EXPECT_EQ(m.node().position(), at);
}

TEST_F(MoveTest, TheBeltEnteredLastPushesUntilItIsLeft) {
  RoleMovement& m = Role({10, 0, 5});
  engine::Node* belts = ctx_.CreateNode("Belts");
  Belt& east = belts->AddComponent<Belt>();
  Belt& north = belts->AddComponent<Belt>();
  north.along = {0, 0, 1};
  m.AddConveyorBelt(&east);
  Step(30);
  EXPECT_NEAR(m.node().position().x, 11, 0.05f);
  EXPECT_EQ(m.ConveyorMoveDir(), 1);
  m.AddConveyorBelt(&north);
  Step(30);
  EXPECT_NEAR(m.node().position().z, 6, 0.05f);
  EXPECT_NEAR(m.node().position().x, 11, 0.05f);
  m.RemoveConveyorBelt(&north);
  Step(30);
  EXPECT_NEAR(m.node().position().x, 12, 0.1f);
  // Walking across the belt: no push, announced once.
  for (int f = 0; f < 5; ++f) {
    m.MoveByDir({0, 0, 1});
    Step();
  }
  // Walking along +z is at right angles to the east belt, so CalDir returns 0 and the push stops.
  EXPECT_EQ(m.ConveyorMoveDir(), 0);
  m.RemoveConveyorBelt(&east);
  Step();
  // Only changes of direction are announced. Swapping between the two belts kept direction 1, and
  // leaving the last belt came when the direction was already 0, so neither adds an event.
  EXPECT_EQ(events_, (std::vector<std::string>{"Belt1", "Belt0"}));
  int errors = Errors();
  m.AddConveyorBelt(&m);  // no belt
  EXPECT_EQ(Errors(), errors + 1);
}

TEST_F(MoveTest, PathQueriesGiveCornersLandingsAndHitPoints) {
  // A serpentine of walls: the path to the far end has far more than 16 corners.
  for (int i = 0; i < 12; ++i) {
    // Walls stand every 2 units from x = 2.5 to 24.5. The low ones cover z -0.5 to 8.5 and the
    // others 3 to 12, so the gaps alternate between top and bottom and the path must zigzag.
    float x = 2.5f + 2 * static_cast<float>(i);
    bool low = i % 2 == 0;
    Wall({x, 1, low ? 4 : 7.5f}, {0.5f, 2, 9});
  }
  RoleMovement& m = Role({0.5f, 0, 1});
  const Vector3 far{28, 0, 1};
  engine::NavMeshPath path;
  ASSERT_TRUE(m.agent()->CalculatePath(far, path));
  ASSERT_GT(path.cornerCount(), 16);
  Vector3 legal = m.FindLegalMovePosition(far);
  // The query looks at 16 corners at most, so a longer path yields the sixteenth, a point on the
  // way, and not the goal.
  EXPECT_EQ(legal, path.corners()[15]);
  EXPECT_NE(legal, path.corners().back());
  // A near point is its own first corner.
  EXPECT_NEAR(Vector3::Distance(m.GetNextMovePosition({1.4f, 0, 1}), {1.4f, 0, 1}), 0, 0.05f);

  // A deliberately wrong, non-null pointer. It shows that CanMoveTo clears the output itself when
  // the way is free; it must not be dereferenced.
  foundation::Entity* block = reinterpret_cast<foundation::Entity*>(&m);
  EXPECT_TRUE(m.CanMoveTo({1.5f, 0, 5}, block));
  EXPECT_EQ(block, nullptr);
  // Off the field the path ends short, and there is no registry to name a block.
  EXPECT_FALSE(m.CanMoveTo({0.5f, 0, -3}, block));

  // A wall without an entity: one radius short of it on the target's side.
  Vector3 hit = m.GetNewTargetHitPos({4, 0.5f, 1}, 1 << ctx_.layers().NameToLayer("Wall"));
  ASSERT_TRUE(Helper::IsValidPos(hit));
  // The first wall is centred at 2.5 and 0.5 thick, so its far face is at 2.75; adding the role's
  // radius of 0.5 gives 3.25.
  EXPECT_NEAR(hit.x, 2.75f + 0.5f, 0.02f);
  EXPECT_FALSE(Helper::IsValidPos(m.GetNewTargetHitPos({4, 0.5f, 1}, 1 << ctx_.layers().NameToLayer("Grass"))));

  m.agent()->SetEnabled(false);
  EXPECT_FALSE(Helper::IsValidPos(m.FindLegalMovePosition(far)));
  EXPECT_FALSE(Helper::IsValidPos(m.GetDigMovePosition(far)));
}

TEST(MoveBlocks, AnUnreachableTargetNamesTheDestroyableBlockNearThePathsEnd) {
  worldtest::World w(40);
  // A field from -10 to 9 cut in two by a blocked column at x = 4 and 5.
  std::vector<uint8_t> cells(20 * 20, 1);
  // With the origin at -10, columns 14 and 15 are x = 4 and 5. They are blocked over all 20 rows,
  // so no path leads round them.
  for (int z = 0; z < 20; ++z) cells[static_cast<size_t>(z * 20 + 14)] = cells[static_cast<size_t>(z * 20 + 15)] = 0;
  engine::NavGrid g;
  g.width = g.height = 20;
  g.origin = {-10, 0, -10};
  g.walkable = cells;
  ASSERT_TRUE(w.ctx.Service<engine::NavigationWorld>().Build(g));
  engine::Node* n = w.ctx.CreateNode("Bot");
  n->AddComponent<engine::NavMeshAgent>();
  auto& m = n->AddComponent<RoleMovement>();
  foundation::Entity* block = nullptr;
  EXPECT_TRUE(m.CanMoveTo({2, 0, 3}, block));
  EXPECT_EQ(block, nullptr);
  // Across the column the path ends short, with nothing to dig through yet.
  EXPECT_FALSE(m.CanMoveTo({8, 0, 0}, block));
  EXPECT_EQ(block, nullptr);
  auto* brick = w.Place("T/Brick", {4, 0, 0});
  ASSERT_NE(brick, nullptr);
  // The brick is placed only after the query above has failed, so the changed answer below comes
  // from the brick and its record on the map.
  w.map->AddSceneObjectRecord(*brick);
  EXPECT_TRUE(m.CanMoveTo({8, 0, 0}, block));
  EXPECT_EQ(block, brick->entity());
  // Too far from the path's end to be the one in the way.
  EXPECT_FALSE(m.CanMoveTo({8, 0, 9}, block));
}

TEST_F(MoveTest, SteadyWalkingAndFlyingAllocateNothing) {
  CrossWall();
  RoleMovement& m = Role({6, 0, 5});
  events_.reserve(64);  // the test's own record of the events
  engine::Node* belts = ctx_.CreateNode("Belts");
  Belt& belt = belts->AddComponent<Belt>();
  belt.along = {0, 0, 1};
  auto walk = [&](int frames) {
    for (int f = 0; f < frames; ++f) {
      m.MoveByDir({1, 0, 0.4f});
      Step();
    }
  };
  m.AddConveyorBelt(&belt);
  // A warm-up: walking, the belt and one flight run before counting, so that buffers which grow on
  // first use do so here and not in the measured part.
  walk(30);
  m.Jump(3, 10, 1, {0, 0, 1});
  StepUntilLanded(m);
  m.RemoveConveyorBelt(&belt);
  size_t count = 0;
  {
    engine::testing_alloc::Counting counting;
    walk(30);
    m.AddConveyorBelt(&belt);
    walk(30);
    m.Sprint(3, 10, {0, 0, -1});
    StepUntilLanded(m);
    m.RemoveConveyorBelt(&belt);
    m.MoveByPosition({3, 0, 2});
    Step(30);
    // Read while the counter is still in scope, and checked only after it has ended, so the test
    // framework's own allocations stay out of the count.
    count = counting.count();
  }
  EXPECT_EQ(count, 0u);
}

}  // namespace
