#pragma once
// Drops items of a role into the world. This far it records what it was asked to drop on the
// owning client; the pickables it spawns come with the world's pickables.
#include <vector>

#include "engine/core/component.h"
#include "world/items/pickable_object_info.h"

namespace world {

class ItemDropper : public engine::Component {
 public:
  struct Drop_ {
    const ItemInfo* info;
    int count;
    bool unpickable;
  };
  // Only on the role's owner; none drops nothing.
  void Drop(const ItemInfo* info, int count, bool unpickable);
  const std::vector<Drop_>& drops() const { return drops_; }

 private:
  std::vector<Drop_> drops_;
};

}  // namespace world
