#pragma once
// The match coordinator, roster and roles as foundation uses them. The match module's
// GameManager, TeamManager, Team, Player, Role and RoleManager implement these and raise the
// events below.
#include <cstdint>

#include "engine/core/event.h"

namespace engine {
class Component;
class Context;
class Node;
}  // namespace engine

namespace foundation {

class EndBattleRecord;
class Entity;
class IWeaponManager;
class IInventoryManager;
class IVisibility;

class IGameManager {
 public:
  virtual ~IGameManager() = default;
  virtual bool IsStart() const = 0;
  virtual bool IsForceEndByUser() const = 0;
  // Game time at which the running match started (startGameTime).
  virtual double StartGameTime() const { return 0; }
};

// The coordinator's ten static events. Handlers take the sender: the coordinator, or none for
// PlayerReadyCountModified; the event data is empty.
struct GameManagerEvents {
  engine::Event<IGameManager*> MatchingWillStarted;
  engine::Event<IGameManager*> GameStartCounterBegined;
  engine::Event<IGameManager*> GameLoadingStarted;
  engine::Event<IGameManager*> GameLoadingAnimationFinished;
  engine::Event<IGameManager*> PlayerReadyCountModified;
  engine::Event<IGameManager*> GameStarted;
  engine::Event<IGameManager*> GameEnded;
  engine::Event<IGameManager*> GameJoinSucced;
  engine::Event<IGameManager*> GamePaused;
  engine::Event<IGameManager*> GameResumed;
};

class IPlayer {
 public:
  virtual ~IPlayer() = default;
  virtual int KillCount() const = 0;
  virtual int KillPlayerCount() const = 0;
  virtual int KillRobotCount() const = 0;
};

class ITeam {
 public:
  virtual ~ITeam() = default;
  virtual int Rank() const = 0;
  virtual bool IsWin() const = 0;
  virtual IPlayer* Self() const = 0;  // the local player, in the local team
};

class ITeamManager {
 public:
  virtual ~ITeamManager() = default;
  virtual ITeam* Self() const = 0;  // the local player's team
};

class IRole {
 public:
  virtual ~IRole() = default;
  virtual bool IsAlive() const = 0;
  virtual IWeaponManager* weaponManager() const = 0;
  virtual IInventoryManager* inventoryManager() const = 0;
  // The node of the component that is the role (RoleNode); the match module's Role answers
  // without a cross cast, which the per-frame visibility checks would pay for every entity.
  virtual engine::Node* roleNode() const;
  // The entity on that node; the match module's Role answers from its own handle instead of
  // the entity lookup by node.
  virtual Entity* roleEntity() const;
};

class IRoleManager {
 public:
  IRoleManager();
  virtual ~IRoleManager() = default;
  virtual IRole* Self() const = 0;  // the local player's role, or none
  // The local role with its node and entity (none for none), as the local view reads them for
  // every entity every frame: one call where Self, roleNode and roleEntity are three.
  struct SelfView {
    IRole* role = nullptr;
    engine::Node* node = nullptr;
    Entity* entity = nullptr;
  };
  virtual SelfView SelfSight() const;
  // SelfSight with the local role's visibility, as the render visibility reads it for every
  // entity every frame. Kept, when the implementer allows (KeepSelfSight, KeepsSelfSight), until
  // an object of its context is destroyed or SelfSightChanged is called; otherwise made afresh.
  struct ViewerSight {
    SelfView self;
    const IVisibility* visibility = nullptr;
  };
  const ViewerSight& CachedSelfSight() const;
  // The local role's team id.
  virtual int SelfTeamId() const = 0;
  // The first live role whose node is `node`, or none.
  virtual IRole* FindRole(const engine::Node* node) const = 0;

 protected:
  // Lets the sight be kept, counting the destroys of `ctx`. Call from the constructor of a
  // service of `ctx`, so that the count (a service made here first) outlives this.
  void KeepSelfSight(engine::Context& ctx);
  // For implementers that keep the sight: call whenever Self may answer otherwise.
  void SelfSightChanged() { sightStamp_ = 0; }
  // Whether `view` (just made by SelfSight) stays the answer while no object is destroyed and
  // SelfSightChanged is not called. No by default: any Self may change unseen.
  virtual bool KeepsSelfSight(const SelfView& view) const;

 private:
  const ViewerSight& MakeSelfSight() const;
  mutable ViewerSight sight_;
  mutable uint64_t sightStamp_ = 0;  // the destroy count + 1 it was made at; 0: none kept
  const uint64_t* destroyed_;        // the context's destroy count; a constant 0 when not kept
};

// RoleManager's static events: SelfMaked(who, isSelf), Died(role, killer entity),
// Dropped(role), Loaded(role).
struct RoleManagerEvents {
  engine::Event<IRole*, bool> SelfMaked;
  engine::Event<IRole*, Entity*> Died;
  engine::Event<IRole*> Dropped;
  engine::Event<IRole*> Loaded;
};

}  // namespace foundation
