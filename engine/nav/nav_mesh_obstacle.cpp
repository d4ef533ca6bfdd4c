/*
 * Keeps one component's carve in the navigation world in step with its node's pose and its
 * settings. OnEnable registers the component and carves it, the shape setters go through Refresh,
 * which swaps the carve under the same id, and OnDisable or the destructor takes it back. A
 * negative slot_ stands for not registered and a zero obstacleId_ for nothing carved, so setters
 * called before OnEnable only store their values.
 */
#include "engine/nav/nav_mesh_obstacle.h"

#include <cmath>
#include <string>

#include "engine/core/context.h"
#include "engine/core/loader.h"
#include "engine/core/node.h"
#include "engine/nav/navigation_world.h"

namespace engine {

NavMeshObstacle::NavMeshObstacle() {
  static const std::string kName = "NavMeshObstacle";
  SetTypeName(kName);
}

NavMeshObstacle::~NavMeshObstacle() {
  // The world sets slot_ to -1 when it goes first, so a component that outlives it has nothing to
  // undo.
  if (slot_ < 0) return;
  if (auto* w = context().FindService<NavigationWorld>()) {
    if (obstacleId_) w->RemoveObstacle(obstacleId_);
    w->Unregister(*this);
  }
}

NavObstacleShape NavMeshObstacle::WorldShape() const {
  const Node& n = node();
  Vector3 a = Vector3::Abs(n.lossyScale());
  Vector3 c = n.TransformPoint(center_);
  // The cylinder stays upright whatever the node's rotation, and takes the larger ground scale:
  // radius 0.5 and height 2 under scale (2, 1, 3) give radius 1.5 and height 2.
  if (shape_ == Shape::Capsule) return NavObstacleShape::Cylinder(c, radius_ * std::fmax(a.x, a.z), height_ * a.y);
  return NavObstacleShape::Box(c, Vector3::Scale(size_, a) * 0.5f, n.rotation());
}

void NavMeshObstacle::ForgetRest() {
  if (slot_ < 0) return;
  if (auto* w = context().FindService<NavigationWorld>()) w->ForgetRest(*this);
}

void NavMeshObstacle::SetCarvingMoveThreshold(float v) {
  moveThreshold_ = v > 0 ? v : 0;
  ForgetRest();
}

void NavMeshObstacle::Refresh() {
  if (slot_ < 0) return;
  auto* w = context().FindService<NavigationWorld>();
  if (!w) return;
  w->ForgetRest(*this);
  const Node& n = node();
  carvedPosition_ = n.position();
  carvedRotation_ = n.rotation();
  carvedScale_ = n.lossyScale();
  lastSeenPosition_ = carvedPosition_;
  moving_ = false;
  if (!carving_) {
    if (obstacleId_) w->RemoveObstacle(obstacleId_);
    // Zeroed so that a later Refresh with carving on adds a new obstacle instead of updating an id
    // that no longer exists.
    obstacleId_ = 0;
    return;
  }
  if (obstacleId_)
    w->UpdateObstacle(obstacleId_, WorldShape());
  else
    obstacleId_ = w->AddObstacle(WorldShape());
}

void NavMeshObstacle::OnEnable() {
  context().Service<NavigationWorld>().Register(*this);
  Refresh();
}

void NavMeshObstacle::OnDisable() {
  auto* w = context().FindService<NavigationWorld>();
  if (!w) return;
  // Taken out before unregistering, with the id zeroed, so that the destructor cannot remove it a
  // second time.
  if (obstacleId_) w->RemoveObstacle(obstacleId_);
  obstacleId_ = 0;
  w->Unregister(*this);
}

void NavMeshObstacle::SetShape(Shape s) {
  shape_ = s;
  Refresh();
}
void NavMeshObstacle::SetCenter(Vector3 c) {
  center_ = c;
  Refresh();
}
void NavMeshObstacle::SetSize(Vector3 s) {
  size_ = Vector3::Abs(s);
  Refresh();
}
void NavMeshObstacle::SetRadius(float r) {
  radius_ = std::fmax(r, 0.0f);
  Refresh();
}
void NavMeshObstacle::SetHeight(float h) {
  height_ = std::fmax(h, 0.0f);
  Refresh();
}
void NavMeshObstacle::SetCarving(bool on) {
  carving_ = on;
  Refresh();
}

// Fields are only stored here; the shape reaches the mesh at the next Refresh, such as the one
// OnEnable runs.
void NavMeshObstacle::Load(const nlohmann::json& fields, LoadScope& scope) {
  static constexpr EnumName<Shape> kShapes[] = {{"Capsule", Shape::Capsule}, {"Box", Shape::Box}};
  scope.ReadEnum(fields, "shape", shape_, kShapes);
  scope.Read(fields, "center", center_);
  scope.ReadNonNegative(fields, "size", size_);
  auto nonNegative = [&](const char* key, float& field) { scope.ReadNonNegative(fields, key, field); };
  nonNegative("radius", radius_);
  nonNegative("height", height_);
  nonNegative("carvingMoveThreshold", moveThreshold_);
  nonNegative("carvingTimeToStationary", timeToStationary_);
  scope.Read(fields, "carving", carving_);
  scope.Read(fields, "carveOnlyStationary", carveOnlyStationary_);
  ForgetRest();  // the threshold may have changed
}

}  // namespace engine
