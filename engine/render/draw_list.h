#pragma once
// A frame's drawing as plain data: triangles (flat or textured by a sprite id) and text boxes in
// screen pixels (origin lower-left, y up), each command tagged with the object that made it.
// Headless code and tests read it; the window's painter turns it into pixels.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/object.h"
#include "engine/math/shapes.h"
#include "engine/math/vector.h"

namespace engine {

enum class TextAnchor {
  UpperLeft, UpperCenter, UpperRight,
  MiddleLeft, MiddleCenter, MiddleRight,
  LowerLeft, LowerCenter, LowerRight
};

// One stretch of text with one look, from the "<color=...>" mark-up.
struct TextRun {
  std::string text;
  Color color = Color::white();
  bool bold = false;
  bool italic = false;
  float size = 0;  // 0: the text's own font size
  bool operator==(const TextRun&) const = default;
};

struct DrawVertex {
  Vector2 pos;
  Color color;
  Vector2 uv;  // 0..1 across the sprite (not the texture atlas)
};

struct DrawCommand {
  enum class Kind { Geometry, Text };
  Kind kind = Kind::Geometry;
  Handle source;         // the renderer or graphic that drew it
  bool clipped = false;  // clip: a screen rectangle
  Rect clip;
  // Geometry.
  std::string texture;  // sprite id; empty for flat colour
  uint32_t firstIndex = 0, indexCount = 0;
  // Text.
  Rect rect;
  std::vector<TextRun> runs;
  float fontSize = 14;  // pixels
  TextAnchor alignment = TextAnchor::UpperLeft;
  bool wrap = true;
  float lineSpacing = 1;
};

// A quad of DrawList::AddQuads: corners as AddQuad takes them and the part of the sprite shown.
struct DrawQuad {
  Vector2 p[4];
  Vector2 uvMin{0, 0}, uvMax{1, 1};
};

// A filled circle of DrawList::AddDiscs.
struct DrawDisc {
  Vector2 center;
  float radius = 0;
  Color color;
};

class DrawList {
 public:
  int width = 0, height = 0;  // the target's size in pixels
  Color clearColor = Color::black();
  std::vector<DrawVertex> vertices;
  std::vector<uint32_t> indices;
  std::vector<DrawCommand> commands;

  void Clear();
  void SetSource(Handle h) { source_ = h; }
  Handle source() const { return source_; }

  // Clipping applies to what is added until popped (nested clips intersect).
  void PushClip(const Rect& screenRect);
  void PopClip();

  void AddTriangle(Vector2 a, Vector2 b, Vector2 c, Color color);
  // Corners in order (lower-left, lower-right, upper-right, upper-left of the picture); uvMin and
  // uvMax give the part of the sprite shown (swapped for flips).
  void AddQuad(const Vector2 p[4], Color color, std::string_view texture = {}, Vector2 uvMin = {0, 0},
               Vector2 uvMax = {1, 1});
  // Quads of one colour and sprite, the same as AddQuad for each in turn, added in one go (a
  // tiled ground is hundreds of them).
  void AddQuads(std::span<const DrawQuad> quads, Color color, std::string_view texture = {});
  void AddRect(const Rect& r, Color color, std::string_view texture = {});
  // A convex polygon given by its outline, filled from its first point.
  void AddConvex(std::span<const Vector2> points, Color color);
  // A polygon drawn as a fan from its first point, with sprite coordinates per point.
  void AddFan(std::span<const Vector2> points, std::span<const Vector2> uvs, Color color,
              std::string_view texture = {});
  // A line `width` pixels wide (at least 1), its colour blending from a to b.
  void AddLine(Vector2 a, Vector2 b, float widthA, float widthB, Color ca, Color cb);
  void AddLine(Vector2 a, Vector2 b, float width, Color ca, Color cb) { AddLine(a, b, width, width, ca, cb); }
  void AddLine(Vector2 a, Vector2 b, float width, Color c) { AddLine(a, b, width, width, c, c); }
  void AddCircle(Vector2 center, float radius, Color color, bool filled = true, float lineWidth = 1, int segments = 0);
  // Filled circles of one segment count (3 or more), the same points and fans as AddCircle
  // gives each, added in one go: a frame's particles are hundreds of them.
  void AddDiscs(std::span<const DrawDisc> discs, int segments);
  // The runs are copied into storage the list keeps from frame to frame.
  void AddText(const Rect& rect, std::span<const TextRun> runs, float fontSize, TextAnchor alignment,
               bool wrap = true, float lineSpacing = 1);

  // For tests and tools.
  std::vector<const DrawCommand*> CommandsOf(Handle source) const;
  // Screen bounds of a command's geometry (its rect for text).
  Rect BoundsOf(const DrawCommand& c) const;
  size_t triangleCount() const { return indices.size() / 3; }

 private:
  DrawCommand& GeometryCommand(std::string_view texture);
  // A command appended with every field reset, reusing a spare's storage.
  DrawCommand& NewCommand(DrawCommand::Kind kind);
  // Triangles fanning out from vertex `base` across the `count` vertices that start there.
  void AddFanIndices(DrawCommand& cmd, uint32_t base, uint32_t count);
  Handle source_;
  std::vector<Rect> clips_;
  // Commands of the last frame, kept for their storage; the next one to use is at the back.
  std::vector<DrawCommand> spareGeometry_, spareText_;
  // The unit circle of this segment count, kept from the last circle.
  const Vector2* UnitCircle(int segments);
  // The unit circle of the last circle's segment count (cos, sin per segment).
  std::vector<Vector2> unitCircle_;
  int unitSegments_ = 0;
};

}  // namespace engine
