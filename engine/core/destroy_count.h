#pragma once
// How many objects a context has destroyed, for caches of weak handles: while the count stands
// still, every handle that read live still does. A context service made by its first reader;
// destroys before that are not counted, as nothing read it yet.
#include <cstdint>

namespace engine {

struct DestroyCount {
  uint64_t n = 0;
};

}  // namespace engine
