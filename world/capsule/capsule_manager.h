#pragma once
// A role's capsule: whether one is deployed and the events of building and picking it up. This
// far only what the role wires; deploying and packing come with the world's capsules.
#include "engine/core/component.h"
#include "engine/core/event.h"
#include "world/items/pickable_object_info.h"

namespace world {

class CapsuleManager : public engine::Component {
 public:
  // The capsule item a new role carries by default; none gives it none.
  const ItemInfo* capsuleItemInfo = nullptr;
  engine::Event<> Built;
  engine::Event<> Picked;
  bool HasBuild() const { return hasBuild_; }

 private:
  bool hasBuild_ = false;
};

}  // namespace world
