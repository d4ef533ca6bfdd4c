#pragma once
// Collider components: a sphere, a box or a capsule on a node, in the node's layer, following the
// node's pose. Solid colliders and trigger volumes take part in queries (PhysicsWorld) and in the
// contacts computed every fixed step; contacts need a Rigidbody on at least one side.
#include <cstdint>

#include "engine/core/component.h"
#include "engine/core/node.h"
#include "engine/math/quaternion.h"
#include "engine/math/ray.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"

namespace engine {

class Node;
class Rigidbody;
class PhysicsWorld;

// Whether a query reports trigger volumes.
enum class QueryTriggerInteraction { UseGlobal, Ignore, Collide };

struct RaycastHit {
  Collider* collider = nullptr;
  Rigidbody* rigidbody = nullptr;  // the collider's attached body, if any
  Vector3 point;
  Vector3 normal;
  float distance = 0;
  Node* node() const;  // the collider's node (null without a collider)
};

struct ContactPoint {
  Vector3 point;
  Vector3 normal;  // from the other collider towards this one
  float separation = 0;
};

// A solid contact as seen by one side: `collider` and `rigidbody` are the other side's.
struct Collision {
  static constexpr int kMaxContacts = 4;
  Collider* collider = nullptr;
  Rigidbody* rigidbody = nullptr;
  Collider* thisCollider = nullptr;
  Vector3 relativeVelocity;  // this body's velocity minus the other's
  int contactCount = 0;      // 0 on exit
  ContactPoint contacts[kMaxContacts];
  Node* node() const;
};

class Collider : public Component {
 public:
  enum class Shape { Sphere, Box, Capsule };

  ~Collider() override;

  // Its node tells the world of every pose change: a sync visits the colliders that moved alone.
  static constexpr uint32_t kNodeMark = Node::kPoseWatchKindMark;
  uint32_t kindMark() const override { return kNodeMark; }

  Shape shape() const { return shape_; }
  bool isTrigger() const { return isTrigger_; }
  void SetIsTrigger(bool on);
  // Centre in the node's local space.
  Vector3 center() const { return center_; }
  void SetCenter(Vector3 c);
  int layer() const;

  // The body this collider belongs to: a Rigidbody on its node or the nearest ancestor.
  Rigidbody* attachedRigidbody() const { return body_; }
  // World-space bounding box at the last synchronised pose; empty at the node when not in a world.
  Bounds bounds() const;
  // This collider alone against a ray (pose synchronised first). False when disabled.
  bool Raycast(const Ray& ray, RaycastHit& hit, float maxDistance);
  // In a physics world (enabled on an active node).
  bool registered() const { return active_; }

  void OnEnable() override;
  void OnDisable() override;
  void Load(const nlohmann::json& fields, LoadScope& scope) override;

 protected:
  explicit Collider(Shape s) : shape_(s) {}
  // The shape changed: the world rebuilds it at once.
  void ShapeChanged();

 private:
  friend class PhysicsWorld;
  Shape shape_;
  bool isTrigger_ = false;
  Vector3 center_;
  Rigidbody* body_ = nullptr;  // kept by the world
  // Its entry in the world, -1 for none. A disabled collider keeps its entry (shape and all), so
  // a pooled object taken again registers without building anything.
  int32_t slot_ = -1;
  bool active_ = false;  // registered
};

class SphereCollider : public Collider {
 public:
  SphereCollider();
  float radius() const { return radius_; }
  void SetRadius(float r);
  void Load(const nlohmann::json& fields, LoadScope& scope) override;

 private:
  float radius_ = 0.5f;
};

class BoxCollider : public Collider {
 public:
  BoxCollider();
  // Full size in the node's local space.
  Vector3 size() const { return size_; }
  void SetSize(Vector3 s);
  void Load(const nlohmann::json& fields, LoadScope& scope) override;

 private:
  Vector3 size_ = Vector3::one();
};

class CapsuleCollider : public Collider {
 public:
  CapsuleCollider();
  float radius() const { return radius_; }
  void SetRadius(float r);
  // Total height, caps included (never less than twice the radius in effect).
  float height() const { return height_; }
  void SetHeight(float h);
  // Axis in local space: 0 = x, 1 = y, 2 = z.
  int direction() const { return direction_; }
  void SetDirection(int axis);
  void Load(const nlohmann::json& fields, LoadScope& scope) override;

 private:
  float radius_ = 0.5f;
  float height_ = 2.0f;
  int direction_ = 1;
};

// True when the world-space point lies strictly inside the box.
bool BoxContains(const BoxCollider& box, Vector3 worldPoint);

}  // namespace engine
