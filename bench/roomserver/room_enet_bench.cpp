// Room service over ENet on 127.0.0.1 with the host on its own thread: remote calls relayed per
// second with 8 clients in one room, and the latency one hop adds, beside a bare ENet relay
// (every packet forwarded at once to the other peers) ping-ponged by bare ENet clients.
#include <benchmark/benchmark.h>
#include <enet/enet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/net/room_client.h"
#include "engine/net/room_view.h"
#include "bench/roomserver/bare_relay.h"
#include "server/room/room_host.h"

namespace engine::room {
namespace {

using Clock = std::chrono::steady_clock;

class Counter : public Component, public RpcTarget {
 public:
  int64_t received = 0;
  int last = -1;
  void DeclareRpcs(RpcTable& t) override { t.Add("Ping", &Counter::Ping); }
  void Ping(int n, Vector3) {
    ++received;
    last = n;
  }
};

struct EnetRoom {
  roomserver::RoomHost host;
  std::vector<std::unique_ptr<Context>> clients;
  std::vector<RoomView*> views;
  std::vector<Counter*> counters;
  Clock::time_point last = Clock::now();
  bool ok = false;

  EnetRoom(int n, int sendRate) {
    roomserver::RoomHostSettings s;
    s.port = 0;
    s.server.maxPeers = 64;  // as the client's local server is configured
    s.server.messageRate = 1e9;
    s.server.messageBurst = 1e9;
    if (!host.Start(s)) return;
    for (int i = 0; i < n; ++i) {
      Context::Options o;
      o.consoleLog = false;
      clients.push_back(std::make_unique<Context>(o));
      Context& c = *clients.back();
      Node* node = c.CreateNode("Coordinator");
      auto& v = node->AddComponent<RoomView>();
      v.SetSceneViewId(1);
      views.push_back(&v);
      counters.push_back(&node->AddComponent<Counter>());
      auto& rc = c.Service<RoomClient>();
      rc.UseEnet("127.0.0.1", host.Port());
      rc.SetSendRate(sendRate);
    }
    for (auto& c : clients) {
      auto& rc = c->Service<RoomClient>();
      rc.Connect("bench");
      if (!Until([&] { return rc.state() == ClientState::ConnectedToMaster; })) return;
      rc.JoinOrCreateRoom("B");
      if (!Until([&] { return rc.inRoom(); })) return;
    }
    ok = Until([&] { return clients.back()->Service<RoomClient>().playerCount() == n; });
  }
  RoomClient& client(int i) { return clients[static_cast<size_t>(i)]->Service<RoomClient>(); }
  void Step() {
    auto now = Clock::now();
    float dt = std::chrono::duration<float>(now - last).count();
    last = now;
    for (auto& c : clients) c->Step(dt);
  }
  template <class F>
  bool Until(F&& done, double seconds = 5, bool pause = true) {
    auto start = Clock::now();
    while (!done()) {
      if (std::chrono::duration<double>(Clock::now() - start).count() > seconds) return false;
      Step();
      if (pause) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  int64_t Received() {
    int64_t t = 0;
    for (auto* c : counters) t += c->received;
    return t;
  }
};

// Every client sends `range(0)` calls to the others per frame of about 2 ms, as fast as the
// clients' thread steps; the host relays on its own thread.
void BM_EnetRelay8Clients(benchmark::State& state) {
  const int perFrame = static_cast<int>(state.range(0));
  EnetRoom room(8, 60);
  if (!room.ok) {
    state.SkipWithError("the room did not come together");
    return;
  }
  int64_t sent = 0;
  int64_t before = room.Received();
  int n = 0;
  auto start = Clock::now();
  for (auto _ : state) {
    for (auto* v : room.views)
      for (int k = 0; k < perFrame; ++k) v->Rpc("Ping", Target::Others, n++, Vector3(1, 2, 3));
    sent += 8 * perFrame;
    room.Step();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // What is still in flight arrives before the count.
  int64_t expected = before + sent * 7;
  room.Until([&] { return room.Received() >= expected; }, 10);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.counters["calls_sent_per_s"] = static_cast<double>(sent) / seconds;
  state.counters["calls_relayed_per_s"] = static_cast<double>(room.Received() - before) / seconds;
  state.counters["lost"] = static_cast<double>(expected - room.Received());
}
BENCHMARK(BM_EnetRelay8Clients)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(500);

// One call from A to B and its answer: four hops over UDP through the host, each flushed at once
// and polled in a tight loop.
void BM_EnetHop(benchmark::State& state) {
  EnetRoom room(2, 1000);
  if (!room.ok) {
    state.SkipWithError("the room did not come together");
    return;
  }
  Counter* atA = room.counters[0];
  Counter* atB = room.counters[1];
  int n = 0;
  for (auto _ : state) {
    room.views[0]->Rpc("Ping", Target::Others, n, Vector3());
    room.client(0).SendOutgoingNow();
    bool back = room.Until([&] { return atB->last == n; }, 5, false);
    room.views[1]->Rpc("Ping", Target::Others, n, Vector3());
    room.client(1).SendOutgoingNow();
    back = back && room.Until([&] { return atA->last == n; }, 5, false);
    if (!back) {
      state.SkipWithError("a call did not come back");
      return;
    }
    ++n;
  }
  state.counters["per_hop"] = benchmark::Counter(4.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnetHop)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct RawClient {
  ENetHost* host = nullptr;
  ENetPeer* peer = nullptr;
  bool Connect(uint16_t port) {
    host = enet_host_create(nullptr, 1, 2, 0, 0);
    if (!host) return false;
    ENetAddress a;
    enet_address_set_host_ip(&a, "127.0.0.1");
    a.port = port;
    peer = enet_host_connect(host, &a, 2, 0);
    ENetEvent ev;
    return peer && enet_host_service(host, &ev, 2000) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT;
  }
  ~RawClient() {
    if (host) enet_host_destroy(host);
  }
  void Send(int n) {
    enet_peer_send(peer, 0, enet_packet_create(&n, sizeof n, ENET_PACKET_FLAG_RELIABLE));
    enet_host_flush(host);
  }
  // Polls until a packet with n arrives (false after 5 s).
  bool Await(int n) {
    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(5)) {
      ENetEvent ev;
      while (enet_host_service(host, &ev, 0) > 0) {
        if (ev.type != ENET_EVENT_TYPE_RECEIVE) continue;
        int got = -1;
        if (ev.packet->dataLength == sizeof got) std::memcpy(&got, ev.packet->data, sizeof got);
        enet_packet_destroy(ev.packet);
        if (got == n) return true;
      }
    }
    return false;
  }
};

// The same ping-pong as BM_EnetHop through the bare relay.
void BM_RawEnetHop(benchmark::State& state) {
  bench::BareRelay relay{2};
  RawClient a, b;
  if (!relay.Start() || !a.Connect(relay.port()) || !b.Connect(relay.port())) {
    state.SkipWithError("the bare relay did not come together");
    return;
  }
  // The connection acknowledgements go out with the clients' next services.
  for (auto start = Clock::now(); Clock::now() - start < std::chrono::milliseconds(100);) {
    ENetEvent ev;
    enet_host_service(a.host, &ev, 0);
    enet_host_service(b.host, &ev, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int n = 0;
  for (auto _ : state) {
    a.Send(n);
    bool back = b.Await(n);
    b.Send(n);
    back = back && a.Await(n);
    if (!back) {
      state.SkipWithError("a packet did not come back");
      return;
    }
    ++n;
  }
  state.counters["per_hop"] = benchmark::Counter(4.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RawEnetHop)->Unit(benchmark::kMicrosecond)->UseRealTime();

double Median(std::vector<double>& v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Both ping-pongs in one run, alternating every iteration (which goes first alternates too), so
// the machine's load of the moment falls on both alike: the medians of the round trips per hop
// and their ratio. Run it with repetitions and take the median ratio.
void BM_RoomHopAgainstBareRelay(benchmark::State& state) {
  EnetRoom room(2, 1000);
  bench::BareRelay relay{2};
  RawClient a, b;
  if (!room.ok || !relay.Start() || !a.Connect(relay.port()) || !b.Connect(relay.port())) {
    state.SkipWithError("the rooms did not come together");
    return;
  }
  for (auto start = Clock::now(); Clock::now() - start < std::chrono::milliseconds(100);) {
    ENetEvent ev;
    enet_host_service(a.host, &ev, 0);
    enet_host_service(b.host, &ev, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Counter* atA = room.counters[0];
  Counter* atB = room.counters[1];
  auto roomRound = [&](int n) {
    room.views[0]->Rpc("Ping", Target::Others, n, Vector3());
    room.client(0).SendOutgoingNow();
    bool back = room.Until([&] { return atB->last == n; }, 5, false);
    room.views[1]->Rpc("Ping", Target::Others, n, Vector3());
    room.client(1).SendOutgoingNow();
    return back && room.Until([&] { return atA->last == n; }, 5, false);
  };
  auto rawRound = [&](int n) {
    a.Send(n);
    bool back = b.Await(n);
    b.Send(n);
    return back && a.Await(n);
  };
  auto timed = [](auto&& round, int n, std::vector<double>& out) {
    auto t0 = Clock::now();
    bool ok = round(n);
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / 4);
    return ok;
  };
  std::vector<double> roomHop, rawHop;
  int n = 0;
  for (auto _ : state) {
    bool ok = n % 2 ? timed(roomRound, n, roomHop) && timed(rawRound, n, rawHop)
                    : timed(rawRound, n, rawHop) && timed(roomRound, n, roomHop);
    if (!ok) {
      state.SkipWithError("a call did not come back");
      return;
    }
    ++n;
  }
  double roomMedian = Median(roomHop), rawMedian = Median(rawHop);
  state.counters["room_hop_us"] = roomMedian;
  state.counters["raw_hop_us"] = rawMedian;
  state.counters["ratio"] = rawMedian > 0 ? roomMedian / rawMedian : 0;
}
BENCHMARK(BM_RoomHopAgainstBareRelay)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(3000);

}  // namespace
}  // namespace engine::room
