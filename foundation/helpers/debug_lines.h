#pragma once
// Debug lines of test scenes, kept per context for a while (a developer overlay may draw them).
#include <vector>

#include "engine/math/shapes.h"
#include "engine/math/vector.h"

namespace foundation {

struct DebugLines {
  static constexpr size_t kMaxLines = 1024;
  struct Line {
    engine::Vector3 from, to;
    engine::Color color;
    double until;  // game time
  };
  std::vector<Line> lines;
  void Add(const Line& l);
};

}  // namespace foundation
