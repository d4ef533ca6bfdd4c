#pragma once
// The bullet kinds on the base bullet: a missile that deals its damage as an area explosion on
// contact or at the end of its flight, a bomb lobbed to a point on the ground that explodes there,
// and a bullet that reflects off bounceable walls along its predicted path.
#include "combat/bullet/bullet.h"
#include "engine/physics/collider.h"

namespace combat {

// The area explosion of missiles and bombs: at most 16 colliders of the damage mask.
class AreaExplodingBullet : public Bullet {
 public:
  static constexpr int kOverlapBuffer = 16;
  bool hasExplosion = false;

  void OnEnable() override;
  void OnExplosion(engine::Node* target) override;
  // Only through the area explosion; contact damage never applies.
  void OnTakeDamage(foundation::Entity* target, bool canBeIgnored) override;
  void OnAutoDestory() override;

 protected:
  virtual float Radius() const = 0;
  virtual const foundation::PlayerSound* ExplosionSound() const = 0;
  virtual void Shake() const = 0;

 private:
  engine::Collider* result1_[kOverlapBuffer] = {};
};

class MissileBullet : public AreaExplodingBullet {
 public:
  const MissileBulletInfo* info = nullptr;
  void Shoot(foundation::Entity* shooter, const BulletInfo& bulletInfo, engine::Vector3 dir) override;

 protected:
  float Radius() const override { return info ? info->explosionRadius : 0; }
  const foundation::PlayerSound* ExplosionSound() const override { return info ? &info->explosionSound : nullptr; }
  void Shake() const override;
};

class BombBullet : public AreaExplodingBullet, public IShootable<BombBulletInfo> {
 public:
  const BombBulletInfo* bombBulletInfo = nullptr;
  engine::Vector3 a, v;
  double shootStartTime = 0;
  engine::Vector3 shootStartPosition;
  bool hasCrossWall = false;

  using Bullet::Shoot;
  // Lands at the shooter's height, range × |dir| beyond the muzzle, after flyTime.
  void Shoot(foundation::Entity* fromGo, const BombBulletInfo& info, engine::Vector3 dir) override;
  void OnEnable() override;
  void Update() override;

 protected:
  float Radius() const override { return bombBulletInfo ? bombBulletInfo->bombRadius : 0; }
  const foundation::PlayerSound* ExplosionSound() const override {
    return bombBulletInfo ? &bombBulletInfo->explosionSound : nullptr;
  }
  void Shake() const override;
};

// Keeps the bomb's shadow on the ground under it.
class BombBulletShadow : public engine::Component {
 public:
  void Update() override;
};

class BounceBullet : public Bullet, public IShootable<BounceBulletInfo> {
 public:
  const BounceBulletInfo* bounceBulletInfo = nullptr;
  engine::Vector3 bounceFrom, bounceTo;
  int bounceCount = 0;

  using Bullet::Shoot;
  void Shoot(foundation::Entity* shooter, const BounceBulletInfo& info, engine::Vector3 dir) override;
  void OnEnable() override;
  void OnTriggerEnter(engine::Collider& other) override;
};

}  // namespace combat
