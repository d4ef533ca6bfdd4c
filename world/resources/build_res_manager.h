#pragma once
// The build resources a role carries. This far only the drop at death; gathering and spending
// come with the world's build resources.
#include "engine/core/component.h"

namespace world {

class BuildResManager : public engine::Component {
 public:
  int resCount = 0;
  // Drops every carried resource (on the owner); afterwards none is carried.
  void DropAllRes() { resCount = 0; }
};

}  // namespace world
