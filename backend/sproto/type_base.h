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

namespace detail {
inline void Put16(uint8_t* p, uint16_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 2);
  } else {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  }
}
inline void Put32(uint8_t* p, uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 4);
  } else {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
  }
}
inline void Put64(uint8_t* p, uint64_t v) {
  Put32(p, uint32_t(v));
  Put32(p + 4, uint32_t(v >> 32));
}
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | (uint64_t(Get32(p + 4)) << 32); }
inline bool FitsInt32(int64_t v) {
  return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}
// Copies a string's bytes; short ones as two overlapping fixed-size copies instead of a call.
SPROTO_ALWAYS_INLINE void CopyBytes(uint8_t* w, const char* s, size_t n) {
  if (n >= 8 && n <= 16) {
    uint64_t a, b;
    std::memcpy(&a, s, 8);
    std::memcpy(&b, s + n - 8, 8);
    std::memcpy(w, &a, 8);
    std::memcpy(w + n - 8, &b, 8);
  } else if (n >= 4 && n < 8) {
    uint32_t a, b;
    std::memcpy(&a, s, 4);
    std::memcpy(&b, s + n - 4, 4);
    std::memcpy(w, &a, 4);
    std::memcpy(w + n - 4, &b, 4);
  } else if (n > 16 && n <= 32) {
    // Digests and tokens (32 hex digits) land here.
    uint64_t a[2], b[2];
    std::memcpy(a, s, 16);
    std::memcpy(b, s + n - 16, 16);
    std::memcpy(w, a, 16);
    std::memcpy(w + n - 16, b, 16);
  } else if (n > 0) {
    std::memcpy(w, s, n);
  }
}
// A string of another length: out of line, so that the library's assign takes none of a
// record reader's registers.
[[gnu::noinline]] inline void Assign(std::string& v, const uint8_t* p, size_t n) {
  v.assign(reinterpret_cast<const char*>(p), n);
}
}  // namespace detail

template <class T>
inline constexpr bool kIsRecord = std::is_base_of_v<TypeBase, T>;

// ---- Encoding. A record's code (generated from its field table, see SPROTO_RECORD) first bounds
// its size, so the whole message is written into room made once, without checks per field. Each
// field writer puts the field's data block at `w` (advancing it) and returns its descriptor. ----

// Upper bound of the data part a present field adds.
inline size_t DataBound(int64_t) { return 12; }
inline size_t DataBound(bool) { return 0; }
inline size_t DataBound(const std::string& v) { return 4 + v.size(); }
inline size_t DataBound(const std::vector<int64_t>& v) { return 5 + 8 * v.size(); }
inline size_t DataBound(const std::vector<std::string>& v) {
  size_t n = 4;
  for (const std::string& e : v) n += 4 + e.size();
  return n;
}
template <class T, std::enable_if_t<kIsRecord<T>, int> = 0>
size_t DataBound(const T& v) {
  return 4 + v.T::EncodedBound();
}
template <class T, std::enable_if_t<kIsRecord<T>, int> = 0>
size_t DataBound(const std::vector<T>& v) {
  size_t n = 4;
  for (const T& e : v) {
    n += 4 + e.T::EncodedBound();
#if defined(__GNUC__) || defined(__clang__)
    // Kept a scalar sum: vectorised, the elements' sizes went through the stack and stalled.
    __asm__("" : "+r"(n));
#endif
  }
  return n;
}

SPROTO_ALWAYS_INLINE uint16_t PutField(uint8_t*& w, int64_t v) {
  // Inline first: most integers are small, and then the field is a compare and a descriptor.
  if (uint64_t(v) < 0x7fff) [[likely]]
    return uint16_t((v + 1) * 2);
  if (detail::FitsInt32(v)) {
    detail::Put32(w, 4);
    detail::Put32(w + 4, uint32_t(int32_t(v)));
    w += 8;
  } else {
    detail::Put32(w, 8);
    detail::Put64(w + 4, uint64_t(v));
    w += 12;
  }
  return 0;
}
SPROTO_ALWAYS_INLINE uint16_t PutField(uint8_t*&, bool v) { return v ? 4 : 2; }
SPROTO_ALWAYS_INLINE uint16_t PutField(uint8_t*& w, const std::string& v) {
  // Read before the stores, which could alias the string as far as the compiler knows.
  const size_t n = v.size();
  const char* s = v.data();
  detail::Put32(w, uint32_t(n));
  detail::CopyBytes(w + 4, s, n);
  w += 4 + n;
  return 0;
}
uint16_t PutField(uint8_t*& w, const std::vector<int64_t>& v);
uint16_t PutField(uint8_t*& w, const std::vector<std::string>& v);
template <class T, std::enable_if_t<kIsRecord<T>, int> = 0>
uint16_t PutField(uint8_t*& w, const T& v) {
  uint8_t* len = w;
  w = v.T::WriteRecord(w + 4);
  detail::Put32(len, uint32_t(w - len - 4));
  return 0;
}
template <class T, std::enable_if_t<kIsRecord<T>, int> = 0>
uint16_t PutField(uint8_t*& w, const std::vector<T>& v) {
  uint8_t* len = w;
  uint8_t* o = w + 4;  // a local, kept in a register across the elements
  for (const T& e : v) PutField(o, e);
  detail::Put32(len, uint32_t(o - len - 4));
  w = o;
  return 0;
}

// The descriptor count of the present fields: one per field, plus a gap before each field whose
// tag does not follow the previous field's (a present tag above 0 whose predecessor is absent).
inline int DescriptorCount(uint32_t present) {
  return int(PopCount(present) + PopCount(present & ~(present << 1) & ~1u));
}

// ---- Decoding. One pass over the descriptors, checking every length against the input as it
// goes, so nothing is read outside it. ----

// The data part still to read, and the first failure.
struct Reader {
  const uint8_t* data;
  const uint8_t* end;
  const char* error = nullptr;

  bool Fail(const char* why) {
    if (!error) error = why;
    return false;
  }
  // The next data block.
  SPROTO_ALWAYS_INLINE bool Block(const uint8_t*& p, uint32_t& len) {
    if (size_t(end - data) < 4) return Fail("block length past the end of the input");
    len = detail::Get32(data);
    if (size_t(end - data) - 4 < len) return Fail("block past the end of the input");
    p = data + 4;
    data = p + len;
    return true;
  }
};

// Field readers, given the field's descriptor (0: the value is the next data block).
SPROTO_ALWAYS_INLINE bool ReadField(Reader& r, uint16_t d, int64_t& v) {
  if (d != 0) {
    v = d / 2 - 1;
    return true;
  }
  const uint8_t* p;
  uint32_t n;
  if (!r.Block(p, n)) return false;
  if (n == 4) {
    v = int32_t(detail::Get32(p));
    return true;
  }
  if (n == 8) {
    v = int64_t(detail::Get64(p));
    return true;
  }
  return r.Fail("integer block neither 4 nor 8 bytes");
}
SPROTO_ALWAYS_INLINE bool ReadField(Reader& r, uint16_t d, bool& v) {
  if (d == 0) return r.Fail("boolean stored as a block");
  v = d != 2;
  return true;
}
SPROTO_ALWAYS_INLINE bool ReadField(Reader& r, uint16_t d, std::string& v) {
  if (d != 0) return r.Fail("string stored inline");
  const uint8_t* p;
  uint32_t n;
  if (!r.Block(p, n)) return false;
  // A field often keeps its length from message to message: then the bytes are overwritten in
  // place, without the library's out-of-line assign.
  if (n == v.size()) [[likely]] {
    detail::CopyBytes(reinterpret_cast<uint8_t*>(v.data()), reinterpret_cast<const char*>(p), n);
  } else {
    detail::Assign(v, p, n);
  }
  return true;
}
bool ReadField(Reader& r, uint16_t d, std::vector<int64_t>& v);
bool ReadField(Reader& r, uint16_t d, std::vector<std::string>& v);
template <class T, std::enable_if_t<kIsRecord<T>, int> = 0>
bool ReadField(Reader& r, uint16_t d, T& v) {
  if (d != 0) return r.Fail("record stored inline");
  const uint8_t* p;
  uint32_t n;
  if (!r.Block(p, n)) return false;
  size_t used;
  return v.T::ReadRecord(p, n, used, r);
}
// Elements already in the list are decoded in place (keeping their strings' and lists'
// storage); the list ends with the last element read.
template <class T, std::enable_if_t<kIsRecord<T>, int> = 0>
bool ReadField(Reader& r, uint16_t d, std::vector<T>& v) {
  if (d != 0) return r.Fail("record list stored inline");
  Reader list{nullptr, nullptr};
  uint32_t n;
  if (!r.Block(list.data, n)) return false;
  list.end = list.data + n;
  // The elements already there first, by pointer; held, as the compiler cannot tell that a
  // string's assign leaves v be.
  T* e = v.data();
  T* const kept = e + v.size();
  while (list.data < list.end && e != kept) {
    const uint8_t* p;
    uint32_t len;
    if (!list.Block(p, len)) return r.Fail("list element past the end of its block");
    size_t used;
    if (!e->T::ReadRecord(p, len, used, r)) return false;
    ++e;
  }
  if (e != kept) {
    v.resize(size_t(e - v.data()));
    return true;
  }
  while (list.data < list.end) {
    const uint8_t* p;
    uint32_t len;
    if (!list.Block(p, len)) return r.Fail("list element past the end of its block");
    size_t used;
    if (!v.emplace_back().T::ReadRecord(p, len, used, r)) return false;
  }
  return true;
}

// Field readers of a record's quick pass: the value in its usual form at `p` (the data part,
// ending at `end`), advancing `p`. Any other form gives false, without an error, and the record
// is read again by the general pass, which says what was wrong; a nested record or list keeps
// its own checks and reports in `err`. No reader holds on to `p`'s address, so it stays in a
// register.
SPROTO_ALWAYS_INLINE bool QuickField(const uint8_t*& p, const uint8_t* end, uint16_t d,
                                     int64_t& v, Reader&) {
  if (d != 0) [[likely]] {
    v = int64_t(d >> 1) - 1;
    return true;
  }
  if (size_t(end - p) < 8 || detail::Get32(p) != 4) return false;
  v = int32_t(detail::Get32(p + 4));
  p += 8;
  return true;
}
SPROTO_ALWAYS_INLINE bool QuickField(const uint8_t*&, const uint8_t*, uint16_t d, bool& v,
                                     Reader&) {
  v = d != 2;
  return d != 0;
}
SPROTO_ALWAYS_INLINE bool QuickField(const uint8_t*& p, const uint8_t* end, uint16_t d,
                                     std::string& v, Reader&) {
  if (d != 0 || size_t(end - p) < 4) return false;
  uint32_t n = detail::Get32(p);
  if (size_t(end - p) - 4 < n) return false;
  if (n == v.size()) [[likely]] {
    detail::CopyBytes(reinterpret_cast<uint8_t*>(v.data()), reinterpret_cast<const char*>(p + 4), n);
  } else {
    detail::Assign(v, p + 4, n);
  }
  p += 4 + n;
  return true;
}
template <class T>
SPROTO_ALWAYS_INLINE bool QuickField(const uint8_t*& p, const uint8_t* end, uint16_t d, T& v,
                                     Reader& err) {
  Reader r{p, end};
  if (!ReadField(r, d, v)) return err.Fail(r.error ? r.error : "bad field");
  p = r.data;
  return true;
}

// No gap among the first N descriptors (all even), of which all are readable.
template <int N>
SPROTO_ALWAYS_INLINE bool NoGaps(const uint8_t* desc) {
  if constexpr (N < 4) {
    uint8_t odd = 0;
    for (int i = 0; i < N; ++i) odd |= desc[2 * i];
    return (odd & 1) == 0;
  } else {
    // Four descriptors a word, the last word overlapping the one before.
    uint64_t odd = 0, w;
    for (int i = 0; i + 4 <= N; i += 4) {
      std::memcpy(&w, desc + 2 * i, 8);
      odd |= w;
    }
    if constexpr (N % 4 != 0) {
      std::memcpy(&w, desc + 2 * N - 8, 8);
      odd |= w;
    }
    constexpr uint64_t kLowBits =
        std::endian::native == std::endian::little ? 0x0001000100010001ull : 0x0100010001000100ull;
    return (odd & kLowBits) == 0;
  }
}

// An unknown field: its block is skipped (and checked).
inline bool SkipField(Reader& r, uint16_t d) {
  const uint8_t* p;
  uint32_t n;
  return d != 0 || r.Block(p, n);
}

// Back to the default, keeping storage.
inline void ResetField(int64_t& v) { v = 0; }
inline void ResetField(bool& v) { v = false; }
inline void ResetField(std::string& v) { v.clear(); }
inline void ResetField(TypeBase& v);
template <class T>
void ResetField(std::vector<T>& v) { v.clear(); }

class TypeBase {
 public:
  virtual ~TypeBase() = default;

  // Writes the present fields in tag order at the stream's position; returns the bytes written.
  virtual int encode(SprotoStream& stream) const = 0;
  // Replaces the contents with the record at the start of the bytes. On failure logs an error,
  // leaves the record empty and returns false. `used` receives the record's size.
  bool decode(const uint8_t* data, size_t size, size_t* used = nullptr) {
    return DecodeVirtual(data, size, used);
  }
  bool decode(const std::vector<uint8_t>& bytes) { return decode(bytes.data(), bytes.size()); }
  // Nothing present, every value back to its default (strings and lists keep their storage).
  virtual void clear() = 0;
  // "SprotoType.Login.request"
  virtual const char* TypeName() const = 0;

  uint32_t present_fields() const { return has_; }

 protected:
  virtual bool DecodeVirtual(const uint8_t* data, size_t size, size_t* used) = 0;
  // The end of a top-level decode: a failure is logged and empties the record.
  bool Finish(bool ok, const Reader& r, size_t* used, size_t n) {
    if (used) *used = ok ? n : 0;
    return ok || Failed(r);
  }
  bool Failed(const Reader& r);
  bool has_field(int tag) const { return (has_ >> tag) & 1u; }
  void set_field(int tag) { has_ |= 1u << tag; }
  void set_fields(uint32_t mask) { has_ |= mask; }
  void clear_fields() { has_ = 0; }

 private:
  uint32_t has_ = 0;
};

inline void ResetField(TypeBase& v) { v.clear(); }

}  // namespace sproto

// Record classes are generated from a field table:
//   #define MY_FIELDS(F) F(0, id, Id, int64_t) F(1, name, Name, std::string)
//   SPROTO_RECORD(My, "SprotoType.My", MY_FIELDS)
// Each row gives the tag, the field name, the name used in Has<Name>() and the C++ type
// (int64_t, bool, std::string, a record, std::vector of a record, of int64_t or of std::string).
// The table becomes straight-line code per record: for the common case of every field present
// (encode) or every field stored in tag order without gaps (decode), each descriptor sits at a
// position known at compile time; other records take the general path with gaps.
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
#define SPROTO_FIELD_MASK_(tag, name, Name, ...) | (1u << (tag))
#define SPROTO_FIELD_BOUND_(tag, name, Name, ...) +::sproto::DataBound(name##_)
#define SPROTO_FIELD_WRITE_DENSE_(tag, name, Name, ...) \
  ::sproto::detail::Put16(out + 2 + 2 * (tag), ::sproto::PutField(w, name##_));
#define SPROTO_FIELD_WRITE_(tag, name, Name, ...)                                    \
  if (has_field(tag)) {                                                            \
    if ((tag) != next) {                                                           \
      ::sproto::detail::Put16(d, uint16_t(((tag) - next - 1) * 2 + 1));            \
      d += 2;                                                                      \
    }                                                                              \
    ::sproto::detail::Put16(d, ::sproto::PutField(w, name##_));                    \
    d += 2;                                                                        \
    next = (tag) + 1;                                                              \
  }
#define SPROTO_FIELD_READ_DENSE_(tag, name, Name, ...) \
  if (!::sproto::ReadField(r, ::sproto::detail::Get16(desc + 2 * (tag)), name##_)) return false;
#define SPROTO_FIELD_QUICK_(tag, name, Name, ...)                                          \
  if (!::sproto::QuickField(p, end, ::sproto::detail::Get16(desc + 2 * (tag)), name##_, err)) \
    return false;
#define SPROTO_FIELD_READ_(tag, name, Name, ...)       \
  case tag:                                            \
    if (!::sproto::ReadField(r, d, name##_)) return false; \
    set_field(tag);                                    \
    break;
#define SPROTO_FIELD_CLEAR_(tag, name, Name, ...) ::sproto::ResetField(name##_);
#define SPROTO_FIELD_RESET_ABSENT_(tag, name, Name, ...) \
  if (!has_field(tag)) ::sproto::ResetField(name##_);

#define SPROTO_RECORD_BODY(ClassName, FullName, FIELDS)                                       \
 public:                                                                                      \
  static constexpr int max_field_count = 0 FIELDS(SPROTO_FIELD_COUNT_);                      \
  static_assert(max_field_count <= 32, "a record keeps at most 32 fields");                   \
  static constexpr uint32_t kAllFields = 0u FIELDS(SPROTO_FIELD_MASK_);                       \
  /* tags 0..n-1: the dense paths apply */                                                    \
  static constexpr bool kContiguous =                                                         \
      kAllFields == (max_field_count == 32 ? ~0u : (1u << max_field_count) - 1u);             \
  ClassName() = default;                                                                      \
  ClassName(const uint8_t* data, size_t size) { decode(data, size); }                        \
  int encode(::sproto::SprotoStream& stream) const override {                                 \
    uint8_t* out = stream.Reserve(EncodedBound());                                            \
    size_t n = size_t(WriteRecord(out) - out);                                                \
    stream.Advance(n);                                                                        \
    return int(n);                                                                            \
  }                                                                                           \
  /* the same as TypeBase's, without the virtual call */                                      \
  bool decode(const uint8_t* data, size_t size, size_t* used = nullptr) {                     \
    ::sproto::Reader r{nullptr, nullptr};                                                     \
    size_t n = 0;                                                                             \
    bool ok = ReadRecord(data, size, n, r);                                                   \
    return Finish(ok, r, used, n);                                                            \
  }                                                                                           \
  bool decode(const std::vector<uint8_t>& bytes) { return decode(bytes.data(), bytes.size()); } \
  void clear() override {                                                                     \
    clear_fields();                                                                           \
    FIELDS(SPROTO_FIELD_CLEAR_)                                                               \
  }                                                                                           \
  const char* TypeName() const override { return FullName; }                                 \
  FIELDS(SPROTO_FIELD_DECL_)                                                                  \
  /* At least the bytes encode writes. Absent fields hold their defaults, so every field is   \
     counted, without a test per field. */                                                    \
  size_t EncodedBound() const {                                                               \
    return 2 + 4 * size_t(max_field_count) FIELDS(SPROTO_FIELD_BOUND_);                       \
  }                                                                                           \
  /* Writes the record at `out`, which has room for EncodedBound(); returns its end. */       \
  SPROTO_ALWAYS_INLINE uint8_t* WriteRecord(uint8_t* out) const {                             \
    if (kContiguous && present_fields() == kAllFields) {                                      \
      ::sproto::detail::Put16(out, uint16_t(max_field_count));                                \
      uint8_t* w = out + 2 + 2 * max_field_count;                                             \
      FIELDS(SPROTO_FIELD_WRITE_DENSE_)                                                       \
      return w;                                                                               \
    }                                                                                         \
    return WriteSparse(out);                                                                  \
  }                                                                                           \
  /* Any set of present fields, with gaps. */                                                 \
  [[gnu::noinline]] uint8_t* WriteSparse(uint8_t* out) const {                                \
    int count = ::sproto::DescriptorCount(present_fields());                                  \
    ::sproto::detail::Put16(out, uint16_t(count));                                            \
    uint8_t* d = out + 2;                                                                     \
    uint8_t* w = d + 2 * count;                                                               \
    [[maybe_unused]] int next = 0;                                                            \
    FIELDS(SPROTO_FIELD_WRITE_)                                                               \
    return w;                                                                                 \
  }                                                                                           \
  /* Replaces the contents with the record in [data, data + size); `used` receives its size. \
     On failure the record is left partly read: the caller empties it. The common case, every \
     field stored in tag order and nothing else, is read here; the rest out of line. */        \
  SPROTO_ALWAYS_INLINE bool ReadRecord(const uint8_t* data, size_t size, size_t& used,        \
                                       ::sproto::Reader& err) {                               \
    if (kContiguous && size >= 2 + 2 * size_t(max_field_count) &&                             \
        ::sproto::detail::Get16(data) == max_field_count &&                                   \
        ::sproto::NoGaps<max_field_count>(data + 2)) {                                        \
      const uint8_t* p = data + 2 + 2 * max_field_count;                                      \
      if (ReadQuick(data + 2, p, data + size, err)) {                                         \
        clear_fields();                                                                       \
        set_fields(kAllFields);                                                               \
        used = size_t(p - data);                                                              \
        return true;                                                                          \
      }                                                                                       \
      if (err.error) return false;                                                            \
    }                                                                                         \
    return ReadGeneral(data, size, used, err);                                                \
  }                                                                                           \
                                                                                              \
 protected:                                                                                   \
  bool DecodeVirtual(const uint8_t* data, size_t size, size_t* used) override {               \
    return decode(data, size, used);                                                          \
  }                                                                                           \
                                                                                              \
 private:                                                                                     \
  /* Any record: gaps, unknown tags, fields beyond the table's. */                            \
  [[gnu::noinline]] bool ReadGeneral(const uint8_t* data, size_t size, size_t& used,          \
                                     ::sproto::Reader& err) {                                 \
    clear_fields();                                                                           \
    if (size < 2) return err.Fail("record shorter than its count");                          \
    const int count = ::sproto::detail::Get16(data);                                          \
    if ((size - 2) / 2 < size_t(count)) return err.Fail("descriptors past the end of the input"); \
    const uint8_t* desc = data + 2;                                                           \
    ::sproto::Reader r{desc + 2 * count, data + size};                                        \
    int i = 0;                                                                                \
    int64_t tag = 0;                                                                          \
    if (kContiguous && count >= max_field_count && ::sproto::NoGaps<max_field_count>(desc)) { \
      if (!ReadDense(desc, r)) return err.Fail(r.error);                                      \
      set_fields(kAllFields);                                                                 \
      i = max_field_count;                                                                    \
      tag = max_field_count;                                                                  \
    }                                                                                         \
    if (i < count) {                                                                          \
      /* a copy goes out of line, so `r` itself can stay in registers */                      \
      ::sproto::Reader rest = r;                                                              \
      if (!ReadRest(desc, count, i, tag, rest)) return err.Fail(rest.error);                  \
      r = rest;                                                                               \
    }                                                                                         \
    if (present_fields() != kAllFields) {                                                     \
      FIELDS(SPROTO_FIELD_RESET_ABSENT_)                                                      \
    }                                                                                         \
    used = size_t(r.data - data);                                                             \
    return true;                                                                              \
  }                                                                                           \
  /* Descriptor i is field i, each in its usual form. */                                      \
  SPROTO_ALWAYS_INLINE bool ReadQuick(const uint8_t* desc, const uint8_t*& p,                 \
                                      const uint8_t* end, ::sproto::Reader& err) {            \
    FIELDS(SPROTO_FIELD_QUICK_)                                                               \
    return true;                                                                              \
  }                                                                                           \
  /* Descriptor i is field i. */                                                              \
  SPROTO_ALWAYS_INLINE bool ReadDense(const uint8_t* desc, ::sproto::Reader& r) {            \
    FIELDS(SPROTO_FIELD_READ_DENSE_)                                                          \
    return true;                                                                              \
  }                                                                                           \
  /* The descriptors from index i on, with gaps and unknown tags. */                          \
  bool ReadRest(const uint8_t* desc, int count, int i, int64_t tag, ::sproto::Reader& r) {    \
    for (; i < count; ++i) {                                                                  \
      uint16_t d = ::sproto::detail::Get16(desc + 2 * i);                                     \
      if (d & 1) {                                                                            \
        tag += (d + 1) / 2;                                                                   \
        continue;                                                                             \
      }                                                                                       \
      switch (tag++) {                                                                        \
        FIELDS(SPROTO_FIELD_READ_)                                                            \
        default:                                                                              \
          if (!::sproto::SkipField(r, d)) return false;                                       \
          break;                                                                              \
      }                                                                                       \
    }                                                                                         \
    return true;                                                                              \
  }                                                                                           \
                                                                                              \
 public:

#define SPROTO_RECORD(ClassName, FullName, FIELDS)   \
  class ClassName final : public ::sproto::TypeBase { \
    SPROTO_RECORD_BODY(ClassName, FullName, FIELDS) \
  };
