#pragma once
// The local player's nearby-item lists. This far only the set of every live world item pickable
// (AllItems), which bots and the roles' sight queries read; the per-inventory lists bound to the
// local role come with the HUD's nearby items.
#include <vector>

#include "engine/core/context.h"
#include "engine/core/object.h"

namespace world {

class PickableItem;

class PickableItemsManager {
 public:
  // Every enabled item pickable of the context, in the order they appeared.
  static const std::vector<PickableItem*>& AllItems(engine::Context& ctx);
  static void Reset(engine::Context& ctx);
};

}  // namespace world
