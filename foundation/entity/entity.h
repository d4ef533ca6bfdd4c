#pragma once
// The Entity component that every role, scene object, bullet and tower carries, and the
// registry from scene node to entity. The registry is the context's one EntityManager.
#include <cstdint>
#include <unordered_map>

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "foundation/contracts/entity_parts.h"
#include "foundation/entity/entity_interfaces.h"
#include "foundation/entity/entity_types.h"

namespace engine {
class Context;
class ComponentRegistry;
}
namespace combat {
class WeaponManager;
class BuffManager;
}
namespace world {
class InventoryManager;
}

namespace foundation {

// A component of the own node found through interface I, held weakly: reads as none once that
// component is destroyed.
template <class I>
class CachedComponent {
 public:
  void Bind(const engine::Node& node) {
    ptr_ = node.GetComponent<I>();
    owner_ = engine::Ref<engine::Component>(dynamic_cast<engine::Component*>(ptr_));
    if (!owner_) ptr_ = nullptr;
  }
  // `c` is the component whose interface `p` is (both none clears).
  void Set(engine::Component* c, I* p) {
    owner_ = engine::Ref<engine::Component>(c);
    ptr_ = owner_ ? p : nullptr;
  }
  I* get() const { return owner_ ? ptr_ : nullptr; }

 private:
  engine::Ref<engine::Component> owner_;
  I* ptr_ = nullptr;
};

class Entity : public engine::Component {
 public:
  // Fields, in declaration order. `animation` is the node's skeletal animation, when it has one.
  engine::Ref<engine::Component> animation;
  foundation::SurfaceType SurfaceType = foundation::SurfaceType::Role;
  int32_t AttrMask = 0;  // AttrMaskEnum bits
  int32_t MapMask = 0;   // MapMaskEnum bits
  int32_t TeamId = 0;    // equal team ids are allies
  // The entity whose bullets pass through this object (written by the world's god-shoot detector).
  engine::Ref<Entity> godShootActivator;
  // The node carries a navigation-mesh obstacle.
  bool IsBlockable = false;

  // Sibling components, looked up once when the entity wakes.
  IVisibility* Visibility() const { return visibility_.get(); }
  IDamageable* Damageable() const { return damageable_.get(); }
  IBeDamageable* BeDamageable() const { return beDamageable_.get(); }
  IBurnable* Burnable() const { return burnable_.get(); }
  // The per-entity managers of the game library, typed; none when the node has none. They are
  // defined beside their classes in the game library, which derive the part interfaces below.
  combat::WeaponManager* WeaponManager() const;
  combat::BuffManager* BuffManager() const;
  world::InventoryManager* InventoryManager() const;
  // The same parts as the foundation's own rules see them.
  IWeaponManager* WeaponManagerPart() const { return weaponManager_.get(); }
  IBuffManager* BuffManagerPart() const { return buffManager_.get(); }
  IInventoryManager* InventoryManagerPart() const { return inventoryManager_.get(); }
  INetObject* NetObject() const { return netObject_.get(); }

  // The entity that spawned this one; writing it copies the spawner's team (none gives team 0).
  Entity* RootSpawner() const { return rootSpawner_.get(); }
  void SetRootSpawner(Entity* spawner);
  engine::Node* RootSpawnerObj() const;

  engine::Vector3 Position() const;
  void SetPosition(engine::Vector3 p);

  // True when any bit of `state` is set.
  bool GetAttr(AttrMaskEnum state) const { return (AttrMask & ToInt(state)) != 0; }
  // True sets every bit of `state`, false clears every bit of it.
  void SetAttr(AttrMaskEnum state, bool value);

  bool IsDamageable() const { return GetAttr(AttrMaskEnum::IsBeDamageable); }
  void SetIsDamageable(bool v) { SetAttr(AttrMaskEnum::IsBeDamageable, v); }
  bool IsDigable() const { return GetAttr(AttrMaskEnum::IsBeDigable); }
  void SetIsDigable(bool v) { SetAttr(AttrMaskEnum::IsBeDigable, v); }
  bool IsBurnable() const { return GetAttr(AttrMaskEnum::IsBurnable); }
  void SetIsBurnable(bool v) { SetAttr(AttrMaskEnum::IsBurnable, v); }
  bool IsGroundDamageable() const { return GetAttr(AttrMaskEnum::IsGroundDamageable); }
  void SetIsGroundDamageable(bool v) { SetAttr(AttrMaskEnum::IsGroundDamageable, v); }
  bool IsBounceable() const { return GetAttr(AttrMaskEnum::IsBounceable); }
  void SetIsBounceable(bool v) { SetAttr(AttrMaskEnum::IsBounceable, v); }
  bool IsIgnoreDamageFromAlly() const { return GetAttr(AttrMaskEnum::IsIgnoreDamageFromAlly); }
  void SetIsIgnoreDamageFromAlly(bool v) { SetAttr(AttrMaskEnum::IsIgnoreDamageFromAlly, v); }
  bool IsBounceDamageable() const { return GetAttr(AttrMaskEnum::IsBounceDamageable); }
  void SetIsBounceDamageable(bool v) { SetAttr(AttrMaskEnum::IsBounceDamageable, v); }
  bool IsBombTriggerable() const { return GetAttr(AttrMaskEnum::IsBombTriggerable); }
  void SetIsBombTriggerable(bool v) { SetAttr(AttrMaskEnum::IsBombTriggerable, v); }
  bool CanCauseDamage() const { return GetAttr(AttrMaskEnum::CanCauseDamage); }
  void SetCanCauseDamage(bool v) { SetAttr(AttrMaskEnum::CanCauseDamage, v); }
  bool IsInvisibleTriggable() const { return GetAttr(AttrMaskEnum::IsInvisibleTriggable); }
  void SetIsInvisibleTriggable(bool v) { SetAttr(AttrMaskEnum::IsInvisibleTriggable, v); }
  bool CanCauseGroundDamage() const { return GetAttr(AttrMaskEnum::CanCauseGroundDamage); }
  void SetCanCauseGroundDamage(bool v) { SetAttr(AttrMaskEnum::CanCauseGroundDamage, v); }
  bool IsBulletExplotionable() const { return GetAttr(AttrMaskEnum::IsBulletExplotionable); }
  void SetIsBulletExplotionable(bool v) { SetAttr(AttrMaskEnum::IsBulletExplotionable, v); }
  bool IsHookable() const { return GetAttr(AttrMaskEnum::CanHook); }
  void SetIsHookable(bool v) { SetAttr(AttrMaskEnum::CanHook, v); }

  void Awake() override;
  void OnDestroy() override;
  // Data-file fields: "teamId", "attrMask" and "mapMask" (a number or a list of flag names),
  // "surfaceType" (a number or a name), "isBlockable" (blockable even without an obstacle of
  // its own).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  CachedComponent<IVisibility> visibility_;
  CachedComponent<IDamageable> damageable_;
  CachedComponent<IBeDamageable> beDamageable_;
  CachedComponent<IBurnable> burnable_;
  CachedComponent<IWeaponManager> weaponManager_;
  CachedComponent<IBuffManager> buffManager_;
  CachedComponent<IInventoryManager> inventoryManager_;
  CachedComponent<INetObject> netObject_;
  engine::Ref<Entity> rootSpawner_;
};

// The registry from scene node to entity: a node is in it exactly while its entity exists.
class EntityManager {
 public:
  static constexpr size_t kInitialCapacity = 2048;
  EntityManager() { map_.reserve(kInitialCapacity); }

  static void Add(Entity& entity);
  static void Remove(Entity& entity);
  // The entity registered for the node; none for a missing or unregistered node.
  static Entity* Find(const engine::Node* node);
  // The registry of the current context (none without one).
  static EntityManager* Current();
  size_t Count() const { return map_.size(); }

 private:
  std::unordered_map<const engine::Node*, Entity*> map_;
};

// Registers the foundation's entity and scene-helper components under their type names.
void RegisterEntityComponents(engine::ComponentRegistry& registry);

}  // namespace foundation
