#pragma once
// Bullet configs: the base straight bullet (range, flight time, damage, the attribute masks that
// decide damage and explosion, the actions fired at set moments, effects, sound and shake), and
// the missile, bomb and bounce kinds' own fields. A flight time of 0 or less is refused at load:
// the speed would be a division by zero.
#include <string>
#include <vector>

#include "engine/math/vector.h"
#include "foundation/audio/player_sound.h"
#include "foundation/audio/sound_player.h"
#include "foundation/config/config_asset.h"

namespace foundation {
class Entity;
}

namespace combat {

class BulletAction;
class TriggerableEntityActionInfo;

class BulletInfo : public foundation::ConfigAsset {
 public:
  using ConfigFamily = BulletInfo;

  std::string objectTemplate;  // the pooled bullet node
  float range = 12;
  float skillAreaRate = 1;
  float damage = 100;
  float damageToBuilding = 100;
  float flyTime = 1;
  int damageMask = 0;
  int damageAttrMask = 0;
  int explotionMask = -1;
  int explotionAttrMask = 0;
  const BulletAction* bulletActionWhenShoot = nullptr;
  const TriggerableEntityActionInfo* roleActionWhenDoDamage = nullptr;
  const BulletAction* bulletActionWhenDoDamage = nullptr;
  std::string fireEffect;            // particle effect template
  std::string autoDestroyExplosion;  // explosion template at the end of the flight
  foundation::PlayerSound fireSound;
  foundation::SurfaceSound explotionSurfaceSound;  // the hit sound by the surface of what was hit
  float shakeAmount = 0.2f;
  float shakeSpeed = 20;
  float shakeDuration = 0.1f;

  float Speed() const { return range / flyTime; }
  // From the template's capsule collider (0 without one).
  float Radius() const { return radius_; }
  float Height() const { return height_; }

  void Load(const engine::Json& f, foundation::ConfigReader& r) override;

 protected:
  void LoadBullet(const engine::Json& f, foundation::ConfigReader& r);

 private:
  float radius_ = 0;
  float height_ = 0;
};

class MissileBulletInfo : public BulletInfo {
 public:
  float explosionRadius = 0;
  float explosionShakeAmount = 0.2f;
  float explosionShakeSpeed = 20;
  float explosionShakeDuration = 0.1f;
  foundation::PlayerSound explosionSound;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class BombBulletInfo : public BulletInfo {
 public:
  float bombRadius = 2;
  float flyHeight = 2;
  const BulletAction* bulletActionWhenCross = nullptr;
  int crossLayerMask = 0;
  float bombShakeAmount = 0.2f;
  float bombShakeSpeed = 20;
  float bombShakeDuration = 0.1f;
  foundation::PlayerSound explosionSound;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class BounceBulletInfo : public BulletInfo {
 public:
  static constexpr int kMaxPreviewBounces = 4;
  int bounceMask = 0;
  int bounceAttrMask = 16;  // IsBounceable
  std::vector<const BulletAction*> actionsWhenBounce;
  foundation::SurfaceSound bounceSound;  // every bounce, by the surface of the wall

  // The predicted path from `from` toward `to` (same height): the start, up to four bounce
  // points, and the end unless the fourth bounce was reached.
  std::vector<engine::Vector3> CalculateBounceLines(const foundation::Entity* shooter, engine::Vector3 from,
                                                    engine::Vector3 to) const;
  // One reflection: the point the leg continues to after the first wall (to without one).
  engine::Vector3 CalculateBounceLine(const foundation::Entity* shooter, engine::Vector3 from, engine::Vector3 to,
                                      engine::Vector3& hitPosition) const;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// A hook: catches a role of `hookAttrMask` and pulls it toward the shooter, else flies back.
// Pull speeds not above 0 are refused at load (the pull would never end).
class HookBulletInfo : public BulletInfo {
 public:
  int hookAttrMask = 4096;  // CanHook
  float hookRoleSpeed = 20;
  float returnTime = 0.3f;
  float distanceToRoleWhileHookEnd = 1.5f;
  float hookRoleDistance = 0.5f;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// A plunger: pulls a caught role to the shooter's muzzle, pulls the shooter to a sticky surface,
// else flies back.
class PlungleBulletInfo : public BulletInfo {
 public:
  int stickOnAttrMask = 16384;  // CanStickOn
  int hookAttrMask = 4096;      // CanHook
  float pullRoleSpeed = 20;
  bool canHook = true;
  float hookRoleSpeed = 20;
  float returnTime = 0.3f;
  const TriggerableEntityActionInfo* actionWhenStartPull = nullptr;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Registers the bullet config kinds and bullet actions under their data names.
void RegisterBulletKinds(engine::Context& ctx);

}  // namespace combat
