#include "match/team/team_manager.h"

#include "foundation/entity/entity_extersion.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"

namespace match {

Role* Player::CurrentRole() const { return role.get(); }

Player* Team::Add(int playerId, std::string name, bool isRobot) {
  auto p = std::make_unique<Player>();
  p->id = playerId;
  p->name = std::move(name);
  p->isRobot = isRobot;
  p->team = this;
  players.push_back(std::move(p));
  return players.back().get();
}

Player* Team::GetOther(int playerId) const {
  for (auto& p : players)
    if (p->id != playerId) return p.get();
  return nullptr;
}

bool Team::CanSee(const foundation::Entity* other) const {
  for (auto& p : players) {
    Role* r = p->CurrentRole();
    if (RoleExtersion::IsAlive(r) && foundation::EntityExtersion::CanSee(r->entity(), other, true)) return true;
  }
  return false;
}

Team* TeamManager::AddTeam(int id, bool isSelf) {
  auto t = std::make_unique<Team>();
  t->id = id;
  t->isSelf = isSelf;
  teams.push_back(std::move(t));
  return teams.back().get();
}

Player* TeamManager::GetPlayer(int playerId) const {
  for (auto& t : teams)
    for (auto& p : t->players)
      if (p->id == playerId) return p.get();
  return nullptr;
}

Team* TeamManager::GetTeamByPlayer(int playerId) const {
  Player* p = GetPlayer(playerId);
  return p ? p->team : nullptr;
}

void TeamManager::Awake() {
  if (!engine::ClaimInstance(this)) context().Destroy(&node());
}

void TeamManager::OnDestroy() { engine::ReleaseInstance(this); }

namespace {
struct TeamIdCounter {
  int next = 1;
};
}  // namespace

int TeamIdGenerator::GenUnique(engine::Context& ctx) { return ctx.Service<TeamIdCounter>().next++; }

}  // namespace match
