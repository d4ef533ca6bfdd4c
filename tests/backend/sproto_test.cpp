#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <sstream>
#include <string>
#include <vector>

#include "backend/agent_codes.h"
#include "backend/net/package.h"
#include "backend/protocol/protocol.h"
#include "backend/sproto/pack.h"
#include "tests/support/sproto_plain.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& s) {
  Bytes out;
  std::istringstream in(s);
  std::string b;
  while (in >> b) out.push_back(uint8_t(std::stoul(b, nullptr, 16)));
  return out;
}

Bytes Encode(const sproto::TypeBase& r) {
  sproto::SprotoStream s(4);  // small on purpose: encoding must grow the stream
  int n = r.encode(s);
  EXPECT_EQ(size_t(n), s.Position());
  return Bytes(s.Data(), s.Data() + n);
}

Bytes Packed(const Bytes& in) {
  Bytes out;
  sproto::Pack(in.data(), in.size(), out);
  return out;
}

Bytes Body(const SprotoType::VexaPackage& h, const sproto::TypeBase* r) {
  sproto::SprotoStream work;
  Bytes body;
  EXPECT_TRUE(backend::PackBody(h, r, work, body));
  return body;
}

SprotoType::VexaPackage Header(int64_t type, int64_t session = -1) {
  SprotoType::VexaPackage h;
  if (type >= 0) h.set_type(type);
  if (session >= 0) h.set_session(session);
  return h;
}

// ---- Zero-packing ----

TEST(SprotoPack, NoteExamples) {
  EXPECT_EQ(Packed(Hex("08 00 00 00 03 00 02 00 19 00 00 00 aa 01 00 00")),
            Hex("51 08 03 02 31 19 aa 01"));
  EXPECT_EQ(Packed(Bytes(16, 0)), Hex("00 00"));

  Bytes thirty(30, 0x8a);
  Bytes expect = Hex("ff 03");
  expect.insert(expect.end(), thirty.begin(), thirty.end());
  expect.push_back(0);
  expect.push_back(0);
  EXPECT_EQ(Packed(thirty), expect);
}

TEST(SprotoPack, RunRules) {
  // A run starts only at a full group and goes on over groups with 6 or more non-zero bytes.
  Bytes in = Hex("01 02 03 04 05 06 07 08  01 02 03 04 05 06 00 00  01 02 03 04 05 00 00 00");
  EXPECT_EQ(Packed(in), Hex("ff 01 01 02 03 04 05 06 07 08 01 02 03 04 05 06 00 00  1f 01 02 03 04 05"));
  // Six non-zero bytes without a run before them are a plain group.
  EXPECT_EQ(Packed(Hex("01 02 03 04 05 06 00 00")), Hex("3f 01 02 03 04 05 06"));

  // A run holds at most 256 groups; the next full group starts a new one.
  Bytes big(257 * 8, 0x11);
  Bytes packed = Packed(big);
  ASSERT_EQ(packed.size(), 2 + 256 * 8 + 2 + 8u);
  EXPECT_EQ(packed[0], 0xff);
  EXPECT_EQ(packed[1], 0xff);
  EXPECT_EQ(packed[2 + 2048], 0xff);
  EXPECT_EQ(packed[2 + 2048 + 1], 0x00);
}

TEST(SprotoPack, UnpackRoundTripsPaddedToGroups) {
  std::vector<Bytes> inputs = {
      {},
      Hex("01"),
      Bytes(30, 0x8a),
      Bytes(2057, 0x33),
      Hex("00 00 00 00 00 00 00 00 09 00 00 00 00 00 00 00 07"),
  };
  Bytes mixed;
  for (int i = 0; i < 3000; ++i) mixed.push_back(uint8_t(i % 7 == 0 ? 0 : i * 31));
  inputs.push_back(mixed);
  // Mostly zero groups: the output outgrows its first guess several times.
  Bytes sparse(40000, 0);
  for (size_t i = 0; i < sparse.size(); i += 997) sparse[i] = uint8_t(i);
  inputs.push_back(sparse);
  // A kept buffer that held a larger message before gives the same result as a fresh one.
  Bytes reused(50000, 0x5a);
  for (const Bytes& in : inputs) {
    Bytes packed = Packed(in);
    EXPECT_LE(packed.size(), sproto::MaxPackedSize(in.size()));
    Bytes out;
    ASSERT_TRUE(sproto::Unpack(packed.data(), packed.size(), out));
    ASSERT_EQ(out.size(), (in.size() + 7) / 8 * 8);
    EXPECT_TRUE(std::equal(in.begin(), in.end(), out.begin()));
    for (size_t i = in.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0);
    ASSERT_TRUE(sproto::Unpack(packed.data(), packed.size(), reused));
    EXPECT_EQ(reused, out);
  }
}

// The packing rules written plainly, group by group: the fast paths (a word at a time, four
// groups per compare where the processor has it) must give exactly these bytes.
Bytes PlainPack(const Bytes& in) {
  auto group = [&](size_t at) {
    Bytes g(8, 0);
    for (size_t b = 0; b < 8 && at + b < in.size(); ++b) g[b] = in[at + b];
    return g;
  };
  auto nonZero = [](const Bytes& g) { return size_t(std::count_if(g.begin(), g.end(), [](uint8_t b) { return b != 0; })); };
  Bytes out;
  for (size_t i = 0; i < in.size();) {
    Bytes g = group(i);
    if (nonZero(g) == 8) {
      size_t groups = 1;
      while (groups < 256 && i + groups * 8 < in.size() && nonZero(group(i + groups * 8)) >= 6) ++groups;
      out.push_back(0xff);
      out.push_back(uint8_t(groups - 1));
      for (size_t k = 0; k < groups; ++k) {
        Bytes r = group(i + k * 8);
        out.insert(out.end(), r.begin(), r.end());
      }
      i += groups * 8;
      continue;
    }
    uint8_t tag = 0;
    Bytes bytes;
    for (int b = 0; b < 8; ++b) {
      if (g[b]) {
        tag |= uint8_t(1u << b);
        bytes.push_back(g[b]);
      }
    }
    out.push_back(tag);
    out.insert(out.end(), bytes.begin(), bytes.end());
    i += 8;
  }
  return out;
}

TEST(SprotoPack, FastPathsGiveThePlainRulesBytes) {
  // Every length around the group and block edges, at densities from empty to full, with long
  // dense stretches for runs of more than 256 groups.
  uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  Bytes kept(70000, 0x77);
  for (size_t len : {0, 1, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 40, 47, 48, 63, 64, 65, 100, 255, 256, 257, 1000, 2100, 4100}) {
    for (uint32_t zeroPercent : {0u, 5u, 20u, 25u, 50u, 90u, 100u}) {
      Bytes in(len);
      for (uint8_t& b : in) b = (next() >> 8) % 100 < zeroPercent ? 0 : uint8_t(1 + (next() >> 16) % 255);
      Bytes packed = Packed(in);
      ASSERT_EQ(packed, PlainPack(in)) << "length " << len << ", " << zeroPercent << "% zeros";
      Bytes offset{9, 9, 9};
      sproto::Pack(in.data(), in.size(), offset, 3);
      ASSERT_EQ(Bytes(offset.begin() + 3, offset.end()), packed);
      Bytes fresh;
      ASSERT_TRUE(sproto::Unpack(packed.data(), packed.size(), fresh));
      ASSERT_EQ(fresh.size(), (len + 7) / 8 * 8);
      ASSERT_TRUE(std::equal(in.begin(), in.end(), fresh.begin()));
      ASSERT_TRUE(sproto::Unpack(packed.data(), packed.size(), kept));
      ASSERT_EQ(kept, fresh);
    }
  }
}

// Inputs of 32 bytes or more take their last groups' tags, and a run's last groups, from one
// load of the input's end: every mix of full, dense, sparse and empty groups over the last few,
// at every length, must still give the plain rules' bytes.
TEST(SprotoPack, LastGroupsOfLongerInputsGiveThePlainRulesBytes) {
  // Groups by their non-zero bytes: 8 starts a run, 6 and 7 carry one on, 5 and 0 end it.
  const int kinds[] = {8, 7, 6, 5, 0};
  uint32_t seed = 777;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (size_t len = 32; len <= 72; ++len) {
    size_t groups = (len + 7) / 8;
    // The last four groups in every mix of kinds, the ones before them at random.
    for (int mix = 0; mix < 5 * 5 * 5 * 5; ++mix) {
      Bytes in(len);
      for (size_t g = 0; g < groups; ++g) {
        size_t fromEnd = groups - 1 - g;
        int m = mix;
        for (size_t k = 0; k < fromEnd && k < 4; ++k) m /= 5;
        int nonZero = fromEnd < 4 ? kinds[m % 5] : kinds[next() % 5];
        size_t turn = next() % 8;  // which bytes of the group are the zero ones
        for (size_t b = 0; b < 8 && g * 8 + b < len; ++b) {
          in[g * 8 + b] = int((b + turn) % 8) < nonZero ? uint8_t(1 + next() % 255) : 0;
        }
      }
      ASSERT_EQ(Packed(in), PlainPack(in)) << "length " << len << ", mix " << mix;
    }
  }
}

TEST(SprotoPack, UnpackRejectsTruncatedInput) {
  for (const char* bad : {"ff", "ff 00 01 02 03 04 05 06 07", "03 01", "51 08 03 02 31 19 aa", "ff 03 8a"}) {
    Bytes in = Hex(bad);
    Bytes out{1, 2, 3};
    EXPECT_FALSE(sproto::Unpack(in.data(), in.size(), out)) << bad;
    EXPECT_TRUE(out.empty());
  }
  // An output limit bounds what hostile input can make us allocate.
  Bytes zeros(100, 0);
  Bytes out;
  EXPECT_FALSE(sproto::Unpack(zeros.data(), zeros.size(), out, 64));
  EXPECT_TRUE(sproto::Unpack(zeros.data(), zeros.size(), out, 800));
  EXPECT_EQ(out.size(), 800u);
  // The same limit on an input large enough to be unpacked straight into a growing output.
  Bytes manyZeros(1000, 0);
  EXPECT_FALSE(sproto::Unpack(manyZeros.data(), manyZeros.size(), out, 7999));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(sproto::Unpack(manyZeros.data(), manyZeros.size(), out, 8000));
  EXPECT_EQ(out.size(), 8000u);
  // A kept buffer of at least the input's size is written as it stands and grown from there:
  // whatever it held, the limit and the result are the same.
  for (size_t kept : {999, 1000, 1500, 4000, 7999, 8000, 8001, 20000}) {
    Bytes keptOut(kept, 0x5a);
    EXPECT_FALSE(sproto::Unpack(manyZeros.data(), manyZeros.size(), keptOut, 7999)) << kept;
    EXPECT_TRUE(keptOut.empty()) << kept;
    keptOut.assign(kept, 0x5a);
    ASSERT_TRUE(sproto::Unpack(manyZeros.data(), manyZeros.size(), keptOut, 8000)) << kept;
    EXPECT_EQ(keptOut, Bytes(8000, 0)) << kept;
  }
}

// Cut anywhere, a large packed input (unpacked straight into its output) either ends on a
// group or run and gives the start of the whole result, or fails and leaves nothing.
TEST(SprotoPack, LargeInputCutAnywhere) {
  Bytes in;
  for (int i = 0; i < 400; ++i) in.push_back(uint8_t(i % 5 == 0 ? 0 : i));
  in.insert(in.end(), 100, 0x8a);  // a raw run
  in.insert(in.end(), 64, 0);
  for (int i = 0; i < 200; ++i) in.push_back(uint8_t(i % 3 ? 0 : 7));
  Bytes packed = Packed(in);
  Bytes whole;
  ASSERT_TRUE(sproto::Unpack(packed.data(), packed.size(), whole));
  int failed = 0;
  for (size_t n = 65; n < packed.size(); ++n) {
    Bytes out(5000, 0x5a);
    if (!sproto::Unpack(packed.data(), n, out)) {
      EXPECT_TRUE(out.empty()) << n;
      ++failed;
      continue;
    }
    ASSERT_EQ(out.size() % 8, 0u) << n;
    ASSERT_LE(out.size(), whole.size()) << n;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.begin())) << n;
  }
  EXPECT_GT(failed, 0);
}

using testsupport::PlainUnpack;

// Unpack into a fresh and into a kept buffer against the plain rules, for the input and every
// prefix of it: the same bytes, or a failure that leaves the output empty.
void ExpectUnpacksPlainly(const Bytes& packed, const std::string& what, size_t stride = 1) {
  Bytes kept(3000, 0x5a);
  for (size_t n = 0; n <= packed.size(); n = n < packed.size() && n + stride > packed.size() ? packed.size() : n + stride) {
    std::optional<Bytes> plain = PlainUnpack(packed.data(), n);
    Bytes fresh;
    bool ok = sproto::Unpack(packed.data(), n, fresh);
    ASSERT_EQ(ok, plain.has_value()) << what << ", first " << n << " bytes";
    ASSERT_EQ(sproto::Unpack(packed.data(), n, kept), ok) << what << ", first " << n << " bytes";
    if (ok) {
      ASSERT_EQ(fresh, *plain) << what << ", first " << n << " bytes";
      ASSERT_EQ(kept, *plain) << what << ", first " << n << " bytes";
    } else {
      ASSERT_TRUE(fresh.empty()) << what << ", first " << n << " bytes";
      ASSERT_TRUE(kept.empty()) << what << ", first " << n << " bytes";
      kept.assign(3000, 0x5a);
    }
  }
}

TEST(SprotoPack, EveryTagInEveryPlaceOfABlock) {
  // Groups are gathered four at a time from one load, from either half of its two lanes: each
  // tag in each of the four places, beside groups of other densities, packs by the plain rules,
  // and unpacks (cut anywhere) by them.
  for (int place = 0; place < 4; ++place) {
    for (uint32_t tag = 0; tag < 256; ++tag) {
      Bytes in(40, 0);
      for (int g = 0; g < 5; ++g) {
        uint32_t mask = g == place ? tag : (0x5a3c96e1u >> (3 * g)) & 0x7f;
        for (int b = 0; b < 8; ++b) {
          if ((mask >> b) & 1) in[8 * g + b] = uint8_t(1 + 8 * g + b + tag);
        }
      }
      Bytes packed = Packed(in);
      ASSERT_EQ(packed, PlainPack(in)) << "tag " << tag << " in group " << place;
      std::optional<Bytes> back = PlainUnpack(packed.data(), packed.size());
      ASSERT_TRUE(back.has_value());
      ASSERT_EQ(*back, in);
      if (tag % 15 == 0) ExpectUnpacksPlainly(packed, "tag " + std::to_string(tag));
    }
  }
}

TEST(SprotoPack, EveryLengthAndRunLength) {
  // Inputs of every length up to past the small-input paths, and raw runs of every length up to
  // the cap, ending at every byte of their last group: packed by the plain rules, unpacked whole
  // and cut anywhere by them.
  uint32_t seed = 777;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (size_t len = 0; len <= 140; ++len) {
    for (uint32_t zeroPercent : {0u, 30u, 70u}) {
      Bytes in(len);
      for (uint8_t& b : in) b = (next() >> 8) % 100 < zeroPercent ? 0 : uint8_t(1 + (next() >> 16) % 255);
      Bytes packed = Packed(in);
      ASSERT_EQ(packed, PlainPack(in)) << "length " << len;
      ExpectUnpacksPlainly(packed, "length " + std::to_string(len));
    }
  }
  for (size_t groups = 1; groups <= 258; ++groups) {
    for (size_t cut = 0; cut < 8; cut += groups < 8 ? 1 : 7) {
      Bytes in(groups * 8 - cut, 0x42);
      in.push_back(0);  // then a sparse group
      in.push_back(3);
      Bytes packed = Packed(in);
      ASSERT_EQ(packed, PlainPack(in)) << groups << " groups less " << cut;
      std::optional<Bytes> back = PlainUnpack(packed.data(), packed.size());
      ASSERT_TRUE(back.has_value());
      ASSERT_TRUE(std::equal(in.begin(), in.end(), back->begin()));
      if (groups <= 9 || ((groups == 256 || groups == 257) && cut == 0)) {
        ExpectUnpacksPlainly(packed, std::to_string(groups) + " groups less " + std::to_string(cut));
      }
    }
  }
}

TEST(SprotoPack, SmallInputsAroundEightGroups) {
  // A small input that gives at most 8 groups is gathered whole in a register; past that the
  // walk goes on group by group from where it stopped. A run or group that takes the result past
  // 8 groups, after each number of groups before it, and zero tags of 8 groups and more: the
  // plain rules' bytes, cut anywhere, and the output limit at either side of each result.
  std::vector<std::pair<std::string, Bytes>> cases;
  for (size_t lead = 0; lead <= 9; ++lead) {
    for (size_t run : {0u, 1u, 2u, 3u, 5u, 8u, 9u}) {
      Bytes in;
      for (size_t g = 0; g < lead; ++g) in.insert(in.end(), {0, uint8_t(g + 1), 0, 0, 5, 0, 0, 0});
      in.insert(in.end(), run * 8, 0x8c);
      in.insert(in.end(), {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x11});
      cases.emplace_back(std::to_string(lead) + " groups, a run of " + std::to_string(run) + ", 2 groups", in);
    }
  }
  for (size_t n : {7u, 8u, 9u, 64u}) cases.emplace_back(std::to_string(n) + " zero groups", Bytes(8 * n, 0));
  for (const auto& [what, in] : cases) {
    Bytes packed = Packed(in);
    ExpectUnpacksPlainly(packed, what);
    Bytes out(10, 1);
    EXPECT_TRUE(sproto::Unpack(packed.data(), packed.size(), out, in.size())) << what;
    EXPECT_EQ(out, in) << what;
    EXPECT_FALSE(sproto::Unpack(packed.data(), packed.size(), out, in.size() - 1)) << what;
    EXPECT_TRUE(out.empty()) << what;
  }
}

// The last group is read from the input's own last bytes, never past them: a group of every
// density, and a one-group run, ending exactly at the end of small inputs (checked in one pass
// on the stack) and of long ones (straight into the output), each held in storage of exactly
// its size so that a read beyond it is caught.
TEST(SprotoPack, LastGroupReadsNoByteBeyondTheInput) {
  for (size_t lead : {0u, 1u, 2u, 3u, 5u, 7u, 8u, 9u, 15u, 20u, 40u, 60u}) {
    for (int last = 0; last <= 8; ++last) {
      // Groups of two non-zero bytes (3 packed bytes each) before the last one.
      Bytes in;
      for (size_t g = 0; g < lead; ++g) in.insert(in.end(), {0, uint8_t(g + 1), 0, 0, 0, 9, 0, 0});
      for (int b = 0; b < 8; ++b) in.push_back(b < last ? uint8_t(0x30 + b) : 0);
      Bytes packed = Packed(in);
      std::unique_ptr<uint8_t[]> exact(new uint8_t[packed.size()]);
      std::copy(packed.begin(), packed.end(), exact.get());
      std::string what = std::to_string(lead) + " groups, then one of " + std::to_string(last);
      Bytes fresh, kept(in.size(), 0x5a);
      ASSERT_TRUE(sproto::Unpack(exact.get(), packed.size(), fresh)) << what;
      ASSERT_TRUE(sproto::Unpack(exact.get(), packed.size(), kept)) << what;
      EXPECT_EQ(fresh, in) << what;
      EXPECT_EQ(kept, in) << what;
    }
  }
}

TEST(SprotoPack, HostileInputsUnpackByThePlainRules) {
  // Random bytes read as packed input: tags of every kind, runs with any count byte, cut
  // anywhere; each length goes down a different path (one group, small, large).
  uint32_t seed = 4242;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 60; ++round) {
    size_t len = 1 + next() % 400;
    uint32_t ffPercent = next() % 20;
    Bytes in(len);
    for (uint8_t& b : in) {
      uint32_t r = next() >> 8;
      b = r % 100 < ffPercent ? 0xff : uint8_t(r >> 8);
    }
    // Some runs short enough to end inside the input.
    for (size_t i = 1; i < in.size(); ++i) {
      if (in[i - 1] == 0xff && next() % 2) in[i] = uint8_t(next() % 4);
    }
    ExpectUnpacksPlainly(in, "round " + std::to_string(round));
  }
}

TEST(SprotoPack, LongInputsWalkedFromTwoPlacesUnpackByThePlainRules) {
  // Long inputs are walked from two places at once, the second from a byte mid-way taken for a
  // tag, or (where the processor counts bits bytewise) four groups a step by distances worked out
  // for every byte, a run of one group taken as a group: whether the second walk falls onto the
  // true tags soon, late or never, and whatever a walk meets (a run, the end of the input or of a
  // span, a bad count byte, more output than its room), the result is the plain rules'.
  std::vector<std::pair<std::string, Bytes>> cases;
  {
    SprotoType::GetRankList::response ranks;
    for (int i = 0; i < 100; ++i) {
      SprotoType::UserInfo u;
      u.set_id(100000 + i * 7919);
      u.set_username((i % 3 ? "player_" : "玩家") + std::to_string(i));
      u.set_rank(i + 1);
      u.set_win_rounds(i);
      u.set_kill_player_count(i % 2 ? 70000 + i : -i);
      ranks.mutable_users().push_back(u);
    }
    cases.emplace_back("rank list", Packed(Encode(ranks)));
    SprotoType::GetRecord::response records;
    for (int i = 0; i < 40; ++i) {
      SprotoType::Record r;
      r.set_type("JxDemoTest");
      r.set_key("EndBattleRecord");
      r.set_value(R"({"rank":)" + std::to_string(i % 8) + R"(,"deviceId":"3f9a1c27b0e54d6a"})");
      r.set_time("2026-12-18 16:" + std::to_string(10 + i) + ":00");
      records.mutable_records().push_back(r);
    }
    cases.emplace_back("records", Packed(Encode(records)));
    // A StartGame reply packs to about 200 bytes, among the shortest inputs walked twice.
    SprotoType::StartGame::response start;
    start.set_ok(true);
    for (int i = 0; i < 8; ++i) {
      SprotoType::PlayerInfo p;
      p.set_id(i < 5 ? 100000 + i * 7919 : -1 - i);
      p.set_name((i < 5 ? "player_" : "机器人") + std::to_string(i));
      p.set_team_id(i % 4);
      p.set_is_robot(i >= 5);
      start.mutable_players().push_back(p);
    }
    cases.emplace_back("start game", Packed(Encode(start)));
  }
  // Tag 02 over data 04 reads as tag 04 over data 02 from an odd byte: never in step.
  Bytes outOfStep;
  for (int i = 0; i < 700; ++i) outOfStep.insert(outOfStep.end(), {0x02, 0x04});
  cases.emplace_back("out of step", outOfStep);
  // Zero tags: eight bytes out for each in, past the second walk's room and the output's first
  // size; then the same behind groups that are in step.
  Bytes zeros(2500, 0);
  cases.emplace_back("zero tags", zeros);
  Bytes stepThenZeros = outOfStep;
  stepThenZeros.insert(stepThenZeros.end(), zeros.begin(), zeros.end());
  cases.emplace_back("in step, then zero tags", stepThenZeros);
  // Runs of one to 256 groups at each place around the middle, among sparse groups.
  for (size_t groups : {1u, 2u, 4u, 5u, 40u, 256u}) {
    for (size_t at = 80; at <= 220; at += 7) {
      Bytes in;
      for (size_t i = 0; in.size() < at; ++i) in.push_back(uint8_t(i % 4 == 0 ? 0 : i));
      in.insert(in.end(), groups * 8, 0x8a);
      for (size_t i = 0; i < 300; ++i) in.push_back(uint8_t(i % 3 ? 0 : i | 1));
      cases.emplace_back(std::to_string(groups) + "-group run at " + std::to_string(at), Packed(in));
    }
    // Around the end of a walk's first span of 1 KiB.
    for (size_t at = 1000; at <= 1060; at += 9) {
      Bytes in;
      for (size_t i = 0; in.size() < at * 8 / 7; ++i) in.push_back(uint8_t(i % 4 == 0 ? 0 : i));
      in.insert(in.end(), groups * 8, 0x8a);
      for (size_t i = 0; i < 200; ++i) in.push_back(uint8_t(i % 3 ? 0 : i | 1));
      cases.emplace_back(std::to_string(groups) + "-group run near a span's end, " + std::to_string(at),
                         Packed(in));
    }
    // The same in inputs of 128 to 256 packed bytes, whose middle is nearer both ends.
    for (size_t at = 40; at <= 110; at += 5) {
      Bytes in;
      for (size_t i = 0; in.size() < at; ++i) in.push_back(uint8_t(i % 4 == 0 ? 0 : i));
      in.insert(in.end(), groups * 8, 0x8a);
      for (size_t i = 0; i < 90; ++i) in.push_back(uint8_t(i % 3 ? 0 : i | 1));
      cases.emplace_back(std::to_string(groups) + "-group run at " + std::to_string(at) + " of a short input",
                         Packed(in));
    }
  }
  // Names and short texts pack to runs of one group, which a four-group step takes as groups:
  // many of them, and one at each place of an input's last 64 bytes, where the last steps read
  // a copy of the end.
  for (size_t lead : {120u, 130u, 200u, 333u}) {
    for (size_t back = 0; back <= 70; back += 3) {
      Bytes in;
      for (size_t i = 0; Packed(in).size() + back < lead; ++i) {
        in.insert(in.end(), {uint8_t(i), 0, 0, 7, 0, 0, 0, 0});
        if (i % 5 == 0) in.insert(in.end(), 8, uint8_t(0x41 + i % 26));
      }
      in.insert(in.end(), 8, 0x8b);
      for (size_t i = 0; Packed(in).size() < lead + 10; ++i) in.push_back(uint8_t(i % 3 ? 0 : i | 1));
      cases.emplace_back("one-group runs, the last about " + std::to_string(back) + " bytes before the end of " +
                             std::to_string(lead),
                         Packed(in));
    }
  }
  // Random bytes: tags of every kind, 0xff at times with a small count byte, at lengths that
  // take one turn, several, and a last short one.
  uint32_t seed = 99;
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (size_t len : {96u, 97u, 127u, 128u, 129u, 150u, 200u, 255u, 256u, 700u, 2047u, 2048u, 2049u, 5000u}) {
    for (uint32_t ffPercent : {0u, 2u, 10u}) {
      Bytes in(len);
      for (size_t i = 0; i < len; ++i) {
        uint32_t r = next() >> 8;
        in[i] = r % 100 < ffPercent ? 0xff : i > 0 && in[i - 1] == 0xff ? uint8_t(r % 3) : uint8_t(r >> 8);
      }
      cases.emplace_back("random " + std::to_string(len) + " with ff " + std::to_string(ffPercent) + "%", in);
    }
  }
  for (const auto& [what, packed] : cases) {
    ExpectUnpacksPlainly(packed, what, packed.size() > 1500 ? 23 : 1);
    // The output limit holds however the result was gathered.
    std::optional<Bytes> plain = PlainUnpack(packed.data(), packed.size());
    if (!plain || plain->empty()) continue;
    Bytes out(100, 1);
    EXPECT_TRUE(sproto::Unpack(packed.data(), packed.size(), out, plain->size())) << what;
    EXPECT_EQ(out, *plain) << what;
    EXPECT_FALSE(sproto::Unpack(packed.data(), packed.size(), out, plain->size() - 8)) << what;
    EXPECT_TRUE(out.empty()) << what;
  }
}

// ---- Record encoding ----

TEST(SprotoEncode, HandWorkedRecords) {
  struct Case {
    const char* name;
    Bytes got;
    const char* want;
  };
  SprotoType::UserInfo gap;
  gap.set_total_rounds(5);  // tags 0..2 skipped: gap descriptor 5
  SprotoType::UserInfo twoGaps;
  twoGaps.set_id(1);
  twoGaps.set_kill_player_count(0x7ffe);  // largest inline value, after a gap of 5 tags
  SprotoType::UserInfo neg;
  neg.set_id(-1);
  SprotoType::UserInfo edge;
  edge.set_id(0x7fff);  // first value that needs a block
  SprotoType::UserInfo wide;
  wide.set_id(0x123456789LL);
  SprotoType::UserInfo lows;
  lows.set_id(std::numeric_limits<int32_t>::min());
  lows.set_username("");
  lows.set_rank(int64_t(std::numeric_limits<int32_t>::max()) + 1);
  SprotoType::GetRankList::response emptyList;
  emptyList.mutable_users();
  SprotoType::GetRankList::response oneUser;
  oneUser.mutable_users().emplace_back().set_id(1);
  SprotoType::Register::request flags;
  flags.set_is_by_device(true);
  SprotoType::Login::response notOk;
  notOk.set_ok(false);
  notOk.set_reason(1);

  std::vector<Case> cases = {
      {"empty", Encode(SprotoType::UserInfo()), "00 00"},
      {"gap", Encode(gap), "02 00 05 00 0c 00"},
      {"long gap", Encode(twoGaps), "03 00 04 00 09 00 fe ff"},
      {"negative", Encode(neg), "01 00 00 00 04 00 00 00 ff ff ff ff"},
      {"0x7fff", Encode(edge), "01 00 00 00 04 00 00 00 ff 7f 00 00"},
      {"64-bit", Encode(wide), "01 00 00 00 08 00 00 00 89 67 45 23 01 00 00 00"},
      {"int32 edges and empty string",
       Encode(lows),
       "03 00 00 00 00 00 00 00 04 00 00 00 00 00 00 80 00 00 00 00 08 00 00 00 00 00 00 80 00 00 00 00"},
      {"empty list", Encode(emptyList), "01 00 00 00 00 00 00 00"},
      {"list of one record", Encode(oneUser), "01 00 00 00 08 00 00 00 04 00 00 00 01 00 04 00"},
      {"boolean after gap", Encode(flags), "02 00 03 00 04 00"},
      {"false is present", Encode(notOk), "02 00 02 00 04 00"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, Hex(c.want)) << c.name;
}

TEST(SprotoEncode, NoteFrames) {
  EXPECT_EQ(Body(Header(Protocol::HeartbeatC2S::Tag), nullptr), Hex("05 01 1c"));
  EXPECT_EQ(Body(Header(Protocol::HeartbeatS2C::Tag), nullptr), Hex("0d 01 d2 07"));
  EXPECT_EQ(Body(Header(1000, 9), nullptr), Hex("1d 02 d2 07 14"));

  SprotoType::Login::request login;
  login.set_username("alice");
  login.set_password("5f4dcc3b5aa765d61d8327deb882cf99");
  login.set_version(1001);
  EXPECT_EQ(Body(Header(Protocol::Login::Tag, 1), &login),
            Hex("55 02 0c 04 03 70 d4 07 05 fc 61 6c 69 63 65 20 f8 35 66 34 64 63 ff 02 63 33 62 35 "
                "61 61 37 36 35 64 36 31 64 38 33 32 37 64 65 62 38 38 32 63 07 66 39 39"));

  SprotoType::Login::response reply;
  reply.set_ok(false);
  reply.set_reason(1);
  EXPECT_EQ(Body(Header(-1, 1), &reply), Hex("55 02 01 04 02 05 02 04"));
}

TEST(SprotoEncode, StartMatchingLeavesPropsAbsent) {
  SprotoType::StartMatching::request r;
  r.set_mode(1);
  r.set_friend_team_id(0);
  r.set_player_per_team(1);
  r.set_max_player_count(8);
  r.set_always_new_match(false);
  r.set_can_only_join_robot(true);
  EXPECT_EQ(r.present_fields(), 0x3fu);
  EXPECT_FALSE(r.HasProps());
  EXPECT_EQ(SprotoType::StartMatching::request::max_field_count, 7);
  EXPECT_EQ(Encode(r), Hex("06 00 04 00 02 00 04 00 12 00 02 00 04 00"));
}

// Every field present: the descriptors at fixed places, each integer inline or as a block by its
// own value.
TEST(SprotoEncode, FullRecordWithIntegerEdges) {
  SprotoType::UserInfo u;
  u.set_id(0x7ffe);                                            // largest inline
  u.set_username("ab");
  u.set_rank(0x7fff);                                          // smallest block
  u.set_total_rounds(-1);                                      // negative: a block
  u.set_win_rounds(std::numeric_limits<int32_t>::max());       // last 4-byte block
  u.set_kill_robot_count(int64_t(std::numeric_limits<int32_t>::max()) + 1);  // 8 bytes
  u.set_kill_player_count(0);
  Bytes want = Hex(
      "07 00 fe ff 00 00 00 00 00 00 00 00 00 00 02 00 "
      "02 00 00 00 61 62 "
      "04 00 00 00 ff 7f 00 00 "
      "04 00 00 00 ff ff ff ff "
      "04 00 00 00 ff ff ff 7f "
      "08 00 00 00 00 00 00 80 00 00 00 00");
  EXPECT_EQ(Encode(u), want);
  SprotoType::UserInfo back;
  ASSERT_TRUE(back.decode(want));
  EXPECT_EQ(back.id(), 0x7ffe);
  EXPECT_EQ(back.username(), "ab");
  EXPECT_EQ(back.rank(), 0x7fff);
  EXPECT_EQ(back.total_rounds(), -1);
  EXPECT_EQ(back.win_rounds(), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(back.kill_robot_count(), int64_t(std::numeric_limits<int32_t>::max()) + 1);
  EXPECT_TRUE(back.HasKill_player_count());
  EXPECT_EQ(back.kill_player_count(), 0);
}

// ---- Decoding ----

TEST(SprotoDecode, RoundTripOfNestedLists) {
  SprotoType::AddressBook book;
  auto& people = book.mutable_person();
  for (int i = 0; i < 3; ++i) {
    SprotoType::Person p;
    p.set_name("person" + std::to_string(i));
    p.set_id(i == 2 ? -5000000000LL : i);
    if (i != 1) p.set_email("e@x");
    for (int k = 0; k < i; ++k) {
      SprotoType::Person::PhoneNumber n;
      n.set_number(std::string(k + 1, char('0' + k)));
      n.set_type(k);
      p.mutable_phone().push_back(n);
    }
    if (i == 0) p.mutable_phone();  // present but empty
    people.push_back(p);
  }
  Bytes bytes = Encode(book);

  SprotoType::AddressBook back(bytes.data(), bytes.size());
  ASSERT_EQ(back.person().size(), 3u);
  EXPECT_EQ(back.person()[2].id(), -5000000000LL);
  EXPECT_FALSE(back.person()[1].HasEmail());
  EXPECT_TRUE(back.person()[0].HasPhone());
  EXPECT_TRUE(back.person()[0].phone().empty());
  ASSERT_EQ(back.person()[2].phone().size(), 2u);
  EXPECT_EQ(back.person()[2].phone()[1].number(), "11");
  EXPECT_EQ(back.person()[2].phone()[1].type(), 1);
  EXPECT_EQ(Encode(back), bytes);
}

TEST(SprotoDecode, AbsentFieldsReadAsDefaults) {
  Bytes empty = Hex("00 00");
  SprotoType::Login::response r(empty.data(), empty.size());
  EXPECT_FALSE(r.HasOk());
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.reason(), 0);
  EXPECT_FALSE(r.HasUser());
  EXPECT_EQ(r.user().username(), "");

  // Decoding replaces what was there before.
  SprotoType::Login::response again;
  again.set_reason(7);
  ASSERT_TRUE(again.decode(empty));
  EXPECT_FALSE(again.HasReason());
  EXPECT_EQ(again.reason(), 0);
}

TEST(SprotoDecode, AKeptRecordTakesEveryValueOfTheNextMessage) {
  auto reply = [](std::vector<std::pair<std::string, int64_t>> players, bool withReason) {
    SprotoType::StartGame::response r;
    r.set_ok(true);
    if (withReason) r.set_reason(3);
    for (auto& [name, id] : players) {
      auto& p = r.mutable_players().emplace_back();
      p.set_name(name);
      if (id >= 0) p.set_id(id);
    }
    return Encode(r);
  };
  SprotoType::StartGame::response kept;
  Bytes first = reply({{"alpha", 1}, {"bravo", 2}, {"charlie", 3}}, true);
  ASSERT_TRUE(kept.decode(first));
  // Names of the same length, an id gone, a shorter list, the reason absent.
  Bytes second = reply({{"delta", -1}, {"eagle", 70000}}, false);
  ASSERT_TRUE(kept.decode(second));
  ASSERT_EQ(kept.players().size(), 2u);
  EXPECT_EQ(kept.players()[0].name(), "delta");
  EXPECT_FALSE(kept.players()[0].HasId());
  EXPECT_EQ(kept.players()[0].id(), 0);
  EXPECT_EQ(kept.players()[1].name(), "eagle");
  EXPECT_EQ(kept.players()[1].id(), 70000);
  EXPECT_FALSE(kept.HasReason());
  EXPECT_EQ(kept.reason(), 0);
  EXPECT_EQ(Encode(kept), second);
}

TEST(SprotoDecode, SkipsUnknownTags) {
  // A Person read as a PhoneNumber: tags 0 and 1 match, the string at 2 and the list at 3 are
  // unknown to the reader and skipped with their blocks.
  SprotoType::Person p;
  p.set_name("bob");
  p.set_id(70000);
  p.set_email("b@x");
  p.mutable_phone().emplace_back().set_number("123");
  Bytes bytes = Encode(p);
  SprotoType::Person::PhoneNumber n;
  ASSERT_TRUE(n.decode(bytes));
  EXPECT_EQ(n.number(), "bob");
  EXPECT_EQ(n.type(), 70000);

  // A reply with an inline tag 9 and a block at tag 12 beyond its fields, and bytes after it.
  Bytes extra = Hex("05 00 04 00 0f 00 06 00 03 00 00 00 02 00 00 00 61 62 ff ff");
  SprotoType::Register::response reg;
  ASSERT_TRUE(reg.decode(extra));
  EXPECT_TRUE(reg.ok());
  EXPECT_FALSE(reg.HasReason());
}

TEST(SprotoDecode, RejectsHostileBytes) {
  SprotoType::AddressBook book;
  auto& p = book.mutable_person().emplace_back();
  p.set_name("n");
  p.set_id(-9);
  p.mutable_phone().emplace_back().set_number("1");
  Bytes good = Encode(book);
  // Every shorter prefix runs past its end somewhere.
  for (size_t n = 0; n < good.size(); ++n) {
    SprotoType::AddressBook b;
    EXPECT_FALSE(b.decode(good.data(), n)) << n;
    EXPECT_TRUE(b.person().empty());
  }
  struct Bad {
    const char* why;
    const char* hex;
  };
  for (Bad bad : {
           Bad{"count past end", "05 00 02 00"},
           Bad{"block length past end", "01 00 00 00 ff ff ff 7f 01"},
           Bad{"string inline", "01 00 04 00"},
           Bad{"3-byte integer", "02 00 03 00 00 00 03 00 00 00 01 02 03"},
           Bad{"boolean as block", "05 00 02 00 02 00 02 00 00 00 04 00 00 00 00 00 00 00"},
           Bad{"list element past its block", "01 00 00 00 06 00 00 00 09 00 00 00 00 00"},
       }) {
    Bytes b = Hex(bad.hex);
    SprotoType::AddressBook ab;
    SprotoType::Person person;
    SprotoType::UserInfo user;
    bool ok = std::string(bad.why) == "boolean as block" ? SprotoType::PlayerInfo().decode(b)
              : std::string(bad.why) == "3-byte integer"  ? user.decode(b)
              : std::string(bad.why) == "string inline"   ? person.decode(b)
                                                          : ab.decode(b);
    EXPECT_FALSE(ok) << bad.why;
  }
}

// Records with every field in tag order take a quick pass; any other form of a field sends the
// record to the general reader, which must still accept what is valid and reject what is not.
TEST(SprotoDecode, FullRecordsInUnusualFormsAndHostileOnes) {
  struct Case {
    const char* why;
    const char* hex;  // a PlayerInfo: id, name, team_id, is_robot, ai_level
    bool ok;
    int64_t id, aiLevel;
  };
  for (Case c : {
           Case{"4-byte id, inline rest",
                "05 00 00 00 00 00 04 00 04 00 02 00 04 00 00 00 ff ff ff ff 01 00 00 00 61", true, -1,
                0},
           Case{"8-byte id",
                "05 00 00 00 00 00 04 00 04 00 02 00 08 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00",
                true, 0x100000001LL, 0},
           Case{"4-byte block last, nothing after it",
                "05 00 02 00 00 00 02 00 02 00 00 00 00 00 00 00 04 00 00 00 70 11 01 00", true, 0, 70000},
           Case{"unknown tags after the fields",
                "07 00 02 00 00 00 02 00 02 00 02 00 02 00 00 00 00 00 00 00 03 00 00 00 78 79 7a", true,
                0, 0},
           Case{"last block one byte short",
                "05 00 02 00 00 00 02 00 02 00 00 00 00 00 00 00 04 00 00 00 70 11 01", false, 0, 0},
           Case{"3-byte integer",
                "05 00 00 00 00 00 02 00 02 00 02 00 03 00 00 00 01 02 03 00 00 00 00", false, 0, 0},
           Case{"boolean as block",
                "05 00 02 00 00 00 02 00 00 00 02 00 00 00 00 00 00 00 00 00 00 00", false, 0, 0},
           Case{"string inline", "05 00 02 00 04 00 02 00 02 00 02 00", false, 0, 0},
           Case{"string past the end", "05 00 02 00 00 00 02 00 02 00 02 00 09 00 00 00 61 62", false,
                0, 0},
       }) {
    SprotoType::PlayerInfo p;
    p.set_name("kept");
    bool ok = p.decode(Hex(c.hex));
    EXPECT_EQ(ok, c.ok) << c.why;
    if (!ok) {
      EXPECT_EQ(p.present_fields(), 0u) << c.why;
      EXPECT_EQ(p.name(), "") << c.why;
      continue;
    }
    EXPECT_EQ(p.present_fields(), 0x1fu) << c.why;
    EXPECT_EQ(p.id(), c.id) << c.why;
    EXPECT_EQ(p.ai_level(), c.aiLevel) << c.why;
  }

  // Every prefix of a list of full records runs past its end somewhere, and empties the reader.
  SprotoType::GetRankList::response list;
  for (int i = 0; i < 3; ++i) {
    auto& u = list.mutable_users().emplace_back();
    u.set_id(100000 + i);
    u.set_username("user" + std::to_string(i));
    u.set_rank(i);
    u.set_total_rounds(i * 70000);
    u.set_win_rounds(i);
    u.set_kill_robot_count(-i);
    u.set_kill_player_count(i);
  }
  Bytes good = Encode(list);
  for (size_t n = 0; n < good.size(); ++n) {
    SprotoType::GetRankList::response back = list;
    EXPECT_FALSE(back.decode(good.data(), n)) << n;
    EXPECT_TRUE(back.users().empty()) << n;
  }
}

// A kept list of full records takes longer and shorter lists, names growing and shrinking.
TEST(SprotoDecode, AKeptListOfFullRecordsFollowsEachMessage) {
  auto ranks = [](std::vector<std::string> names) {
    SprotoType::GetRankList::response r;
    int i = 0;
    for (const std::string& n : names) {
      auto& u = r.mutable_users().emplace_back();
      u.set_id(i % 2 ? 70000 + i : i);
      u.set_username(n);
      u.set_rank(++i);
      u.set_total_rounds(0);
      u.set_win_rounds(0);
      u.set_kill_robot_count(0);
      u.set_kill_player_count(i * 40000);
    }
    return r;
  };
  SprotoType::GetRankList::response kept;
  for (const auto& names : std::vector<std::vector<std::string>>{
           {"a", "bb", "ccc"},
           {"dd", "e"},
           {"a much longer name than before", "f", "gg", "hhhh"},
           {},
           {"ii"}}) {
    SprotoType::GetRankList::response want = ranks(names);
    Bytes bytes = Encode(want);
    ASSERT_TRUE(kept.decode(bytes));
    ASSERT_EQ(kept.users().size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) {
      EXPECT_EQ(kept.users()[i].username(), names[i]);
      EXPECT_EQ(kept.users()[i].id(), want.users()[i].id());
      EXPECT_EQ(kept.users()[i].kill_player_count(), want.users()[i].kill_player_count());
      EXPECT_EQ(kept.users()[i].present_fields(), 0x7fu);
    }
    EXPECT_EQ(Encode(kept), bytes);
  }
}

// No schema record carries these lists; exercise the codec through a test record.
#define TEST_INTLIST_FIELDS(F) F(0, values, Values, std::vector<int64_t>) F(1, names, Names, std::vector<std::string>)
SPROTO_RECORD(IntList, "IntList", TEST_INTLIST_FIELDS)

TEST(SprotoDecode, IntegerListsAcceptBothWidths) {
  IntList l;
  l.set_values({1, -2, 3});
  l.set_names({"a", "", "bc"});
  EXPECT_EQ(Encode(l), Hex("02 00 00 00 00 00 0d 00 00 00 04 01 00 00 00 fe ff ff ff 03 00 00 00 "
                           "0f 00 00 00 01 00 00 00 61 00 00 00 00 02 00 00 00 62 63"));
  l.set_values({1, int64_t(1) << 40});
  IntList back;
  Bytes b = Encode(l);
  ASSERT_TRUE(back.decode(b));
  EXPECT_EQ(back.values(), (std::vector<int64_t>{1, int64_t(1) << 40}));
  EXPECT_EQ(back.names(), (std::vector<std::string>{"a", "", "bc"}));
  Bytes ragged = Hex("01 00 00 00 04 00 00 00 04 01 00 00");
  EXPECT_FALSE(back.decode(ragged));
}

// ---- Schema ----

TEST(SprotoSchema, TagTable) {
  const Protocol& p = Protocol::Instance();
  struct Row {
    int tag;
    const char* name;
    bool request, response;
  };
  const Row rows[] = {
      {1, "Handshake", false, true},         {2, "Get", true, true},
      {3, "Set", true, false},               {4, "Quit", false, false},
      {5, "Login", true, true},              {6, "Register", true, true},
      {7, "GetRankList", true, true},        {8, "EndBattle", true, false},
      {9, "Logout", false, false},           {10, "ChangePassword", true, true},
      {11, "AddRecord", true, false},        {12, "GetRecord", true, true},
      {13, "HeartbeatC2S", false, false},    {14, "StartMatching", true, true},
      {15, "StopMatching", true, true},      {16, "GetMatchingStatus", true, true},
      {17, "StartGame", true, true},         {18, "AddRobot", true, true},
      {20, "ResetPlayer", false, false},     {1000, "HeartbeatS2C", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(p.Name(r.tag), r.name);
    EXPECT_EQ(p.GetTag(r.name), r.tag);
    EXPECT_EQ(p.HasRequest(r.tag), r.request) << r.name;
    EXPECT_EQ(p.HasResponse(r.tag), r.response) << r.name;
    auto req = p.NewRequest(r.tag);
    auto rsp = p.NewResponse(r.tag);
    EXPECT_EQ(req != nullptr, r.request);
    EXPECT_EQ(rsp != nullptr, r.response);
    if (req) {
      EXPECT_EQ(std::string(req->TypeName()), std::string("SprotoType.") + r.name + ".request");
    }
    if (rsp) {
      EXPECT_EQ(std::string(rsp->TypeName()), std::string("SprotoType.") + r.name + ".response");
    }
  }
  EXPECT_FALSE(p.Known(19));
  EXPECT_EQ(p.GetTag("Nothing"), -1);
  static_assert(Protocol::GetTag<Protocol::StartGame>() == 17);
  static_assert(Protocol::HeartbeatS2C::Tag == 1000);
  static_assert(std::is_same_v<Protocol::Login::response, SprotoType::Login::response>);
  static_assert(std::is_void_v<Protocol::Logout::request>);
  static_assert(SprotoType::UserInfo::max_field_count == 7);
  static_assert(SprotoType::VexaPackage::max_field_count == 2);
}

// Every field of every record as the protocol defines it, written out by hand: (record, tag,
// field, type).
// Each row sets that one field through its setter and reads the encoded record back by hand, so
// a field at the wrong tag or of the wrong type fails here even when both ends share the error.
namespace fieldtable {

enum class Kind { Int, Bool, Str, Rec, List };

template <class T>
struct KindOf;
template <>
struct KindOf<int64_t> {
  static constexpr Kind kind = Kind::Int;
  static int64_t Sample() { return 5; }
};
template <>
struct KindOf<bool> {
  static constexpr Kind kind = Kind::Bool;
  static bool Sample() { return true; }
};
template <>
struct KindOf<std::string> {
  static constexpr Kind kind = Kind::Str;
  static std::string Sample() { return "str"; }
};
template <class T>
struct KindOf {
  static constexpr Kind kind = Kind::Rec;
  static T Sample() { return T(); }
};
template <class T>
struct KindOf<std::vector<T>> {
  static constexpr Kind kind = Kind::List;
  static std::vector<T> Sample() { return std::vector<T>(1); }
};

struct Row {
  const char* record;
  int tag;
  const char* field;
  Kind kind;
  Bytes (*encodeOne)();
  int fieldCount;
};

#define FIELD_ROW(Record, tag, field, ...)                                                        \
  Row{#Record, tag, #field, KindOf<__VA_ARGS__>::kind,                                            \
      [] {                                                                                        \
        Record r;                                                                                 \
        static_assert(std::is_same_v<std::decay_t<decltype(r.field())>, __VA_ARGS__>, #Record "." #field); \
        r.set_##field(KindOf<__VA_ARGS__>::Sample());                                             \
        return Encode(r);                                                                         \
      },                                                                                          \
      Record::max_field_count}

using namespace SprotoType;
using S = std::string;
using I = int64_t;
using B = bool;

const Row kRows[] = {
    FIELD_ROW(Handshake::response, 0, msg, S),
    FIELD_ROW(Get::request, 0, what, S),
    FIELD_ROW(Get::response, 0, result, S),
    FIELD_ROW(Set::request, 0, what, S),
    FIELD_ROW(Set::request, 1, value, S),
    FIELD_ROW(Login::request, 0, username, S),
    FIELD_ROW(Login::request, 1, password, S),
    FIELD_ROW(Login::request, 2, version, I),
    FIELD_ROW(Login::response, 0, ok, B),
    FIELD_ROW(Login::response, 1, reason, I),
    FIELD_ROW(Login::response, 2, user, UserInfo),
    FIELD_ROW(Register::request, 0, username, S),
    FIELD_ROW(Register::request, 1, password, S),
    FIELD_ROW(Register::request, 2, is_by_device, B),
    FIELD_ROW(Register::response, 0, ok, B),
    FIELD_ROW(Register::response, 1, reason, I),
    FIELD_ROW(GetRankList::request, 0, count, I),
    FIELD_ROW(GetRankList::request, 1, type, S),
    FIELD_ROW(GetRankList::response, 0, users, std::vector<UserInfo>),
    FIELD_ROW(EndBattle::request, 0, rank, I),
    FIELD_ROW(EndBattle::request, 1, is_win, B),
    FIELD_ROW(EndBattle::request, 2, kill_robot, I),
    FIELD_ROW(EndBattle::request, 3, kill_player, I),
    FIELD_ROW(ChangePassword::request, 0, username, S),
    FIELD_ROW(ChangePassword::request, 1, old_password, S),
    FIELD_ROW(ChangePassword::request, 2, new_password, S),
    FIELD_ROW(ChangePassword::response, 0, result, I),
    FIELD_ROW(AddRecord::request, 0, record, Record),
    FIELD_ROW(GetRecord::request, 0, count, I),
    FIELD_ROW(GetRecord::response, 0, records, std::vector<Record>),
    FIELD_ROW(StartMatching::request, 0, mode, I),
    FIELD_ROW(StartMatching::request, 1, friend_team_id, I),
    FIELD_ROW(StartMatching::request, 2, player_per_team, I),
    FIELD_ROW(StartMatching::request, 3, max_player_count, I),
    FIELD_ROW(StartMatching::request, 4, always_new_match, B),
    FIELD_ROW(StartMatching::request, 5, can_only_join_robot, B),
    FIELD_ROW(StartMatching::request, 6, props, std::vector<KVPair>),
    FIELD_ROW(StartMatching::response, 0, matching_id, I),
    FIELD_ROW(StartMatching::response, 1, room_name, S),
    FIELD_ROW(StartMatching::response, 2, team_id, I),
    FIELD_ROW(StartMatching::response, 3, props, std::vector<KVPair>),
    FIELD_ROW(StartMatching::response, 4, state, I),
    FIELD_ROW(StartMatching::response, 5, player_count, I),
    FIELD_ROW(StopMatching::request, 0, matching_id, I),
    FIELD_ROW(StopMatching::response, 0, ok, B),
    FIELD_ROW(StopMatching::response, 1, reason, I),
    FIELD_ROW(GetMatchingStatus::request, 0, matching_id, I),
    FIELD_ROW(GetMatchingStatus::response, 0, ok, B),
    FIELD_ROW(GetMatchingStatus::response, 1, reason, I),
    FIELD_ROW(GetMatchingStatus::response, 2, state, I),
    FIELD_ROW(GetMatchingStatus::response, 3, player_count, I),
    FIELD_ROW(StartGame::request, 0, matching_id, I),
    FIELD_ROW(StartGame::response, 0, ok, B),
    FIELD_ROW(StartGame::response, 1, reason, I),
    FIELD_ROW(StartGame::response, 2, players, std::vector<PlayerInfo>),
    FIELD_ROW(AddRobot::request, 0, matching_id, I),
    FIELD_ROW(AddRobot::request, 1, friend_id, I),
    FIELD_ROW(AddRobot::request, 2, ai_level, I),
    FIELD_ROW(AddRobot::response, 0, ok, B),
    FIELD_ROW(AddRobot::response, 1, reason, I),
    FIELD_ROW(AddRobot::response, 2, robot, PlayerInfo),
    FIELD_ROW(UserInfo, 0, id, I),
    FIELD_ROW(UserInfo, 1, username, S),
    FIELD_ROW(UserInfo, 2, rank, I),
    FIELD_ROW(UserInfo, 3, total_rounds, I),
    FIELD_ROW(UserInfo, 4, win_rounds, I),
    FIELD_ROW(UserInfo, 5, kill_robot_count, I),
    FIELD_ROW(UserInfo, 6, kill_player_count, I),
    FIELD_ROW(PlayerInfo, 0, id, I),
    FIELD_ROW(PlayerInfo, 1, name, S),
    FIELD_ROW(PlayerInfo, 2, team_id, I),
    FIELD_ROW(PlayerInfo, 3, is_robot, B),
    FIELD_ROW(PlayerInfo, 4, ai_level, I),
    FIELD_ROW(Record, 0, type, S),
    FIELD_ROW(Record, 1, key, S),
    FIELD_ROW(Record, 2, value, S),
    FIELD_ROW(Record, 3, time, S),
    FIELD_ROW(KVPair, 0, key, S),
    FIELD_ROW(KVPair, 1, value, S),
    FIELD_ROW(VexaPackage, 0, type, I),
    FIELD_ROW(VexaPackage, 1, session, I),
    FIELD_ROW(AddressBook, 0, person, std::vector<Person>),
    FIELD_ROW(Person, 0, name, S),
    FIELD_ROW(Person, 1, id, I),
    FIELD_ROW(Person, 2, email, S),
    FIELD_ROW(Person, 3, phone, std::vector<Person::PhoneNumber>),
    FIELD_ROW(Person::PhoneNumber, 0, number, S),
    FIELD_ROW(Person::PhoneNumber, 1, type, I),
};
#undef FIELD_ROW

// One encoded field: its tag, and either its inline value or its data part.
struct Wire {
  int tag = -1;
  bool isInline = false;
  int64_t value = 0;
  Bytes data;
};

// Reads a record of the published encoding by hand (descriptors, skips, data parts).
std::vector<Wire> ReadRecord(const Bytes& b) {
  std::vector<Wire> out;
  if (b.size() < 2) return out;
  size_t count = b[0] | (size_t(b[1]) << 8);
  size_t data = 2 + 2 * count;
  int tag = 0;
  for (size_t i = 0; i < count; ++i) {
    unsigned v = b[2 + 2 * i] | (unsigned(b[3 + 2 * i]) << 8);
    if (v & 1) {
      tag += int((v + 1) / 2);
      continue;
    }
    Wire w;
    w.tag = tag++;
    if (v == 0) {
      size_t len = b[data] | (size_t(b[data + 1]) << 8) | (size_t(b[data + 2]) << 16) | (size_t(b[data + 3]) << 24);
      w.data.assign(b.begin() + long(data + 4), b.begin() + long(data + 4 + len));
      data += 4 + len;
    } else {
      w.isInline = true;
      w.value = int64_t(v / 2) - 1;
    }
    out.push_back(w);
  }
  return out;
}

}  // namespace fieldtable

TEST(SprotoSchema, EveryFieldHasItsPublishedTagAndType) {
  using namespace fieldtable;
  std::map<std::string, std::vector<int>> tagsByRecord;
  std::map<std::string, int> counts;
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(row.record) + "." + row.field);
    tagsByRecord[row.record].push_back(row.tag);
    counts[row.record] = row.fieldCount;
    std::vector<Wire> fields = ReadRecord(row.encodeOne());
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].tag, row.tag);
    switch (row.kind) {
      case Kind::Int:
        EXPECT_TRUE(fields[0].isInline && fields[0].value == 5);
        break;
      case Kind::Bool:
        EXPECT_TRUE(fields[0].isInline && fields[0].value == 1);
        break;
      case Kind::Str:
        EXPECT_EQ(fields[0].data, Bytes({'s', 't', 'r'}));
        break;
      case Kind::Rec:  // an empty record
        EXPECT_EQ(fields[0].data, Hex("00 00"));
        break;
      case Kind::List:  // one empty record
        EXPECT_EQ(fields[0].data, Hex("02 00 00 00 00 00"));
        break;
    }
  }
  // No record has a field beyond the table, and the tags run from 0 without gaps.
  for (auto& [record, tags] : tagsByRecord) {
    SCOPED_TRACE(record);
    EXPECT_EQ(static_cast<int>(tags.size()), counts[record]);
    for (size_t i = 0; i < tags.size(); ++i) EXPECT_EQ(tags[i], static_cast<int>(i));
  }
  EXPECT_EQ(tagsByRecord.size(), 34u);  // 26 message sides with fields, 5 shared, 3 samples
}

TEST(SprotoSchema, AgentCodes) {
  EXPECT_EQ(AgentCodes::ErrorName(AgentCodes::ERROR_MATCH_IS_FULL), "ERROR_MATCH_IS_FULL");
  EXPECT_EQ(AgentCodes::ErrorName(-1), "ERROR_CONNECT_SERVER_FAILED");
  EXPECT_EQ(AgentCodes::ErrorName(12), "ERROR_LOBBY_IS_FULL");
  EXPECT_EQ(AgentCodes::ErrorName(0), "");
  EXPECT_EQ(AgentCodes::ErrorName(13), "ERROR_TOO_MANY_ATTEMPTS");
  EXPECT_EQ(AgentCodes::ErrorName(14), "");
  EXPECT_EQ(int(AgentCodes::MatchingState::Starting), 1);
}

TEST(SprotoPackage, ParsesHeaderAndBody) {
  SprotoType::StartGame::response r;
  r.set_ok(true);
  auto& pl = r.mutable_players();
  pl.emplace_back().set_name("张三");
  pl.back().set_is_robot(true);
  pl.emplace_back().set_id(int64_t(1) << 33);
  Bytes body = Body(Header(-1, 77), &r);

  Bytes unpacked;
  SprotoType::VexaPackage h;
  size_t offset = 0;
  ASSERT_TRUE(backend::ParseBody(body.data(), body.size(), unpacked, h, offset));
  EXPECT_FALSE(h.HasType());
  EXPECT_EQ(h.session(), 77);
  SprotoType::StartGame::response back;
  ASSERT_TRUE(backend::DecodeMessage(unpacked, offset, back));
  ASSERT_EQ(back.players().size(), 2u);
  EXPECT_EQ(back.players()[0].name(), "张三");
  EXPECT_TRUE(back.players()[0].is_robot());
  EXPECT_EQ(back.players()[1].id(), int64_t(1) << 33);

  // A header alone gives an empty record to a reader that expects one.
  Bytes bare = Body(Header(-1, 3), nullptr);
  ASSERT_TRUE(backend::ParseBody(bare.data(), bare.size(), unpacked, h, offset));
  SprotoType::Login::response none;
  none.set_ok(true);
  ASSERT_TRUE(backend::DecodeMessage(unpacked, offset, none));
  EXPECT_FALSE(none.HasOk());
}

TEST(SprotoPackage, OversizedBodyIsRefused) {
  SprotoType::Get::response big;
  std::string s(70000, 'x');
  big.set_result(s);
  sproto::SprotoStream work;
  Bytes frame;
  EXPECT_FALSE(backend::BuildFrame(Header(-1, 1), &big, work, frame));
  big.set_result(std::string(60000, 'x'));
  ASSERT_TRUE(backend::BuildFrame(Header(-1, 1), &big, work, frame));
  EXPECT_EQ(size_t(frame[0]) << 8 | frame[1], frame.size() - 2);
}

}  // namespace
