#pragma once
// Two instant steps that fire no bullets: a melee swing that damages every entity in a fan in
// front of the attacker at once (and shows, while aimed, which entities it would hit), and a
// spawn that places a scene object on the map grid ahead of the caster, or builds it inside the
// caster's deployed capsule region. SurfaceExplotion picks effects by a scene object's surface.
#include <any>
#include <map>
#include <string>
#include <vector>

#include "combat/skill/entity_action.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "foundation/audio/sound_player.h"
#include "foundation/entity/entity_types.h"

namespace engine {
class Collider;
class Node;
}  // namespace engine
namespace world {
class SceneObjectBase;
class SceneObjectInfo;
}  // namespace world

namespace combat {

struct SurfaceExplotion {
  struct Slot {
    foundation::SurfaceType surfaceType = foundation::SurfaceType::Role;
    std::string explosionTemplate;
  };
  std::vector<Slot> slots;

  // Every slot of the scene object's surface plays at `pos`, not only the first.
  void Play(const world::SceneObjectBase* so, engine::Vector3 pos) const;
  bool Read(const engine::Json& f, const char* key, foundation::ConfigReader& r);
};

// The entities an aiming attack highlights, by the skill that aims; one per context. Kept apart
// from the skill's per-cast context, which other steps (a capsule) own.
struct AttackHighlights {
  std::map<const Skill*, std::vector<engine::Ref<foundation::Entity>>> bySkill;
};

class AttackActionInfo : public TriggerableEntityActionInfo, public ISkillAreaDrawable, public ISkillRangeable {
 public:
  float range = 2;
  float angle = 45;
  int layerMask = 0;
  int attrMask = static_cast<int>(foundation::AttrMaskEnum::IsBeDamageable);
  engine::Vector3 offset{0, 1.9f, 1.3f};
  float shakeAmount = 0.05f;
  float shakeSpeed = 20;
  float shakeDuration = 0.1f;
  foundation::SurfaceSound explosionSound;
  SurfaceExplotion explosionToUnDamageableSceneObject;

  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  // The fan's colliders, in the step's shared list (valid until the next search).
  const std::vector<engine::Collider*>& GetColliders(engine::Vector3 position, engine::Vector3 dir) const;
  const std::vector<engine::Collider*>& GetColliders(const engine::Node* obj, engine::Vector3 dir) const;
  void PlayUndamageableEffect(const foundation::Entity* from, const world::SceneObjectBase* so) const;

  void BeginDrawArea(const Skill& skill, SkillAreaRender& render) const override;
  void DrawArea(const Skill& skill, SkillAreaRender& render, engine::Vector3 dir) const override;
  void EndDrawArea(const Skill& skill, SkillAreaRender& render) const override;
  engine::Vector3 CastOffset() const override { return offset; }
  float Range() const override { return range; }
  float AffectRange() const override { return range; }
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;

  // Keeps the highlights on the entities of newList only, adding and removing as they changed.
  static void FilterHighlights(std::vector<engine::Ref<foundation::Entity>>& oldList,
                               const std::vector<foundation::Entity*>& newList);
  static void ClearHightlight(std::vector<engine::Ref<foundation::Entity>>& list);

 private:
  mutable std::vector<engine::Collider*> result0_;
};

class SpawnActionInfo : public TriggerableEntityActionInfo,
                        public ISkillDirCastable,
                        public ISkillAreaDrawable,
                        public ISkillRangeable {
 public:
  std::string objectTemplate;
  std::string skillAreaTemplate;
  float range = 12;
  int alignGridSize = 2;
  float shakeAmount = 0.05f;
  float shakeSpeed = 20;
  float shakeDuration = 0.1f;
  std::string spawnExplosionTemplate;
  // The kind to place, from objectTemplate (or the data's "info").
  const world::SceneObjectInfo* info = nullptr;

  void Trigger(foundation::Entity* entity, const std::any& ctx) const override;
  engine::Vector3 GetSpawnPosition(engine::Vector3 from, engine::Vector3 dir) const;
  void Spawn(engine::Node* obj, engine::Vector3 from, engine::Vector3 to) const;
  void PlaySpawnEffect(engine::Vector3 position) const;
  bool CanCastToDir(const Skill& skill, engine::Vector3 dir) const override;

  void BeginDrawArea(const Skill&, SkillAreaRender&) const override {}
  void DrawArea(const Skill& skill, SkillAreaRender& render, engine::Vector3 dir) const override;
  void EndDrawArea(const Skill&, SkillAreaRender&) const override {}
  engine::Vector3 CastOffset() const override { return {}; }
  float Range() const override { return range; }
  float AffectRange() const override { return range; }
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
};

// Registers the melee and spawn steps under their data names.
void RegisterMeleeSpawnActionKinds(engine::Context& ctx);

}  // namespace combat
