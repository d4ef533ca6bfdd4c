#include "world/pickables/pickable_items_manager.h"

#include <algorithm>

#include "engine/core/event.h"
#include "world/pickables/pickable_object.h"

namespace world {

namespace {
// Follows the item pickables' appearing and going from the first look on.
struct LiveItems {
  explicit LiveItems(engine::Context& ctx) {
    auto& ev = PickableItem::Statics(ctx);
    generated = ev.Generated.Subscribe([this](PickableItem* i) {
      if (std::find(all.begin(), all.end(), i) == all.end()) all.push_back(i);
    });
    picked = ev.Picked.Subscribe([this](engine::Node*, PickableItem* i) { std::erase(all, i); });
  }
  std::vector<PickableItem*> all;
  engine::ScopedConnection generated, picked;
};
}  // namespace

const std::vector<PickableItem*>& PickableItemsManager::AllItems(engine::Context& ctx) { return ctx.Service<LiveItems>().all; }

void PickableItemsManager::Reset(engine::Context& ctx) { ctx.Service<LiveItems>().all.clear(); }

}  // namespace world
