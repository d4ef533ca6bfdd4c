#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "backend/net/frame_cutter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using backend::FrameCutter;

Bytes Frame(const std::string& body) {
  Bytes f(2 + body.size());
  f[0] = uint8_t(body.size() >> 8);
  f[1] = uint8_t(body.size());
  std::copy(body.begin(), body.end(), f.begin() + 2);
  return f;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Feeds the chunks as separate receives (each cut to the room the buffer has, as a socket read
// would be) and returns the bodies in the order they were cut.
std::vector<std::string> Feed(FrameCutter& c, const std::vector<Bytes>& chunks, bool* ok = nullptr) {
  std::vector<std::string> out;
  std::vector<Bytes> frames;
  if (ok) *ok = true;
  for (const Bytes& chunk : chunks) {
    size_t at = 0;
    while (at < chunk.size()) {
      size_t n = std::min(c.WriteRoom(), chunk.size() - at);
      std::memcpy(c.WritePtr(), chunk.data() + at, n);
      at += n;
      frames.clear();
      std::string error;
      bool good = c.Commit(n, frames, &error);
      for (const Bytes& f : frames) out.emplace_back(f.begin(), f.end());
      if (!good) {
        if (ok) *ok = false;
        EXPECT_FALSE(error.empty());
        return out;
      }
      EXPECT_GT(c.WriteRoom(), 0u);
    }
  }
  return out;
}

TEST(FrameCutter, CutsFrames) {
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::vector<std::string> bodies;
  };
  std::vector<Case> cases = {
      {"two frames in one read", {Cat({Frame("abc"), Frame("de")})}, {"abc", "de"}},
      {"split body", {Bytes{0, 5, 'h', 'e'}, Bytes{'l', 'l', 'o'}}, {"hello"}},
      {"split length", {Bytes{0}, Bytes{3, 'x', 'y', 'z'}}, {"xyz"}},
      {"zero-length frame skipped", {Cat({Frame(""), Frame("a"), Frame("")}), Frame("b")}, {"a", "b"}},
      {"incomplete frame waits", {Cat({Frame("one"), Bytes{0, 9, 'p'}})}, {"one"}},
      {"byte by byte", {Bytes{0}, Bytes{2}, Bytes{'o'}, Bytes{'k'}}, {"ok"}},
  };
  for (const Case& c : cases) {
    FrameCutter cutter;
    EXPECT_EQ(Feed(cutter, c.chunks), c.bodies) << c.name;
  }
}

TEST(FrameCutter, CompactsOnlyWhenFull) {
  FrameCutter c(16);
  // 5 + 5 bytes of frames, then a frame of 8 whose first 6 bytes fill the buffer.
  EXPECT_EQ(Feed(c, {Cat({Frame("abc"), Frame("def"), Bytes{0, 6, '1', '2'}})}),
            (std::vector<std::string>{"abc", "def"}));
  EXPECT_EQ(c.ReadPosition(), 10u);
  EXPECT_EQ(c.ReceivePosition(), 14u);  // not full yet: nothing moved
  EXPECT_EQ(Feed(c, {Bytes{'3', '4'}}), std::vector<std::string>{});
  // Full: the unfinished frame moved to the start, and completes there.
  EXPECT_EQ(c.ReadPosition(), 0u);
  EXPECT_EQ(c.ReceivePosition(), 6u);
  EXPECT_EQ(Feed(c, {Bytes{'5', '6'}, Frame("z")}), (std::vector<std::string>{"123456", "z"}));

  // The largest body that fits is the buffer less its length bytes, also after a compaction.
  FrameCutter d(16);
  std::string max14(14, 'm');
  EXPECT_EQ(Feed(d, {Frame("ab"), Frame(max14), Frame(max14)}), (std::vector<std::string>{"ab", max14, max14}));
}

TEST(FrameCutter, RejectsFrameThatCanNeverFit) {
  FrameCutter c(16);
  bool ok = true;
  EXPECT_EQ(Feed(c, {Cat({Frame("a"), Bytes{0, 15, 'x'}})}, &ok), std::vector<std::string>{"a"});
  EXPECT_FALSE(ok);

  // At the real size every legal frame fits, the largest (65535) too, also behind another.
  FrameCutter big;
  std::string body(65535, 'q');
  auto got = Feed(big, {Frame("s"), Frame(body), Frame("t")}, &ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].size(), 65535u);
}

}  // namespace
