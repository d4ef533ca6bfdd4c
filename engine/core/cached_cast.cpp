#include "engine/core/cached_cast.h"

namespace engine {

void CastMemo::Add(const std::type_info* to, const std::type_info* from, const std::type_info* base, ptrdiff_t offset) {
  // Kept at most half full, so a probe for a pair never met ends soon on an empty slot.
  if ((used_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old;
    old.swap(slots_);
    slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    used_ = 0;
    for (const Slot& s : old)
      if (s.to) Add(s.to, s.from, s.base, s.offset);
  }
  size_t i = Hash(to, from) & mask_;
  while (slots_[i].to && !(slots_[i].to == to && slots_[i].from == from && slots_[i].base == base)) i = (i + 1) & mask_;
  if (!slots_[i].to) ++used_;
  slots_[i] = Slot{to, from, base, offset};
}

CastMemo& CastMemo::OfThread() {
  thread_local CastMemo memo;
  return memo;
}

}  // namespace engine
