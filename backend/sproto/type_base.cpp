/*
 * Writes and reads integer and string lists as blocks: a 4-byte length, then the elements. The
 * writers return 0 as the field's inline value, and the readers reject any other. Writing advances
 * the caller's pointer, which must already have room for the whole block.
 */
#include "backend/sproto/type_base.h"

#include "engine/core/log.h"

namespace sproto {

uint16_t PutField(uint8_t*& w, const std::vector<int64_t>& list) {
  uint8_t* len = w;
  w += 4;
  if (!list.empty()) {
    bool wide = false;
    // One value outside 32 bits widens the whole list: {1, -1} takes 1 + 2 * 4 = 9 bytes after the
    // length, {1, 1 << 40} takes 17.
    for (int64_t v : list) wide |= !detail::FitsInt32(v);
    *w++ = wide ? 8 : 4;
    for (int64_t v : list) {
      detail::Put32(w, uint32_t(uint64_t(v)));
      w += 4;
      if (wide) {
        detail::Put32(w, uint32_t(uint64_t(v) >> 32));
        w += 4;
      }
    }
  }
  detail::Put32(len, uint32_t(w - len - 4));
  return 0;
}

uint16_t PutField(uint8_t*& w, const std::vector<std::string>& list) {
  uint8_t* len = w;
  w += 4;
  for (const std::string& e : list) {
    // An empty string still writes its length, so {"ab", ""} makes a block of 6 + 4 = 10 bytes.
    detail::Put32(w, uint32_t(e.size()));
    if (!e.empty()) std::memcpy(w + 4, e.data(), e.size());
    w += 4 + e.size();
  }
  detail::Put32(len, uint32_t(w - len - 4));
  return 0;
}

bool ReadField(Reader& r, uint16_t d, std::vector<int64_t>& list) {
  list.clear();
  if (d != 0) return r.Fail("integer list stored inline");
  const uint8_t* p;
  uint32_t len;
  if (!r.Block(p, len)) return false;
  // An empty list has no width byte, so p[0] must not be read.
  if (len == 0) return true;
  uint8_t width = p[0];
  if (width != 4 && width != 8) return r.Fail("integer list element size neither 4 nor 8");
  if ((len - 1) % width != 0) return r.Fail("integer list not a whole number of elements");
  size_t n = (len - 1) / width;
  list.reserve(n);  // bounded by the block, which lies inside the input
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* e = p + 1 + i * width;
    // Going through int32_t restores the sign: 0xFFFFFFFF at width 4 reads as -1.
    list.push_back(width == 4 ? int64_t(int32_t(detail::Get32(e))) : int64_t(detail::Get64(e)));
  }
  return true;
}

bool ReadField(Reader& r, uint16_t d, std::vector<std::string>& list) {
  list.clear();
  if (d != 0) return r.Fail("string list stored inline");
  Reader block{nullptr, nullptr};
  uint32_t n;
  if (!r.Block(block.data, n)) return false;
  block.end = block.data + n;
  while (block.data < block.end) {
    const uint8_t* p;
    uint32_t len;
    // The inner reader is local, so the error is recorded on r, where Failed looks for it.
    if (!block.Block(p, len)) return r.Fail("list element past the end of its block");
    list.emplace_back(reinterpret_cast<const char*>(p), len);
  }
  return true;
}

bool TypeBase::Failed(const Reader& r) {
  engine::log::ErrorF("Decode {0} failed: {1}", TypeName(), r.error ? r.error : "bad record");
  clear();
  return false;
}

}  // namespace sproto
