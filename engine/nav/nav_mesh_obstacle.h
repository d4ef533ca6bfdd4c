#pragma once
// A shape on a node that carves the navigation mesh while enabled (walls, dug walls, chests).
// Carving is the only mode; with `carving` off the obstacle is kept but blocks nothing. An
// obstacle that moves is carved anew once it has stood still for carvingTimeToStationary
// (carveOnlyStationary) or at once after each move beyond carvingMoveThreshold.
#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/math/vector.h"
#include "engine/nav/nav_types.h"

namespace engine {

class NavMeshObstacle : public Component {
 public:
  enum class Shape { Capsule = 0, Box = 1 };

  NavMeshObstacle();
  ~NavMeshObstacle() override;

  Shape shape() const { return shape_; }
  void SetShape(Shape s);
  Vector3 center() const { return center_; }
  void SetCenter(Vector3 c);
  Vector3 size() const { return size_; }  // box, in the node's local space
  void SetSize(Vector3 s);
  float radius() const { return radius_; }  // capsule
  void SetRadius(float r);
  float height() const { return height_; }  // capsule
  void SetHeight(float h);
  bool carving() const { return carving_; }
  void SetCarving(bool on);
  bool carveOnlyStationary() const { return carveOnlyStationary_; }
  void SetCarveOnlyStationary(bool on) { carveOnlyStationary_ = on; }
  float carvingMoveThreshold() const { return moveThreshold_; }
  void SetCarvingMoveThreshold(float v);
  float carvingTimeToStationary() const { return timeToStationary_; }
  void SetCarvingTimeToStationary(float v) { timeToStationary_ = v > 0 ? v : 0; }

  // The shape in world space at the node's present pose.
  NavObstacleShape WorldShape() const;

  void OnEnable() override;
  void OnDisable() override;
  void Load(const nlohmann::json& fields, LoadScope& scope) override;
  // Its node tells the navigation world when its pose moves on: a resting one is not looked at.
  static constexpr uint32_t kNodeMark = Node::kObstacleWatchKindMark;
  uint32_t kindMark() const override { return kNodeMark; }

 private:
  friend class NavigationWorld;
  void Refresh();  // carve again at the present pose
  void ForgetRest();  // the pose must be read again at the next scan

  Shape shape_ = Shape::Box;
  Vector3 center_;
  Vector3 size_ = Vector3::one();
  float radius_ = 0.5f;
  float height_ = 2.0f;
  bool carving_ = true;
  bool carveOnlyStationary_ = true;
  float moveThreshold_ = 0.1f;
  float timeToStationary_ = 0.5f;

  int obstacleId_ = 0;
  int32_t slot_ = -1;
  Vector3 carvedPosition_;
  Quaternion carvedRotation_;
  Vector3 carvedScale_;
  Vector3 lastSeenPosition_;
  double lastMoveTime_ = 0;
  bool moving_ = false;
};

}  // namespace engine
