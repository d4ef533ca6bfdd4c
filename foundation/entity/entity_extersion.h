#pragma once
// The rule book over entities: ownership along the spawner chain, alliance, hostility, damage
// filtering and dispatch, sight with grass and map sight, and the local player's view. Every
// operation accepts a missing entity.
#include "foundation/entity/entity.h"

namespace foundation {

class IRole;

struct EntityExtersion {
  // Spawner chains are one or two links deep; a longer one is taken for a loop.
  static constexpr int kMaxSpawnerHops = 16;

  static bool IsAllyTo(const Entity* from, const Entity* to);
  // Whether `to` threatens `from`.
  static bool IsHostileBy(const Entity* from, const Entity* to);
  static bool IsIgnoredDamageBy(const Entity* self, const Entity* who, bool canBeIgnored);
  static bool TryMakeDamage(Entity* from, Entity* to, bool canBeIgnored);
  // Hands `from`'s damage to `to`'s receiver by its damage type; true when it was dealt.
  static bool MakeDamage(Entity* from, Entity* to);
  // Whether this client owns the top of the entity's spawner chain.
  static bool IsMine(const Entity* entity);
  static IRole* GetRooterRole(const Entity* entity);
  static bool IsRole(const Entity* entity);
  static bool IsSelf(const Entity* entity);
  static bool IsAllyToSelfRole(const Entity* entity);
  static bool IsInventoryManager(const Entity* entity);
  static bool IsInMask(const Entity* entity, int layerMask, int attrMask);
  static bool IsDestroyableBlock(const Entity* entity);
  static bool IsVisible(const Entity* entity);
  // True for a missing entity or one without damage receiver.
  static bool IsDead(const Entity* entity);
  // False for a missing entity, true for one without damage receiver: not the negation of IsDead.
  static bool IsAlive(const Entity* entity);
  static bool CanSee(const Entity* entity, const Entity* other, bool checkInSameCamera);
  // Whether the local player sees the entity.
  static bool IsRenderVisible(const Entity* entity);
  // The same with the entity's own visibility in hand: `visibility` must be what
  // `entity->Visibility()` reads now (a caller keeping it across frames drops it on any destroy).
  static bool IsRenderVisible(const Entity* entity, const IVisibility* visibility);
  // Whether the local player now sees every entity whose own visibility is up, whatever its team,
  // place or spawner (IsRenderVisible is then true for each): no local role, or one with a
  // visibility.
  static bool ShowsEveryVisibleEntity(engine::Context& ctx);
};

}  // namespace foundation
