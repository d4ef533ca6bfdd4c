// The Any auto-aim's ring search, bullet attribute changes, skeletal effects, and the role's aim
// operations with an item's skill.
#include <gtest/gtest.h>

#include "combat/bullet/bullet.h"
#include "combat/bullet/bullet_action.h"
#include "combat/bullet/explosion.h"
#include "combat/skill/skill_area.h"
#include "engine/net/room_view.h"
#include "foundation/helpers/helper.h"
#include "match/role/role_extersion.h"
#include "tests/combat/combat_fixture.h"
#include "tests/match/role_world.h"
#include "world/items/item.h"
#include "world/map/map_manager.h"
#include "world/scene_objects/scene_object_base.h"
#include "tests/world/world_fixture.h"

namespace combattest {
namespace {

using engine::Vector3;

// Reaches 5 units and accepts only directions into one quadrant (x > 0, z < 0) or none.
class QuadrantStepInfo : public CountStepInfo, public combat::ISkillRangeable {
 public:
  // Turned on for the second pass, so the same step shows both a search that finds a cell and one
  // that runs out of cells.
  bool refuseAll = false;
  // Both comparisons are strict, so a direction along an axis is refused: the cell straight to the
  // right of the owner has d.z of 0 and does not count, and the search has to go one row further
  // down.
  bool CanCastToDir(const combat::Skill&, Vector3 d) const override { return !refuseAll && d.x > 0 && d.z < 0; }
  Vector3 CastOffset() const override { return {}; }
  float Range() const override { return 5; }
  float AffectRange() const override { return 5; }
};

// Each pass builds its own Combat, so the asset paths can be used again and nothing is carried
// over. The quadrant step is the skill's one action, so its answer alone decides which cell the
// search may take.
TEST(AutoAim, AnyTakesTheFirstAcceptedCellOfTheRingsAndElseFacesForward) {
  for (bool refuseAll : {false, true}) {
    Combat c;
    auto& mm = worldtest::AddMapManager(c.ctx);
    mm.Reset(40, 40);
    auto& assets = c.ctx.Service<foundation::ConfigAssets>();
    auto step = std::make_unique<QuadrantStepInfo>();
    step->refuseAll = refuseAll;
    auto* q = &assets.Add("test/Quadrant", std::move(step));
    auto s = std::make_unique<combat::SkillInfo>();
    s->autoAimType = combat::SkillInfo::AutoAimType::Any;
    s->startRange = 2;
    s->actions = {q};
    auto* info = &assets.Add("test/Any", std::move(s));
    info->Refresh();
    engine::Node* owner = c.Shooter();
    // The owner stands exactly on the world point of a grid cell. The offset to the wanted cell is
    // then a whole number of cells, with no remainder from a position inside the cell.
    Vector3 cell = mm.GridToWorld(0, 0);
    owner->SetPosition(cell);
    auto skill = info->CreateSkill(owner);
    Vector3 dir = skill->GetAutoCaskDir();
    // With each direction refused the search finds no cell and the owner's forward comes back
    // unchanged, so an exact comparison holds.
    if (refuseAll) {
      EXPECT_TRUE(dir == owner->forward());
      continue;
    }
    int gx = 0, gy = 0;
    mm.WorldToGrid(cell, gx, gy);
    // Ring 1 is nearer than the start range; ring 2 walks its top row, then down its right
    // column, whose first cell below the row of the owner is (gx + 2, gy - 1).
    Vector3 p = mm.GridToWorld(gx + 2, gy - 1);
    // The result carries distance as well as direction: its length is the share of the reach of 5
    // at which the cell lies. If cells were one unit wide, the offset (2, -1) would give (0.4,
    // -0.2), a length of about 0.447.
    Vector3 want = (p - cell).normalized() * (Vector3::Distance(cell, p) / 5);
    EXPECT_NEAR(dir.x, want.x, 1e-4f);
    EXPECT_NEAR(dir.z, want.z, 1e-4f);
  }
}

TEST(Bullets, AttributeChangesSpeedUpAndScaleDoesNotSurviveThePool) {
  Combat c;
  auto* change = c.Inline<combat::ChangeBulletAttrAction>(
      "test/Change", {{"needChangeSpeed", true}, {"deltaSpeed", 1}, {"needChangeScale", true}, {"scale", {2, 2, 2}}});
  auto* info = c.Inline<combat::BulletInfo>("test/B", {{"objectTemplate", "Bullets/Bullet"}, {"range", 12}, {"flyTime", 1}});
  auto& pool = c.ctx.Service<engine::Pool>();
  engine::Node* n = pool.Spawn(info->objectTemplate, {}, engine::Quaternion::identity());
  auto* b = n->GetComponent<combat::Bullet>();
  // A range of 12 flown in 1 second gives a speed of 12, along z because the node was spawned with
  // the identity rotation.
  b->Shoot(nullptr, *info, {});
  // The change is applied to a bullet already in flight. It adds 1 to the speed, 12 + 1 = 13, and
  // sets the node's scale to 2.
  change->Trigger(*b);
  EXPECT_NEAR(b->velocity.z, 13, 1e-4f);
  EXPECT_FLOAT_EQ(n->localScale().x, 2);
  // The node goes back to the pool still scaled to 2. The next spawn of the same template has to
  // come out at 1, or one changed bullet would alter the size of later shots.
  pool.Despawn(n);
  engine::Node* again = pool.Spawn(info->objectTemplate, {}, engine::Quaternion::identity());
  EXPECT_FLOAT_EQ(again->localScale().x, 1);
}

TEST(Explosions, ASkeletalEffectPicksItsAnimationByTypeAndReportsAnUnknownOne) {
  Combat c;
  engine::Node* n = c.ctx.CreateNode("Fx");
  auto& fx = n->AddComponent<combat::SkeletalExplosion>();
  // Order matters here: an empty type takes the first entry, "burn". Other types are matched by
  // exact spelling, so "Ice" finds nothing and gives an empty name.
  fx.configs = {{"fire", "burn"}, {"ice", "freeze"}};
  EXPECT_EQ(fx.GetAnimationByType(""), "burn");
  EXPECT_EQ(fx.GetAnimationByType("ice"), "freeze");
  EXPECT_EQ(fx.GetAnimationByType("Ice"), "");
  fx.Play("water");
  EXPECT_EQ(c.ctx.logger().Last(), "Play [water] failed");
}

TEST(RoleAim, AimingShowsTheAreaRefusesWhileJumpingAndStopsWithoutAnItem) {
  matchtest::RoleWorld w(1);
  ASSERT_TRUE(w.JoinAll());
  match::Role* role = w.Create(0, matchtest::RoleWorld::Data(matchtest::RoleWorld::UserId(0), "Aimer", 1));
  ASSERT_NE(role, nullptr);
  // The role lives in the world's first context, so that one is made current before configs and
  // items are created for it.
  engine::Context::Scope scope(w.ctx(0));
  auto& assets = w.ctx(0).Service<foundation::ConfigAssets>();
  auto itemInfo = std::make_unique<world::ItemInfo>();
  itemInfo->skill = combat::SkillInfo::GetSkill(w.ctx(0), 10);
  auto* medkit = &assets.Add("test/AimItem", std::move(itemInfo));
  auto item = medkit->CreateItem(role->node());
  ASSERT_NE(item->Skill(), nullptr);
  ASSERT_NE(role->skillArea(), nullptr);

  match::RoleExtersion::TryAim(role, item.get(), {3, 0, 0});
  EXPECT_TRUE(match::RoleExtersion::IsAiming(role));
  // The third argument of TryAim is a point in the world, not a direction: the caster gets the
  // unit vector from the role's position to that point.
  EXPECT_TRUE(role->caster()->CastDir() == (Vector3{3, 0, 0} - role->node().position()).normalized());
  EXPECT_TRUE(role->skillArea()->IsShowing());
  EXPECT_TRUE(match::RoleExtersion::GetAutoCastDir(item.get()) == role->node().forward()) << "no one to aim at";
  // The typed null selects the call for an item. Without a skill the answer is a marker that
  // IsValidPos rejects, unlike the case above, where a skill without a target still gives a usable
  // forward.
  EXPECT_FALSE(foundation::Helper::IsValidPos(match::RoleExtersion::GetAutoCastDir(static_cast<world::Item*>(nullptr))))
      << "the invalid cast direction without a skill";

  // Aiming with no item is how aiming is ended: it clears the state and hides the area shown by
  // the call before.
  match::RoleExtersion::TryAim(role, nullptr, {3, 0, 0});
  EXPECT_FALSE(match::RoleExtersion::IsAiming(role));
  EXPECT_FALSE(role->skillArea()->IsShowing());
  role->movement()->Jump(3, 6, 1, {1, 0, 0});
  // Checked first, so that the refusal below is due to the jump. The role had already stopped
  // aiming, so a true answer there could only come from the new call.
  ASSERT_EQ(role->movement()->state(), match::RoleMovement::State::Jump);
  match::RoleExtersion::TryAim(role, item.get(), {3, 0, 0});
  EXPECT_FALSE(match::RoleExtersion::IsAiming(role)) << "not while jumping";
}

}  // namespace
}  // namespace combattest

namespace combattest {
namespace {

TEST(Bullets, AMissileDamagesOnlyThroughItsAreaExplosionOnContactOrAtItsEnd) {
  Combat c;
  auto& templates = c.ctx.templates();
  templates.Add("Bullets/Missile", engine::Json::parse(R"({
    "name": "Missile", "layer": "Bullet",
    "components": [ { "type": "Entity" }, { "type": "MissileBullet" },
      { "type": "CapsuleCollider", "radius": 0.2, "height": 0.6, "direction": 2, "isTrigger": true },
      { "type": "Rigidbody" } ] })"));
  // A range of 6 in 0.5 seconds gives a speed of 12.
  auto* info = c.Inline<combat::MissileBulletInfo>(
      "test/Missile", {{"objectTemplate", "Bullets/Missile"}, {"range", 6}, {"flyTime", 0.5}, {"damage", 40},
                       {"damageMask", {"Role"}}, {"damageAttrMask", 1}, {"explotionAttrMask", 1}, {"explosionRadius", 1.5}});
  engine::Node* shooter = c.Shooter({0, 0, 0}, 1);
  // The second target is about 1.12 units from the first, inside the radius of 1.5, while the
  // third is 4 units to the side and out of reach.
  Target* hit = c.MakeTarget({0, 0.3f, 3}, 2, 1);
  Target* near = c.MakeTarget({1, 0.3f, 3.5f}, 2, 1);
  Target* far = c.MakeTarget({4, 0.3f, 3}, 2, 1);
  auto fire = [&](engine::Vector3 at, engine::Vector3 dir) {
    engine::Node* n = c.ctx.Service<engine::Pool>().Spawn("Bullets/Missile", at, engine::Quaternion::LookRotation(dir));
    n->GetComponent<combat::Bullet>()->Shoot(shooter->GetComponent<foundation::Entity>(), *info, {});
  };
  fire({0, 0.3f, 0.5f}, {0, 0, 1});
  c.Run(0.6f);
  // Exactly one entry of 40: the contact itself adds no damage to that of the explosion, even for
  // the target that was struck.
  EXPECT_EQ(hit->taken, std::vector<float>{40});
  EXPECT_EQ(near->taken, std::vector<float>{40}) << "inside the radius";
  EXPECT_TRUE(far->taken.empty());
  // Untouched, it explodes at the end of its flight.
  fire({4, 0.3f, -4.5f}, {0, 0, 1});
  // The second missile starts at z -4.5 and ends 6 units on, at z 1.5, which is 1.5 short of the
  // third target's position. The run of 0.6 seconds outlasts the flight of 0.5.
  c.Run(0.6f);
  EXPECT_EQ(far->taken, std::vector<float>{40});
}

}  // namespace
}  // namespace combattest
