#pragma once
// Bullets tied to their shooter by a drawn line that pull roles: a hook drags a caught role
// toward the shooter, a plunger drags a caught role to the shooter's muzzle or the shooter to a
// sticky surface; otherwise both fly back. The pulls are role flights, which the room lets only
// the master client start; every client flies its own hook and draws its own line. Neither the
// end of the flight nor a contact sends them back to the pool: only their Done state does.
#include <string>

#include "combat/bullet/bullet.h"

namespace engine {
class LineRenderer;
}
namespace match {
class Role;
}

namespace combat {

// What both kinds share: the tip and line, the muzzle offset, the outward flight and its timer.
class TetheredBullet : public Bullet {
 public:
  static constexpr const char* kAutoReturn = "AutoReturn";
  engine::Ref<engine::Node> tail;  // data: "tail", a child path (the node itself without one)
  engine::Ref<engine::LineRenderer> lineRenderer;  // data: "lineRenderer", a child path
  float goEndTime = 0;
  float returnEndTime = 0;
  engine::Vector3 returnVelocity;

  engine::Vector3 ShootOffset() const { return shootOffset_; }
  engine::Vector3 TailPosition() const;
  void StopMove() { velocity = {}; }
  void DrawLine();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;
  void Load(const nlohmann::json& f, engine::LoadScope& scope) override;

 protected:
  // The base shot without its end of flight, the outward state and the "AutoReturn" timer.
  void ShootTethered(foundation::Entity* shooter, const BulletInfo& info);
  virtual void AutoReturn() = 0;
  float Now() const;
  bool ShooterAlive() const;
  engine::Vector3 Muzzle() const;
  // The glide back to the muzzle; true once it is over.
  bool ReturnStep(float returnTime);
  // The shooter's ground distance to the tip over `speed`: how long a pull lasts.
  float PullTime(float speed) const;
  // Pulls the role of `target`'s node, when it has movement (only the master's pull counts).
  static void PullRole(foundation::Entity* target, engine::Vector3 to, float speed);

  engine::Vector3 shootOffset_;

 private:
  std::string tailPath_, linePath_;
};

class HookBullet : public TetheredBullet {
 public:
  enum class State { Go = 0, HookRole = 1, Return = 2, Done = 3 };
  State state = State::Go;
  float hookRoleEndTime = 0;
  engine::Vector3 hookRoleOffset;
  engine::Ref<foundation::Entity> hookRole;

  const HookBulletInfo* BulletInfo() const { return info_; }
  // The config must be a HookBulletInfo (refused with an error otherwise).
  void Shoot(foundation::Entity* shooter, const combat::BulletInfo& info, engine::Vector3 dir) override;
  void ReturnWithoutTarget();
  void ReturnWithTarget(foundation::Entity* target);
  void BindToTarget(foundation::Entity* target);

  void OnEnable() override;
  void Update() override;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnExplosion(engine::Node* target) override;

 protected:
  void AutoReturn() override;

 private:
  const HookBulletInfo* info_ = nullptr;
};

class PlungleBullet : public TetheredBullet {
 public:
  enum class State { Go = 0, PullRole = 1, HookRole = 2, Return = 3, Done = 4 };
  State state = State::Go;
  float pullRoleEndTime = 0;
  float hookRoleEndTime = 0;
  engine::Vector3 hookRoleOffset;
  engine::Ref<match::Role> targetRole;

  const PlungleBulletInfo* BulletInfo() const { return info_; }
  // The config must be a PlungleBulletInfo (refused with an error otherwise).
  void Shoot(foundation::Entity* shooter, const combat::BulletInfo& info, engine::Vector3 dir) override;
  void ReturnWithoutPull();
  void ReturnWithPull();
  void ReturnWithHook(foundation::Entity* target);

  void OnEnable() override;
  void Update() override;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnExplosion(engine::Node* target) override;
  // Sticky surfaces take no damage.
  void OnTakeDamage(foundation::Entity* target, bool canBeIgnored) override;

 protected:
  void AutoReturn() override;

 private:
  const PlungleBulletInfo* info_ = nullptr;
};

}  // namespace combat
