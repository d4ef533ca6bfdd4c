#pragma once
// Bit counting that stays fast on builds without the popcnt instruction (where std::popcount
// becomes a library call on x86). Unsigned, so a count added to a pointer (the unpacker's
// tag-to-tag chain) needs no sign extension.
#include <bit>
#include <cstdint>

namespace sproto {

inline uint32_t PopCount(uint32_t v) {
#if defined(__POPCNT__) || !(defined(__x86_64__) || defined(__i386__))
  return static_cast<uint32_t>(std::popcount(v));
#else
  v = v - ((v >> 1) & 0x55555555u);
  v = (v & 0x33333333u) + ((v >> 2) & 0x33333333u);
  return (((v + (v >> 4)) & 0x0f0f0f0fu) * 0x01010101u) >> 24;
#endif
}

}  // namespace sproto
