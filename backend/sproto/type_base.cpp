#include "backend/sproto/type_base.h"

#include <cstring>
#include <limits>

#include "engine/core/log.h"

namespace sproto {
namespace {

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }

inline bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

}  // namespace

// ---- Serializer ----

Serializer::Serializer(SprotoStream& stream, uint32_t present) : s_(stream) {
  // Count the descriptors: one per field, plus a gap before a field that skips tags.
  int n = 0;
  int last = -1;
  for (int tag = 0; tag < 32; ++tag) {
    if (!((present >> tag) & 1u)) continue;
    n += tag > last + 1 ? 2 : 1;
    last = tag;
  }
  base_ = s_.Position();
  uint8_t* head = s_.Take(2 + 2 * size_t(n));
  head[0] = uint8_t(n);
  head[1] = uint8_t(n >> 8);
  desc_ = base_ + 2;
  count_ = n;
}

void Serializer::Descriptor(int tag, uint16_t value) {
  int skip = tag - last_ - 1;
  uint8_t* p = s_.Data();
  if (skip > 0) {
    uint16_t gap = uint16_t((skip - 1) * 2 + 1);
    p[desc_] = uint8_t(gap);
    p[desc_ + 1] = uint8_t(gap >> 8);
    desc_ += 2;
  }
  p[desc_] = uint8_t(value);
  p[desc_ + 1] = uint8_t(value >> 8);
  desc_ += 2;
  last_ = tag;
}

void Serializer::write_integer(int tag, int64_t v) {
  if (v >= 0 && v < 0x7fff) {
    Descriptor(tag, uint16_t((v + 1) * 2));
    return;
  }
  Descriptor(tag, 0);
  if (FitsInt32(v)) {
    s_.WriteUInt32(4);
    s_.WriteUInt32(uint32_t(int32_t(v)));
  } else {
    s_.WriteUInt32(8);
    s_.WriteUInt64(uint64_t(v));
  }
}

void Serializer::write_boolean(int tag, bool v) { Descriptor(tag, v ? 4 : 2); }

void Serializer::write_string(int tag, std::string_view v) {
  Descriptor(tag, 0);
  s_.WriteUInt32(uint32_t(v.size()));
  s_.Write(v.data(), v.size());
}

size_t Serializer::BeginBlock(int tag) {
  Descriptor(tag, 0);
  size_t at = s_.Position();
  s_.WriteUInt32(0);
  return at;
}

void Serializer::EndBlock(size_t at) { s_.PatchUInt32(at, uint32_t(s_.Position() - at - 4)); }

void Serializer::write_obj(int tag, const TypeBase& v) {
  size_t at = BeginBlock(tag);
  v.encode(s_);
  EndBlock(at);
}

void Serializer::WriteElement(const TypeBase& e) {
  size_t at = s_.Position();
  s_.WriteUInt32(0);
  e.encode(s_);
  EndBlock(at);
}

void Serializer::write_integer_list(int tag, const std::vector<int64_t>& list) {
  size_t at = BeginBlock(tag);
  if (!list.empty()) {
    bool wide = false;
    for (int64_t v : list) wide |= !FitsInt32(v);
    s_.WriteByte(wide ? 8 : 4);
    for (int64_t v : list) {
      if (wide) {
        s_.WriteUInt64(uint64_t(v));
      } else {
        s_.WriteUInt32(uint32_t(int32_t(v)));
      }
    }
  }
  EndBlock(at);
}

void Serializer::write_string_list(int tag, const std::vector<std::string>& list) {
  size_t at = BeginBlock(tag);
  for (const std::string& e : list) {
    s_.WriteUInt32(uint32_t(e.size()));
    s_.Write(e.data(), e.size());
  }
  EndBlock(at);
}

int Serializer::close() {
  // The descriptor part was sized from the presence bits; a mismatch is a bug in a record class.
  engine::log::Assert(desc_ == base_ + 2 + 2 * size_t(count_), "sproto: fields do not match presence");
  return int(s_.Position() - base_);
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

int64_t Deserializer::read_tag() {
  while (index_ < count_) {
    uint16_t d = Get16(desc_ + 2 * index_++);
    if (d & 1) {
      tag_ += (d + 1) / 2;
      continue;
    }
    int64_t tag = tag_++;
    if (d == 0) {
      blockLen_ = Get32(data_);
      block_ = data_ + 4;
      data_ = block_ + blockLen_;
      value_ = 0;
    } else {
      block_ = nullptr;
      blockLen_ = 0;
      value_ = uint16_t(d / 2 - 1);
    }
    return tag;
  }
  return -1;
}

bool Deserializer::read_integer(int64_t& v) {
  if (!block_) {
    v = value_;
    return true;
  }
  if (blockLen_ == 4) {
    v = int32_t(Get32(block_));
    return true;
  }
  if (blockLen_ == 8) {
    v = int64_t(Get64(block_));
    return true;
  }
  return Fail("integer block neither 4 nor 8 bytes");
}

bool Deserializer::read_boolean(bool& v) {
  if (block_) return Fail("boolean stored as a block");
  v = value_ != 0;
  return true;
}

bool Deserializer::read_string(std::string& v) {
  if (!block_) return Fail("string stored inline");
  v.assign(reinterpret_cast<const char*>(block_), blockLen_);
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
  if (!inner.Init(p, n)) return Fail(inner.error());
  e.clear();
  if (!e.decode(inner)) return Fail(inner.error() ? inner.error() : "bad nested record");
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
  clear();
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
