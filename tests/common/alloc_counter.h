#pragma once
// Counts the heap allocations this thread makes through operator new while a Counting lives
// (a test program linking it has its global operator new replaced). MC_ALLOC_TRACE=1 prints a backtrace of
// each counted allocation, to find where they come from.
#include <cstddef>

namespace engine::testing_alloc {

class Counting {
 public:
  Counting();
  ~Counting();
  Counting(const Counting&) = delete;
  Counting& operator=(const Counting&) = delete;
  size_t count() const;
};

}  // namespace engine::testing_alloc
