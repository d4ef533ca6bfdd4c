#pragma once
// A growable byte buffer with a write/read position, reused across messages.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__GNUC__) || defined(__clang__)
#define SPROTO_ALWAYS_INLINE [[gnu::always_inline]] inline
#else
#define SPROTO_ALWAYS_INLINE inline
#endif

namespace sproto {

class SprotoStream {
 public:
  explicit SprotoStream(size_t capacity = 256) { buf_.resize(capacity); }

  size_t Position() const { return pos_; }
  // Bytes written so far (the high-water mark), independent of the position.
  size_t Length() const { return len_; }
  size_t Capacity() const { return buf_.size(); }
  uint8_t* Data() { return buf_.data(); }
  const uint8_t* Data() const { return buf_.data(); }

  void Seek(size_t pos) {
    Ensure(pos);
    pos_ = pos;
    if (len_ < pos_) len_ = pos_;
  }
  void Clear() { pos_ = len_ = 0; }

  // Makes room for n bytes at the position and advances over them; returns where they start.
  SPROTO_ALWAYS_INLINE uint8_t* Take(size_t n) {
    Ensure(pos_ + n);
    uint8_t* p = buf_.data() + pos_;
    pos_ += n;
    if (len_ < pos_) len_ = pos_;
    return p;
  }
  // Room for n bytes at the position, which stays; Advance then moves over the bytes written.
  SPROTO_ALWAYS_INLINE uint8_t* Reserve(size_t n) {
    Ensure(pos_ + n);
    return buf_.data() + pos_;
  }
  SPROTO_ALWAYS_INLINE void Advance(size_t n) {
    pos_ += n;
    if (len_ < pos_) len_ = pos_;
  }
  SPROTO_ALWAYS_INLINE void Write(const void* data, size_t n) {
    if (n == 0) return;
    std::memcpy(Take(n), data, n);
  }
  void WriteByte(uint8_t b) { *Take(1) = b; }
  void WriteUInt16(uint16_t v) {
    uint8_t* p = Take(2);
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
  }
  SPROTO_ALWAYS_INLINE void WriteUInt32(uint32_t v) { PutUInt32(Take(4), v); }
  void WriteUInt64(uint64_t v) {
    uint8_t* p = Take(8);
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
  }
  // Overwrites 4 bytes written earlier (length prefixes).
  void PatchUInt32(size_t at, uint32_t v) { PutUInt32(buf_.data() + at, v); }

 private:
  static void PutUInt32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
  }
  SPROTO_ALWAYS_INLINE void Ensure(size_t n) {
    if (n > buf_.size()) Grow(n);
  }
  void Grow(size_t n) {
    size_t cap = buf_.size() < 64 ? 64 : buf_.size();
    while (cap < n) cap *= 2;
    buf_.resize(cap);
  }

  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t len_ = 0;
};

}  // namespace sproto
