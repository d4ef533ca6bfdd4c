/*
 * Turns sprites, shapes, grids, lines and trails into screen-space quads and lines appended to the
 * context's draw list. Sprites, shapes and grids place local points with the node's matrix and
 * project them through the camera's view. Lines and trails first gather world points in the
 * scratch vector lent by the context, then hand them to DrawWorldPolyline, which projects them.
 * Each Load reads the base renderer's fields before its own.
 */
#include "engine/render/renderers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "engine/core/context.h"
#include "engine/render/sprite.h"

namespace engine {

namespace {
Color Mul(Color a, Color b) { return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a}; }
}  // namespace

// Widths and colours blend by point index, not by distance along the line: of five points, the
// second is a quarter of the way however far apart they lie. Fewer than two points draw nothing,
// which also keeps n - 1 from being zero in the blends.
void DrawWorldPolyline(RenderContext& rc, std::span<const Vector3> pts, const PolylineGradient& g, bool loop) {
  size_t n = pts.size();
  if (n < 2) return;
  auto width = [&](size_t i) {
    return mathf::LerpUnclamped(g.startWidth, g.endWidth, static_cast<float>(i) / (n - 1)) * g.widthMultiplier;
  };
  auto color = [&](size_t i) {
    return Mul(Color::Lerp(g.startColor, g.endColor, static_cast<float>(i) / (n - 1)), g.tint);
  };
  // A loop has one segment more, from the last point back to the first, where the modulo wraps j
  // to 0. That segment blends from the end values back to the start values.
  size_t segs = loop ? n : n - 1;
  for (size_t i = 0; i < segs; ++i) {
    size_t j = (i + 1) % n;
    Vector3 va = rc.view.ToCamera(pts[i]), vb = rc.view.ToCamera(pts[j]);
    if (va.z < rc.view.nearClip && vb.z < rc.view.nearClip) continue;
    Vector2 a = rc.view.ToScreen(pts[i]), b = rc.view.ToScreen(pts[j]);
    // Each end is converted to pixels at its own depth, so one world width can give two different
    // pixel widths.
    float wa = width(i) * rc.view.PixelsPerUnit(va.z), wb = width(j) * rc.view.PixelsPerUnit(vb.z);
    rc.list->AddLine(a, b, wa, wb, color(i), color(j));
  }
}

// ---- SpriteRenderer ----

BoundingSphere SpriteRenderer::WorldBounds() const {
  Vector3 s = node().lossyScale();
  float r = 0.5f * std::sqrt(size.x * size.x * s.x * s.x + size.y * size.y * s.y * s.y);
  return {node().position(), r + 0.01f};
}

void SpriteRenderer::Draw(RenderContext& rc) {
  Vector2 pivot{0.5f, 0.5f};
  const SpriteInfo* info = sprite.empty() ? nullptr : lookup_.Find(context().Service<SpriteLibrary>(), sprite);
  if (info) pivot = info->pivot;
  Matrix4x4 m = LocalToWorld();
  // The pivot is the fraction of the size that lies to the left of and below the node: with width
  // 2, pivot 0.5 spans -1 to 1 and pivot 0 spans 0 to 2.
  float x0 = -pivot.x * size.x, x1 = (1 - pivot.x) * size.x;
  float y0 = -pivot.y * size.y, y1 = (1 - pivot.y) * size.y;
  // A flip swaps the texture coordinates and leaves the corners where they are, so the sprite
  // keeps its place around the pivot.
  Vector2 uvMin{flipX ? 1.0f : 0.0f, flipY ? 1.0f : 0.0f}, uvMax{flipX ? 0.0f : 1.0f, flipY ? 0.0f : 1.0f};
  const bool picture = info && info->hasPicture();
  auto screen = [&](float x, float y) { return rc.view.ToScreen(m.MultiplyPoint3x4({x, y, 0})); };
  // Tiles: at most 64 a side, so a tiny tile on a huge ground stays one frame's work.
  constexpr float kMaxTiles = 64;
  // Past the limit the sprite falls through to the single quad below, with one picture stretched
  // over the whole size: 128 units of 1-unit tiles are not repeated. Sprites without a picture
  // take that path too.
  if (picture && tileSize.x > 0 && tileSize.y > 0 && size.x / tileSize.x <= kMaxTiles &&
      size.y / tileSize.y <= kMaxTiles) {
    // The tiles' edges: each tile starts where the last ended, the far ones cut at the edges.
    float xs[static_cast<int>(kMaxTiles) + 2], ys[static_cast<int>(kMaxTiles) + 2];
    int nx = 0, ny = 0;
    // Width 2.5 with tile 1 and a centred pivot gives starts at -1.25, -0.25 and 0.75, and the
    // closing edge is cut to 1.25. The small tolerance stops rounding in the repeated sum from
    // adding a sliver tile. Rounding may still allow a 65th start, and the closing edge then takes
    // the last of the 66 slots.
    for (float tx = x0; tx < x1 - 1e-4f && nx <= kMaxTiles; tx += tileSize.x) xs[nx++] = tx;
    for (float ty = y0; ty < y1 - 1e-4f && ny <= kMaxTiles; ty += tileSize.y) ys[ny++] = ty;
    if (nx == 0 || ny == 0) return;
    xs[nx] = std::min(xs[nx - 1] + tileSize.x, x1);
    ys[ny] = std::min(ys[ny - 1] + tileSize.y, y1);
    // Neighbouring tiles share their corners: each is placed on the screen once.
    const size_t row = static_cast<size_t>(nx) + 1;
    // Holds one corner more than tiles each way: 3 by 2 tiles need 12 projected points instead of
    // 24.
    grid_.resize(row * (static_cast<size_t>(ny) + 1));
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) grid_[static_cast<size_t>(j) * row + static_cast<size_t>(i)] = screen(xs[i], ys[j]);
    tiles_.resize(static_cast<size_t>(nx) * static_cast<size_t>(ny));
    DrawQuad* t = tiles_.data();
    for (int j = 0; j < ny; ++j) {
      const Vector2* lo = grid_.data() + static_cast<size_t>(j) * row;
      const Vector2* hi = lo + row;
      // A tile cut by the far edges shows the part of the picture it covers.
      const float v = (ys[j + 1] - ys[j]) / tileSize.y;
      for (int i = 0; i < nx; ++i, ++t) {
        // A last tile half as wide as the others gets u = 0.5. Flipped, it runs from 0.5 down to
        // 0, so it mirrors the same part of the picture.
        const float u = (xs[i + 1] - xs[i]) / tileSize.x;
        *t = {{lo[i], lo[i + 1], hi[i + 1], hi[i]}, {flipX ? u : 0.0f, flipY ? v : 0.0f}, {flipX ? 0.0f : u, flipY ? 0.0f : v}};
      }
    }
    rc.list->AddQuads(tiles_, Tint(color), sprite);
    return;
  }
  Vector2 p[4] = {screen(x0, y0), screen(x1, y0), screen(x1, y1), screen(x0, y1)};
  rc.list->AddQuad(p, Tint(color), picture ? std::string_view(sprite) : std::string_view(), uvMin, uvMax);
}

void SpriteRenderer::Load(const nlohmann::json& f, LoadScope& scope) {
  Renderer::Load(f, scope);
  scope.Read(f, "sprite", sprite);
  scope.Read(f, "color", color);
  scope.Read(f, "flipX", flipX);
  scope.Read(f, "flipY", flipY);
  scope.Read(f, "size", size);
  scope.Read(f, "tileSize", tileSize);
}

// ---- ShapeRenderer ----

BoundingSphere ShapeRenderer::WorldBounds() const {
  // Half the diagonal of the scaled size reaches a box's corners: 2 by 1 by 2 gives 1.5 plus the
  // margin.
  Vector3 s = Vector3::Scale(size, node().lossyScale());
  return {node().position(), 0.5f * s.magnitude() + 0.01f};
}

void ShapeRenderer::Draw(RenderContext& rc) {
  Matrix4x4 m = LocalToWorld();
  Color c = Tint(color);
  auto P = [&](Vector3 local) { return rc.view.ToScreen(m.MultiplyPoint3x4(local)); };
  float hx = size.x * 0.5f, hy = size.y * 0.5f, hz = size.z * 0.5f;
  // Maps flat coordinates to the ground or the upright plane, so rectangles and circles share one
  // set of corner formulas. Boxes use all three axes and ignore `upright`.
  auto plane = [&](float a, float b) { return upright ? Vector3(a, b, 0) : Vector3(a, 0, b); };
  switch (shape) {
    case Shape::Rect: {
      float hb = upright ? hy : hz;
      Vector2 p[4] = {P(plane(-hx, -hb)), P(plane(hx, -hb)), P(plane(hx, hb)), P(plane(-hx, hb))};
      if (filled) {
        rc.list->AddQuad(p, c);
      } else {
        for (int i = 0; i < 4; ++i) rc.list->AddLine(p[i], p[(i + 1) % 4], lineWidth, c);
      }
      break;
    }
    case Shape::Circle: {
      constexpr int kSeg = 32;
      // The unit circle, worked out once.
      static const std::array<Vector2, kSeg> kUnit = [] {
        std::array<Vector2, kSeg> u;
        for (int i = 0; i < kSeg; ++i) {
          float a = 2 * mathf::kPi * i / kSeg;
          u[i] = {std::cos(a), std::sin(a)};
        }
        return u;
      }();
      std::array<Vector2, kSeg> pts;
      // Both directions use half of size.x, so size.y and size.z do not change a circle.
      for (int i = 0; i < kSeg; ++i) pts[i] = P(plane(hx * kUnit[i].x, hx * kUnit[i].y));
      if (filled) {
        rc.list->AddConvex(pts, c);
      } else {
        for (int i = 0; i < kSeg; ++i) rc.list->AddLine(pts[i], pts[(i + 1) % kSeg], lineWidth, c);
      }
      break;
    }
    case Shape::Box: {
      // The face toward the camera's bottom edge (-z), darker, then the top face.
      Color front{c.r * 0.7f, c.g * 0.7f, c.b * 0.7f, c.a};
      // The two faces share the edge at the top front (y = hy, z = -hz), so they meet without a
      // gap.
      Vector2 f[4] = {P({-hx, -hy, -hz}), P({hx, -hy, -hz}), P({hx, hy, -hz}), P({-hx, hy, -hz})};
      Vector2 t[4] = {P({-hx, hy, -hz}), P({hx, hy, -hz}), P({hx, hy, hz}), P({-hx, hy, hz})};
      if (filled) {
        rc.list->AddQuad(f, front);
        rc.list->AddQuad(t, c);
      } else {
        for (int i = 0; i < 4; ++i) {
          rc.list->AddLine(f[i], f[(i + 1) % 4], lineWidth, c);
          rc.list->AddLine(t[i], t[(i + 1) % 4], lineWidth, c);
        }
      }
      break;
    }
  }
}

constexpr EnumName<ShapeRenderer::Shape> kShapes[] = {
    {"Rect", ShapeRenderer::Shape::Rect}, {"Circle", ShapeRenderer::Shape::Circle}, {"Box", ShapeRenderer::Shape::Box}};

void ShapeRenderer::Load(const nlohmann::json& f, LoadScope& scope) {
  Renderer::Load(f, scope);
  scope.ReadEnum(f, "shape", shape, kShapes);
  scope.Read(f, "size", size);
  scope.Read(f, "color", color);
  scope.Read(f, "filled", filled);
  scope.Read(f, "lineWidth", lineWidth);
  scope.Read(f, "upright", upright);
}

// ---- GridRenderer ----

BoundingSphere GridRenderer::WorldBounds() const {
  Vector3 s = node().lossyScale();
  float w = cells.x * cellSize * std::fabs(s.x), d = cells.y * cellSize * std::fabs(s.z);
  // The node sits at a corner of the grid, so the sphere is centred on the middle instead: 10 by
  // 10 cells of size 1 are centred at local (5, 0, 5) with a radius of about 7.08.
  Vector3 c = node().TransformPoint({cells.x * cellSize * 0.5f, 0, cells.y * cellSize * 0.5f});
  return {c, 0.5f * std::sqrt(w * w + d * d) + 0.01f};
}

void GridRenderer::Draw(RenderContext& rc) {
  if (cells.x <= 0 || cells.y <= 0 || cellSize <= 0) return;
  Matrix4x4 m = LocalToWorld();
  Color c = Tint(color);
  float w = cells.x * cellSize, d = cells.y * cellSize;
  // Both loops include the far border, so n cells need n + 1 lines: 10 by 10 cells make 22.
  for (int i = 0; i <= cells.x; ++i) {
    float x = i * cellSize;
    rc.list->AddLine(rc.view.ToScreen(m.MultiplyPoint3x4({x, 0, 0})), rc.view.ToScreen(m.MultiplyPoint3x4({x, 0, d})),
                     lineWidth, c);
  }
  for (int j = 0; j <= cells.y; ++j) {
    float z = j * cellSize;
    rc.list->AddLine(rc.view.ToScreen(m.MultiplyPoint3x4({0, 0, z})), rc.view.ToScreen(m.MultiplyPoint3x4({w, 0, z})),
                     lineWidth, c);
  }
}

void GridRenderer::Load(const nlohmann::json& f, LoadScope& scope) {
  Renderer::Load(f, scope);
  scope.Read(f, "cells", cells);
  scope.Read(f, "cellSize", cellSize);
  scope.Read(f, "color", color);
  scope.Read(f, "lineWidth", lineWidth);
  // A rejected size becomes zero cells, for which Draw returns at once. The limit also bounds the
  // lines a loaded grid draws, at 4097 each way.
  if (cells.x < 0 || cells.y < 0 || cells.x > 4096 || cells.y > 4096) {
    scope.Error("cells", "expected 0..4096 cells each way");
    cells = {0, 0};
  }
}

// ---- LineRenderer ----

// Reads and writes of single points go through positionCount(), which writes what is owed.
void LineRenderer::WritePending() const {
  // Both pending fields are cleared before the fill runs, so reading this line from inside the
  // fill does not start it again. If the owner is gone, the fill is dropped and the old points
  // stay.
  const PositionsFill fill = std::exchange(pendingFill_, nullptr);
  const Component* owner = pendingOwner_.get();
  pendingOwner_.reset();
  if (owner) fill(*owner, positions_);
}

void LineRenderer::SetPosition(int i, Vector3 p) {
  // Asking for the count settles a pending fill first; otherwise a later fill would overwrite the
  // point set here.
  if (i < 0 || i >= positionCount()) {
    log::ErrorF("LineRenderer.SetPosition index {0} out of bounds (count {1})", i, positionCount());
    return;
  }
  positions_[i] = p;
}

Vector3 LineRenderer::GetPosition(int i) const {
  if (i < 0 || i >= positionCount()) return {};
  return positions_[i];
}

Vector3 LineRenderer::WorldPoint(int i) const {
  Vector3 p = GetPosition(i);
  return useWorldSpace ? p : node().TransformPoint(p);
}

BoundingSphere LineRenderer::WorldBounds() const {
  // Needed because positions_ is read directly on the next line.
  WritePendingPositions();
  if (positions_.empty()) return {node().position(), 0};
  Bounds b(WorldPoint(0), Vector3::zero());
  for (int i = 1; i < positionCount(); ++i) b.Encapsulate(WorldPoint(i));
  // The sphere surrounds the points' box and is widened by the larger line width: two points 10
  // apart along x with width 0.1 give radius 5.1.
  float w = std::fmax(startWidth, endWidth) * widthMultiplier;
  return {b.center, b.extents.magnitude() + w};
}

void LineRenderer::Draw(RenderContext& rc) {
  // The count also writes pending points, so the loop below can read positions_ directly.
  int n = positionCount();
  if (n < 2) return;
  // The scratch vector is shared between renderers, so its old contents are overwritten and
  // nothing may rely on them after this call.
  std::vector<Vector3>& pts = *rc.points;
  pts.resize(static_cast<size_t>(n));
  // The identity lets one loop serve both world and local points.
  Matrix4x4 m = useWorldSpace ? Matrix4x4::identity() : LocalToWorld();
  for (int i = 0; i < n; ++i) pts[i] = m.MultiplyPoint3x4(positions_[i]);
  DrawWorldPolyline(rc, pts, {startWidth, endWidth, widthMultiplier, startColor, endColor, materialColor()}, loop);
}

void LineRenderer::Load(const nlohmann::json& f, LoadScope& scope) {
  Renderer::Load(f, scope);
  scope.Read(f, "useWorldSpace", useWorldSpace);
  scope.Read(f, "loop", loop);
  scope.Read(f, "startWidth", startWidth);
  scope.Read(f, "endWidth", endWidth);
  scope.Read(f, "widthMultiplier", widthMultiplier);
  scope.Read(f, "startColor", startColor);
  scope.Read(f, "endColor", endColor);
  std::vector<Vector3> ps;
  if (scope.Read(f, "positions", ps)) {
    // A fill still pending would replace the loaded points at the next read. Without a "positions"
    // field it stays pending.
    DropPendingPositions();
    positions_ = std::move(ps);
  }
}

// ---- TrailRenderer ----

Vector3 TrailRenderer::GetPosition(int i) const {
  if (i < 0 || i >= positionCount()) return {};
  // Storage runs oldest first, so the index is reversed: with three points, 0 reads points_[2].
  return points_[points_.size() - 1 - i].pos;  // 0 is the newest
}

void TrailRenderer::OnEnable() {
  Renderer::OnEnable();
  // Starts afresh, so a node moved while disabled does not drag a line from its old place.
  points_.clear();
}

void TrailRenderer::LateUpdate() {
  double now = context().time().time;
  // Points are in order of age, so the scan stops at the first one still young enough. With `time`
  // 0.5 at second 2.0, a point from 1.4 goes and one from 1.6 stays. This runs before the
  // `emitting` check so that a stopped trail still fades away.
  size_t expired = 0;
  while (expired < points_.size() && now - points_[expired].time > time) ++expired;
  points_.erase(points_.begin(), points_.begin() + static_cast<std::ptrdiff_t>(expired));
  if (!emitting) return;
  Vector3 p = node().position();
  // Distance is measured from the last stored point, not the last frame, so slow movement adds up:
  // at 0.04 a frame and a minimum of 0.1, the third frame adds a point.
  if (points_.empty() || Vector3::Distance(points_.back().pos, p) >= minVertexDistance) points_.push_back({p, now});
}

BoundingSphere TrailRenderer::WorldBounds() const {
  if (points_.empty()) return {node().position(), 0};
  // Starts at the node because Draw begins the line there, even if no point was stored at that
  // spot.
  Bounds b(node().position(), Vector3::zero());
  for (auto& p : points_) b.Encapsulate(p.pos);
  return {b.center, b.extents.magnitude() + std::fmax(startWidth, endWidth)};
}

void TrailRenderer::Draw(RenderContext& rc) {
  if (points_.empty()) return;
  std::vector<Vector3>& pts = *rc.points;
  pts.clear();
  // The live position comes first and the stored points follow from newest to oldest, which puts
  // the gradient's start at the node and joins the trail to it between stored points.
  pts.push_back(node().position());
  // Stored points that coincide with the node are skipped until one lies apart from it, which
  // avoids a zero-length first segment. A node at rest may leave one point, and then nothing is
  // drawn.
  for (auto it = points_.rbegin(); it != points_.rend(); ++it)
    if (pts.size() > 1 || Vector3::Distance(it->pos, pts[0]) > 1e-4f) pts.push_back(it->pos);
  DrawWorldPolyline(rc, pts, {startWidth, endWidth, 1, startColor, endColor, materialColor()}, false);
}

void TrailRenderer::Load(const nlohmann::json& f, LoadScope& scope) {
  Renderer::Load(f, scope);
  scope.Read(f, "time", time);
  scope.Read(f, "minVertexDistance", minVertexDistance);
  scope.Read(f, "startWidth", startWidth);
  scope.Read(f, "endWidth", endWidth);
  scope.Read(f, "startColor", startColor);
  scope.Read(f, "endColor", endColor);
  scope.Read(f, "emitting", emitting);
}

}  // namespace engine
