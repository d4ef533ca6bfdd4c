/*
 * Runs a room server and its clients as separate engine contexts in one process, driven by one
 * Harness, and records what each client is told. RoomWorld builds the contexts and points each
 * client at the server's LoopbackServer; its helpers then issue a request and step the harness
 * until the client's state shows the answer. The components are recorders: Probe keeps the calls
 * delivered to it, Streamer what it read from the stream, and Listener the callbacks as text.
 * Nothing connects on construction, so a test calls Join or JoinAll first and reads the recorders
 * after stepping.
 */
#pragma once
// A loopback room: one server context and several bare client contexts (engine only) stepped
// together, and the small components the room tests instantiate. MatchWorld is the whole-client
// counterpart.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/context.h"
#include "engine/core/node.h"
#include "engine/net/loopback.h"
#include "engine/net/room_client.h"
#include "engine/net/room_view.h"
#include "tests/support/quiet.h"

namespace engine::room::testing {

struct Call {
  std::string name;
  std::vector<Value> args;
  // Filled by "Say", the one Probe handler that takes a MessageInfo; the others leave it
  // default-constructed.
  MessageInfo info;
  double at = 0;  // the receiver's time
};

// Answers "Ping"(int), "Say"(string, info), "Wait"(float) as a routine, "All"(every value type).
class Probe : public Component, public RpcTarget {
 public:
  std::vector<Call> calls;
  bool waited = false;

  void DeclareRpcs(RpcTable& t) override {
    t.Add("Ping", &Probe::Ping);
    t.Add("Say", &Probe::Say);
    t.Add("Wait", &Probe::Wait);
    t.Add("All", &Probe::All);
  }
  void Ping(int n) { Record("Ping", {Value(n)}, {}); }
  void Say(const std::string& s, const MessageInfo& info) { Record("Say", {Value(s)}, info); }
  // Recorded before the wait, so the call shows at delivery while `waited` stays false until the
  // routine resumes.
  Routine Wait(float seconds) {
    Record("Wait", {Value(seconds)}, {});
    co_await WaitSeconds(seconds);
    waited = true;
  }
  // Parameters and recorded list keep one order: args[0] is b, args[16] is v3s.
  void All(bool b, uint8_t y, int16_t s, int i, float f, double d, std::string str, Vector2 v2, Vector3 v3,
           std::vector<bool> bs, std::vector<uint8_t> ys, std::vector<int> is, std::vector<float> fs,
           std::vector<double> ds, std::vector<std::string> ss, std::vector<Vector2> v2s, const std::vector<Vector3>& v3s) {
    Record("All", {Value(b), Value(y), Value(s), Value(i), Value(f), Value(d), Value(str), Value(v2), Value(v3), Value(bs),
                   Value(ys), Value(is), Value(fs), Value(ds), Value(ss), Value(v2s), Value(v3s)},
           {});
  }
  int Count(const std::string& name) const {
    int n = 0;
    for (auto& c : calls) n += c.name == name;
    return n;
  }

 private:
  void Record(const char* name, std::vector<Value> args, const MessageInfo& info) {
    calls.push_back({name, std::move(args), info, context().time().realtimeSinceStartup});
  }
};

// Writes a counter and a pose at every serialize tick while owned; records what it reads.
class Streamer : public Component, public RoomObserved {
 public:
  int counter = 0;
  // While set, a serialize tick writes nothing and leaves the counter alone, so the next value
  // sent is still one above the last.
  bool silent = false;
  struct Read {
    int counter;
    Vector2 pos;
    int16_t yaw;
    MessageInfo info;
  };
  std::vector<Read> reads;
  void OnRoomSerializeView(RoomStream& s, const MessageInfo& info) override {
    if (s.isWriting()) {
      if (silent) return;
      ++counter;
      s.SendNext(counter);
      s.SendNext(Vector2(static_cast<float>(counter), 2));
      // All three values derive from one counter, so a reader can check them against each other:
      // counter 725 goes out with position (725,2) and yaw 5. The modulo also keeps the yaw within
      // int16_t.
      s.SendNext(static_cast<int16_t>(counter % 360));
      return;
    }
    Read r{};
    r.info = info;
    // Must read in the order the writer sends. The first failed read ends the chain and the whole
    // Read is dropped, so `reads` holds no half-filled entries.
    if (!s.ReceiveNext(r.counter) || !s.ReceiveNext(r.pos) || !s.ReceiveNext(r.yaw)) return;
    reads.push_back(r);
  }
};

// Two components answering "RPCFly" with different parameter lists.
class FlyMover : public Component, public RpcTarget {
 public:
  std::vector<std::pair<Vector3, float>> pulls;
  void DeclareRpcs(RpcTable& t) override { t.Add("RPCFly", &FlyMover::RPCFly); }
  void RPCFly(Vector3 destination, float speed) { pulls.push_back({destination, speed}); }
};
// On a "Flyer" this sits beside FlyMover on one node, so the name alone does not settle which
// handler a call fits: a Vector3 and a float fit FlyMover, two Vector3s and two floats fit this
// one.
class FlySync : public Component, public RpcTarget {
 public:
  struct Flight {
    Vector3 from, to;
    float speed, height;
    double age;
  };
  std::vector<Flight> flights;
  void DeclareRpcs(RpcTable& t) override { t.Add("RPCFly", &FlySync::RPCFly); }
  void RPCFly(Vector3 from, Vector3 destination, float speed, float height, const MessageInfo& info) {
    // The age is taken inside the handler because it is wanted as of delivery, not as of the
    // test's later look.
    flights.push_back({from, destination, speed, height, context().Service<RoomClient>().MessageAge(info)});
  }
};

// Records every room callback.
class Listener : public RoomBehaviour {
 public:
  std::vector<std::string> log;
  std::vector<std::pair<int, int>> transfers;  // (view, new owner)
  void OnConnectedToMaster() override { log.push_back("connected"); }
  void OnConnectFailed(DisconnectCause c) override { log.push_back(std::string("connectFailed:") + CauseName(c)); }
  void OnDisconnected(DisconnectCause c) override { log.push_back(std::string("disconnected:") + CauseName(c)); }
  void OnCreatedRoom() override { log.push_back("created"); }
  void OnCreateRoomFailed(RoomError e, const std::string&) override { log.push_back(std::string("createFailed:") + RoomErrorName(e)); }
  void OnJoinedRoom() override { log.push_back("joined"); }
  void OnJoinRoomFailed(RoomError e, const std::string&) override { log.push_back(std::string("joinFailed:") + RoomErrorName(e)); }
  void OnLeftRoom() override { log.push_back("left"); }
  void OnPlayerEntered(const Player& p) override { log.push_back("entered:" + std::to_string(p.number)); }
  void OnPlayerLeft(const Player& p) override { log.push_back("playerLeft:" + std::to_string(p.number)); }
  void OnMasterClientSwitched(const Player& p) override { log.push_back("master:" + std::to_string(p.number)); }
  void OnOwnershipTransferred(RoomView& v, const Player& now, const Player&) override {
    transfers.push_back({v.viewId(), now.number});
  }
  // Compares whole entries, so "entered:2" is not met by "entered:21". Ownership changes go to
  // `transfers` and are not found here.
  bool Has(const std::string& s) const {
    for (auto& l : log)
      if (l == s) return true;
    return false;
  }
};

// Templates are registered per context, so AddClient runs this on each client before it connects.
inline void AddTemplates(Context& c) {
  c.templates().Add("Ball", [](Node& root) {
    root.AddComponent<RoomView>();
    root.AddComponent<Probe>();
    root.AddComponent<Streamer>();
  });
  // Views on the root and on a child.
  c.templates().Add("Pair", [](Node& root) {
    root.AddComponent<RoomView>();
    root.AddComponent<Probe>();
    Node* child = root.context().CreateNode("Child", &root);
    child->AddComponent<RoomView>();
    child->AddComponent<Probe>();
  });
  c.templates().Add("Flyer", [](Node& root) {
    root.AddComponent<RoomView>();
    root.AddComponent<FlyMover>();
    root.AddComponent<FlySync>();
  });
  c.templates().Add("NoView", [](Node& root) { root.AddComponent<Probe>(); });
}

class RoomWorld {
 public:
  explicit RoomWorld(int clients, double latency = 0.05, const ServerSettings* settings = nullptr)
      : server(testsupport::Quiet("room-server")) {
    loop = &server.Service<LoopbackServer>();
    // Null settings leave the server as it was constructed. Settings and latency are both applied
    // before the first client exists, so no client meets a server that is half set up.
    if (settings) loop->Configure(*settings);
    loop->SetLatency(latency);
    harness.Add(server);
    for (int i = 0; i < clients; ++i) AddClient();
  }

  int AddClient() {
    int i = static_cast<int>(contexts.size());
    // Contexts sit behind unique_ptr so that growing the vector does not move them: the harness is
    // given references, and a test may add a client later. Names run one above the index, so
    // client 0 is "client1" with nickname "player1".
    contexts.push_back(std::make_unique<Context>(testsupport::Quiet("client" + std::to_string(i + 1))));
    Context& c = *contexts.back();
    AddTemplates(c);
    auto& rc = c.Service<RoomClient>();
    rc.UseLoopback(*loop);
    rc.SetNickname("player" + std::to_string(i + 1));
    // Scene view 1 on every client, as a match scene carries its coordinator's view.
    Node* n = c.CreateNode("Coordinator");
    auto& view = n->AddComponent<RoomView>();
    view.SetSceneViewId(1);
    n->AddComponent<Probe>();
    listeners.push_back(&c.CreateNode("Listener")->AddComponent<Listener>());
    harness.Add(c);
    return i;
  }

  Context& ctx(int i) { return *contexts[static_cast<size_t>(i)]; }
  RoomClient& client(int i) { return ctx(i).Service<RoomClient>(); }
  Listener& listener(int i) { return *listeners[static_cast<size_t>(i)]; }
  RoomView& sceneView(int i) { return *ctx(i).FindNode("Coordinator")->GetComponent<RoomView>(); }
  Probe& sceneProbe(int i) { return *ctx(i).FindNode("Coordinator")->GetComponent<Probe>(); }

  void Step(float seconds) { harness.StepFor(seconds); }
  bool Until(const std::function<bool()>& done, float maxSeconds = 5) { return harness.StepUntil(done, maxSeconds); }

  // Fails either at once, when the client turns the request down, or after Until's default 5
  // seconds without reaching the master.
  bool Connect(int i, const std::string& version = "1.0") {
    if (!client(i).Connect(version)) return false;
    return Until([&] { return client(i).state() == ClientState::ConnectedToMaster; });
  }
  bool Join(int i, const std::string& room = "R") {
    // An existing connection is kept; otherwise the client connects with the default version.
    // Join-or-create lets the first client make the room and later ones enter it through the same
    // call.
    if (!client(i).connected() && !Connect(i)) return false;
    if (!client(i).JoinOrCreateRoom(room)) return false;
    return Until([&] { return client(i).inRoom(); });
  }
  bool JoinAll(const std::string& room = "R") {
    for (int i = 0; i < static_cast<int>(contexts.size()); ++i)
      if (!Join(i, room)) return false;
    // Everyone has seen everyone.
    return Until([&] {
      // Each client's own count must equal the number of contexts, itself included: with three
      // clients, all three have to report 3. A joiner is in the room before the others have heard
      // of it, hence the extra stepping.
      for (auto& c : contexts)
        if (c->Service<RoomClient>().playerCount() != static_cast<int>(contexts.size())) return false;
      return true;
    });
  }
  // Counts errors without assertions, unlike MatchWorld::Errors.
  int Errors(int i) { return ctx(i).logger().Count(LogType::Error); }

  // Members are destroyed in reverse order, the server after the clients, so the LoopbackServer it
  // holds outlives the clients that were pointed at it.
  Context server;
  LoopbackServer* loop = nullptr;
  std::vector<std::unique_ptr<Context>> contexts;
  std::vector<Listener*> listeners;
  Harness harness;
};

template <class T>
T* Find(Node* n) {
  // Accepts null, so the result of a node lookup can be passed straight in.
  return n ? n->GetComponent<T>() : nullptr;
}

}  // namespace engine::room::testing
