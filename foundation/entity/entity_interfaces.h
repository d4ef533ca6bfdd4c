#pragma once
// The four component interfaces that an Entity caches from its node. Roles, scene objects and
// bullets implement them in their own modules.
#include "engine/core/event.h"
#include "foundation/entity/entity_types.h"

namespace foundation {

class Entity;

// How an object sees and is seen.
class IVisibility {
 public:
  virtual ~IVisibility() = default;
  virtual bool IsIgnoreInVisible() const = 0;  // sees invisible entities
  virtual bool IsVisible() const = 0;
  virtual bool IsInGrass() const = 0;
  virtual bool IsMapSight() const = 0;  // sees the whole map
  virtual float ViewScale() const = 0;  // share of the screen it sees
  virtual float GrassSightRange() const = 0;  // distance within which it sees into grass
};

// A damage source: how much it hurts roles and buildings.
class IDamageable {
 public:
  virtual ~IDamageable() = default;
  virtual float DamageToRole() const = 0;
  virtual float DamageToBuilding() const = 0;
};

// A damage receiver.
class IBeDamageable {
 public:
  // (who died, killer)
  using DiedHandler = engine::Event<Entity*, Entity*>;
  virtual ~IBeDamageable() = default;
  virtual DiedHandler& Died() = 0;
  virtual foundation::DamageType DamageType() const = 0;
  virtual void TakeDamage(Entity* from, float damage) = 0;
  virtual bool IsDead() const = 0;
  virtual bool IsUnharmed() const = 0;
  virtual void SetIsUnharmed(bool on) = 0;
  virtual bool IsUndead() const = 0;
  virtual void SetIsUndead(bool on) = 0;
  virtual Entity* Killer() const = 0;
};

// A burn receiver.
class IBurnable {
 public:
  virtual ~IBurnable() = default;
  virtual void Burn(Entity* from) = 0;
};

}  // namespace foundation
