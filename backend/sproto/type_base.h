#pragma once
// The sproto record base, its serialiser and deserialiser.
//
// A record is a 16-bit descriptor count, the 16-bit descriptors, then the data blocks (32-bit
// length + bytes) of the descriptors that are 0. Small integers and booleans are stored inline.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "backend/sproto/bits.h"
#include "backend/sproto/stream.h"

namespace sproto {

class TypeBase;

// Writes one record at the stream's position. Fields must come in ascending tag order and be
// exactly the ones marked in `present`, which sizes the descriptor part up front. It writes
// through its own cursor and keeps the descriptors in itself until close(), so the record code
// it is inlined into keeps its state in registers.
class Serializer {
 public:
  Serializer(SprotoStream& stream, uint32_t present);

  void write_integer(int tag, int64_t v);
  void write_boolean(int tag, bool v);
  void write_string(int tag, std::string_view v);
  void write_obj(int tag, const TypeBase& v);
  // The element type is known here, so its encode is called directly (and can be inlined).
  template <class T>
  void write_obj_list(int tag, const std::vector<T>& list) {
    size_t at = BeginBlock(tag);
    for (const T& e : list) {
      Need(4);
      size_t len = size_t(w_ - s_.Data());
      w_ += 4;
      Commit();
      e.T::encode(s_);
      Resume();
      EndBlock(len);
    }
    EndBlock(at);
  }
  template <class T>
  void write_record(int tag, const T& v) {
    size_t at = BeginBlock(tag);
    Commit();
    v.T::encode(s_);
    Resume();
    EndBlock(at);
  }
  void write_integer_list(int tag, const std::vector<int64_t>& list);
  void write_string_list(int tag, const std::vector<std::string>& list);

  // Returns the number of bytes of the record.
  int close();

 private:
  static void Mismatch();
  void Descriptor(int tag, uint16_t value);
  size_t BeginBlock(int tag);  // data descriptor + length placeholder; returns the placeholder
  void EndBlock(size_t at);
  // Room for n more bytes at the cursor.
  void Need(size_t n) {
    if (size_t(end_ - w_) < n) Grow(n);
  }
  void Grow(size_t n);
  void Put32(uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(w_, &v, 4);
    } else {
      for (int i = 0; i < 4; ++i) w_[i] = uint8_t(v >> (8 * i));
    }
    w_ += 4;
  }
  void Put64(uint64_t v) {
    Put32(uint32_t(v));
    Put32(uint32_t(v >> 32));
  }
  // The cursor handed to the stream (nested records write through it) and taken back.
  void Commit() { s_.Seek(size_t(w_ - s_.Data())); }
  void Resume() {
    w_ = s_.Data() + s_.Position();
    end_ = s_.Data() + s_.Capacity();
  }

  SprotoStream& s_;
  uint8_t* w_;
  uint8_t* end_;
  size_t base_;
  int count_ = 0;
  int nd_ = 0;
  int last_ = -1;
  uint16_t desc_[64];  // at most 32 fields and a gap before each
};

// Reads one record. Init checks that every descriptor and data block lies within the input, so
// the reads below never leave it.
class Deserializer {
 public:
  bool Init(const uint8_t* data, size_t size);
  // The next field's tag, or -1 at the end of the record.
  int64_t read_tag();
  // Bytes of the record (descriptors and all data blocks).
  size_t size() const { return size_; }

  bool read_integer(int64_t& v);
  bool read_boolean(bool& v);
  bool read_string(std::string& v);
  bool read_obj(TypeBase& v);
  // Elements already in the list are decoded in place (keeping their strings' and lists'
  // storage); the list ends with the last element read.
  template <class T>
  bool read_obj_list(std::vector<T>& list) {
    if (!block_) {
      list.clear();
      return Fail("record list stored inline");
    }
    size_t at = 0, n = 0;
    while (at < blockLen_) {
      uint32_t len;
      if (!Element(at, len)) {
        list.resize(n);
        return false;
      }
      if (n == list.size()) list.emplace_back();
      if (!ReadElement(list[n], block_ + at, len)) {
        list.resize(n + 1);
        return false;
      }
      ++n;
      at += len;
    }
    list.resize(n);
    return true;
  }
  bool read_integer_list(std::vector<int64_t>& list);
  bool read_string_list(std::vector<std::string>& list);

  // The first failure, for the log.
  const char* error() const { return error_; }
  bool Fail(const char* why) {
    if (!error_) error_ = why;
    return false;
  }

 private:
  bool Element(size_t& at, uint32_t& len);
  bool ReadElement(TypeBase& e, const uint8_t* p, size_t n);

  const uint8_t* desc_ = nullptr;
  const uint8_t* data_ = nullptr;  // next data block
  int count_ = 0;
  int index_ = 0;
  int64_t tag_ = 0;
  size_t size_ = 0;
  uint16_t value_ = 0;  // inline descriptor of the current field
  const uint8_t* block_ = nullptr;
  size_t blockLen_ = 0;
  const char* error_ = nullptr;
};

class TypeBase {
 public:
  virtual ~TypeBase() = default;

  // Writes the present fields in tag order at the stream's position; returns the bytes written.
  virtual int encode(SprotoStream& stream) const = 0;
  // Replaces the contents with the record at the start of the bytes. On failure logs an error,
  // leaves the record empty and returns false. `used` receives the record's size.
  bool decode(const uint8_t* data, size_t size, size_t* used = nullptr);
  bool decode(const std::vector<uint8_t>& bytes) { return decode(bytes.data(), bytes.size()); }
  // Nothing present, every value back to its default (strings and lists keep their storage).
  virtual void clear() = 0;
  // "SprotoType.Login.request"
  virtual const char* TypeName() const = 0;

  uint32_t present_fields() const { return has_; }

 protected:
  // Reads the fields in place, marking them present, then resets the absent ones; unknown tags
  // are skipped. Called with no field marked present.
  virtual bool decode(Deserializer& d) = 0;
  bool has_field(int tag) const { return (has_ >> tag) & 1u; }
  void set_field(int tag) { has_ |= 1u << tag; }
  void clear_fields() { has_ = 0; }

  friend class Deserializer;

 private:
  uint32_t has_ = 0;
};

// ---- Serializer, inline: records call these once per field, and the compiler's own limits
// would leave them as calls ----

inline bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

SPROTO_ALWAYS_INLINE Serializer::Serializer(SprotoStream& stream, uint32_t present) : s_(stream) {
  // Count the descriptors: one per field, plus a gap before each field whose tag does not follow
  // the previous field's (a present tag above 0 whose predecessor is absent).
  count_ = PopCount(present) + PopCount(present & ~(present << 1) & ~1u);
  base_ = s_.Position();
  s_.Take(2 + 2 * size_t(count_));
  Resume();
}

SPROTO_ALWAYS_INLINE void Serializer::Descriptor(int tag, uint16_t value) {
  int skip = tag - last_ - 1;
  if (skip > 0) desc_[nd_++ & 63] = uint16_t((skip - 1) * 2 + 1);
  desc_[nd_++ & 63] = value;
  last_ = tag;
}

SPROTO_ALWAYS_INLINE void Serializer::write_integer(int tag, int64_t v) {
  if (v >= 0 && v < 0x7fff) {
    Descriptor(tag, uint16_t((v + 1) * 2));
    return;
  }
  Descriptor(tag, 0);
  Need(12);
  if (FitsInt32(v)) {
    Put64(4u | (uint64_t(uint32_t(int32_t(v))) << 32));
  } else {
    Put32(8);
    Put64(uint64_t(v));
  }
}

SPROTO_ALWAYS_INLINE void Serializer::write_boolean(int tag, bool v) { Descriptor(tag, v ? 4 : 2); }

SPROTO_ALWAYS_INLINE void Serializer::write_string(int tag, std::string_view v) {
  Descriptor(tag, 0);
  // 16 bytes of room beyond the string let a short one go as two overlapping 8-byte copies.
  Need(4 + v.size() + 16);
  Put32(uint32_t(v.size()));
  size_t n = v.size();
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, v.data(), 8);
    std::memcpy(&b, v.data() + n - 8, 8);
    std::memcpy(w_, &a, 8);
    std::memcpy(w_ + n - 8, &b, 8);
  } else if (n > 0) {
    std::memcpy(w_, v.data(), n);
  }
  w_ += n;
}

SPROTO_ALWAYS_INLINE size_t Serializer::BeginBlock(int tag) {
  Descriptor(tag, 0);
  Need(4);
  size_t at = size_t(w_ - s_.Data());
  w_ += 4;
  return at;
}

SPROTO_ALWAYS_INLINE void Serializer::EndBlock(size_t at) {
  s_.PatchUInt32(at, uint32_t(size_t(w_ - s_.Data()) - at - 4));
}

inline void Serializer::write_obj(int tag, const TypeBase& v) {
  size_t at = BeginBlock(tag);
  Commit();
  v.encode(s_);
  Resume();
  EndBlock(at);
}

SPROTO_ALWAYS_INLINE int Serializer::close() {
  if (nd_ != count_) Mismatch();
  uint8_t* head = s_.Data() + base_;
  head[0] = uint8_t(count_);
  head[1] = uint8_t(count_ >> 8);
  // Records have few descriptors: stores of two bytes beat a call to memcpy.
  for (int i = 0; i < nd_ && i < 64; ++i) {
    head[2 + 2 * i] = uint8_t(desc_[i]);
    head[3 + 2 * i] = uint8_t(desc_[i] >> 8);
  }
  Commit();
  return int(s_.Position() - base_);
}

// ---- Deserializer, inline for the same reason ----

namespace detail {
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }
}  // namespace detail

SPROTO_ALWAYS_INLINE int64_t Deserializer::read_tag() {
  while (index_ < count_) {
    uint16_t d = detail::Get16(desc_ + 2 * index_++);
    if (d & 1) {
      tag_ += (d + 1) / 2;
      continue;
    }
    int64_t tag = tag_++;
    if (d == 0) {
      blockLen_ = detail::Get32(data_);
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

SPROTO_ALWAYS_INLINE bool Deserializer::read_integer(int64_t& v) {
  if (!block_) {
    v = value_;
    return true;
  }
  if (blockLen_ == 4) {
    v = int32_t(detail::Get32(block_));
    return true;
  }
  if (blockLen_ == 8) {
    v = int64_t(detail::Get64(block_));
    return true;
  }
  return Fail("integer block neither 4 nor 8 bytes");
}

SPROTO_ALWAYS_INLINE bool Deserializer::read_boolean(bool& v) {
  if (block_) return Fail("boolean stored as a block");
  v = value_ != 0;
  return true;
}

SPROTO_ALWAYS_INLINE bool Deserializer::read_string(std::string& v) {
  if (!block_) return Fail("string stored inline");
  v.assign(reinterpret_cast<const char*>(block_), blockLen_);
  return true;
}

// Field codecs chosen by the C++ type of the field.
SPROTO_ALWAYS_INLINE void WriteField(Serializer& s, int tag, int64_t v) { s.write_integer(tag, v); }
SPROTO_ALWAYS_INLINE void WriteField(Serializer& s, int tag, bool v) { s.write_boolean(tag, v); }
SPROTO_ALWAYS_INLINE void WriteField(Serializer& s, int tag, const std::string& v) { s.write_string(tag, v); }
template <class T, std::enable_if_t<std::is_base_of_v<TypeBase, T>, int> = 0>
void WriteField(Serializer& s, int tag, const T& v) {
  s.write_record(tag, v);
}
inline void WriteField(Serializer& s, int tag, const std::vector<int64_t>& v) { s.write_integer_list(tag, v); }
inline void WriteField(Serializer& s, int tag, const std::vector<std::string>& v) { s.write_string_list(tag, v); }
template <class T, std::enable_if_t<std::is_base_of_v<TypeBase, T>, int> = 0>
void WriteField(Serializer& s, int tag, const std::vector<T>& v) { s.write_obj_list(tag, v); }

// Back to the default, keeping storage.
inline void ResetField(int64_t& v) { v = 0; }
inline void ResetField(bool& v) { v = false; }
inline void ResetField(std::string& v) { v.clear(); }
inline void ResetField(TypeBase& v) { v.clear(); }
template <class T>
void ResetField(std::vector<T>& v) { v.clear(); }

SPROTO_ALWAYS_INLINE bool ReadField(Deserializer& d, int64_t& v) { return d.read_integer(v); }
SPROTO_ALWAYS_INLINE bool ReadField(Deserializer& d, bool& v) { return d.read_boolean(v); }
SPROTO_ALWAYS_INLINE bool ReadField(Deserializer& d, std::string& v) { return d.read_string(v); }
inline bool ReadField(Deserializer& d, TypeBase& v) { return d.read_obj(v); }
inline bool ReadField(Deserializer& d, std::vector<int64_t>& v) { return d.read_integer_list(v); }
inline bool ReadField(Deserializer& d, std::vector<std::string>& v) { return d.read_string_list(v); }
template <class T, std::enable_if_t<std::is_base_of_v<TypeBase, T>, int> = 0>
bool ReadField(Deserializer& d, std::vector<T>& v) { return d.read_obj_list(v); }

}  // namespace sproto

// Record classes are generated from a field table:
//   #define MY_FIELDS(F) F(0, id, Id, int64_t) F(1, name, Name, std::string)
//   SPROTO_RECORD(My, "SprotoType.My", MY_FIELDS)
// Each row gives the tag, the field name, the name used in Has<Name>() and the C++ type
// (int64_t, bool, std::string, a record, std::vector of a record, of int64_t or of std::string).
#define SPROTO_FIELD_DECL_(tag, name, Name, ...)                           \
 private:                                                                  \
  __VA_ARGS__ name##_{};                                                   \
                                                                           \
 public:                                                                   \
  const __VA_ARGS__& name() const { return name##_; }                      \
  void set_##name(__VA_ARGS__ v) {                                         \
    name##_ = std::move(v);                                                \
    set_field(tag);                                                        \
  }                                                                        \
  /* marks the field present and gives it for editing in place */          \
  __VA_ARGS__& mutable_##name() {                                          \
    set_field(tag);                                                        \
    return name##_;                                                        \
  }                                                                        \
  bool Has##Name() const { return has_field(tag); }
#define SPROTO_FIELD_COUNT_(tag, name, Name, ...) +1
#define SPROTO_FIELD_ENCODE_(tag, name, Name, ...) \
  if (has_field(tag)) ::sproto::WriteField(s_, tag, name##_);
#define SPROTO_FIELD_DECODE_(tag, name, Name, ...)    \
  case tag:                                           \
    if (!::sproto::ReadField(d, name##_)) return false; \
    set_field(tag);                                   \
    break;
#define SPROTO_FIELD_CLEAR_(tag, name, Name, ...) ::sproto::ResetField(name##_);
#define SPROTO_FIELD_RESET_ABSENT_(tag, name, Name, ...) \
  if (!has_field(tag)) ::sproto::ResetField(name##_);

#define SPROTO_RECORD_BODY(ClassName, FullName, FIELDS)                                 \
 public:                                                                                \
  static constexpr int max_field_count = 0 FIELDS(SPROTO_FIELD_COUNT_);                \
  static_assert(max_field_count <= 32, "a record keeps at most 32 fields");             \
  ClassName() = default;                                                                \
  ClassName(const uint8_t* data, size_t size) { ::sproto::TypeBase::decode(data, size); } \
  using ::sproto::TypeBase::decode;                                                     \
  int encode(::sproto::SprotoStream& stream) const override {                           \
    ::sproto::Serializer s_(stream, present_fields());                                  \
    FIELDS(SPROTO_FIELD_ENCODE_)                                                        \
    return s_.close();                                                                  \
  }                                                                                     \
  void clear() override {                                                               \
    clear_fields();                                                                     \
    FIELDS(SPROTO_FIELD_CLEAR_)                                                         \
  }                                                                                     \
  const char* TypeName() const override { return FullName; }                            \
  FIELDS(SPROTO_FIELD_DECL_)                                                            \
 protected:                                                                             \
  bool decode(::sproto::Deserializer& d) override {                                     \
    for (;;) {                                                                          \
      int64_t tag = d.read_tag();                                                       \
      if (tag < 0) {                                                                    \
        FIELDS(SPROTO_FIELD_RESET_ABSENT_)                                              \
        return true;                                                                    \
      }                                                                                 \
      switch (tag) {                                                                    \
        FIELDS(SPROTO_FIELD_DECODE_)                                                    \
        default:                                                                        \
          break;                                                                        \
      }                                                                                 \
    }                                                                                   \
  }                                                                                     \
                                                                                        \
 public:

#define SPROTO_RECORD(ClassName, FullName, FIELDS)   \
  class ClassName : public ::sproto::TypeBase {      \
    SPROTO_RECORD_BODY(ClassName, FullName, FIELDS) \
  };
