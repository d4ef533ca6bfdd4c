#pragma once
// Per-entity components of later modules that an Entity caches from its node. The weapon holder
// (IWeaponManager) and the inventories (IInventoryManager) are declared with the end-of-match
// report; the buff container and the network identity here. Each implementing component derives
// from its interface; the entity rules read only what is declared.
#include "foundation/contracts/inventory.h"
#include "foundation/contracts/weapons.h"

namespace foundation {

// The per-entity buff container (combat).
class IBuffManager {
 public:
  virtual ~IBuffManager() = default;
};

// The network identity of an object (match): its room view's id and whether this client owns it.
class INetObject {
 public:
  virtual ~INetObject() = default;
  virtual int Id() const = 0;
  virtual bool IsMine() const = 0;
};

}  // namespace foundation
