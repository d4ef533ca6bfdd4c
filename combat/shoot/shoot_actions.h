#pragma once
// Shoot steps: instant skill steps that fire pooled bullets from the muzzle along the owner's
// cast direction (a straight bullet, a fan, a lobbed bomb, a timed burst of bouncing bullets),
// report the skill's ranges and draw its aim area while the player aims.
#include <any>

#include "combat/bullet/bullet_info.h"
#include "combat/skill/entity_action.h"
#include "engine/math/quaternion.h"
#include "engine/math/vector.h"
#include "foundation/config/config_asset.h"

namespace engine {
class Node;
}

namespace combat {

class ShootActionBaseInfo : public TriggerableEntityActionInfo, public ISkillAreaDrawable, public ISkillRangeable {
 public:
  // The muzzle in the shooter's own frame (x right, y up, z forward).
  engine::Vector3 offset{0, 1.9f, 1.3f};
  virtual const combat::BulletInfo* BulletInfo() const = 0;

  void BeginDrawArea(const Skill&, SkillAreaRender&) const override {}
  void EndDrawArea(const Skill&, SkillAreaRender&) const override {}
  engine::Vector3 CastOffset() const override { return offset; }
  float Range() const override;
  float AffectRange() const override;

 protected:
  void LoadOffset(const engine::Json& f, foundation::ConfigReader& r) { r.Read(f, "offset", offset); }
  // The owner's cast direction (zero, logged, without a caster).
  static engine::Vector3 CastDirOf(const foundation::Entity& owner);
  // Turns the owner to the direction on the ground (a zero direction leaves it as it is).
  static void TurnTo(engine::Node& owner, engine::Vector3 dir);
  // Spawns the bullet template at the muzzle with rotation r; none without a template.
  engine::Node* SpawnAt(engine::Node& owner, engine::Quaternion r) const;
};

template <class T>
class ShootActionInfo : public ShootActionBaseInfo {
 public:
  const T* bulletInfo = nullptr;
  const combat::BulletInfo* BulletInfo() const override { return bulletInfo; }

  // The aim segment of a straight shot from `shootFrom` along `dir`.
  void CalculateFromAndTo(engine::Vector3 shootFrom, engine::Vector3 dir, engine::Vector3& from,
                          engine::Vector3& to) const {
    engine::Quaternion q = engine::Quaternion::LookRotation(dir);
    from = shootFrom + q * offset;
    to = shootFrom + dir.normalized() * (bulletInfo ? bulletInfo->range : 0) + q * offset;
  }
  void Load(const engine::Json& f, foundation::ConfigReader& r) override {
    LoadOffset(f, r);
    r.ReadAsset(f, "bulletInfo", bulletInfo);
  }
};

class LineShootActionInfo : public ShootActionInfo<combat::BulletInfo> {
 public:
  static constexpr int kRaycastBuffer = 10;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void DrawArea(const Skill& skill, SkillAreaRender& render, engine::Vector3 dir) const override;
  float AffectRange() const override;
  // Where a straight shot from `obj` would first explode; Helper::InValidPos when nothing is in
  // the way.
  engine::Vector3 CalSkillLineEndPos(const engine::Node* obj, engine::Vector3 from, engine::Vector3 to) const;
};

class FanShootActionInfo : public ShootActionInfo<combat::BulletInfo> {
 public:
  float angle = 0;
  float bulletCount = 0;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void DrawArea(const Skill& skill, SkillAreaRender& render, engine::Vector3 dir) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class BombShootActionInfo : public ShootActionInfo<BombBulletInfo> {
 public:
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void DrawArea(const Skill& skill, SkillAreaRender& render, engine::Vector3 dir) const override;
  float AffectRange() const override;
};

class BounceShootActionInfo : public ShootActionInfo<BounceBulletInfo> {
 public:
  float interval = 0.2f;
  int bulletCount = 6;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void DrawArea(const Skill& skill, SkillAreaRender& render, engine::Vector3 dir) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Registers the step kinds of skills (timed steps and shoot steps) under their data names.
void RegisterActionKinds(engine::Context& ctx);

}  // namespace combat
