#pragma once
// World renderers: sprites, flat shapes, the map grid, lines and trails.
#include <span>
#include <string>
#include <vector>

#include "engine/render/renderer.h"
#include "engine/render/sprite.h"

namespace engine {

// A picture (or a flat coloured rectangle when the sprite is unknown) in the node's local x-y
// plane, `size` world units large around the sprite's pivot. With a `tileSize`, the picture is
// repeated across `size`, one copy per tile from the lower-left corner (a ground of cells).
class SpriteRenderer : public Renderer {
 public:
  std::string sprite;
  Color color = Color::white();
  bool flipX = false;
  bool flipY = false;
  Vector2 size{1, 1};
  Vector2 tileSize{0, 0};

  BoundingSphere WorldBounds() const override;
  void Draw(RenderContext& rc) override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 private:
  SpriteLookup lookup_;
  // The tiles' corners on the screen, row by row, and their quads, kept for their storage.
  std::vector<Vector2> grid_;
  std::vector<DrawQuad> tiles_;
};

// A flat shape for map pieces without pictures: a rectangle, a circle (disc or ring) or a box
// seen from the camera (its top and front faces). Rectangles and circles lie in the node's local
// x-z plane (the ground) unless `upright` puts them in its x-y plane.
class ShapeRenderer : public Renderer {
 public:
  enum class Shape { Rect, Circle, Box };
  Shape shape = Shape::Rect;
  Vector3 size{1, 1, 1};  // Rect: x by z (or x by y upright); Circle: size.x is the diameter; Box: all three
  Color color = Color::white();
  bool filled = true;
  float lineWidth = 2;  // pixels, for outlines
  bool upright = false;

  BoundingSphere WorldBounds() const override;
  void Draw(RenderContext& rc) override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;
};

// Grid lines on the node's local x-z plane: `cells` cells of `cellSize` from the node's origin.
class GridRenderer : public Renderer {
 public:
  Vector2Int cells{10, 10};
  float cellSize = 1;
  Color color{1, 1, 1, 0.25f};
  float lineWidth = 1;  // pixels

  BoundingSphere WorldBounds() const override;
  void Draw(RenderContext& rc) override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;
};

// A polyline with widths (world units) and colours interpolated from its start to its end.
class LineRenderer : public Renderer {
 public:
  bool useWorldSpace = true;  // else the points are local to the node
  bool loop = false;
  float startWidth = 0.1f, endWidth = 0.1f;
  float widthMultiplier = 1;
  Color startColor = Color::white(), endColor = Color::white();

  int positionCount() const {
    WritePendingPositions();
    return static_cast<int>(positions_.size());
  }
  void SetPositionCount(int n) {
    WritePendingPositions();
    positions_.resize(n < 0 ? 0 : static_cast<size_t>(n));
  }
  void SetPosition(int i, Vector3 p);
  Vector3 GetPosition(int i) const;
  void SetPositions(const std::vector<Vector3>& ps) {
    DropPendingPositions();
    positions_ = ps;
  }
  const std::vector<Vector3>& positions() const {
    WritePendingPositions();
    return positions_;
  }
  // The points are written by `fill(owner, points)` when they are next read or drawn, unless
  // a write of the whole line comes first: a headless client that draws nothing never works
  // them out. The owner leaves what it will write unchanged until then, or writes it out
  // (WritePendingPositions) before it changes it or goes; once the owner is destroyed the
  // points stay as they were.
  using PositionsFill = void (*)(const Component& owner, std::vector<Vector3>& points);
  void SetPositionsLater(const Component& owner, PositionsFill fill) {
    pendingOwner_ = Ref<Component>(const_cast<Component*>(&owner));
    pendingFill_ = fill;
  }
  void WritePendingPositions() const {
    if (pendingFill_) WritePending();
  }
  void SetWidth(float start, float end) {
    startWidth = start;
    endWidth = end;
  }
  void SetColors(Color start, Color end) {
    startColor = start;
    endColor = end;
  }
  // A point in world space.
  Vector3 WorldPoint(int i) const;

  BoundingSphere WorldBounds() const override;
  void Draw(RenderContext& rc) override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 private:
  void WritePending() const;
  void DropPendingPositions() {
    pendingFill_ = nullptr;
    pendingOwner_.reset();
  }
  mutable std::vector<Vector3> positions_;
  mutable Ref<Component> pendingOwner_;
  mutable PositionsFill pendingFill_ = nullptr;
};

// A fading line behind a moving node: points are added as the node moves at least
// `minVertexDistance` and dropped after `time` seconds. The start (width and colour) is at the
// node, the end at the oldest point.
class TrailRenderer : public Renderer {
 public:
  float time = 0.5f;
  float minVertexDistance = 0.1f;
  float startWidth = 0.2f, endWidth = 0;
  Color startColor = Color::white(), endColor{1, 1, 1, 0};
  bool emitting = true;

  int positionCount() const { return static_cast<int>(points_.size()); }
  Vector3 GetPosition(int i) const;
  void Clear() { points_.clear(); }

  void OnEnable() override;
  void LateUpdate() override;
  BoundingSphere WorldBounds() const override;
  void Draw(RenderContext& rc) override;
  void Load(const nlohmann::json& f, LoadScope& scope) override;

 private:
  struct Point {
    Vector3 pos;
    double time;
  };
  std::vector<Point> points_;  // oldest first
};

// Width (world units) and colour blending from the first point of a polyline to its last.
struct PolylineGradient {
  float startWidth, endWidth, widthMultiplier;
  Color startColor, endColor, tint;
};
// Draws a world polyline through a view: each segment a screen quad with interpolated colours.
void DrawWorldPolyline(RenderContext& rc, std::span<const Vector3> pts, const PolylineGradient& gradient, bool loop);

}  // namespace engine
