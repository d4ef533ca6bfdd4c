#pragma once
// The ground a deployed capsule claims: who builds in it and which capsule item made it. The
// region's building rules come with the world's capsules; roles and bots need only this much.
#include <cstdint>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "world/items/pickable_object_info.h"

namespace match {
class Role;
}

namespace world {

class SceneObjectInfo;

class CapsuleRegion : public engine::Component {
 public:
  const ItemInfo* capsuleItemInfo = nullptr;

  match::Role* Builder() const;
  // None is allowed: the region is left without a builder.
  void ChangeBuilder(match::Role* who);

  static engine::Vector3 GridToPos(engine::Vector3 capsulePos, engine::Vector2Int grid) {
    return capsulePos + engine::Vector3{static_cast<float>(grid.x), 0, static_cast<float>(grid.y)};
  }

 private:
  engine::Ref<match::Role> builder_;
};

// One slot of a predefined capsule layout: the kind to build and its grid cell, stored as two
// signed bytes (x in the low byte, y in the high byte).
struct PredefinedCapsuleInfo {
  struct Slot {
    const SceneObjectInfo* sceneObject = nullptr;
    std::uint16_t pos = 0;
    engine::Vector2Int Pos() const {
      return {static_cast<std::int8_t>(pos & 0xff), static_cast<std::int8_t>(pos >> 8)};
    }
  };
};

}  // namespace world
