// A role's movement across the room: the others' copies follow the owner's stream under lag and
// jitter, snap on a teleport, replay flights on time, and only the master's pull is carried out;
// the stream reader's rules on a bare copy.
#include <cmath>
#include <random>
#include <vector>

#include "engine/math/same_bits.h"
#include "engine/nav/nav_mesh_agent.h"
#include "engine/nav/navigation_world.h"
#include "match/net/net_role_movement.h"
#include "match/role/role_transform_sync.h"
#include "tests/match/role_world.h"
#include "tests/support/quiet.h"

namespace matchtest {
namespace {

using engine::Vector2;
using engine::Vector3;
using engine::room::Target;
using match::Role;
using match::RoleMovement;
using match::RoleTransformSync;

float MatchWorldFrame() { return testsupport::MatchWorld::kFrame; }
float Ground(Vector3 a, Vector3 b) { return Vector2::Distance({a.x, a.z}, {b.x, b.z}); }

struct SyncWorld {
  explicit SyncWorld(int lagMs, int jitterMs) : w({.clients = 3, .seed = 3, .lagMs = lagMs, .jitterMs = jitterMs}) {}
  bool Start() {
    if (!w.JoinAll()) return false;
    for (int i = 0; i < 3; ++i) matchtest::BuildOpenField(w.ctx(i), 30);
    own = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Runner", 2), {5, 0, 5});
    if (!own) return false;
    id = own->view()->viewId();
    w.Step(1);
    return true;
  }
  Role* Copy(int i) { return w.RoleOf(i, id); }
  RoleMovement* Moves() { return own->movement(); }
  RoleWorld w;
  Role* own = nullptr;
  int id = 0;
};

TEST(MovementPeers, CopiesFollowTheOwnerWithinTheTeleportDistanceUnderLagAndJitter) {
  SyncWorld s(80, 30);
  ASSERT_TRUE(s.Start());
  ASSERT_TRUE(s.Moves()->CanMove());
  ASSERT_FALSE(s.Copy(0)->movement()->enabled());
  const Vector3 dirs[] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0.5f}, {0.3f, 0, -1}};
  float worst = 0, fastest = 0;
  Vector3 last[3];
  for (int f = 0; f < 4 * 60; ++f) {
    engine::Context::Scope scope(s.w.ctx(1));
    s.Moves()->MoveByDir(dirs[f / 60]);
    s.w.mw.Step(1);
    for (int i : {0, 2}) {
      Vector3 p = s.Copy(i)->node().position();
      if (f >= 30) {
        worst = std::fmax(worst, Ground(p, s.own->node().position()));
        fastest = std::fmax(fastest, Ground(p, last[i]));
      }
      last[i] = p;
    }
  }
  // Never a jump: each correction stayed within the teleport distance and was glided at the
  // owner's speed; the copy trails by what the owner walks in the lag and the stream's interval.
  EXPECT_LE(fastest, 5 * MatchWorldFrame() + 1e-3f);
  EXPECT_LT(worst, 2.5f);
  EXPECT_GT(worst, 0.1f);
  {
    engine::Context::Scope scope(s.w.ctx(1));
    s.Moves()->Stop();
  }
  s.w.Step(1);
  for (int i : {0, 2}) {
    Role* c = s.Copy(i);
    EXPECT_LT(Ground(c->node().position(), s.own->node().position()), 0.05f) << "client " << i;
    EXPECT_NEAR(c->node().eulerAngles().y, static_cast<int>(s.own->node().eulerAngles().y), 1.01f) << "client " << i;
  }
  EXPECT_EQ(s.w.Errors(0) + s.w.Errors(1) + s.w.Errors(2), 0);
}

TEST(MovementPeers, ATeleportSnapsTheCopiesAndALargeTurnSnapsTheirFacing) {
  SyncWorld s(80, 30);
  ASSERT_TRUE(s.Start());
  Vector3 from = s.own->node().position();
  {
    engine::Context::Scope scope(s.w.ctx(1));
    s.Moves()->agent()->Warp({15, 0, 12});
    s.Moves()->ForceFacingTo({1, 0, 0});
  }
  Vector3 to = s.own->node().position();
  ASSERT_GT(Ground(from, to), 6);
  for (int i : {0, 2}) {
    Role* c = s.Copy(i);
    Vector3 last = c->node().position();
    bool glided = false;
    int frames = 0;
    while (Ground(c->node().position(), to) > 0.01f && frames < 120) {
      s.w.mw.Step(1);
      ++frames;
      Vector3 now = c->node().position();
      float moved = Ground(now, last);
      if (moved > 0 && moved < 5) glided = true;
      last = now;
    }
    EXPECT_LT(frames, 60) << "client " << i;
    EXPECT_FALSE(glided) << "client " << i;
    EXPECT_NEAR(c->node().eulerAngles().y, 90, 1.01f) << "client " << i;
  }
}

TEST(MovementPeers, AReplayedFlightLandsOnTimeDespiteTheLag) {
  SyncWorld s(150, 30);
  ASSERT_TRUE(s.Start());
  int ownerLanded = -1;
  s.Moves()->JumpStopped.Subscribe([&] { ownerLanded = static_cast<int>(s.w.mw.frame()); });
  {
    engine::Context::Scope scope(s.w.ctx(1));
    s.Moves()->Jump(8, 8, 2, {1, 0, 0});  // one second
  }
  const Vector3 landing = s.Moves()->fly().to;
  ASSERT_NEAR(landing.x, 13, 0.01f);
  int copyLanded[3] = {-1, -1, -1};
  float copyTop[3] = {0, 0, 0};
  for (int f = 0; f < 120; ++f) {
    s.w.mw.Step(1);
    for (int i : {0, 2}) {
      Vector3 p = s.Copy(i)->node().position();
      copyTop[i] = std::fmax(copyTop[i], p.y);
      if (copyLanded[i] < 0 && Ground(p, landing) < 0.01f) copyLanded[i] = static_cast<int>(s.w.mw.frame());
    }
  }
  ASSERT_GT(ownerLanded, 0);
  for (int i : {0, 2}) {
    // A replay started on arrival would land the lag (9 frames and more) late.
    EXPECT_NEAR(copyLanded[i], ownerLanded, 4) << "client " << i;
    EXPECT_GT(copyTop[i], 1.5f) << "client " << i;
    auto* sync = s.Copy(i)->node().GetComponent<RoleTransformSync>();
    EXPECT_FALSE(sync->isFly());
    // Stale stream packets from the flight do not pull it back.
    EXPECT_LT(Ground(s.Copy(i)->node().position(), landing), 0.05f);
  }
}

TEST(MovementPeers, OnlyTheMastersPullReachesTheOwnerAndForgedFlightsDoNothing) {
  SyncWorld s(40, 10);
  ASSERT_TRUE(s.Start());
  int pulls = 0;
  s.Moves()->PullStarted.Subscribe([&] { ++pulls; });
  const Vector3 start = s.own->node().position();
  uint64_t refused = s.w.room(1).stats().refusedCalls;
  {
    // A non-master forges the pull call, or asks for a pull through its copy; the owner (no
    // master either) asks too.
    engine::Context::Scope scope(s.w.ctx(2));
    s.Copy(2)->view()->Rpc("RPCFly", Target::All, Vector3{20, 0, 5}, 10.0f);
    s.Copy(2)->movement()->Pull({20, 0, 5}, 10);
    // And forges a replay and its end on the others.
    s.Copy(2)->view()->Rpc("RPCFly", Target::Others, start, Vector3{20, 0, 20}, 10.0f, 0.0f);
    s.Copy(2)->view()->Rpc("RPCStopFly", Target::Others, Vector3{25, 0, 25});
  }
  {
    engine::Context::Scope scope(s.w.ctx(1));
    s.Moves()->Pull({20, 0, 5}, 10);
  }
  s.w.Step(0.5f);
  EXPECT_EQ(pulls, 0);
  EXPECT_GT(s.w.room(1).stats().refusedCalls, refused);
  for (int i = 0; i < 3; ++i) EXPECT_LT(Ground(s.w.RoleOf(i, s.id)->node().position(), start), 0.01f) << "client " << i;

  // The master's pull: the owner flies it and the others replay it.
  {
    engine::Context::Scope scope(s.w.ctx(0));
    s.Copy(0)->movement()->Pull({20, 0, 5}, 10);
  }
  bool replayed = false;
  for (int f = 0; f < 150; ++f) {
    s.w.mw.Step(1);
    replayed = replayed || s.Copy(2)->node().GetComponent<RoleTransformSync>()->isFly();
  }
  EXPECT_EQ(pulls, 1);
  EXPECT_TRUE(replayed);
  for (int i = 0; i < 3; ++i)
    EXPECT_LT(Ground(s.w.RoleOf(i, s.id)->node().position(), {20, 0, 5}), 0.05f) << "client " << i;

  // A robot belongs to the master, which pulls it at once and replays it to the others.
  Role* bot = s.w.Create(0, RoleWorld::Data(900, "Bot", 3, true), {8, 0, 20});
  ASSERT_NE(bot, nullptr);
  s.w.Step(0.2f);
  {
    engine::Context::Scope scope(s.w.ctx(0));
    bot->movement()->Pull({14, 0, 20}, 10);
  }
  EXPECT_EQ(bot->movement()->state(), RoleMovement::State::Pull);
  s.w.Step(1.5f);
  for (int i = 0; i < 3; ++i)
    EXPECT_LT(Ground(s.w.RoleOf(i, bot->view()->viewId())->node().position(), {14, 0, 20}), 0.05f) << "client " << i;
  EXPECT_EQ(s.w.Errors(0) + s.w.Errors(1) + s.w.Errors(2), 0);
}

// The reader's rules on a copy that belongs to no room (server time is the client's clock).
class StreamReader : public ::testing::Test {
 protected:
  StreamReader() : ctx_(testsupport::Quiet("reader")), scope_(ctx_) {
    node_ = ctx_.CreateNode("Copy");
    sync_ = &node_->AddComponent<RoleTransformSync>();
    ctx_.Step(kDt);  // Start
  }
  static constexpr float kDt = 1.0f / 60;
  double Now() const { return ctx_.time().realtimeSinceStartup; }
  // One packet sent `age` seconds ago.
  void Receive(std::vector<engine::room::Value> values, double age = 0) {
    engine::room::RoomStream stream(false, values, 1, &ctx_.logger());
    engine::room::MessageInfo info;
    // Distinct send times, as the owner's ticks have.
    info.sentServerTime = Now() - age + 1e-6 * ++seq_;
    info.hasServerTime = true;
    sync_->OnRoomSerializeView(stream, info);
  }
  engine::Context ctx_;
  engine::Context::Scope scope_;
  engine::Node* node_;
  RoleTransformSync* sync_;
  int seq_ = 0;
};

TEST_F(StreamReader, LateNonFiniteAndMistypedPacketsAreDroppedFromTheBadValueOn) {
  Receive({Vector2{1, 0}, int16_t{10}, Vector2{3, 4}});
  EXPECT_EQ(sync_->netPosition(), (Vector2{3, 4}));
  double applied = sync_->lastReceiveTime();
  // Not after the last one: dropped whole.
  Receive({Vector2{2, 0}, int16_t{20}, Vector2{9, 9}}, Now() - applied + 0.5);
  EXPECT_EQ(sync_->NetVelocity(), (Vector2{1, 0}));
  ctx_.Step(kDt);
  Receive({Vector2{std::nanf(""), 0}, int16_t{20}, Vector2{9, 9}});
  EXPECT_EQ(sync_->NetVelocity(), (Vector2{1, 0}));
  EXPECT_EQ(sync_->netPosition(), (Vector2{3, 4}));
  Receive({Vector2{2, 0}, int16_t{20}, Vector2{INFINITY, 9}});
  EXPECT_EQ(sync_->NetFacingDir, 20);  // read before the bad value
  EXPECT_EQ(sync_->netPosition(), (Vector2{3, 4}));
  EXPECT_EQ(sync_->lastReceiveTime(), applied);
  Receive({Vector2{3, 0}, 7.5f, Vector2{9, 9}});  // a float where the facing goes
  EXPECT_EQ(sync_->NetVelocity(), (Vector2{3, 0}));
  EXPECT_EQ(sync_->netPosition(), (Vector2{3, 4}));
  EXPECT_FLOAT_EQ(sync_->lastSpeed(), 3);
  Receive({Vector2{0, 0}, int16_t{20}, Vector2{9, 9}});
  EXPECT_FLOAT_EQ(sync_->lastSpeed(), 3);  // a standing owner keeps the last speed
}

struct Correction {
  const char* what;
  float gap;          // along x, the owner standing
  bool jumps;
};

TEST_F(StreamReader, CorrectionsJumpBeyondTheTeleportDistanceAndGlideBelowIt) {
  const Correction cases[] = {{"2.1 jumps", 2.1f, true}, {"1.9 glides", 1.9f, false}};
  for (const Correction& c : cases) {
    Receive({Vector2{6, 0}, int16_t{0}, Vector2{0, 0}});  // the last speed: 6
    node_->SetPosition({0, 0, 0});
    Receive({Vector2{0, 0}, int16_t{0}, Vector2{c.gap, 0}});
    ctx_.Step(kDt);
    float x = node_->position().x;
    if (c.jumps) {
      EXPECT_FLOAT_EQ(x, c.gap) << c.what;
    } else {
      EXPECT_NEAR(x, 6 * kDt, 1e-4f) << c.what;
    }
    ctx_.Step(kDt * 2);
  }
  // A second of silence freezes the copy where it is.
  Receive({Vector2{0, 0}, int16_t{0}, Vector2{1, 0}});
  for (int f = 0; f < 61; ++f) ctx_.Step(kDt);
  EXPECT_FLOAT_EQ(node_->position().x, 1);
  node_->SetPosition({0.5f, 0, 0});
  ctx_.Step(kDt);
  EXPECT_EQ(node_->position().x, 0.5f);
}

struct Arrival {
  const char* what;
  Vector2 velocity;     // streamed, at the stream's position (3, 4) facing `facing`
  int16_t facing;
  Vector3 standAt;      // where code puts the copy before the frame
  float turnedTo;       // and its yaw
  bool moves, turns;
};

// A copy standing where its stream stopped, facing its way, stays put frame after frame; anything
// that differs still moves or turns it: a streamed speed at that very spot, a facing a degree off,
// code moving or turning it. -0 stands where 0 is.
TEST_F(StreamReader, ACopyThatArrivedStaysAndAnyDifferenceMovesOrTurnsIt) {
  const Arrival cases[] = {
      {"standing", {0, 0}, 0, {3, 0, 4}, 0, false, false},
      {"standing at -0", {0, 0}, 0, {3, -0.0f, 4}, 0, false, false},
      {"a speed at the same spot", {2, 0}, 0, {3, 0, 4}, 0, true, false},
      {"a speed across", {0, -2}, 0, {3, 0, 4}, 0, true, false},
      {"a degree off", {0, 0}, 1, {3, 0, 4}, 0, false, true},
      {"moved by code", {0, 0}, 0, {3.5f, 0, 4}, 0, true, false},
      {"moved a hair by code", {0, 0}, 0, {3, 0, std::nextafter(4.0f, 5.0f)}, 0, true, false},
      {"turned by code", {0, 0}, 0, {3, 0, 4}, 10, false, true},
  };
  for (const Arrival& c : cases) {
    Receive({c.velocity, c.facing, Vector2{3, 4}});
    node_->SetPosition(c.standAt);
    node_->SetRotation(engine::Quaternion::Euler(0, c.turnedTo, 0));
    for (int f = 0; f < 3; ++f) {
      const Vector3 p = node_->position();
      const engine::Quaternion q = node_->rotation();
      ctx_.Step(kDt);
      const Vector3 now = node_->position();
      const engine::Quaternion nq = node_->rotation();
      const bool moved = now.x != p.x || now.y != p.y || now.z != p.z;
      const bool turned = nq.x != q.x || nq.y != q.y || nq.z != q.z || nq.w != q.w;
      if (f == 0) {
        EXPECT_EQ(moved, c.moves) << c.what;
        EXPECT_EQ(turned, c.turns) << c.what;
      } else if (!c.moves && !c.turns) {
        EXPECT_FALSE(moved) << c.what << ", frame " << f;
        EXPECT_FALSE(turned) << c.what << ", frame " << f;
      }
    }
    EXPECT_EQ(std::signbit(node_->position().y), std::signbit(c.standAt.y)) << c.what;
  }
}

// A still copy keeps what its last step worked from and skips the next while that and its pose
// hold; a copy that forgets it every frame works each one out. Over a seeded walk of packets (still
// and moving, repeated values, silences past the freeze), code moving or turning the copy, frame
// lengths short enough for a partial turn, turn settings and stopped flights, both stay the same to
// the bit.
TEST_F(StreamReader, AStillCopyThatSkipsItsStepsStaysWithOneThatWorksThemOut) {
  engine::Node* refNode = ctx_.CreateNode("Reference");
  RoleTransformSync* ref = &refNode->AddComponent<RoleTransformSync>();
  ctx_.Step(kDt);  // Start
  RoleTransformSync* syncs[2] = {sync_, ref};
  std::mt19937 rng(3);
  auto chance = [&](int n) { return rng() % n == 0; };
  auto pick = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  Vector2 velocity{0, 0}, position{3, 4};
  int16_t facing = 0;
  int silence = 0;
  const float frames[] = {kDt, kDt, kDt, 0.0005f, 1.0f / 30};
  for (int step = 0; step < 3000; ++step) {
    if (silence > 0) {
      --silence;
    } else if (chance(3)) {
      if (!chance(4)) {  // else the same values again
        velocity = chance(3) ? Vector2{pick(-3, 3), pick(-3, 3)} : Vector2{0, 0};
        if (chance(2)) position = position + Vector2{pick(-1.5f, 1.5f), pick(-1.5f, 1.5f)};
        if (chance(2)) facing = static_cast<int16_t>(facing + static_cast<int>(rng() % 7) - 3);
        if (chance(10)) facing = static_cast<int16_t>(rng() % 360);
      }
      const double age = chance(2) ? 0 : pick(0, 0.2f);
      ++seq_;
      for (RoleTransformSync* s : syncs) {
        std::vector<engine::room::Value> values{velocity, facing, position};
        engine::room::RoomStream stream(false, values, 1, &ctx_.logger());
        engine::room::MessageInfo info;
        info.sentServerTime = Now() - age + 1e-6 * seq_;
        info.hasServerTime = true;
        s->OnRoomSerializeView(stream, info);
      }
      if (chance(20)) silence = 40 + static_cast<int>(rng() % 60);  // past the freeze at times
    }
    if (chance(25)) {
      const Vector3 at{pick(0, 6), 0, pick(0, 6)};
      for (RoleTransformSync* s : syncs) s->node().SetPosition(at);
    }
    if (chance(25)) {
      const float yaw = static_cast<float>(rng() % 360) + (chance(2) ? 0.5f : 0);
      for (RoleTransformSync* s : syncs) s->node().SetRotation(engine::Quaternion::Euler(0, yaw, 0));
    }
    if (chance(200)) {
      const float speed = chance(2) ? 720 : 90;
      for (RoleTransformSync* s : syncs) s->rotatoSpeed = speed;
    }
    if (chance(150)) {
      engine::room::MessageInfo info;
      info.sentServerTime = Now() + 1e-6 * ++seq_;
      info.hasServerTime = true;
      for (RoleTransformSync* s : syncs) s->RPCStopFly({position.x, 0, position.y}, info);
    }
    ref->ForgetStill();
    ctx_.Step(frames[rng() % 5]);
    const Vector3 a = sync_->node().position(), b = refNode->position();
    const engine::Quaternion qa = sync_->node().rotation(), qb = refNode->rotation();
    ASSERT_TRUE(engine::SameBits(a, b)) << "step " << step << ": " << a.x << "," << a.z << " against " << b.x << "," << b.z;
    ASSERT_TRUE(engine::SameBits(qa, qb)) << "step " << step;
  }
}

// What a still spell kept holds only for the pose it was kept with: a copy that glides away and is
// sent back to the same spot, facing and speed (every input the still step reads the same again)
// follows the way back as one that keeps nothing, for every facing, the ones read back a hair
// under their degree among them.
TEST_F(StreamReader, ACopyThatGlidesAwayAndBackStaysWithOneThatKeepsNothing) {
  engine::Node* refNode = ctx_.CreateNode("Reference");
  RoleTransformSync* ref = &refNode->AddComponent<RoleTransformSync>();
  ctx_.Step(kDt);  // Start
  RoleTransformSync* syncs[2] = {sync_, ref};
  auto send = [&](Vector2 velocity, int16_t facing) {
    ++seq_;
    for (RoleTransformSync* s : syncs) {
      std::vector<engine::room::Value> values{velocity, facing, Vector2{3, 4}};
      engine::room::RoomStream stream(false, values, 1, &ctx_.logger());
      engine::room::MessageInfo info;
      info.sentServerTime = Now() + 1e-6 * seq_;
      info.hasServerTime = true;
      s->OnRoomSerializeView(stream, info);
    }
  };
  auto frames = [&](int n, int facing) {
    for (int f = 0; f < n; ++f) {
      ref->ForgetStill();
      ctx_.Step(kDt);
      ASSERT_TRUE(engine::SameBits(node_->position(), refNode->position())) << "facing " << facing << ", frame " << f;
      ASSERT_TRUE(engine::SameBits(node_->rotation(), refNode->rotation())) << "facing " << facing << ", frame " << f;
    }
  };
  int returned = 0;
  for (int16_t facing = 0; facing < 360; facing = static_cast<int16_t>(facing + 1)) {
    for (RoleTransformSync* s : syncs) {
      s->node().SetPosition({3, 0, 4});
      s->node().SetRotation(engine::Quaternion::Euler(0, facing, 0));
    }
    const Vector2 away{2, 1};
    send(away, facing);  // the last speed, the same in both spells
    send({0, 0}, facing);
    frames(3, facing);
    send(away, facing);
    frames(6, facing);
    const Vector3 off = node_->position();
    send({0, 0}, facing);
    frames(30, facing);
    if (HasFailure()) return;
    returned += off.x != 3 && node_->position().x == 3;
  }
  EXPECT_EQ(returned, 360) << "every copy glided away and back";
}

struct Turn {
  int16_t from, to;
  float want;  // after one frame
};

TEST_F(StreamReader, TheFacingSnapsBeyondTheThresholdAndTurnsAtTheTurnRateBelowIt) {
  const Turn turns[] = {
      {0, 31, 31},      // beyond 30: snaps
      {0, 30, 12},      // 720 degrees a second: 12 in a frame
      {100, 95, 95},    // a small turn is made whole
      {350, 10, 10},    // no wrap: -340 snaps
  };
  for (const Turn& t : turns) {
    Receive({Vector2{0, 0}, t.from, Vector2{0, 0}});
    node_->SetRotation(engine::Quaternion::Euler(0, t.from, 0));
    Receive({Vector2{0, 0}, t.to, Vector2{0, 0}});
    ctx_.Step(kDt);
    EXPECT_NEAR(node_->eulerAngles().y, t.want, 0.01f) << t.from << " to " << t.to;
  }
}

// The follow step against the plain path worked out afresh from the pose and stream the frame
// found: Vector2::MoveTowards with std::fmin for the glide, the turn at its rate by std::fmin.
// Over a seeded walk with frames of no length, a speed past the float range (infinity times a
// frame of no length), arrivals within a frame, targets a hair away, gaps past the jump and
// silences past the freeze, both agree to the bit.
TEST_F(StreamReader, TheFollowStepsAsThePlainGlideAndTurn) {
  std::mt19937 rng(11);
  auto chance = [&](int n) { return rng() % n == 0; };
  auto pick = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  Vector2 position{3, 4};
  int16_t facing = 0;
  bool endlessNext = false;  // a frame of no length next, at an infinite speed
  int silence = 0, glides = 0, arrivals = 0, endless = 0, jumps = 0, turns = 0;
  const float frames[] = {kDt, kDt, 0, 0.0005f, 1.0f / 30};
  const float turnRates[] = {720, 90, INFINITY};
  for (int step = 0; step < 6000; ++step) {
    if (silence > 0) {
      --silence;
    } else if (chance(3)) {
      const Vector3 at = node_->position();
      if (chance(3)) position = Vector2{at.x, at.z} + Vector2{pick(-1.3f, 1.3f), pick(-1.3f, 1.3f)};
      if (chance(10)) position = Vector2{at.x, at.z} + Vector2{pick(-3, 3), pick(-3, 3)};
      if (chance(8)) position = {std::nextafter(at.x, 100.0f), at.z};
      if (chance(3)) facing = static_cast<int16_t>(facing + static_cast<int>(rng() % 41) - 20);
      // The last speed: that of the last moving packet, infinite at times.
      if (chance(4)) {
        endlessNext = chance(5);
        if (endlessNext) position = Vector2{at.x, at.z} + Vector2{pick(-1.3f, 1.3f), pick(-1.3f, 1.3f)};
        Receive({endlessNext ? Vector2{3e38f, 3e38f} : Vector2{pick(-4, 4), pick(-4, 4)}, facing, position});
      }
      const Vector2 velocity = chance(4) ? Vector2{pick(-3, 3), pick(-3, 3)} : Vector2{0, 0};
      Receive({velocity, facing, position}, chance(2) ? 0 : pick(0, 0.2f));
      if (chance(60)) silence = 60 + static_cast<int>(rng() % 30);
    }
    if (chance(30)) node_->SetPosition({pick(0, 6), 0, pick(0, 6)});
    if (chance(200)) sync_->rotatoSpeed = turnRates[rng() % 3];
    const Vector3 p = node_->position();
    const engine::Quaternion q = node_->rotation();
    const int yaw = static_cast<int>(q.eulerAngles().y);
    ctx_.Step(endlessNext ? 0 : frames[rng() % 5]);
    endlessNext = false;
    const float dt = ctx_.time().deltaTime;
    const double elapsed = Now() - sync_->lastReceiveTime();
    Vector2 want{p.x, p.z};
    engine::Quaternion wantTurn = q;
    if (elapsed <= RoleTransformSync::kFreezeAfter) {
      const Vector2 cur{p.x, p.z};
      Vector2 target = sync_->netPosition();
      const Vector2 v = sync_->NetVelocity();
      if (v.x != 0 || v.y != 0) target = target + v * static_cast<float>(elapsed / 2);
      if (cur.x != target.x || cur.y != target.y) {
        const float d = Vector2::Distance(cur, target);
        const float step = sync_->lastSpeed() * dt;
        if (d > sync_->teleportDistance) {
          want = target;
          ++jumps;
        } else {
          want = Vector2::MoveTowards(cur, target, std::fmin(d, step));
          ++(step >= d ? arrivals : glides);
          endless += std::isnan(step);
        }
      }
      const int diff = sync_->NetFacingDir - yaw;
      const int absDiff = diff < 0 ? -diff : diff;
      if (absDiff >= 1) {
        float to = sync_->NetFacingDir;
        if (static_cast<float>(absDiff) <= sync_->rotatoThreshold) {
          const float turn = std::fmin(static_cast<float>(absDiff), sync_->rotatoSpeed * dt);
          to = std::trunc(static_cast<float>(yaw) + (diff > 0 ? turn : -turn));
        }
        wantTurn = engine::Quaternion::Euler(0, to, 0).normalized();  // as the node keeps it
      }
    }
    const Vector3 now = node_->position();
    turns += !engine::SameBits(node_->rotation(), q);
    ASSERT_TRUE(engine::SameBits(Vector2{now.x, now.z}, want))
        << "step " << step << ": " << now.x << "," << now.z << " against " << want.x << "," << want.y;
    ASSERT_TRUE(engine::SameBits(node_->rotation(), wantTurn)) << "step " << step;
  }
  // The walk reaches every branch.
  EXPECT_GT(glides, 150);
  EXPECT_GT(arrivals, 60);
  EXPECT_GT(endless, 5);
  EXPECT_GT(jumps, 50);
  EXPECT_GT(turns, 300);
}

}  // namespace
}  // namespace matchtest
