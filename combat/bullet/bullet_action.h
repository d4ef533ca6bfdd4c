#pragma once
// Config assets that change a flying bullet at set moments (fired, damage done, wall crossed,
// first bounce), and the conditions over a bullet that gate them.
#include <vector>

#include "engine/math/shapes.h"
#include "engine/math/vector.h"
#include "foundation/config/config_asset.h"

namespace combat {

class Bullet;
class TriggerableEntityActionInfo;

class BulletAction : public foundation::ConfigAsset {
 public:
  using ConfigFamily = BulletAction;
  virtual void Trigger(Bullet& bullet) const = 0;
  void Load(const engine::Json&, foundation::ConfigReader&) override {}
};

template <class T>
class Condition : public foundation::ConfigAsset {
 public:
  using ConfigFamily = Condition<T>;
  virtual bool Ok(const T& component) const = 0;
  void Load(const engine::Json&, foundation::ConfigReader&) override {}
};
using BulletCondition = Condition<Bullet>;

// Runs `action` only when `condition` holds; without either (a data error) nothing.
class BulletConditionAction : public BulletAction {
 public:
  const BulletCondition* condition = nullptr;
  const BulletAction* action = nullptr;
  void Trigger(Bullet& bullet) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class ChangeBulletAttrAction : public BulletAction {
 public:
  std::vector<const TriggerableEntityActionInfo*> actions;
  bool needChangeDamage = false;
  float damage = 0;
  float damageToBuilding = 0;
  bool needChangeScale = false;
  engine::Vector3 scale{1, 1, 1};
  bool needChangeColor = false;
  engine::Color color{1, 1, 1, 1};
  bool needChangeSpeed = false;
  float deltaSpeed = 1;
  bool showTrail = false;
  engine::Color tailStartColor{1, 1, 1, 1};
  engine::Color tailEndColor{1, 1, 1, 0};
  void Trigger(Bullet& bullet) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class IncreaseBulletFlyTime : public BulletAction {
 public:
  float time = 0.2f;
  void Trigger(Bullet& bullet) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// A sphere of `radius` around the shooter overlaps another collider of the mask.
class BulletOwnerIsColliderByOther : public BulletCondition {
 public:
  int layerMask = 0;
  float radius = 1;
  bool Ok(const Bullet& bullet) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// The shooter lives and has every listed state bit (false without a role state).
class ShooterIsInStates : public BulletCondition {
 public:
  std::vector<int> states;  // RoleState.Type values
  bool Ok(const Bullet& bullet) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

}  // namespace combat
