// The room protocol's value encoding: every type round-trips; every cut of a valid encoding and
// hostile counts fail cleanly instead of reading past the buffer.
#include <gtest/gtest.h>

#include <limits>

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

}  // namespace
}  // namespace engine::room
