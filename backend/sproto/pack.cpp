#include "backend/sproto/pack.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

// Deposit and extract of bits do a group in one instruction where they are fast (not on the
// first two Zen generations, which microcode them).
#if defined(__BMI2__) && !defined(__znver1__) && !defined(__znver2__)
#include <immintrin.h>
#define SPROTO_PACK_BMI2 1
#elif defined(__SSSE3__)
// Elsewhere a byte shuffle from a table of the 256 tags does it in one instruction too.
#include <tmmintrin.h>
#define SPROTO_PACK_SHUFFLE 1
#endif

#if defined(__AVX2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <immintrin.h>
#define SPROTO_PACK_AVX2 1
#endif

#if defined(SPROTO_PACK_SHUFFLE) || defined(SPROTO_PACK_AVX2)
#define SPROTO_PACK_TABLES 1
#endif

// Byte-wise bit counts and two-register byte permutes: an unpack walk's distances four groups
// ahead, for every byte at once (QuadWalk).
#if defined(SPROTO_PACK_AVX2) && defined(__AVX512BW__) && defined(__AVX512VBMI__) && \
    defined(__AVX512BITALG__)
#define SPROTO_PACK_AVX512 1
#endif

// Byte compress in a register: four groups packed at once (CompressFour).
#if defined(SPROTO_PACK_AVX512) && defined(__AVX512VBMI2__) && defined(SPROTO_PACK_BMI2)
#define SPROTO_PACK_VBMI2 1
#endif

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#define SPROTO_PACK_SSE2 1
#endif

#include "backend/sproto/bits.h"
#include "backend/sproto/stream.h"
#include "engine/core/log.h"

namespace sproto {
namespace {

// The n bytes (0 to 8) at p as a little-endian word, reading none past them: at most two loads,
// no call.
inline uint64_t LoadShort(const uint8_t* p, size_t n) {
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t v = 0;
    for (size_t b = 0; b < n; ++b) v |= uint64_t(p[b]) << (8 * b);
    return v;
  }
  if (n >= 4) {
    uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return lo | (uint64_t(hi) << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  // 1 to 3 bytes: the first, the middle and the last, overlapping where n is small.
  return p[0] | (uint64_t(p[n >> 1]) << (8 * (n >> 1))) | (uint64_t(p[n - 1]) << (8 * (n - 1)));
}

// The group at `at` as a little-endian word (byte i of the group in bits 8i..8i+7), zero padded.
inline uint64_t LoadGroup(const uint8_t* data, size_t size, size_t at) {
  size_t n = size - at;
  if (n >= 8) {
    uint64_t v;
    std::memcpy(&v, data + at, 8);  // a fixed size: one load, no call
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
  }
  if (std::endian::native == std::endian::little && size >= 8) {
    // The last 8 bytes of the input, shifted down to the group's start: no call for the tail.
    uint64_t v;
    std::memcpy(&v, data + size - 8, 8);
    return v >> (8 * (8 - n));
  }
  // A whole input under 8 bytes (or, big-endian, any last group).
  return LoadShort(data + at, n);
}

// Bit i set when byte i of the group is not zero.
inline uint32_t NonZeroMask(uint64_t v) {
#ifdef SPROTO_PACK_SSE2
  // A compare in a vector register: a shorter wait than the shifts and the multiply below.
  __m128i x = _mm_cvtsi64_si128(int64_t(v));
  return ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_setzero_si128()))) & 0xffu;
#else
  uint64_t t = v | (v >> 4);
  t |= t >> 2;
  t |= t >> 1;
  t &= 0x0101010101010101ull;
  return static_cast<uint32_t>((t * 0x0102040810204080ull) >> 56);
#endif
}

#ifdef SPROTO_PACK_BMI2
// 0xff in byte i for each bit i of the tag: from a table, one load, where a deposit and a
// multiply would queue at the one port that also deposits the group's own bytes.
constexpr std::array<uint64_t, 256> MakeByteMasks() {
  std::array<uint64_t, 256> t{};
  for (uint32_t tag = 0; tag < 256; ++tag) {
    for (int b = 0; b < 8; ++b) {
      if ((tag >> b) & 1u) t[tag] |= uint64_t(0xff) << (8 * b);
    }
  }
  return t;
}
constexpr std::array<uint64_t, 256> kByteMasks = MakeByteMasks();
inline uint64_t ByteMask(uint32_t tag) { return kByteMasks[tag & 0xff]; }
#endif

#ifdef SPROTO_PACK_TABLES
// Per tag, the shuffle that spreads its packed bytes over the group (0x80 makes a zero byte),
// and the ones that gather a group's non-zero bytes to the front: of the low or the high half
// of 16 bytes.
struct ShuffleTables {
  std::array<uint64_t, 256> expand{}, gather{}, gatherHigh{};
};

constexpr ShuffleTables MakeShuffleTables() {
  ShuffleTables t;
  for (uint32_t tag = 0; tag < 256; ++tag) {
    uint64_t e = 0, g = ~uint64_t(0);  // gather: unused bytes 0xff, which also zero
    int k = 0;
    for (int b = 0; b < 8; ++b) {
      uint64_t idx = 0x80;
      if ((tag >> b) & 1u) {
        idx = uint64_t(k);
        g &= ~(uint64_t(0xff) << (8 * k));
        g |= uint64_t(b) << (8 * k);
        ++k;
      }
      e |= idx << (8 * b);
    }
    t.expand[tag] = e;
    t.gather[tag] = g;
    uint64_t high = g;
    for (int b = 0; b < 8; ++b) {
      if (((g >> (8 * b)) & 0xff) != 0xff) high += uint64_t(8) << (8 * b);
    }
    t.gatherHigh[tag] = high;
  }
  return t;
}

constexpr ShuffleTables kShuffle = MakeShuffleTables();
#endif

#ifdef SPROTO_PACK_SHUFFLE

inline uint64_t Shuffle(uint64_t v, uint64_t control) {
  __m128i r = _mm_shuffle_epi8(_mm_cvtsi64_si128(int64_t(v)), _mm_cvtsi64_si128(int64_t(control)));
  return uint64_t(_mm_cvtsi128_si64(r));
}
#endif

// Writes the non-zero bytes of a group (mask from NonZeroMask) at o, as 8 stored bytes of which
// the first popcount(mask) count; returns how many count.
inline size_t StoreNonZero(uint8_t* o, uint64_t g, uint32_t mask) {
#ifdef SPROTO_PACK_BMI2
  uint64_t packed = _pext_u64(g, ByteMask(mask));
  std::memcpy(o, &packed, 8);
  return size_t(PopCount(mask));
#elif defined(SPROTO_PACK_SHUFFLE)
  uint64_t packed = Shuffle(g, kShuffle.gather[mask]);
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

// The non-zero bytes of a group gathered to the low end of a word.
inline uint64_t PackWord(uint64_t g, uint32_t mask) {
#ifdef SPROTO_PACK_BMI2
  return _pext_u64(g, ByteMask(mask));
#elif defined(SPROTO_PACK_SHUFFLE)
  return Shuffle(g, kShuffle.gather[mask]);
#else
  uint64_t v = 0;
  int k = 0;
  for (int b = 0; b < 8; ++b) {
    if ((mask >> b) & 1u) v |= ((g >> (8 * b)) & 0xff) << (8 * k++);
  }
  return v;
#endif
}

// The low n bytes (1 to 8) of a little-endian word at o, as at most two stores.
inline void StoreWord(uint8_t* o, uint64_t v, size_t n) {
  if constexpr (std::endian::native == std::endian::big) {
    for (size_t b = 0; b < n; ++b) o[b] = uint8_t(v >> (8 * b));
    return;
  }
  if (n == 8) {
    std::memcpy(o, &v, 8);
  } else if (n >= 4) {
    uint32_t lo = uint32_t(v), hi = uint32_t(v >> (8 * (n - 4)));
    std::memcpy(o, &lo, 4);
    std::memcpy(o + n - 4, &hi, 4);
  } else {
    for (size_t b = 0; b < n; ++b) o[b] = uint8_t(v >> (8 * b));
  }
}

// The group of a tag from the bytes at p, of which at least 8 are readable.
inline uint64_t ExpandWord(uint64_t src, uint32_t tag);
inline uint64_t ExpandGroup(const uint8_t* p, uint32_t tag) {
  uint64_t src;
  std::memcpy(&src, p, 8);
  if constexpr (std::endian::native == std::endian::big) src = __builtin_bswap64(src);
  return ExpandWord(src, tag);
}

// The same from the packed bytes as a little-endian word.
inline uint64_t ExpandWord(uint64_t src, uint32_t tag) {
#ifdef SPROTO_PACK_BMI2
  return _pdep_u64(src, ByteMask(tag));
#elif defined(SPROTO_PACK_SHUFFLE)
  return Shuffle(src, kShuffle.expand[tag]);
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


#ifdef SPROTO_PACK_AVX2
// Bit k set when byte i + k is not zero, for the 1 to 31 bytes left from i of an input of at
// least 32: one load of its last 32 bytes. The bits past the end are clear, as for the padding.
inline uint32_t TailNonZero(const uint8_t* data, size_t size, size_t i) {
  __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + size - 32));
  uint32_t nonZero = ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
  return nonZero >> (32 - (size - i));
}
#endif

// A raw run of `groups` groups from `start`, whose next group is at i: goes on over the groups
// with at least 6 non-zero bytes, then is written at o; returns the end.
SPROTO_ALWAYS_INLINE uint8_t* Run(const uint8_t* data, size_t size, size_t& i, size_t start,
                                  size_t groups, uint8_t* o) {
  while (groups < 256 && i < size) {
#ifdef SPROTO_PACK_AVX2
    if (size - i >= 32 && groups <= 252) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      uint32_t nonZero =
          ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
      int k = 0;
      while (k < 4 && PopCount((nonZero >> (8 * k)) & 0xff) >= 6) ++k;
      groups += size_t(k);
      i += 8 * size_t(k);
      if (k < 4) break;
      continue;
    }
    if (size - i < 32 && size >= 32 && groups <= 252) {
      uint32_t nonZero = TailNonZero(data, size, i);
      while (i < size && PopCount(nonZero & 0xff) >= 6) {
        ++groups;
        i += 8;
        nonZero >>= 8;
      }
      break;
    }
#endif
    if (PopCount(NonZeroMask(LoadGroup(data, size, i))) < 6) break;
    ++groups;
    i += 8;
  }
  size_t bytes = (i < size ? i : size) - start;
  *o++ = 0xff;
  *o++ = uint8_t(groups - 1);
  if (bytes == groups * 8 && groups <= 4) {
    // Most runs are a string or two of a group or so: fixed-size copies, no call.
    for (size_t k = 0; k < groups; ++k) std::memcpy(o + 8 * k, data + start + 8 * k, 8);
  } else {
    std::memcpy(o, data + start, bytes);
    std::memset(o + bytes, 0, groups * 8 - bytes);
  }
  o += groups * 8;
  return o;
}

// Room a pack needs past MaxPackedSize: its widest store, 64 bytes at any output position.
constexpr size_t kPackSlack = 64;

#ifdef SPROTO_PACK_VBMI2
// Whether a byte of the four groups' masks is 0xff.
inline bool HasFullGroup(uint32_t nonZero) {
  uint32_t x = ~nonZero;
  return ((x - 0x01010101u) & ~x & 0x80808080u) != 0;
}

// Four groups, none of them full, packed at o by one permute and one compress, so only the
// output position chains from one four to the next. The permute puts each group's tag before
// its 8 bytes; the compress keeps the tags and the non-zero bytes, in order. Stores 64 bytes.
SPROTO_ALWAYS_INLINE uint8_t* CompressFour(__m256i v, uint32_t nonZero, uint8_t* o) {
  static constexpr auto kSpread = [] {
    std::array<uint8_t, 64> idx{};  // the tags are bytes 32 to 35 of the permuted register
    for (int k = 0; k < 4; ++k) {
      idx[9 * k] = uint8_t(32 + k);
      for (int j = 0; j < 8; ++j) idx[9 * k + 1 + j] = uint8_t(8 * k + j);
    }
    return idx;
  }();
  __m512i all = _mm512_inserti64x4(_mm512_castsi256_si512(v),
                                   _mm256_castsi128_si256(_mm_cvtsi32_si128(int(nonZero))), 1);
  __m512i spread = _mm512_permutexvar_epi8(_mm512_loadu_si512(kSpread.data()), all);
  // Bits 9k+1 to 9k+8 for group k's bytes, bit 9k for its tag.
  uint64_t keep = _pdep_u64(nonZero, 0xff7fbfdfeull) | 0x8040201ull;
  _mm512_storeu_si512(o, _mm512_maskz_compress_epi8(keep, spread));
  return o + 4 + PopCount(nonZero);
}
#endif

// Packs into `o`, which has room for MaxPackedSize(size) + kPackSlack bytes; returns the end.
uint8_t* PackTo(const uint8_t* data, size_t size, uint8_t* o) {
  size_t i = 0;
  while (i < size) {
#ifdef SPROTO_PACK_AVX2
    // Four groups' tags from one compare, so only the output position chains group to group;
    // a full group among them starts a raw run, left to the code below.
    // Each group is gathered from the loaded bytes where they are, without a move to a general
    // register and back.
    if (size - i >= 32) {
      __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      uint32_t nonZero =
          ~uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
#ifdef SPROTO_PACK_VBMI2
      // Compressing fewer than four, before a full group, measured slower than the loop below.
      if (!HasFullGroup(nonZero)) {
        o = CompressFour(v, nonZero, o);
        i += 32;
        continue;
      }
#endif
      const __m128i halves[2] = {_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)};
      int k = 0;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 4
#endif
      for (; k < 4; ++k) {
        uint32_t mask = (nonZero >> (8 * k)) & 0xff;
        if (mask == 0xff) break;
        const uint64_t* gather = k & 1 ? kShuffle.gatherHigh.data() : kShuffle.gather.data();
        __m128i control = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(gather + mask));
        *o++ = uint8_t(mask);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(halves[k >> 1], control));
        o += PopCount(mask);
      }
      i += 8 * size_t(k);
      if (k == 4) continue;
      // A run that ends within the same load (a string's middle, say) is written here, not by
      // the code below: from the full group over the ones with 6 or more non-zero bytes.
      int j = k + 1;
      while (j < 4 && PopCount((nonZero >> (8 * j)) & 0xff) >= 6) ++j;
      if (j < 4) {
        size_t groups = size_t(j - k);
        o[0] = 0xff;
        o[1] = uint8_t(groups - 1);
        if (groups == 1) {
          std::memcpy(o + 2, data + i, 8);
        } else if (groups == 2) {
          std::memcpy(o + 2, data + i, 16);
        } else {
          std::memcpy(o + 2, data + i, 24);
        }
        o += 2 + 8 * groups;
        i += 8 * groups;
        continue;
      }
      // One that goes on past them: the ones known so far taken as they are.
      size_t start = i;
      i += 8 * size_t(4 - k);
      o = Run(data, size, i, start, size_t(4 - k), o);
      continue;
    }
    // The last groups of an input of 32 bytes or more: their tags from one load too.
    if (size - i < 32 && size >= 32) {
      uint32_t nonZero = TailNonZero(data, size, i);
      for (;;) {
        uint32_t mask = nonZero & 0xff;
        if (mask == 0xff) break;
        *o++ = uint8_t(mask);
        o += StoreNonZero(o, LoadGroup(data, size, i), mask);
        i += 8;
        if (i >= size) return o;
        nonZero >>= 8;
      }
    }
#endif
    uint64_t g = LoadGroup(data, size, i);
    uint32_t mask = NonZeroMask(g);
    if (mask == 0xff) {
      // A raw run: starts at a full group, goes on over groups with at least 6 non-zero bytes.
      i += 8;
      o = Run(data, size, i, i - 8, 1, o);
      continue;
    }
    *o++ = uint8_t(mask);
    o += StoreNonZero(o, g, mask);
    i += 8;
  }
  return o;
}

enum class Unpacked { Done, NoRoom, Bad };

enum class Fault { NoCount, RunPastEnd, GroupPastEnd };

// Logged out of line: inlined, the logger's locking took registers the unpackers' loops save and
// restore on every call.
[[gnu::cold, gnu::noinline]] void LogFault(Fault f, size_t n = 0) {
  switch (f) {
    case Fault::NoCount:
      engine::log::Error("sproto unpack: run without its count byte");
      break;
    case Fault::RunPastEnd:
      engine::log::ErrorF("sproto unpack: run of {0} bytes past the end of the input", n);
      break;
    case Fault::GroupPastEnd:
      engine::log::Error("sproto unpack: group past the end of the input");
      break;
  }
}

[[gnu::cold, gnu::noinline]] bool OverLimit(size_t maxOutput) {
  engine::log::ErrorF("sproto unpack: output over {0} bytes", maxOutput);
  return false;
}

// An expanded group's 8 bytes.
SPROTO_ALWAYS_INLINE void StoreGroup(uint8_t* o, uint64_t g) {
  if constexpr (std::endian::native == std::endian::big) g = __builtin_bswap64(g);
  std::memcpy(o, &g, 8);
}

// A run's bytes: fixed-size copies for the short ones most are, without a call.
SPROTO_ALWAYS_INLINE void CopyRun(uint8_t* o, const uint8_t* p, size_t n) {
  if (n == 8) {
    std::memcpy(o, p, 8);
  } else if (n <= 32) {
    uint64_t a[2], b[2];
    std::memcpy(a, p, 16);
    std::memcpy(b, p + n - 16, 16);
    std::memcpy(o, a, 16);
    std::memcpy(o + n - 16, b, 16);
  } else {
    std::memcpy(o, p, n);
  }
}

// The pointer (or index) as a value of its own, so that adding a bit count to it is the chain's
// one add (the compiler would rather add the constant to the count first, a step more on the
// chain).
template <class T>
SPROTO_ALWAYS_INLINE T Apart(T v) {
#if defined(__GNUC__) || defined(__clang__)
  __asm__("" : "+r"(v));
#endif
  return v;
}

struct Walk {
  const uint8_t* p;
  uint8_t* o;
};

// A group, or a run that fits the input and [o, oend); the group's 9 bytes must be readable.
SPROTO_ALWAYS_INLINE bool Step(Walk& w, const uint8_t* end, const uint8_t* oend) {
  uint32_t t = *w.p;
  if (t != 0xff) {
    const uint8_t* next = Apart(w.p + 1);
    StoreGroup(w.o, ExpandGroup(next, t));
    w.p = next + PopCount(t);
    w.o += 8;
    return true;
  }
  size_t n = (size_t(w.p[1]) + 1) * 8;
  if (size_t(end - w.p) - 2 < n || size_t(oend - w.o) < n) return false;
  CopyRun(w.o, w.p + 2, n);
  w.p += 2 + n;
  w.o += n;
  return true;
}

// Up to four groups from the tag at p into o, stopping at a run: how many were taken, their input
// ending at `after`; 36 bytes at p must be readable. Each tag is read at a fixed offset from a
// base moved only by the groups' bit counts, so a step of the chain is a load, a bit count and a
// plain add. With kRunOne a run of one group after the first is taken as a group of 10 bytes
// (names and short texts make many), and 39 bytes must be readable.
template <bool kRunOne = false>
SPROTO_ALWAYS_INLINE size_t ExpandFour(const uint8_t* p, uint8_t* o, const uint8_t*& after) {
  uint32_t t0 = p[0];
  if (t0 == 0xff) {
    after = p;
    return 0;
  }
  StoreGroup(o, ExpandGroup(p + 1, t0));
  const uint8_t* q = p + PopCount(t0);  // the next tag at q[1], then q[2] and q[3]
  uint32_t t1 = q[1];
  if (t1 == 0xff) [[unlikely]] {
    if (!kRunOne || q[2] != 0) {
      after = q + 1;
      return 1;
    }
    std::memcpy(o + 8, q + 3, 8);
    q += 9;
  } else {
    StoreGroup(o + 8, ExpandGroup(q + 2, t1));
    q += PopCount(t1);
  }
  uint32_t t2 = q[2];
  if (t2 == 0xff) [[unlikely]] {
    if (!kRunOne || q[3] != 0) {
      after = q + 2;
      return 2;
    }
    std::memcpy(o + 16, q + 4, 8);
    q += 9;
  } else {
    StoreGroup(o + 16, ExpandGroup(q + 3, t2));
    q += PopCount(t2);
  }
  uint32_t t3 = q[3];
  if (t3 == 0xff) [[unlikely]] {
    if (!kRunOne || q[4] != 0) {
      after = q + 3;
      return 3;
    }
    std::memcpy(o + 24, q + 5, 8);
    after = q + 13;
    return 4;
  }
  const uint8_t* next = Apart(q + 4);
  StoreGroup(o + 24, ExpandGroup(next, t3));
  after = next + PopCount(t3);
  return 4;
}

// Inputs left from this size on are walked from two places at once (SplitWalks).
constexpr size_t kSplitMin = 128;
// A turn's most input for the first walk, room for the second's output, and how many of the
// second's first tags are kept for the first to meet.
constexpr size_t kSplitSpan = 1024;
constexpr size_t kSplitRoom = 4096;
constexpr size_t kSplitMarks = 64;

// Both walks two groups a turn while neither meets a run, each tag read at a fixed offset from
// a base moved by bit counts. The first stops before `mid`; with kMark the second's tags and
// outputs go to `marks` until they are full. Returns false where the first cannot go on.
template <bool kMark>
SPROTO_ALWAYS_INLINE bool Turns(Walk& a, Walk& b, const uint8_t* mid, const uint8_t* end,
                                uint8_t* oend, uint8_t* roomEnd, Walk* marks, size_t& nb,
                                size_t& runTurns) {
  while (a.p < mid && size_t(end - b.p) >= 19 && size_t(roomEnd - b.o) >= 16 &&
         size_t(oend - a.o) >= 16 && (!kMark || nb + 2 <= kSplitMarks)) {
    uint32_t a0 = a.p[0], b0 = b.p[0];
    if (a0 == 0xff || b0 == 0xff) {
      ++runTurns;
      if (!Step(a, end, oend)) return false;
      if constexpr (kMark) marks[nb] = b;
      if (!Step(b, end, roomEnd)) break;
      if constexpr (kMark) ++nb;
      continue;
    }
    if constexpr (kMark) marks[nb] = b;
    StoreGroup(a.o, ExpandGroup(a.p + 1, a0));
    StoreGroup(b.o, ExpandGroup(b.p + 1, b0));
    const uint8_t* qa = a.p + PopCount(a0);  // the next tags at qa[1], qb[1]
    const uint8_t* qb = b.p + PopCount(b0);
    uint32_t a1 = qa[1], b1 = qb[1];
    if (a1 == 0xff || b1 == 0xff) {
      a = {qa + 1, a.o + 8};
      b = {qb + 1, b.o + 8};
      if constexpr (kMark) ++nb;
      continue;
    }
    if constexpr (kMark) {
      marks[nb + 1] = {qb + 1, b.o + 8};
      nb += 2;
    }
    const uint8_t* nextA = Apart(qa + 2);
    const uint8_t* nextB = Apart(qb + 2);
    StoreGroup(a.o + 8, ExpandGroup(nextA, a1));
    StoreGroup(b.o + 8, ExpandGroup(nextB, b1));
    a = {nextA + PopCount(a1), a.o + 16};
    b = {nextB + PopCount(b1), b.o + 16};
  }
  return true;
}

// One walk waits a load, a bit count and an add from tag to tag, and little else is done in
// parallel. So a second walk starts half a turn ahead, at a byte taken for a tag, into room on
// the stack: from a wrong start it soon falls onto the true tags. The first walk is the one
// trusted: where it lands on a tag the second passed, the second's groups from there are the
// bytes it would write itself, and are copied in. A second walk that never meets it, or stops
// at anything unusual, costs only its time. Moves `p` and `o` as far as all went as the checked
// loop would; leaves the end and anything unusual to it.
[[gnu::noinline]] void SplitWalks(const uint8_t*& pIo, const uint8_t* end, uint8_t*& oIo,
                                  uint8_t* oend) {
  alignas(32) uint8_t room[kSplitRoom];
  uint8_t* const roomEnd = room + kSplitRoom;
  Walk marks[kSplitMarks];
  Walk a{pIo, oIo};
  while (size_t(end - a.p) >= kSplitMin) {
    // The first walk reads at most 19 bytes past a tag before `mid`, at least 64 before the end.
    const uint8_t* const mid = a.p + std::min(size_t(end - a.p) / 2, kSplitSpan);
    Walk b{mid, room};
    uint8_t* const oStart = a.o;
    size_t nb = 0, runTurns = 0;
    if (!Turns<true>(a, b, mid, end, oend, roomEnd, marks, nb, runTurns)) break;
    if (nb + 2 > kSplitMarks && !Turns<false>(a, b, mid, end, oend, roomEnd, marks, nb, runTurns)) {
      break;
    }
    // Where runs are common, as in stored texts, the walks' turns are broken too often to gain
    // and the single walk goes on alone after this turn.
    bool runsCommon = runTurns * 8 > size_t(a.o - oStart) / 8;
    // The first walk on alone until it lands on one of the second's kept tags or passes them.
    for (size_t j = 0;;) {
      if (a.p >= mid) {
        while (j < nb && marks[j].p < a.p) ++j;
        if (j == nb) break;
        if (marks[j].p == a.p) {
          size_t n = size_t(b.o - marks[j].o);
          if (size_t(oend - a.o) < n) goto done;
          std::memcpy(a.o, marks[j].o, n);
          a = {b.p, a.o + n};
          break;
        }
      }
      if (size_t(end - a.p) < 9 || size_t(oend - a.o) < 8 || !Step(a, end, oend)) goto done;
    }
    if (runsCommon) break;
  }
done:
  pIo = a.p;
  oIo = a.o;
}

#ifdef SPROTO_PACK_AVX512
// A quad walk's most input at once, the least it starts on, and the least it goes on with. It
// takes the place of the two walks wherever they would start: it measured as fast on a StartGame
// reply of 5 players (about 130 bytes) and faster on longer messages.
constexpr size_t kQuadSpan = 1024;
constexpr size_t kQuadStart = kSplitMin;
constexpr size_t kQuadMin = 64;
// A 4-group step reads at most 39 bytes from its first tag (a group, then three one-group runs of
// 10 bytes); a run met there needs at least 10.
constexpr size_t kQuadReach = 40;

// For each byte of [base, base + n) taken as a tag (n a multiple of 64), the distance to the tag
// four groups on: from the distance to the next tag (1 plus the bit count; 10 for a run of one
// group, as a step takes it; 0 for a longer run's 0xff, which a step leaves) by two rounds of
// "this one's plus the one it reaches", each a permute over two 64-byte blocks. No byte waits on
// another: one pass of a few instructions per 64 bytes, the blocks ahead kept in registers. Reads
// nothing past the `size` bytes at `base`.
struct QuadDistances {
  const uint8_t* base;
  size_t size;
  const __m512i iota = _mm512_set_epi8(63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49,
                                       48, 47, 46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34,
                                       33, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19,
                                       18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                                       1, 0);

  // The distance to the next tag of the 64 bytes at base + j.
  SPROTO_ALWAYS_INLINE __m512i One(size_t j) const {
    size_t left = j < size ? size - j : 0;
    // Past the end, a load of no bytes from any address in the input.
    __m512i b = left >= 64 ? _mm512_loadu_si512(base + j)
                           : _mm512_maskz_loadu_epi8((uint64_t(1) << left) - 1,
                                                     left != 0 ? base + j : base);
    // The byte after each, a run's count.
    size_t leftNext = left > 1 ? left - 1 : 0;
    __m512i bn = leftNext >= 64 ? _mm512_loadu_si512(base + j + 1)
                                : _mm512_maskz_loadu_epi8((uint64_t(1) << leftNext) - 1,
                                                          leftNext != 0 ? base + j + 1 : base);
    __mmask64 run = _mm512_cmpeq_epi8_mask(b, _mm512_set1_epi8(char(0xff)));
    __m512i d = _mm512_maskz_add_epi8(~run, _mm512_popcnt_epi8(b), _mm512_set1_epi8(1));
    return _mm512_mask_mov_epi8(d, run & _mm512_testn_epi8_mask(bn, bn), _mm512_set1_epi8(10));
  }
  // Twice as far, from a block's distances and the next block's.
  SPROTO_ALWAYS_INLINE __m512i Twice(__m512i d, __m512i next) const {
    return _mm512_add_epi8(d, _mm512_permutex2var_epi8(d, _mm512_add_epi8(iota, d), next));
  }
  void Fill(size_t n, uint8_t* d4) const {
    __m512i a1 = One(64), a2 = One(128);
    __m512i b0 = Twice(One(0), a1), b1 = Twice(a1, a2);
    for (size_t j = 0; j < n; j += 64) {
      _mm512_store_si512(d4 + j, Twice(b0, b1));
      a1 = a2;
      a2 = One(j + 192);
      b0 = b1;
      b1 = Twice(a1, a2);
    }
  }
};

// One step from the tag at w.p, its bytes read at `read` (w.p itself, or its place in a copy): a
// run to Step, else up to four groups, on by the distance at `dist` where all four were taken.
// False where the walk cannot go on.
SPROTO_ALWAYS_INLINE bool QuadStep(Walk& w, const uint8_t* read, const uint8_t* dist,
                                   const uint8_t* end, uint8_t* oend) {
  if (*read == 0xff) return end - w.p >= 2 && Step(w, end, oend);
  const uint8_t* const next = w.p + *dist;
  const uint8_t* after;
  size_t k = ExpandFour<true>(read, w.o, after);
  w.o += 8 * k;
  if (k < 4) [[unlikely]] {
    w.p += after - read;
    return true;
  }
  w.p = next;
  return true;
}

// Where the processor counts bits bytewise, one walk whose chain moves four groups a step, in
// place of the two walks on longer inputs: the next step's tag is this one's plus its distance
// four groups on, a load and an add, while the four groups are expanded beside it. A longer run, or
// a tag the step cannot take, is left to Step. The last steps read a copy of the input's end, so
// that they too are taken four groups at once. Moves `p` and `o` as far as it went, as the checked
// loop would; leaves the last groups and anything unusual to it.
[[gnu::noinline]] void QuadWalk(const uint8_t*& pIo, const uint8_t* end, uint8_t*& oIo,
                                uint8_t* oend) {
  alignas(64) uint8_t d4[kQuadSpan];
  Walk w{pIo, oIo};
  while (size_t(end - w.p) >= kQuadMin) {
    const uint8_t* const base = w.p;
    size_t n = std::min(kQuadSpan, (size_t(end - base) + 63) / 64 * 64);
    QuadDistances{base, size_t(end - base)}.Fill(n, d4);
    const uint8_t* const stop = base + n;
    while (w.p < stop && size_t(end - w.p) >= kQuadReach && size_t(oend - w.o) >= 32) {
      if (!QuadStep(w, w.p, d4 + (w.p - base), end, oend)) goto done;
    }
    if (w.p < stop && w.p < end && size_t(end - w.p) < kQuadReach) {
      // The last steps read a copy of the input's last 64 bytes with zeros after them, as the
      // distances took the bytes past the end to be: a step whose four groups end within the
      // input is taken from it; the one that would go past the end is left to the checked loop.
      alignas(64) uint8_t tail[128];
      const uint8_t* const tailStart = end - 64;
      _mm512_store_si512(tail, _mm512_loadu_si512(tailStart));
      _mm512_store_si512(tail + 64, _mm512_setzero_si512());
      while (w.p < end && w.p < stop && size_t(oend - w.o) >= 32) {
        if (w.p + d4[w.p - base] > end) break;
        if (!QuadStep(w, tail + (w.p - tailStart), d4 + (w.p - base), end, oend)) goto done;
      }
    }
    if (w.p < stop) break;
  }
done:
  pIo = w.p;
  oIo = w.o;
}
#endif

// Unpacks from data[in] into [o, oend) in one pass, checking the input as it goes (a bad input
// is logged). On NoRoom, `in` and `o` are where the group or run that did not fit starts.
Unpacked UnpackTo(const uint8_t* data, size_t size, size_t& in, uint8_t*& out, uint8_t* oend) {
  // By pointer: the next tag's address is this one's plus the group's size, a chain that each
  // group waits on, kept to a plain load, a bit count and an add.
  const uint8_t* p = data + in;
  const uint8_t* const end = data + size;
  uint8_t* o = out;
  Unpacked result = Unpacked::Done;
#ifdef SPROTO_PACK_AVX512
  if (size_t(end - p) >= kQuadStart) {
    QuadWalk(p, end, o, oend);
  } else
#endif
  if (size_t(end - p) >= kSplitMin) {
    SplitWalks(p, end, o, oend);
  }
  while (p < end) {
    // Four groups a turn where their most input and output fit.
    while (size_t(end - p) >= 4 * 9 && size_t(oend - o) >= 32) {
      size_t k = ExpandFour(p, o, p);
      o += 8 * k;
      if (k < 4) break;
    }
    if (p >= end) break;
    uint32_t tag = *p;
    if (tag == 0xff) {
      if (end - p < 2) {
        LogFault(Fault::NoCount);
        return Unpacked::Bad;
      }
      size_t groups = size_t(p[1]) + 1;
      size_t n = groups * 8;
      if (size_t(end - p) - 2 < n) {
        LogFault(Fault::RunPastEnd, n);
        return Unpacked::Bad;
      }
      if (size_t(oend - o) < n) {
        result = Unpacked::NoRoom;
        break;
      }
      if (groups <= 4) {
        // Most runs are a string or two of a group or so: fixed-size copies, no call.
        for (size_t k = 0; k < groups; ++k) std::memcpy(o + 8 * k, p + 2 + 8 * k, 8);
      } else {
        std::memcpy(o, p + 2, n);
      }
      o += n;
      p += 2 + n;
      continue;
    }
    size_t need = size_t(PopCount(tag));
    if (size_t(end - p) - 1 < need) {
      LogFault(Fault::GroupPastEnd);
      return Unpacked::Bad;
    }
    if (oend - o < 8) {
      result = Unpacked::NoRoom;
      break;
    }
    // A zero tag expands to zeros too: no branch of its own.
    uint64_t g;
    if (end - p >= 9) {
      g = ExpandGroup(p + 1, tag);
    } else if (need != 0) {
      // The input's last bytes: loaded without reading past them.
      g = ExpandWord(LoadGroup(data, size, size_t(p + 1 - data)), tag);
    } else {
      g = 0;
    }
    StoreGroup(o, g);
    p = Apart(p + 1) + need;
    o += 8;
  }
  in = size_t(p - data);
  out = o;
  return result;
}

// Copies of at most a few hundred bytes in fixed-size pieces, without a call.
inline void CopySmall(uint8_t* d, const uint8_t* s, size_t n) {
  // From 16 to 64 bytes, two overlapping copies from each end.
  if (n >= 32 && n <= 64) {
    uint64_t a[4], b[4];
    std::memcpy(a, s, 32);
    std::memcpy(b, s + n - 32, 32);
    std::memcpy(d, a, 32);
    std::memcpy(d + n - 32, b, 32);
    return;
  }
  if (n >= 16 && n < 32) {
    uint64_t a[2], b[2];
    std::memcpy(a, s, 16);
    std::memcpy(b, s + n - 16, 16);
    std::memcpy(d, a, 16);
    std::memcpy(d + n - 16, b, 16);
    return;
  }
  size_t i = 0;
  for (; i + 8 <= n; i += 8) std::memcpy(d + i, s + i, 8);
  for (; i < n; ++i) d[i] = s[i];
}

// Packed inputs up to this size are unpacked in two short passes.
constexpr size_t kSmall = 64;
// Inputs up to this size are packed on the stack and copied out once, so a kept output buffer
// is not zero-filled for them.
constexpr size_t kPackOnStack = 2048;

#ifdef SPROTO_PACK_VBMI2
// The bytes of data[0, size) without those marked in `drop`, placed by the tags in `place`.
SPROTO_ALWAYS_INLINE __m512i Expanded(const uint8_t* data, size_t size, uint64_t drop,
                                      uint64_t place) {
  __m512i in = _mm512_maskz_loadu_epi8(_bzhi_u64(~uint64_t(0), unsigned(size)), data);
  return _mm512_maskz_expand_epi8(place, _mm512_maskz_compress_epi8(~drop, in));
}
SPROTO_ALWAYS_INLINE void StoreExpanded(const uint8_t* data, size_t size, uint64_t drop,
                                        uint64_t place, uint8_t* o, size_t n) {
  _mm512_mask_storeu_epi8(o, _bzhi_u64(~uint64_t(0), unsigned(n)), Expanded(data, size, drop, place));
}

// The groups the register way took before it handed an input over, passed in a register.
using Taken = __m512i;
#else
struct Taken {};
#endif

// Small inputs: one pass that checks and expands them into room beside the output (at most
// 8 bytes come of each input byte), then one copy of exactly the result, so a kept output buffer
// is never zero-filled beyond it. It can start at data[at], where the register way handed the
// input over with the first `placed` bytes of the result in `taken`.
[[gnu::noinline]] bool UnpackSmall(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                                   size_t maxOutput, size_t at = 0,
                                   [[maybe_unused]] size_t placed = 0,
                                   [[maybe_unused]] Taken taken = Taken()) {
  uint8_t buf[8 * kSmall];
  uint8_t* o = buf;
#ifdef SPROTO_PACK_VBMI2
  // The groups the register way took, from data[0, at).
  if (placed != 0) {
    _mm512_storeu_si512(buf, taken);
    o += placed;
  }
#endif
  const uint8_t* p = data + at;
  const uint8_t* const end = data + size;
  // While 9 bytes are left (p before fastEnd) a group's bytes are all there: no test but for a
  // run.
  const uint8_t* const fastEnd = end - std::min<size_t>(size, 8);
  for (;;) {
    while (p < fastEnd) {
      uint32_t tag = *p;
      if (tag == 0xff) break;
      StoreGroup(o, ExpandGroup(p + 1, tag));
      o += 8;
      p = Apart(p + 1) + PopCount(tag);
    }
    if (p >= end) break;
    uint32_t tag = *p;
    if (tag == 0xff) {
      if (end - p < 2) {
        LogFault(Fault::NoCount);
        out.clear();
        return false;
      }
      size_t n = (size_t(p[1]) + 1) * 8;
      if (size_t(end - p) - 2 < n) {
        LogFault(Fault::RunPastEnd, n);
        out.clear();
        return false;
      }
      CopySmall(o, p + 2, n);
      o += n;
      p += 2 + n;
      continue;
    }
    size_t need = size_t(PopCount(tag));
    if (size_t(end - p) - 1 < need) {
      LogFault(Fault::GroupPastEnd);
      out.clear();
      return false;
    }
    // The input's last bytes: loaded without reading past them.
    StoreGroup(o, need != 0 ? ExpandWord(LoadGroup(data, size, size_t(p + 1 - data)), tag) : 0);
    o += 8;
    p = Apart(p + 1) + need;
  }
  size_t total = size_t(o - buf);
  if (total > maxOutput) {
    out.clear();
    return OverLimit(maxOutput);
  }
  if (out.size() != total) out.resize(total);
  CopySmall(out.data(), buf, total);
  return true;
}

#ifdef SPROTO_PACK_VBMI2
[[gnu::noinline]] bool StoreExpandedSized(const uint8_t* data, size_t size, uint64_t drop,
                                          uint64_t place, std::vector<uint8_t>& out, size_t n) {
  out.resize(n);
  StoreExpanded(data, size, drop, place, out.data(), n);
  return true;
}

// At most 64 packed bytes that expand to at most 8 groups (a request): the walk only marks where
// the tags are, then one compress drops them and one expand places the bytes by the tags, all in
// a register stored once into the output. What it does not take, a bad input too, goes the
// checked way, which says what is wrong.
[[gnu::noinline]] bool UnpackInRegister(const uint8_t* data, size_t size,
                                        std::vector<uint8_t>& out, size_t maxOutput) {
  uint64_t drop = 0;   // bit i: byte i is a tag or a run's count
  uint64_t place = 0;  // byte k: the tag of group k, all set for a run's groups
  size_t shift = 0;    // 8 times the groups so far
  size_t at = 0;
  while (at < size) {
    uint32_t t = data[at];
    if (t == 0xff) {
      if (size - at < 2) break;
      size_t bits = (size_t(data[at + 1]) + 1) * 8;
      if (shift + bits > 64) break;
      drop |= uint64_t(3) << at;
      place |= _bzhi_u64(~uint64_t(0), unsigned(bits)) << shift;
      shift += bits;
      at += 2 + bits;
      continue;
    }
    if (shift == 64) break;
    // A bit set without a register for the constant 1: the walk's values fill the registers
    // that need no saving.
    __asm__("btsq %1, %0" : "+r"(drop) : "r"(at) : "cc");
    place |= uint64_t(t) << shift;
    shift += 8;
    at = Apart(at + 1) + PopCount(t);
  }
  if (at != size || shift > maxOutput) [[unlikely]] {
    // More than 8 groups (or a cut run): the checked way goes on from where this stopped.
    // Else it says from the start what is wrong.
    if (at < size) {
      return UnpackSmall(data, size, out, maxOutput, at, shift, Expanded(data, at, drop, place));
    }
    return UnpackSmall(data, size, out, maxOutput);
  }
  if (out.size() != shift) return StoreExpandedSized(data, size, drop, place, out, shift);
  StoreExpanded(data, size, drop, place, out.data(), shift);
  return true;
}
#endif

// The one-group cases that size the output: out of line and called last, so the path of a kept
// buffer of the right size saves no registers.
[[gnu::noinline]] void PackFullGroup(std::vector<uint8_t>& out, size_t offset, uint64_t g) {
  out.resize(offset + 10);
  uint8_t* o = out.data() + offset;
  o[0] = 0xff;
  o[1] = 0;
  if constexpr (std::endian::native == std::endian::big) g = __builtin_bswap64(g);
  std::memcpy(o + 2, &g, 8);
}

[[gnu::noinline]] void StoreWordSized(std::vector<uint8_t>& out, size_t offset, uint64_t v,
                                      size_t n) {
  out.resize(offset + n);
  StoreWord(out.data() + offset, v, n);
}

// Packed beside and copied once: the output is not zero-filled up to the bound first. Out of
// line, so the one-group path keeps a small frame.
[[gnu::noinline]] void PackOnStack(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                                   size_t offset) {
  uint8_t buf[MaxPackedSize(kPackOnStack) + kPackSlack];
  uint8_t* o = PackTo(data, size, buf);
  size_t n = size_t(o - buf);
  out.resize(offset + n);
  if (n <= 64) {
    CopySmall(out.data() + offset, buf, n);
  } else {
    std::memcpy(out.data() + offset, buf, n);
  }
}

}  // namespace

void Pack(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t offset) {
  if (size != 0 && size <= 8) {
    // One group (a frame header): built in a register and stored once, not through a
    // buffer on the stack whose mixed-size stores and loads would stall.
    uint64_t g = LoadShort(data, size);
    uint32_t mask = NonZeroMask(g);
    if (mask == 0xff) return PackFullGroup(out, offset, g);
    // At most 7 bytes besides the tag: the whole result is one word.
    size_t n = 1 + size_t(PopCount(mask));
    uint64_t v = mask | (PackWord(g, mask) << 8);
    if (out.size() != offset + n) return StoreWordSized(out, offset, v, n);
    StoreWord(out.data() + offset, v, n);
    return;
  }
  if (size <= kPackOnStack) {
    PackOnStack(data, size, out, offset);
    return;
  }
  // Spare room for the widest store, which writes past the bytes that count.
  out.resize(offset + MaxPackedSize(size) + kPackSlack);
  uint8_t* o = PackTo(data, size, out.data() + offset);
  out.resize(size_t(o - out.data()));
}

namespace {

// Larger ones straight into the output, grown as needed. A kept buffer of at least the input's
// size is written as it stands: the same message again fits it exactly, and a larger one costs
// nothing to overwrite. Else it starts at twice the input, which most messages fit. Either way
// the zero-fill of resizing is paid only for what this input needs. Out of line, so the small
// inputs' way through Unpack saves and restores no registers.
[[gnu::noinline]] bool UnpackLarge(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                                   size_t maxOutput) {
  size_t in = 0;
  if (out.size() < size) out.resize(std::min(size * 2, maxOutput));
  size_t room = std::min(out.size(), maxOutput);
  uint8_t* o = out.data();
  for (;;) {
    Unpacked r = UnpackTo(data, size, in, o, out.data() + room);
    if (r == Unpacked::Done) {
      out.resize(size_t(o - out.data()));
      return true;
    }
    if (r == Unpacked::Bad || room == maxOutput) {
      out.clear();
      return r == Unpacked::Bad ? false : OverLimit(maxOutput);
    }
    size_t at = size_t(o - out.data());
    room = std::min(room * 2, maxOutput);
    if (out.size() < room) out.resize(room);
    o = out.data() + at;
  }
}

// Out of line and called last, so that Unpack itself keeps no registers to save.
[[gnu::noinline]] bool StoreGroupSized(std::vector<uint8_t>& out, uint64_t g) {
  out.resize(8);
  std::memcpy(out.data(), &g, 8);
  return true;
}

}  // namespace

bool Unpack(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t maxOutput) {
  // One whole group (a frame header): checked and expanded without the sizing pass.
  if (size >= 1 && size <= 9 && data[0] != 0xff && size == 1 + size_t(PopCount(data[0])) &&
      maxOutput >= 8) {
    uint8_t tag = data[0];
    uint64_t g = ExpandWord(LoadShort(data + 1, size - 1), tag);
    if constexpr (std::endian::native == std::endian::big) g = __builtin_bswap64(g);
    if (out.size() != 8) return StoreGroupSized(out, g);
    std::memcpy(out.data(), &g, 8);
    return true;
  }
#ifdef SPROTO_PACK_VBMI2
  if (size <= kSmall) return UnpackInRegister(data, size, out, maxOutput);
#else
  if (size <= kSmall) return UnpackSmall(data, size, out, maxOutput);
#endif
  return UnpackLarge(data, size, out, maxOutput);
}

}  // namespace sproto
