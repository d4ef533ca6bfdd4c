#pragma once
// The sproto record base, its serialiser and deserialiser.
//
// A record is a 16-bit descriptor count, the 16-bit descriptors, then the data blocks (32-bit
// length + bytes) of the descriptors that are 0. Small integers and booleans are stored inline.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "backend/sproto/stream.h"

namespace sproto {

class TypeBase;

// Writes one record at the stream's position. Fields must come in ascending tag order and be
// exactly the ones marked in `present`, which sizes the descriptor part up front.
class Serializer {
 public:
  Serializer(SprotoStream& stream, uint32_t present);

  void write_integer(int tag, int64_t v);
  void write_boolean(int tag, bool v);
  void write_string(int tag, std::string_view v);
  void write_obj(int tag, const TypeBase& v);
  template <class T>
  void write_obj_list(int tag, const std::vector<T>& list) {
    size_t at = BeginBlock(tag);
    for (const T& e : list) WriteElement(e);
    EndBlock(at);
  }
  void write_integer_list(int tag, const std::vector<int64_t>& list);
  void write_string_list(int tag, const std::vector<std::string>& list);

  // Returns the number of bytes of the record.
  int close();

 private:
  void Descriptor(int tag, uint16_t value);
  size_t BeginBlock(int tag);  // data descriptor + length placeholder; returns the placeholder
  void EndBlock(size_t at);
  void WriteElement(const TypeBase& e);

  SprotoStream& s_;
  size_t base_;
  size_t desc_;  // offset of the next descriptor
  int count_ = 0;
  int last_ = -1;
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
  template <class T>
  bool read_obj_list(std::vector<T>& list) {
    list.clear();
    if (!block_) return Fail("record list stored inline");
    size_t at = 0;
    while (at < blockLen_) {
      uint32_t len;
      if (!Element(at, len)) return false;
      T e;
      if (!ReadElement(e, block_ + at, len)) return false;
      list.push_back(std::move(e));
      at += len;
    }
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
  // Nothing present, every value back to its default.
  virtual void clear() = 0;
  // "SprotoType.Login.request"
  virtual const char* TypeName() const = 0;

  uint32_t present_fields() const { return has_; }

 protected:
  // Reads the fields through their setters; unknown tags are skipped.
  virtual bool decode(Deserializer& d) = 0;
  bool has_field(int tag) const { return (has_ >> tag) & 1u; }
  void set_field(int tag) { has_ |= 1u << tag; }
  void clear_fields() { has_ = 0; }

  friend class Deserializer;

 private:
  uint32_t has_ = 0;
};

// Field codecs chosen by the C++ type of the field.
inline void WriteField(Serializer& s, int tag, int64_t v) { s.write_integer(tag, v); }
inline void WriteField(Serializer& s, int tag, bool v) { s.write_boolean(tag, v); }
inline void WriteField(Serializer& s, int tag, const std::string& v) { s.write_string(tag, v); }
inline void WriteField(Serializer& s, int tag, const TypeBase& v) { s.write_obj(tag, v); }
inline void WriteField(Serializer& s, int tag, const std::vector<int64_t>& v) { s.write_integer_list(tag, v); }
inline void WriteField(Serializer& s, int tag, const std::vector<std::string>& v) { s.write_string_list(tag, v); }
template <class T, std::enable_if_t<std::is_base_of_v<TypeBase, T>, int> = 0>
void WriteField(Serializer& s, int tag, const std::vector<T>& v) { s.write_obj_list(tag, v); }

inline bool ReadField(Deserializer& d, int64_t& v) { return d.read_integer(v); }
inline bool ReadField(Deserializer& d, bool& v) { return d.read_boolean(v); }
inline bool ReadField(Deserializer& d, std::string& v) { return d.read_string(v); }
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
#define SPROTO_FIELD_DECODE_(tag, name, Name, ...) \
  case tag: {                                      \
    __VA_ARGS__ v{};                               \
    if (!::sproto::ReadField(d, v)) return false;  \
    set_##name(std::move(v));                      \
    break;                                         \
  }
#define SPROTO_FIELD_CLEAR_(tag, name, Name, ...) name##_ = __VA_ARGS__{};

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
      if (tag < 0) return true;                                                         \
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
