// The room protocol's value encoding: every type round-trips; every cut of a valid encoding and
// hostile counts fail cleanly instead of reading past the buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/net/room_codec.h"

namespace engine::room {
namespace {

std::vector<Value> Sample() {
  return {Value(), Value(false), Value(uint8_t{255}), Value(int16_t{-32768}), Value(std::numeric_limits<int32_t>::min()),
          Value(-0.0f), Value(1e300), Value(std::string("日本")), Value(Vector2(-1, 1)), Value(Vector3(1, 2, 3)),
          Value(std::vector<bool>{true}), Value(std::vector<uint8_t>{}), Value(std::vector<int32_t>{1, -1}),
          Value(std::vector<float>{std::numeric_limits<float>::infinity()}), Value(std::vector<double>{0.25}),
          Value(std::vector<std::string>{"", "x"}), Value(std::vector<Vector2>{{0, 0}}),
          Value(std::vector<Vector3>{{0, 0, 1}})};
}

TEST(RoomCodec, ValuesRoundTripAndSkip) {
  ByteWriter w;
  w.Values(Sample());
  w.VarI(-5);
  ByteReader r(w.bytes().data(), w.size());
  EXPECT_EQ(r.Values(), Sample());
  EXPECT_EQ(r.VarI(), -5);
  EXPECT_TRUE(r.ok());
  EXPECT_TRUE(r.atEnd());
  ByteReader s(w.bytes().data(), w.size());
  s.SkipValues();
  EXPECT_EQ(s.VarI(), -5);
  EXPECT_TRUE(s.ok());
}

// Decoding into a list kept from earlier messages (as the client does) gives what a fresh decode
// gives, whatever the list held before: other types, longer strings and arrays, more values.
TEST(RoomCodec, ValuesDecodedIntoAKeptListEqualAFreshDecode) {
  std::vector<Value> sample = Sample();
  std::vector<Value> reversed(sample.rbegin(), sample.rend());
  std::vector<Value> longer = {Value(std::string(100, 'x')), Value(std::vector<std::string>{"abc", "defghijklmnopqrstuvwxyz", "q"}),
                               Value(std::vector<bool>(70, true)), Value(std::vector<int32_t>(50, 7))};
  std::vector<Value> shorter = {Value(std::string("y")), Value(std::vector<std::string>{"z"}),
                                Value(std::vector<bool>{false}), Value(std::vector<int32_t>{})};
  const std::vector<std::vector<Value>> messages = {sample, reversed, longer, shorter, {}, sample, longer, sample};
  std::vector<Value> kept;
  for (size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(i);
    ByteWriter w;
    w.Values(messages[i]);
    ByteReader r(w.bytes().data(), w.size());
    r.Values(kept);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(kept, messages[i]);
  }
  // A broken list leaves the kept one empty, as a fresh decode does.
  ByteWriter w;
  w.Values(sample);
  ByteReader r(w.bytes().data(), w.size() - 1);
  r.Values(kept);
  EXPECT_FALSE(r.ok());
  EXPECT_TRUE(kept.empty());
}

TEST(RoomCodec, EveryTruncationFails) {
  ByteWriter w;
  w.Values(Sample());
  for (size_t n = 0; n < w.size(); ++n) {
    ByteReader r(w.bytes().data(), n);
    r.Values();
    EXPECT_FALSE(r.ok()) << n;
    ByteReader s(w.bytes().data(), n);
    s.SkipValues();
    EXPECT_FALSE(s.ok()) << n;
  }
}

TEST(RoomCodec, HostileInputFails) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"unknown tag", {1, 200}},
      {"bool not 0 or 1", {1, static_cast<uint8_t>(ValueType::Bool), 2}},
      {"huge string length", {1, static_cast<uint8_t>(ValueType::String), 0xff, 0xff, 0xff, 0xff, 0x0f}},
      {"array longer than the buffer", {1, static_cast<uint8_t>(ValueType::FloatArray), 0xff, 0xff, 0x03, 0, 0}},
      {"too many values", {0xff, 0xff, 0xff, 0xff, 0x0f}},
      {"short out of range", {1, static_cast<uint8_t>(ValueType::Short), 0xfe, 0xff, 0x07}},
      {"overlong varint", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}},
  };
  for (auto& c : cases) {
    ByteReader r(c.bytes.data(), c.bytes.size());
    EXPECT_TRUE(r.Values().empty()) << c.what;
    EXPECT_FALSE(r.ok()) << c.what;
    ByteReader s(c.bytes.data(), c.bytes.size());
    s.SkipValues();
    EXPECT_FALSE(s.ok()) << c.what;
  }
}

// A varint a byte at a time, as the format reads: what the reader's inline and unchecked paths
// must give, failures and position included.
uint64_t PlainVarU(ByteReader& r) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    const uint8_t b = r.U8();
    if (!r.ok()) return 0;
    v |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) return v;
  }
  r.Fail("bad varint");
  return 0;
}

int64_t PlainVarI(ByteReader& r) {
  const uint64_t u = PlainVarU(r);
  return static_cast<int64_t>(u >> 1) ^ -static_cast<int64_t>(u & 1);
}

// The wire format read one primitive at a time into fresh values: what the list decoder's
// one-step paths for scalars must give, failures included.
Value PlainVal(ByteReader& r) {
  const uint8_t* at = r.cursor();
  const size_t left = r.remaining();
  uint8_t tag = r.U8();
  if (!r.ok()) return {};
  switch (static_cast<ValueType>(tag)) {
    case ValueType::Null: return {};
    case ValueType::Bool: {
      uint8_t b = r.U8();
      if (b > 1) r.Fail("bad bool");
      return Value(b == 1);
    }
    case ValueType::Byte: return Value(r.U8());
    case ValueType::Short: {
      int64_t v = PlainVarI(r);
      if (v < INT16_MIN || v > INT16_MAX) r.Fail("short out of range");
      return Value(static_cast<int16_t>(v));
    }
    case ValueType::Int: {
      const int64_t v = PlainVarI(r);
      if (!r.ok()) return Value(int32_t{0});
      if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
        r.Fail("integer out of range");
        return Value(int32_t{0});
      }
      return Value(static_cast<int32_t>(v));
    }
    case ValueType::Float: return Value(r.F32());
    case ValueType::Double: return Value(r.F64());
    case ValueType::String: return Value(r.Str());
    case ValueType::Vector2: return Value(r.V2());
    case ValueType::Vector3: return Value(r.V3());
    default: {
      // Arrays and unknown tags: a fresh decode of their own, from the tag on.
      ByteReader sub(at, left);
      Value v = sub.Val();
      r.Skip(sub.position() - 1);
      if (!sub.ok()) r.Fail(sub.error());
      return v;
    }
  }
}

std::vector<Value> PlainValues(ByteReader& r) {
  std::vector<Value> out;
  uint64_t n = PlainVarU(r);
  if (!r.ok()) return out;
  if (n > CodecLimits{}.maxValues) {
    r.Fail("too many elements");
    return out;
  }
  if (n > r.remaining()) {
    r.Fail("truncated");
    return out;
  }
  for (uint64_t i = 0; i < n && r.ok(); ++i) out.push_back(PlainVal(r));
  if (!r.ok()) out.clear();
  return out;
}

// Same alternative and the same bits (NaN and -0 included).
bool SameBits(const Value& a, const Value& b) {
  ByteWriter wa, wb;
  wa.Val(a);
  wb.Val(b);
  return a.index() == b.index() && wa.bytes() == wb.bytes();
}

Value RandomValue(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Around the one- and two-byte varint edges and the type limits.
  static const int32_t ints[] = {0,     1,     -1,    63,    -64,   64,     -65,    127, 128, 8191, -8192, 8192, -8193,
                                 32767, -32768, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
  static const float floats[] = {0.0f, -0.0f, 1.5f, std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min()};
  auto f = [&] { return pick(3) ? floats[pick(6)] : static_cast<float>(static_cast<int>(rng() % 20001) - 10000) / 7; };
  switch (pick(13)) {
    case 0: return {};
    case 1: return Value(pick(2) == 1);
    case 2: return Value(static_cast<uint8_t>(rng()));
    case 3: return Value(static_cast<int16_t>(ints[pick(15)]));
    case 4: return Value(ints[pick(17)]);
    case 5: return Value(f());
    case 6: return Value(pick(2) ? -0.0 : static_cast<double>(f()) * 1e200);
    case 7: return Value(Vector2(f(), f()));
    case 8: return Value(Vector3(f(), f(), f()));
    case 9: return Value(std::string(static_cast<size_t>(pick(20)), 's'));
    case 10: return Value(std::vector<int32_t>(static_cast<size_t>(pick(4)), ints[pick(17)]));
    case 11: return Value(std::vector<Vector2>(static_cast<size_t>(pick(3)), Vector2(f(), f())));
    default: return Value(std::vector<std::string>(static_cast<size_t>(pick(3)), "abc"));
  }
}

// The list decoder, into a list kept across messages, against the plain reading into fresh
// values over a seeded walk: whole, cut anywhere, a byte changed (bad bools, unknown tags,
// long varints), with trailing bytes. The same values, position, failure and reason.
TEST(RoomCodec, KeptListDecodeMatchesThePlainReadingOverASeededWalk) {
  std::mt19937 rng(3);
  std::vector<Value> kept;
  Value keptOne;
  for (int step = 0; step < 4000; ++step) {
    SCOPED_TRACE(step);
    std::vector<Value> list(rng() % 7);
    for (auto& v : list) v = RandomValue(rng);
    ByteWriter w;
    w.Values(list);
    std::vector<uint8_t> bytes = w.bytes();
    switch (rng() % 4) {
      case 0: break;
      case 1: bytes.resize(rng() % (bytes.size() + 1)); break;
      case 2: bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng()); break;
      default: bytes.push_back(static_cast<uint8_t>(rng())); break;
    }
    ByteReader plain(bytes.data(), bytes.size());
    const std::vector<Value> want = PlainValues(plain);
    ByteReader r(bytes.data(), bytes.size());
    r.Values(kept);
    ASSERT_EQ(r.ok(), plain.ok());
    EXPECT_STREQ(r.error(), plain.error());
    EXPECT_EQ(r.position(), plain.position());
    ASSERT_EQ(kept.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(SameBits(kept[i], want[i])) << i;
    // The server's check of the list it relays: the same verdict, and it ends where the list does.
    ByteReader skip(bytes.data(), bytes.size());
    skip.SkipValues();
    ASSERT_EQ(skip.ok(), plain.ok());
    if (skip.ok()) {
      EXPECT_EQ(skip.position(), plain.position());
    }
    // One value into a kept value, from the first tag.
    if (bytes.size() > 1) {
      ByteReader plainOne(bytes.data() + 1, bytes.size() - 1);
      const Value one = PlainVal(plainOne);
      ByteReader r1(bytes.data() + 1, bytes.size() - 1);
      r1.Val(keptOne);
      ASSERT_EQ(r1.ok(), plainOne.ok());
      EXPECT_EQ(r1.position(), plainOne.position());
      if (r1.ok()) {
        EXPECT_TRUE(SameBits(keptOne, one));
      }
    }
  }
}

// The header reads of a relayed message (player numbers, view ids, times, lengths, counts,
// sequence numbers) against the plain reading: the varint loop with its range check, and eight
// bytes taken as they stand. Runs long enough for a varint's ten bytes and shorter ones.
TEST(RoomCodec, HeaderReadsMatchThePlainReadingOverASeededWalk) {
  std::mt19937 rng(5);
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    // Mostly varint-like runs: continuation bits set at random (in some runs nearly always, for
    // the longest and the overlong), ends and cuts anywhere.
    std::vector<uint8_t> bytes(rng() % 24);
    const bool dense = rng() % 4 == 0;
    for (auto& b : bytes) b = static_cast<uint8_t>((dense ? rng() % 12 != 0 : rng() % 3 == 0) ? rng() | 0x80 : rng());
    ByteReader fast(bytes.data(), bytes.size());
    ByteReader plain(bytes.data(), bytes.size());
    for (int k = 0; k < 4; ++k) {
      const unsigned read = rng() % 4;
      if (read == 0) {
        EXPECT_EQ(fast.VarU(), PlainVarU(plain));
      } else if (read == 1) {
        double want = 0;
        if (plain.ok() && bytes.size() - plain.position() >= 8) {
          std::memcpy(&want, bytes.data() + plain.position(), 8);
          plain.Skip(8);
        } else {
          plain.Skip(bytes.size() + 1);  // fails as truncated
        }
        const double got = fast.F64();
        EXPECT_EQ(std::memcmp(&got, &want, 8), 0);
      } else {
        const int64_t v = PlainVarI(plain);
        int32_t want = 0;
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
          plain.Fail("integer out of range");
        else
          want = static_cast<int32_t>(v);
        EXPECT_EQ(fast.Int32(), want);
      }
      ASSERT_EQ(fast.ok(), plain.ok());
      EXPECT_STREQ(fast.error(), plain.error());
      EXPECT_EQ(fast.position(), plain.position());
    }
  }
}

TEST(RoomCodec, FramesSplitIntoMessagesAndStopAtBrokenLengths) {
  ByteWriter w;
  for (uint8_t k : {1, 2, 3}) {
    size_t m = w.BeginMessage(k);
    for (int i = 0; i < k * 100; ++i) w.U8(k);
    w.EndMessage(m);
  }
  FrameReader fr(w.bytes().data(), w.size());
  uint8_t kind;
  const uint8_t* body;
  size_t len;
  for (uint8_t k : {1, 2, 3}) {
    ASSERT_TRUE(fr.Next(kind, body, len));
    EXPECT_EQ(kind, k);
    EXPECT_EQ(len, k * 100u);
  }
  EXPECT_FALSE(fr.Next(kind, body, len));
  EXPECT_FALSE(fr.broken());

  std::vector<uint8_t> cut(w.bytes().begin(), w.bytes().end() - 1);
  FrameReader broken(cut.data(), cut.size());
  int n = 0;
  while (broken.Next(kind, body, len)) ++n;
  EXPECT_EQ(n, 2);
  EXPECT_TRUE(broken.broken());
}

// The split of a frame against the plain reading of its format (a kind byte, a varint length of
// at most ten bytes, that many body bytes) over seeded frames: lengths in the writers' fixed
// four-byte form, minimal, padded to any width or too long for the frame, frames cut anywhere.
TEST(RoomCodec, FramesSplitAsThePlainReadingOverASeededWalk) {
  struct Piece {
    uint8_t kind;
    size_t at, length;
    bool operator==(const Piece&) const = default;
  };
  auto plain = [](const std::vector<uint8_t>& f, bool& broken) {
    std::vector<Piece> out;
    size_t pos = 0;
    broken = false;
    while (pos < f.size()) {
      const uint8_t kind = f[pos++];
      uint64_t len = 0;
      for (int shift = 0;; shift += 7) {
        if (shift >= 64 || pos >= f.size()) {
          broken = true;
          return out;
        }
        const uint8_t b = f[pos++];
        len |= static_cast<uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80)) break;
      }
      if (len > f.size() - pos) {
        broken = true;
        return out;
      }
      out.push_back({kind, pos, static_cast<size_t>(len)});
      pos += static_cast<size_t>(len);
    }
    return out;
  };
  std::mt19937 rng(5);
  auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int broken = 0, fixed = 0, other = 0;
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    std::vector<uint8_t> f;
    const int messages = any(5);
    for (int m = 0; m < messages; ++m) {
      f.push_back(static_cast<uint8_t>(rng()));
      const size_t len = static_cast<size_t>(any(4) == 0 ? any(300) : any(12));
      // The length as written: the fixed four bytes, minimal, padded, or claiming more than follows.
      uint64_t claimed = any(10) == 0 ? len + 1 + static_cast<size_t>(any(3)) * (size_t{1} << (7 * any(4))) : len;
      const int form = any(4);
      int width = form == 0 ? 4 : form == 1 ? 1 + any(10) : 0;
      if (form == 0) ++fixed;
      else ++other;
      for (int i = 0;; ++i) {
        const bool more = width ? i + 1 < width : claimed >= 0x80;
        f.push_back(static_cast<uint8_t>((claimed & 0x7f) | (more ? 0x80 : 0)));
        claimed >>= 7;
        if (!more) break;
      }
      for (size_t i = 0; i < len; ++i) f.push_back(static_cast<uint8_t>(rng()));
    }
    if (!f.empty() && any(3) == 0) f.resize(static_cast<size_t>(any(static_cast<int>(f.size()))));
    if (any(8) == 0) f.insert(f.end(), static_cast<size_t>(1 + any(12)), 0x80);  // a length that never ends
    bool wantBroken;
    const std::vector<Piece> want = plain(f, wantBroken);
    std::vector<Piece> got;
    FrameReader fr(f.data(), f.size());
    uint8_t kind;
    const uint8_t* body;
    size_t len;
    while (fr.Next(kind, body, len)) got.push_back({kind, static_cast<size_t>(body - f.data()), len});
    EXPECT_EQ(got, want);
    EXPECT_EQ(fr.broken(), wantBroken);
    EXPECT_FALSE(fr.Next(kind, body, len));
    broken += wantBroken;
  }
  EXPECT_GT(broken, 3000);
  EXPECT_GT(fixed, 5000);
  EXPECT_GT(other, 5000);
}

}  // namespace
}  // namespace engine::room
