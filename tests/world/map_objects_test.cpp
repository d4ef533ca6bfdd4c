// The interactive map pieces on one client: conveyor directions, chest contents, grass
// see-through timing, turret targeting, generic triggers, fire, the rotator, flash-pad cool-downs,
// timed generators' schedules and the camera culling's dense arrays.
#include <gtest/gtest.h>

#include <any>
#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "combat/bullet/bullet.h"
#include "combat/bullet/bullet_info.h"
#include "combat/skill/entity_action.h"
#include "engine/core/random.h"
#include "engine/math/same_bits.h"
#include "engine/physics/collider.h"
#include "engine/render/culling_group.h"
#include "engine/ui/graphic.h"
#include "engine/ui/rect_transform.h"
#include "foundation/entity/entity.h"
#include "tests/world/world_fixture.h"
#include "world/culling/culling_mananger.h"
#include "world/generators/object_generator.h"
#include "world/map/generator_info.h"
#include "world/objects/chest.h"
#include "world/objects/conveyor_belt.h"
#include "world/objects/flasher.h"
#include "world/objects/grass.h"
#include "world/objects/map_triggers.h"
#include "world/objects/tower.h"
#include "world/scene_objects/scene_object_visibility.h"

namespace {

using engine::Vector3;
using worldtest::World;
// One simulated frame at 60 frames a second; the timings below are counted in it.
constexpr float kFrame = 1.0f / 60;

// Steps whole frames until their float sum reaches the wanted time, so the clock can end up to a
// frame late. 0.55 s takes 33 or 34 steps depending on rounding, which is why the tests leave a
// margin around their time limits.
void StepFor(engine::Context& ctx, float seconds) {
  for (float t = 0; t < seconds; t += kFrame) ctx.Step(kFrame);
}

// A collider standing for whatever enters a volume.
engine::SphereCollider& Body(engine::Context& ctx, const char* name, Vector3 at, int attrMask = 0, int team = 0) {
  engine::Node* n = ctx.CreateNode(name);
  n->SetPosition(at);
  auto& e = n->AddComponent<foundation::Entity>();
  e.AttrMask = attrMask;
  e.TeamId = team;
  return n->AddComponent<engine::SphereCollider>();
}

// Stands in for a real action and records whom it was applied to. Trigger is const in the base, so
// the list has to be mutable.
class CountAction : public combat::TriggerableEntityActionInfo {
 public:
  mutable std::vector<foundation::Entity*> on;
  void Trigger(foundation::Entity* e, const std::any&) const override { on.push_back(e); }
};

TEST(ConveyorBelts, ClassifyTheRolesMotionAgainstTheBelt) {
  World w;
  world::ConveyorBeltInfo north;
  north.OnLoaded();
  auto& belt = w.ctx.CreateNode("Belt")->AddComponent<world::ConveyorBelt>();
  belt.info = &north;
  // The angle is taken from the belt's +z. (1, 0, 1.8) lies 29 degrees off and still counts as
  // along, (1, 0, -0.55) is about 119 degrees and counts as across, and (1, 0, -0.6) tips over to
  // against. A role standing still counts as moving along.
  struct Case {
    Vector3 velocity;
    int dir;
  } cases[] = {{{0, 0, 0}, 1},   {{0, 0, 5}, 1},  {{1, 0, 1.8f}, 1},   {{1.8f, 0, 1}, 0} /* 61 degrees */,
               {{1, 0, 0}, 0},   {{1, 0, -0.55f}, 0}, {{1, 0, -0.6f}, -1} /* 121 degrees */, {{0, 0, -3}, -1}};
  for (const Case& c : cases) EXPECT_EQ(belt.CalDir(c.velocity), c.dir) << c.velocity.x << "," << c.velocity.z;
  // Both speeds point along the belt's own direction: a role walking against it is still pushed
  // forward, just by 2 instead of 7. Walking across adds nothing.
  EXPECT_EQ(belt.GetVelocityByDir(1), Vector3(0, 0, 7)) << "carried along at speedIncrement";
  EXPECT_EQ(belt.GetVelocityByDir(-1), Vector3(0, 0, 2)) << "pushed back at speedReduction";
  EXPECT_EQ(belt.GetVelocityByDir(0), Vector3(0, 0, 0));

  struct Dir {
    world::Direction d;
    Vector3 unit;
  } dirs[] = {{world::Direction::East, {1, 0, 0}}, {world::Direction::West, {-1, 0, 0}},
              {world::Direction::South, {0, 0, -1}}, {world::Direction::North, {0, 0, 1}}};
  for (const Dir& d : dirs) EXPECT_EQ(world::ConveyorBeltInfo::GetDirection(d.d), d.unit);
  // The error count adds up over the whole World, so the tests take it beforehand and compare the
  // difference.
  const int errors = w.Errors();
  world::ConveyorBeltInfo bad;
  bad.dir = static_cast<world::Direction>(7);
  bad.OnLoaded();
  EXPECT_EQ(w.Errors(), errors + 1) << "an unknown direction is reported";
  // This is the vector the north belt gave for direction 1; its 7 is the speed and has nothing to
  // do with the 7 cast to a direction.
  EXPECT_EQ(bad.DirVec, Vector3(0, 0, 7)) << "and pushes along +z";
}

// Each list holds a single name, so a dropped string tells which slot it came from. The slots keep
// pointers to these lists, so the kit is declared before the ChestInfo objects that use it and
// outlives them.
struct ChestKit : World {
  world::SceneNodeListInfo a, b, c;
  ChestKit() {
    a.objects = {"A"};
    b.objects = {"B"};
    c.objects = {"C"};
  }
};

TEST(ChestContents, FixedCountsRatesAndTheirLimits) {
  ChestKit k;
  engine::Random random(3);
  world::ChestInfo fixed;
  fixed.isGenByFixedCount = true;
  // As the checks show, a slot is its list, its rate, its fixed count and its limit of items. The
  // counts 2 and 1 add up to 3. A drops twice although its limit is 1, so the limit does not apply
  // to fixed counts.
  fixed.genSlots = {{&k.a, 0, 2, 1}, {&k.b, 0, 1, 1}};
  fixed.OnLoaded();
  EXPECT_EQ(fixed.GetTotalFixedCount(), 3);
  EXPECT_EQ(fixed.Gen(random), (std::vector<std::string>{"A", "A", "B"})) << "slot by slot, in order";

  world::ChestInfo rate;
  // The rates 1 and 3 add up to 4, so B should make up 3/4 of the drops. The limits of 10 cannot
  // interfere, because a chest drops at most 5 items here.
  rate.genSlots = {{&k.a, 1, 1, 10}, {&k.b, 3, 1, 10}};
  rate.OnLoaded();
  EXPECT_EQ(rate.GetTotalRate(), 4);
  std::set<size_t> counts;
  int bs = 0, all = 0;
  for (int seed = 0; seed < 300; ++seed) {
    // A fresh generator for each seed keeps the result the same from run to run. 300 chests of
    // about 4 items give some 1200 draws, where the share of B strays by roughly 0.0125, so the
    // tolerance of 0.05 is about four times that.
    engine::Random r(seed);
    auto drops = rate.Gen(r);
    counts.insert(drops.size());
    for (auto& d : drops) {
      bs += d == "B";
      ++all;
    }
  }
  EXPECT_EQ(counts, (std::set<size_t>{3, 4, 5})) << "minGenCount 3 up to maxGenCount 6 excluded";
  EXPECT_NEAR(static_cast<double>(bs) / all, 0.75, 0.05) << "slots by their share of the rates";

  world::ChestInfo capped;
  // With the upper bound excluded, 5 and 6 ask for exactly 5 items, more than three slots limited
  // to one item each can give. Gen has to stop at the limits instead of repeating a slot or
  // looping on.
  capped.minGenCount = 5;
  capped.maxGenCount = 6;
  capped.genSlots = {{&k.a, 1, 1, 1}, {&k.b, 1, 1, 1}, {&k.c, 1, 1, 1}};
  capped.OnLoaded();
  for (int seed = 0; seed < 50; ++seed) {
    engine::Random r(seed);
    auto drops = capped.Gen(r);
    std::set<std::string> distinct(drops.begin(), drops.end());
    EXPECT_EQ(distinct.size(), drops.size()) << "at most one item a slot";
    EXPECT_LE(drops.size(), 3u);
  }

  world::ChestInfo empty;
  empty.OnLoaded();
  // Taken after OnLoaded, so a report made while loading would not be mistaken for the one
  // expected from Gen.
  const int errors = k.Errors();
  EXPECT_TRUE(empty.Gen(random).empty()) << "no slot to draw from: an empty chest";
  EXPECT_GT(k.Errors(), errors);
}

// The handlers are called directly, so the order of entering and leaving is fixed by the test.
// Turning see-through waits for the periodic check, while turning opaque happens inside
// OnTriggerExit.
TEST(GrassTiles, TurnSeeThroughOnTheNextCheckAndOpaqueAtOnceWhenTheLastLeaves) {
  World w;
  engine::Node* piece = w.ctx.CreateNode("GrassPiece");
  auto& grass = piece->AddComponent<world::Grass>();
  auto& own = piece->AddComponent<engine::BoxCollider>();
  std::vector<bool> changes;
  int rustles = 0;
  grass.TransparentChanged.Subscribe([&](bool on) { changes.push_back(on); });
  grass.Triggered.Subscribe([&] { ++rustles; });
  auto& seer = Body(w.ctx, "Seer", {0, 0, 0});
  seer.node().AddComponent<world::GrassVisible>();
  auto& blind = Body(w.ctx, "Blind", {0, 0, 0});

  // This collider sits on the same node as the grass, so it must not make the piece see-through to
  // itself.
  grass.OnTriggerEnter(own);
  grass.OnTriggerEnter(blind);
  EXPECT_EQ(grass.ColliderCount(), 0u) << "its own piece and colliders without GrassVisible do not count";
  grass.OnTriggerEnter(seer);
  // The repeated enter must neither rustle again nor list the collider twice; otherwise the single
  // exit further down would leave one entry behind and the grass would stay see-through.
  grass.OnTriggerEnter(seer);
  EXPECT_EQ(rustles, 1);
  EXPECT_FALSE(grass.IsTransparent()) << "entering does not change it at once";
  StepFor(w.ctx, 0.25f);
  EXPECT_TRUE(grass.IsTransparent()) << "the 0.2 s check does";
  grass.OnTriggerExit(seer);
  EXPECT_FALSE(grass.IsTransparent()) << "the last one leaving: at once";
  grass.OnTriggerEnter(seer);
  StepFor(w.ctx, 0.25f);
  ASSERT_TRUE(grass.IsTransparent());
  // No exit is called here. The check itself has to notice that a listed collider is no longer
  // active, or the grass would stay see-through for good.
  seer.node().SetActive(false);
  StepFor(w.ctx, 0.25f);
  EXPECT_FALSE(grass.IsTransparent()) << "a seer switched off inside is dropped by the check";
  // On by the check, off by the exit, on by the check, off by the dropped seer. The exact list
  // also proves that no change is announced twice for the same state.
  EXPECT_EQ(changes, (std::vector<bool>{true, false, true, false}));
}

// What a turret's bullet template carries in this test: it counts the shots.
class ShotProbe : public engine::Component, public combat::IShootable<combat::BulletInfo> {
 public:
  // Shared by all probes, because the turret creates the shots from the template and the test
  // never holds one. It outlives a test, so it must be set to 0 before counting.
  static inline int shots = 0;
  void Shoot(foundation::Entity*, const combat::BulletInfo&, Vector3) override { ++shots; }
};

// A turret on a wall piece at the origin, with a head to turn.
struct TurretParts {
  // Plain handles into the World, which owns both nodes; they must not be used after it is gone.
  world::Tower& tower;
  engine::Node* head;
};
// Builds the turret with its head as a child node, so the head's local rotation shows the turning
// alone.
TurretParts Turret(World& w, const world::TowerInfo& info) {
  engine::Node* n = w.ctx.Instantiate("T/Wall", Vector3(0, 0, 0));
  engine::Node* head = w.ctx.CreateNode("Head", n);
  auto& tower = n->AddComponent<world::Tower>();
  // The turret keeps a pointer and not a copy: info must stay alive while the turret is stepped,
  // and changes made to it later take effect, which the spin test relies on.
  tower.towerInfo = &info;
  tower.head = engine::Ref<engine::Node>(head);
  return {tower, head};
}

// Follows one turret through acquiring, shooting, keeping and losing a target. The order matters:
// the shot counts and the distances build on the steps before.
TEST(Turrets, AimAtTheNearestKeepTheirTargetAndShootEveryInterval) {
  World w;
  w.ctx.templates().Add("T/Shot", [](engine::Node& n) { n.AddComponent<ShotProbe>(); });
  combat::BulletInfo bullet;
  bullet.objectTemplate = "T/Shot";
  world::TowerInfo info;
  info.targetAttrMask = 1;
  info.bullet = &bullet;
  info.shootInterval = 0.5f;
  auto [tower, head] = Turret(w, info);
  ShotProbe::shots = 0;

  // Angles run from +z towards +x and ignore height: (5, 3, 0) gives 90 despite the 3 units up,
  // and (1, 0, -1) lies behind to the right at 135.
  struct Aim {
    Vector3 at;
    float degrees;
  } aims[] = {{{0, 0, 5}, 0}, {{5, 3, 0}, 90}, {{-5, 0, 0}, -90}, {{1, 0, -1}, 135}};
  for (const Aim& a : aims) EXPECT_NEAR(tower.AimAngle(a.at), a.degrees, 1e-3f);

  // Targets must be alive: destroyable pieces of the kit (attrMask 3).
  auto target = [&](Vector3 at) -> engine::Collider& {
    return w.ctx.Instantiate("T/Brick", at)->AddComponent<engine::SphereCollider>();
  };
  // Its attrMask of 2 has no bit in common with targetAttrMask 1, while the bricks' 3 does. It
  // stands nearer than both bricks, so wrongly listing it would also change the choice.
  auto& ignored = Body(w.ctx, "Rock", {1, 0, 0}, 2);
  // Both bricks are 3 units away on purpose, to set up the tie.
  auto& first = target({3, 0, 0});
  auto& second = target({0, 0, 3});
  tower.OnTriggerEnter(ignored);
  tower.OnTriggerEnter(first);
  tower.OnTriggerEnter(second);
  EXPECT_EQ(tower.TargetCount(), 2u) << "only entities sharing a bit of targetAttrMask";
  w.ctx.Step(kFrame);
  ASSERT_NE(tower.currentTarget.get(), nullptr);
  EXPECT_EQ(&tower.currentTarget->node(), &second.node()) << "a tie keeps the later-listed one";
  EXPECT_EQ(ShotProbe::shots, 0) << "no shot in the frame it chose";
  w.ctx.Step(kFrame);
  EXPECT_EQ(ShotProbe::shots, 1) << "the first shot one frame after acquiring";
  // The head's angle is not AimAngle itself: for a target at +z AimAngle gives 0 while the head
  // stands at 90.
  EXPECT_NEAR(head->localRotation().eulerAngles().z, 90, 1e-2f) << "the head turned to the target at +z";
  // One unit away against three, so a turret that searched again each frame would switch to it.
  auto& nearer = target({0, 0, 1});
  tower.OnTriggerEnter(nearer);
  // Just over one shootInterval of 0.5 s: long enough for the second shot and too short for a
  // third.
  StepFor(w.ctx, 0.55f);
  EXPECT_EQ(ShotProbe::shots, 2) << "every shootInterval";
  EXPECT_EQ(&tower.currentTarget->node(), &second.node()) << "a nearer one does not take over";
  tower.OnTriggerExit(second);
  // Two frames leave room for the turret to drop the lost target in one and choose again in the
  // next. Of the two left, nearer is 1 unit away and first is 3.
  w.ctx.Step(kFrame);
  w.ctx.Step(kFrame);
  ASSERT_NE(tower.currentTarget.get(), nullptr);
  EXPECT_EQ(&tower.currentTarget->node(), &nearer.node()) << "the target left: the nearest next";
}

TEST(Turrets, IdleSpinTurnsAsRotateDoesFrameByFrame) {
  // The spin's turn is kept between frames of one angle: the head must end each frame where
  // Rotate would have put it, to the bit, whatever the frame lengths and speeds.
  World w;
  world::TowerInfo info;
  info.rotatoSpeed = 90;
  auto [tower, head] = Turret(w, info);
  engine::Node* twin = w.ctx.CreateNode("Twin");
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The phases change the speed with the frame length kept, and the frame length with the speed
  // kept, so a turn held over from the previous phase would show: 90 degrees a second is 1.5
  // degrees in a 1/60 s frame but 4.5 in one of 0.05 s. NaN comes last because it spoils the
  // rotation for all later frames.
  struct Phase {
    float speed, dt;
    int frames;
  } phases[] = {{90, kFrame, 40}, {90, 0.05f, 3}, {90, kFrame, 5}, {-35.5f, kFrame, 7},
                {0, kFrame, 3},   {-0.0f, kFrame, 2}, {720, 0.001f, 9}, {nan, kFrame, 2}};
  int frame = 0;
  for (const Phase& p : phases) {
    info.rotatoSpeed = p.speed;
    for (int i = 0; i < p.frames; ++i, ++frame) {
      w.ctx.Step(p.dt);
      // Uses the frame length the clock reports, not p.dt, so both nodes are turned by the same
      // product. The twin starts from the same rotation and is never reset, so a single wrong
      // frame would show in those after it.
      twin->Rotate({0, 0, info.rotatoSpeed * w.ctx.time().deltaTime});
      const engine::Quaternion a = head->localRotation(), b = twin->localRotation();
      // Compared by bits because == would fail on NaN even when both sides agree, and would let 0
      // and -0 pass as equal.
      ASSERT_TRUE(engine::SameBits(a, b)) << "frame " << frame << ": " << a.z << " against " << b.z;
    }
  }
}

TEST(GenericTriggers, MasksFixedTargetsTheBuilderAndFire) {
  World w;
  CountAction enter, leave;
  const int roleLayer = w.ctx.layers().NameToLayer("Role");
  auto& t = w.ctx.CreateNode("Volume")->AddComponent<world::ColliderTrigger>();
  t.enterAction = &enter;
  t.leaveAction = &leave;
  t.mask = 1 << roleLayer;
  // All the bits are required here, unlike the turret's mask, where one shared bit is enough. 1385
  // is 1024 + 256 + 64 + 32 + 8 + 1 and so holds both 1 and 8; the weak body has just the 1.
  t.attrMask = 1 | 8;
  auto& role = Body(w.ctx, "Role", {0, 0, 0}, 1385);
  role.node().SetLayer(roleLayer);
  auto& weak = Body(w.ctx, "Weak", {0, 0, 0}, 1);
  weak.node().SetLayer(roleLayer);
  // Has the right attributes but is left on the layer new nodes get, so the layer mask alone turns
  // it away.
  auto& wrongLayer = Body(w.ctx, "Box", {0, 0, 0}, 1385);
  struct Case {
    engine::Collider* c;
    // The total so far, not the number of new calls: it stays at 1 when a collider is refused.
    size_t after;
  } cases[] = {{&role, 1}, {&weak, 1} /* lacks bit 8 */, {&wrongLayer, 1} /* not in the mask */};
  for (const Case& c : cases) {
    t.OnTriggerEnter(*c.c);
    EXPECT_EQ(enter.on.size(), c.after) << c.c->node().name();
  }
  auto& fixed = Body(w.ctx, "Fixed", {0, 0, 0});
  // With who set, the role that leaves merely sets off the action; the fixed entity receives it.
  t.who = engine::Ref<foundation::Entity>(fixed.node().GetComponent<foundation::Entity>());
  t.OnTriggerExit(role);
  ASSERT_EQ(leave.on.size(), 1u);
  EXPECT_EQ(leave.on[0], t.who.get()) << "a fixed target takes the action";

  // The second kind lists each collider once and may ignore the piece's builder.
  engine::Node* pieceNode = w.ctx.Instantiate("T/Wall", Vector3(10, 0, 10));
  auto* piece = pieceNode->GetComponent<world::SceneObjectBase>();
  auto& builder = Body(w.ctx, "Builder", {10, 0, 10}, 1385, 7);
  // On the same team as the builder, so the check shows that the builder is told apart by entity
  // and not by team.
  auto& mate = Body(w.ctx, "Mate", {10, 0, 10}, 1385, 7);
  // Records who built the piece, which ignoreCreater needs in order to know whom to pass over.
  piece->StartBuild(builder.node().GetComponent<foundation::Entity>());
  CountAction in, out;
  auto& t2 = pieceNode->AddComponent<world::ColliderTrigger2>();
  t2.enterAction = &in;
  t2.leaveAction = &out;
  t2.sceneObject = engine::Ref<world::SceneObjectBase>(piece);
  t2.ignoreCreater = true;
  t2.OnTriggerEnter(builder);
  t2.OnTriggerEnter(mate);
  t2.OnTriggerEnter(mate);
  EXPECT_EQ(in.on.size(), 1u) << "the builder is ignored, its teammate counted once";
  // The builder was never listed on entering, so its exit must not run the leave action either;
  // otherwise enter and leave would no longer pair up.
  t2.OnTriggerExit(builder);
  EXPECT_EQ(out.on.size(), 0u);
  // The mate gets no exit call of its own. The trigger has to run leaveAction for those still
  // listed when it goes, or an effect given on entering would never be taken back.
  w.ctx.Destroy(pieceNode);
  w.ctx.Step(kFrame);
  EXPECT_EQ(out.on.size(), 1u) << "destroyed with the mate inside: it leaves";

  // Fire burns what enters within 1 unit of its centre.
  engine::Node* fireNode = w.ctx.Instantiate("T/Wall", Vector3(-10, 0, -10));
  auto& fire = fireNode->AddComponent<world::Fire>();
  // Gives the collider's node both the burnable part and an Entity, then returns the collider for
  // the handler.
  auto burnable = [&](const char* name, Vector3 at) -> engine::Collider& {
    engine::Node* n = w.ctx.CreateNode(name);
    n->SetPosition(at);
    n->AddComponent<world::BurnableSceneObject>();
    n->AddComponent<foundation::Entity>();
    return n->AddComponent<engine::SphereCollider>();
  };
  auto& far = burnable("Far", {-8.5f, 0, -10});
  auto& farBurn = *far.node().GetComponent<world::BurnableSceneObject>();
  // 0.8 units from the fire at (-10, 0, -10), inside the limit of 1, while the other one is 1.5
  // away along x.
  auto& near = burnable("Near", {-10, 0, -9.2f});
  auto& nearBurn = *near.node().GetComponent<world::BurnableSceneObject>();
  fire.OnTriggerEnter(far);
  fire.OnTriggerEnter(near);
  EXPECT_FALSE(farBurn.isBurning()) << "1.5 units away";
  EXPECT_TRUE(nearBurn.isBurning());
}

TEST(Rotators, SpinTheirNodeAboutTheirAxis) {
  World w;
  engine::Node* n = w.ctx.CreateNode("Mill");
  engine::Node* blades = w.ctx.CreateNode("Blades", n);
  auto& r = n->AddComponent<world::Rotator>();
  // A frame with rotateSceneNode still unset: it must pass without a failure and without turning
  // the child.
  w.ctx.Step(kFrame);
  EXPECT_EQ(blades->localRotation(), engine::Quaternion()) << "nothing without a node";
  r.rotateSceneNode = engine::Ref<engine::Node>(blades);
  // 30 frames are half a second, and at 120 degrees a second that makes the 60 degrees compared
  // below. The half degree allowed covers rounding over the steps.
  for (int i = 0; i < 30; ++i) w.ctx.Step(kFrame);
  EXPECT_NEAR(engine::Quaternion::Angle(blades->localRotation(), engine::Quaternion::Euler(0, 60, 0)), 0, 0.5f)
      << "120 degrees a second about up";
}

TEST(FlashPads, CoolDownInTheManagerAndStartReadyWhenEnabled) {
  World w;
  world::FlasherInfo info;
  info.cd = 1;
  engine::Node* pad = w.ctx.Instantiate("T/Wall", Vector3(0, 0, 0));
  auto& f = pad->AddComponent<world::Flasher>();
  f.info = &info;
  int triggered = 0, ready = 0;
  f.Triggered.Subscribe([&] { ++triggered; });
  f.Ready.Subscribe([&] { ++ready; });

  const int errors = w.Errors();
  // Both calls still announce Triggered though no manager runs the cool-down, which is why the
  // count below is 3 and not 1.
  f.OnRPCTriggerFlash();
  f.OnRPCTriggerFlash();
  EXPECT_EQ(w.Errors(), errors + 1) << "no manager in the scene: reported once";
  auto& m = w.ctx.CreateNode("Flashers")->AddComponent<world::FlasherMananger>();
  // The pad was enabled before the manager existed, so OnEnable is run again by hand to let it
  // find the manager.
  f.OnEnable();
  f.OnRPCTriggerFlash();
  EXPECT_EQ(triggered, 3);
  EXPECT_FALSE(f.IsReady());
  EXPECT_EQ(m.flashers().size(), 1u);
  StepFor(w.ctx, 0.5f);
  EXPECT_NEAR(f.CDPercent(), 0.5f, 0.05f);
  // Together with the first half second this makes 1.1 s, past the cool-down of 1 s.
  StepFor(w.ctx, 0.6f);
  EXPECT_TRUE(f.IsReady());
  EXPECT_EQ(ready, 1);
  EXPECT_TRUE(m.flashers().empty()) << "a ready pad leaves the list";

  // Starts a new cool-down to be cut short: disabling must take the pad off the manager's list,
  // and enabling must make it ready without waiting out the rest of the second.
  f.OnRPCTriggerFlash();
  pad->SetActive(false);
  EXPECT_TRUE(m.flashers().empty()) << "disabled while cooling";
  pad->SetActive(true);
  EXPECT_TRUE(f.IsReady()) << "enabled again: ready";
}

// ---- timed generators ----

struct GeneratorKit : World {
  world::ObjectGeneratorInfo info;
  world::ObjectGenerator* gen = nullptr;
  std::vector<world::GeneratePosition*> spots;
  // Builds a generator with its spots 10 units apart, each with a fill image, and a prepare phase
  // of 2 s.
  GeneratorKit(int spotCount = 3) {
    ctx.templates().Add("T/Prize", [](engine::Node& n) { n.AddComponent<foundation::Entity>(); });
    info.prepareSecondsBeforeGen = 2;
    engine::Node* g = ctx.CreateNode("Generator");
    // Kept inactive until info and the positions are set, so the generator is not enabled half
    // configured. The spots are its children and become active together with it.
    g->SetActive(false);
    gen = &g->AddComponent<world::ObjectGenerator>();
    gen->info = &info;
    for (int i = 0; i < spotCount; ++i) {
      engine::Node* s = ctx.CreateNode("Spot" + std::to_string(i), g);
      s->SetPosition(Vector3(10.0f * i, 0, 0));
      engine::Node* bar = ctx.CreateNode("Bar", s);
      engine::Node* fill = ctx.CreateNode("Fill", bar);
      fill->AddComponent<engine::RectTransform>();
      auto& image = fill->AddComponent<engine::Image>();
      spots.push_back(&s->AddComponent<world::GeneratePosition>());
      spots.back()->fillPercentImage = engine::Ref<engine::Image>(&image);
      gen->genPositions.emplace_back(spots.back());
    }
    g->SetActive(true);
  }
  // A slot due the given number of seconds after the start. Static, so a slot can be made without
  // a kit.
  static world::ObjectGeneratorInfo::GenSlot Slot(int seconds) {
    world::ObjectGeneratorInfo::GenSlot s;
    s.timeType = world::ObjectGeneratorInfo::TimeType::TimePassed;
    s.seconds = seconds;
    s.templateName = "T/Prize";
    return s;
  }
  // The spot chosen for each record, in the order of the schedule.
  std::vector<int> Spots() {
    std::vector<int> out;
    for (auto& r : gen->records()) out.push_back(r.posId);
    return out;
  }
};

// Clients given the same seed must arrive at the same spots, whatever each has drawn from the
// shared generator before. The schedule therefore seeds it for itself and puts the old state back
// afterwards.
TEST(Generators, OneSeedGivesOneScheduleAndLeavesTheSharedGeneratorAsItWas) {
  std::vector<int> reference;
  for (int before : {0, 17, 99}) {
    GeneratorKit k;
    // Four slots for three spots, so the fourth has to use a spot again.
    k.info.slots = {GeneratorKit::Slot(5), GeneratorKit::Slot(6), GeneratorKit::Slot(7), GeneratorKit::Slot(8)};
    k.ctx.random().InitState(before);
    // Moves the generator on by a different number of draws in each round, so the state to restore
    // is not simply a freshly seeded one.
    for (int i = 0; i < before; ++i) k.ctx.random().Range(0, 10);
    const engine::Random::State state = k.ctx.random().GetState();
    k.gen->RPCStartGenerator(321, engine::room::MessageInfo{});
    EXPECT_EQ(k.ctx.random().GetState(), state) << "restored after the schedule";
    const std::vector<int> spots = k.Spots();
    ASSERT_EQ(spots.size(), 4u);
    EXPECT_EQ(std::set<int>(spots.begin(), spots.begin() + 3).size(), 3u) << "every spot once before any repeats";
    if (reference.empty()) reference = spots;
    EXPECT_EQ(spots, reference) << "whatever drew from the generator before";
    const double now = k.ctx.time().time;
    // Slot 0 is due 5 s after the start, and its prepare phase begins 2 s earlier, at 3.
    EXPECT_NEAR(k.gen->records()[0].genTime, now + 5, 1e-6);
    EXPECT_NEAR(k.gen->records()[0].prepareTime, now + 3, 1e-6);
  }
}

// With a single spot both spawns must land in the same place. The first is due at 3 s, so its
// prepare phase starts at 1 s; the steps below stop just before and just after these moments.
TEST(Generators, AnnounceFillAndSpawnAndReplaceTheirOwnObjectAtTheSpot) {
  GeneratorKit k(1);
  k.info.slots = {GeneratorKit::Slot(3), GeneratorKit::Slot(1) /* before the first: runs right after it */};
  std::vector<std::string> events;
  auto& ev = world::ObjectGenerator::Statics(k.ctx);
  ev.Prepared.Subscribe(k.gen, [&](world::ObjectGenerator*, const std::string& tpl, world::GeneratePosition* at, float delay) {
    // The delay is cut to whole seconds, so the 2 in the expected text means at least 2 and less
    // than 3.
    events.push_back("prepare " + tpl + " " + std::to_string(static_cast<int>(delay)) + (at == k.spots[0] ? " spot0" : ""));
  });
  ev.Generated.Subscribe(k.gen, [&](world::ObjectGenerator*, engine::Node*, world::GeneratePosition*) { events.push_back("gen"); });
  k.gen->RPCStartGenerator(5, engine::room::MessageInfo{});
  StepFor(k.ctx, 0.9f);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(k.spots[0]->FillPercentAcitive());
  StepFor(k.ctx, 0.2f);
  ASSERT_EQ(events, (std::vector<std::string>{"prepare T/Prize 2 spot0"}));
  EXPECT_TRUE(k.spots[0]->FillPercentAcitive());
  EXPECT_NEAR(k.spots[0]->FillPercent(), 1, 0.1f) << "full at the start of the prepare phase";
  EXPECT_TRUE(k.gen->IsPreparing());
  // Brings the clock to about 2.95 s, just short of the spawn, where about 0.05 of the 2 s are
  // left.
  StepFor(k.ctx, 1.85f);
  EXPECT_NEAR(k.spots[0]->FillPercent(), 0, 0.1f) << "drained at the spawn";
  StepFor(k.ctx, 0.2f);
  // Prepare and spawn of the first slot, then the same for the second. Its time of 1 s had passed
  // long before, so it does not wait through another 2 s.
  ASSERT_EQ(events.size(), 4u) << "the late slot prepared and spawned right after";
  EXPECT_EQ(events[1], "gen");
  EXPECT_EQ(events[3], "gen");
  StepFor(k.ctx, 0.1f);
  ASSERT_EQ(k.gen->objects().size(), 1u) << "the second spawn at the spot replaced the first";
  EXPECT_EQ(k.gen->objects()[0]->position(), k.spots[0]->node().position());
}

// Each block uses a fresh kit, so errors and settings of one case cannot reach the next.
TEST(Generators, RefuseEmptySchedulesAZeroPrepareAndUnknownTimeTypes) {
  {
    GeneratorKit k;
    const int errors = k.Errors();
    k.gen->RPCStartGenerator(5, engine::room::MessageInfo{});
    EXPECT_GT(k.Errors(), errors) << "no slots";
    EXPECT_FALSE(k.gen->HasStarted());
  }
  {
    GeneratorKit k;
    k.info.slots = {GeneratorKit::Slot(3)};
    k.info.prepareSecondsBeforeGen = 0;
    const int errors = k.Errors();
    k.gen->RPCStartGenerator(5, engine::room::MessageInfo{});
    EXPECT_GT(k.Errors(), errors) << "a prepare phase of 0 seconds";
    EXPECT_FALSE(k.gen->HasStarted());
  }
  {
    GeneratorKit k;
    auto slot = GeneratorKit::Slot(1);
    // A value outside the known time types. It is reported once, and stepping past its 1 second
    // shows that it is not treated as time passed.
    slot.timeType = static_cast<world::ObjectGeneratorInfo::TimeType>(9);
    k.info.slots = {slot};
    const int errors = k.Errors();
    k.gen->RPCStartGenerator(5, engine::room::MessageInfo{});
    EXPECT_EQ(k.Errors(), errors + 1) << "an unknown time type";
    StepFor(k.ctx, 2);
    EXPECT_TRUE(k.gen->objects().empty()) << "never spawns";
  }
  {
    GeneratorKit k;
    k.info.slots = {GeneratorKit::Slot(1)};
    // info keeps its bag between matches. Refilled with the 3 spots and drawn from once it holds
    // 2; a draw from the leftover single entry would have left none.
    k.info.posIds = {2};  // left over from an earlier match
    k.gen->RPCStartGenerator(5, engine::room::MessageInfo{});
    EXPECT_EQ(k.info.posIds.size(), 2u) << "a match starts with a full bag";
  }
}

// ---- culling ----

struct CullingKit : World {
  worldtest::MatchCamera* cam = nullptr;
  world::CullingMananger* m = nullptr;
  // The text of logged errors, without warnings or other messages, so a test can check the exact
  // wording and order.
  std::vector<std::string> errors;
  explicit CullingKit(int capacity = 1024, int dynamicCapacity = 128) {
    cam = &worldtest::MatchCamera::Make(ctx, {0, 0, 0}, 5);
    ctx.logger().AddHook([this](const std::string& msg, const std::string&, engine::LogType t) {
      if (t == engine::LogType::Error) errors.push_back(msg);
    });
    engine::Node* n = ctx.CreateNode("Culling");
    // Enabled after the capacities and the camera are set, so the manager starts with them and not
    // with its defaults.
    n->SetActive(false);
    m = &n->AddComponent<world::CullingMananger>();
    m->capacity = capacity;
    m->dynamicCapacity = dynamicCapacity;
    m->targetCamera = engine::Ref<engine::Camera>(cam->camera.get());
    n->SetActive(true);
  }
  // Creates the item inactive and enables it when its position, radius and kind are final, because
  // enabling is what registers it with the manager. What gets hidden is the child Body; the item's
  // own node stays active and goes on being tracked.
  world::CullingItem& Item(const std::string& name, Vector3 at, bool dynamic = false) {
    engine::Node* n = ctx.CreateNode(name);
    n->SetActive(false);
    n->SetPosition(at);
    engine::Node* body = ctx.CreateNode("Body", n);
    auto& item = n->AddComponent<world::CullingItem>();
    item.objects = {engine::Ref<engine::Node>(body)};
    item.radius = 1;
    item.isDynamic = dynamic;
    n->SetActive(true);
    return item;
  }
  static bool Shown(const world::CullingItem& i) { return i.objects[0]->activeSelf(); }
};

TEST(Culling, ItemsStartByTheViewportAndFullArraysRefuseMore) {
  CullingKit k(4, 1);
  // Half the view is 5 * 4/3 wide: viewport x 1.05 and 1.2.
  struct Case {
    float x;
    bool shown;
  } cases[] = {{0, true}, {7.33f, true}, {9.33f, false}, {-7.33f, true}};
  std::vector<world::CullingItem*> items;
  for (const Case& c : cases) {
    // The first two items ask to be moving ones, but the moving list has room for one. The second
    // still gets its culling id, so count reaches 4 while dynamicCount stays at 1.
    items.push_back(&k.Item("I" + std::to_string(items.size()), {c.x, 0, 0}, items.empty() || items.size() == 1));
    EXPECT_EQ(CullingKit::Shown(*items.back()), c.shown) << c.x;
  }
  EXPECT_EQ(k.m->count(), 4);
  EXPECT_EQ(k.m->dynamicCount(), 1);
  EXPECT_EQ(items[1]->dynamicId, -1) << "the moving list was full";
  EXPECT_NE(std::find(k.errors.begin(), k.errors.end(), "AddDynamic failed: is full(count = 1) item = I1"), k.errors.end());
  k.errors.clear();
  // Stands far outside the view, so a registered item would have been hidden here. A refused one
  // has nobody to show it again and must be left visible.
  auto& extra = k.Item("Extra", {20, 0, 0});
  EXPECT_EQ(k.errors, (std::vector<std::string>{"No available culling id", "No slot: Extra"}));
  EXPECT_FALSE(extra.isCulling);
  EXPECT_TRUE(CullingKit::Shown(extra)) << "it stays as it was";
  k.errors.clear();
  k.m->Add(*items[0]);
  EXPECT_EQ(k.errors, (std::vector<std::string>{"CullingItem I0 has added before"}));
  k.errors.clear();
  // I1 never got a place on the moving list, hence the -1 in the message. Its culling id is
  // released all the same, and count drops to 3.
  items[1]->node().SetActive(false);
  EXPECT_EQ(k.errors, (std::vector<std::string>{"Duplicate free dynamic id: -1 I1"}));
  EXPECT_EQ(k.m->count(), 3);
}

TEST(Culling, ARemovalMovesTheLastItemWithItsSphereAndItsState) {
  CullingKit k;
  std::vector<world::CullingItem*> items;
  // The last item is the odd one out, both hidden and moving, so it can be recognised by its state
  // and its sphere once it has changed index.
  for (int i = 0; i < 10; ++i) items.push_back(&k.Item("I" + std::to_string(i), {i == 9 ? 30.0f : 0.0f, 0, 0}, i == 9));
  k.ctx.Step(kFrame);  // the group reports
  ASSERT_FALSE(CullingKit::Shown(*items[9]));
  items[9]->node().SetActive(false);
  items[9]->node().SetActive(true);  // removing the last moves nothing
  EXPECT_EQ(items[9]->cullingId, 9);
  // Frees index 3, and the item at index 9 fills the gap so the arrays stay dense. Its cullingId,
  // its entry and its sphere must move together, or reports for index 3 would reach the wrong
  // item.
  items[3]->node().SetActive(false);
  EXPECT_EQ(items[9]->cullingId, 3);
  EXPECT_EQ(k.m->ItemAt(3), items[9]);
  EXPECT_EQ(k.m->spheres()[3].position, Vector3(30, 0, 0));
  EXPECT_EQ(k.m->count(), 9);
  // It walks into the view: the report for index 3 concerns it, whatever index 3 showed before.
  items[9]->node().SetPosition({1, 0, 0});
  // Long enough for the spheres of moving items to be refreshed and for the group to report the
  // change.
  StepFor(k.ctx, 0.15f);
  EXPECT_TRUE(CullingKit::Shown(*items[9]));
  EXPECT_EQ(k.m->spheres()[3].position, Vector3(1, 0, 0)) << "moving spheres are refreshed";
}

// Items moving and standing, a camera walking over them, items going and coming back (the last
// moving into the freed index): after every frame the group answers for each item as the plain test
// of its sphere in the array, and that sphere is where the item stood at the last refresh.
TEST(Culling, TheGroupAnswersAsThePlainTestOfEachItemsSphereOverAWalk) {
  CullingKit k;
  // A fixed seed keeps the walk the same from run to run.
  std::mt19937 rng(5);
  auto uniform = [&](float a, float b) { return std::uniform_real_distribution<float>(a, b)(rng); };
  std::vector<world::CullingItem*> items;
  for (int i = 0; i < 24; ++i)
    items.push_back(&k.Item("I" + std::to_string(i), {uniform(-12, 12), 0, uniform(-10, 10)}, i % 3 != 0));
  std::vector<int> still(items.size(), 0);  // frames since the item last moved
  engine::Node& camNode = k.cam->camera->node();
  int shown = 0, hidden = 0;
  for (int frame = 0; frame < 900; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    // The camera rests every third frame, so frames where nothing but the items has changed are
    // covered too.
    if (frame % 3 != 0) camNode.SetPosition(camNode.position() + Vector3(uniform(-0.3f, 0.3f), 0, uniform(-0.3f, 0.3f)));
    for (size_t i = 0; i < items.size(); ++i) {
      // Moving items walk in spells, with rests longer than a refresh between.
      if (items[i]->isDynamic && (frame / 20 + static_cast<int>(i)) % 3 == 0 && rng() % 2 == 0) {
        // Each moving item has a spell of 20 frames in every 60 and moves in about half of them.
        items[i]->node().SetPosition(items[i]->node().position() + Vector3(uniform(-0.5f, 0.5f), 0, uniform(-0.5f, 0.5f)));
        still[i] = 0;
      } else {
        ++still[i];
      }
    }
    // One item goes at frame 5 of every 13 and all are back at frame 9, so indices are freed and
    // filled again throughout the walk.
    if (frame % 13 == 5) items[rng() % items.size()]->node().SetActive(false);
    if (frame % 13 == 9)
      for (auto* item : items) item->node().SetActive(true);
    k.ctx.Step(kFrame);
    const engine::CameraView& view = k.cam->camera->View();
    for (size_t i = 0; i < items.size(); ++i) {
      const world::CullingItem& item = *items[i];
      // A switched-off item has no index, so there is no sphere of its own to look up.
      if (!item.isCulling) continue;
      const engine::BoundingSphere& s = k.m->spheres()[item.cullingId];
      const bool plain = view.SphereVisible(s.position, s.radius);
      ASSERT_EQ(k.m->group()->IsVisible(item.cullingId), plain) << item.node().name();
      (plain ? shown : hidden) += 1;
      // Standing items never move, so their sphere must always match. A moving one may lag until
      // the next refresh, so it is compared after more than 10 frames of rest.
      if (!item.isDynamic || still[i] > 10) {
        ASSERT_EQ(s.position, item.node().position()) << item.node().name();
      }
    }
  }
  // Makes sure the walk really tested both answers: out of at most 900 * 24 = 21600 checks, each
  // must come up more than 2000 times.
  EXPECT_GT(shown, 2000);
  EXPECT_GT(hidden, 2000);
}

TEST(Culling, ShowAllForOnePictureThenRestoreHidesExactlyTheCulled) {
  CullingKit k;
  auto& in = k.Item("In", {0, 0, 0});
  // 40 units to the side, far beyond the half width of about 6.7 that the camera sees.
  auto& out = k.Item("Out", {40, 0, 0});
  k.ctx.Step(kFrame);
  ASSERT_TRUE(CullingKit::Shown(in));
  ASSERT_FALSE(CullingKit::Shown(out));
  k.m->ShowAll();
  EXPECT_TRUE(CullingKit::Shown(out));
  // Must bring back the state from before ShowAll, with the camera and the items unmoved and no
  // frame stepped in between.
  k.m->Restore();
  EXPECT_TRUE(CullingKit::Shown(in));
  EXPECT_FALSE(CullingKit::Shown(out));
}

}  // namespace
