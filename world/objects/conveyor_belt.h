#pragma once
// A conveyor: registers the roles this client owns that stand on it with their movement, which
// adds the belt's push (along it at speedIncrement, back against a role walking against it at
// speedReduction). Only the owner's client moves a role, so nothing is sent.
#include <vector>

#include "engine/core/component.h"
#include "engine/core/object.h"
#include "engine/math/vector.h"
#include "foundation/config/config_asset.h"
#include "match/role/role_movement.h"

namespace engine {
class Collider;
}

namespace world {

enum class Direction : int { East = 0, West = 1, South = 2, North = 3 };

class ConveyorBeltInfo : public foundation::ConfigAsset {
 public:
  Direction dir = Direction::North;
  float speedIncrement = 7;
  float speedReduction = 2;
  // Computed when loaded: the unit vector of dir times the two speeds.
  engine::Vector3 DirVec;
  engine::Vector3 InverseDirVec;

  // The unit vector of a direction; a value outside 0..3 is logged and gives +z.
  static engine::Vector3 GetDirection(Direction d);
  void Load(const engine::Json& f, foundation::ConfigReader& r) override;
  void OnLoaded() override;
};

class ConveyorBelt : public engine::Component, public match::IConveyorBelt {
 public:
  const ConveyorBeltInfo* info = nullptr;

  // 1 for no motion or within 60 degrees of the belt, -1 beyond 120 degrees, else 0.
  int CalDir(engine::Vector3 velocity) const override;
  engine::Vector3 GetVelocityByDir(int dir) const override;
  size_t RoleCount() const { return roles_.size(); }

  void OnDisable() override;
  void OnTriggerEnter(engine::Collider& other) override;
  void OnTriggerExit(engine::Collider& other) override;
  // Data: "info" (a ConveyorBeltInfo).
  void Load(const nlohmann::json& fields, engine::LoadScope& scope) override;

 private:
  match::RoleMovement* OwnedRoleMovement(engine::Collider& other) const;
  std::vector<engine::Ref<match::RoleMovement>> roles_;
};

}  // namespace world
