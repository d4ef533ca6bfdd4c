#pragma once
// The zero-packing's unpacking rules written plainly, for the tests and the fuzz target to hold
// the fast unpacker to.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

// The result, or nothing for an input that ends inside a group or run.
inline std::optional<std::vector<uint8_t>> PlainUnpack(const uint8_t* in, size_t size) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < size;) {
    uint8_t tag = in[i++];
    if (tag == 0xff) {
      if (i >= size) return std::nullopt;
      size_t n = (size_t(in[i++]) + 1) * 8;
      if (size - i < n) return std::nullopt;
      out.insert(out.end(), in + i, in + i + n);
      i += n;
      continue;
    }
    for (int b = 0; b < 8; ++b) {
      if (!((tag >> b) & 1)) {
        out.push_back(0);
        continue;
      }
      if (i >= size) return std::nullopt;
      out.push_back(in[i++]);
    }
  }
  return out;
}

}  // namespace testsupport
