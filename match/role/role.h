#pragma once
// The character that one player or robot steers: the references to its sibling components, its
// identity (player id, robot flag, skin) and kill counts. When it wakes it wires its siblings
// together and applies its instantiation data; each frame it mirrors grass, shield, highlight
// and speed into the renderer and movement; it handles death.
#include <cstdint>
#include <string>

#include "ai/role_ai.h"
#include "combat/buff/buff_manager.h"
#include "combat/skill/skill_area.h"
#include "combat/skill/skill_caster.h"
#include "combat/weapon/weapon_manager.h"
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/net/room_view.h"
#include "engine/physics/collider.h"
#include "foundation/contracts/match.h"
#include "foundation/entity/entity.h"
#include "match/role/role_animator.h"
#include "match/role/role_attr.h"
#include "match/role/role_config.h"
#include "match/role/role_health.h"
#include "match/role/role_init_data.h"
#include "match/role/role_movement.h"
#include "match/role/role_renderer.h"
#include "match/role/role_state.h"
#include "match/role/role_visibility.h"
#include "world/capsule/capsule_manager.h"
#include "world/inventory/inventory_manager.h"
#include "world/pickables/item_dropper.h"
#include "world/resources/build_res_manager.h"

namespace match {

class NetObject;

// Role.RoleLoaded and Role.RoleDestroyed, per client.
struct RoleEvents {
  engine::Event<class Role*> RoleLoaded;
  engine::Event<class Role*> RoleDestroyed;
};

class Role : public engine::Component, public foundation::IRole {
 public:
  static constexpr float kDestroyDelayAfterDeath = 1.5f;
  static constexpr float kHighlightTime = 0.1f;
  static constexpr float kCauseVisibleTime = 1;
  // Nodes mark that they hold a role, so asking a node for its role (voices, robot tasks, hits)
  // passes over the other thirty components without casting them. Game marks take the top bits;
  // the engine's count up from the bottom.
  static constexpr uint32_t kNodeMark = 1u << 31;
  uint32_t kindMark() const override { return kNodeMark; }

  // Sibling components, found when the role wakes; each reads none once destroyed.
  foundation::Entity* entity() const { return entity_.get(); }
  const RoleConfig* config() const { return config_; }
  RoleHealth* health() const { return health_.get(); }
  RoleVisibility* visibility() const { return visibility_.get(); }
  RoleRenderer* renderer() const { return renderer_.get(); }
  RoleMovement* movement() const { return movement_.get(); }
  RoleAttr* attr() const { return attr_.get(); }
  RoleState* state() const { return state_.get(); }
  combat::SkillCaster* caster() const { return caster_.get(); }
  combat::SkillArea* skillArea() const { return skillArea_.get(); }
  world::InventoryManager* inventoryManager() const override { return inventoryManager_.get(); }
  world::ItemDropper* itemDropper() const { return itemDropper_.get(); }
  world::BuildResManager* buildResManager() const { return buildResManager_.get(); }
  combat::BuffManager* buffManager() const { return buffManager_.get(); }
  combat::WeaponManager* weaponManager() const override { return weaponManager_.get(); }
  engine::Node* roleNode() const final { return &node(); }
  foundation::Entity* roleEntity() const final {
    if (foundation::Entity* e = entity_.get()) return e;
    return IRole::roleEntity();  // an entity added after the role woke
  }
  world::CapsuleManager* capsuleManager() const { return capsuleManager_.get(); }
  world::RoleBuildRange* buildRange() const { return buildRange_.get(); }
  ai::RoleAI* ai() const { return ai_.get(); }
  ai::RoleAIEnv* aiEnv() const { return aiEnv_.get(); }
  engine::room::RoomView* view() const { return view_.get(); }
  NetObject* netObj() const;
  RoleAnimationController* animationController() const { return animationController_.get(); }
  RoleAnimator* animator() const { return animator_.get(); }
  engine::Collider* collider() const { return collider_.get(); }

  int KillPlayerCount = 0;
  int KillRobotCount = 0;
  int Id = 0;
  bool IsRobot = false;
  std::string SkinName;
  int KillCount() const { return KillPlayerCount + KillRobotCount; }
  bool isRespawn() const { return isRespawn_; }
  float highlightEndTime() const { return parts_.highlightEnd; }

  engine::Event<> TeamIdChanged;

  void Setup(const RoleInitData& data);
  void SetTeamId(int teamId);
  void CastBornSkill();
  // Called only by RoleManager::MakeSelf.
  void MakeSelf();
  void AddDefaultCapsule();
  void Health_Changed(float delta);

  // IRole.
  bool IsAlive() const override;

  // The config asset path ("config" in data files; RoleConfig::kDefaultPath when absent).
  std::string configPath = RoleConfig::kDefaultPath;
  void SetConfig(const RoleConfig* c) { config_ = c; }

  void Awake() override;
  void Start() override;
  void Update() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
  // The next frame resolves its siblings afresh, as if none were kept (for comparisons).
  void ForgetFrameParts() { parts_.stamp = 0; }

 private:
  // What the per-frame work reads of its siblings, resolved from the handles below and kept
  // while the context frees no object (the handles read the same until one is freed): two lines
  // of the role instead of an object-table slot per handle and the handles' own lines.
  static constexpr uint64_t kNotCounted = 0;
  struct alignas(64) FrameParts {
    const uint64_t* destroyed = &kNotCounted;  // the context's destroy count, from Awake
    uint64_t stamp = 0;                        // the destroy count + 1 when kept; 0: resolve again
    foundation::Entity* entity = nullptr;
    // The entity's own visibility (taken once, as it wakes), handed to the render visibility so
    // that it reads neither the entity's handle to it nor its slot; none: it is asked the plain way.
    const foundation::IVisibility* entityVisibility = nullptr;
    RoleVisibility* visibility = nullptr;
    RoleRenderer* renderer = nullptr;
    RoleHealth* health = nullptr;
    RoleAttr* attr = nullptr;
    engine::NavMeshAgent* agent = nullptr;  // the movement's, set once when it wakes
    RoleState* state = nullptr;
    combat::SkillCaster* caster = nullptr;
    RoleMovement* movement = nullptr;
    float highlightEnd = 0;  // the highlight's end time, beside what reads it
  };
  const FrameParts& Parts() {
    if (parts_.stamp == *parts_.destroyed + 1) return parts_;
    return KeepFrameParts();
  }
  const FrameParts& KeepFrameParts();

  void OnStateChanged(RoleState::Type state, bool value);
  void OnDied(foundation::Entity* who, foundation::Entity* killer);
  void OnTryCastStarted(combat::Skill* skill, bool ok);

  engine::Ref<foundation::Entity> entity_;
  const RoleConfig* config_ = nullptr;
  engine::Ref<RoleHealth> health_;
  engine::Ref<RoleVisibility> visibility_;
  engine::Ref<RoleRenderer> renderer_;
  engine::Ref<RoleMovement> movement_;
  engine::Ref<RoleAttr> attr_;
  engine::Ref<RoleState> state_;
  engine::Ref<combat::SkillCaster> caster_;
  engine::Ref<combat::SkillArea> skillArea_;
  engine::Ref<world::InventoryManager> inventoryManager_;
  engine::Ref<world::ItemDropper> itemDropper_;
  engine::Ref<world::BuildResManager> buildResManager_;
  engine::Ref<combat::BuffManager> buffManager_;
  engine::Ref<combat::WeaponManager> weaponManager_;
  engine::Ref<world::CapsuleManager> capsuleManager_;
  engine::Ref<world::RoleBuildRange> buildRange_;
  engine::Ref<ai::RoleAI> ai_;
  engine::Ref<ai::RoleAIEnv> aiEnv_;
  engine::Ref<engine::room::RoomView> view_;
  engine::Ref<engine::Component> netObj_;
  engine::Ref<RoleAnimationController> animationController_;
  engine::Ref<RoleAnimator> animator_;
  engine::Ref<engine::Collider> collider_;
  bool isRespawn_ = false;
  FrameParts parts_;
};

}  // namespace match
