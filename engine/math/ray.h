#pragma once
// Rays and planes for picking: screen rays of a camera, UI rectangles, the ground.
#include "engine/math/vector.h"

namespace engine {

struct Ray {
  Vector3 origin;
  Vector3 direction = Vector3::forward();  // unit length when made through the constructor
  Ray() = default;
  Ray(Vector3 o, Vector3 d) : origin(o), direction(d.normalized()) {}
  Vector3 GetPoint(float distance) const { return origin + direction * distance; }
};

// The points p with Dot(normal, p) + distance == 0.
struct Plane {
  Vector3 normal = Vector3::up();
  float distance = 0;
  Plane() = default;
  Plane(Vector3 inNormal, Vector3 inPoint) : normal(inNormal.normalized()), distance(-Vector3::Dot(normal, inPoint)) {}
  float GetDistanceToPoint(Vector3 p) const { return Vector3::Dot(normal, p) + distance; }
  // Distance along the ray to the plane; false when the ray is parallel or the plane lies behind.
  bool Raycast(const Ray& ray, float& enter) const {
    float vdot = Vector3::Dot(ray.direction, normal);
    float ndot = -Vector3::Dot(ray.origin, normal) - distance;
    if (std::fabs(vdot) < 1e-7f) {
      enter = 0;
      return false;
    }
    enter = ndot / vdot;
    return enter > 0.0f;
  }
};

struct BoundingSphere {
  Vector3 position;
  float radius = 0;
  BoundingSphere() = default;
  BoundingSphere(Vector3 p, float r) : position(p), radius(r) {}
};

}  // namespace engine
