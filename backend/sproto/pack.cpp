#include "backend/sproto/pack.h"

#include <cstring>

#include "engine/core/log.h"

namespace sproto {
namespace {

inline void LoadGroup(const uint8_t* data, size_t size, size_t at, uint8_t g[8]) {
  size_t n = size - at < 8 ? size - at : 8;
  std::memcpy(g, data + at, n);
  if (n < 8) std::memset(g + n, 0, 8 - n);
}

inline int NonZero(const uint8_t g[8]) {
  int n = 0;
  for (int i = 0; i < 8; ++i) n += g[i] != 0;
  return n;
}

}  // namespace

void Pack(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t offset) {
  out.resize(offset + MaxPackedSize(size));
  uint8_t* o = out.data() + offset;
  uint8_t g[8];
  size_t i = 0;
  while (i < size) {
    LoadGroup(data, size, i, g);
    int nz = NonZero(g);
    if (nz == 8) {
      // A raw run: starts at a full group, goes on over groups with at least 6 non-zero bytes.
      size_t start = i;
      size_t groups = 1;
      i += 8;
      while (groups < 256 && i < size) {
        LoadGroup(data, size, i, g);
        if (NonZero(g) < 6) break;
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
    uint8_t* tag = o++;
    uint8_t bits = 0;
    for (int b = 0; b < 8; ++b) {
      if (g[b] != 0) {
        bits |= uint8_t(1u << b);
        *o++ = g[b];
      }
    }
    *tag = bits;
    i += 8;
  }
  out.resize(size_t(o - out.data()));
}

bool Unpack(const uint8_t* data, size_t size, std::vector<uint8_t>& out, size_t maxOutput) {
  out.clear();
  // Every input byte expands to at most 8 output bytes, so this bounds the allocation.
  size_t bound = size > maxOutput / 8 ? maxOutput : size * 8;
  out.resize(bound);
  uint8_t* o = out.data();
  size_t written = 0;
  size_t i = 0;
  while (i < size) {
    uint8_t tag = data[i++];
    if (tag == 0xff) {
      if (i >= size) {
        engine::log::Error("sproto unpack: run without its count byte");
        out.clear();
        return false;
      }
      size_t n = (size_t(data[i++]) + 1) * 8;
      if (size - i < n) {
        engine::log::ErrorF("sproto unpack: run of {0} bytes past the end of the input", n);
        out.clear();
        return false;
      }
      if (bound - written < n) {
        engine::log::ErrorF("sproto unpack: output over {0} bytes", maxOutput);
        out.clear();
        return false;
      }
      std::memcpy(o + written, data + i, n);
      written += n;
      i += n;
      continue;
    }
    int need = __builtin_popcount(tag);
    if (size - i < size_t(need)) {
      engine::log::Error("sproto unpack: group past the end of the input");
      out.clear();
      return false;
    }
    if (bound - written < 8) {
      engine::log::ErrorF("sproto unpack: output over {0} bytes", maxOutput);
      out.clear();
      return false;
    }
    for (int b = 0; b < 8; ++b) o[written + b] = (tag >> b) & 1 ? data[i++] : 0;
    written += 8;
  }
  out.resize(written);
  return true;
}

}  // namespace sproto
