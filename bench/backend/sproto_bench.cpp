// The sproto codec and zero-packing on the messages that matter, each beside a memcpy of the
// same encoded bytes (the floor any codec is measured against): a bare frame header, a login
// request, a StartGame reply with 8 players, a 100-entry rank list and the largest reply of the
// schema (100 stored records of four strings). Bytes counted are the encoded record's; decode
// reads into one record kept across iterations, as the client does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "backend/protocol/protocol.h"
#include "backend/sproto/pack.h"

namespace {

std::string Numbered(const char* prefix, int i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

SprotoType::VexaPackage Header() {
  SprotoType::VexaPackage h;
  h.set_type(17);
  h.set_session(4711);
  return h;
}

SprotoType::Login::request LoginRequest() {
  SprotoType::Login::request r;
  r.set_username("alice");
  r.set_password("5f4dcc3b5aa765d61d8327deb882cf99");
  r.set_version(1001);
  return r;
}

SprotoType::StartGame::response StartGameReply() {
  SprotoType::StartGame::response r;
  r.set_ok(true);
  r.set_reason(0);
  for (int i = 0; i < 8; ++i) {
    SprotoType::PlayerInfo p;
    p.set_id(i < 5 ? 100000 + i * 7919 : -1 - i);
    p.set_name(Numbered(i < 5 ? "player_" : "机器人", i));
    p.set_team_id(i % 4);
    p.set_is_robot(i >= 5);
    p.set_ai_level(i >= 5 ? i - 4 : 0);
    r.mutable_players().push_back(p);
  }
  return r;
}

SprotoType::GetRankList::response RankList() {
  SprotoType::GetRankList::response r;
  auto& users = r.mutable_users();
  for (int i = 0; i < 100; ++i) {
    SprotoType::UserInfo u;
    u.set_id(100000 + i * 7919);
    u.set_username(Numbered(i % 3 ? "player_" : "玩家", i));
    u.set_rank(i + 1);
    u.set_total_rounds(40 + i * 3);
    u.set_win_rounds(i);
    u.set_kill_robot_count(i * 11);
    u.set_kill_player_count(i % 2 ? 70000 + i : i * 5);
    users.push_back(u);
  }
  return r;
}

SprotoType::GetRecord::response Records() {
  SprotoType::GetRecord::response r;
  for (int i = 0; i < 100; ++i) {
    SprotoType::Record rec;
    rec.set_type("JxDemoTest");
    rec.set_key("EndBattleRecord");
    std::string value = Numbered(R"({"rank":)", i % 8 + 1);
    value += Numbered(R"(,"kills":)", i * 3);
    value += R"(,"deviceId":"3f9a1c27b0e54d6a"})";
    rec.set_value(value);
    std::string time = Numbered("2026-12-18 16:", 10 + i % 50);
    time += ":00";
    rec.set_time(time);
    r.mutable_records().push_back(rec);
  }
  return r;
}

// Bytes at a fixed place: a page's start plus `offset`. Where the heap puts a buffer changes a
// copy of these messages' bytes by up to 3.5x (a small one across a page's end, a larger one
// whose loads alias the stores of a page before), which moved the floor from build to build and
// with the filter that chose what ran before.
class PlacedBytes {
 public:
  // `size` zero bytes.
  explicit PlacedBytes(size_t size, size_t offset = 0)
      : mem_(static_cast<uint8_t*>(std::aligned_alloc(4096, RoundUp(offset + size)))),
        data_(mem_.get() + offset),
        size_(size) {
    std::memset(data_, 0, size);
  }
  explicit PlacedBytes(const std::vector<uint8_t>& bytes) : PlacedBytes(bytes.size()) {
    if (!bytes.empty()) std::memcpy(data_, bytes.data(), bytes.size());
  }
  const uint8_t* data() const { return data_; }
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  static size_t RoundUp(size_t n) { return (n + 4095) / 4096 * 4096 + 4096; }
  std::unique_ptr<uint8_t, Free> mem_;
  uint8_t* data_;
  size_t size_;
};

std::vector<uint8_t> EncodedOf(const auto& record) {
  sproto::SprotoStream s;
  int n = record.encode(s);
  return std::vector<uint8_t>(s.Data(), s.Data() + n);
}

std::vector<uint8_t> PackedOf(const PlacedBytes& encoded) {
  std::vector<uint8_t> packed;
  sproto::Pack(encoded.data(), encoded.size(), packed);
  return packed;
}

template <class R>
struct Data {
  R record;
  PlacedBytes encoded{EncodedOf(record)};
  PlacedBytes packed{PackedOf(encoded)};
  explicit Data(R r) : record(std::move(r)) {}
};

template <class R>
const Data<R>& Get(R (*make)()) {
  static const Data<R> d(make());
  return d;
}

template <class R, R (*Make)()>
void Memcpy(benchmark::State& state) {
  const auto& d = Get(Make);
  // Half a page off the source's place: the copy's best case, the same in every build.
  PlacedBytes out(d.encoded.size(), 2048);
  for (auto _ : state) {
    std::memcpy(out.data(), d.encoded.data(), d.encoded.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.encoded.size()));
  state.counters["encoded_bytes"] = double(d.encoded.size());
}

template <class R, R (*Make)()>
void Encode(benchmark::State& state) {
  const auto& d = Get(Make);
  sproto::SprotoStream s(d.encoded.size());
  for (auto _ : state) {
    s.Clear();
    benchmark::DoNotOptimize(d.record.encode(s));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.encoded.size()));
}

template <class R, R (*Make)()>
void Decode(benchmark::State& state) {
  const auto& d = Get(Make);
  R r;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.decode(d.encoded.data(), d.encoded.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.encoded.size()));
}

template <class R, R (*Make)()>
void Pack(benchmark::State& state) {
  const auto& d = Get(Make);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    sproto::Pack(d.encoded.data(), d.encoded.size(), out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.encoded.size()));
  state.counters["packed_bytes"] = double(d.packed.size());
}

// Into a fresh buffer each time, as a one-off reader does.
template <class R, R (*Make)()>
void Unpack(benchmark::State& state) {
  const auto& d = Get(Make);
  for (auto _ : state) {
    std::vector<uint8_t> out;
    benchmark::DoNotOptimize(sproto::Unpack(d.packed.data(), d.packed.size(), out));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.encoded.size()));
}

// Into a kept buffer that once held a 64 KiB message, as a connection's receive path does: the
// cost must follow the input, not what the buffer held before.
template <class R, R (*Make)()>
void UnpackReused(benchmark::State& state) {
  const auto& d = Get(Make);
  std::vector<uint8_t> out(64 << 10, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sproto::Unpack(d.packed.data(), d.packed.size(), out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.encoded.size()));
}

#define SPROTO_BENCH_(Label, Type, Make)                \
  BENCHMARK(Memcpy<Type, Make>)->Name("Memcpy/" #Label); \
  BENCHMARK(Encode<Type, Make>)->Name("Encode/" #Label); \
  BENCHMARK(Decode<Type, Make>)->Name("Decode/" #Label); \
  BENCHMARK(Pack<Type, Make>)->Name("Pack/" #Label);     \
  BENCHMARK(Unpack<Type, Make>)->Name("Unpack/" #Label); \
  BENCHMARK(UnpackReused<Type, Make>)->Name("UnpackReused/" #Label);

SPROTO_BENCH_(Header, SprotoType::VexaPackage, Header)
SPROTO_BENCH_(LoginRequest, SprotoType::Login::request, LoginRequest)
SPROTO_BENCH_(StartGame8, SprotoType::StartGame::response, StartGameReply)
SPROTO_BENCH_(RankList100, SprotoType::GetRankList::response, RankList)
SPROTO_BENCH_(Records100, SprotoType::GetRecord::response, Records)

}  // namespace
