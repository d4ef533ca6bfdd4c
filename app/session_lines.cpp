/*
 * Builds the session lines as strings from the current roster, roles and poison circle; printing
 * is left to the caller. RosterLine, MatchEndedLine and ResultLine work from the TeamManager they
 * are given, while DeathLine follows the killing entity to its role and falls back on the circle.
 * DeathLine takes both names through NameOf, so killer and victim appear as the roster spells them
 * when it knows them.
 */
#include "app/session_lines.h"

#include <algorithm>
#include <vector>

#include "combat/buff/buff_manager.h"
#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/node.h"
#include "foundation/entity/entity.h"
#include "foundation/entity/entity_extersion.h"
#include "match/role/role.h"
#include "match/team/team_manager.h"
#include "world/poison/poison_circle.h"

namespace app::session {

namespace {

// The roster's name of a role (a robot's generated one included), else its node's.
std::string NameOf(engine::Context& ctx, const match::Role& role) {
  if (match::TeamManager* tm = match::TeamManager::Instance(&ctx))
    if (match::Player* p = tm->GetPlayer(role.Id)) return p->name;
  return role.node().name();
}

// The buffs are checked before the position because a role back inside the circle can still carry
// the poison of any stage. Before the circle has started the answer is false.
bool KilledByTheCircle(engine::Context& ctx, const match::Role& role) {
  world::PoisonCircle* circle = world::PoisonCircle::Instance(&ctx);
  if (!circle || !circle->IsStart()) return false;
  if (const world::PoisonCircleInfo* info = circle->Info())
    if (const combat::BuffManager* buffs = role.buffManager())
      for (const auto& stage : info->decreseInfos)
        if (stage.buff && buffs->HasBuffByInfo(stage.buff)) return true;
  return !world::PoisonCircle::IsSafe(&ctx, role.node().position(), false, 0);
}

}  // namespace

std::string RosterLine(const match::TeamManager& teams) {
  std::vector<const match::Player*> players;
  for (const auto& team : teams.teams)
    for (const auto& p : team->players) players.push_back(p.get());
  // Players were gathered team by team; sorting by id makes the line independent of the order of
  // the teams.
  std::stable_sort(players.begin(), players.end(), [](const match::Player* a, const match::Player* b) { return a->id < b->id; });
  std::string line = "roster:";
  for (const match::Player* p : players)
    line += engine::Format(" {0}:{1}:{2}{3}", p->id, p->team ? p->team->id : 0, p->name, p->isRobot ? ":robot" : "");
  return line;
}

std::string DeathLine(engine::Context& ctx, const match::Role& victim, const foundation::Entity* killer) {
  std::string by;
  // When no Role is found behind the killer, the cast gives null and the circle is asked instead.
  if (auto* k = dynamic_cast<match::Role*>(foundation::EntityExtersion::GetRooterRole(killer)))
    by = engine::Format("{0} {1}", k->Id, NameOf(ctx, *k));
  else
    by = KilledByTheCircle(ctx, victim) ? "the poison circle" : "nothing";
  return engine::Format("death: {0} {1} killed by {2}", victim.Id, NameOf(ctx, victim), by);
}

std::string MatchEndedLine(const match::TeamManager* teams) {
  const match::Team* winner = teams ? teams->Winnder : nullptr;
  if (!winner) return "match ended: no winner";
  std::string names;
  for (const auto& p : winner->players) names += (names.empty() ? "" : ", ") + p->name;
  return engine::Format("match ended: winner team {0} ({1})", winner->id, names);
}

std::string ResultLine(const match::TeamManager* teams) {
  // Null is passed along: no roster, no own team and no local player all end in the empty string.
  const match::Team* own = teams ? teams->Self() : nullptr;
  const match::Player* me = own ? own->Self() : nullptr;
  if (!me) return std::string();
  return engine::Format("result: rank {0} of {1}, kills {2}", own->Rank(), teams->teams.size(), me->KillCount());
}

}  // namespace app::session
