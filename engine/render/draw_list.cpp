/*
 * Collects a frame's shapes and text into shared vertex and index arrays plus an ordered list of
 * commands, where a geometry command covers one run of indices and a text command holds its own
 * box and runs. Shape calls get their command from GeometryCommand, which extends the last one
 * when its state matches, then append vertices and indices and raise indexCount. The source and
 * the top of the clip stack are read when a command is chosen, so set them before drawing. Clear
 * ends the frame and moves its commands to spare lists that NewCommand takes from.
 */
#include "engine/render/draw_list.h"

#include <algorithm>
#include <cmath>

namespace engine {

void DrawList::Clear() {
  vertices.clear();
  indices.clear();
  // The commands go back to the spares of their kind with their strings and runs, whose storage
  // the next frame's commands of that kind reuse in the same order (so a text keeps finding the
  // storage of the text drawn at its place, whatever geometry comes and goes around it).
  for (size_t i = commands.size(); i-- > 0;) {
    // Walking backwards puts the first command at the back of its spare list, where NewCommand
    // takes from: texts A, B, C are pushed as C, B, A, so the next frame's first text gets A's
    // storage.
    DrawCommand& c = commands[i];
    (c.kind == DrawCommand::Kind::Text ? spareText_ : spareGeometry_).push_back(std::move(c));
  }
  commands.clear();
  // A clip pushed without its pop is dropped here and cannot cut the next frame's drawing.
  clips_.clear();
  source_ = {};
}

void DrawList::PushClip(const Rect& r) {
  Rect c = r;
  if (!clips_.empty()) {
    const Rect& p = clips_.back();
    float x0 = std::fmax(c.xMin(), p.xMin()), y0 = std::fmax(c.yMin(), p.yMin());
    float x1 = std::fmin(c.xMax(), p.xMax()), y1 = std::fmin(c.yMax(), p.yMax());
    // The inner fmax keeps the rectangle from turning inside out when the clips do not meet: a
    // parent of x 0..100 and a clip of 120..150 give x0 = 120 and x1 = 100, stored as the empty
    // span 120..120.
    c = Rect::MinMax(x0, y0, std::fmax(x0, x1), std::fmax(y0, y1));
  }
  // The stored clip is already cut by its parents, so a command needs to look at the top of the
  // stack alone.
  clips_.push_back(c);
}

void DrawList::PopClip() {
  if (!clips_.empty()) clips_.pop_back();
}

// Only the last command is a candidate for merging, because joining an earlier one would change
// the paint order. Call this before appending indices, since a new command takes its firstIndex
// from the current size. The reference points into `commands` and holds until another command is
// appended.
DrawCommand& DrawList::GeometryCommand(std::string_view texture) {
  bool clipped = !clips_.empty();
  if (!commands.empty()) {
    DrawCommand& last = commands.back();
    if (last.kind == DrawCommand::Kind::Geometry && last.source == source_ && last.texture == texture &&
        last.clipped == clipped && (!clipped || last.clip == clips_.back()) &&
        last.firstIndex + last.indexCount == indices.size())
      return last;
  }
  DrawCommand& c = NewCommand(DrawCommand::Kind::Geometry);
  c.texture.assign(texture);
  return c;
}

// A spare still carries last frame's values, so a field added to DrawCommand needs a reset here as
// well.
DrawCommand& DrawList::NewCommand(DrawCommand::Kind kind) {
  std::vector<DrawCommand>& spare = kind == DrawCommand::Kind::Text ? spareText_ : spareGeometry_;
  if (spare.empty()) {
    commands.emplace_back();
  } else {
    commands.push_back(std::move(spare.back()));
    spare.pop_back();
  }
  DrawCommand& c = commands.back();
  c.kind = kind;
  c.source = source_;
  c.clipped = !clips_.empty();
  c.clip = c.clipped ? clips_.back() : Rect();
  // Clearing the string, rather than replacing it, keeps its buffer for the next texture id.
  c.texture.clear();
  c.firstIndex = static_cast<uint32_t>(indices.size());
  c.indexCount = 0;
  c.rect = Rect();
  // A text command keeps its old runs here so that AddText can assign over them and reuse their
  // strings; whoever asks for a text command must overwrite them.
  if (kind != DrawCommand::Kind::Text) c.runs.clear();
  c.fontSize = 14;
  c.alignment = TextAnchor::UpperLeft;
  c.wrap = true;
  c.lineSpacing = 1;
  return c;
}

void DrawList::AddTriangle(Vector2 a, Vector2 b, Vector2 c, Color color) {
  DrawCommand& cmd = GeometryCommand({});
  // Indices count from the start of the shared vertex array: with 10 vertices present, this
  // triangle is 10, 11, 12.
  uint32_t base = static_cast<uint32_t>(vertices.size());
  vertices.push_back({a, color, {}});
  vertices.push_back({b, color, {}});
  vertices.push_back({c, color, {}});
  indices.insert(indices.end(), {base, base + 1, base + 2});
  cmd.indexCount += 3;
}

void DrawList::AddQuad(const Vector2 p[4], Color color, std::string_view texture, Vector2 uvMin, Vector2 uvMax) {
  DrawCommand& cmd = GeometryCommand(texture);
  uint32_t base = static_cast<uint32_t>(vertices.size());
  vertices.push_back({p[0], color, {uvMin.x, uvMin.y}});
  vertices.push_back({p[1], color, {uvMax.x, uvMin.y}});
  vertices.push_back({p[2], color, {uvMax.x, uvMax.y}});
  vertices.push_back({p[3], color, {uvMin.x, uvMax.y}});
  // Two triangles share the diagonal from p[0] to p[2]: with base 4 they are 4, 5, 6 and 4, 6, 7.
  indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  cmd.indexCount += 6;
}

void DrawList::AddQuads(std::span<const DrawQuad> quads, Color color, std::string_view texture) {
  // Leaving before GeometryCommand avoids appending a command that draws nothing.
  if (quads.empty()) return;
  DrawCommand& cmd = GeometryCommand(texture);
  uint32_t base = static_cast<uint32_t>(vertices.size());
  const size_t first = indices.size();
  // Three quads after 8 vertices grow the arrays by 12 vertices and 18 indices, with base stepping
  // 8, 12, 16.
  vertices.resize(base + 4 * quads.size());
  indices.resize(first + 6 * quads.size());
  // The pointers are taken after both resizes, which may move the storage.
  DrawVertex* v = vertices.data() + base;
  uint32_t* idx = indices.data() + first;
  for (const DrawQuad& q : quads) {
    v[0] = {q.p[0], color, {q.uvMin.x, q.uvMin.y}};
    v[1] = {q.p[1], color, {q.uvMax.x, q.uvMin.y}};
    v[2] = {q.p[2], color, {q.uvMax.x, q.uvMax.y}};
    v[3] = {q.p[3], color, {q.uvMin.x, q.uvMax.y}};
    idx[0] = base;
    idx[1] = base + 1;
    idx[2] = base + 2;
    idx[3] = base;
    idx[4] = base + 2;
    idx[5] = base + 3;
    v += 4;
    idx += 6;
    base += 4;
  }
  cmd.indexCount += static_cast<uint32_t>(6 * quads.size());
}

void DrawList::AddRect(const Rect& r, Color color, std::string_view texture) {
  // With y up, (xMin, yMin) is the lower-left corner, so this is the corner order AddQuad expects.
  Vector2 p[4] = {{r.xMin(), r.yMin()}, {r.xMax(), r.yMin()}, {r.xMax(), r.yMax()}, {r.xMin(), r.yMax()}};
  AddQuad(p, color, texture);
}

void DrawList::AddConvex(std::span<const Vector2> pts, Color color) { AddFan(pts, {}, color); }

void DrawList::AddFan(std::span<const Vector2> pts, std::span<const Vector2> uvs, Color color,
                      std::string_view texture) {
  if (pts.size() < 3) return;
  DrawCommand& cmd = GeometryCommand(texture);
  uint32_t base = static_cast<uint32_t>(vertices.size());
  // Points beyond the end of `uvs` get zero coordinates; AddConvex relies on this by passing none.
  for (size_t i = 0; i < pts.size(); ++i) vertices.push_back({pts[i], color, i < uvs.size() ? uvs[i] : Vector2{}});
  AddFanIndices(cmd, base, static_cast<uint32_t>(pts.size()));
}

void DrawList::AddFanIndices(DrawCommand& cmd, uint32_t base, uint32_t count) {
  // Five points give (0,1,2), (0,2,3), (0,3,4) relative to base. Testing i + 1 < count, not i <
  // count - 1, keeps a count of 0 from wrapping round.
  for (uint32_t i = 1; i + 1 < count; ++i) {
    indices.insert(indices.end(), {base, base + i, base + i + 1});
    cmd.indexCount += 3;
  }
}

void DrawList::AddLine(Vector2 a, Vector2 b, float widthA, float widthB, Color ca, Color cb) {
  Vector2 d = b - a;
  float len = d.magnitude();
  // A line this short has no usable direction, and the division below would blow up.
  if (len < 1e-6f) return;
  // The direction turned a quarter and scaled to length 1. From (0,0) to (10,0) it is (0,1), so
  // with width 4 the corners are (0,-2), (10,-2), (10,2), (0,2).
  Vector2 unit = Vector2(-d.y, d.x) / len;
  Vector2 na = unit * (std::fmax(widthA, 1.0f) * 0.5f), nb = unit * (std::fmax(widthB, 1.0f) * 0.5f);
  DrawCommand& cmd = GeometryCommand({});
  uint32_t base = static_cast<uint32_t>(vertices.size());
  vertices.push_back({a - na, ca, {}});
  vertices.push_back({b - nb, cb, {}});
  vertices.push_back({b + nb, cb, {}});
  vertices.push_back({a + na, ca, {}});
  indices.insert(indices.end(), {base, base + 1, base + 2, base, base + 2, base + 3});
  cmd.indexCount += 6;
}

// The points are recomputed only when the segment count changes. The pointer is good until a call
// with another count, which may resize the storage; pass a positive count.
const Vector2* DrawList::UnitCircle(int segments) {
  if (segments != unitSegments_) {
    unitCircle_.resize(static_cast<size_t>(segments));
    for (int i = 0; i < segments; ++i) {
      float a = 2.0f * mathf::kPi * i / segments;
      unitCircle_[static_cast<size_t>(i)] = {std::cos(a), std::sin(a)};
    }
    unitSegments_ = segments;
  }
  return unitCircle_.data();
}

void DrawList::AddCircle(Vector2 c, float r, Color color, bool filled, float lineWidth, int segments) {
  if (r <= 0) return;
  // The segment count grows with the radius, within limits: radius 40 gives 30 + 12 = 42, and
  // radius 100 gives 87, cut to 64.
  if (segments <= 0) segments = std::clamp(static_cast<int>(r * 0.75f) + 12, 12, 64);
  if (filled) {
    const DrawDisc d{c, r, color};
    AddDiscs(std::span<const DrawDisc>(&d, 1), segments);
    return;
  }
  // Drawn from the unit circle of this segment count, kept from the last circle.
  const Vector2* unit = UnitCircle(segments);
  // The modulo brings i == segments back to point 0, which closes the outline.
  auto point = [&](int i) {
    const Vector2& u = unit[i % segments];
    return Vector2{c.x + r * u.x, c.y + r * u.y};
  };
  Vector2 prev = point(0);
  for (int i = 1; i <= segments; ++i) {
    Vector2 next = point(i);
    AddLine(prev, next, lineWidth, color);
    prev = next;
  }
}

namespace {

// The points and fans of the discs from the unit circle of `kN` segments (0: `n`, any count),
// written into storage sized for them. The unit circle is copied first so the compiler knows the
// writes cannot touch it; a fixed count unrolls.
template <uint32_t kN>
void WriteDiscs(std::span<const DrawDisc> discs, const Vector2* unitIn, uint32_t n, uint32_t base, DrawVertex* v,
                uint32_t* idx) {
  // Overwriting n with the template constant gives the loops below a count fixed at compile time.
  if constexpr (kN > 0) n = kN;
  [[maybe_unused]] Vector2 fixed[kN > 0 ? kN : 1];
  const Vector2* unit = unitIn;
  if constexpr (kN > 0) {
    std::copy(unitIn, unitIn + kN, fixed);
    unit = fixed;
  }
  // A fan over n points has n - 2 triangles, so eight points make six; n must be at least 3 or
  // this unsigned value wraps.
  const uint32_t tris = n - 2;
  for (const DrawDisc& d : discs) {
    // AddDiscs leaves zero and negative radii out of its count, so such a disc has no slots and
    // the write positions stay put.
    if (d.radius <= 0) continue;
    const float cx = d.center.x, cy = d.center.y, r = d.radius;
    const Color color = d.color;
    for (uint32_t i = 0; i < n; ++i) {
      v[i].pos = {cx + r * unit[i].x, cy + r * unit[i].y};
      v[i].color = color;
      v[i].uv = {};
    }
    for (uint32_t i = 1; i <= tris; ++i, idx += 3) {
      idx[0] = base;
      idx[1] = base + i;
      idx[2] = base + i + 1;
    }
    v += n;
    base += n;
  }
}

}  // namespace

// Counts the discs that will be drawn, sizes the arrays for exactly those, then lets WriteDiscs
// fill them in. Fewer than 3 segments or no disc with a positive radius adds nothing, not even a
// command.
void DrawList::AddDiscs(std::span<const DrawDisc> discs, int segments) {
  if (segments < 3) return;
  size_t count = 0;
  for (const DrawDisc& d : discs) count += d.radius > 0;
  if (count == 0) return;
  const Vector2* unit = UnitCircle(segments);
  const uint32_t n = static_cast<uint32_t>(segments), tris = n - 2;
  DrawCommand& cmd = GeometryCommand({});
  // Sized once for all of them and written in place: no growth checks per point.
  const uint32_t base = static_cast<uint32_t>(vertices.size());
  const size_t first = indices.size();
  // For three discs of eight segments, one with radius 0, count is 2: 16 vertices and 3 * 6 * 2 =
  // 36 indices.
  vertices.resize(base + n * count);
  indices.resize(first + 3 * tris * count);
  DrawVertex* v = vertices.data() + base;
  uint32_t* idx = indices.data() + first;
  // Particles draw eight segments.
  if (n == 8)
    WriteDiscs<8>(discs, unit, n, base, v, idx);
  else
    WriteDiscs<0>(discs, unit, n, base, v, idx);
  cmd.indexCount += static_cast<uint32_t>(3 * tris * count);
}

void DrawList::AddText(const Rect& rect, std::span<const TextRun> runs, float fontSize, TextAnchor alignment,
                       bool wrap, float lineSpacing) {
  // Text gets a new command each time, and geometry added after it starts another, so the two keep
  // their paint order.
  DrawCommand& c = NewCommand(DrawCommand::Kind::Text);
  c.rect = rect;
  c.runs.assign(runs.begin(), runs.end());
  c.fontSize = fontSize;
  c.alignment = alignment;
  c.wrap = wrap;
  c.lineSpacing = lineSpacing;
}

// The pointers lead into `commands`, so use them before anything is added or cleared.
std::vector<const DrawCommand*> DrawList::CommandsOf(Handle h) const {
  std::vector<const DrawCommand*> out;
  for (auto& c : commands)
    if (c.source == h) out.push_back(&c);
  return out;
}

// Pass a command of this list, as its index range is looked up in this list's arrays.
Rect DrawList::BoundsOf(const DrawCommand& c) const {
  if (c.kind == DrawCommand::Kind::Text) return c.rect;
  // Starting with minimum above maximum lets the first point replace all four values.
  float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
  for (uint32_t i = c.firstIndex; i < c.firstIndex + c.indexCount && i < indices.size(); ++i) {
    const Vector2& p = vertices[indices[i]].pos;
    x0 = std::fmin(x0, p.x);
    y0 = std::fmin(y0, p.y);
    x1 = std::fmax(x1, p.x);
    y1 = std::fmax(y1, p.y);
  }
  // Still inverted means no index was visited, so the result is the default rectangle.
  if (x0 > x1) return {};
  return Rect::MinMax(x0, y0, x1, y1);
}

}  // namespace engine
