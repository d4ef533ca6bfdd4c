#pragma once
// The static toolbox: table sine and cosine, lob maths, rounding, masks, MD5 text, time text,
// random selection, nearest points, the invalid-position marker; and the scene, screen, touch and
// ray queries that rest on the engine's physics, camera, UI and input layers.
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/routine.h"
#include "engine/math/vector.h"
#include "foundation/entity/entity_types.h"

namespace engine {
class Context;
class Node;
class Component;
class Collider;
class BoxCollider;
class Camera;
class Canvas;
class RectTransform;
struct Color;
struct PointerEventData;
}  // namespace engine

namespace foundation {

namespace detail {
// The sine and cosine tables: read-only once built, the same on every client because the angle
// is advanced in single precision and each entry is the double-precision value rounded to float.
struct TrigTables {
  std::array<float, 1024> sin;
  std::array<float, 1024> cos;
  TrigTables();
};
inline const TrigTables& Trig() {
  static const TrigTables t;
  return t;
}
}  // namespace detail

struct Helper {
  // Table trigonometry: 1024 steps over the circle, built once the same way on every client.
  static constexpr int LookupTableSize = 1024;
  static constexpr float valueRate = 162.97466f;  // table steps per radian, 1024 / 2π
  static constexpr float kTableStep = 0.0061359233f;  // 2π / 1024
  static float Sin(float angle) { return detail::Trig().sin[static_cast<size_t>(TableIndex(angle))]; }
  static float Cos(float angle) { return detail::Trig().cos[static_cast<size_t>(TableIndex(angle))]; }
  // The table entry behind Sin and Cos: valueRate * angle truncated toward zero, taken modulo
  // 1024 into 0..1023; 0 for an angle that is not finite.
  static int TableIndex(float angle) {
    float p = valueRate * angle;
    // A power-of-two modulus: the low bits are the remainder raised into 0..1023.
    if (std::fabs(p) < 2147483648.0f) return static_cast<int>(p) & (LookupTableSize - 1);
    return WideTableIndex(p);
  }
  static const float* SinTable() { return detail::Trig().sin.data(); }
  static const float* CosTable() { return detail::Trig().cos.data(); }

  // Table index of a product beyond int range, or not finite.
  static int WideTableIndex(float product);

  // Lob: start height s0, apex s1, end height s2, flight time t -> vertical acceleration a and
  // start speed v. Input with no such arc (t not positive, an apex not above the start, an apex
  // below the end) gives a = 0 and the straight-line speed, so results stay finite.
  static void CalAccAndVec(float s0, float s1, float s2, float t, float& a, float& v);
  // Lob from `from` to `to` peaking at the world height `height` after `flyTime` in all.
  static void CalAccAndVec(engine::Vector3 from, engine::Vector3 to, float height, float flyTime,
                           engine::Vector3& a, engine::Vector3& v);

  // v to the nearest multiple of div, halves to even; v itself for div 0.
  static float RoundBest(float v, float div);

  static int GetMask(std::span<const AttrMaskEnum> enums);
  static int GetMask(std::span<const MapMaskEnum> enums);
  static int GetMask(std::initializer_list<AttrMaskEnum> enums) { return GetMask(std::span(enums.begin(), enums.size())); }
  static int GetMask(std::initializer_list<MapMaskEnum> enums) { return GetMask(std::span(enums.begin(), enums.size())); }

  // MD5 of the UTF-8 bytes as 32 lower-case hex digits.
  static std::string GetMd5Hash(std::string_view input);

  // "{0:D}:{1:D2}": whole minutes, then the seconds rounded (halves to even); a rounding up to
  // 60 seconds carries into the minutes, and negative or undefined times show as 0:00.
  static std::string CovertTimeStr(float totalSeconds);

  // count distinct integers of from..to-1 in the order drawn from the context's random generator;
  // never more than the range holds.
  static std::vector<int> RandomSelect(int from, int to, int count);

  // Index of the position nearest to target (the first of equal ones); -1 for none.
  static int GetNearestId(std::span<const engine::Vector3> poses, engine::Vector3 target);
  static float DistanceFlat(engine::Vector3 a, engine::Vector3 b);

  static constexpr engine::Vector3 InValidPos = engine::Vector3::positiveInfinity();
  static constexpr engine::Vector3 InValidCastDir = engine::Vector3::positiveInfinity();
  static bool IsValidPos(engine::Vector3 pos);

  // Shared waits of cooperative routines.
  static engine::detail::WaitAwaiter WaitForAWhile() { return engine::WaitSeconds(0.1f); }
  static engine::detail::WaitAwaiter WaitForEndOfFrame() { return engine::WaitEndOfFrame(); }
  static engine::detail::WaitAwaiter WaitForASecond() { return engine::WaitSeconds(1.0f); }

  // The system always runs as on a phone.
  static constexpr bool IsMobile = true;
  static void HandheldVibrate();
  // The name of the folder that holds the client's data folder (the prefix of stored settings).
  static std::string GetProjectDirName();
  static std::string GetProjectDirName(const engine::Context& ctx);
  static bool LayerMaskContains(int mask, int layer) { return layer >= 0 && layer < 32 && (mask & (1 << layer)) != 0; }

  // ---- scene, ray, screen and touch queries ----
  // Hot queries reuse the context's fixed buffers: 10 ray hits, 16 colliders.
  static constexpr int kRaycastBufferSize = 10;
  static constexpr int kOverlapBufferSize = 16;
  // The largest spacing of two rays of a fan, measured as k = degree * pi^2 / 180.
  static constexpr float OverlapFanDeltaLength = 0.3f;

  // The layer mask of "Ground", computed once per context.
  static int GroundMask();
  // Whether a sphere of radius around go overlaps colliders of the mask other than go's own one.
  static bool IsInObject(const engine::Node* go, float radius, int layerMask);
  // One ray of length radius; appends each hit collider that result does not hold yet.
  static void RaycastOnce(std::vector<engine::Collider*>& result, engine::Vector3 from, engine::Vector3 dir,
                          float radius, int layerMask);
  // The distinct colliders that rays fanned over `degree` around dir hit, each ray cast out
  // and back; result is not cleared.
  static void OverlapFan(std::vector<engine::Collider*>& result, engine::Vector3 center, engine::Vector3 dir,
                         float radius, float degree, int layerMask);
  // The fan's ray count and the angle between two rays, in degrees.
  static int OverlapFanRays(float degree, float& stepDegrees);

  // The ground point under a screen point on the match camera; InValidPos off the ground or
  // without a match camera.
  static engine::Vector3 ScreenToGroundPoint(engine::Vector2 screenPos);

  // The mouse or any current touch lies in the rect on the screen (overlay: no camera).
  static bool IsTouchInRectangle(const engine::RectTransform& rt);
  // Among the held mouse and every touch, the one nearest to `from`, in the rect's local space;
  // false (result = from) when there is none.
  static bool GetNearestTouchPosInRect(const engine::RectTransform& rt, const engine::Camera* camera,
                                       engine::Vector2 from, engine::Vector2& result);
  static engine::Vector2 ScreenPosToRectPos(const engine::RectTransform& parent, engine::Vector2 screenPos,
                                            const engine::Camera* camera);
  // Through the canvas's camera (none for an overlay canvas); whether it met the rect's plane.
  static bool ScreenPointToLocalPointInRectangle(const engine::RectTransform& parent, engine::Vector2 screenPos,
                                                 engine::Canvas& canvas, engine::Vector2& pos);
  static engine::Vector2 ScreenPosToRectPos(const engine::RectTransform& parent, engine::Vector2 screenPos,
                                            engine::Canvas& canvas);
  // The event's screen position through the camera of the element the pointer entered.
  static engine::Vector2 ScreenPosToRectPos(const engine::RectTransform& parent, const engine::PointerEventData& e);
  // The mouse position as a world point on the root canvas's plane.
  static engine::Vector3 ScreenToCanvasPos(engine::Canvas& canvas);

  // Test scenes and debugging.
  static void SetColor(engine::Node* obj, engine::Color color);
  static void DrawLine(engine::Vector3 from, engine::Vector3 dir, float length, engine::Color color, float duration);
  static void DrawRect(engine::Vector2 pos, engine::Vector2 size, engine::Color color, float duration);
  static void DrawRectCenter(engine::Vector2 center, engine::Vector2 size, engine::Color color, float duration);

  template <class T>
  static std::vector<engine::Vector3> ToPositions(std::span<T* const> components) {
    std::vector<engine::Vector3> out;
    out.reserve(components.size());
    for (T* c : components) out.push_back(c ? c->node().position() : engine::Vector3{});
    return out;
  }
  template <class T>
  static std::vector<engine::Vector3> ToPositions(const std::vector<T*>& components) {
    return ToPositions(std::span<T* const>(components));
  }
};

// The box test of test scenes: the point lies strictly inside the box.
struct Externsions {
  static bool Contains(const engine::BoxCollider& box, engine::Vector3 point);
};

// Cached texts of small numbers, for counters shown every frame.
struct StringManager {
  static constexpr int numberCachedCount = 100;
  // "0".."99" from the cache; any other number formatted on the spot.
  static std::string GetString(int n);
};

}  // namespace foundation
