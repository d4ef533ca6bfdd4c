// Room service on the loopback transport: remote calls relayed per second with 8 clients in one
// room, and the processing cost of one hop (no configured latency).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/net/loopback.h"
#include "engine/net/room_client.h"
#include "engine/net/room_view.h"

namespace engine::room {
namespace {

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

Context::Options Quiet(const char* name) {
  Context::Options o;
  o.name = name;
  o.consoleLog = false;
  return o;
}

struct Room {
  Context server{Quiet("server")};
  LoopbackServer* loop;
  std::vector<std::unique_ptr<Context>> clients;
  std::vector<RoomView*> views;
  std::vector<Counter*> counters;
  Harness harness;

  explicit Room(int n, int sendRate) {
    loop = &server.Service<LoopbackServer>();
    ServerSettings s;
    s.messageRate = 1e9;
    s.messageBurst = 1e9;
    loop->Configure(s);
    loop->SetLatency(0);
    harness.Add(server);
    for (int i = 0; i < n; ++i) {
      clients.push_back(std::make_unique<Context>(Quiet("client")));
      Context& c = *clients.back();
      Node* node = c.CreateNode("Coordinator");
      auto& v = node->AddComponent<RoomView>();
      v.SetSceneViewId(1);
      views.push_back(&v);
      counters.push_back(&node->AddComponent<Counter>());
      auto& rc = c.Service<RoomClient>();
      rc.UseLoopback(*loop);
      rc.SetSendRate(sendRate);
      harness.Add(c);
    }
    for (auto& c : clients) {
      auto& rc = c->Service<RoomClient>();
      rc.Connect("bench");
      harness.StepUntil([&] { return rc.state() == ClientState::ConnectedToMaster; }, 5);
      rc.JoinOrCreateRoom("B");
      harness.StepUntil([&] { return rc.inRoom(); }, 5);
    }
    harness.StepUntil([&] { return clients.back()->Service<RoomClient>().playerCount() == n; }, 5);
  }
  RoomClient& client(int i) { return clients[static_cast<size_t>(i)]->Service<RoomClient>(); }
  int64_t Received() {
    int64_t t = 0;
    for (auto* c : counters) t += c->received;
    return t;
  }
};

// Every client sends `range(0)` calls to the others in each 60 Hz frame; batches leave each frame.
void BM_LoopbackRelay8Clients(benchmark::State& state) {
  const int perFrame = static_cast<int>(state.range(0));
  Room room(8, 60);
  int64_t sent = 0;
  int64_t before = room.Received();
  int n = 0;
  for (auto _ : state) {
    for (auto* v : room.views)
      for (int k = 0; k < perFrame; ++k) v->Rpc("Ping", Target::Others, n++, Vector3(1, 2, 3));
    sent += 8 * perFrame;
    room.harness.Step(1.0f / 60);
  }
  room.harness.StepFor(0.2f);
  state.counters["calls_sent"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  state.counters["calls_relayed"] =
      benchmark::Counter(static_cast<double>(room.Received() - before), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LoopbackRelay8Clients)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

// One call from A to B and its answer back: four hops through the server, each client flushing
// at once; the frames are stepped as fast as they go (the wall time is the work of the hops).
void BM_LoopbackHop(benchmark::State& state) {
  Room room(2, 1000);
  Counter* atA = room.counters[0];
  Counter* atB = room.counters[1];
  int n = 0;
  for (auto _ : state) {
    room.views[0]->Rpc("Ping", Target::Others, n, Vector3());
    room.client(0).SendOutgoingNow();
    while (atB->last != n) room.harness.Step(0.001f);
    room.views[1]->Rpc("Ping", Target::Others, n, Vector3());
    room.client(1).SendOutgoingNow();
    while (atA->last != n) room.harness.Step(0.001f);
    ++n;
  }
  state.counters["per_hop"] = benchmark::Counter(4.0 * static_cast<double>(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LoopbackHop)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace engine::room
