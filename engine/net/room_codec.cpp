/*
 * Writes typed room values as tagged bytes, reads them back, and can check a list without building
 * it. Val on the writer, Val on the reader and SkipVal walk the same byte layout, so a change to
 * one type's form has to be made in all three and in the quick paths QuickVal and QuickSkip. The
 * reader's shared state is a position and a failure flag: the quick paths decline without moving
 * the position, and the full paths then decode or record the error. Callers read first and must
 * check ok() before using the results. On the writing side, a body goes between BeginMessage and
 * EndMessage, and FrameReader later finds it by its length.
 */
#include "engine/net/room_codec.h"

#include <bit>

namespace engine::room {

// The switch has no default, so a compiler can warn when a new enumerator lacks a name. Count and
// tags outside the enum end up as "?".
const char* TypeName(ValueType t) {
  switch (t) {
    case ValueType::Null: return "null";
    case ValueType::Bool: return "bool";
    case ValueType::Byte: return "byte";
    case ValueType::Short: return "short";
    case ValueType::Int: return "int";
    case ValueType::Float: return "float";
    case ValueType::Double: return "double";
    case ValueType::String: return "string";
    case ValueType::Vector2: return "Vector2";
    case ValueType::Vector3: return "Vector3";
    case ValueType::BoolArray: return "bool[]";
    case ValueType::ByteArray: return "byte[]";
    case ValueType::IntArray: return "int[]";
    case ValueType::FloatArray: return "float[]";
    case ValueType::DoubleArray: return "double[]";
    case ValueType::StringArray: return "string[]";
    case ValueType::Vector2Array: return "Vector2[]";
    case ValueType::Vector3Array: return "Vector3[]";
    case ValueType::Count: break;
  }
  return "?";
}

// An Int and a String give "(int, string)"; an empty list gives "()".
std::string SignatureText(const std::vector<ValueType>& types) {
  std::string s = "(";
  for (size_t i = 0; i < types.size(); ++i) {
    if (i) s += ", ";
    s += TypeName(types[i]);
  }
  return s + ")";
}

// Reduces the values to their types and hands over to the overload above, so a call's arguments
// and a declared signature print in the same form and can be compared by eye.
std::string SignatureText(const std::vector<Value>& values) {
  std::vector<ValueType> t;
  t.reserve(values.size());
  for (auto& v : values) t.push_back(TypeOf(v));
  return SignatureText(t);
}

// ---- writer ----

void ByteWriter::Val(const Value& v) {
  // The tag is the variant's alternative index, while the reader casts it to ValueType. The
  // alternatives of Value must therefore stay in the order of the enumerators, or values decode as
  // the wrong type.
  U8(static_cast<uint8_t>(v.index()));
  std::visit(
      [this](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // A null is its tag alone; the empty branch is deliberate.
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, bool>) {
          U8(x ? 1 : 0);
        } else if constexpr (std::is_same_v<T, uint8_t>) {
          U8(x);
        } else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, int32_t>) {
          // Both widths share one zigzag varint form and only the tag tells them apart. For
          // example 300 becomes 600, written as D8 04, and -3 becomes 5, a single byte.
          VarI(x);
        } else if constexpr (std::is_same_v<T, float>) {
          F32(x);
        } else if constexpr (std::is_same_v<T, double>) {
          F64(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          Str(x);
        } else if constexpr (std::is_same_v<T, Vector2>) {
          V2(x);
        } else if constexpr (std::is_same_v<T, Vector3>) {
          V3(x);
        } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
          // Bools take one whole byte each, not one bit, which is why the reader counts at least
          // one byte per element.
          VarU(x.size());
          for (bool b : x) U8(b ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
          VarU(x.size());
          Raw(x.data(), x.size());
        } else if constexpr (std::is_same_v<T, std::vector<int32_t>>) {
          VarU(x.size());
          for (int32_t i : x) VarI(i);
        } else if constexpr (std::is_same_v<T, std::vector<float>>) {
          VarU(x.size());
          for (float f : x) F32(f);
        } else if constexpr (std::is_same_v<T, std::vector<double>>) {
          VarU(x.size());
          for (double d : x) F64(d);
        } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
          VarU(x.size());
          for (auto& s : x) Str(s);
        } else if constexpr (std::is_same_v<T, std::vector<Vector2>>) {
          VarU(x.size());
          for (auto& p : x) V2(p);
        } else if constexpr (std::is_same_v<T, std::vector<Vector3>>) {
          VarU(x.size());
          for (auto& p : x) V3(p);
        }
      },
      v);
}

// Only the number of values is written, not their size in bytes, so a reader can pass over a list
// only by walking each value.
void ByteWriter::Values(const std::vector<Value>& vs) {
  VarU(vs.size());
  for (auto& v : vs) Val(v);
}

// The length is written as a fixed 4-byte varint so the body can be written in place.
size_t ByteWriter::BeginMessage(uint8_t kind) {
  U8(kind);
  // The mark is an offset and not a pointer, since appending the body may reallocate the buffer.
  size_t mark = buf_.size();
  // Four groups of seven bits hold at most 268435455, so a body must not be longer than that.
  // Until it is patched, the placeholder reads as length 0.
  buf_.insert(buf_.end(), {0x80, 0x80, 0x80, 0x00});
  return mark;
}

// The mark must come from BeginMessage on this writer, with the buffer not cleared or taken since.
// With the kind at offset 0 the mark is 1; after a 10-byte body the size is 15, and 15 - 1 - 4 =
// 10 is stored as 8A 80 80 00.
void ByteWriter::EndMessage(size_t mark) {
  PutMessageLength(buf_.data() + mark, buf_.size() - mark - kMessageLengthBytes);
}

// Really encodes the list into a temporary writer, so it costs as much as writing it. The count is
// included: an empty list measures 1.
size_t EncodedSize(const std::vector<Value>& vs) {
  ByteWriter w;
  w.Values(vs);
  return w.size();
}

// ---- reader ----

uint64_t ByteReader::VarULong() {
  // With the longest varint's ten bytes all there (a message's fixed four-byte length mostly is
  // followed by its body), no byte needs a check of its own.
  if (ok_ && n_ - pos_ >= 10) {
    // pos_ does not pass n_, so the subtraction in the test above cannot wrap and q[0] to q[9] lie
    // inside the buffer.
    const uint8_t* q = p_ + pos_;
    uint64_t v = 0;
    for (int i = 0; i < 10; ++i) {
      const uint8_t b = q[i];
      v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) {
        pos_ += static_cast<size_t>(i) + 1;
        return v;
      }
    }
    // Ten bytes with the continuation bit still set are consumed before failing, which leaves the
    // position where the checked loop below would.
    pos_ += 10;
    Fail("bad varint");
    return 0;
  }
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    // Need has already recorded "truncated", so there is nothing more to report here.
    if (!Need(1)) return 0;
    uint8_t b = p_[pos_++];
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
  Fail("bad varint");
  return 0;
}

int32_t ByteReader::Int32Long() {
  // On a failed read this is 0, which passes the range test; the failure stays in the flag. The
  // check is done in 64 bits because an int32 can take five bytes, and five bytes can hold more
  // than an int32.
  int64_t v = VarI();
  if (v < INT32_MIN || v > INT32_MAX) {
    Fail("integer out of range");
    return 0;
  }
  return static_cast<int32_t>(v);
}

namespace {
// Little-endian on the wire; one load where the machine is too.
template <class U>
U LoadLE(const uint8_t* p) {
  U u = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // A copy rather than a pointer cast, as wire data has no alignment.
    std::memcpy(&u, p, sizeof(U));
  } else {
    // Puts the lowest byte first whatever the machine's order: 00 00 80 3F gives 0x3F800000, which
    // is 1.0f.
    for (size_t i = 0; i < sizeof(U); ++i) u |= static_cast<U>(p[i]) << (8 * i);
  }
  return u;
}

// Does no bounds check; callers make sure four bytes are there. The bits are copied, not
// converted.
float LoadF32(const uint8_t* p) {
  const uint32_t u = LoadLE<uint32_t>(p);
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

double LoadF64(const uint8_t* p) {
  const uint64_t u = LoadLE<uint64_t>(p);
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}

}  // namespace

float ByteReader::F32() {
  // A failed check leaves the position where it was.
  if (!Need(4)) return 0;
  const float f = LoadF32(p_ + pos_);
  pos_ += 4;
  return f;
}

double ByteReader::F64Portable() {
  if (!Need(8)) return 0;
  const double d = LoadF64(p_ + pos_);
  pos_ += 8;
  return d;
}

std::string ByteReader::Str() {
  std::string s;
  Str(s);
  return s;
}

// A failed read gives an empty view, so the string is emptied and does not keep its old text.
void ByteReader::Str(std::string& out) { out.assign(StrView()); }

// Copies nothing: the result points into the buffer and has no terminating zero.
std::string_view ByteReader::StrView() {
  uint64_t len = VarU();
  if (!ok_) return {};
  // Compared while still 64 bits wide, so a huge length cannot shrink into an acceptable one when
  // cast to size_t.
  if (len > limits_.maxString) {
    Fail("string too long");
    return {};
  }
  if (!Need(static_cast<size_t>(len))) return {};
  std::string_view s(reinterpret_cast<const char*>(p_ + pos_), static_cast<size_t>(len));
  pos_ += static_cast<size_t>(len);
  return s;
}

namespace {
// The value's alternative T, kept when it already holds one (with its storage).
template <class T>
T& Holding(Value& v) {
  if (auto* p = std::get_if<T>(&v)) return *p;
  // Replaces whatever other type was held with an empty T, freeing the old storage.
  return v.emplace<T>();
}
}  // namespace

Value ByteReader::Val() {
  Value v;
  Val(v);
  return v;
}

namespace {
// The value's alternative T set to x, as `v = x` does, without the converting assignment's walk.
template <class T>
void Put(Value& v, T x) {
  // T is deduced from the argument, so callers must pass exactly the alternative's type. An int
  // passed for a short would store an Int.
  Holding<T>(v) = x;
}

// Streams and calls are mostly fixed-size scalars and one-byte varints: those whose bytes are
// all there decode here in one step; anything else (and every failure) takes the full path,
// which then sees the untouched position. Gives whether it decoded the value.
[[gnu::always_inline]] inline bool QuickVal(const uint8_t* p, size_t& pos, size_t n, Value& out) {
  if (pos >= n) return false;
  const uint8_t* q = p + pos + 1;
  const size_t left = n - pos - 1;
  switch (static_cast<ValueType>(p[pos])) {
    case ValueType::Null: Put(out, std::monostate{}); pos += 1; return true;
    case ValueType::Bool:
      // A byte other than 0 or 1 is declined here so that the full path can report "bad bool".
      if (left < 1 || q[0] > 1) return false;
      Put(out, q[0] == 1);
      pos += 2;
      return true;
    case ValueType::Byte:
      if (left < 1) return false;
      Put(out, q[0]);
      pos += 2;
      return true;
    case ValueType::Short:
    case ValueType::Int: {
      // A one- or two-byte zigzag varint: -8192..8191, in range of both (facings and counts
      // mostly take two).
      if (left < 1) return false;
      uint32_t u;
      // Bytes to advance, tag included.
      size_t k;
      if (!(q[0] & 0x80)) {
        u = q[0];
        k = 2;
      } else if (left >= 2 && !(q[1] & 0x80)) {
        // The first byte carries the low seven bits: D8 04 gives 0x58 | 4 << 7 = 600.
        u = (q[0] & 0x7fu) | static_cast<uint32_t>(q[1]) << 7;
        k = 3;
      } else {
        return false;
      }
      // Undoes the zigzag: 600 gives 300, 5 gives 2 ^ -1 = -3, and the largest two-byte value
      // 16383 gives -8192.
      const int32_t v = static_cast<int32_t>(u >> 1) ^ -static_cast<int32_t>(u & 1);
      if (p[pos] == static_cast<uint8_t>(ValueType::Short)) Put(out, static_cast<int16_t>(v));
      else Put(out, v);
      pos += k;
      return true;
    }
    case ValueType::Float:
      if (left < 4) return false;
      Put(out, LoadF32(q));
      pos += 5;
      return true;
    case ValueType::Double:
      if (left < 8) return false;
      Put(out, LoadF64(q));
      pos += 9;
      return true;
    case ValueType::Vector2:
      if (left < 8) return false;
      Put(out, Vector2{LoadF32(q), LoadF32(q + 4)});
      pos += 9;
      return true;
    case ValueType::Vector3:
      if (left < 12) return false;
      Put(out, Vector3{LoadF32(q), LoadF32(q + 4), LoadF32(q + 8)});
      pos += 13;
      return true;
    // Strings, arrays and unknown tags go to the full path, which knows the limits and can fail.
    default: return false;
  }
}
}  // namespace

void ByteReader::Val(Value& out) {
  // QuickVal does not look at the failure flag, so it is tested first; otherwise a failed reader
  // would go on decoding.
  if (ok_ && QuickVal(p_, pos_, n_, out)) return;
  uint8_t tag = U8();
  if (!ok_) {
    out = std::monostate{};
    return;
  }
  switch (static_cast<ValueType>(tag)) {
    case ValueType::Null: out = std::monostate{}; return;
    case ValueType::Bool: {
      uint8_t b = U8();
      // Fail only records the error; the assignment still runs and stores false.
      if (b > 1) Fail("bad bool");
      out = b == 1;
      return;
    }
    case ValueType::Byte: out = U8(); return;
    case ValueType::Short: {
      int64_t v = VarI();
      // An out-of-range number is still narrowed and stored below, so the result means nothing
      // unless ok() holds.
      if (v < INT16_MIN || v > INT16_MAX) Fail("short out of range");
      out = static_cast<int16_t>(v);
      return;
    }
    case ValueType::Int: out = Int32(); return;
    case ValueType::Float: out = F32(); return;
    case ValueType::Double: out = F64(); return;
    case ValueType::String: Str(Holding<std::string>(out)); return;
    case ValueType::Vector2: out = V2(); return;
    case ValueType::Vector3: out = V3(); return;
    case ValueType::BoolArray: {
      auto& v = Holding<std::vector<bool>>(out);
      // Count gives 0 on failure, so the array ends up empty in that case.
      size_t n = Count(1, limits_.maxArray);
      v.assign(n, false);
      for (size_t i = 0; i < n && ok_; ++i) {
        uint8_t b = U8();
        if (b > 1) Fail("bad bool");
        v[i] = b == 1;
      }
      return;
    }
    case ValueType::ByteArray: {
      auto& v = Holding<std::vector<uint8_t>>(out);
      size_t n = Count(1, limits_.maxArray);
      v.clear();
      if (ok_) {
        // Count has already shown that n bytes remain, so the copy needs no check of its own.
        v.assign(p_ + pos_, p_ + pos_ + n);
        pos_ += n;
      }
      return;
    }
    case ValueType::IntArray: {
      auto& v = Holding<std::vector<int32_t>>(out);
      size_t n = Count(1, limits_.maxArray);
      v.clear();
      // Count comes before reserve, so a false count cannot claim more elements than the remaining
      // bytes could encode.
      v.reserve(n);
      for (size_t i = 0; i < n && ok_; ++i) v.push_back(Int32());
      return;
    }
    case ValueType::FloatArray: {
      auto& v = Holding<std::vector<float>>(out);
      // The minimum of four bytes per element refuses impossible counts early: with 10 bytes left,
      // 10 / 4 = 2, so a count of 3 fails as truncated.
      size_t n = Count(4, limits_.maxArray);
      v.clear();
      v.reserve(n);
      for (size_t i = 0; i < n && ok_; ++i) v.push_back(F32());
      return;
    }
    case ValueType::DoubleArray: {
      auto& v = Holding<std::vector<double>>(out);
      size_t n = Count(8, limits_.maxArray);
      v.clear();
      v.reserve(n);
      for (size_t i = 0; i < n && ok_; ++i) v.push_back(F64());
      return;
    }
    case ValueType::StringArray: {
      auto& v = Holding<std::vector<std::string>>(out);
      size_t n = Count(1, limits_.maxArray);
      // Strings kept from an earlier list keep their storage.
      v.resize(n);
      // If a string fails the loop stops, and later slots may still hold text from an earlier
      // list.
      for (size_t i = 0; i < n && ok_; ++i) Str(v[i]);
      return;
    }
    case ValueType::Vector2Array: {
      auto& v = Holding<std::vector<Vector2>>(out);
      size_t n = Count(8, limits_.maxArray);
      v.clear();
      v.reserve(n);
      for (size_t i = 0; i < n && ok_; ++i) v.push_back(V2());
      return;
    }
    case ValueType::Vector3Array: {
      auto& v = Holding<std::vector<Vector3>>(out);
      size_t n = Count(12, limits_.maxArray);
      v.clear();
      v.reserve(n);
      for (size_t i = 0; i < n && ok_; ++i) v.push_back(V3());
      return;
    }
    case ValueType::Count: break;
  }
  // The payload size of an unknown tag cannot be known, so the values after it cannot be found
  // either and the reader has to fail.
  Fail("unknown value type");
  out = std::monostate{};
}

std::vector<Value> ByteReader::Values() {
  std::vector<Value> out;
  Values(out);
  return out;
}

void ByteReader::Values(std::vector<Value>& out) {
  // Each value takes at least its tag byte, hence the minimum of 1. A reader that has already
  // failed gets 0, so the loop, whose quick path ignores the flag, does not run.
  size_t n = Count(1, limits_.maxValues);
  // Values kept from an earlier list of the same types keep their storage.
  out.resize(n);
  // The position in a local: the values' stores cannot move it, so it stays in a register.
  Value* v = out.data();
  const uint8_t* const p = p_;
  const size_t end = n_;
  size_t pos = pos_;
  for (size_t i = 0; i < n; ++i) {
    if (QuickVal(p, pos, end, v[i])) continue;
    // Val works on the member position, so the local is stored before the call and reloaded after
    // it. Leaving out either step would decode the same bytes twice or from the wrong place.
    pos_ = pos;
    Val(v[i]);
    pos = pos_;
    if (!ok_) break;
  }
  pos_ = pos;
  // A list is delivered whole or not at all; the values decoded before the failure are dropped
  // too.
  if (!ok_) out.clear();
}

// Must accept and refuse the same bytes as Val, with the same limits, or a list that passes
// SkipValues could fail when it is decoded.
void ByteReader::SkipVal() {
  uint8_t tag = U8();
  if (!ok_) return;
  auto skip = [this](size_t k) {
    if (Need(k)) pos_ += k;
  };
  switch (static_cast<ValueType>(tag)) {
    case ValueType::Null: return;
    case ValueType::Bool:
      if (U8() > 1) Fail("bad bool");
      return;
    case ValueType::Byte: skip(1); return;
    case ValueType::Short: {
      int64_t v = VarI();
      if (v < INT16_MIN || v > INT16_MAX) Fail("short out of range");
      return;
    }
    case ValueType::Int: Int32(); return;
    case ValueType::Float: skip(4); return;
    case ValueType::Double: skip(8); return;
    case ValueType::String: {
      uint64_t len = VarU();
      if (ok_ && len > limits_.maxString) Fail("string too long");
      if (ok_) skip(static_cast<size_t>(len));
      return;
    }
    case ValueType::Vector2: skip(8); return;
    case ValueType::Vector3: skip(12); return;
    case ValueType::BoolArray: {
      size_t n = Count(1, limits_.maxArray);
      // Walked one by one since each byte must be 0 or 1; float arrays can be jumped over because
      // any bit pattern is a float.
      for (size_t i = 0; i < n && ok_; ++i)
        if (U8() > 1) Fail("bad bool");
      return;
    }
    case ValueType::ByteArray: skip(Count(1, limits_.maxArray)); return;
    case ValueType::IntArray: {
      // Varints differ in length, so the end of the array is known only after reading each
      // element.
      size_t n = Count(1, limits_.maxArray);
      for (size_t i = 0; i < n && ok_; ++i) Int32();
      return;
    }
    // The product cannot overflow, as Count limits the elements to the remaining bytes divided by
    // four. On failure this is skip(0), which moves nothing.
    case ValueType::FloatArray: skip(Count(4, limits_.maxArray) * 4); return;
    case ValueType::DoubleArray: skip(Count(8, limits_.maxArray) * 8); return;
    case ValueType::StringArray: {
      size_t n = Count(1, limits_.maxArray);
      for (size_t i = 0; i < n && ok_; ++i) {
        uint64_t len = VarU();
        if (ok_ && len > limits_.maxString) Fail("string too long");
        if (ok_) skip(static_cast<size_t>(len));
      }
      return;
    }
    case ValueType::Vector2Array: skip(Count(8, limits_.maxArray) * 8); return;
    case ValueType::Vector3Array: skip(Count(12, limits_.maxArray) * 12); return;
    case ValueType::Count: break;
  }
  Fail("unknown value type");
}

namespace {
// QuickVal's checks without the value: the server validates every value it relays.
[[gnu::always_inline]] inline bool QuickSkip(const uint8_t* p, size_t& pos, size_t n) {
  if (pos >= n) return false;
  const uint8_t* q = p + pos + 1;
  const size_t left = n - pos - 1;
  // Size of the whole value with its tag; cases that only set it rely on the single bounds check
  // after the switch.
  size_t k;
  switch (static_cast<ValueType>(p[pos])) {
    case ValueType::Null: k = 1; break;
    case ValueType::Bool:
      if (left < 1 || q[0] > 1) return false;
      k = 2;
      break;
    case ValueType::Byte: k = 2; break;
    case ValueType::Short:
    case ValueType::Int:
      if (left >= 1 && !(q[0] & 0x80)) k = 2;
      else if (left >= 2 && !(q[1] & 0x80)) k = 3;
      else return false;
      break;
    case ValueType::Float: k = 5; break;
    case ValueType::Double:
    case ValueType::Vector2: k = 9; break;
    case ValueType::Vector3: k = 13; break;
    default: return false;
  }
  // k is at least 1, so k - 1 is the payload size: a Vector3 has k = 13 and needs 12 bytes after
  // the tag.
  if (k - 1 > left) return false;
  pos += k;
  return true;
}
}  // namespace

void ByteReader::SkipValues() {
  size_t n = Count(1, limits_.maxValues);
  size_t pos = pos_;
  for (size_t i = 0; i < n; ++i) {
    if (QuickSkip(p_, pos, n_)) continue;
    // The same handover as in Values: the member position is set for SkipVal and read back
    // afterwards.
    pos_ = pos;
    SkipVal();
    pos = pos_;
    if (!ok_) break;
  }
  pos_ = pos;
}

bool FrameReader::NextOther(uint8_t& kind, const uint8_t*& body, size_t& length) {
  // A temporary reader over the rest of the frame, so a header that fails sets this reader's flag
  // and leaves pos_ alone.
  ByteReader r(p_ + pos_, n_ - pos_);
  kind = r.U8();
  const uint64_t len = r.VarU();
  if (!r.ok() || len > r.remaining()) {
    // Stays set, so later calls to Next return false at once. The kind may already have been
    // written, so outputs count only when the result is true.
    broken_ = true;
    return false;
  }
  // Points into the frame's buffer and is valid only as long as that is.
  body = r.cursor();
  length = static_cast<size_t>(len);
  // The reader's position covers the kind and the length bytes. For 07 02 AA BB it is 2, and with
  // a length of 2 the frame advances by 4. The body is not looked at, so a bad one does not
  // disturb the next message.
  pos_ += r.position() + length;
  return true;
}

}  // namespace engine::room
