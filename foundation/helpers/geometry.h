#pragma once
// Plane geometry: random positions in rectangles, circle tests and points, rotation about a
// point, ground angles, segment and rectangle crossings. Random draws use the current context's
// generator, so every client with the same seed draws the same points.
#include <span>
#include <vector>

#include "engine/core/node.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"

namespace engine {
class Camera;
}

namespace foundation {

struct Geometry {
  // A point at least r from every edge of rect.
  static engine::Vector2 RandomCirclePosInQuad(const engine::Rect& rect, float r);
  // The same over the quad with these corners.
  static engine::Vector2 RandomCirclePosInQuad(engine::Vector2 leftDown, engine::Vector2 rightUp, float r);
  // The circle lies within rect, touching allowed.
  static bool IsCircleInRect(engine::Vector2 pos, float r, const engine::Rect& rect);
  // False when any of the first posCount points is nearer to pos than minR.
  static bool IsCirclePosOk(engine::Vector2 pos, std::span<const engine::Vector2> poses, int posCount, float minR);
  // count points at least minR apart (16 tries each; a point that finds no room stays (0, 0)).
  static std::vector<engine::Vector2> RandomCirclePosesInQuad(engine::Vector2 leftDown, engine::Vector2 rightUp,
                                                              float minR, int count);
  // divCount points on the horizontal circle, with the table sine and cosine.
  static std::vector<engine::Vector3> GenerateCirclePositions(engine::Vector3 center, float radius, int divCount);

  static engine::Vector2 Vector3ToVector2(engine::Vector3 pos) { return {pos.x, pos.z}; }
  static engine::Vector3 Vector2ToVector3(engine::Vector2 pos) { return {pos.x, 0, pos.y}; }
  // self rotated about target by angle radians counter-clockwise (table sine and cosine).
  static engine::Vector2 RotatoToPostion(engine::Vector2 self, engine::Vector2 target, float angle);
  // The same in the ground plane; y stays that of self.
  static engine::Vector3 RotatoToPostion(engine::Vector3 self, engine::Vector3 target, float angle);
  // Degrees 0..360 from a to b in the ground plane.
  static float Angle(engine::Vector3 a, engine::Vector3 b);
  // Whether segment a-b crosses segment c-d; result is the crossing or (0, 0).
  static bool GetLineIntersection(engine::Vector2 a, engine::Vector2 b, engine::Vector2 c, engine::Vector2 d,
                                  engine::Vector2& result);
  // The first edge of rect (left, top, right, bottom) that a-b crosses, with the point.
  static bool GetRectIntersection(engine::Vector2 a, engine::Vector2 b, const engine::Rect& rect,
                                  engine::Vector2& result);

  // Screen-space sight box: the two screen points differ by less than (pixel width / 2) * sx
  // horizontally and (pixel height / 2) * sy vertically (integer halves); depth is ignored.
  static bool CanSeeOnScreen(engine::Vector3 screenA, engine::Vector3 screenB, int pixelWidth, int pixelHeight,
                             float sx, float sy);

  // Both points projected to the camera's screen fall in one sight box (see CanSeeOnScreen).
  static bool CanSeeUnderTheSameCamera(const engine::Camera& camera, engine::Vector3 a, engine::Vector3 b, float sx,
                                       float sy);
  // The position's viewport point lies within 0..1 on x and y, edges included.
  static bool IsPositionUnderCamera(const engine::Camera& camera, engine::Vector3 position);

  // The component whose node is nearest to target (the first of equal ones); none for none.
  template <class T>
  static T* FindNearestComponent(std::span<T* const> components, engine::Vector3 target) {
    T* best = nullptr;
    float bestDist = 0;
    for (T* c : components) {
      if (!c) continue;
      float d = engine::Vector3::Distance(c->node().position(), target);
      if (!best || d < bestDist) {
        best = c;
        bestDist = d;
      }
    }
    return best;
  }
  template <class T>
  static T* FindNearestComponent(const std::vector<T*>& components, engine::Vector3 target) {
    return FindNearestComponent(std::span<T* const>(components), target);
  }
};

}  // namespace foundation
