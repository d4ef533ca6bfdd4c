#pragma once
// A stable sort in place for the short lists sorted every frame (cameras, canvases):
// std::stable_sort takes a temporary buffer from the heap on each call.
#include <utility>

namespace engine {

template <class It, class Less>
void StableSortSmall(It first, It last, Less less) {
  if (first == last) return;
  for (It i = first + 1; i != last; ++i) {
    auto v = std::move(*i);
    It j = i;
    for (; j != first && less(v, *(j - 1)); --j) *j = std::move(*(j - 1));
    *j = std::move(v);
  }
}

}  // namespace engine
