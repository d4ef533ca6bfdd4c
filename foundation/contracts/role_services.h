#pragma once
// What the entity rules and scene-node helpers ask of the match module beyond IRoleManager's
// Self (foundation/contracts/match.h): RoleManager's SelfTeamId and FindRole, and
// NetObjectsManager.GetId. The match module's RoleManager implements both IRoleManager and
// IRoleRegistry and installs them with engine::Provide; without them callers take the neutral
// result. A role (IRole) is the match module's Role component: its node is the component's node.
#include "foundation/contracts/match.h"

namespace engine {
class Node;
}

namespace foundation {

class IRoleRegistry {
 public:
  virtual ~IRoleRegistry() = default;
  // The local role's team id.
  virtual int SelfTeamId() const = 0;
  // The first live role whose node is `node`, or none.
  virtual IRole* FindRole(const engine::Node* node) const = 0;
};

class INetObjectsManager {
 public:
  virtual ~INetObjectsManager() = default;
  // -1 for none; else the view id of the node's network object (0 when not registered).
  virtual int GetId(const engine::Node* node) const = 0;
};

// The node of a role, through its component; none for none.
engine::Node* RoleNode(const IRole* role);

}  // namespace foundation
