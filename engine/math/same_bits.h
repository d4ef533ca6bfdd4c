#pragma once
// Equal to the bit, not by ==: -0 and 0 give different results downstream, and a NaN equals
// itself here. For the caches that skip work while what they were worked out from is unchanged.
#include <cstring>
#include <type_traits>

namespace engine {

template <class T>
inline bool SameBits(const T& a, const T& b) {
  static_assert(std::is_trivially_copyable_v<T>, "compared as bytes");
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace engine
