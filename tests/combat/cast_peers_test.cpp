// The road of one cast on the whole-match harness: the owner fires, every client flies the
// bullets, the master decides the damage, and death and kill count reach everyone.
#include <gtest/gtest.h>

#include "combat/bullet/bullet.h"
#include "combat/shoot/shoot_actions.h"
#include "combat/weapon/weapon_extersion.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/pool/pool.h"
#include "match/net/net_skill_caster.h"
#include "tests/match/role_world.h"

namespace combattest {
namespace {

using matchtest::RoleWorld;

// Arms the role on this client alone. The scope makes that client's context current while the
// weapon is created and changed, and the config comes from the same client's assets.
std::shared_ptr<combat::Weapon> Arm(RoleWorld& w, int client, match::Role* role, const char* path) {
  engine::Context::Scope scope(w.ctx(client));
  auto* info = w.ctx(client).Service<foundation::ConfigAssets>().Find<combat::WeaponInfo>(path);
  auto weapon = info->CreateWeapon(role->node());
  role->weaponManager()->Change(weapon);
  return weapon;
}

TEST(CastPeers, EveryCopyOfANewRoleHoldsItsInitialWeaponFromSlotZero) {
  RoleWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  match::Role* role = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Armed", 1), {0, 0, 0});
  ASSERT_TRUE(role);
  int id = role->view()->viewId();
  // Client 1 creates the role, so client 0 has no copy until the network has brought it.
  ASSERT_TRUE(w.Until([&] { return w.RoleOf(0, id) != nullptr; }));
  for (int i = 0; i < 2; ++i) {
    engine::Context::Scope scope(w.ctx(i));
    combat::WeaponManager* wm = w.RoleOf(i, id)->weaponManager();
    ASSERT_NE(wm->CurrentWeaponInfo(), nullptr) << "client " << i;
    EXPECT_EQ(wm->CurrentWeaponInfo()->basicWeaponName, "Pistol") << "client " << i;
    auto slots = combat::WeaponExtersion::SlotsOf(*wm);
    ASSERT_EQ(slots.size(), 2u);
    EXPECT_NE(slots[0], nullptr);
    EXPECT_EQ(slots[1], nullptr);
    // Slot 1 is empty, yet passing null must not match it and count as a change.
    EXPECT_FALSE(combat::WeaponExtersion::ChangeWeapon(*wm, nullptr)) << "no slot holds none";
  }
}

TEST(CastPeers, ALineShotFliesEverywhereAndTheMastersDamageKillsOnEveryClient) {
  RoleWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  match::Role* shooter = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Shooter", 1), {0, 0, 0});
  match::Role* victim = w.Create(2, RoleWorld::Data(RoleWorld::UserId(2), "Victim", 2), {0, 0, 6});
  ASSERT_TRUE(shooter && victim);
  int sid = shooter->view()->viewId(), vid = victim->view()->viewId();
  {
    engine::Context::Scope scope(w.ctx(1));
    match::RoleManager::Of(w.ctx(1)).MakeSelf(shooter);
  }
  w.Step(6);  // past the cool-downs counted from clock time 0
  auto weapon = Arm(w, 1, shooter, "config/pickables/Pistol");
  int shots = 0;
  bool seen[3] = {false, false, false};
  // A try may fire nothing, so there are more tries than shots needed. The loop ends once the
  // victim is gone on client 0.
  for (int tries = 0; tries < 60 && w.RoleOf(0, vid); ++tries) {
    {
      engine::Context::Scope scope(w.ctx(1));
      shooter->caster()->SetCastDir({0, 0, 1});
      // Counts accepted shots only; Shoot returns false when the weapon refuses.
      if (shooter->weaponManager()->Shoot()) ++shots;
    }
    for (int f = 0; f < 24; ++f) {
      w.mw.Step(1);
      // Sampled after each step and latched, since a bullet may be spawned and gone again within
      // one try.
      for (int i = 0; i < 3; ++i) seen[i] = seen[i] || w.ctx(i).Service<engine::Pool>().SpawnedCount("Bullets/Bullet") > 0;
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(seen[i]) << "the cast fired its bullet on client " << i;
  // Three hits leave 10 points and the fourth kills: 4 * 30 = 120. Bullets fly on all three
  // clients, so a count of 4 also shows that a hit is not charged once per client.
  EXPECT_EQ(shots, 4) << "100 hit points at 30 a hit";
  // The loop above watched client 0 alone; the removal may reach the other clients some steps
  // later.
  ASSERT_TRUE(w.Until([&] {
    for (int i = 0; i < 3; ++i)
      if (w.RoleOf(i, vid)) return false;
    return true;
  }));
  for (int i = 0; i < 3; ++i) {
    match::Role* s = w.RoleOf(i, sid);
    ASSERT_NE(s, nullptr) << i;
    EXPECT_EQ(s->KillPlayerCount, 1) << "client " << i;
    ASSERT_NE(s->weaponManager()->LastShootWeaponInfo(), nullptr) << i;
    // Ids are compared because each client holds weapon objects of its own, so pointers would
    // differ.
    EXPECT_EQ(s->weaponManager()->LastShootWeaponInfo()->id, weapon->Info().id) << "RPCShoot reached client " << i;
  }
  // The replays spent energy on the other clients' copies of the shooter too.
  EXPECT_LT(w.RoleOf(0, sid)->weaponManager()->Energy(), 1);
  EXPECT_EQ(w.Errors(0), 0) << w.ctx(0).logger().Last();
}

TEST(CastPeers, ForgedCastsAndShotsFromANonOwnerAreRefused) {
  RoleWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  match::Role* own = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Owner", 1));
  ASSERT_NE(own, nullptr);
  int id = own->view()->viewId();
  w.Step(6);
  // Client 2 sends calls on a view it does not own.
  {
    engine::Context::Scope scope(w.ctx(2));
    auto* v = w.RoleOf(2, id)->view();
    // Others leaves out the sender, so this call goes to clients 0 and 1.
    v->Rpc("RPCCast", engine::room::Target::Others, static_cast<uint8_t>(10), engine::Vector3{0, 0, 1});
    // All includes the sender, so client 2 has to refuse its own call as well. That is why the
    // loop below checks all three clients.
    v->Rpc("RPCShoot", engine::room::Target::All, static_cast<uint8_t>(10));
  }
  w.Step(0.5f);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w.ctx(i).Service<engine::Pool>().SpawnedCount("Bullets/Bullet"), 0) << i;
    EXPECT_EQ(w.RoleOf(i, id)->weaponManager()->LastShootWeaponInfo(), nullptr) << i;
  }
  // The owner's cast of an unknown skill id is dropped on arrival.
  {
    engine::Context::Scope scope(w.ctx(1));
    // Sent by the owner this time, so ownership can't be the reason for dropping it; the id 99 is
    // the one thing wrong.
    own->view()->Rpc("RPCCast", engine::room::Target::Others, static_cast<uint8_t>(99), engine::Vector3{0, 0, 1});
  }
  w.Step(0.5f);
  // Looked up on client 0 because Others doesn't deliver the call to client 1, which sent it.
  EXPECT_FALSE(w.RoleOf(0, id)->caster()->IsCasting());
}

TEST(CastPeers, ABounceBurstStopsWhenItsShooterDies) {
  RoleWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  match::Role* own = w.Create(0, RoleWorld::Data(RoleWorld::UserId(0), "Bouncer", 1));
  ASSERT_NE(own, nullptr);
  w.Step(6);
  Arm(w, 0, own, "config/pickables/Bouncer");
  {
    engine::Context::Scope scope(w.ctx(0));
    own->caster()->SetCastDir({1, 0, 0});
    // One Shoot starts the whole burst; the later bullets leave as time passes, with no further
    // call.
    ASSERT_TRUE(own->weaponManager()->Shoot());
  }
  auto& pool = w.ctx(0).Service<engine::Pool>();
  EXPECT_EQ(pool.SpawnedCount("Bullets/BounceBullet"), 1) << "the first leaves at once";
  w.Step(0.3f);
  EXPECT_EQ(pool.SpawnedCount("Bullets/BounceBullet"), 2);
  {
    engine::Context::Scope scope(w.ctx(0));
    // Far above the role's hit points, so this one call kills it in the middle of the burst.
    own->health()->TakeDamage(nullptr, 1000);
  }
  w.Step(1.0f);
  // An upper bound and not an exact count, because the two bullets already flying may end during
  // this second.
  EXPECT_LE(pool.SpawnedCount("Bullets/BounceBullet"), 2) << "no bullets after the death";
}

}  // namespace
}  // namespace combattest
