#pragma once
// Compact binary encoding of the room protocol. Integers are LEB128 varints (signed ones
// zig-zagged), floats little-endian IEEE, strings a varint length and UTF-8 bytes, a value a tag
// byte and its payload. A frame (one transport packet) is a run of messages, each a kind byte,
// a varint body length and the body, so a message that fails to decode is skipped on its own.
// Readers never read past their buffer: every failure sets a sticky flag and yields neutral values.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/math/quaternion.h"
#include "engine/math/vector.h"
#include "engine/net/room_value.h"

namespace engine::room {

struct CodecLimits {
  size_t maxString = 64 * 1024;   // bytes of one string
  size_t maxValues = 1024;        // values of one list (arguments, data, stream)
  size_t maxArray = 64 * 1024;    // elements of one array value
};

// The codec's byte forms over raw storage, for whoever puts a message's header together in place
// (the server's relay): each returns the bytes it wrote. The writer appends the same forms a byte
// at a time, which its vector takes without a call; it shares the zigzag and the length.
inline uint64_t ZigZag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
inline size_t PutVarU(uint8_t* out, uint64_t v) {
  size_t k = 0;
  for (; v >= 0x80; v >>= 7) out[k++] = static_cast<uint8_t>(v | 0x80);
  out[k++] = static_cast<uint8_t>(v);
  return k;
}
inline size_t PutF64(uint8_t* out, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
  return 8;
}
// A message's body length in the writers' own form: four varint bytes, whatever the length.
constexpr size_t kMessageLengthBytes = 4;
inline void PutMessageLength(uint8_t* out, size_t len) {
  out[0] = static_cast<uint8_t>(0x80 | (len & 0x7f));
  out[1] = static_cast<uint8_t>(0x80 | ((len >> 7) & 0x7f));
  out[2] = static_cast<uint8_t>(0x80 | ((len >> 14) & 0x7f));
  out[3] = static_cast<uint8_t>((len >> 21) & 0x7f);
}

class ByteWriter {
 public:
  std::vector<uint8_t>& bytes() { return buf_; }
  const std::vector<uint8_t>& bytes() const { return buf_; }
  size_t size() const { return buf_.size(); }
  bool empty() const { return buf_.empty(); }
  void clear() { buf_.clear(); }
  std::vector<uint8_t> take() {
    std::vector<uint8_t> out;
    out.swap(buf_);
    return out;
  }

  void U8(uint8_t v) { buf_.push_back(v); }
  void VarU(uint64_t v) {
    while (v >= 0x80) {
      buf_.push_back(static_cast<uint8_t>(v | 0x80));
      v >>= 7;
    }
    buf_.push_back(static_cast<uint8_t>(v));
  }
  void VarI(int64_t v) { VarU(ZigZag(v)); }
  void F32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    for (int i = 0; i < 4; ++i) buf_.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  void F64(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) buf_.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  void Str(std::string_view s) {
    VarU(s.size());
    buf_.insert(buf_.end(), s.begin(), s.end());
  }
  void Raw(const uint8_t* p, size_t n) { buf_.insert(buf_.end(), p, p + n); }
  void V2(Vector2 v) {
    F32(v.x);
    F32(v.y);
  }
  void V3(Vector3 v) {
    F32(v.x);
    F32(v.y);
    F32(v.z);
  }
  void Quat(Quaternion q) {
    F32(q.x);
    F32(q.y);
    F32(q.z);
    F32(q.w);
  }
  void Val(const Value& v);
  void Values(const std::vector<Value>& vs);

  // A message: kind, length, body. Begin returns a mark for End, which patches the length.
  size_t BeginMessage(uint8_t kind);
  void EndMessage(size_t mark);

 private:
  std::vector<uint8_t> buf_;
};

class ByteReader {
 public:
  ByteReader(const uint8_t* p, size_t n, const CodecLimits* limits = nullptr)
      : p_(p), n_(n), limits_(limits ? *limits : CodecLimits{}) {}
  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ >= n_; }
  size_t remaining() const { return ok_ ? n_ - pos_ : 0; }
  size_t position() const { return pos_; }
  const uint8_t* cursor() const { return p_ + pos_; }
  // Why decoding stopped (for logs); empty while ok.
  const char* error() const { return error_; }
  void Fail(const char* why) {
    if (ok_) error_ = why;
    ok_ = false;
  }

  void Skip(size_t k) {
    if (Need(k)) pos_ += k;
  }
  // The reads of every relayed message's header, inline; the rest of the codec is out of line.
  uint8_t U8() {
    if (!Need(1)) return 0;
    return p_[pos_++];
  }
  // One byte (counts, lengths, sequence numbers) inline; longer ones out of line.
  uint64_t VarU() {
    if (ok_ && pos_ < n_ && !(p_[pos_] & 0x80)) return p_[pos_++];
    return VarULong();
  }
  int64_t VarI() {
    uint64_t u = VarU();
    return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
  }
  // A varint that must fit an int32 (view ids, player numbers). One and two bytes (players,
  // view ids below 8192) skip the general loop; both always fit.
  int32_t Int32() {
    if (ok_ && pos_ < n_) {
      const uint8_t b0 = p_[pos_];
      uint32_t u;
      if (!(b0 & 0x80)) {
        u = b0;
        pos_ += 1;
      } else if (n_ - pos_ >= 2 && !(p_[pos_ + 1] & 0x80)) {
        u = (b0 & 0x7fu) | static_cast<uint32_t>(p_[pos_ + 1]) << 7;
        pos_ += 2;
      } else {
        return Int32Long();
      }
      return static_cast<int32_t>(u >> 1) ^ -static_cast<int32_t>(u & 1);
    }
    return Int32Long();
  }
  float F32();
  double F64() {
    if constexpr (std::endian::native == std::endian::little) {
      if (!Need(8)) return 0;
      double d;
      std::memcpy(&d, p_ + pos_, 8);
      pos_ += 8;
      return d;
    } else {
      return F64Portable();
    }
  }
  std::string Str();
  // The same into a string kept by the caller (its storage reused).
  void Str(std::string& out);
  // The same as a view of the reader's buffer (valid while the buffer lives).
  std::string_view StrView();
  Vector2 V2() {
    float x = F32();
    return {x, F32()};
  }
  Vector3 V3() {
    float x = F32();
    float y = F32();
    return {x, y, F32()};
  }
  Quaternion Quat() {
    float x = F32(), y = F32(), z = F32();
    return {x, y, z, F32()};
  }
  Value Val();
  // The same into a value kept by the caller: one already holding the type keeps its storage.
  void Val(Value& out);
  std::vector<Value> Values();
  // The same into a list kept by the caller (its storage reused).
  void Values(std::vector<Value>& out);
  // Checks a value list without building it (the server validates what it relays).
  void SkipValues();

 private:
  bool Need(size_t k) {
    if (!ok_ || n_ - pos_ < k) {
      Fail("truncated");
      return false;
    }
    return true;
  }
  // An element count, checked against the limit and against what the buffer can still hold.
  size_t Count(size_t minElementBytes, size_t max) {
    uint64_t n = VarU();
    if (!ok_) return 0;
    if (n > max) {
      Fail("too many elements");
      return 0;
    }
    if (minElementBytes && n > (n_ - pos_) / minElementBytes) {
      Fail("truncated");
      return 0;
    }
    return static_cast<size_t>(n);
  }
  uint64_t VarULong();
  void SkipVal();
  int32_t Int32Long();
  double F64Portable();

  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
  const char* error_ = "";
  CodecLimits limits_;
};

// Walks the messages of a frame. Next gives false at the end or when the framing itself is
// broken (a length beyond the frame): the rest of the frame is then unusable.
class FrameReader {
 public:
  FrameReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  // The writers' own form (BeginMessage: the kind and a length of four varint bytes) inline, as
  // every message of a frame takes it; any other length is read out of line.
  bool Next(uint8_t& kind, const uint8_t*& body, size_t& length) {
    if (broken_ || pos_ >= n_) return false;
    const size_t left = n_ - pos_;
    const uint8_t* q = p_ + pos_;
    if (left >= 5 && (q[1] & q[2] & q[3] & 0x80) && !(q[4] & 0x80)) {
      const size_t len = (q[1] & 0x7fu) | (q[2] & 0x7fu) << 7 | (q[3] & 0x7fu) << 14 | static_cast<size_t>(q[4]) << 21;
      if (len > left - 5) {
        broken_ = true;
        return false;
      }
      kind = q[0];
      body = q + 5;
      length = len;
      pos_ += 5 + len;
      return true;
    }
    return NextOther(kind, body, length);
  }
  bool broken() const { return broken_; }

 private:
  bool NextOther(uint8_t& kind, const uint8_t*& body, size_t& length);

  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool broken_ = false;
};

// Encoded size of a value list (used to check limits before sending).
size_t EncodedSize(const std::vector<Value>& vs);

}  // namespace engine::room
