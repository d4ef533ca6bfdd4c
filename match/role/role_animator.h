#pragma once
// The role's animator interface and its driver. RoleAnimator holds typed parameters keyed by
// RoleAnimator::Type with change detection and six virtual operations; the room variant
// (NetRoleAnimator) carries them to the other clients and the skeletal one draws them.
// RoleAnimationController turns what happens to the role into animator calls.
#include <cstdint>
#include <map>
#include <string>

#include "engine/core/component.h"
#include "engine/core/object.h"

namespace engine {
class NavMeshAgent;
}
namespace combat {
class Skill;
class SkillCaster;
class WeaponManager;
}  // namespace combat

namespace match {

class RoleHealth;
class RoleMovement;
class RoleState;

// The animation kinds of a role; skill and action configs name them too.
enum class AnimationType : int {
  TwoHandShoot1 = 101, TwoHandShoot2 = 102, TwoHandShoot3 = 103, TwoHandShoot4 = 104, TwoHandPrepare = 105,
  OneHandShoot1 = 201, OneHandShoot2 = 202, OneHandShoot3 = 203, OneHandShoot4 = 204, OneHandPrepare = 206,
  GetHit = 301, Jump = 302, Die = 303, SkillReading = 304, StopSkillReading = 305, StartPullMove = 306,
  StopPullMove = 307, DumbFire = 308, Born = 309, Build = 310, Heal = 311, Idle = 312, Flash = 313, Sprint = 314,
};
// The name of a kind ("GetHit") for data files; null for a number that is none.
const char* AnimationTypeName(AnimationType t);
bool ParseAnimationType(const std::string& name, AnimationType& out);

class RoleAnimator : public engine::Component {
 public:
  // Parameter and trigger keys; sent as a byte.
  enum class Type : uint8_t {
    Speed = 0, Weapon = 1, IsEnergyShiledActived = 2, ChangeWeapon = 3, PlayAnimation = 4, ActiveEnergyShield = 5,
    DoExplosition = 6, AnimationSpeed = 7, Animation = 8, StartInvincible = 9, StopInvincible = 10,
  };
  static constexpr int kTypeCount = 11;
  static const char* TypeName(Type t);

  // The stored value; 0, 0 or false when never set.
  int GetInt(Type type) const { return intValues.Get(type); }
  float GetFloat(Type type) const { return floatValues.Get(type); }
  bool GetBool(Type type) const { return boolValues.Get(type); }
  // Store and call the matching OnSet... only when the value differs from the stored one (a
  // never-set value counts as 0 or false).
  void SetBool(Type type, bool value);
  void SetInteger(Type type, int value);
  void SetFloat(Type type, float value);

  virtual void OnSetBool(Type type, bool value) {}
  virtual void OnSetInteger(Type type, int value) {}
  virtual void OnSetFloat(Type type, float value) {}
  virtual void Trigger(Type type) {}
  virtual void ChangeSlot(Type key, const std::string& value) {}
  // Implementations call this base to keep the name.
  virtual void SetSkin(const std::string& name) { skin_ = name; }
  // The last skin set (empty before any).
  const std::string& skin() const { return skin_; }

 protected:
  // Values by key, the known keys in place (asked every frame by every role); any other byte a
  // peer sends is kept aside.
  template <class V>
  struct Values {
    V known[kTypeCount] = {};
    std::map<int, V> other;
    V Get(Type t) const {
      const auto i = static_cast<size_t>(t);
      if (i < static_cast<size_t>(kTypeCount)) return known[i];
      auto it = other.find(static_cast<int>(i));
      return it == other.end() ? V{} : it->second;
    }
    V& At(Type t) {
      const auto i = static_cast<size_t>(t);
      return i < static_cast<size_t>(kTypeCount) ? known[i] : other[static_cast<int>(i)];
    }
  };
  Values<int> intValues;
  Values<float> floatValues;
  Values<bool> boolValues;

 private:
  std::string skin_;
};

// The animator a role's components talk to: its room variant on the node or below, else the
// first animator there; none without one.
RoleAnimator* FindRoleAnimator(const engine::Node& roleNode);

// Listens to the role's components and writes animator parameters and triggers. It runs on every
// client, but only the owner's room animator acts, so a role's animation is decided by its owner.
class RoleAnimationController : public engine::Component {
 public:
  static constexpr float DumpFireAnimationInterval = 0.7f;

  // The two Update reads every frame first, side by side.
  engine::Ref<RoleAnimator> animator;
  engine::Ref<RoleMovement> movement;

 private:
  // What Update reaches through handles (the two above and the movement's agent), kept while the
  // context frees no object and each handle holds the bits it was read from: no object-table slot
  // per handle each frame.
  static constexpr uint64_t kNotCounted = 0;
  struct Kept {
    const uint64_t* destroyed = &kNotCounted;  // the context's destroy count, from Awake
    uint64_t stamp = 0;                        // the destroy count + 1 when kept; 0: read again
    engine::Ref<RoleAnimator> animatorFrom;
    engine::Ref<RoleMovement> movementFrom;
    engine::Ref<engine::NavMeshAgent> agentFrom;
    RoleAnimator* animator = nullptr;
    RoleMovement* movement = nullptr;
    engine::NavMeshAgent* agent = nullptr;
  };
  Kept kept_;
  bool KeptHolds() const;
  [[gnu::noinline]] void Keep();

 public:
  engine::Ref<combat::WeaponManager> weaponManager;
  engine::Ref<combat::SkillCaster> caster;
  engine::Ref<RoleState> state;
  engine::Ref<RoleHealth> health;
  float lastDumpFireAnimationTime = -0.7f;

  // Trigger(PlayAnimation), AnimationSpeed, then Animation, unless the role's stop-animation bit
  // is set. The speed is carried but not applied by the figure.
  void PlayAnimation(AnimationType type, float speed = 1);
  void Trigger(RoleAnimator::Type type);

  void Awake() override;
  void Update() override;
  // The next frame reads the handles afresh, as if none were kept (for comparisons).
  void ForgetKept() { kept_.stamp = 0; }

 private:
  // A refused weapon shot that may show as a dumb fire, at most once per interval.
  bool IsDumbFire(const combat::Skill* skill, bool ok);
};

}  // namespace match
