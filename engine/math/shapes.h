/*
 * Plain value types for 2D rectangles, 3D axis-aligned boxes and RGBA colours. A Rect is stored as
 * a corner and a size that may be negative, and its queries go through sorted edges; Bounds is
 * stored as centre and half size, and its queries rebuild the two corners. Colour channels are
 * floats that nothing here clamps.
 */
#pragma once
#include <cmath>

#include "engine/math/vector.h"

namespace engine {

struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  constexpr Rect() = default;
  constexpr Rect(float x_, float y_, float w, float h) : x(x_), y(y_), width(w), height(h) {}
  static Rect MinMax(float xmin, float ymin, float xmax, float ymax) { return {xmin, ymin, xmax - xmin, ymax - ymin}; }
  // A negative width puts x on the right: x 10 and width -4 span 6 to 10. Code that needs true
  // edges should use these and not x and y.
  float xMin() const { return std::fmin(x, x + width); }
  float yMin() const { return std::fmin(y, y + height); }
  float xMax() const { return std::fmax(x, x + width); }
  float yMax() const { return std::fmax(y, y + height); }
  Vector2 min() const { return {xMin(), yMin()}; }
  Vector2 max() const { return {xMax(), yMax()}; }
  Vector2 center() const { return {x + width / 2, y + height / 2}; }
  Vector2 size() const { return {width, height}; }
  Vector2 position() const { return {x, y}; }
  // Inclusive of the lower bounds, exclusive of the upper ones.
  bool Contains(Vector2 p) const { return p.x >= xMin() && p.x < xMax() && p.y >= yMin() && p.y < yMax(); }
  // Strict comparisons, so rectangles that only share an edge don't overlap.
  bool Overlaps(const Rect& o) const {
    return o.xMax() > xMin() && o.xMin() < xMax() && o.yMax() > yMin() && o.yMin() < yMax();
  }
  bool operator==(const Rect&) const = default;
};

struct Bounds {
  // extents is half the size, though the constructor takes the full size. A default Bounds is a
  // point at the origin, so encapsulating points into it keeps the origin inside.
  Vector3 center, extents;
  Bounds() = default;
  Bounds(Vector3 c, Vector3 size) : center(c), extents(size * 0.5f) {}
  Vector3 size() const { return extents * 2.0f; }
  Vector3 min() const { return center - extents; }
  Vector3 max() const { return center + extents; }
  bool Contains(Vector3 p) const {
    Vector3 a = min(), b = max();
    return p.x >= a.x && p.x <= b.x && p.y >= a.y && p.y <= b.y && p.z >= a.z && p.z <= b.z;
  }
  // Unlike Rect::Overlaps, boxes that merely touch count as intersecting.
  bool Intersects(const Bounds& o) const {
    Vector3 a = min(), b = max(), c = o.min(), d = o.max();
    return a.x <= d.x && b.x >= c.x && a.y <= d.y && b.y >= c.y && a.z <= d.z && b.z >= c.z;
  }
  // Both corners are taken before center changes, since min() and max() depend on it. Along x, a
  // box from -1 to 1 given 3 becomes center 1, extents 2.
  void Encapsulate(Vector3 p) {
    Vector3 a = Vector3::Min(min(), p), b = Vector3::Max(max(), p);
    center = (a + b) * 0.5f;
    extents = (b - a) * 0.5f;
  }
  // Clamps each axis to the box, so a point already inside comes back unchanged.
  Vector3 ClosestPoint(Vector3 p) const { return Vector3::Max(min(), Vector3::Min(max(), p)); }
};

struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  constexpr Color() = default;
  constexpr Color(float r_, float g_, float b_, float a_ = 1.0f) : r(r_), g(g_), b(b_), a(a_) {}
  static constexpr Color white() { return {1, 1, 1, 1}; }
  static constexpr Color black() { return {0, 0, 0, 1}; }
  static constexpr Color red() { return {1, 0, 0, 1}; }
  static constexpr Color green() { return {0, 1, 0, 1}; }
  static constexpr Color blue() { return {0, 0, 1, 1}; }
  // Not pure yellow: TryParseHtml gives (1, 1, 0) for the name "yellow", so the two don't compare
  // equal.
  static constexpr Color yellow() { return {1, 0.921568632f, 0.0156862754f, 1}; }
  static constexpr Color cyan() { return {0, 1, 1, 1}; }
  static constexpr Color magenta() { return {1, 0, 1, 1}; }
  static constexpr Color gray() { return {0.5f, 0.5f, 0.5f, 1}; }
  static constexpr Color clear() { return {0, 0, 0, 0}; }
  static Color Lerp(Color a, Color b, float t) {
    t = mathf::Clamp01(t);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
  }
  // "#rrggbb", "#rrggbbaa" or a colour name of the text mark-up ("red", "yellow", ...).
  static bool TryParseHtml(const char* text, Color& out);
  // Exact on each channel, unlike the approximate equality of the vectors.
  bool operator==(const Color&) const = default;
};

}  // namespace engine
