#pragma once
// What the entity rules and scene-node helpers ask of the match module beyond its RoleManager
// (IRoleManager, foundation/contracts/match.h): NetObjectsManager.GetId, installed with
// engine::Provide; without it callers take the neutral result. A role (IRole) is the match
// module's Role component: its node is the component's node.
#include "foundation/contracts/match.h"

namespace engine {
class Node;
}

namespace foundation {

class INetObjectsManager {
 public:
  virtual ~INetObjectsManager() = default;
  // -1 for none; else the view id of the node's network object (0 when not registered).
  virtual int GetId(const engine::Node* node) const = 0;
};

// The node of a role, through its component; none for none.
engine::Node* RoleNode(const IRole* role);

}  // namespace foundation
