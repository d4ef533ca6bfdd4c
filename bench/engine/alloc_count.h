#pragma once
// Heap allocations made through operator new by this benchmark program so far (alloc_count.cpp
// replaces the global operator new; a relaxed increment the benchmarks barely notice), to report
// allocations per frame beside the times.
#include <cstdint>

namespace bench {
uint64_t Allocations();
}
