#pragma once
// The roster of the match scene: teams of players, each player's current role, the local team,
// and the automatic team ids. This far what the role operations and quick messages look up
// (players by id, a player's team, team sight, the other player of a team); ranks, spawning
// and the roster's building come with teams and players.
#include <memory>
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/object.h"

namespace foundation {
class Entity;
}

namespace match {

class Role;
class Team;

class Player {
 public:
  int id = 0;
  std::string name;
  bool isRobot = false;
  Team* team = nullptr;
  engine::Ref<Role> role;
  Role* CurrentRole() const;
};

class Team {
 public:
  int id = 0;
  bool isSelf = false;
  std::vector<std::unique_ptr<Player>> players;
  bool IsSelf() const { return isSelf; }
  Player* Add(int playerId, std::string name, bool isRobot = false);
  // The first player, in roster order, whose id differs from playerId; none when there is none.
  Player* GetOther(int playerId) const;
  // Whether any living player's role of the team sees the entity.
  bool CanSee(const foundation::Entity* other) const;
};

class TeamManager : public engine::Component {
 public:
  static TeamManager* Instance(engine::Context* ctx = engine::Context::Current()) { return engine::InstanceOf<TeamManager>(ctx); }
  std::vector<std::unique_ptr<Team>> teams;

  Team* AddTeam(int id, bool isSelf);
  Player* GetPlayer(int playerId) const;
  Team* GetTeamByPlayer(int playerId) const;

  void Awake() override;
  void OnDestroy() override;
};

// Automatic team ids, counted from 1 per client; scene objects carry 100.
struct TeamIdGenerator {
  static constexpr int DefaultSceneObjectTeamId = 100;
  static int GenUnique(engine::Context& ctx);
};

}  // namespace match
