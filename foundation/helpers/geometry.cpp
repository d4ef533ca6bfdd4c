/*
 * Answers plane-geometry questions for placement, aiming and sight. Ground positions are handled
 * as two-dimensional points made from x and z, with height left out or carried through unchanged.
 * Random placement draws from the current context's generator, so the number and order of draws
 * are part of the result. The camera tests project world points first and then compare them in
 * screen or viewport space.
 */
#include "foundation/helpers/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/core/context.h"
#include "engine/core/format.h"
#include "engine/core/log.h"
#include "engine/core/random.h"
#include "engine/render/camera.h"
#include "foundation/helpers/helper.h"

namespace foundation {

using engine::Rect;
using engine::Vector2;
using engine::Vector3;

namespace {
// std::lround to the nearest int, halves away from zero, without the library call: the sight
// box rounds the view's pixel size at every question. Out of range (and NaN) goes to the library.
inline int RoundToInt(float x) {
  // Written as a negated comparison so that NaN, which fails every comparison, also takes this
  // branch. The bound of 2^30 leaves room for the step of one below.
  if (!(std::fabs(x) < 0x1p30f)) return static_cast<int>(std::lround(x));
  const int t = static_cast<int>(x);             // toward zero
  const float rest = x - static_cast<float>(t);  // exact: |rest| < 1 at x's own precision
  // For 2.5, t is 2 and rest 0.5, giving 3; for -2.5, t is -2 and rest -0.5, giving -3.
  return rest >= 0.5f ? t + 1 : rest <= -0.5f ? t - 1 : t;
}

float Uniform() {
  engine::Context* ctx = engine::Context::Current();
  if (!ctx) {
    engine::log::Error("Geometry: random draws need a context");
    // Without a context each draw is the middle of the range, so a random point becomes the centre
    // of its rectangle.
    return 0.5f;
  }
  return ctx->random().Value();
}
}  // namespace

Vector2 Geometry::RandomCirclePosInQuad(const Rect& rect, float r) {
  // The span left for the centre once r is kept free on both sides: width 10 and r 2 leave 6, so x
  // runs from xMin + 2 to xMin + 8.
  float w = rect.width - 2 * r;
  float h = rect.height - 2 * r;
  engine::log::Assert(w > 0, engine::Format("RandomCirclePosInQuad: width {0} too small for radius {1}", rect.width, r));
  engine::log::Assert(h > 0, engine::Format("RandomCirclePosInQuad: height {0} too small for radius {1}", rect.height, r));
  // x takes the first draw and y the second; swapping them would change the points a given seed
  // yields.
  float u1 = Uniform();
  float u2 = Uniform();
  return {rect.xMin() + w * u1 + r, rect.yMin() + h * u2 + r};
}

Vector2 Geometry::RandomCirclePosInQuad(Vector2 leftDown, Vector2 rightUp, float r) {
  Vector2 size = rightUp - leftDown;
  // The rect form's point already lies in the quad; its corner is not added a second time.
  return RandomCirclePosInQuad(Rect(leftDown.x, leftDown.y, size.x, size.y), r);
}

bool Geometry::IsCircleInRect(Vector2 pos, float r, const Rect& rect) {
  return rect.xMin() <= pos.x - r && rect.xMax() >= pos.x + r && rect.yMin() <= pos.y - r && rect.yMax() >= pos.y + r;
}

bool Geometry::IsCirclePosOk(Vector2 pos, std::span<const Vector2> poses, int posCount, float minR) {
  // A negative count tests nothing, and one above the span's size is cut to it.
  size_t n = posCount <= 0 ? 0 : std::min(static_cast<size_t>(posCount), poses.size());
  for (size_t i = 0; i < n; ++i)
    if (Vector2::Distance(pos, poses[i]) < minR) return false;
  return true;
}

std::vector<Vector2> Geometry::RandomCirclePosesInQuad(Vector2 leftDown, Vector2 rightUp, float minR, int count) {
  std::vector<Vector2> out(count > 0 ? static_cast<size_t>(count) : 0);
  for (size_t i = 0; i < out.size(); ++i) {
    for (int tries = 0; tries < 16; ++tries) {
      Vector2 p = RandomCirclePosInQuad(leftDown, rightUp, 0);
      // Only the i entries before this one are compared, since the rest are still unset zeros. An
      // earlier entry that found no room does count, as a point at (0, 0).
      if (IsCirclePosOk(p, out, static_cast<int>(i), minR)) {
        out[i] = p;
        break;
      }
    }
  }
  return out;
}

std::vector<Vector3> Geometry::GenerateCirclePositions(Vector3 center, float radius, int divCount) {
  std::vector<Vector3> out;
  if (divCount <= 0) return out;
  out.reserve(static_cast<size_t>(divCount));
  // The full turn is split evenly and the start is not repeated: divCount 4 gives 0, 90, 180 and
  // 270 degrees, beginning on the +x side.
  float step = 2 * engine::mathf::kPi / static_cast<float>(divCount);
  float angle = 0;
  for (int i = 0; i < divCount; ++i) {
    out.push_back({center.x + Helper::Cos(angle) * radius, center.y, center.z + Helper::Sin(angle) * radius});
    angle += step;
  }
  return out;
}

Vector2 Geometry::RotatoToPostion(Vector2 self, Vector2 target, float angle) {
  float c = Helper::Cos(angle), s = Helper::Sin(angle);
  Vector2 d = self - target;
  return {target.x + d.x * c - d.y * s, target.y + d.x * s + d.y * c};
}

Vector3 Geometry::RotatoToPostion(Vector3 self, Vector3 target, float angle) {
  // z travels as the second coordinate, so p.y goes back into z below.
  Vector2 p = RotatoToPostion(Vector2{self.x, self.z}, Vector2{target.x, target.z}, angle);
  return {p.x, self.y, p.y};
}

float Geometry::Angle(Vector3 a, Vector3 b) {
  Vector3 fa{a.x, 0, a.z}, fb{b.x, 0, b.z};
  float angle = Vector3::Angle(fa, fb);
  // Vector3::Angle gives no direction, so the sign of the cross product picks the side. From +z to
  // +x it is positive and the result is 90; from +z to -x it is negative and the result is 360 -
  // 90 = 270.
  float crossY = fa.z * fb.x - fa.x * fb.z;
  return crossY < 0 ? 360 - angle : angle;
}

bool Geometry::GetLineIntersection(Vector2 a, Vector2 b, Vector2 c, Vector2 d, Vector2& result) {
  Vector2 r = b - a, s = d - c;
  // Solves a + r * t = c + s * u. For (0,0)-(2,2) against (0,2)-(2,0), den is -8, t and u are both
  // 0.5, and the crossing is (1,1). Segments lying on one line also have den 0 and count as not
  // crossing.
  float den = r.x * s.y - r.y * s.x;
  // Parallel segments never cross (their t would be infinite or undefined).
  if (den == 0) {
    result = {};
    return false;
  }
  float t = ((a.y - c.y) * s.x - (a.x - c.x) * s.y) / den;
  if (t >= 0 && t <= 1) {
    float u = (r.x * (a.y - c.y) - r.y * (a.x - c.x)) / den;
    if (u >= 0 && u <= 1) {
      result = a + r * t;
      return true;
    }
  }
  result = {};
  return false;
}

bool Geometry::GetRectIntersection(Vector2 a, Vector2 b, const Rect& rect, Vector2& result) {
  const Vector2 mn = rect.min(), mx = rect.max();
  const Vector2 edges[4][2] = {
      {mn, {mn.x, mx.y}},  // left
      {{mn.x, mx.y}, mx},  // top
      {mx, {mx.x, mn.y}},  // right
      {{mx.x, mn.y}, mn},  // bottom
  };
  // Edge order decides, not distance from a: with a rectangle from 0 to 4, the segment (6,2) to
  // (-2,2) reports (0,2) on the left edge although it enters at (4,2). A segment wholly inside
  // crosses no edge and gives false.
  for (const auto& e : edges)
    if (GetLineIntersection(a, b, e[0], e[1], result)) return true;
  result = {};
  return false;
}

bool Geometry::CanSeeOnScreen(Vector3 sa, Vector3 sb, int pixelWidth, int pixelHeight, float sx, float sy) {
  // Strict comparison: with width 1920 and sx 0.5 the limit is 480 pixels, and a gap of exactly
  // 480 is not seen.
  return std::fabs(sa.x - sb.x) < static_cast<float>(pixelWidth / 2) * sx &&
         std::fabs(sa.y - sb.y) < static_cast<float>(pixelHeight / 2) * sy;
}

bool Geometry::CanSeeUnderTheSameCamera(const engine::Camera& camera, Vector3 a, Vector3 b, float sx, float sy) {
  // One view for both points: the minimap and the head displays ask this for every role.
  const engine::CameraView& view = camera.View();
  const engine::Vector2 sa = view.ToScreen(a), sb = view.ToScreen(b);
  // Rounding matters before the integer halving: a height of 1079.99 becomes 1080 and halves to
  // 540, where truncation would give 539.
  return CanSeeOnScreen({sa.x, sa.y, 0}, {sb.x, sb.y, 0}, RoundToInt(view.pixelRect.width),
                        RoundToInt(view.pixelRect.height), sx, sy);
}

bool Geometry::IsPositionUnderCamera(const engine::Camera& camera, Vector3 position) {
  Vector3 v = camera.WorldToViewportPoint(position);
  return v.x >= 0 && v.x <= 1 && v.y >= 0 && v.y <= 1;
}

}  // namespace foundation
