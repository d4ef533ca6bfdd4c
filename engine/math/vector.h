/*
 * Small float and integer vectors with the scalar helpers they build on, passed by value and free
 * of shared state. Short operations are inline here, and longer ones are only declared. Float
 * vectors compare approximately while integer ones compare exactly. Angles are in degrees at every
 * call, and the conversion constants bridge to the radians of the standard library. Lerp clamps
 * its factor to 0..1; the LerpUnclamped forms let it run past the ends.
 */
#pragma once
// Value types of the platform's maths: y is up, the ground is the x-z plane.
#include <cmath>
#include <cstdint>
#include <limits>

namespace engine {

namespace mathf {
constexpr float kPi = 3.14159265358979f;
constexpr float kDeg2Rad = kPi / 180.0f;
constexpr float kRad2Deg = 180.0f / kPi;
// The smallest normal float, not a rounding tolerance: adding it to 1 changes nothing. Use
// Approximately to compare computed values.
constexpr float kEpsilon = 1.17549435e-38f;
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A NaN fails both comparisons and comes back as NaN. lo must not exceed hi.
inline float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
inline float Clamp01(float v) { return Clamp(v, 0.0f, 1.0f); }
inline float Lerp(float a, float b, float t) { return a + (b - a) * Clamp01(t); }
inline float LerpUnclamped(float a, float b, float t) { return a + (b - a) * t; }
// Works for falling ranges too: from 10 to 0, the value 2.5 gives 0.75. An empty range gives 0
// instead of dividing by zero.
inline float InverseLerp(float a, float b, float v) { return a != b ? Clamp01((v - a) / (b - a)) : 0.0f; }
inline float MoveTowards(float cur, float target, float maxDelta) {
  if (std::fabs(target - cur) <= maxDelta) return target;
  // The fixed step can't overshoot, as a gap within maxDelta has already returned the target.
  return cur + (target > cur ? maxDelta : -maxDelta);
}
// Zero counts as positive, so the result is never 0.
inline float Sign(float v) { return v >= 0.0f ? 1.0f : -1.0f; }
// The tolerance grows with the values: around 1000 it is about 0.001. Near zero only the tiny
// kEpsilon term is left, so 0 and 1e-6 are not approximately equal.
inline bool Approximately(float a, float b) {
  return std::fabs(b - a) < std::fmax(1e-6f * std::fmax(std::fabs(a), std::fabs(b)), kEpsilon * 8.0f);
}
// Halves round to the even integer.
inline float Round(float v) { return std::nearbyint(v); }
// In the default rounding mode 2.5 gives 2 and 3.5 gives 4. The value must fit an int, as the cast
// is undefined otherwise; the same holds for the two below.
inline int RoundToInt(float v) { return static_cast<int>(std::nearbyint(v)); }
// Floors before the cast, which alone would cut toward zero: -0.5 gives -1, not 0.
inline int FloorToInt(float v) { return static_cast<int>(std::floor(v)); }
inline int CeilToInt(float v) { return static_cast<int>(std::ceil(v)); }
// Wraps negatives upward, unlike fmod: -30 with length 360 gives -30 + 360 = 330. The clamp
// catches rounding, so the result can equal length itself.
inline float Repeat(float t, float length) { return Clamp(t - std::floor(t / length) * length, 0.0f, length); }
// The shortest signed turn, above -180 and up to 180: from 350 to 10 the difference -340 wraps to
// 20, and from 10 to 350 it is 340, then -20.
inline float DeltaAngle(float current, float target) {
  float d = Repeat(target - current, 360.0f);
  if (d > 180.0f) d -= 360.0f;
  return d;
}
// Critically damped smoothing toward target (no speed limit).
float SmoothDamp(float current, float target, float& velocity, float smoothTime, float deltaTime);
}  // namespace mathf

struct Vector2 {
  float x = 0, y = 0;
  constexpr Vector2() = default;
  constexpr Vector2(float x_, float y_) : x(x_), y(y_) {}
  static constexpr Vector2 zero() { return {0, 0}; }
  static constexpr Vector2 one() { return {1, 1}; }
  static constexpr Vector2 up() { return {0, 1}; }
  static constexpr Vector2 right() { return {1, 0}; }
  // The index isn't checked: whatever isn't 0 means y.
  float& operator[](int i) { return i == 0 ? x : y; }
  float operator[](int i) const { return i == 0 ? x : y; }
  Vector2 operator+(Vector2 o) const { return {x + o.x, y + o.y}; }
  Vector2 operator-(Vector2 o) const { return {x - o.x, y - o.y}; }
  Vector2 operator-() const { return {-x, -y}; }
  Vector2 operator*(float s) const { return {x * s, y * s}; }
  Vector2 operator/(float s) const { return {x / s, y / s}; }
  Vector2& operator+=(Vector2 o) { x += o.x; y += o.y; return *this; }
  Vector2& operator-=(Vector2 o) { x -= o.x; y -= o.y; return *this; }
  Vector2& operator*=(float s) { x *= s; y *= s; return *this; }
  // Equality is approximate, as the platform's is.
  bool operator==(Vector2 o) const { return (*this - o).sqrMagnitude() < 9.99999944e-11f; }
  // Follows the approximate ==, where points closer than about 1e-5 are equal. That isn't
  // transitive, so these vectors don't suit exact keys or change detection.
  bool operator!=(Vector2 o) const { return !(*this == o); }
  float sqrMagnitude() const { return x * x + y * y; }
  float magnitude() const { return std::sqrt(sqrMagnitude()); }
  // A vector too short to normalise gives zero.
  Vector2 normalized() const {
    float m = magnitude();
    // The threshold keeps a tiny vector from being blown up into a direction made of rounding
    // noise; callers test for the zero result.
    return m > 1e-5f ? *this / m : Vector2{};
  }
  void Normalize() { *this = normalized(); }
  static float Dot(Vector2 a, Vector2 b) { return a.x * b.x + a.y * b.y; }
  static float Distance(Vector2 a, Vector2 b) { return (a - b).magnitude(); }
  static Vector2 Lerp(Vector2 a, Vector2 b, float t) { t = mathf::Clamp01(t); return a + (b - a) * t; }
  static Vector2 MoveTowards(Vector2 cur, Vector2 target, float maxDelta);
  static float Angle(Vector2 from, Vector2 to);        // 0..180 degrees
  static float SignedAngle(Vector2 from, Vector2 to);  // -180..180, counter-clockwise positive
  static Vector2 Scale(Vector2 a, Vector2 b) { return {a.x * b.x, a.y * b.y}; }
  static Vector2 ClampMagnitude(Vector2 v, float max);
  // normal must be unit length. (1, -1) against (0, 1) has dot -1, so twice the normal is added
  // and (1, 1) comes out.
  static Vector2 Reflect(Vector2 dir, Vector2 normal) { return dir - normal * (2.0f * Dot(dir, normal)); }
  static Vector2 SmoothDamp(Vector2 cur, Vector2 target, Vector2& velocity, float smoothTime, float dt);
};
inline Vector2 operator*(float s, Vector2 v) { return v * s; }

struct Vector2Int {
  int x = 0, y = 0;
  constexpr Vector2Int() = default;
  constexpr Vector2Int(int x_, int y_) : x(x_), y(y_) {}
  Vector2Int operator+(Vector2Int o) const { return {x + o.x, y + o.y}; }
  Vector2Int operator-(Vector2Int o) const { return {x - o.x, y - o.y}; }
  Vector2Int operator*(int s) const { return {x * s, y * s}; }
  bool operator==(const Vector2Int&) const = default;
  // Implicit, so an integer vector can go where a Vector2 is expected; components beyond 2^24 may
  // lose their low digits.
  operator Vector2() const { return {static_cast<float>(x), static_cast<float>(y)}; }
  static Vector2Int RoundToInt(Vector2 v) { return {mathf::RoundToInt(v.x), mathf::RoundToInt(v.y)}; }
  // Rounds down on both axes, so grid cells stay the same size across zero: (-0.5, 0.5) is in cell
  // (-1, 0).
  static Vector2Int FloorToInt(Vector2 v) { return {mathf::FloorToInt(v.x), mathf::FloorToInt(v.y)}; }
};

struct Vector3 {
  float x = 0, y = 0, z = 0;
  constexpr Vector3() = default;
  constexpr Vector3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  constexpr Vector3(float x_, float y_) : x(x_), y(y_), z(0) {}
  // Puts the second component in y, the height. For a point on the ground use FromXZ, which puts
  // it in z. Explicit, so the two can't be mixed up silently.
  explicit constexpr Vector3(Vector2 v) : x(v.x), y(v.y), z(0) {}
  static constexpr Vector3 zero() { return {0, 0, 0}; }
  static constexpr Vector3 one() { return {1, 1, 1}; }
  static constexpr Vector3 up() { return {0, 1, 0}; }
  static constexpr Vector3 down() { return {0, -1, 0}; }
  static constexpr Vector3 forward() { return {0, 0, 1}; }
  static constexpr Vector3 back() { return {0, 0, -1}; }
  static constexpr Vector3 right() { return {1, 0, 0}; }
  static constexpr Vector3 left() { return {-1, 0, 0}; }
  // Doesn't even equal itself under ==, because infinity minus infinity is NaN; test a component
  // when it marks "no point".
  static constexpr Vector3 positiveInfinity() { return {mathf::kInfinity, mathf::kInfinity, mathf::kInfinity}; }
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  // As in Vector2, the index isn't checked: anything but 0 and 1 means z.
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
  Vector3 operator+(Vector3 o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vector3 operator-(Vector3 o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vector3 operator-() const { return {-x, -y, -z}; }
  Vector3 operator*(float s) const { return {x * s, y * s, z * s}; }
  Vector3 operator/(float s) const { return {x / s, y / s, z / s}; }
  Vector3& operator+=(Vector3 o) { x += o.x; y += o.y; z += o.z; return *this; }
  Vector3& operator-=(Vector3 o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  Vector3& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  Vector3& operator/=(float s) { x /= s; y /= s; z /= s; return *this; }
  // Equality is approximate, as the platform's is.
  bool operator==(Vector3 o) const { return (*this - o).sqrMagnitude() < 9.99999944e-11f; }
  bool operator!=(Vector3 o) const { return !(*this == o); }
  float sqrMagnitude() const { return x * x + y * y + z * z; }
  float magnitude() const { return std::sqrt(sqrMagnitude()); }
  Vector3 normalized() const {
    float m = magnitude();
    return m > 1e-5f ? *this / m : Vector3{};
  }
  void Normalize() { *this = normalized(); }
  // The ground position: z becomes the 2D y and the height is dropped. FromXZ goes the other way
  // and takes the height separately.
  Vector2 xz() const { return {x, z}; }
  static Vector3 FromXZ(Vector2 g, float y = 0) { return {g.x, y, g.y}; }
  static float Dot(Vector3 a, Vector3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  // Order matters, as swapping the arguments flips the result. With these axes right × up is
  // forward, and up × forward is right.
  static Vector3 Cross(Vector3 a, Vector3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
  }
  static float Distance(Vector3 a, Vector3 b) { return (a - b).magnitude(); }
  static Vector3 Lerp(Vector3 a, Vector3 b, float t) { t = mathf::Clamp01(t); return a + (b - a) * t; }
  static Vector3 LerpUnclamped(Vector3 a, Vector3 b, float t) { return a + (b - a) * t; }
  static Vector3 Scale(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
  // fmin and fmax ignore a NaN when the other value is a number, so a bad component doesn't spread
  // through Min and Max.
  static Vector3 Min(Vector3 a, Vector3 b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)}; }
  static Vector3 Max(Vector3 a, Vector3 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)}; }
  static Vector3 Abs(Vector3 v) { return {std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)}; }
  static Vector3 MoveTowards(Vector3 cur, Vector3 target, float maxDelta);
  static Vector3 Reflect(Vector3 dir, Vector3 normal) { return dir - normal * (2.0f * Dot(dir, normal)); }
  static Vector3 Project(Vector3 v, Vector3 onNormal);
  // Taking away the part along the normal leaves the part in the plane. Project divides by the
  // normal's squared length, so it needn't be unit length; a zero normal returns v unchanged.
  static Vector3 ProjectOnPlane(Vector3 v, Vector3 planeNormal) { return v - Project(v, planeNormal); }
  static float Angle(Vector3 from, Vector3 to);                      // 0..180 degrees
  static float SignedAngle(Vector3 from, Vector3 to, Vector3 axis);  // -180..180
  static Vector3 ClampMagnitude(Vector3 v, float max);
  static Vector3 SmoothDamp(Vector3 cur, Vector3 target, Vector3& velocity, float smoothTime, float dt);
};
inline Vector3 operator*(float s, Vector3 v) { return v * s; }

// Has no constructors, so it is filled by brace initialisation, and parts left out are 0.
struct Vector3Int {
  int x = 0, y = 0, z = 0;
  bool operator==(const Vector3Int&) const = default;
};

}  // namespace engine
