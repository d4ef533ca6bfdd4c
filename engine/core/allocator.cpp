#include "engine/core/allocator.h"

#include <mutex>

#if defined(MC_MIMALLOC)
#include <mimalloc.h>
#endif

namespace engine {

void SettleAllocator() {
#if defined(MC_MIMALLOC)
  // A match frees its nodes and components as it ends and the next one builds as many again,
  // and a frame frees bullets and effects that the next ones reuse: hand freed pages back to
  // the system only after a second unused, not after mimalloc's 25 ms (faulting them in anew
  // cost more system time than the allocator saved).
  static std::once_flag settled;
  std::call_once(settled, [] { mi_option_set(mi_option_decommit_delay, 1000); });
#endif
}

}  // namespace engine
