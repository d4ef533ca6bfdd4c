#pragma once
// A role's capsule: the region it holds and the events of building and picking it up. This far
// only what roles and bots use; deploying and packing come with the world's capsules.
#include <string>
#include <vector>

#include "engine/core/component.h"
#include "engine/core/event.h"
#include "engine/core/object.h"
#include "world/capsule/capsule_region.h"
#include "world/items/pickable_object_info.h"

namespace world {

class CapsuleManager : public engine::Component {
 public:
  // The capsule item a new role carries by default; none gives it none.
  const ItemInfo* capsuleItemInfo = nullptr;
  engine::Event<> Built;
  engine::Event<> Picked;
  // The region assigned to the role (deployed, or handed over by a script); none.
  CapsuleRegion* Region() const { return region_.get(); }
  bool HasBuild() const { return Region() != nullptr; }
  void AssignRegion(CapsuleRegion* region) { region_ = region; }
  // The slots of the named layout that can be built now, into `out` (cleared first); none until
  // deploying and building come.
  void GetBuildSlots(const std::string& layout, std::vector<PredefinedCapsuleInfo::Slot>& out) const {
    (void)layout;
    out.clear();
  }

 private:
  engine::Ref<CapsuleRegion> region_;
};

}  // namespace world
