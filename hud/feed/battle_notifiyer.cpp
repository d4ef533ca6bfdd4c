/*
 * Polls a condition on a timer and posts a feed warning when it holds. Awake starts the repeating
 * Refresh, which applies the quiet period, asks the subclass's CanNotify and then calls its
 * Notify. Both subclasses find the team through LocalTeam and post through MessageList.
 */
#include "hud/feed/battle_notifiyer.h"

#include <nlohmann/json.hpp>

#include "combat/weapon/weapon_manager.h"
#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "foundation/helpers/scene_node_extension.h"
#include "foundation/settings/game_states.h"
#include "hud/feed/message_list.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "match/role/role_health.h"
#include "match/role/role_manager.h"
#include "match/team/team_manager.h"

namespace hud {

void BattleNotifiyer::Awake() {
  foundation::GameStates* gs = foundation::GameStates::Instance(&context());
  // Decided once: without team mode or the flag no timer starts, and setting enableInSigleMode
  // later has no effect. Missing GameStates counts as no team mode.
  if (!(gs && gs->IsTeamMode()) && !enableInSigleMode) return;
  InvokeRepeating("Refresh", 0, updateInterval, [this] { Refresh(); });
}

void BattleNotifiyer::Refresh() {
  const double now = context().time().time;
  // The quiet period is tested first, which spares the condition's lookups. Only a warning moves
  // it: with the defaults, one at 12.0 s silences the notifier until 22.0 s, while a failed check
  // is repeated 0.5 s later.
  if (now < nextNotifyTime_ || !CanNotify()) return;
  Notify();
  nextNotifyTime_ = now + minInterval;
}

match::Team* BattleNotifiyer::LocalTeam(const engine::Ref<match::TeamManager>& teamManager) const {
  match::TeamManager* tm = teamManager.get();
  if (!tm) tm = match::TeamManager::Instance(&context());
  if (!tm || !tm->IsSpawnFinished()) return nullptr;
  return tm->Self();
}

void BattleNotifiyer::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  scope.Read(f, "minInterval", minInterval);
  scope.Read(f, "updateInterval", updateInterval);
  scope.Read(f, "enableInSigleMode", enableInSigleMode);
}

bool AllyDistanceNotifiyer::CanNotify() {
  match::Team* team = LocalTeam(teamManager);
  if (!team) return false;
  match::Role* self = match::RoleManager::Of(context()).Self();
  if (!match::RoleExtersion::IsAlive(self)) return false;
  match::Player* mate = team->GetOther(self->Id);
  // IsActive has to be tested before CurrentRole, whose result is dereferenced below without a
  // null test.
  if (!mate || !mate->IsActive()) return false;
  match::Role* other = mate->CurrentRole();
  // The comparison is strict and in three dimensions: height counts, and exactly 50 at the default
  // distance does not warn.
  return engine::Vector3::Distance(self->node().position(), other->node().position()) > distance;
}

void AllyDistanceNotifiyer::Notify() { MessageList::Warning(kText, 5); }

void AllyDistanceNotifiyer::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  BattleNotifiyer::Load(f, scope);
  scope.ReadComponentRef(f, "teamManager", teamManager);
  scope.Read(f, "distance", distance);
}

bool AllyInBattleNotifiyer::CanNotify() {
  match::Team* team = LocalTeam(teamManager);
  if (!team) return false;
  match::Player* me = team->Self();
  match::Player* mate = team->Other();
  if (!me || !mate || !me->IsActive() || !mate->IsActive()) return false;
  match::Role* mine = me->CurrentRole();
  match::Role* other = mate->CurrentRole();
  // A teammate visible in the same view needs no warning.
  if (foundation::SceneNodeExtension::CanSeeUnderTheSameCamera(mine, other, 1)) return false;
  const double now = context().time().time;
  // Twice the check interval, so an event between two checks is not missed. With 0.5 s the window
  // is 1 s: a hit at 10.2 is still recent at 11.0 but no longer at 11.5.
  const double recent = 2.0 * updateInterval;
  match::RoleHealth* h = other->health();
  // A hit counts only with an attacking role on record.
  if (h && h->LastAttackRole() && h->LastRoleAttackTime() + recent > now) return true;
  combat::WeaponManager* wm = other->weaponManager();
  // Shooting alone is not enough; the teammate must also have an enemy in sight.
  return wm && wm->LastShootWeaponInfo() && wm->LastShootTime() + recent >= now &&
         match::RoleManager::Of(context()).GetEnemyInSight(other) != nullptr;
}

void AllyInBattleNotifiyer::Notify() { MessageList::Warning(kText, 5); }

void AllyInBattleNotifiyer::Load(const nlohmann::json& f, engine::LoadScope& scope) {
  BattleNotifiyer::Load(f, scope);
  scope.ReadComponentRef(f, "teamManager", teamManager);
}

}  // namespace hud
