#include "engine/physics/trigger_overlap.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <btBulletCollisionCommon.h>

namespace engine {

namespace {

// A shape as a core grown by `radius`: a point (p0), a segment (p0..p1), or a box (centre p0,
// half extents `half`, axes of `basis`).
struct Core {
  enum Kind { Point, Segment, Box } kind = Point;
  btVector3 p0{0, 0, 0}, p1{0, 0, 0}, half{0, 0, 0};
  btMatrix3x3 basis;  // a box's alone
  float radius = 0;
};

bool CoreOf(const btCollisionObject& o, Core& c) {
  const btCollisionShape* s = o.getCollisionShape();
  const btTransform& t = o.getWorldTransform();
  switch (s->getShapeType()) {
    case SPHERE_SHAPE_PROXYTYPE:
      c.kind = Core::Point;
      c.p0 = t.getOrigin();
      c.radius = static_cast<const btSphereShape*>(s)->getRadius();
      return true;
    case CAPSULE_SHAPE_PROXYTYPE: {
      auto* cap = static_cast<const btCapsuleShape*>(s);
      btVector3 axis = t.getBasis().getColumn(cap->getUpAxis()) * cap->getHalfHeight();
      c.kind = Core::Segment;
      c.p0 = t.getOrigin() - axis;
      c.p1 = t.getOrigin() + axis;
      c.radius = cap->getRadius();
      return true;
    }
    case BOX_SHAPE_PROXYTYPE: {
      auto* box = static_cast<const btBoxShape*>(s);
      c.kind = Core::Box;
      c.p0 = t.getOrigin();
      c.basis = t.getBasis();
      c.half = box->getHalfExtentsWithoutMargin();
      c.radius = box->getMargin();
      return true;
    }
    default: return false;
  }
}

float PointSegment(const btVector3& p, const btVector3& a, const btVector3& b) {
  btVector3 ab = b - a;
  float len2 = ab.length2();
  float t = len2 > 0 ? std::clamp((p - a).dot(ab) / len2, 0.0f, 1.0f) : 0.0f;
  return (p - (a + ab * t)).length();
}

// Closest points of two segments (Ericson, Real-Time Collision Detection 5.1.9).
float SegmentSegment(const btVector3& p1, const btVector3& q1, const btVector3& p2, const btVector3& q2) {
  btVector3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
  float a = d1.length2(), e = d2.length2(), f = d2.dot(r);
  constexpr float kEps = 1e-12f;
  float s = 0, t = 0;
  if (a <= kEps && e <= kEps) return r.length();
  if (a <= kEps) {
    t = std::clamp(f / e, 0.0f, 1.0f);
  } else {
    float c = d1.dot(r);
    if (e <= kEps) {
      s = std::clamp(-c / a, 0.0f, 1.0f);
    } else {
      float b = d1.dot(d2);
      float denom = a * e - b * b;
      s = denom > 0 ? std::clamp((b * f - c * e) / denom, 0.0f, 1.0f) : 0.0f;
      t = (b * s + f) / e;
      if (t < 0) {
        t = 0;
        s = std::clamp(-c / a, 0.0f, 1.0f);
      } else if (t > 1) {
        t = 1;
        s = std::clamp((b - c) / a, 0.0f, 1.0f);
      }
    }
  }
  return ((p1 + d1 * s) - (p2 + d2 * t)).length();
}

// The distance from the segment a..b (a point when a == b) to the box. The squared distance along
// the segment is a convex piecewise quadratic: each axis adds its excess over the box's half
// extent once the segment leaves the slab. Each piece between the slab crossings is minimised
// exactly.
float SegmentBox(const Core& box, const btVector3& wa, const btVector3& wb) {
  // Into the box's frame (the basis is a rotation: its transpose inverts it).
  btVector3 p = (wa - box.p0) * box.basis;
  btVector3 d = (wb - box.p0) * box.basis - p;
  float ts[8];
  int n = 0;
  ts[n++] = 0;
  ts[n++] = 1;
  for (int i = 0; i < 3; ++i) {
    if (d[i] == 0) continue;
    for (float bound : {-box.half[i], box.half[i]}) {
      float t = (bound - p[i]) / d[i];
      if (t > 0 && t < 1) ts[n++] = t;
    }
  }
  for (int i = 1; i < n; ++i)
    for (int j = i; j > 0 && ts[j - 1] > ts[j]; --j) std::swap(ts[j - 1], ts[j]);
  float best = std::numeric_limits<float>::infinity();
  for (int k = 0; k + 1 < n; ++k) {
    float t0 = ts[k], t1 = ts[k + 1];
    float mid = 0.5f * (t0 + t1);
    // The quadratic of this piece: sum over the axes outside the slab of (e + t d)^2.
    float sdd = 0, sed = 0;
    float e[3];
    bool out[3];
    for (int i = 0; i < 3; ++i) {
      float x = p[i] + mid * d[i];
      out[i] = x > box.half[i] || x < -box.half[i];
      e[i] = x > box.half[i] ? p[i] - box.half[i] : p[i] + box.half[i];
      if (!out[i]) continue;
      sdd += d[i] * d[i];
      sed += e[i] * d[i];
    }
    float t = sdd > 0 ? std::clamp(-sed / sdd, t0, t1) : t0;
    float f = 0;
    for (int i = 0; i < 3; ++i) {
      if (!out[i]) continue;
      float x = e[i] + t * d[i];
      f += x * x;
    }
    best = std::min(best, f);
  }
  return std::sqrt(best);
}

// SegmentBox for a point given in the box's frame (a ball against a box, most trigger pairs), to
// the bit for a finite point: a segment that does not move has one piece, over which t stays 0
// and each axis outside the slab adds its excess.
float PointBox(const btVector3& p, const btVector3& half) {
  float f = 0;
  for (int i = 0; i < 3; ++i) {
    if (p[i] > half[i]) {
      const float x = p[i] - half[i];
      f += x * x;
    } else if (p[i] < -half[i]) {
      const float x = p[i] + half[i];
      f += x * x;
    }
  }
  return std::sqrt(f);
}

}  // namespace

std::optional<float> ShapeDistance(const btCollisionObject& oa, const btCollisionObject& ob) {
  // Two balls, or a ball against a box, read the few fields they need, not two whole cores; a
  // point that is not finite in the box's frame takes the segment's way.
  const int ka = oa.getCollisionShape()->getShapeType(), kb = ob.getCollisionShape()->getShapeType();
  if (ka == SPHERE_SHAPE_PROXYTYPE && kb == SPHERE_SHAPE_PROXYTYPE) {
    const float core = (oa.getWorldTransform().getOrigin() - ob.getWorldTransform().getOrigin()).length();
    return core - static_cast<const btSphereShape&>(*oa.getCollisionShape()).getRadius() -
           static_cast<const btSphereShape&>(*ob.getCollisionShape()).getRadius();
  }
  if ((ka == SPHERE_SHAPE_PROXYTYPE && kb == BOX_SHAPE_PROXYTYPE) ||
      (ka == BOX_SHAPE_PROXYTYPE && kb == SPHERE_SHAPE_PROXYTYPE)) {
    const bool ballFirst = ka == SPHERE_SHAPE_PROXYTYPE;
    const btCollisionObject& ball = ballFirst ? oa : ob;
    const btCollisionObject& box = ballFirst ? ob : oa;
    const btTransform& t = box.getWorldTransform();
    const btVector3 p = (ball.getWorldTransform().getOrigin() - t.getOrigin()) * t.getBasis();
    if (std::isfinite(p.x()) && std::isfinite(p.y()) && std::isfinite(p.z())) {
      const auto& shape = static_cast<const btBoxShape&>(*box.getCollisionShape());
      const float core = PointBox(p, shape.getHalfExtentsWithoutMargin());
      return core - static_cast<const btSphereShape&>(*ball.getCollisionShape()).getRadius() - shape.getMargin();
    }
  }
  Core ca, cb;
  if (!CoreOf(oa, ca) || !CoreOf(ob, cb)) return std::nullopt;
  // The simpler core first (swapped by reference: a Core is a hundred bytes).
  const bool swap = ca.kind > cb.kind;
  const Core& a = swap ? cb : ca;
  const Core& b = swap ? ca : cb;
  float core = 0;
  if (b.kind == Core::Box) {
    if (a.kind == Core::Box) return std::nullopt;
    core = SegmentBox(b, a.p0, a.kind == Core::Segment ? a.p1 : a.p0);
  } else if (b.kind == Core::Segment) {
    core = a.kind == Core::Point ? PointSegment(a.p0, b.p0, b.p1) : SegmentSegment(a.p0, a.p1, b.p0, b.p1);
  } else {
    core = (a.p0 - b.p0).length();
  }
  return core - a.radius - b.radius;
}

}  // namespace engine
