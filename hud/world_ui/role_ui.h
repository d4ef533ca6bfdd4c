#pragma once
// The head display of one role: its name, health, armour and energy bars in their colours, the
// team-coloured circle under it and the local role's move marker, facing the tilted camera and
// hidden with the role when the local player cannot see it; small animations when the role is
// hurt, healed or out of energy, and a bubble pointing at the teammate when its player, being on
// the local team, sends a quick message.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/quaternion.h"
#include "engine/math/same_bits.h"

namespace engine {
class Canvas;
class Node;
class Image;
class SkeletonBoneNode;
class SkeletonGraphic;
class Text;
}  // namespace engine
namespace combat {
class Skill;
class WeaponManager;
}  // namespace combat
namespace foundation {
class Entity;
class IVisibility;
}
namespace match {
class Player;
class Role;
class RoleHealth;
struct PlayerMessage;
}  // namespace match

namespace hud {

class RoleUI : public engine::Component {
 public:
  engine::Ref<match::Role> role;
  engine::Ref<engine::Node> headUI;

 private:
  // Read every frame, kept beside the two references above and away from the fields of the parts,
  // in the order a frame reads them: a frame that changes nothing touches these lines alone.
  // What the two references and the role's parts read as, kept while the context destroyed nothing
  // (a handle that read live then still does; a role's parts are taken once, as it wakes) and the
  // references hold the same handles: each frame's read then touches none of their slots. The
  // entity's visibility is kept with them (an entity takes its parts once, as it wakes), so the
  // render visibility reads neither the entity's handle to it nor its slot.
  static constexpr uint64_t kNotCounted = 0;
  const uint64_t* destroyed_ = &kNotCounted;  // the context's destroy count, from Awake
  struct Parts {
    uint64_t stamp;  // the destroy count + 1 when kept; 0: not kept
    engine::Handle roleHandle, headHandle;
    match::Role* role;
    engine::Node* head;
    match::RoleHealth* health;
    combat::WeaponManager* weapons;
    foundation::Entity* entity;
    const foundation::IVisibility* visibility;
  };
  Parts parts_{};
  // The head's own local turn and its parent's turn when it was last set to face the camera.
  bool faced_ = false;
  static constexpr int kFacedChain = 4;
  int facedChainLength_ = -1;  // -1: not kept (a longer chain)
  engine::Quaternion facedLocal_;
  engine::Quaternion facedParent_;
  bool shownOnce_ = false;
  bool messageShown_ = false;
  // What the bars and the head were last set to, bit for bit: most frames nothing on a head
  // changes, and then its parts are not looked up nor written.
  struct Shown {
    bool health, weapon, visible, enough;
    float hp, bp, energy;
    const void* config;
    // Bits, not ==: a NaN of a role without hit points is as it was.
    static bool Same(float a, float b) { return engine::SameBits(a, b); }
  };
  Shown shown_{};
  // The local turns of the head's ancestors then, its parent first: a refreshed world turn is the
  // product of the local turns down the chain, so while they are as they were the parent's turn is
  // too, and its pose (dirty whenever the role moved) need not be refreshed to be compared. Read
  // only while the parent is dirty: last.
  engine::Quaternion facedChain_[kFacedChain];

 public:
  engine::Ref<engine::Canvas> headCanvas;
  engine::Ref<engine::Text> playerNameText;
  engine::Ref<engine::Node> movePoint;
  engine::Ref<engine::Image> backGroud;
  std::vector<std::string> backGroudSprites;  // one per energy grid count, from one grid
  engine::Ref<engine::Image> playerHealthImage;
  engine::Ref<engine::Image> playerShieldImage;
  engine::Ref<engine::Image> energyBarImage;
  engine::Ref<engine::Node> campCircle;
  engine::Ref<engine::SkeletonGraphic> healthAnimation;
  std::string idleAni = "idle";
  std::string takeDamageAni = "takeDamage";
  std::string healAni = "heal";
  std::string energyNotEnoughAni = "energyNotEnough";
  engine::Ref<engine::SkeletonGraphic> playerMessageAnimation;
  std::string flowMeAni = "followMe";
  std::string thereAreItemsAni = "thereAreItems";
  std::string retreatAni = "retreat";
  // Overrides the bubble's pointer bone with its own z rotation.
  engine::Ref<engine::SkeletonBoneNode> playerMessageBone;
  double lastEneryNotEnoughAnimationTime = 0;
  static constexpr float EnergyNotEnoughAnimationInterval = 0.3f;

  // Whether the local side sees this role; the minimap keeps its own rule.
  bool IsMinimapTagVisible() const;
  // The background for g energy grids; g outside the sprites' range takes the nearest one.
  void SetEnergyGrids(int g);
  void UpdateColors();
  bool isMessageShown() const;

  void Awake() override;
  void Start() override;
  void LateUpdate() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  match::Role* Role() const;
  const Parts& ReadParts() {
    if (parts_.stamp == *destroyed_ + 1 && parts_.roleHandle == role.handle() && parts_.headHandle == headUI.handle())
      return parts_;
    return KeepParts();
  }
  const Parts& KeepParts();
  void PlayHealthAnimation(const std::string& name);
  void OnTryCast(combat::Skill* skill, bool ok);
  void OnMessage(match::Player* from, const match::PlayerMessage& msg);
  void SetMessageShown(bool on);
  bool StillFaced(const engine::Node& head) const;
  void FaceCameraAfresh(engine::Node& head);
  bool FacedChainKept(const engine::Node* parent) const;
  void KeepFacedChain(const engine::Node* parent);
  engine::ScopedConnection selfMaked_, teamChanged_, weaponChanged_, hp_, bp_, shield_, tryCast_, message_;
};

}  // namespace hud
