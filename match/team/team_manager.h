#pragma once
// The roster of the match scene: the backend's roster turned into teams and players, one role
// init record per player, the spawning of the roles at the master's start positions, deaths and
// drops, the respawn of a dead teammate, the teams' ranks and the winner. Every client builds
// the same roster from the same list; only the role creation differs by client.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/role_ai_level.h"
#include "backend/protocol/sproto_type.h"
#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "foundation/contracts/match.h"
#include "match/role/role_init_data.h"

namespace backend {
class Matching;
}
namespace foundation {
class Entity;
class GameInfo;
}  // namespace foundation

namespace match {

class Role;
class Team;

class Player : public foundation::IPlayer {
 public:
  float LastDeadTime = 0;
  bool IsDropped = false;
  std::string name;
  ai::RoleAILevel AILevel = ai::RoleAILevel::Level1;
  SprotoType::PlayerInfo Info;
  engine::Ref<Role> role;
  Team* team = nullptr;
  int lastKillRobotCount = 0;
  int lastKillPlayerCount = 0;
  RoleInitData* initData = nullptr;  // shared with TeamManager's records
  // The roster entry's id (low 32 bits) and robot flag.
  int id = 0;
  bool isRobot = false;

  Role* CurrentRole() const;
  bool IsSelf() const;
  bool IsDead() const;
  bool IsActive() const;
  bool IsFinishLoading() const;
  // Kills of earlier lives plus the current role's, the latter only while that role is alive:
  // a dead role stays a little longer and its kills are already kept.
  int KillPlayerCount() const override;
  int KillRobotCount() const override;
  int KillCount() const override { return KillPlayerCount() + KillRobotCount(); }
  float RespawnTime() const;
  float RespawnLeftTime() const;

  // Creates the role when this client owns it (its own player, or a robot on the master).
  void StartSpawn(engine::Vector3 pos, bool isRespawn);
  void StartGame();
  void OnDied(foundation::Entity* killer);
  void OnDropped();
};

class Team : public foundation::ITeam {
 public:
  int id = 0;
  bool isSelf = false;
  int rank = 0;
  std::vector<std::unique_ptr<Player>> players;
  const foundation::GameInfo* gameInfo = nullptr;
  bool isRespawning = false;
  int respawnPlayerId = 0;

  bool IsSelf() const { return isSelf; }
  int Rank() const override { return rank; }
  bool IsWin() const override { return rank < 2; }
  int DeadCount() const;
  bool IsDead() const;
  int KillCount() const;
  // The first player that is (resp. is not) the local player; none when there is none.
  Player* Self() const override;
  Player* Other() const;
  Player* Get(int playerId) const;
  bool Exist(int playerId) const { return Get(playerId) != nullptr; }
  // The first player, in roster order, whose id differs from playerId; none when there is none.
  Player* GetOther(int playerId) const;
  Player* Add(int playerId, std::string name, bool isRobot = false);
  void AddPlayer(std::unique_ptr<Player> p);
  // Whether any living player's role of the team sees the entity.
  bool CanSee(const foundation::Entity* other) const;
  // IsDead() || CanSee(other), the players walked once: the minimap asks it at every role icon's
  // refresh.
  bool IsDeadOrCanSee(const foundation::Entity* other) const;
  void StartGame();
  // The last dead, not dropped player, while the team still has one neither dead nor dropped;
  // else none.
  Player* GetPlayerToRespawn() const;
  void UpdateRespawn();
  // A role of the roster loaded, died, dropped or went, or the players changed: the next
  // UpdateRespawn looks at the players again.
  void RespawnInputsChanged() { nobodyWaits_ = false; }
  // Set by a manager that hears every such change and tells the team; a team without one looks
  // at its players every frame.
  bool respawnWatched = false;
  // The players were looked at, nobody waits and nothing changed since: UpdateRespawn has nothing to do.
  bool respawnSettled() const { return nobodyWaits_; }

 private:
  bool nobodyWaits_ = false;
};

class TeamManager : public engine::Component, public foundation::ITeamManager {
 public:
  enum class State : int { Idle = 0, SpawnRoles = 1, Running = 2, GameEnd = 3 };

  static TeamManager* Instance(engine::Context* ctx = engine::Context::Current()) { return engine::InstanceOf<TeamManager>(ctx); }

  engine::Ref<backend::Matching> matching;  // data: "matching" (node path)
  engine::Event<Team*> TeamDied;
  Team* self = nullptr;
  Team* Winnder = nullptr;
  std::vector<std::unique_ptr<Team>> teams;
  const foundation::GameInfo* gameInfo = nullptr;

  State state() const { return state_; }
  Team* Self() const override { return self; }
  bool IsSelfWin() const { return self && self == Winnder; }
  bool IsGameEnd() const { return state_ == State::GameEnd; }
  int AliveTeamCount() const;
  bool IsSpawnFinished() const;

  RoleInitData GenSelfRoleInitData();
  RoleInitData& GetRoleInitData(const SprotoType::PlayerInfo& pi, bool isUndead);
  // Builds the roster from the matching's list (state Idle and no teams).
  void Setup();
  // One position per roster entry, in roster order; with fewer, the entries that have one
  // spawn and the rest are logged.
  void SpawnRoles(const std::vector<engine::Vector3>& positions);
  void StartGame();

  Team* AddTeam(int id, bool isSelf);
  Team* GetTeam(int teamId) const;
  Player* GetPlayer(int playerId) const;
  Team* GetTeamByPlayer(int playerId) const;

  void Awake() override;
  void Update() override;
  void OnDestroy() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  // Tells every team (see Team::RespawnInputsChanged).
  void RespawnInputsChanged();
  void OnRoleLoaded(Role* role);
  void OnRoleDied(Role* role, foundation::Entity* killer);
  void OnRoleDropped(Role* role);
  void CheckGameEnd(Team* team);
  const std::vector<SprotoType::PlayerInfo>* Roster() const;

  State state_ = State::Idle;
  std::map<int, std::unique_ptr<RoleInitData>> initDatas_;
  std::vector<engine::ScopedConnection> subscriptions_;
};

// Automatic team ids, counted from 1 per client and again from 1 after every scene load and
// for every new match coordinator; scene objects carry 100.
struct TeamIdGenerator {
  static constexpr int GenTeamIdStart = 1;
  static constexpr int DefaultSceneObjectTeamId = 100;
  static int GenUnique(engine::Context& ctx);
  static void Reset(engine::Context& ctx);
  // Makes the generator matching's team-id source.
  static void Install(engine::Context& ctx);
};

}  // namespace match
