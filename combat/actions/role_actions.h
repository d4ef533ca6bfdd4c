#pragma once
// Instant actions that act on one entity's own components: resources, weapons, flights, the bot
// switch and what the entity shows and sounds. Designers chain them into skills, buffs, bullets
// and scene triggers; each does its work in one Trigger call and does nothing when the entity or
// the component it needs is missing.
#include <string>

#include "combat/skill/entity_action.h"
#include "foundation/audio/voice_info.h"
#include "match/role/role_animator.h"

namespace world {
class ItemInfo;
}

namespace combat {

class BuffInfo;
class WeaponInfo;

// A role resource as resource actions and resource buffs name it.
enum class ResType : int { HP = 0, Energy = 1, Sheild = 2, EnergyShield = 3 };
extern const engine::EnumName<ResType> kResTypeNames[4];

class AddResActionInfo : public TriggerableEntityActionInfo {
 public:
  ResType type = ResType::HP;
  float resDeltaValue = 100;
  // A positive value adds; a value not above 0 hurts with no attacker (energy: added either way,
  // within 0..1; energy shield: only added).
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Adds `buffInfo` to the entity's buffs, the entity itself being the caster.
class AddBuffActionInfo : public TriggerableEntityActionInfo {
 public:
  const BuffInfo* buffInfo = nullptr;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Drops one reference of the entity's first active buff of `buffInfo`.
class RemoveBuffActionInfo : public TriggerableEntityActionInfo {
 public:
  const BuffInfo* buffInfo = nullptr;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// One `item` into the inventory of the entity that keeps that kind.
class AddItemActionInfo : public TriggerableEntityActionInfo {
 public:
  const world::ItemInfo* item = nullptr;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Starts the use of `item` from the inventory that keeps that kind, without a callback.
class UseItemActionInfo : public TriggerableEntityActionInfo {
 public:
  const world::ItemInfo* item = nullptr;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Gives the entity a new weapon of `weapon`, outside its inventory.
class ChangeWeaponActionInfo : public TriggerableEntityActionInfo {
 public:
  const WeaponInfo* weapon = nullptr;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Locks weapon changes for `interval` seconds, or lifts the lock.
class LockWeaponActionInfo : public TriggerableEntityActionInfo {
 public:
  bool isLocked = true;
  float interval = 0;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class StopWeaponEnergyRecoverActionInfo : public TriggerableEntityActionInfo {
 public:
  float interval = 0;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Switches the bot of a role this client owns on or off (only robots when `isOnlyToRobot`).
class ControlAIActionInfo : public TriggerableEntityActionInfo {
 public:
  bool isRun = false;
  bool isOnlyToRobot = true;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// The three flights along the entity's forward direction.
class FlashActionInfo : public TriggerableEntityActionInfo {
 public:
  float distance = 5;
  bool isOrthogonal = false;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class JumpActionInfo : public TriggerableEntityActionInfo {
 public:
  float distance = 5;
  float speed = 5;
  float height = 5;  // the highest point of the arc
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class SprintActionInfo : public TriggerableEntityActionInfo {
 public:
  float distance = 200;
  float speed = 30;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Sets a skeletal animation on track 0, then queues `nextAni` (looping) after the current entry's
// playback time.
class PlaySkeletalAnimationActionInfo : public TriggerableEntityActionInfo {
 public:
  std::string ani;
  bool isLoop = true;
  std::string nextAni;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// A particle effect as a child of the entity, only when the local player sees the entity; the
// copy is destroyed after the effect's duration.
class PlayEffectActionInfo : public TriggerableEntityActionInfo {
 public:
  std::string effectTemplate;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// soundP1 for the entity the camera follows, soundP2 for any other; attached to the entity.
class PlaySoundActionInfo : public TriggerableEntityActionInfo {
 public:
  std::string soundP1;
  std::string soundP2;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Shakes the match camera (only for the local role when `isOnlySelf`; never for a duration not
// above 0).
class ScreenShakeActionInfo : public TriggerableEntityActionInfo {
 public:
  float shakeAmount = 0.2f;
  float shakeSpeed = 20;
  float shakeDuration = 0.1f;
  bool isOnlySelf = true;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Role animation through the role's animation controller (the owner's animator decides), and a
// line from the role's voice.
class PlayAnimationActionInfo : public TriggerableEntityActionInfo {
 public:
  match::AnimationType type = match::AnimationType::TwoHandShoot1;
  float speed = 1;
  bool lockRotation = false;
  float lockTime = 0.2f;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class PlayTriggerActionInfo : public TriggerableEntityActionInfo {
 public:
  match::RoleAnimator::Type type = match::RoleAnimator::Type::Speed;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

class PlayVoiceActionInfo : public TriggerableEntityActionInfo {
 public:
  const foundation::VoiceInfo* voice = nullptr;
  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

}  // namespace combat
