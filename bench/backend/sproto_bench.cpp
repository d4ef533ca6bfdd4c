// Throughput of the sproto codec and zero-packing on a typical large reply (a 50-entry rank
// board), beside a plain memcpy of the same bytes. Bytes counted are the encoded record's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "backend/protocol/protocol.h"
#include "backend/sproto/pack.h"

namespace {

SprotoType::GetRankList::response Board() {
  SprotoType::GetRankList::response r;
  auto& users = r.mutable_users();
  for (int i = 0; i < 50; ++i) {
    SprotoType::UserInfo u;
    u.set_id(100000 + i * 7919);
    std::string name = i % 3 ? "player_" : "玩家";
    name += std::to_string(i);
    u.set_username(name);
    u.set_rank(i + 1);
    u.set_total_rounds(40 + i * 3);
    u.set_win_rounds(i);
    u.set_kill_robot_count(i * 11);
    u.set_kill_player_count(i % 2 ? 70000 + i : i * 5);
    users.push_back(u);
  }
  return r;
}

struct Data {
  SprotoType::GetRankList::response record = Board();
  std::vector<uint8_t> encoded, packed;
  Data() {
    sproto::SprotoStream s;
    int n = record.encode(s);
    encoded.assign(s.Data(), s.Data() + n);
    sproto::Pack(encoded.data(), encoded.size(), packed);
  }
};
const Data& Get() {
  static const Data d;
  return d;
}

void BM_Memcpy(benchmark::State& state) {
  const Data& d = Get();
  std::vector<uint8_t> out(d.encoded.size());
  for (auto _ : state) {
    std::memcpy(out.data(), d.encoded.data(), d.encoded.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.encoded.size()));
}
BENCHMARK(BM_Memcpy);

void BM_Encode(benchmark::State& state) {
  const Data& d = Get();
  sproto::SprotoStream s(d.encoded.size());
  for (auto _ : state) {
    s.Clear();
    benchmark::DoNotOptimize(d.record.encode(s));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.encoded.size()));
}
BENCHMARK(BM_Encode);

void BM_Decode(benchmark::State& state) {
  const Data& d = Get();
  SprotoType::GetRankList::response r;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.decode(d.encoded.data(), d.encoded.size()));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.encoded.size()));
}
BENCHMARK(BM_Decode);

void BM_Pack(benchmark::State& state) {
  const Data& d = Get();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    sproto::Pack(d.encoded.data(), d.encoded.size(), out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.encoded.size()));
}
BENCHMARK(BM_Pack);

void BM_Unpack(benchmark::State& state) {
  const Data& d = Get();
  std::vector<uint8_t> out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sproto::Unpack(d.packed.data(), d.packed.size(), out));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.encoded.size()));
  state.counters["packed_bytes"] = double(d.packed.size());
  state.counters["encoded_bytes"] = double(d.encoded.size());
}
BENCHMARK(BM_Unpack);

}  // namespace
