#pragma once
// The chests of the map as the bots reach them: every live chest of this client, and whether
// one is of the precious kind. The chest's opening and drops belong to the chest itself; until
// chests are placed on the map the list stays empty.
#include <string_view>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/context.h"
#include "engine/core/object.h"

namespace world {

class Chest : public engine::Component {
 public:
  struct Registry {
    std::vector<engine::Ref<Chest>> chests;
  };
  // Every live chest of this client, in the order they woke.
  static const std::vector<engine::Ref<Chest>>& AllChests(engine::Context& ctx) {
    return ctx.Service<Registry>().chests;
  }
  // The precious kind (ChestInfo.IsBig).
  virtual bool IsBig() const { return false; }
  // Whether the named object template carries a precious chest.
  static bool IsBigChestTemplate(engine::Context&, std::string_view) { return false; }
};

}  // namespace world
