#pragma once
// A half-open rectangle of map-grid cells, the footprint of every scene object and capsule
// region: columns minX <= x < maxX, rows minY <= y < maxY.
#include <cstddef>
#include <string>

#include "engine/math/vector.h"

namespace world {

struct GridRect {
  int minX = 0, minY = 0, maxX = 0, maxY = 0;

  constexpr GridRect() = default;
  // From a centre cell and an even size; an odd size is reported as an assertion failure and
  // spans one cell less than asked (size 1 spans no cell).
  GridRect(int cx, int cy, int width, int height);
  // The same with the four values rounded (halves to even) first.
  GridRect(engine::Vector2 center, engine::Vector2 size);
  static constexpr GridRect FromBounds(int minX, int minY, int maxX, int maxY) {
    GridRect r;
    r.minX = minX;
    r.minY = minY;
    r.maxX = maxX;
    r.maxY = maxY;
    return r;
  }

  int CenterX() const { return (minX + maxX) / 2; }
  int CenterY() const { return (minY + maxY) / 2; }
  int Width() const { return maxX - minX; }
  int Height() const { return maxY - minY; }
  bool Contains(const GridRect& r) const {
    return r.minX >= minX && r.minY >= minY && maxX >= r.maxX && maxY >= r.maxY;
  }
  bool HasIntersection(const GridRect& r) const;
  // Width and height are multiples of `size` and the lowest cell sits half a lattice step past
  // the offset (truncated remainders, so a cell below the offset never matches).
  bool IsAlignToSize(int offsetX, int offsetY, int size) const;
  bool operator==(const GridRect&) const = default;
  int HashCode() const { return (CenterX() + 256 * CenterY()) * ((Width() + Height()) / 2); }
  std::string ToString() const;
};

struct GridRectHash {
  size_t operator()(const GridRect& r) const { return static_cast<size_t>(r.HashCode()); }
};

}  // namespace world
