#pragma once
// A placed map piece: the base component every piece's root carries (its kind, footprint on the
// map grid, spawner, lifetime and events), the destroyable piece with hit points, build-up and
// damage, the invincible piece, and the scheduler that builds pieces up each frame.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_interfaces.h"
#include "world/map/grid_rect.h"

namespace foundation {
class Entity;
}
namespace match {
class Role;
}

namespace world {

class SceneObjectInfo;
class DigableSceneObjectInfo;
class PackableItemBase;

class SceneObjectBase : public engine::Component {
 public:
  static constexpr float StartTimeBeforeAutoDestroy = 3;

  engine::Event<> AutoDestroyStarted;
  engine::Event<> AutoDestroyed;
  engine::Event<foundation::Entity*> BuildStarted;
  GridRect BindRect;
  engine::Vector2Int GridPos;
  // The part a capsule can carry; none for a piece that is never packed. Data: "packableItem"
  // (component ref).
  engine::Ref<PackableItemBase> packableItem;

  // The kind; none when the data named none (logged when the piece wakes).
  virtual const SceneObjectInfo* Info() const = 0;
  foundation::Entity* entity() const;

  // Placed by someone: OnStartBuild, then BuildStarted.
  void StartBuild(foundation::Entity* spawner);
  virtual void OnStartBuild(foundation::Entity* spawner);

  bool IsBuildBySelf() const;
  bool IsBuildByRole() const;
  // The role whose node is the root spawner's; none for the map's own pieces.
  match::Role* BuildRole() const;
  bool IsCreatedBy(const engine::Node* node) const;
  int LifetTime() const;
  // Runs the creation and enabling steps again (map checks).
  void UpdateForCheckMap();

  void Awake() override;
  void OnEnable() override;
  void OnDisable() override;

 protected:
  // Reads the fields every kind of piece shares.
  void LoadBase(const nlohmann::json& fields, engine::LoadScope& scope);
  // The creation step: the entity's masks, surface and team from the kind.
  virtual void OnCreate();

 private:
  void AutoDestroyWarning();
  void AutoDestroy();

  friend class MapManager;
  engine::Ref<foundation::Entity> entity_;
  int registryId_ = -1;  // the map registry's id while registered there
};

// A piece without hit points.
class InvincibleSceneObject : public SceneObjectBase {
 public:
  const SceneObjectInfo* sceneObjectInfo = nullptr;
  const SceneObjectInfo* Info() const override { return sceneObjectInfo; }
  // Data: "info" (path of the kind's config asset).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;
};

// A piece with hit points that can be dug and destroyed. Damage is decided by the client that
// owns the attacker and applied on every client through the map registry's remote call.
class DigableSceneObject final : public SceneObjectBase, public foundation::IBeDamageable {
 public:
  using DamageHandler = engine::Event<float, foundation::Entity*>;

  const DigableSceneObjectInfo* sceneItemInfo = nullptr;
  DamageHandler Damaged;
  DiedHandler DiedEvent;
  bool IsBuilding = false;
  double BuildEndTime = 0;
  float hp = 0;
  float buildLeftHp = 0;

  const SceneObjectInfo* Info() const override;
  float maxHP() const;
  float HPPercent() const;
  float InitHP() const;
  float HPSpeedWhileBuild() const;

  // IBeDamageable
  DiedHandler& Died() override { return DiedEvent; }
  foundation::DamageType DamageType() const override { return foundation::DamageType::Building; }
  // Sends the damage for every client when the attacker's spawner chain is this client's.
  void TakeDamage(foundation::Entity* from, float damage) override;
  bool IsDead() const override { return hp <= 0; }
  bool IsUnharmed() const override { return isUnharmed_; }
  void SetIsUnharmed(bool on) override { isUnharmed_ = on; }
  bool IsUndead() const override { return isUndead_; }
  void SetIsUndead(bool on) override { isUndead_ = on; }
  foundation::Entity* Killer() const override { return killer_.get(); }

  // The damage applied on each client; a piece left with 0.5 hit points or less dies.
  void MapTakeDamage(foundation::Entity* from, float damage);
  void RefreshBuilding();
  void OnStartBuild(foundation::Entity* spawner) override;

  void OnEnable() override;
  void OnDisable() override;
  // Data: "info" (path of the kind's config asset).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  void StopBuilding();
  bool isUnharmed_ = false;
  bool isUndead_ = false;
  engine::Ref<foundation::Entity> killer_;
};

// Builds up the pieces that are still building, each frame (one per match scene).
class DigableSceneObjectMananger : public engine::Component {
 public:
  static DigableSceneObjectMananger* Instance(engine::Context* ctx = engine::Context::Current());
  std::vector<engine::Ref<DigableSceneObject>> buildingObjects;

  void AddBuilding(DigableSceneObject& piece);
  void RemoveBuilding(DigableSceneObject& piece);

  void Awake() override;
  void OnDestroy() override;
  void Update() override;
};

}  // namespace world
