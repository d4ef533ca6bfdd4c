#include "backend/sproto/pack.h"

#include <bit>
#include <cstring>

// Deposit and extract of bits do a group in one instruction where they are fast (not on the
// first two Zen generations, which microcode them).
#if defined(__BMI2__) && !defined(__znver1__) && !defined(__znver2__)
#include <immintrin.h>
#define SPROTO_PACK_BMI2 1
#endif

#include "backend/sproto/bits.h"
#include "engine/core/log.h"

namespace sproto {
namespace {

// The group at `at` as a little-endian word (byte i of the group in bits 8i..8i+7), zero padded.
inline uint64_t LoadGroup(const uint8_t* data, size_t size, size_t at) {
  uint64_t v = 0;
  if (size - at >= 8) {
    std::memcpy(&v, data + at, 8);  // a fixed size: one load, no call
  } else {
    std::memcpy(&v, data + at, size - at);
  }
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// Bit i set when byte i of the group is not zero.
inline uint32_t NonZeroMask(uint64_t v) {
  uint64_t t = v | (v >> 4);
  t |= t >> 2;
  t |= t >> 1;
  t &= 0x0101010101010101ull;
  return static_cast<uint32_t>((t * 0x0102040810204080ull) >> 56);
}

#ifdef SPROTO_PACK_BMI2
// 0xff in byte i for each bit i of the tag.
inline uint64_t ByteMask(uint32_t tag) { return _pdep_u64(tag, 0x0101010101010101ull) * 0xff; }
#endif

// Writes the non-zero bytes of a group (mask from NonZeroMask) at o, as 8 stored bytes of which
// the first popcount(mask) count; returns how many count.
inline size_t StoreNonZero(uint8_t* o, uint64_t g, uint32_t mask) {
#ifdef SPROTO_PACK_BMI2
  uint64_t packed = _pext_u64(g, ByteMask(mask));
  std::memcpy(o, &packed, 8);
  return size_t(PopCount(mask));
#else
  uint8_t* start = o;
  for (int b = 0; b < 8; ++b) {
    *o = uint8_t(g >> (8 * b));
    o += (mask >> b) & 1u;
  }
  return size_t(o - start);
#endif
}

// The group of a tag from the bytes at p, of which at least 8 are readable.
inline uint64_t ExpandGroup(const uint8_t* p, uint32_t tag) {
  uint64_t src;
  std::memcpy(&src, p, 8);
  if constexpr (std::endian::native == std::endian::big) src = __builtin_bswap64(src);
#ifdef SPROTO_PACK_BMI2
  return _pdep_u64(src, ByteMask(tag));
#else
  uint64_t v = 0;
  int k = 0;
  for (int b = 0; b < 8; ++b) {
    uint64_t bit = (tag >> b) & 1u;
    v |= ((src >> (8 * k)) & 0xff & (uint64_t(0) - bit)) << (8 * b);
    k += int(bit);
  }
  return v;
#endif
}

}  // namespace

void Pack(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t offset) {
  // One spare group of room: the group writer below stores all 8 bytes before advancing.
  out.resize(offset + MaxPackedSize(size) + 8);
  uint8_t* o = out.data() + offset;
  size_t i = 0;
  while (i < size) {
    uint64_t g = LoadGroup(data, size, i);
    uint32_t mask = NonZeroMask(g);
    if (mask == 0xff) {
      // A raw run: starts at a full group, goes on over groups with at least 6 non-zero bytes.
      size_t start = i;
      size_t groups = 1;
      i += 8;
      while (groups < 256 && i < size) {
        if (PopCount(NonZeroMask(LoadGroup(data, size, i))) < 6) break;
        ++groups;
        i += 8;
      }
      size_t bytes = (i < size ? i : size) - start;
      *o++ = 0xff;
      *o++ = uint8_t(groups - 1);
      std::memcpy(o, data + start, bytes);
      std::memset(o + bytes, 0, groups * 8 - bytes);
      o += groups * 8;
      continue;
    }
    *o++ = uint8_t(mask);
    o += StoreNonZero(o, g, mask);
    i += 8;
  }
  out.resize(size_t(o - out.data()));
}

bool Unpack(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t maxOutput) {
  // First the checks and the exact size, so the output is sized once and never zero-filled
  // beyond what it held before.
  size_t total = 0;
  for (size_t i = 0; i < size;) {
    uint8_t tag = data[i++];
    size_t need, produced;
    if (tag == 0xff) {
      if (i >= size) {
        engine::log::Error("sproto unpack: run without its count byte");
        out.clear();
        return false;
      }
      need = (size_t(data[i++]) + 1) * 8;
      produced = need;
      if (size - i < need) {
        engine::log::ErrorF("sproto unpack: run of {0} bytes past the end of the input", need);
        out.clear();
        return false;
      }
    } else {
      need = size_t(PopCount(tag));
      produced = 8;
      if (size - i < need) {
        engine::log::Error("sproto unpack: group past the end of the input");
        out.clear();
        return false;
      }
    }
    if (maxOutput - total < produced) {
      engine::log::ErrorF("sproto unpack: output over {0} bytes", maxOutput);
      out.clear();
      return false;
    }
    total += produced;
    i += need;
  }
  out.resize(total);
  uint8_t* o = out.data();
  for (size_t i = 0; i < size;) {
    uint8_t tag = data[i++];
    if (tag == 0xff) {
      size_t n = (size_t(data[i++]) + 1) * 8;
      std::memcpy(o, data + i, n);
      o += n;
      i += n;
      continue;
    }
    if (tag == 0) {
      std::memset(o, 0, 8);
    } else if (size - i >= 8) {
      uint64_t g = ExpandGroup(data + i, tag);
      if constexpr (std::endian::native == std::endian::big) g = __builtin_bswap64(g);
      std::memcpy(o, &g, 8);
      i += size_t(PopCount(tag));
    } else {
      for (int b = 0; b < 8; ++b) o[b] = (tag >> b) & 1 ? data[i++] : 0;
    }
    o += 8;
  }
  return true;
}

}  // namespace sproto
