#pragma once
// Operations over a role that the bots, the HUD, the world and the audio use: ownership and
// life, the relation of two roles and the colours that follow, team sight, allies, aiming. It
// keeps no state; every operation accepts a missing role where it says so.
#include "engine/math/shapes.h"
#include "engine/math/vector.h"

namespace foundation {
class Entity;
}

namespace match {

class Role;

enum class RoleRelation : int { Self = 0, Ally = 1, Enemy = 2 };

struct RoleExtersion {
  static bool IsSelf(const Role* role);
  // False for none; true without a local room player (offline); else whether this client owns
  // the role's view.
  static bool IsMine(const Role* role);
  static bool IsDead(const Role* role);
  static bool IsAlive(const Role* role) { return !IsDead(role); }
  static float Radius(const Role* role);

  static RoleRelation GetRelationTo(const Role* role, const Role* other);
  static RoleRelation GetRelationToSelfRole(const Role* role);
  // The self camp colour for allies of the local role, else the team colour of its team id; a
  // team id without a colour (scene objects carry 100) is logged and gives the default colour.
  static engine::Color GetTeamColor(const Role* role);
  static bool CanSee(const Role* role, const foundation::Entity* other);

  static Role* GetAlly(const Role* role);
  static void TakeDamgeToAlly(const Role* role, float value);

  static bool IsAiming(const Role* role);
  static void StopAim(Role* role);
};

}  // namespace match
