// The room host against a bare ENet relay (each packet forwarded to the other peers in the pass
// it arrives), both fed by the same bare ENet clients in one process, so what differs is the
// server alone: the ping-pong hop between two clients, and one 8-client room saturated with
// 64-byte reliable frames (throughput, one-way latency, its 99th percentile, server CPU per
// delivery). Both sides run in turns within one benchmark, so the machine's load of the moment
// falls on both alike; the counters are the room's figure, the relay's, and their ratio.
#include <benchmark/benchmark.h>
#include <enet/enet.h>
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/roomserver/bare_relay.h"
#include "engine/net/enet_transport.h"
#include "engine/net/room_codec.h"
#include "engine/net/room_protocol.h"
#include "server/room/room_host.h"

namespace engine::room {
namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFrameBytes = 64;

double Micros(Clock::time_point t) {
  return std::chrono::duration<double, std::micro>(t.time_since_epoch()).count();
}

double CpuSeconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// What the relays carry: a sender's number, a sequence number and the send time.
struct Stamp {
  int32_t sender = 0;
  int32_t seq = 0;
  double sentUs = 0;
};

// A client on bare ENet. Towards the room it speaks the room protocol by hand (greeting, join,
// remote calls to the others); towards the bare relay it sends the stamp alone, padded.
class BareClient {
 public:
  ~BareClient() {
    if (host_) enet_host_destroy(host_);
  }
  bool Connect(uint16_t port, bool room) {
    room_ = room;
    host_ = enet_host_create(nullptr, 1, kChannelCount, 0, 0);
    if (!host_) return false;
    ENetAddress a;
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = port;
    peer_ = enet_host_connect(host_, &a, kChannelCount, 0);
    ENetEvent ev;
    if (!peer_ || enet_host_service(host_, &ev, 2000) <= 0 || ev.type != ENET_EVENT_TYPE_CONNECT) return false;
    if (!room_) return true;
    SendMessage(msg::Hello, [](ByteWriter& w) {
      w.U8(kProtocolVersion);
      w.Str("bench");
      w.Str("bare");
      w.F64(0);
    });
    if (!AwaitKind(msg::Welcome)) return false;
    SendMessage(msg::Join, [](ByteWriter& w) {
      w.U8(static_cast<uint8_t>(JoinMode::JoinOrCreate));
      w.Str("R");
      w.U8(0);
      w.U8(room_flags::Open | room_flags::Visible);
    });
    return AwaitKind(msg::JoinResult);
  }

  // One reliable frame of kFrameBytes.
  void Send(const Stamp& s, bool flush = true) {
    uint8_t frame[kFrameBytes] = {};
    size_t n = kFrameBytes;
    if (room_) {
      // A remote call to the others on scene view 1: the stamp in a string argument padded so
      // the frame is kFrameBytes long.
      ByteWriter& w = scratch_;
      w.clear();
      size_t mark = w.BeginMessage(msg::Rpc);
      w.U8(static_cast<uint8_t>(Target::Others));
      w.F64(0);
      w.VarI(1);
      w.Str("P");
      size_t fixed = w.size() + 1 /*count*/ + 1 /*tag*/ + 1 /*length*/;
      std::string arg(kFrameBytes - fixed, '\0');
      std::memcpy(arg.data(), &s, sizeof s);
      w.VarU(1);
      w.Val(Value(std::move(arg)));
      w.EndMessage(mark);
      n = std::min(w.size(), sizeof frame);
      std::memcpy(frame, w.bytes().data(), n);
    } else {
      std::memcpy(frame, &s, sizeof s);
    }
    enet_peer_send(peer_, 0, enet_packet_create(frame, n, ENET_PACKET_FLAG_RELIABLE));
    if (flush) enet_host_flush(host_);
  }
  void Flush() { enet_host_flush(host_); }

  // Takes what arrived; f(stamp) per relayed frame or call.
  template <class F>
  void Poll(F&& f) {
    ENetEvent ev;
    while (enet_host_service(host_, &ev, 0) > 0) {
      if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
      if (room_) {
        FrameReader fr(ev.packet->data, ev.packet->dataLength);
        uint8_t kind;
        const uint8_t* body;
        size_t len;
        while (fr.Next(kind, body, len)) {
          if (kind != msg::RpcRelay) continue;
          ByteReader r(body, len);
          r.Int32();
          r.F64();
          r.U8();
          r.Int32();
          r.StrView();
          r.VarU();
          r.U8();
          std::string_view arg = r.StrView();
          Stamp s;
          if (r.ok() && arg.size() >= sizeof s) {
            std::memcpy(&s, arg.data(), sizeof s);
            f(s);
          }
        }
      } else if (ev.packet->dataLength >= sizeof(Stamp)) {
        Stamp s;
        std::memcpy(&s, ev.packet->data, sizeof s);
        f(s);
      }
      enet_packet_destroy(ev.packet);
    }
  }
  // Polls until the stamp with seq arrives (false after 5 s).
  bool Await(int32_t seq) {
    auto start = Clock::now();
    bool got = false;
    while (!got && Clock::now() - start < std::chrono::seconds(5)) Poll([&](const Stamp& s) { got |= s.seq == seq; });
    return got;
  }
  // Lets the connection's acknowledgements go out.
  void Service() {
    ENetEvent ev;
    while (enet_host_service(host_, &ev, 0) > 0)
      if (ev.type == ENET_EVENT_TYPE_RECEIVE) enet_packet_destroy(ev.packet);
  }

 private:
  template <class F>
  void SendMessage(uint8_t kind, F&& body) {
    ByteWriter w;
    size_t mark = w.BeginMessage(kind);
    body(w);
    w.EndMessage(mark);
    enet_peer_send(peer_, 0, enet_packet_create(w.bytes().data(), w.size(), ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(host_);
  }
  bool AwaitKind(uint8_t want) {
    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(3)) {
      ENetEvent ev;
      if (enet_host_service(host_, &ev, 10) <= 0 || ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
      FrameReader fr(ev.packet->data, ev.packet->dataLength);
      uint8_t kind;
      const uint8_t* body;
      size_t len;
      bool found = false;
      while (fr.Next(kind, body, len)) found |= kind == want;
      enet_packet_destroy(ev.packet);
      if (found) return true;
    }
    return false;
  }
  bool room_ = false;
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  ByteWriter scratch_;
};

roomserver::RoomHostSettings Unlimited() {
  roomserver::RoomHostSettings s;
  s.port = 0;
  s.server.maxPeers = 64;  // as the client's local server is configured
  s.server.messageRate = 1e9;
  s.server.messageBurst = 1e9;
  s.server.relayBytesRate = 1e12;
  s.server.relayBytesBurst = 1e12;
  return s;
}

// n clients on the room host and n on the bare relay.
struct SideBySide {
  roomserver::RoomHost host;
  bench::BareRelay relay{kChannelCount};
  std::vector<std::unique_ptr<BareClient>> room, bare;
  bool ok = false;

  explicit SideBySide(int n) {
    if (!host.Start(Unlimited()) || !relay.Start()) return;
    for (int i = 0; i < n; ++i) {
      room.push_back(std::make_unique<BareClient>());
      bare.push_back(std::make_unique<BareClient>());
      if (!room.back()->Connect(host.Port(), true) || !bare.back()->Connect(relay.port(), false)) return;
    }
    // Every join notice and connection acknowledgement is through.
    for (auto start = Clock::now(); Clock::now() - start < std::chrono::milliseconds(200);) {
      for (auto& c : room) c->Service();
      for (auto& c : bare) c->Service();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ok = host.Stats().players == n;
  }
};

double Quantile(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  auto k = static_cast<std::ptrdiff_t>(std::min(v.size() - 1, static_cast<size_t>(static_cast<double>(v.size()) * q)));
  std::nth_element(v.begin(), v.begin() + k, v.end());
  return v[static_cast<size_t>(k)];
}

// A call from A to B and B's answer, through each server in turn (which goes first alternates),
// with `range(0)` clients on each (the others idle): the medians of the round trips per hop (a
// round trip is four: A to the server, on to B, and back) and their ratio. A call to the others
// reaches the idle clients too, as the bare relay's packet does.
void BM_HopRoomAgainstBareRelay(benchmark::State& state) {
  SideBySide s(static_cast<int>(state.range(0)));
  if (!s.ok) {
    state.SkipWithError("the rooms did not come together");
    return;
  }
  auto round = [](std::vector<std::unique_ptr<BareClient>>& c, int32_t n) {
    c[0]->Send({1, n, 0});
    bool back = c[1]->Await(n);
    c[1]->Send({2, n, 0});
    return back && c[0]->Await(n);
  };
  auto timed = [&](std::vector<std::unique_ptr<BareClient>>& c, int32_t n, std::vector<double>& out) {
    auto t0 = Clock::now();
    bool ok = round(c, n);
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / 4);
    return ok;
  };
  std::vector<double> roomHop, bareHop;
  int32_t n = 0;
  for (auto _ : state) {
    bool ok = n % 2 ? timed(s.room, n, roomHop) && timed(s.bare, n, bareHop)
                    : timed(s.bare, n, bareHop) && timed(s.room, n, roomHop);
    if (!ok) {
      state.SkipWithError("a call did not come back");
      return;
    }
    // The idle clients take theirs outside the timed rounds.
    for (size_t i = 2; i < s.room.size(); ++i) {
      s.room[i]->Service();
      s.bare[i]->Service();
    }
    ++n;
  }
  std::vector<double> r90 = roomHop, b90 = bareHop;
  double room = Quantile(roomHop, 0.5), bare = Quantile(bareHop, 0.5);
  state.counters["room_hop_us"] = room;
  state.counters["bare_hop_us"] = bare;
  state.counters["ratio"] = bare > 0 ? room / bare : 0;
  state.counters["room_p90_us"] = Quantile(r90, 0.9);
  state.counters["bare_p90_us"] = Quantile(b90, 0.9);
}
BENCHMARK(BM_HopRoomAgainstBareRelay)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(4000);

struct Saturation {
  double deliveriesPerS = 0;
  double medianUs = 0;
  double p99Us = 0;
  double serverCpuUsPerDelivery = 0;
  int64_t deliveries = 0;
};

// Every client keeps `window` frames of its own in flight (sent, not yet at all the others) and
// sends the next as soon as one is through; all clients are served by this thread. The server's
// CPU is the process's less this thread's.
Saturation Saturate(std::vector<std::unique_ptr<BareClient>>& clients, int window, double seconds) {
  const auto n = static_cast<int32_t>(clients.size());
  std::vector<int64_t> sent(static_cast<size_t>(n), 0), delivered(static_cast<size_t>(n), 0);
  std::vector<double> latency;
  latency.reserve(1 << 20);
  Saturation out;
  double cpu0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  auto start = Clock::now();
  auto end = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  bool sending = true;
  for (;;) {
    auto now = Clock::now();
    if (sending && now >= end) sending = false;
    bool inFlight = false;
    for (int32_t i = 0; i < n; ++i) {
      auto& c = *clients[static_cast<size_t>(i)];
      auto k = static_cast<size_t>(i);
      bool any = false;
      while (sending && sent[k] * (n - 1) - delivered[k] < static_cast<int64_t>(window) * (n - 1)) {
        c.Send({i, static_cast<int32_t>(sent[k]++), Micros(Clock::now())}, false);
        any = true;
      }
      if (any) c.Flush();
      c.Poll([&](const Stamp& st) {
        if (st.sender < 0 || st.sender >= n) return;
        delivered[static_cast<size_t>(st.sender)]++;
        latency.push_back(Micros(Clock::now()) - st.sentUs);
      });
      inFlight |= sent[k] * (n - 1) > delivered[k];
    }
    if (!sending && (!inFlight || now - end > std::chrono::seconds(5))) break;
  }
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - cpu0;
  out.deliveries = static_cast<int64_t>(latency.size());
  out.deliveriesPerS = static_cast<double>(out.deliveries) / elapsed;
  out.medianUs = Quantile(latency, 0.5);
  out.p99Us = Quantile(latency, 0.99);
  out.serverCpuUsPerDelivery = out.deliveries ? cpu * 1e6 / static_cast<double>(out.deliveries) : 0;
  return out;
}

// 8 clients in one room, `range(0)` frames in flight per client, in turns of half a second
// (room, relay, relay, room, ...): the medians of the turns' figures and the ratios.
void BM_SaturatedRoomAgainstBareRelay(benchmark::State& state) {
  const int window = static_cast<int>(state.range(0));
  SideBySide s(8);
  if (!s.ok) {
    state.SkipWithError("the rooms did not come together");
    return;
  }
  std::vector<Saturation> room, bare;
  int turn = 0;
  for (auto _ : state) {
    bool roomFirst = turn++ % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == roomFirst) room.push_back(Saturate(s.room, window, 0.5));
      else bare.push_back(Saturate(s.bare, window, 0.5));
    }
  }
  auto median = [](std::vector<Saturation>& v, double Saturation::*field) {
    std::vector<double> x;
    for (auto& e : v) x.push_back(e.*field);
    return Quantile(x, 0.5);
  };
  auto put = [&](const char* name, double Saturation::*field) {
    double r = median(room, field), b = median(bare, field);
    state.counters[std::string("room_") + name] = r;
    state.counters[std::string("bare_") + name] = b;
    state.counters[std::string("ratio_") + name] = b > 0 ? r / b : 0;
  };
  put("deliveries_per_s", &Saturation::deliveriesPerS);
  put("latency_us", &Saturation::medianUs);
  put("p99_us", &Saturation::p99Us);
  put("cpu_us_per_delivery", &Saturation::serverCpuUsPerDelivery);
}
BENCHMARK(BM_SaturatedRoomAgainstBareRelay)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace
}  // namespace engine::room
