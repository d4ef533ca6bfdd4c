#include "backend/sproto/type_base.h"

#include <cstring>
#include <limits>

#include "backend/sproto/bits.h"
#include "engine/core/log.h"

namespace sproto {
namespace {

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }


}  // namespace

// ---- Serializer ----

void Serializer::Grow(size_t n) {
  size_t at = size_t(w_ - s_.Data());
  s_.Seek(at);
  s_.Take(n);  // grows the buffer
  s_.Seek(at);
  Resume();
}

void Serializer::write_integer_list(int tag, const std::vector<int64_t>& list) {
  size_t at = BeginBlock(tag);
  if (!list.empty()) {
    bool wide = false;
    for (int64_t v : list) wide |= !FitsInt32(v);
    Need(1 + list.size() * (wide ? 8 : 4));
    *w_++ = wide ? 8 : 4;
    for (int64_t v : list) {
      Put32(uint32_t(uint64_t(v)));
      if (wide) Put32(uint32_t(uint64_t(v) >> 32));
    }
  }
  EndBlock(at);
}

void Serializer::write_string_list(int tag, const std::vector<std::string>& list) {
  size_t at = BeginBlock(tag);
  for (const std::string& e : list) {
    Need(4 + e.size());
    Put32(uint32_t(e.size()));
    if (!e.empty()) std::memcpy(w_, e.data(), e.size());
    w_ += e.size();
  }
  EndBlock(at);
}

void Serializer::Mismatch() {
  // The descriptor part was sized from the presence bits; a mismatch is a bug in a record class.
  engine::log::Assert(false, "sproto: fields do not match presence");
}

// ---- Deserializer ----

bool Deserializer::Init(const uint8_t* data, size_t size) {
  *this = Deserializer();
  if (size < 2) return Fail("record shorter than its count");
  count_ = Get16(data);
  size_t head = 2 + 2 * size_t(count_);
  if (size < head) return Fail("descriptors past the end of the input");
  desc_ = data + 2;
  data_ = data + head;
  // Walk the data blocks once so that every later read stays inside the input.
  size_t at = head;
  for (int i = 0; i < count_; ++i) {
    if (Get16(desc_ + 2 * i) != 0) continue;
    if (size - at < 4) return Fail("block length past the end of the input");
    uint32_t len = Get32(data + at);
    at += 4;
    if (size - at < len) return Fail("block past the end of the input");
    at += len;
  }
  size_ = at;
  return true;
}

bool Deserializer::read_obj(TypeBase& v) {
  if (!block_) return Fail("record stored inline");
  return ReadElement(v, block_, blockLen_);
}

bool Deserializer::Element(size_t& at, uint32_t& len) {
  if (blockLen_ - at < 4) return Fail("list element length past the end of its block");
  len = Get32(block_ + at);
  at += 4;
  if (blockLen_ - at < len) return Fail("list element past the end of its block");
  return true;
}

bool Deserializer::ReadElement(TypeBase& e, const uint8_t* p, size_t n) {
  Deserializer inner;
  e.clear_fields();
  if (!inner.Init(p, n) || !e.decode(inner)) {
    e.clear();
    return Fail(inner.error() ? inner.error() : "bad nested record");
  }
  return true;
}

bool Deserializer::read_integer_list(std::vector<int64_t>& list) {
  list.clear();
  if (!block_) return Fail("integer list stored inline");
  if (blockLen_ == 0) return true;
  uint8_t width = block_[0];
  if (width != 4 && width != 8) return Fail("integer list element size neither 4 nor 8");
  if ((blockLen_ - 1) % width != 0) return Fail("integer list not a whole number of elements");
  size_t n = (blockLen_ - 1) / width;
  list.reserve(n);  // bounded by the block, which lies inside the input
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = block_ + 1 + i * width;
    list.push_back(width == 4 ? int64_t(int32_t(Get32(p))) : int64_t(Get64(p)));
  }
  return true;
}

bool Deserializer::read_string_list(std::vector<std::string>& list) {
  list.clear();
  if (!block_) return Fail("string list stored inline");
  size_t at = 0;
  while (at < blockLen_) {
    uint32_t len;
    if (!Element(at, len)) return false;
    list.emplace_back(reinterpret_cast<const char*>(block_ + at), len);
    at += len;
  }
  return true;
}

// ---- TypeBase ----

bool TypeBase::decode(const uint8_t* data, size_t size, size_t* used) {
  // Fields are overwritten in place and the absent ones reset, so strings and lists keep their
  // storage from one message to the next.
  clear_fields();
  if (used) *used = 0;
  Deserializer d;
  if (!d.Init(data, size) || !decode(d)) {
    engine::log::ErrorF("Decode {0} failed: {1}", TypeName(), d.error() ? d.error() : "bad record");
    clear();
    return false;
  }
  if (used) *used = d.size();
  return true;
}

}  // namespace sproto
