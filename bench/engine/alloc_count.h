#pragma once
// Heap allocations made through operator new by this benchmark program so far (it replaces the
// global operator new), to report allocations per frame beside the times.
#include <cstdint>

namespace bench {
uint64_t Allocations();
}
