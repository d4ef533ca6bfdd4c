#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <random>

#include <btBulletCollisionCommon.h>

#include "engine/physics/trigger_overlap.h"

namespace engine {
namespace {

std::unique_ptr<btCollisionShape> MakeShape(int kind, std::mt19937& rnd) {
  std::uniform_real_distribution<float> size(0.1f, 1.5f);
  switch (kind) {
    case 0: return std::make_unique<btSphereShape>(size(rnd));
    case 1: return std::make_unique<btCapsuleShapeX>(size(rnd), size(rnd));
    case 2: return std::make_unique<btCapsuleShape>(size(rnd), size(rnd));
    case 3: return std::make_unique<btCapsuleShapeZ>(size(rnd), size(rnd));
    default: {
      auto box = std::make_unique<btBoxShape>(btVector3(size(rnd), size(rnd), size(rnd)));
      box->setMargin(0.01f);
      return box;
    }
  }
}

struct Touch : btCollisionWorld::ContactResultCallback {
  float nearest = 1e9f;
  btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper*, int, int, const btCollisionObjectWrapper*,
                           int, int) override {
    nearest = std::min(nearest, cp.getDistance());
    return 0;
  }
};

// Random poses of every pair of the shapes the game uses against Bullet's own narrow phase: the
// same answer to "do they touch" away from the boundary, and the same gap where they nearly do.
TEST(TriggerOverlap, AgreesWithBulletsNarrowPhaseOnEveryShapePair) {
  btDefaultCollisionConfiguration config;
  btCollisionDispatcher dispatcher(&config);
  btDbvtBroadphase broadphase;
  btCollisionWorld world(&dispatcher, &broadphase, &config);
  std::mt19937 rnd(7);
  std::uniform_real_distribution<float> pos(-2.5f, 2.5f), unit(-1, 1);
  int compared = 0, touching = 0, gaps = 0;
  for (int kindA = 0; kindA < 5; ++kindA)
    for (int kindB = 0; kindB < 5; ++kindB) {
      if (kindA == 4 && kindB == 4) continue;  // box against box is left to Bullet
      for (int i = 0; i < 400; ++i) {
        auto sa = MakeShape(kindA, rnd), sb = MakeShape(kindB, rnd);
        btCollisionObject a, b;
        a.setCollisionShape(sa.get());
        b.setCollisionShape(sb.get());
        for (btCollisionObject* o : {&a, &b}) {
          btTransform t;
          t.setOrigin({pos(rnd), pos(rnd), pos(rnd)});
          btQuaternion q(unit(rnd), unit(rnd), unit(rnd), unit(rnd));
          t.setRotation(q.length2() > 1e-3f ? q.normalized() : btQuaternion::getIdentity());
          o->setWorldTransform(t);
        }
        std::optional<float> d = ShapeDistance(a, b);
        ASSERT_TRUE(d.has_value()) << kindA << " " << kindB;
        Touch bt;
        bt.m_closestDistanceThreshold = 0.05f;
        world.contactPairTest(&a, &b, bt);
        if (std::fabs(*d) < 2e-3f) continue;  // at the boundary GJK's tolerance decides
        ++compared;
        const bool bulletTouches = bt.nearest <= 1e-4f;
        touching += bulletTouches;
        EXPECT_EQ(*d <= 1e-4f, bulletTouches) << "shapes " << kindA << "/" << kindB << " #" << i << " distance " << *d
                                               << ", Bullet's nearest point " << bt.nearest;
        // Near the boundary Bullet's points are the closest ones (farther off they need not be).
        if (*d > 0 && bt.nearest < 0.05f) {
          ++gaps;
          EXPECT_NEAR(*d, bt.nearest, 2e-3f) << "shapes " << kindA << "/" << kindB << " #" << i;
        }
      }
    }
  // Both sides of the boundary were tried, and gaps measured.
  EXPECT_GT(touching, compared / 10);
  EXPECT_LT(touching, compared * 9 / 10);
  EXPECT_GT(gaps, 20);
}

// A ball against a box or a ball is measured as a point, and gives to the bit what a segment of no
// length (a capsule without height) gives: inside the box, on its faces, off its edges and
// corners, and against a ball.
TEST(TriggerOverlap, ABallMeasuresAsASegmentOfNoLength) {
  std::mt19937 rnd(11);
  std::uniform_real_distribution<float> pos(-3, 3), unit(-1, 1), size(0.1f, 1.5f);
  for (int i = 0; i < 2000; ++i) {
    const float r = size(rnd);
    btSphereShape ball(r);
    btCapsuleShape point(r, 0);
    btBoxShape box(btVector3(size(rnd), size(rnd), size(rnd)));
    box.setMargin(0.01f);
    btCollisionObject a, p, b;
    a.setCollisionShape(&ball);
    p.setCollisionShape(&point);
    b.setCollisionShape(&box);
    const btVector3 at(pos(rnd), pos(rnd), pos(rnd));
    a.setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
    p.setWorldTransform(btTransform(btQuaternion::getIdentity(), at));
    btQuaternion q(unit(rnd), unit(rnd), unit(rnd), unit(rnd));
    b.setWorldTransform(btTransform(q.length2() > 1e-3f ? q.normalized() : btQuaternion::getIdentity(),
                                    btVector3(pos(rnd), pos(rnd), pos(rnd)) * 0.3f));
    const std::optional<float> d = ShapeDistance(a, b), s = ShapeDistance(p, b);
    ASSERT_TRUE(d && s);
    EXPECT_EQ(std::bit_cast<uint32_t>(*d), std::bit_cast<uint32_t>(*s)) << "#" << i << ": " << *d << " vs " << *s;
    EXPECT_EQ(std::bit_cast<uint32_t>(*ShapeDistance(b, a)), std::bit_cast<uint32_t>(*d)) << "#" << i;
    // The box's place taken by a second ball, then by a point of that ball's radius.
    btSphereShape other(size(rnd));
    btCapsuleShape otherPoint(other.getRadius(), 0);
    b.setCollisionShape(&other);
    const std::optional<float> balls = ShapeDistance(a, b);
    b.setCollisionShape(&otherPoint);
    const std::optional<float> ballPoint = ShapeDistance(a, b);
    ASSERT_TRUE(balls && ballPoint);
    EXPECT_EQ(std::bit_cast<uint32_t>(*balls), std::bit_cast<uint32_t>(*ballPoint)) << "#" << i;
  }
}

TEST(TriggerOverlap, MeasuresTheCoresGrownByTheirRadii) {
  auto at = [](btCollisionObject& o, btCollisionShape& s, btVector3 p, btQuaternion q = btQuaternion::getIdentity()) {
    o.setCollisionShape(&s);
    o.setWorldTransform(btTransform(q, p));
  };
  btSphereShape ball(0.5f);
  btCapsuleShapeZ bullet(0.2f, 0.2f);  // a segment of 0.2 along z, radius 0.2
  btBoxShape wall(btVector3(1, 1, 1));
  wall.setMargin(0.01f);
  btCollisionObject a, b;
  struct Case {
    const char* what;
    btCollisionShape* sa;
    btVector3 pa;
    btQuaternion qa;
    btCollisionShape* sb;
    btVector3 pb;
    float distance;
  };
  const btQuaternion id = btQuaternion::getIdentity();
  const btQuaternion yaw90(btVector3(0, 1, 0), SIMD_HALF_PI);
  const Case cases[] = {
      {"balls apart", &ball, {0, 0, 0}, id, &ball, {3, 0, 0}, 2.0f},
      {"ball inside a ball", &ball, {0, 0, 0}, id, &ball, {0.1f, 0, 0}, -0.9f},
      {"bullet nose-on to a ball", &bullet, {0, 0, 0}, id, &ball, {0, 0, 2}, 2 - 0.1f - 0.2f - 0.5f},
      {"bullet side-on to a ball", &bullet, {0, 0, 0}, id, &ball, {1, 0, 0.05f}, 1 - 0.2f - 0.5f},
      {"bullets crossing", &bullet, {0, 0, 0}, yaw90, &bullet, {0, 0.5f, 0}, 0.5f - 0.4f},
      {"bullet nose-on to a wall", &bullet, {0, 0, -2}, id, &wall, {0, 0, 0}, 2 - 1 - 0.1f - 0.2f},
      {"bullet turned along a wall", &bullet, {1.5f, 0, 0}, yaw90, &wall, {0, 0, 0}, 1.5f - 1 - 0.1f - 0.2f},
      {"bullet in a wall", &bullet, {0.5f, 0, 0}, id, &wall, {0, 0, 0}, -0.2f - 0.01f},
      // Past a corner the box is rounded by its margin.
      {"ball off a corner", &ball, {2, 2, 0}, id, &wall, {0, 0, 0}, std::sqrt(2 * 1.01f * 1.01f) - 0.01f - 0.5f},
  };
  for (const Case& c : cases) {
    at(a, *c.sa, c.pa, c.qa);
    at(b, *c.sb, c.pb);
    std::optional<float> d = ShapeDistance(a, b);
    ASSERT_TRUE(d.has_value()) << c.what;
    EXPECT_NEAR(*d, c.distance, 1e-4f) << c.what;
    EXPECT_NEAR(*ShapeDistance(b, a), c.distance, 1e-4f) << c.what << ", other way round";
  }
  at(a, wall, {0, 0, 0});
  at(b, wall, {1, 0, 0});
  EXPECT_FALSE(ShapeDistance(a, b).has_value());
}

}  // namespace
}  // namespace engine
