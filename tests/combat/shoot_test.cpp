// Bullets, shoot steps, weapon energy, automatic aim and aim areas on one client.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "combat/bullet/bullet.h"
#include "combat/bullet/bullet_kinds.h"
#include "combat/shoot/shoot_actions.h"
#include "combat/skill/skill_area.h"
#include "combat/skill/skill_auto_aim_target_info.h"
#include "engine/render/renderers.h"
#include "foundation/helpers/helper.h"
#include "match/role/role_attr.h"
#include "tests/combat/combat_fixture.h"

namespace combattest {
namespace {

using engine::Vector3;

// Takes the bullet from the pool by the template its info names, turned to face dir, and starts
// it. Returns null when the template can't be spawned or has no bullet on it. A null shooter is
// allowed and gives a bullet with no owner.
combat::Bullet* FireBullet(Combat& c, engine::Node* shooter, const combat::BulletInfo& info, Vector3 at,
                           Vector3 dir = {0, 0, 1}) {
  engine::Node* n = c.ctx.Service<engine::Pool>().Spawn(info.objectTemplate, at, engine::Quaternion::LookRotation(dir));
  auto* b = n ? n->GetComponent<combat::Bullet>() : nullptr;
  if (b) b->Shoot(shooter ? shooter->GetComponent<foundation::Entity>() : nullptr, info, {});
  return b;
}

TEST(Bullets, FlyStraightAtRangeOverFlyTimeAndEndAtTheirRange) {
  Combat c;
  // Speed comes from range over fly time, here 12 / 1 = 12, so after 0.5 s the bullet should be at
  // x = 6. The tolerance of 0.25 allows for about 0.02 s of flight.
  auto* info = c.Inline<combat::BulletInfo>("test/B12", {{"objectTemplate", "Bullets/Bullet"}, {"range", 12}, {"flyTime", 1}});
  combat::Bullet* b = FireBullet(c, c.Shooter(), *info, {0, 1, 0}, {1, 0, 0});
  ASSERT_NE(b, nullptr);
  EXPECT_FLOAT_EQ(b->Speed(), 12);
  c.Run(0.5f);
  EXPECT_NEAR(b->node().position().x, 6, 0.25f);
  // 0.5 + 0.55 is 1.05 s, just past the fly time of 1.
  c.Run(0.55f);
  EXPECT_EQ(c.Spawned("Bullets/Bullet"), 0) << "back in the pool after its flight";
  // Increasing the flight time at mid-flight ends it later by as much.
  combat::Bullet* b2 = FireBullet(c, c.Shooter(), *info, {0, 1, 0});
  c.Run(0.5f);
  // The flight now lasts 1 + 0.2 = 1.2 s: the bullet is still out at 0.5 + 0.6 = 1.1 s and gone at
  // 1.25 s.
  b2->IncreaseFlyTime(0.2f);
  c.Run(0.6f);
  EXPECT_EQ(c.Spawned("Bullets/Bullet"), 1);
  c.Run(0.15f);
  EXPECT_EQ(c.Spawned("Bullets/Bullet"), 0);
}

// Speed divides by the fly time, so a zero would make it infinite. The bad value is reported once
// and the default of 1 stays, while the rest of the info still loads.
TEST(Bullets, ABadFlyTimeIsRefusedAtLoad) {
  Combat c;
  int errors = c.ctx.logger().Count(engine::LogType::Error);
  auto* info = c.Inline<combat::BulletInfo>("test/Bad", {{"range", 12}, {"flyTime", 0}});
  EXPECT_FLOAT_EQ(info->flyTime, 1);
  EXPECT_TRUE(std::isfinite(info->Speed()));
  EXPECT_EQ(c.ctx.logger().Count(engine::LogType::Error), errors + 1);
}

// The targets stand in one line along the bullet's path, so it has to pass the ally at 2 and the
// opened object at 3.5 before it reaches the enemy at 5.
TEST(Bullets, ContactsDamageExplodeAndPassTheShooterAlliesAndOpenedObjects) {
  Combat c;
  const auto* info = c.Asset<combat::BulletInfo>("config/bullets/PistolBullet");
  ASSERT_NE(info, nullptr);
  engine::Node* shooter = c.Shooter({0, 0, 0}, 1);
  Target* ally = c.MakeTarget({0, 1, 2}, 1, 1 | 32);  // ignores damage from allies
  Target* opened = c.MakeTarget({0, 1, 3.5f}, 2, 1);
  // Marks the object as already activated by this shooter, whose bullets then fly through it.
  opened->GetComponent<foundation::Entity>()->godShootActivator =
      engine::Ref<foundation::Entity>(shooter->GetComponent<foundation::Entity>());
  Target* enemy = c.MakeTarget({0, 1, 5}, 2, 1);
  Target* behind = c.MakeTarget({0, 1, 5.2f}, 2, 1);  // inside the same contact step
  FireBullet(c, shooter, *info, {0, 1, 0.6f});
  c.Run(0.6f);
  EXPECT_TRUE(ally->taken.empty());
  EXPECT_TRUE(opened->taken.empty());
  // The braces make a list of one element with the value 30, so this checks both the damage and
  // that it was dealt once.
  EXPECT_EQ(enemy->taken, std::vector<float>{30});
  EXPECT_TRUE(behind->taken.empty()) << "an exploded bullet gets no further contacts";
  EXPECT_EQ(c.Spawned("Bullets/Bullet"), 0);

  // A bullet without a shooter is stopped by an object with no activator.
  Target* plain = c.MakeTarget({5, 1, 3}, 2, 1);
  // Fired along x = 5, away from the first row of targets. Shooter and activator are both missing
  // here, and two missing entities must not count as a match that lets the bullet through.
  FireBullet(c, nullptr, *info, {5, 1, 0.6f});
  c.Run(0.4f);
  EXPECT_EQ(plain->taken.size(), 1u);
}

// Three bullets over 30 degrees lie 30 / (3 - 1) = 15 apart, at -15, 0 and 15. With one bullet
// that division would be by zero, so the single bullet needs its own case and goes down the
// middle. A count of zero fires nothing.
TEST(ShootSteps, FansSpreadEvenlyAndAFanOfOneFiresAlongTheCastDirection) {
  struct Case {
    float count;
    std::vector<float> yaws;
  } cases[] = {{3, {-15, 0, 15}}, {1, {0}}, {0, {}}};
  for (const Case& k : cases) {
    // A new world for each case, since the bullets are found by searching the whole scene.
    Combat c;
    auto* fan = c.Inline<combat::FanShootActionInfo>(
        "test/Fan", {{"angle", 30}, {"bulletCount", k.count}, {"bulletInfo", "config/bullets/ShotgunBullet"}});
    engine::Node* s = c.Shooter();
    s->GetComponent<combat::SkillCaster>()->SetCastDir({1, 0, 0});
    fan->Trigger(s->GetComponent<foundation::Entity>(), {});
    std::vector<combat::Bullet*> bullets;
    // The yaws are compared by index, so this relies on the scene listing its roots in the order
    // the bullets were spawned. Inactive nodes are left out, because bullets resting in the pool
    // are no shots.
    for (engine::Node* root : c.ctx.scenes().activeScene()->GetRootNodes())
      if (auto* b = root->GetComponent<combat::Bullet>(); b && root->activeInHierarchy()) bullets.push_back(b);
    ASSERT_EQ(bullets.size(), k.yaws.size()) << k.count;
    for (size_t i = 0; i < bullets.size(); ++i) {
      Vector3 v = bullets[i]->velocity.normalized();
      // The cast direction +x has a yaw of 90, so taking away 90 leaves the angle from the middle
      // of the fan.
      float yaw = std::atan2(v.x, v.z) * 180 / 3.14159265f - 90;
      EXPECT_NEAR(yaw, k.yaws[i], 0.05f) << k.count << " bullet " << i;
      EXPECT_TRUE(bullets[i]->node().position() == bullets[0]->node().position()) << "one muzzle";
    }
  }
}

TEST(ShootSteps, ABombLandsAtTheAimedFractionOfItsRange) {
  // The length of the cast direction is the fraction of the range to throw. The bomb starts 0.5
  // ahead and flies up to 10, so it lands at 10.5 for 1 and at 5.5 for 0.5. The second target, 4
  // further on, has to stay out of the blast.
  for (float len : {1.0f, 0.5f}) {
    Combat c;
    const auto* skill = combat::SkillInfo::GetSkill(c.ctx, 12);
    ASSERT_NE(skill, nullptr);
    const auto* bomb = dynamic_cast<const combat::BombShootActionInfo*>(skill->actions[1]);
    ASSERT_NE(bomb, nullptr);
    engine::Node* s = c.Shooter();
    Target* t = c.MakeTarget({0, 0, 0.5f + 10 * len}, 2, 1);
    Target* far = c.MakeTarget({0, 0, 0.5f + 10 * len + 4}, 2, 1);
    s->GetComponent<combat::SkillCaster>()->SetCastDir({0, 0, len});
    bomb->Trigger(s->GetComponent<foundation::Entity>(), {});
    // Both throws are checked at the same times, 0.5 s and 1.1 s, so the shorter one must not land
    // before the first check.
    c.Run(0.5f);
    EXPECT_TRUE(t->taken.empty()) << "still in the air";
    c.Run(0.6f);
    EXPECT_EQ(t->taken, std::vector<float>{60}) << len;
    EXPECT_TRUE(far->taken.empty());
    EXPECT_EQ(c.Spawned("Bullets/BombBullet"), 0);
  }
}

// A test world whose shooter already holds a weapon. The weapon is kept here as well, so that
// tests can reach its shoot skill directly.
struct Armed : Combat {
  engine::Node* shooter = nullptr;
  combat::WeaponManager* wm = nullptr;
  std::shared_ptr<combat::Weapon> weapon;
  explicit Armed(const char* weaponPath = "config/pickables/Pistol") {
    shooter = Shooter();
    wm = shooter->GetComponent<combat::WeaponManager>();
    weapon = Asset<combat::WeaponInfo>(weaponPath)->CreateWeapon(*shooter);
    wm->Change(weapon);
  }
};

TEST(Weapons, EnergyPaysExactlyItsGridsAndRegenerates) {
  Armed a;
  // Holds back recovery so that the energies below show the cost of the shots alone.
  a.wm->StopEnergyRecover(100);
  // Each shot takes 0.332333 from the bar: 1, 0.667667, 0.335334, 0.003001. That is slightly under
  // a third, so three shots fit into a full bar and a fourth doesn't.
  const float expected[] = {0.667667f, 0.335334f, 0.003001f};
  for (float e : expected) {
    a.Run(0.35f);
    ASSERT_TRUE(a.wm->Shoot());
    EXPECT_NEAR(a.wm->Energy(), e, 1e-4f);
  }
  // The same pause as before the three shots that succeed, so it is the energy and not the timing
  // that refuses this one.
  a.Run(0.35f);
  EXPECT_FALSE(a.wm->Shoot()) << "no energy left";
  EXPECT_EQ(a.wm->BulletCount(), 0);
  a.wm->energyRecoverStopEndTime = 0;
  // The next shot lacks 0.332333 - 0.003001 = 0.329332, which takes about 1.65 s at 0.2 per
  // second. 1.6 s is therefore too short and 1.7 s is enough.
  a.Run(1.6f);
  EXPECT_FALSE(a.wm->Shoot());
  a.Run(0.1f);
  EXPECT_TRUE(a.wm->Shoot()) << "about 1.65 s at 0.2 per second";

  // Without a weapon nothing is shot and no grid is shown.
  a.wm->Change(nullptr);
  EXPECT_FALSE(a.wm->Shoot());
  EXPECT_EQ(a.wm->BulletCount(), 0);
}

// The grids the HUD shows follow the weapon in hand (its shoot skill's grid count) and the bar,
// through changes between weapons of 1, 2 and 3 grids and back to none.
TEST(Weapons, TheFullGridsFollowTheWeaponInHandAndTheBar) {
  Armed a;
  a.wm->StopEnergyRecover(100);
  std::vector<std::shared_ptr<combat::Weapon>> weapons = {nullptr};
  for (const char* path : {"config/pickables/Pistol", "config/pickables/Shotgun", "config/pickables/Knife",
                           "config/pickables/Bouncer", "config/pickables/Grenade"})
    weapons.push_back(a.Asset<combat::WeaponInfo>(path)->CreateWeapon(*a.shooter));
  // Mostly values at or near the edge of a grid, where rounding would show. With 3 grids, 0.999
  // gives 2.997 and counts as 2, while 0.335334 gives 1.006 and counts as 1.
  const float energies[] = {1, 0, 0.5f, 0.999f, 0.667667f, 0.335334f, 0.003001f, 1.0f / 3, 2.0f / 3};
  std::set<int> gridsSeen;
  for (size_t i = 0; i < 3 * weapons.size(); ++i) {
    // With six entries the index runs 3, 4, 5, 0, 1, 2 and repeats for three rounds, so each
    // entry, the empty hand included, is taken up three times and always after a different one.
    a.wm->Change(weapons[(i * 7 + 3) % weapons.size()]);
    for (float e : energies) {
      a.wm->SetEnergy(e);
      const combat::Weapon* w = a.wm->CurrentWeapon();
      if (w) gridsSeen.insert(w->EnergyGridCount());
      EXPECT_EQ(a.wm->BulletCount(), w ? static_cast<int>(a.wm->Energy() * static_cast<float>(w->EnergyGridCount())) : 0)
          << (w ? w->Name() : "no weapon") << " at " << e;
    }
  }
  // Guards the test itself: if the weapon data changed so that a grid count no longer occurred,
  // the loop above would pass without covering it.
  EXPECT_EQ(gridsSeen, (std::set<int>{1, 2, 3}));
}

TEST(Weapons, ABadGridCountIsRefusedAndTheWeaponGivesItsBonusWhileCurrent) {
  Combat c;
  int errors = c.ctx.logger().Count(engine::LogType::Error);
  auto* s = c.Inline<combat::WeaponSkillInfo>("test/WS", {{"id", 95}, {"energyGridCount", 0}});
  EXPECT_EQ(s->energyGridCount, 3) << "refused: the default stays";
  EXPECT_GT(c.ctx.logger().Count(engine::LogType::Error), errors) << "and reported";
  EXPECT_EQ(s->CreateSkill(nullptr) != nullptr, true);

  // The shipped PistolPlus adds 5 damage to its role while it is the current weapon only.
  engine::Node* shooter = c.Shooter();
  auto* wm = shooter->GetComponent<combat::WeaponManager>();
  // Added before the weapon is changed, so that the bonus has attributes to go to.
  auto& attr = shooter->AddComponent<match::RoleAttr>();
  const float base = attr.damage.Value();
  const auto* plus = c.Asset<combat::WeaponInfo>("config/pickables/PistolPlus");
  ASSERT_NE(plus, nullptr);
  EXPECT_TRUE(wm->Change(plus->CreateWeapon(*shooter)));
  EXPECT_FLOAT_EQ(attr.damage.Value(), base + 5);
  EXPECT_TRUE(wm->Change(nullptr));
  EXPECT_FLOAT_EQ(attr.damage.Value(), base) << "the bonus leaves with the weapon";
}

TEST(AutoAim, NearestTargetTakesTheHighestSlotAndRemembersItsTargetForCdPlusOne) {
  Combat c;
  engine::Json slots = engine::Json::array();
  // The order in the array is the priority, so any target that fits this slot beats those of the
  // next one, however near they are.
  slots.push_back({{"name", "roles"}, {"layMask", {"Role"}}, {"attrMask", 1}, {"rootOwnerMask", 6}});
  slots.push_back({{"name", "pieces"}, {"layMask", {"Default"}}, {"attrMask", 2}, {"rootOwnerMask", 2}});
  auto* info = c.Inline<combat::SkillInfo>(
      "test/Aimed", {{"id", 96},
                     {"cd", 0.5},
                     {"autoAimTargetInfo", {{"prioritiesHighToLow", slots}}},
                     {"actions", {{{"kind", "LineShoot"}, {"bulletInfo", "config/bullets/PistolBullet"}}}}});
  engine::Node* shooter = c.Shooter();
  auto skill = info->CreateSkill(shooter);
  // The distances are about 1.41 for the piece, 4.24 for the far enemy and 4 for the near one. The
  // slot rules out the piece and distance then picks the near enemy, so the aim is +x.
  Target* piece = c.MakeTarget({1, 0, 1}, 100, 2);  // nearer, but of the lower slot
  piece->node().SetLayer(0);
  Target* farEnemy = c.MakeTarget({-3, 0, 3}, 2, 1);  // an enemy, farther
  Target* nearEnemy = c.MakeTarget({4, 0, 0}, 2, 1);  // the nearer enemy
  c.Run(0.1f);
  Vector3 dir = skill->GetAutoCaskDir();
  EXPECT_NEAR(dir.x, 1, 1e-4f);
  EXPECT_NEAR(dir.z, 0, 1e-4f);
  // With nothing else found, a target out of sight is kept for cd + 1 s, then forward is used.
  nearEnemy->node().SetActive(false);
  farEnemy->node().SetActive(false);
  piece->node().SetActive(false);
  // The target is kept for 0.5 + 1 = 1.5 s. It is still used after 1.0 s and dropped after 1.6 s;
  // asking in between must not prolong the time.
  c.Run(1.0f);
  EXPECT_NEAR(skill->GetAutoCaskDir().x, 1, 1e-4f);
  c.Run(0.6f);
  EXPECT_TRUE(skill->GetAutoCaskDir() == shooter->forward());
  // A click skill aims forward whatever its rule says.
  auto born = combat::SkillInfo::GetSkill(c.ctx, 20)->CreateSkill(shooter);
  EXPECT_TRUE(born->GetAutoCaskDir() == shooter->forward());
}

TEST(CastDir, ThrowsScaleByRangeAndNeverGiveNaN) {
  Combat c;
  engine::Node* s = c.Shooter();
  auto grenade = combat::SkillInfo::GetSkill(c.ctx, 12)->CreateSkill(s);  // range 10, release 0.5 ahead
  // With the flag set, a throw beyond the range is cut to length 1. Without it the length is the
  // true fraction, (20 - 0.5) / 10 = 1.95, measured from the release point and not from the owner.
  EXPECT_NEAR(grenade->CalCastDir({0, 0, 20}, true).magnitude(), 1, 1e-4f);
  EXPECT_NEAR(grenade->CalCastDir({0, 0, 20}, false).magnitude(), (20 - 0.5f) / 10, 1e-4f);
  EXPECT_NEAR(grenade->CalCastDir({0, 0, 5}, false).magnitude(), (5 - 0.5f) / 10, 1e-4f);
  // The aim lies nearer than the release point, and 0.2 - 0.5 = -0.3 would turn the throw
  // backwards.
  EXPECT_GT(grenade->CalCastDir({0, 0, 0.2f}, false).z, 0) << "still away from the owner";
  // A throw skill with no range set, where dividing by the range would give NaN; the zero vector
  // is expected in its place.
  auto s0 = std::make_unique<combat::SkillInfo>();
  s0->castType = combat::SkillInfo::CastType::Throw;
  auto noRange = s0->CreateSkill(s);
  Vector3 d = noRange->CalCastDir({0, 0, 3}, true);
  EXPECT_TRUE(std::isfinite(d.x) && std::isfinite(d.z));
  EXPECT_TRUE(d == Vector3{});
}

TEST(AimArea, AnUnchangedAimIsDrawnOnceAndThePrimitivesCountTheirPoints) {
  Armed a;
  engine::Node* child = a.ctx.CreateNode("Area");
  child->SetParent(a.shooter);
  auto& line = child->AddComponent<engine::LineRenderer>();
  auto& render = child->AddComponent<combat::SkillAreaRender>();
  auto& area = a.shooter->AddComponent<combat::SkillArea>();
  combat::Skill* skill = a.weapon->ShootSkill();
  area.Show(skill, true, {0, 0, 1});
  // Same skill, state and direction as the call before, so nothing is drawn again. The later call
  // changes both the state and the direction and brings the count to 2.
  area.Show(skill, true, {0, 0, 1});
  EXPECT_EQ(area.drawCount(), 1);
  EXPECT_TRUE(area.IsShowing());
  EXPECT_EQ(line.positionCount(), 2);
  area.Show(skill, false, {1, 0, 0});
  EXPECT_EQ(area.drawCount(), 2);
  EXPECT_FLOAT_EQ(render.Color().r, 1) << "not ready: red";
  area.Hide();
  EXPECT_FALSE(area.IsShowing());

  render.DrawFan({0, 0, 0}, {0, 0, 5}, 90);
  EXPECT_EQ(line.positionCount(), 103);
  render.DrawBombCircle({0, 0, 0}, {0, 0, 4}, 2, 1, 2);
  EXPECT_EQ(line.positionCount(), 43);
  // Differs from the call before in the fourth argument alone: with 0 in place of 1, 21 points
  // fewer are drawn.
  render.DrawBombCircle({0, 0, 0}, {0, 0, 4}, 2, 0, 2);
  EXPECT_EQ(line.positionCount(), 22);
  // So small a fan could round down to no segments at all, which the lower bound rules out.
  render.DrawFan({0, 0, 0}, {0, 0, 0.01f}, 1);
  EXPECT_GE(line.positionCount(), 4) << "at least one segment";

  // The area was hidden above, so it can only be showing because of this call. It is still there
  // at 1.9 s and gone at 2.1 s.
  area.ShowForAWhile(skill, true, {0, 0, 1}, 2);
  a.Run(1.9f);
  EXPECT_TRUE(area.IsShowing());
  a.Run(0.2f);
  EXPECT_FALSE(area.IsShowing());
}

}  // namespace
}  // namespace combattest
