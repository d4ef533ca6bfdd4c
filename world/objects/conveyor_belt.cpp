/*
 * Turns a designer's direction and two speeds into push vectors, and keeps track of which role
 * movements the belt is registered with. OnLoaded must have run before CalDir or GetVelocityByDir
 * give useful answers, because both read the vectors it computes. The trigger callbacks add and
 * remove the belt on a RoleMovement, which can then ask CalDir for a case and pass that case to
 * GetVelocityByDir.
 */
#include "world/objects/conveyor_belt.h"

#include <nlohmann/json.hpp>

#include "engine/core/context.h"
#include "engine/core/log.h"
#include "engine/core/node.h"
#include "engine/physics/collider.h"
#include "match/role/role.h"
#include "match/role/role_extersion.h"
#include "world/objects/info_ref.h"

namespace world {

namespace {
constexpr engine::EnumName<Direction> kDirections[] = {
    {"East", Direction::East}, {"West", Direction::West}, {"South", Direction::South}, {"North", Direction::North}};
constexpr float kAlongDegrees = 60;
constexpr float kAgainstDegrees = 120;
}  // namespace

engine::Vector3 ConveyorBeltInfo::GetDirection(Direction d) {
  switch (d) {
    case Direction::East: return {1, 0, 0};
    case Direction::West: return {-1, 0, 0};
    case Direction::South: return {0, 0, -1};
    case Direction::North: return {0, 0, 1};
  }
  engine::log::ErrorF("Unknown conveyor belt direction {0}", static_cast<int>(d));
  return {0, 0, 1};
}

void ConveyorBeltInfo::Load(const engine::Json& f, foundation::ConfigReader& r) {
  // A number outside the four is kept so that it is reported when the vectors are made.
  auto it = f.find("dir");
  if (it != f.end() && it->is_number_integer()) {
    r.Known("dir");
    dir = static_cast<Direction>(it->get<int>());
  } else {
    r.ReadEnum(f, "dir", dir, kDirections);
  }
  r.Read(f, "speedIncrement", speedIncrement);
  r.Read(f, "speedReduction", speedReduction);
}

void ConveyorBeltInfo::OnLoaded() {
  // Both vectors point the way the belt runs; only their lengths differ. East with the default
  // speeds gives DirVec (7, 0, 0) and InverseDirVec (2, 0, 0).
  const engine::Vector3 u = GetDirection(dir);
  DirVec = u * speedIncrement;
  InverseDirVec = u * speedReduction;
}

int ConveyorBelt::CalDir(engine::Vector3 velocity) const {
  if (!info) return 0;
  // A zero vector has no angle to measure, so standing still is settled before Angle is called.
  if (velocity.sqrMagnitude() == 0) return 1;
  const float a = engine::Vector3::Angle(info->DirVec, velocity);
  // Both comparisons are strict: on an East belt, walking at 45 degrees gives 1, at 135 gives -1,
  // and at 90 or exactly 60 gives 0.
  if (a < kAlongDegrees) return 1;
  if (a > kAgainstDegrees) return -1;
  return 0;
}

engine::Vector3 ConveyorBelt::GetVelocityByDir(int dir) const {
  if (!info) return engine::Vector3::zero();
  if (dir == 1) return info->DirVec;
  if (dir == -1) return info->InverseDirVec;
  return engine::Vector3::zero();
}

match::RoleMovement* ConveyorBelt::OwnedRoleMovement(engine::Collider& other) const {
  auto* role = other.node().GetComponent<match::Role>();
  if (!role || !match::RoleExtersion::IsMine(role)) return nullptr;
  return role->movement();
}

void ConveyorBelt::OnTriggerEnter(engine::Collider& other) {
  match::RoleMovement* m = OwnedRoleMovement(other);
  if (!m) return;
  m->AddConveyorBelt(this);
  // The list mirrors the registrations so that OnDisable can undo them without waiting for exits.
  roles_.emplace_back(m);
}

void ConveyorBelt::OnTriggerExit(engine::Collider& other) {
  match::RoleMovement* m = OwnedRoleMovement(other);
  if (!m) return;
  m->RemoveConveyorBelt(this);
  for (size_t i = 0; i < roles_.size(); ++i)
    if (roles_[i].get() == m) {
      roles_.erase(roles_.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
}

// A switched-off belt must not go on pushing the roles that stood on it.
void ConveyorBelt::OnDisable() {
  // A movement destroyed while on the belt reads as null here and needs no removal.
  for (auto& r : roles_)
    if (match::RoleMovement* m = r.get()) m->RemoveConveyorBelt(this);
  roles_.clear();
}

void ConveyorBelt::Load(const nlohmann::json& f, engine::LoadScope& scope) { ReadInfoRef(f, scope, "info", info); }

}  // namespace world
