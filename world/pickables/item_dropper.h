#pragma once
// Drops items and resources of a role around it, on the owning client only (the map registry's
// creation call shows them to all): the first drop lands behind the role, each further drop from
// the same spot turns 60 degrees on, so a death scatters its items on a ring.
#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "engine/net/room_view.h"

namespace world {

class PickableObjectInfo;

class ItemDropper : public engine::Component {
 public:
  static constexpr float kUnpickableDistance = 2.0f;
  static constexpr float kPickableDistance = 1.5f;

  engine::Ref<engine::room::RoomView> view;  // the role's own view when not wired
  int avoidMask = 3;                         // Grass | Construction
  bool noDrop = false;                       // "noDrop" in data: this role never drops
  engine::Vector3 lastDropPosition{};
  float lastDropYDegree = 0;

  // Nothing for none, a count below 1, noDrop, or a role this client does not own.
  void Drop(const PickableObjectInfo* info, int count, bool unpickable);
  // Where the next drop lands (and the angle turns on).
  engine::Vector3 GetDropPositon(bool unpickable);

  void Awake() override;
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  bool hasDropped_ = false;
};

}  // namespace world
