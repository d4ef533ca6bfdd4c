// Missile, bomb and bounce bullets on one client: one explosion hurts an entity once, a bomb
// fires its wall action once per flight, a bounce bullet follows the path its preview draws.
#include <gtest/gtest.h>

#include "combat/bullet/bullet_action.h"
#include "combat/bullet/bullet_kinds.h"
#include "engine/audio/audio.h"
#include "engine/audio/recording.h"
#include "tests/combat/combat_fixture.h"

namespace combattest {
namespace {

using engine::Vector3;

// Trigger is const in the interface, so what it records must be mutable. The position is copied at
// the moment of the call, because the bomb flies on and its node is back in the pool by the time
// the test looks.
class CountBulletAction : public combat::BulletAction {
 public:
  mutable int triggers = 0;
  mutable Vector3 at;
  void Trigger(combat::Bullet& b) const override {
    ++triggers;
    at = b.node().position();
  }
};

// The layer stays as CreateNode leaves it, and the bomb test's crossLayerMask relies on that by
// naming Default. Team 100 differs from the shooter's team 1 and the targets' team 2. The caller
// picks attr to suit its bullet: 2 for the bomb, 16 for the bounce bullet.
engine::Node* Wall(Combat& c, Vector3 at, Vector3 size, int attr) {
  engine::Node* wall = c.ctx.CreateNode("Wall");
  wall->SetPosition(at);
  wall->AddComponent<engine::BoxCollider>().SetSize(size);
  auto& e = wall->AddComponent<foundation::Entity>();
  e.AttrMask = attr;
  e.TeamId = 100;
  e.SurfaceType = foundation::SurfaceType::Hard;
  return wall;
}

// Call it before the shot, since the backend can count only the sounds that start once it has been
// added.
engine::RecordingBackend& Record(Combat& c) {
  return c.ctx.Service<engine::AudioSystem>().AddBackend<engine::RecordingBackend>();
}
int Started(const engine::RecordingBackend& rec, const char* path) {
  return rec.Count(engine::AudioRecord::Kind::Started, path);
}

// Register this before loading a config whose objectTemplate names it. The load compares the
// config's kind with the bullet component found in the template.
void AddMissileTemplate(Combat& c) {
  c.ctx.templates().Add("Bullets/Missile", engine::Json::parse(R"({
    "name": "Missile", "layer": "Bullet",
    "components": [ { "type": "Entity" }, { "type": "MissileBullet" },
      { "type": "CapsuleCollider", "radius": 0.2, "height": 0.6, "direction": 2, "isTrigger": true },
      { "type": "Rigidbody" } ] })"));
}

TEST(MissileBullets, AnExplosionHurtsARoleWithTwoCollidersOnce) {
  Combat c;
  AddMissileTemplate(c);
  // From z 0.5 the target at z 3 lies well inside the range of 6, so the missile explodes on touch
  // and not at the end of its flight.
  auto* info = c.Inline<combat::MissileBulletInfo>(
      "test/Missile", {{"objectTemplate", "Bullets/Missile"}, {"range", 6}, {"flyTime", 0.5}, {"damage", 40},
                       {"damageMask", {"Role"}}, {"damageAttrMask", 1}, {"explotionAttrMask", 1}, {"explosionRadius", 2},
                       {"explotionSurfaceSound", engine::Json::parse(R"([{"surfaceType": 0, "sound":
                           {"sound1PPath": "event:/SFX/Hit_Soft", "sound3PPath": "event:/SFX/Hit_Soft"}}])")}});
  engine::RecordingBackend& rec = Record(c);
  engine::Node* shooter = c.Shooter({0, 0, 0}, 1);
  Target* two = c.MakeTarget({0, 0.3f, 3}, 2, 1);
  // The box shares the sphere's centre, so the explosion finds this one role through two
  // colliders.
  two->node().AddComponent<engine::BoxCollider>().SetSize({1, 1, 1});  // a second collider of the role
  // Off the line of flight: its sphere ends at x 0.7 and the missile's radius is 0.2, so the
  // missile passes without touching it. It still lies within the explosion radius of 2, so its
  // damage can come from the explosion alone.
  Target* beside = c.MakeTarget({1.2f, 0.3f, 3.5f}, 2, 1);
  c.Run(0.05f);
  engine::Node* n =
      c.ctx.Service<engine::Pool>().Spawn("Bullets/Missile", {0, 0.3f, 0.5f}, engine::Quaternion::LookRotation({0, 0, 1}));
  // The direction is left at zero, so the missile's heading comes from the rotation it was spawned
  // with.
  n->GetComponent<combat::Bullet>()->Shoot(shooter->GetComponent<foundation::Entity>(), *info, {});
  c.Run(0.6f);
  // Comparing the whole list checks amount and number together: a second hit would give {40, 40}.
  EXPECT_EQ(two->taken, std::vector<float>{40}) << "once, though both its colliders lie in the sphere";
  EXPECT_EQ(beside->taken, std::vector<float>{40});
  // The touched role's surface, then one per collider in the sphere: two of it and one beside.
  EXPECT_EQ(Started(rec, "event:/SFX/Hit_Soft"), 4);
}

TEST(MissileBullets, AMissileTemplateWithAConfigOfAnotherKindIsRefusedAtLoad) {
  Combat c;
  AddMissileTemplate(c);
  // Errors are compared with this starting count, so anything logged during set-up doesn't matter.
  int errors = c.ctx.logger().Count(engine::LogType::Error);
  auto* plain = c.Inline<combat::BulletInfo>("test/NotAMissile", {{"objectTemplate", "Bullets/Missile"}});
  EXPECT_TRUE(plain->objectTemplate.empty()) << "nothing is fired";
  EXPECT_EQ(c.ctx.logger().Count(engine::LogType::Error), errors + 1);
  // The same template with the matching config kind loads without a new error, which shows that
  // the mismatch was refused and not the template.
  auto* right = c.Inline<combat::MissileBulletInfo>("test/AMissile", {{"objectTemplate", "Bullets/Missile"}});
  EXPECT_EQ(right->objectTemplate, "Bullets/Missile");
  EXPECT_EQ(c.ctx.logger().Count(engine::LogType::Error), errors + 1);
}

TEST(BombBullets, ABombFiresItsWallActionOnceAcrossTwoWallsAndExplodesBeyond) {
  Combat c;
  auto& assets = c.ctx.Service<foundation::ConfigAssets>();
  // Added and loaded by hand because Inline returns a const config, and the test still has to set
  // bulletActionWhenCross on it.
  auto& bomb = assets.Add("test/WallBomb", std::make_unique<combat::BombBulletInfo>());
  assets.LoadFrom(bomb,
                  {{"objectTemplate", "Bullets/BombBullet"}, {"range", 12}, {"flyTime", 1}, {"flyHeight", 3}, {"damage", 60},
                   {"damageMask", {"Role"}}, {"damageAttrMask", 1}, {"bombRadius", 2}, {"crossLayerMask", {"Default"}}},
                  "test/WallBomb");
  CountBulletAction cross;
  bomb.bulletActionWhenCross = &cross;
  engine::Node* shooter = c.Shooter({0, 0, 0}, 1);
  Wall(c, {0, 1, 4}, {6, 2, 0.5f}, 2);
  Wall(c, {0, 1, 8}, {6, 2, 0.5f}, 2);
  // The landing point: a start at z 0.5 plus the range of 12 gives 12.5.
  Target* behind = c.MakeTarget({0, 0, 12.5f}, 2, 1);
  c.Run(0.05f);
  // The second flight shows that the once-per-flight mark is cleared between shots: the total must
  // go from 1 to 2.
  for (int flight = 1; flight <= 2; ++flight) {
    engine::Node* n = c.ctx.Service<engine::Pool>().Spawn("Bullets/BombBullet", {0, 1.9f, 0.5f}, engine::Quaternion::identity());
    auto* b = n->GetComponent<combat::BombBullet>();
    b->Shoot(shooter->GetComponent<foundation::Entity>(), bomb, {0, 0, 1});
    float top = 0;
    // 66 frames are 1.1 s, a little more than the flyTime of 1, so the bomb has landed and
    // despawned before the checks.
    for (int f = 0; f < 66; ++f) {
      c.ctx.Step(1.0f / 60);
      // Height is sampled only while the bomb is active, because a pooled node's position says
      // nothing about the flight.
      if (n->activeInHierarchy()) top = std::max(top, n->position().y);
    }
    EXPECT_EQ(cross.triggers, flight) << "once per flight, over the first wall";
    // The near face of the first wall is at 4 - 0.25 = 3.75. The tolerance of 1 leaves out the
    // second wall, whose near face is at 7.75.
    EXPECT_NEAR(cross.at.z, 3.75f, 1.0f);
    // The peak is a world height, not a rise above the start: adding 3 to the start at 1.9 would
    // give 4.9.
    EXPECT_NEAR(top, 3, 0.1f) << "the lob peaks at its fly height";
    EXPECT_EQ(behind->taken.size(), static_cast<size_t>(flight)) << "it lands beyond both walls";
    EXPECT_EQ(c.Spawned("Bullets/BombBullet"), 0);
  }
  // Taken from the pool again but not yet shot, a bomb keeps nothing of its last flight.
  engine::Node* again = c.ctx.Service<engine::Pool>().Spawn("Bullets/BombBullet", {0, 1.9f, 0.5f}, engine::Quaternion::identity());
  auto* b = again->GetComponent<combat::BombBullet>();
  EXPECT_EQ(b->bombBulletInfo, nullptr);
  // Twelve frames without a Shoot, enough for a leftover lob to move the node.
  c.Run(0.2f);
  EXPECT_EQ(again->position(), Vector3(0, 1.9f, 0.5f)) << "no lob of the last flight";
}

TEST(BounceBullets, TheBulletFollowsThePathItsPreviewDraws) {
  Combat c;
  const auto* info = c.Asset<combat::BounceBulletInfo>("config/bullets/BounceBall");
  ASSERT_NE(info, nullptr);
  // A corridor of two parallel walls along z.
  Wall(c, {-2.5f, 0.3f, 5}, {1, 2, 30}, 16);
  // The inner faces are at x -2 and 2, so a bullet leaving the middle at 45 degrees crosses from
  // side to side as it moves along z.
  Wall(c, {2.5f, 0.3f, 5}, {1, 2, 30}, 16);
  c.Run(0.05f);
  Vector3 from{0, 0.3f, 0};
  Vector3 dir = Vector3{1, 0, 1}.normalized();
  // The preview takes an end point, not a length, so the full range is laid out along the first
  // direction. path[0] is the start and path[1] the first bounce.
  auto path = info->CalculateBounceLines(nullptr, from, from + dir * info->range);
  ASSERT_GE(path.size(), 4u) << "a zig-zag";
  ASSERT_LE(path.size(), 5u);

  engine::Node* shooter = c.Shooter({0, 0, -3}, 1);
  engine::RecordingBackend& rec = Record(c);
  engine::Node* n = c.ctx.Service<engine::Pool>().Spawn(info->objectTemplate, from, engine::Quaternion::LookRotation(dir));
  auto* b = n->GetComponent<combat::BounceBullet>();
  b->Shoot(shooter->GetComponent<foundation::Entity>(), *info, {});
  std::vector<Vector3> bounces;
  int seen = 0;
  for (int f = 0; f < 60 && n->activeInHierarchy(); ++f) {
    c.ctx.Step(1.0f / 60);
    // bounceFrom holds just the latest bounce, so it is copied in the frame in which the count
    // rises.
    if (b->bounceCount > seen) {
      seen = b->bounceCount;
      bounces.push_back(b->bounceFrom);
    }
  }
  ASSERT_GE(bounces.size(), 2u);
  // Bounce i is compared with path[i + 1], because the path begins with the start point. The
  // second condition stops the loop before it reads past the end of the path.
  for (size_t i = 0; i < bounces.size() && i + 1 < path.size(); ++i) {
    EXPECT_NEAR(bounces[i].x, path[i + 1].x, 0.05f) << "bounce " << i;
    EXPECT_NEAR(bounces[i].z, path[i + 1].z, 0.05f) << "bounce " << i;
  }
  EXPECT_EQ(Started(rec, "event:/SFX/Hit_Hard"), b->bounceCount) << "every bounce sounds the wall's surface";
  // Back in the pool and out again: nothing of this flight is left.
  c.Run(1);
  engine::Node* again = c.ctx.Service<engine::Pool>().Spawn(info->objectTemplate, from, engine::Quaternion::identity());
  auto* b2 = again->GetComponent<combat::BounceBullet>();
  EXPECT_EQ(b2->bounceBulletInfo, nullptr);
  EXPECT_EQ(b2->bounceCount, 0);
}

}  // namespace
}  // namespace combattest
