// Hooks and plungers on the whole-match harness: every client flies its own copy of the shot
// (as a replayed cast does), and the master's pull moves the caught role, or the shooter, on
// every client.
#include <gtest/gtest.h>

#include "combat/bullet/hook_bullets.h"
#include "combat/shoot/shoot_actions.h"
#include "engine/nav/navigation_world.h"
#include "engine/pool/pool.h"
#include "engine/render/renderers.h"
#include "foundation/helpers/helper.h"
#include "match/role/role_movement.h"
#include "tests/match/role_world.h"

namespace combattest {
namespace {

using engine::Vector3;
using matchtest::RoleWorld;

float Flat(Vector3 a, Vector3 b) { return foundation::Helper::DistanceFlat(a, b); }

// Builds a bullet config of type Info and a line shot that fires it, both in this client's assets.
// The assets own them, so the returned pointer and the shot's bulletInfo stay usable after the
// call. The JSON is taken by value, so setting "kind" leaves the caller's copy alone.
template <class Info>
const combat::LineShootActionInfo* HookShot(engine::Context& ctx, const char* kind, engine::Json bullet) {
  auto& assets = ctx.Service<foundation::ConfigAssets>();
  auto info = std::make_unique<Info>();
  Info& b = assets.Add(std::string("test/") + kind, std::move(info));
  bullet["kind"] = kind;
  assets.LoadFrom(b, bullet, std::string("test/") + kind);
  auto shot = std::make_unique<combat::LineShootActionInfo>();
  shot->bulletInfo = &b;
  // The muzzle is 1 ahead of the shooter: a shooter at z 5 firing toward +z releases the bullet at
  // z 6.
  shot->offset = {0, 0.3f, 1};
  return &assets.Add(std::string("test/shot/") + kind, std::move(shot));
}

// Three clients, with the shooter owned by client 1 and the enemy by client 2. The two pointers
// are the owners' copies; use sid and eid with RoleOf to reach the copy on another client.
struct HookWorld {
  RoleWorld w{3};
  match::Role* shooter = nullptr;
  match::Role* enemy = nullptr;
  int sid = 0, eid = 0;
  // The field is built on all clients before the roles are created, so they appear on ground that
  // is already there. The closing step gives the copies time to arrive, as FireEverywhere uses the
  // shooter's copy on each client. On false the members may be unset, so callers assert the
  // result.
  bool Start(Vector3 enemyAt) {
    if (!w.JoinAll()) return false;
    for (int i = 0; i < 3; ++i) matchtest::BuildOpenField(w.ctx(i), 30);
    shooter = w.Create(1, RoleWorld::Data(RoleWorld::UserId(1), "Hooker", 1), {5, 0, 5});
    enemy = w.Create(2, RoleWorld::Data(RoleWorld::UserId(2), "Prey", 2), enemyAt);
    if (!shooter || !enemy) return false;
    sid = shooter->view()->viewId();
    eid = enemy->view()->viewId();
    w.Step(1);
    return true;
  }
  // Every client fires the shot from its copy of the shooter toward +z.
  template <class Info>
  void FireEverywhere(const char* kind, const engine::Json& bullet) {
    // The shot is triggered directly on each copy, without a weapon or a cast call over the
    // network. Cool-downs and energy therefore play no part, and all clients fire before the next
    // step.
    for (int i = 0; i < 3; ++i) {
      engine::Context::Scope scope(w.ctx(i));
      const auto* shot = HookShot<Info>(w.ctx(i), kind, bullet);
      match::Role* s = w.RoleOf(i, sid);
      s->caster()->SetCastDir({0, 0, 1});
      shot->Trigger(s->entity(), {});
    }
  }
  int Spawned(int i, const char* templ) { return w.ctx(i).Service<engine::Pool>().SpawnedCount(templ); }
};

// Shared by the hook and plunger tests. A test that needs other values changes its own copy.
const engine::Json kHook = {{"objectTemplate", "Bullets/HookBullet"},
                            {"range", 14},
                            {"flyTime", 1},
                            {"damage", 10},
                            {"damageAttrMask", 1},
                            {"explotionMask", {"Default", "Role"}},
                            {"explotionAttrMask", 1},
                            {"hookAttrMask", 1}};

TEST(HookPeers, AHookPullsACaughtEnemyToTheShooterOnEveryClient) {
  HookWorld h;
  ASSERT_TRUE(h.Start({5, 0, 15}));
  h.FireEverywhere<combat::HookBulletInfo>("HookBullet", kHook);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.Spawned(i, "Bullets/HookBullet"), 1) << i;
  // The hook needs about 9 / 14 s to reach the enemy; the pull of 10 units at 20 lasts 0.5 s.
  bool caught[3] = {false, false, false};
  bool lineDrawn = false;
  // The state is read after each step and latched, because HookRole lasts only for the pull and
  // would be over by the end of the loop.
  for (int f = 0; f < 150; ++f) {
    h.w.mw.Step(1);
    for (int i = 0; i < 3; ++i)
      for (engine::Node* root : h.w.ctx(i).scenes().activeScene()->GetRootNodes())
        if (auto* b = root->GetComponent<combat::HookBullet>(); b && root->activeInHierarchy()) {
          caught[i] = caught[i] || b->state == combat::HookBullet::State::HookRole;
          if (auto* line = b->lineRenderer.get(); line && line->positionCount() == 2)
            lineDrawn = lineDrawn || line->positions()[0].y == line->positions()[1].y;
        }
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(caught[i]) << "client " << i << " caught the enemy";
    EXPECT_EQ(h.Spawned(i, "Bullets/HookBullet"), 0) << "despawned after the pull on client " << i;
    match::Role* e = h.w.RoleOf(i, h.eid);
    ASSERT_NE(e, nullptr);
    // Both positions come from the same client, so the check is about what that client shows and
    // not about agreement with another one.
    EXPECT_NEAR(Flat(e->node().position(), h.w.RoleOf(i, h.sid)->node().position()), 1.5f, 0.3f)
        << "pulled to 1.5 in front of the shooter on client " << i;
  }
  EXPECT_TRUE(lineDrawn) << "a flat line from the muzzle to the tip";
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.w.Errors(i), 0) << h.w.ctx(i).logger().Last();
}

TEST(HookPeers, AHookThatCatchesNothingGlidesBackAndEnds) {
  HookWorld h;
  ASSERT_TRUE(h.Start({25, 0, 25}));  // out of the way
  h.FireEverywhere<combat::HookBulletInfo>("HookBullet", kHook);
  // The way out takes the flyTime of 1 s, so at 0.95 s the hook is still flying outward.
  h.w.Step(0.95f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.Spawned(i, "Bullets/HookBullet"), 1) << i;
  // At 1.15 s the range is used up, yet the hook still exists: it must glide back before it
  // despawns.
  h.w.Step(0.2f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.Spawned(i, "Bullets/HookBullet"), 1) << "returning on " << i;
  // By 1.45 s it has to be gone, so the way back may take at most 0.45 s, quicker than the way
  // out.
  h.w.Step(0.3f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.Spawned(i, "Bullets/HookBullet"), 0) << "ended on " << i;
  EXPECT_LT(Flat(h.w.RoleOf(0, h.eid)->node().position(), {25, 0, 25}), 0.05f) << "nobody pulled";
}

TEST(HookPeers, APlungerOnAStickyWallPullsItsShooterThereOnEveryClient) {
  HookWorld h;
  ASSERT_TRUE(h.Start({25, 0, 25}));
  int fired = 0;
  for (int i = 0; i < 3; ++i) {
    engine::Context::Scope scope(h.w.ctx(i));
    // The wall isn't a networked object, so it is built separately on each client. Its near face
    // is at z 13.5, 7.5 units from the muzzle, which takes about 0.54 s at 14 units a second.
    engine::Node* wall = h.w.ctx(i).CreateNode("StickyWall");
    wall->SetPosition({5, 1, 14});
    wall->AddComponent<engine::BoxCollider>().SetSize({4, 2, 1});
    auto& e = wall->AddComponent<foundation::Entity>();
    // The two bits meet different masks of the plunger below: 2 is in its explotionAttrMask and
    // 16384 in its damageAttrMask. Change the bits and the masks together.
    e.AttrMask = 16384 | 2;
    e.TeamId = 100;
  }
  engine::Json plunger = kHook;
  plunger["objectTemplate"] = "Bullets/PlungleBullet";
  plunger["explotionAttrMask"] = 1 | 2;
  plunger["damageAttrMask"] = 1 | 16384;
  h.FireEverywhere<combat::PlungleBulletInfo>("PlungleBullet", plunger);
  (void)fired;
  // PullRole is a passing state too, so it is latched per client like the hook's.
  bool pulling[3] = {false, false, false};
  for (int f = 0; f < 120; ++f) {
    h.w.mw.Step(1);
    for (int i = 0; i < 3; ++i)
      for (engine::Node* root : h.w.ctx(i).scenes().activeScene()->GetRootNodes())
        if (auto* b = root->GetComponent<combat::PlungleBullet>(); b && root->activeInHierarchy())
          pulling[i] = pulling[i] || b->state == combat::PlungleBullet::State::PullRole;
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(pulling[i]) << "stuck on client " << i;
    EXPECT_EQ(h.Spawned(i, "Bullets/PlungleBullet"), 0) << i;
    // The shooter starts at z 5 and the wall's face is at 13.5, so passing 11 means it covered
    // more than 6 units toward the wall.
    EXPECT_GT(h.w.RoleOf(i, h.sid)->node().position().z, 11) << "the shooter flew to the wall on client " << i;
  }
}

TEST(HookPeers, APlungerPullsACaughtRoleToTheMuzzleAndCatchesNoSecondOne) {
  HookWorld h;
  ASSERT_TRUE(h.Start({5, 0, 13}));
  // Stands 1.2 behind the enemy on the same line and within range, so a plunger that kept catching
  // after the first role would take this one too.
  match::Role* second = h.w.Create(0, RoleWorld::Data(900, "Behind", 3, true), {5, 0, 14.2f});
  ASSERT_NE(second, nullptr);
  int secondId = second->view()->viewId();
  // Lets the copies of the second role arrive, since the checks look it up on all clients.
  h.w.Step(0.5f);
  engine::Json plunger = kHook;
  plunger["objectTemplate"] = "Bullets/PlungleBullet";
  h.FireEverywhere<combat::PlungleBulletInfo>("PlungleBullet", plunger);
  // Enough for both parts: the 7 units to the enemy take 0.5 s, and the pull back follows.
  h.w.Step(2);
  for (int i = 0; i < 3; ++i) {
    Vector3 shooter = h.w.RoleOf(i, h.sid)->node().position();
    EXPECT_LT(Flat(h.w.RoleOf(i, h.eid)->node().position(), shooter), 1.5f) << "pulled to the muzzle on client " << i;
    // The second role must stay where it was created, within 0.05, on each client's copy.
    EXPECT_LT(Flat(h.w.RoleOf(i, secondId)->node().position(), {5, 0, 14.2f}), 0.05f) << "not caught on client " << i;
    EXPECT_EQ(h.Spawned(i, "Bullets/PlungleBullet"), 0) << i;
  }
}

TEST(HookBullets, PullSpeedsNotAboveZeroAreRefusedAtLoad) {
  HookWorld h;
  ASSERT_TRUE(h.w.JoinAll());
  engine::Context::Scope scope(h.w.ctx(0));
  auto& assets = h.w.ctx(0).Service<foundation::ConfigAssets>();
  // Joining may have logged errors already, so the check counts from here.
  int errors = h.w.Errors(0);
  auto& hook = assets.Add("test/BadHook", std::make_unique<combat::HookBulletInfo>());
  assets.LoadFrom(hook, {{"hookRoleSpeed", 0}}, "test/BadHook");
  auto& plunger = assets.Add("test/BadPlunger", std::make_unique<combat::PlungleBulletInfo>());
  // Covers a negative speed as well as zero, and two bad fields in one config.
  assets.LoadFrom(plunger, {{"pullRoleSpeed", -3}, {"hookRoleSpeed", 0}}, "test/BadPlunger");
  // A refused speed leaves the field at its default of 20 instead of the loaded value.
  EXPECT_FLOAT_EQ(hook.hookRoleSpeed, 20);
  EXPECT_FLOAT_EQ(plunger.pullRoleSpeed, 20);
  EXPECT_FLOAT_EQ(plunger.hookRoleSpeed, 20);
  // One error per refused field: one from the hook and two from the plunger.
  EXPECT_EQ(h.w.Errors(0), errors + 3);
}

}  // namespace
}  // namespace combattest
