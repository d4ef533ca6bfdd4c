// Weapon changes, locks, usage records and the weapon choice of bots; line aim ends and bounces.
#include <gtest/gtest.h>

#include "combat/bullet/bullet_kinds.h"
#include "combat/shoot/shoot_actions.h"
#include "combat/weapon/weapon_extersion.h"
#include "foundation/helpers/helper.h"
#include "foundation/settings/end_battle_record.h"
#include "match/role/role_attr.h"
#include "tests/combat/combat_fixture.h"

namespace combattest {
namespace {

using engine::Vector3;

// Makes a weapon item whose attack level and item quality vary while the digging level stays at
// Level1. The world's assets own both objects and file them under the name, so each item in one
// world needs a name of its own and the pointer is good only while c lives.
const world::WeaponItemInfo* WeaponItem(Combat& c, const std::string& name, combat::DamageLevel attack,
                                        world::ItemQuality itemQuality) {
  auto& assets = c.ctx.Service<foundation::ConfigAssets>();
  auto w = std::make_unique<combat::WeaponInfo>();
  w->attackDamageLevel = attack;
  w->digDamageLevel = combat::DamageLevel::Level1;
  w->basicWeaponName = name;
  auto* weapon = &assets.Add("test/w/" + name, std::move(w));
  auto item = std::make_unique<world::WeaponItemInfo>();
  item->weapon = weapon;
  item->quality = itemQuality;
  return &assets.Add("test/i/" + name, std::move(item));
}

TEST(Weapons, TheBestWeaponListFollowsLevelThenItemQuality) {
  Combat c;
  using L = combat::DamageLevel;
  using Q = world::ItemQuality;
  auto* a = WeaponItem(c, "A", L::Level2, Q::Level2);
  auto* b = WeaponItem(c, "B", L::Level3, Q::Level1);
  auto* d = WeaponItem(c, "D", L::Level3, Q::Level1);
  auto* e = WeaponItem(c, "E", L::Level3, Q::Level2);
  using X = combat::WeaponExtersion;
  // The empty slot is skipped. A loses on level although its quality is higher, and B and D tie on
  // both, so both are returned in slot order.
  auto best = X::GetHighesetDamageWeaponItems({a, b, nullptr, d}, false);
  EXPECT_EQ(best, (std::vector<const combat::WeaponInfo*>{b->weapon, d->weapon}));
  // B and E share the level, so the quality decides and only E is left.
  best = X::GetHighesetDamageWeaponItems({a, b, e}, false);
  EXPECT_EQ(best, (std::vector<const combat::WeaponInfo*>{e->weapon}));
  EXPECT_EQ(X::GetMaxDamageLevelWeapon({a, b, d}, false), b->weapon) << "ties to the lower slot";
  EXPECT_EQ(X::GetMaxDamageLevelWeapon({}, false), nullptr);
  EXPECT_TRUE(X::HasAttackableWeapon({a}));
  EXPECT_FALSE(X::HasAttackableWeapon({}));
  // The two levels are attack and digging: B has Level3 and Level1 with quality Level1, while A
  // differs in attack and quality.
  EXPECT_EQ(X::GetWeapon({a, b}, L::Level3, L::Level1, Q::Level1), b->weapon);
  // An empty slot still counts as a slot, so A is at index 1.
  EXPECT_EQ(X::SlotOf({nullptr, a}, a->weapon), 1);
}

TEST(Weapons, ChangesLocksAndUsageRowsOfTheLocalRole) {
  Combat c;
  engine::Node* s = c.Shooter();
  auto* wm = s->GetComponent<combat::WeaponManager>();
  auto& attr = s->AddComponent<match::RoleAttr>();
  float base = attr.damage.Value();
  auto* plus = c.Asset<combat::WeaponInfo>("config/pickables/PistolPlus");
  // Despite the variable's name, this weapon is made from the Shotgun config; the test needs only
  // a second weapon without the damage bonus.
  auto pistol = c.Asset<combat::WeaponInfo>("config/pickables/Shotgun")->CreateWeapon(*s);
  auto better = plus->CreateWeapon(*s);
  // Weapons and their shoot skills go by their config assets' names.
  EXPECT_EQ(better->Name(), "PistolPlus");
  ASSERT_NE(better->ShootSkill(), nullptr);
  EXPECT_EQ(better->ShootSkill()->Name(), plus->shootSkill->assetName());
  EXPECT_FALSE(better->ShootSkill()->Name().empty());
  int changed = 0;
  wm->Changed.Subscribe([&](combat::Weapon*) { ++changed; });
  EXPECT_TRUE(wm->Change(better));
  EXPECT_FLOAT_EQ(attr.damage.Value(), base + 5) << "the bonus while current";
  // Changing to the weapon already in hand is refused and raises no event, so the count below
  // stays at 1.
  EXPECT_FALSE(wm->Change(better));
  EXPECT_EQ(changed, 1);
  EXPECT_TRUE(wm->Change(pistol));
  EXPECT_FLOAT_EQ(attr.damage.Value(), base);

  wm->LockForAWhile(3);
  EXPECT_TRUE(wm->IsLocked());
  // Ends the 3 s lock at once, without waiting for its time to run out.
  wm->UnLock();
  EXPECT_FALSE(wm->IsLocked());
  wm->SetEnergy(0.5f);
  // Recovery is held for 2 s: after 1.9 s the energy hasn't moved, and after 1.9 + 0.6 = 2.5 s it
  // has had about half a second to rise.
  wm->StopEnergyRecover(2);
  c.Run(1.9f);
  EXPECT_FLOAT_EQ(wm->Energy(), 0.5f);
  c.Run(0.6f);
  EXPECT_GT(wm->Energy(), 0.5f);

  // Rows are booked for the local role only.
  foundation::EndBattleRecord record;
  // The errors are compared with a count taken beforehand, so lines logged earlier in the test
  // don't matter.
  int errors = c.ctx.logger().Count(engine::LogType::Error);
  wm->PullRecord(record);
  EXPECT_EQ(c.ctx.logger().Count(engine::LogType::Error), errors + 1);
  EXPECT_EQ(c.ctx.logger().Last(), "Record can only generate to local role");
  // From here on the manager belongs to the local role, and the rows pushed below are kept.
  wm->MakeSelf();
  wm->PushRecord("Shotgun", 10, 0);
  wm->PushRecord("Pistol", 5, 2);
  EXPECT_EQ(wm->records().at("Pistol").fireCount, 2);
  EXPECT_FLOAT_EQ(wm->records().at("Shotgun").usedTime, 10);
}

TEST(ShootSteps, TheLineAimEndsAtTheFirstExplodingObjectItMaySee) {
  Combat c;
  const auto* skill = combat::SkillInfo::GetSkill(c.ctx, 10);
  const auto* line = dynamic_cast<const combat::LineShootActionInfo*>(skill->actions[0]);
  ASSERT_NE(line, nullptr);
  engine::Node* s = c.Shooter({0, 0, 0}, 1);
  Vector3 from{0, 0.3f, 0.8f}, to{0, 0.3f, 12.8f};
  // With no hit the result is an invalid position rather than the line's far end, so callers have
  // to test it before use.
  EXPECT_FALSE(foundation::Helper::IsValidPos(line->CalSkillLineEndPos(s, from, to))) << "nothing in the way";
  Target* ally = c.MakeTarget({0, 0.3f, 3}, 1, 1 | 32);
  Target* opened = c.MakeTarget({0, 0.3f, 4.5f}, 2, 1);
  // This object belongs to the other side, but its activator is the shooter's own entity, which is
  // why the line passes through it.
  opened->GetComponent<foundation::Entity>()->godShootActivator =
      engine::Ref<foundation::Entity>(s->GetComponent<foundation::Entity>());
  c.MakeTarget({0, 0.3f, 7}, 2, 1);
  c.Run(0.1f);
  Vector3 end = line->CalSkillLineEndPos(s, from, to);
  ASSERT_TRUE(foundation::Helper::IsValidPos(end));
  // The object at z = 7 is the first that counts, and the line ends on its near face: 7 - 0.5 =
  // 6.5.
  EXPECT_NEAR(end.z, 6.5f, 0.01f) << "the ally and the opened object do not cut the line";
  (void)ally;
}

TEST(ShootSteps, ABounceBulletComesBackFromAWallHitSquarely) {
  Combat c;
  const auto* info = c.Asset<combat::BounceBulletInfo>("config/bullets/BounceBall");
  ASSERT_NE(info, nullptr);
  engine::Node* wall = c.ctx.CreateNode("Wall");
  wall->SetPosition({0, 0.3f, 5});
  // The wall is 1 deep around z = 5, so its near face lies at 4.5.
  wall->AddComponent<engine::BoxCollider>().SetSize({4, 2, 1});
  wall->AddComponent<foundation::Entity>().AttrMask = 16;
  c.Run(0.05f);
  auto path = info->CalculateBounceLines(nullptr, {0, 0.3f, 0}, {0, 0.3f, 10});
  // The three points are the start, the bounce and the end.
  ASSERT_EQ(path.size(), 3u);
  EXPECT_NEAR(path[1].z, 4.5f - 0.5f * 0.6f * info->Height(), 0.05f);
  // The bounce keeps the total length of 10. If the ball turned at 4.2, the remaining 5.8 would
  // take it back to 4.2 - 5.8 = -1.6.
  EXPECT_NEAR(path[2].z, path[1].z - (10 - path[1].z), 0.05f) << "straight back";

  engine::Node* n = c.ctx.Service<engine::Pool>().Spawn(info->objectTemplate, {0, 0.3f, 0}, engine::Quaternion::identity());
  auto* b = n->GetComponent<combat::BounceBullet>();
  // The real bullet flies the same way as the computed path and has to agree with it: one bounce,
  // then a velocity pointing back.
  b->Shoot(nullptr, *info, {});
  c.Run(0.6f);
  EXPECT_EQ(b->bounceCount, 1);
  EXPECT_LT(b->velocity.z, 0);
}

}  // namespace
}  // namespace combattest
