#pragma once
// A turret: picks the nearest valid and visible target inside its range volume, turns its head to
// it and fires a bullet every shootInterval, spinning while idle. Every client runs it from the
// same contacts; the bullets' hits and damage are decided as every bullet's are.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/quaternion.h"
#include "engine/math/vector.h"
#include "foundation/config/config_asset.h"

namespace engine {
class Collider;
}
namespace foundation {
class Entity;
}
namespace combat {
class BulletInfo;
}

namespace world {

class SceneObjectBase;
class SceneObjectVisibility;

class TowerInfo : public foundation::ConfigAsset {
 public:
  int targetAttrMask = 0;
  const combat::BulletInfo* bullet = nullptr;
  float shootInterval = 0;
  engine::Vector3 shootOffset;  // muzzle, in the aim frame
  float rotatoSpeed = 0;        // idle spin, degrees per second
  float visibleTimeWhenShoot = 1;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class Tower : public engine::Component {
 public:
  const TowerInfo* towerInfo = nullptr;
  engine::Ref<SceneObjectBase> sceneObjectBase;  // found above when not given
  engine::Ref<engine::Node> head;
  engine::Ref<SceneObjectVisibility> sceneObjectVisible;
  engine::Ref<foundation::Entity> currentTarget;
  double nextShootTime = 0;

  foundation::Entity* Entity() const;
  // The builder, or the map registry's entity for a map-placed turret.
  foundation::Entity* Creator() const;
  size_t TargetCount() const { return targets_.size(); }
  // Signed degrees about up from world forward to the flat direction toward `point`, + toward +x.
  float AimAngle(engine::Vector3 point) const;

  void Awake() override;
  void OnEnable() override;
  void Update() override;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  // Data: "info" (a TowerInfo), "sceneObjectBase", "head" (node), "sceneObjectVisible".
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  bool IsValid(const foundation::Entity* e) const;
  bool IsVisible(const foundation::Entity* e) const;
  foundation::Entity* ChooseTarget();
  void TurnHead(engine::Vector3 point);
  void Shoot(foundation::Entity& target);
  std::vector<engine::Ref<foundation::Entity>> targets_;
  // The idle spin's turn for the angle it was made from: a steady frame reuses it.
  float spinAngle_ = 0;
  engine::Quaternion spinTurn_ = engine::Quaternion::identity();
  bool spinKnown_ = false;
};

}  // namespace world
