/*
 * Works out the longer vector, quaternion and colour operations declared in the maths headers.
 * Smoothing of floats and 2D vectors goes through the 3D version, and the velocity it updates
 * belongs to the caller, who passes the same variable back for the next step. The quaternion
 * blends and angles expect unit quaternions and treat q and -q as the same rotation. Zero-length
 * directions and axes give the identity or a zero angle instead of a NaN.
 */
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "engine/math/quaternion.h"
#include "engine/math/shapes.h"
#include "engine/math/smooth_damp.h"
#include "engine/math/vector.h"

namespace engine {

// Runs the 3D smoothing along x alone; y and z are at their target with no velocity, so they stay
// 0 and don't sway the overshoot test.
float mathf::SmoothDamp(float current, float target, float& velocity, float smoothTime, float deltaTime) {
  Vector3 v(velocity, 0, 0);
  float r = Vector3::SmoothDamp({current, 0, 0}, {target, 0, 0}, v, smoothTime, deltaTime).x;
  velocity = v.x;
  return r;
}

Vector2 Vector2::MoveTowards(Vector2 cur, Vector2 target, float maxDelta) {
  Vector2 d = target - cur;
  float m = d.magnitude();
  // A step that would reach the target lands on it exactly. The zero test matters for a negative
  // maxDelta, which moves away: equal points would otherwise divide by zero.
  if (m <= maxDelta || m == 0.0f) return target;
  return cur + d / m * maxDelta;
}

float Vector2::Angle(Vector2 from, Vector2 to) {
  float denom = std::sqrt(from.sqrMagnitude() * to.sqrMagnitude());
  if (denom < 1e-15f) return 0.0f;
  // Rounding can push the cosine of parallel vectors just past 1, where acos gives NaN.
  return std::acos(mathf::Clamp(Dot(from, to) / denom, -1.0f, 1.0f)) * mathf::kRad2Deg;
}

float Vector2::SignedAngle(Vector2 from, Vector2 to) {
  float a = Angle(from, to);
  // The sign is that of the cross product's z: from (1, 0) to (0, 1) it is 1, giving +90.
  return from.x * to.y - from.y * to.x >= 0.0f ? a : -a;
}

Vector2 Vector2::ClampMagnitude(Vector2 v, float max) {
  float sq = v.sqrMagnitude();
  if (sq > max * max) return v.normalized() * max;
  return v;
}

Vector2 Vector2::SmoothDamp(Vector2 cur, Vector2 target, Vector2& velocity, float smoothTime, float dt) {
  Vector3 v(velocity.x, velocity.y, 0);
  Vector3 r = Vector3::SmoothDamp({cur.x, cur.y, 0}, {target.x, target.y, 0}, v, smoothTime, dt);
  velocity = {v.x, v.y};
  return {r.x, r.y};
}

Vector3 Vector3::MoveTowards(Vector3 cur, Vector3 target, float maxDelta) {
  Vector3 d = target - cur;
  float m = d.magnitude();
  if (m <= maxDelta || m == 0.0f) return target;
  return cur + d / m * maxDelta;
}

Vector3 Vector3::Project(Vector3 v, Vector3 n) {
  float sq = Dot(n, n);
  if (sq < mathf::kEpsilon) return {};
  return n * (Dot(v, n) / sq);
}

float Vector3::Angle(Vector3 from, Vector3 to) {
  float denom = std::sqrt(from.sqrMagnitude() * to.sqrMagnitude());
  if (denom < 1e-15f) return 0.0f;
  return std::acos(mathf::Clamp(Dot(from, to) / denom, -1.0f, 1.0f)) * mathf::kRad2Deg;
}

float Vector3::SignedAngle(Vector3 from, Vector3 to, Vector3 axis) {
  float a = Angle(from, to);
  // The axis only picks the sign; the size is the full angle between the vectors, not the one seen
  // along the axis.
  return Dot(axis, Cross(from, to)) >= 0.0f ? a : -a;
}

Vector3 Vector3::ClampMagnitude(Vector3 v, float max) {
  if (v.sqrMagnitude() > max * max) return v.normalized() * max;
  return v;
}

Vector3 Vector3::SmoothDamp(Vector3 cur, Vector3 target, Vector3& velocity, float smoothTime, float dt) {
  return SmoothDampWith(SmoothDampFactors::Of(smoothTime, dt), cur, target, velocity, dt);
}

// The rightmost factor turns a vector first, so the product applies z, then x, then y.
// eulerAngles() undoes exactly this order and must change with it.
Quaternion Quaternion::Euler(float xDeg, float yDeg, float zDeg) {
  float hx = xDeg * mathf::kDeg2Rad * 0.5f, hy = yDeg * mathf::kDeg2Rad * 0.5f, hz = zDeg * mathf::kDeg2Rad * 0.5f;
  Quaternion qx(std::sin(hx), 0, 0, std::cos(hx));
  Quaternion qy(0, std::sin(hy), 0, std::cos(hy));
  Quaternion qz(0, 0, std::sin(hz), std::cos(hz));
  return qy * qx * qz;
}

Quaternion Quaternion::AngleAxis(float deg, Vector3 axis) {
  Vector3 n = axis.normalized();
  if (n.sqrMagnitude() == 0.0f) return identity();
  float h = deg * mathf::kDeg2Rad * 0.5f;
  float s = std::sin(h);
  return {n.x * s, n.y * s, n.z * s, std::cos(h)};
}

Quaternion Quaternion::LookRotation(Vector3 forward, Vector3 up) {
  Vector3 f = forward.normalized();
  if (f.sqrMagnitude() == 0.0f) return identity();
  Vector3 r = Vector3::Cross(up, f).normalized();
  if (r.sqrMagnitude() == 0.0f) {
    // Looking along up: any right will do.
    return FromToRotation(Vector3::forward(), f);
  }
  Vector3 u = Vector3::Cross(f, r);
  // Rotation matrix columns r, u, f to quaternion.
  float m00 = r.x, m01 = u.x, m02 = f.x;
  float m10 = r.y, m11 = u.y, m12 = f.y;
  float m20 = r.z, m21 = u.z, m22 = f.z;
  // For a unit quaternion the trace is 4w² - 1, so a positive one means w is larger than one half
  // in size. Otherwise the largest diagonal entry picks x, y or z to solve first. Either way s is
  // four times that component, which keeps the divisor well away from zero.
  float trace = m00 + m11 + m22;
  Quaternion q;
  if (trace > 0.0f) {
    float s = std::sqrt(trace + 1.0f) * 2.0f;
    q.w = 0.25f * s;
    q.x = (m21 - m12) / s;
    q.y = (m02 - m20) / s;
    q.z = (m10 - m01) / s;
  } else if (m00 > m11 && m00 > m22) {
    float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
    q.w = (m21 - m12) / s;
    q.x = 0.25f * s;
    q.y = (m01 + m10) / s;
    q.z = (m02 + m20) / s;
  } else if (m11 > m22) {
    float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
    q.w = (m02 - m20) / s;
    q.x = (m01 + m10) / s;
    q.y = 0.25f * s;
    q.z = (m12 + m21) / s;
  } else {
    float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
    q.w = (m10 - m01) / s;
    q.x = (m02 + m20) / s;
    q.y = (m12 + m21) / s;
    q.z = 0.25f * s;
  }
  return q.normalized();
}

Quaternion Quaternion::FromToRotation(Vector3 from, Vector3 to) {
  Vector3 a = from.normalized(), b = to.normalized();
  float d = Vector3::Dot(a, b);
  if (d >= 1.0f - 1e-6f) return identity();
  // Opposite directions have no cross product to turn about, so this makes a half turn about an
  // axis at right angles to a; up replaces right when a lies along x.
  if (d <= -1.0f + 1e-6f) {
    Vector3 axis = Vector3::Cross(Vector3::right(), a);
    if (axis.sqrMagnitude() < 1e-6f) axis = Vector3::Cross(Vector3::up(), a);
    return AngleAxis(180.0f, axis);
  }
  Vector3 c = Vector3::Cross(a, b);
  // c has length sin(angle) and 1 + d is 1 + cos(angle), so normalising gives the half-angle
  // quaternion. A quarter turn about z starts as (0, 0, 1, 1) and ends as (0, 0, 0.707, 0.707).
  return Quaternion(c.x, c.y, c.z, 1.0f + d).normalized();
}

Quaternion Quaternion::normalized() const {
  float m = std::sqrt(x * x + y * y + z * z + w * w);
  if (m < 1e-12f) return identity();
  return {x / m, y / m, z / m, w / m};
}

Quaternion Quaternion::Lerp(Quaternion a, Quaternion b, float t) {
  t = mathf::Clamp01(t);
  // Flipping the sign of b keeps its rotation but makes the blend take the shorter way round.
  if (Dot(a, b) < 0) b = {-b.x, -b.y, -b.z, -b.w};
  return Quaternion(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t)
      .normalized();
}

Quaternion Quaternion::Slerp(Quaternion a, Quaternion b, float t) {
  t = mathf::Clamp01(t);
  float d = Dot(a, b);
  if (d < 0) {
    b = {-b.x, -b.y, -b.z, -b.w};
    d = -d;
  }
  // For nearly equal rotations sin(th) nears zero and the weights below would break down; a
  // normalised Lerp is practically the same there.
  if (d > 0.9995f) return Lerp(a, b, t);
  float th = std::acos(d);
  float s = std::sin(th);
  float wa = std::sin((1 - t) * th) / s, wb = std::sin(t * th) / s;
  return Quaternion(a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb).normalized();
}

float Quaternion::Angle(Quaternion a, Quaternion b) {
  float d = std::fmin(std::fabs(Dot(a, b)), 1.0f);
  // Angles under about 0.16 degrees read as 0, which makes RotateTowards snap to its target.
  return d > 0.999999f ? 0.0f : std::acos(d) * 2.0f * mathf::kRad2Deg;
}

Quaternion Quaternion::RotateTowards(Quaternion from, Quaternion to, float maxDegrees) {
  float angle = Angle(from, to);
  if (angle == 0.0f) return to;
  // With 90 degrees to go and maxDegrees 30, t is 1/3. Slerp clamps a negative t, so a negative
  // limit stays at from.
  return Slerp(from, to, std::fmin(1.0f, maxDegrees / angle));
}

Quaternion Quaternion::operator*(Quaternion o) const {
  return {w * o.x + x * o.w + y * o.z - z * o.y, w * o.y + y * o.w + z * o.x - x * o.z,
          w * o.z + z * o.w + x * o.y - y * o.x, w * o.w - x * o.x - y * o.y - z * o.z};
}

// Equals q * v * Inverse(q) with fewer multiplications, for a unit quaternion only.
Vector3 Quaternion::operator*(Vector3 v) const {
  Vector3 u(x, y, z);
  Vector3 t = Vector3::Cross(u, v) * 2.0f;
  return v + t * w + Vector3::Cross(u, t);
}

Vector3 Quaternion::eulerAngles() const {
  // Inverse of Euler(): q = qy * qx * qz.
  Quaternion q = normalized();
  float sinx = 2.0f * (q.w * q.x - q.y * q.z);
  float ex, ey, ez;
  // With x near 90 or -90 degrees, y and z turn about the same line and can't be told apart, so z
  // becomes 0 and y takes the whole turn: Euler(90, 50, 20) comes back as about (90, 30, 0).
  if (std::fabs(sinx) >= 0.99999f) {
    ex = std::copysign(mathf::kPi / 2, sinx);
    ey = 2.0f * std::atan2(q.y, q.w);
    ez = 0.0f;
  } else {
    ex = std::asin(sinx);
    ey = std::atan2(2.0f * (q.w * q.y + q.x * q.z), 1.0f - 2.0f * (q.x * q.x + q.y * q.y));
    ez = std::atan2(2.0f * (q.w * q.z + q.x * q.y), 1.0f - 2.0f * (q.x * q.x + q.z * q.z));
  }
  auto wrap = [](float r) {
    float d = r * mathf::kRad2Deg;
    d = std::fmod(d, 360.0f);
    if (d < 0) d += 360.0f;
    // Adding 360 to a tiny negative angle can round to exactly 360, which has to read as 0.
    if (d >= 360.0f) d -= 360.0f;
    return d;
  };
  return {wrap(ex), wrap(ey), wrap(ez)};
}

bool Color::TryParseHtml(const char* text, Color& out) {
  if (!text) return false;
  std::string s(text);
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  // Some names differ from the Color constants: "green" is half bright here, and "lime" is what
  // equals Color::green().
  static const struct { const char* name; Color c; } kNames[] = {
      {"red", Color::red()},       {"green", {0, 0.5f, 0, 1}},     {"blue", Color::blue()},
      {"white", Color::white()},   {"black", Color::black()},      {"yellow", {1, 1, 0, 1}},
      {"cyan", Color::cyan()},     {"magenta", Color::magenta()},  {"grey", {0.5f, 0.5f, 0.5f, 1}},
      {"gray", {0.5f, 0.5f, 0.5f, 1}}, {"orange", {1, 0.647f, 0, 1}}, {"purple", {0.5f, 0, 0.5f, 1}},
      {"lime", {0, 1, 0, 1}},      {"brown", {0.647f, 0.165f, 0.165f, 1}}, {"clear", Color::clear()},
  };
  for (auto& n : kNames) {
    if (s == n.name) {
      out = n.c;
      return true;
    }
  }
  if (s.empty() || s[0] != '#') return false;
  std::string hex = s.substr(1);
  if (hex.size() != 6 && hex.size() != 8 && hex.size() != 3 && hex.size() != 4) return false;
  // Checked first because stoul throws when it finds no digit and stops quietly at a bad later
  // one.
  for (char c : hex)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  auto byteAt = [&](size_t i, size_t w) {
    // A single digit stands for itself doubled: "8" gives 8 * 17 = 136, the same as "88".
    unsigned v = std::stoul(hex.substr(i * w, w), nullptr, 16);
    return w == 1 ? (v * 17) / 255.0f : v / 255.0f;
  };
  size_t w = hex.size() >= 6 ? 2 : 1;
  size_t n = hex.size() / w;
  // out is written only on success, so a caller's default survives a failed parse.
  out = {byteAt(0, w), byteAt(1, w), byteAt(2, w), n == 4 ? byteAt(3, w) : 1.0f};
  return true;
}

}  // namespace engine
