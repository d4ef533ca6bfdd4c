#pragma once
// The pooled bullet: taken from the pool at the muzzle turned along the firing direction, it flies
// straight at range / flyTime, tests each trigger contact against the touched entity's attribute
// masks (damage through the entity rules, explosion), and goes back to the pool at the end of its
// flight ("OnAutoDestory") or when it explodes on contact. Bullets are not synchronised: every
// client flies the bullets of every replayed cast itself.
#include <string>

#include "combat/bullet/bullet_info.h"
#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "engine/physics/collider.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_interfaces.h"

namespace combat {

class ChangeBulletAttrAction;

// What shoot steps and towers fire a pooled bullet node through.
template <class T>
class IShootable {
 public:
  virtual ~IShootable() = default;
  virtual void Shoot(foundation::Entity* shooter, const T& bulletInfo, engine::Vector3 dir) = 0;
};

class Bullet : public engine::Component, public foundation::IDamageable, public IShootable<BulletInfo> {
 public:
  static constexpr const char* kAutoDestroy = "OnAutoDestory";

  engine::Ref<foundation::Entity> entity;
  engine::Ref<engine::Node> trail;  // data: "trail", a child path
  std::string explosion;            // effect template at every explosion
  const BulletInfo* bulletInfo = nullptr;

  bool AutoDestroyWhileShoot = true;
  bool AutoDestroyWhileExplotion = true;
  foundation::Entity* Shooter() const { return shooter_.get(); }
  // The node of the bullet entity's root spawner: where its hit sounds are heard from.
  const engine::Node* RootSpawnerNode() const;
  double FlyStartTime() const { return flyStartTime_; }
  float FlyTotalTime() const { return flyTotalTime_; }
  engine::Vector3 velocity;
  engine::Collider* collider() const { return collider_.get(); }

  float Speed() const { return bulletInfo ? bulletInfo->Speed() : 0; }
  // World scale z × (capsule height + centre z) of the own collider.
  float Height() const;

  // IDamageable: what the entity rules hand to roles and buildings.
  float DamageToRole() const override { return damageToRole_; }
  float DamageToBuilding() const override { return damageToBuilding_; }
  void SetDamage(float toRole, float toBuilding) {
    damageToRole_ = toRole;
    damageToBuilding_ = toBuilding;
  }

  // Starts the flight along the node's forward axis (the base bullet does not use `dir`);
  // `shooter` may be none.
  void Shoot(foundation::Entity* shooter, const BulletInfo& info, engine::Vector3 dir) override;
  void IncreaseFlyTime(float interval);
  void ChangeAttr(const ChangeBulletAttrAction& change);
  void ResetAttr();
  // The end of the flight: the end effect, then back to the pool.
  virtual void OnAutoDestory();
  virtual void OnExplosion(engine::Node* target);
  virtual void OnTakeDamage(foundation::Entity* target, bool canBeIgnored);
  // Back to the pool (a bullet made outside the pool is deactivated).
  void Despawn();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Update() override;
  void OnTriggerEnter(engine::Collider& other) override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 protected:
  void BaseShoot(foundation::Entity* shooter, const BulletInfo& info);
  void ScheduleEnd(float delay);
  // A despawned bullet gets no further contacts in the step that despawned it.
  bool InFlight() const { return node().activeInHierarchy(); }

  engine::Ref<foundation::Entity> shooter_;
  double flyStartTime_ = 0;
  float flyTotalTime_ = 0;

 private:
  engine::Ref<engine::Collider> collider_;
  std::string trailPath_;
  float damageToRole_ = 0;
  float damageToBuilding_ = 0;
};

}  // namespace combat
