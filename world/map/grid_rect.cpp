/*
 * Makes half-open cell rectangles from a centre and a size, and tests them for overlap and for
 * alignment to a lattice.
 */
#include "world/map/grid_rect.h"

#include <algorithm>

#include "engine/core/format.h"
#include "engine/core/log.h"

namespace world {

GridRect::GridRect(int cx, int cy, int width, int height) {
  // The message is made only when it is logged: every piece and item makes rectangles as it loads.
  if (width % 2 != 0 || height % 2 != 0)
    engine::log::Assert(false, engine::Format("GridRect size must be even: {0} x {1}", width, height));
  // Centre 10 and width 4 give minX 8 and maxX 12, so columns 8 to 11 are covered and CenterX
  // gives 10 back.
  minX = cx - width / 2;
  maxX = cx + width / 2;
  minY = cy - height / 2;
  maxY = cy + height / 2;
}

GridRect::GridRect(engine::Vector2 center, engine::Vector2 size)
    : GridRect(engine::mathf::RoundToInt(center.x), engine::mathf::RoundToInt(center.y),
               engine::mathf::RoundToInt(size.x), engine::mathf::RoundToInt(size.y)) {}

bool GridRect::HasIntersection(const GridRect& r) const {
  // The comparisons are strict, so rectangles that merely share an edge, such as columns 0 to 4
  // and 4 to 8, do not intersect.
  return std::max(minX, r.minX) < std::min(maxX, r.maxX) && std::max(minY, r.minY) < std::min(maxY, r.maxY);
}

bool GridRect::IsAlignToSize(int offsetX, int offsetY, int size) const {
  if (size <= 0) return false;
  // With size 4 and offset -50, a minX of -48 passes, since 2 % 4 equals 4 / 2.
  return Width() % size == 0 && Height() % size == 0 && (minX - offsetX) % size == size / 2 &&
         (minY - offsetY) % size == size / 2;
}

std::string GridRect::ToString() const {
  return engine::Format("({0}, {1}) [{2}, {3}]", CenterX(), CenterY(), Width(), Height());
}

}  // namespace world
