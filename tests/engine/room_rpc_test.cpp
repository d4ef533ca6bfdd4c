// Remote calls: delivery targets and their timing, overloads by parameter list, message info and
// age, routine handlers, bad calls, raw events.
#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/room_world.h"

namespace engine::room::testing {
namespace {

TEST(RoomRpc, TargetsAndTheirTimingOnTheSender) {
  RoomWorld w(3, 0.05);
  ASSERT_TRUE(w.JoinAll());
  Probe& p0 = w.sceneProbe(0);
  Probe& p1 = w.sceneProbe(1);
  Probe& p2 = w.sceneProbe(2);
  RoomView& v1 = w.sceneView(1);

  // All: the sender runs it inside the call.
  ASSERT_TRUE(v1.Rpc("Ping", Target::All, 1));
  EXPECT_EQ(p1.Count("Ping"), 1);
  // AllViaServer: the sender runs it only when the server echoes it, two hops later.
  double sentAt = w.ctx(1).time().realtimeSinceStartup;
  ASSERT_TRUE(v1.Rpc("Ping", Target::AllViaServer, 2));
  EXPECT_EQ(p1.Count("Ping"), 1);
  ASSERT_TRUE(w.Until([&] { return p1.Count("Ping") == 2; }));
  EXPECT_GE(p1.calls.back().at - sentAt, 2 * 0.05 - 1e-9);
  ASSERT_TRUE(w.Until([&] { return p0.Count("Ping") == 2 && p2.Count("Ping") == 2; }));

  // Others skip the sender; MasterClient reaches only the master (player 1).
  ASSERT_TRUE(v1.Rpc("Ping", Target::Others, 3));
  ASSERT_TRUE(v1.Rpc("Ping", Target::MasterClient, 4));
  w.Step(0.5f);
  EXPECT_EQ(p1.Count("Ping"), 2);
  EXPECT_EQ(p0.Count("Ping"), 4);
  EXPECT_EQ(p2.Count("Ping"), 3);
  // The master's own MasterClient call runs at once.
  ASSERT_TRUE(w.sceneView(0).Rpc("Ping", Target::MasterClient, 5));
  EXPECT_EQ(p0.Count("Ping"), 5);
  w.Step(0.5f);
  EXPECT_EQ(p1.Count("Ping"), 2);
  EXPECT_EQ(p2.Count("Ping"), 3);
}

// Calls through the server reach every client, the senders too, in one order.
TEST(RoomRpc, ViaServerCallsRunInOneOrderEverywhere) {
  RoomWorld w(3, 0.03);
  ASSERT_TRUE(w.JoinAll());
  for (int round = 0; round < 5; ++round)
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.sceneView(i).Rpc("Ping", Target::AllViaServer, i * 100 + round));
  ASSERT_TRUE(w.Until([&] {
    for (int i = 0; i < 3; ++i)
      if (w.sceneProbe(i).Count("Ping") != 15) return false;
    return true;
  }));
  auto order = [&](int i) {
    std::vector<int> v;
    for (auto& c : w.sceneProbe(i).calls) v.push_back(std::get<int32_t>(c.args[0]));
    return v;
  };
  EXPECT_EQ(order(0), order(1));
  EXPECT_EQ(order(0), order(2));
}

TEST(RoomRpc, EveryValueTypeTravels) {
  RoomWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  std::vector<Value> args = {Value(true), Value(uint8_t{200}), Value(int16_t{-300}), Value(-70000), Value(1.5f),
                             Value(2.25), Value(std::string("文字")), Value(Vector2(1, 2)), Value(Vector3(1, 2, 3)),
                             Value(std::vector<bool>{true, false}), Value(std::vector<uint8_t>{1, 2, 255}),
                             Value(std::vector<int32_t>{-1, 0, 1 << 30}), Value(std::vector<float>{0.5f}),
                             Value(std::vector<double>{}), Value(std::vector<std::string>{"a", ""}),
                             Value(std::vector<Vector2>{{1, 1}}), Value(std::vector<Vector3>{{1, 2, 3}, {4, 5, 6}})};
  ASSERT_TRUE(w.sceneView(0).RpcArgs("All", Target::Others, args));
  ASSERT_TRUE(w.Until([&] { return w.sceneProbe(1).Count("All") == 1; }));
  EXPECT_EQ(w.sceneProbe(1).calls.back().args, args);
}

// Two components of one view declare "RPCFly"; each gets the call whose arguments match it.
TEST(RoomRpc, OverloadsDispatchByParameterList) {
  RoomWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  Node* local = w.client(0).Instantiate("Flyer", {}, {});
  ASSERT_NE(local, nullptr);
  RoomView* view = Find<RoomView>(local);
  int id = view->viewId();
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(id) != nullptr; }));
  Node* remote = &w.client(1).FindView(id)->node();

  ASSERT_TRUE(view->Rpc("RPCFly", Target::All, Vector3(1, 0, 2), 30.0f));
  ASSERT_TRUE(view->Rpc("RPCFly", Target::Others, Vector3(0, 0, 0), Vector3(5, 0, 5), 20.0f, 8.0f));
  ASSERT_TRUE(w.Until([&] { return Find<FlySync>(remote)->flights.size() == 1; }));
  w.Step(0.2f);
  EXPECT_EQ(Find<FlyMover>(local)->pulls.size(), 1u);
  EXPECT_EQ(Find<FlySync>(local)->flights.size(), 0u);
  ASSERT_EQ(Find<FlyMover>(remote)->pulls.size(), 1u);
  EXPECT_EQ(Find<FlyMover>(remote)->pulls[0].second, 30.0f);
  EXPECT_EQ(Find<FlySync>(remote)->flights[0].to, Vector3(5, 0, 5));
}

// Takes "Relay" twice on one node; the first handler sends "Relay" again from inside the call.
class Relayer : public Component, public RpcTarget {
 public:
  std::vector<std::string> seen;
  void DeclareRpcs(RpcTable& t) override { t.Add("Relay", &Relayer::Relay); }
  void Relay(std::string text, int depth) {
    seen.push_back(text);
    if (depth > 0 && first) node().GetComponent<RoomView>()->Rpc("Relay", Target::All, text + " inner", depth - 1);
  }
  bool first = false;
};

// A call sent from inside a handler of the same call name gets its own argument list: the outer
// call's remaining handlers and the remote clients still see the outer arguments.
TEST(RoomRpc, ACallSentFromItsOwnHandlerKeepsBothArgumentLists) {
  RoomWorld w(2);
  for (int i = 0; i < 2; ++i)
    w.ctx(i).templates().Add("Relayer", [](Node& root) {
      root.AddComponent<RoomView>();
      root.AddComponent<Relayer>().first = true;
      root.AddComponent<Relayer>();
    });
  ASSERT_TRUE(w.JoinAll());
  Node* local = w.client(0).Instantiate("Relayer", {}, {});
  ASSERT_NE(local, nullptr);
  RoomView* view = Find<RoomView>(local);
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(view->viewId()) != nullptr; }));
  Node* remote = &w.client(1).FindView(view->viewId())->node();
  auto relayer = [](Node* n, int k) {
    std::vector<Relayer*> all;
    n->GetComponents<Relayer>(all);
    return all[static_cast<size_t>(k)];
  };
  auto seen = [&](Node* n, int k) { return relayer(n, k)->seen; };
  relayer(remote, 0)->first = false;  // only the sender relays

  const std::string text = "a call long enough to live on the heap";
  ASSERT_TRUE(view->Rpc("Relay", Target::All, text, 2));
  const std::vector<std::string> local0 = {text, text + " inner", text + " inner inner"};
  const std::vector<std::string> local1 = {text + " inner inner", text + " inner", text};
  EXPECT_EQ(seen(local, 0), local0);
  EXPECT_EQ(seen(local, 1), local1);
  // The remote client runs the three calls in the order they were queued (the outer first).
  ASSERT_TRUE(w.Until([&] { return seen(remote, 1).size() == 3; }));
  const std::vector<std::string> remoteOrder = {text, text + " inner", text + " inner inner"};
  EXPECT_EQ(seen(remote, 0), remoteOrder);
  EXPECT_EQ(seen(remote, 1), remoteOrder);
}

TEST(RoomRpc, BadCallsAreLoggedAndDropped) {
  RoomWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  Node* local = w.client(0).Instantiate("Flyer", {}, {});
  RoomView* view = Find<RoomView>(local);
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(view->viewId()) != nullptr; }));
  Node* remote = &w.client(1).FindView(view->viewId())->node();

  struct Case {
    const char* what;
    std::vector<Value> args;
    const char* method;
  } cases[] = {
      {"wrong types", MakeValues(Vector3(1, 2, 3), 30), "RPCFly"},
      {"wrong count", MakeValues(Vector3(1, 2, 3)), "RPCFly"},
      {"unknown method", MakeValues(1), "RPCNothing"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    int errors = w.Errors(1);
    ASSERT_TRUE(view->RpcArgs(c.method, Target::Others, c.args));
    ASSERT_TRUE(w.Until([&] { return w.Errors(1) == errors + 1; }));
  }
  EXPECT_TRUE(Find<FlyMover>(remote)->pulls.empty());
  EXPECT_TRUE(Find<FlySync>(remote)->flights.empty());

  // A call for a view this client does not have is dropped with a warning.
  Node* n = w.ctx(0).CreateNode("OnlyHere");
  auto& only = n->AddComponent<RoomView>();
  only.SetSceneViewId(7);
  int warnings = w.ctx(1).logger().Count(LogType::Warning);
  ASSERT_TRUE(only.Rpc("Ping", Target::Others, 1));
  ASSERT_TRUE(w.Until([&] { return w.ctx(1).logger().Count(LogType::Warning) == warnings + 1; }));
  EXPECT_GE(w.client(1).stats().dropped, 4u);
}

// Falls over on "Fall": destroys its own node from inside the call, as a handler that ends a role does.
class Faller : public Component, public RpcTarget {
 public:
  int pings = 0;
  void DeclareRpcs(RpcTable& t) override {
    t.Add("Fall", &Faller::Fall);
    t.Add("Ping", &Faller::Ping);
  }
  void Fall() { context().Destroy(&node()); }
  void Ping(int) { ++pings; }
};

// A call that reaches a view destroyed earlier in the same frame, before its id is free, is
// peer timing like a call for a view already gone: a warning, not an error.
TEST(RoomRpc, ACallForAViewBeingDestroyedIsDroppedWithAWarning) {
  RoomWorld w(2);
  for (int i = 0; i < 2; ++i)
    w.ctx(i).templates().Add("Faller", [](Node& root) {
      root.AddComponent<RoomView>();
      root.AddComponent<Faller>();
    });
  ASSERT_TRUE(w.JoinAll());
  Node* local = w.client(0).Instantiate("Faller", {}, {});
  ASSERT_NE(local, nullptr);
  RoomView* view = Find<RoomView>(local);
  const int id = view->viewId();
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(id) != nullptr; }));
  ASSERT_TRUE(view->Rpc("Ping", Target::Others, 1));
  ASSERT_TRUE(w.Until([&] { return Find<Faller>(&w.client(1).FindView(id)->node())->pings == 1; }));

  const int errors = w.Errors(1);
  const int warnings = w.ctx(1).logger().Count(LogType::Warning);
  // Sent in one frame, so both arrive in one dispatch on the other client.
  ASSERT_TRUE(view->Rpc("Fall", Target::Others));
  ASSERT_TRUE(view->Rpc("Ping", Target::Others, 2));
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(id) == nullptr; }));
  w.Step(0.2f);
  EXPECT_EQ(w.Errors(1), errors);
  EXPECT_EQ(w.ctx(1).logger().Count(LogType::Warning), warnings + 1);
}

// A view's handlers follow its node's components after the first call has read them: one added
// hears the next call, one being destroyed or gone hears none, and a call only it handled is
// dropped as unknown again.
TEST(RoomRpc, HandlersFollowTheComponentsOfTheViewsNode) {
  RoomWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  Probe& probe = w.sceneProbe(1);
  Node& coordinator = w.sceneView(1).node();
  auto ping = [&](int expectProbe) {
    EXPECT_TRUE(w.sceneView(0).Rpc("Ping", Target::Others, 1));
    EXPECT_TRUE(w.Until([&] { return probe.Count("Ping") == expectProbe; }));
  };
  ping(1);
  Faller& first = coordinator.AddComponent<Faller>();
  ping(2);
  EXPECT_EQ(first.pings, 1);
  auto handledBy = [&](const Component* c) {
    const auto& hs = w.sceneView(1).Handlers();
    return std::count_if(hs.begin(), hs.end(), [&](const RpcTable::Entry& e) { return e.target.get() == c; });
  };
  EXPECT_EQ(handledBy(&first), 2);
  // Destroyed within a frame, so pending until it ends: hears nothing from the request on.
  struct Doer : Component {
    std::function<void()> fn;
    void Update() override {
      if (fn) std::exchange(fn, nullptr)();
    }
  };
  long pendingHandlers = -1;
  coordinator.AddComponent<Doer>().fn = [&] {
    EXPECT_EQ(handledBy(&first), 2);
    w.ctx(1).Destroy(&first);
    pendingHandlers = handledBy(&first);
    EXPECT_TRUE(w.sceneView(1).Rpc("Ping", Target::All, 1));
  };
  w.Step(1.0f / 60);
  EXPECT_EQ(pendingHandlers, 0);
  EXPECT_EQ(probe.Count("Ping"), 3);
  w.Step(0.1f);
  const uint64_t dropped = w.client(1).stats().dropped;
  EXPECT_TRUE(w.sceneView(0).Rpc("Fall", Target::Others));
  EXPECT_TRUE(w.Until([&] { return w.client(1).stats().dropped == dropped + 1; }));
  Faller& second = coordinator.AddComponent<Faller>();
  ping(4);
  EXPECT_EQ(second.pings, 1);
  w.ctx(1).DestroyImmediate(&second);
  Faller& third = coordinator.AddComponent<Faller>();
  ping(5);
  EXPECT_EQ(third.pings, 1);
}

// More call names than the client keeps slots for, among them names of one length whose first
// and last eight bytes agree (a look-up by a digest of those would confuse them) and names
// overloaded by parameter list.
const std::vector<std::string>& BoardNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n = {"a", "ab", "RPCSetHP", "RPCSetHQ", "RPCSetHPx", "RPCSetHPxy"};
    for (char c : std::string("XYZ")) n.push_back(std::string("RPCaaaaa") + c + "bbbbbbbb");
    for (char c : std::string("XY")) n.push_back(std::string("RPCaaaaa") + "zz" + c + "zz" + "cccccccc");
    for (char c : std::string("XY")) n.push_back(std::string("RPCcccc") + c + "d");
    while (n.size() < 72) n.push_back("Call" + std::to_string(n.size()));
    return n;
  }();
  return names;
}
constexpr size_t kBoardNames = 72;

// Answers every board name with an int; the even ones also with a string. Records what it heard.
class Switchboard : public Component, public RpcTarget {
 public:
  struct Heard {
    size_t name;
    Value arg;
    bool operator==(const Heard&) const = default;
  };
  std::vector<Heard> heard;
  void DeclareRpcs(RpcTable& t) override { Declare(t, std::make_index_sequence<kBoardNames>{}); }

 private:
  template <size_t... K>
  void Declare(RpcTable& t, std::index_sequence<K...>) {
    (t.Add(BoardNames()[K], &Switchboard::OnInt<K>), ...);
    ((K % 2 == 0 ? t.Add(BoardNames()[K], &Switchboard::OnText<K>) : void()), ...);
  }
  template <size_t K>
  void OnInt(int v) {
    heard.push_back({K, Value(v)});
  }
  template <size_t K>
  void OnText(const std::string& s) {
    heard.push_back({K, Value(s)});
  }
};

// A seeded stream of calls over those names, each to every client or to the others, reaches every
// component of the view under its own name and parameter list, in the order sent, on both ends.
TEST(RoomRpc, ASeededStreamOfCallsReachesEachHandlerOfItsNameAndParameters) {
  RoomWorld w(2);
  for (int i = 0; i < 2; ++i)
    w.ctx(i).templates().Add("Board", [](Node& root) {
      root.AddComponent<RoomView>();
      root.AddComponent<Switchboard>();
      root.AddComponent<Switchboard>();
    });
  ASSERT_TRUE(w.JoinAll());
  Node* local = w.client(0).Instantiate("Board", {}, {});
  ASSERT_NE(local, nullptr);
  RoomView* view = Find<RoomView>(local);
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(view->viewId()) != nullptr; }));
  Node* remote = &w.client(1).FindView(view->viewId())->node();
  auto boards = [](Node* n) {
    std::vector<Switchboard*> all;
    n->GetComponents<Switchboard>(all);
    return all;
  };
  std::mt19937 rng(5);
  std::vector<Switchboard::Heard> sent, sentToAll;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    for (int k = 0; k < 40; ++k) {
      const size_t name = rng() % kBoardNames;
      const bool text = name % 2 == 0 && rng() % 2;
      const bool all = rng() % 2;
      const int n = static_cast<int>(rng() % 1000);
      const Target target = all ? Target::All : Target::Others;
      Switchboard::Heard h{name, text ? Value(std::string(1 + n % 20, 'x') + std::to_string(n)) : Value(n)};
      ASSERT_TRUE(text ? view->Rpc(BoardNames()[name], target, std::get<std::string>(h.arg))
                       : view->Rpc(BoardNames()[name], target, n));
      sent.push_back(h);
      if (all) sentToAll.push_back(h);
    }
    ASSERT_TRUE(w.Until([&] { return boards(remote)[1]->heard.size() == sent.size(); }));
    for (int b = 0; b < 2; ++b) {
      EXPECT_EQ(boards(remote)[b]->heard, sent) << "remote board " << b;
      EXPECT_EQ(boards(local)[b]->heard, sentToAll) << "local board " << b;
    }
  }
  EXPECT_EQ(w.Errors(0), 0);
  EXPECT_EQ(w.Errors(1), 0);
}

// Declares handlers of eight signatures (every value type among them, a trailing message info, a
// routine) under the names its table gives, and records each call as the signature it reached.
class Recorder : public Component, public RpcTarget {
 public:
  struct Decl {
    std::string name;
    int kind;
  };
  struct Heard {
    int tag;
    int kind;
    std::vector<Value> args;
    bool operator==(const Heard&) const = default;
  };
  int tag = 0;
  std::vector<Decl> decls;
  size_t fillers = 0;  // handlers of their own names declared ahead of the table's
  std::vector<Heard>* heard = nullptr;

  static const std::vector<ValueType>& Types(int kind) {
    using V = ValueType;
    static const std::vector<ValueType> types[] = {
        {V::Int},
        {V::Int, V::Float},
        {V::String},
        {V::Bool, V::Byte, V::Short, V::Double},
        {V::Vector2, V::Vector3},
        {V::BoolArray, V::ByteArray, V::IntArray, V::FloatArray, V::DoubleArray, V::StringArray, V::Vector2Array,
         V::Vector3Array},
        {},
        {V::Float},
    };
    return types[kind];
  }
  static constexpr int kKinds = 8;

  void DeclareRpcs(RpcTable& t) override {
    for (size_t k = 0; k < fillers; ++k) t.Add("Filler" + std::to_string(k), &Recorder::H0);
    for (const Decl& d : decls) {
      switch (d.kind) {
        case 0: t.Add(d.name, &Recorder::H0); break;
        case 1: t.Add(d.name, &Recorder::H1); break;
        case 2: t.Add(d.name, &Recorder::H2); break;
        case 3: t.Add(d.name, &Recorder::H3); break;
        case 4: t.Add(d.name, &Recorder::H4); break;
        case 5: t.Add(d.name, &Recorder::H5); break;
        case 6: t.Add(d.name, &Recorder::H6); break;
        case 7: t.Add(d.name, &Recorder::H7); break;
      }
    }
  }

 private:
  void H0(int a) { Took(0, {Value(a)}); }
  void H1(int a, float b) { Took(1, {Value(a), Value(b)}); }
  void H2(const std::string& a) { Took(2, {Value(a)}); }
  void H3(bool a, uint8_t b, int16_t c, double d) { Took(3, {Value(a), Value(b), Value(c), Value(d)}); }
  void H4(Vector2 a, Vector3 b, const MessageInfo& info) {
    Took(4, {Value(a), Value(b)});
    EXPECT_EQ(info.view, node().GetComponent<RoomView>());
  }
  void H5(const std::vector<bool>& a, std::vector<uint8_t> b, const std::vector<int>& c, std::vector<float> d,
          const std::vector<double>& e, const std::vector<std::string>& f, std::vector<Vector2> g,
          const std::vector<Vector3>& h) {
    Took(5, {Value(a), Value(b), Value(c), Value(d), Value(e), Value(f), Value(g), Value(h)});
  }
  void H6(const MessageInfo& info) { Took(6, {}, info.sender.number > 0); }
  Routine H7(float a) {
    Took(7, {Value(a)});
    co_return;
  }
  void Took(int kind, std::vector<Value> args, bool ok = true) {
    EXPECT_TRUE(ok);
    heard->push_back({tag, kind, std::move(args)});
  }
};

// A seeded walk of calls of every signature (and some no handler takes) over names that share
// digests and groups, on a view whose components come and go: each client's handlers hear
// exactly what a plain dispatch picks, every component of the node in order and each of its
// declarations in order whose name and parameter list fit, with the arguments as sent.
TEST(RoomRpc, ASeededWalkOfCallsOfEveryTypeReachesWhatAPlainDispatchPicks) {
  RoomWorld w(2);
  for (int i = 0; i < 2; ++i)
    w.ctx(i).templates().Add("Recorders", [](Node& root) { root.AddComponent<RoomView>(); });
  ASSERT_TRUE(w.JoinAll());
  Node* local = w.client(0).Instantiate("Recorders", {}, {});
  ASSERT_NE(local, nullptr);
  RoomView* view = Find<RoomView>(local);
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(view->viewId()) != nullptr; }));
  Node* nodes[2] = {local, &w.client(1).FindView(view->viewId())->node()};

  // Names of one length whose first and last eight bytes agree have one digest; a few dozen more
  // fill the groups.
  std::vector<std::string> names = {"Mix", "Vec", "RPCaaaaaXbbbbbbbb", "RPCaaaaaYbbbbbbbb"};
  for (int k = 0; names.size() < 40; ++k) names.push_back("N" + std::to_string(k));
  names.push_back("Unheard");  // declared by none
  std::mt19937 rng(11);
  auto any = [&](size_t n) { return static_cast<size_t>(rng() % n); };
  auto value = [&](ValueType t) -> Value {
    const int n = static_cast<int>(rng() % 2000) - 1000;
    const float f = static_cast<float>(n) / 8;
    switch (t) {
      case ValueType::Int: return Value(n * 1000);
      case ValueType::Float: return Value(f);
      case ValueType::String: return Value(std::string(any(40), 'x') + std::to_string(n));
      case ValueType::Bool: return Value(n % 2 == 0);
      case ValueType::Byte: return Value(static_cast<uint8_t>(n));
      case ValueType::Short: return Value(static_cast<int16_t>(n * 30));
      case ValueType::Double: return Value(n / 3.0);
      case ValueType::Vector2: return Value(Vector2(f, -f));
      case ValueType::Vector3: return Value(Vector3(f, 0, -0.0f));
      case ValueType::BoolArray: return Value(std::vector<bool>(any(5), n % 3 == 0));
      case ValueType::ByteArray: return Value(std::vector<uint8_t>(any(5), static_cast<uint8_t>(n)));
      case ValueType::IntArray: return Value(std::vector<int32_t>(any(5), n << 12));
      case ValueType::FloatArray: return Value(std::vector<float>(any(5), f));
      case ValueType::DoubleArray: return Value(std::vector<double>(any(5), n * 1e-3));
      case ValueType::StringArray: return Value(std::vector<std::string>(any(4), std::string(any(30), 'y')));
      case ValueType::Vector2Array: return Value(std::vector<Vector2>(any(4), Vector2(f, 1)));
      case ValueType::Vector3Array: return Value(std::vector<Vector3>(any(4), Vector3(1, f, 2)));
      default: return Value();
    }
  };

  // The components both copies of the node hold, as the plain dispatch sees them.
  struct Held {
    int tag;
    std::vector<Recorder::Decl> decls;
    size_t fillers = 0;
  };
  std::vector<Held> held;
  std::vector<Recorder::Heard> heard[2];
  int nextTag = 0;
  auto add = [&](size_t fillers) {
    Held h{nextTag++, {}, fillers};
    const size_t count = 1 + any(12);
    for (size_t k = 0; k < count; ++k) h.decls.push_back({names[any(names.size() - 1)], static_cast<int>(any(Recorder::kKinds))});
    for (int i = 0; i < 2; ++i) {
      auto& r = nodes[i]->AddComponent<Recorder>();
      r.tag = h.tag;
      r.decls = h.decls;
      r.fillers = fillers;
      r.heard = &heard[i];
    }
    held.push_back(h);
  };
  auto remove = [&](size_t at) {
    for (int i = 0; i < 2; ++i) {
      std::vector<Recorder*> all;
      nodes[i]->GetComponents<Recorder>(all);
      if (at % 2) w.ctx(i).DestroyImmediate(all[at]);
      else w.ctx(i).Destroy(all[at]);
    }
    held.erase(held.begin() + static_cast<std::ptrdiff_t>(at));
  };
  for (int k = 0; k < 4; ++k) add(0);

  std::vector<Recorder::Heard> expected[2];
  auto plain = [&](const std::string& name, const std::vector<Value>& args, std::vector<Recorder::Heard>& out) {
    std::vector<ValueType> types;
    for (const Value& v : args) types.push_back(TypeOf(v));
    for (const Held& h : held)
      for (const Recorder::Decl& d : h.decls)
        if (d.name == name && Recorder::Types(d.kind) == types) out.push_back({h.tag, d.kind, args});
  };
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // One round on a node holding more handlers than the groups index: walked one by one.
    if (round == 10) add(0xffff);
    for (int k = 0; k < 30; ++k) {
      const std::string& name = names[any(names.size())];
      std::vector<Value> args;
      for (ValueType t : Recorder::Types(static_cast<int>(any(Recorder::kKinds)))) args.push_back(value(t));
      const bool all = any(2) == 1;
      ASSERT_TRUE(view->RpcArgs(name, all ? Target::All : Target::Others, args));
      plain(name, args, expected[1]);
      if (all) plain(name, args, expected[0]);
    }
    ASSERT_TRUE(w.Until([&] { return heard[1].size() >= expected[1].size(); }));
    w.Step(0.1f);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(heard[i], expected[i]) << "client " << i;
    // The node's components change between rounds: one goes (destroyed now or at the frame's end),
    // one comes.
    if (held.size() > 2) remove(any(held.size()));
    w.Step(0.05f);
    if (round != 10) add(0);
  }
}

// A call names its sender as the receiver knows that player when the call arrives, through a
// seeded walk of nickname changes, master switches, leaving and joining again.
TEST(RoomRpc, ACallsSenderIsThePlayerAsTheReceiverKnowsItOnArrival) {
  RoomWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  int checked = 0;
  for (int j = 0; j < 3; ++j)
    w.client(j).rpcDelivered.Subscribe([&, j](RoomView&, const std::string&, const std::vector<Value>&, const MessageInfo& info) {
      RoomClient& c = w.client(j);
      const Player& s = info.sender;
      Player known = c.FindPlayer(s.number);
      if (!known) known.number = s.number;  // left meanwhile: still its number, no name
      EXPECT_EQ(s.number, known.number) << "client " << j;
      EXPECT_EQ(s.nickname, known.nickname) << "client " << j << " player " << s.number;
      EXPECT_EQ(s.isMaster, s.number == c.masterClient().number) << "client " << j << " player " << s.number;
      EXPECT_EQ(s.isLocal, s.number == c.localPlayer().number) << "client " << j << " player " << s.number;
      ++checked;
    });
  std::mt19937 rng(7);
  auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int renamed = 0, switched = 0;
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE(step);
    const int i = any(3);
    RoomClient& c = w.client(i);
    switch (any(6)) {
      case 0:
        renamed += c.inRoom();
        c.SetNickname("p" + std::to_string(i) + "-" + std::to_string(step));
        break;
      case 1:
        if (c.inRoom()) switched += c.SetMasterClient(c.players()[static_cast<size_t>(any(c.playerCount()))].number);
        break;
      case 2:
        if (c.inRoom() && c.playerCount() > 1) c.LeaveRoom();
        break;
      default:
        if (c.inRoom()) w.sceneView(i).Rpc("Say", any(2) ? Target::All : Target::Others, std::string("hello"));
        else if (c.state() == ClientState::ConnectedToMaster) w.Join(i);
        break;
    }
    w.Step(0.05f);
  }
  w.Step(0.5f);
  EXPECT_GT(checked, 80);
  EXPECT_GT(renamed, 5);
  EXPECT_GT(switched, 5);
}

// A handler that dispatches again, over a rename of its call's sender and a newer call from that
// sender, still reads its own call's info as it arrived; the newer call reads the new name.
TEST(RoomRpc, AHandlerDispatchingAgainKeepsItsOwnCallsInfo) {
  RoomWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  RoomClient& c0 = w.client(0);
  std::vector<std::string> heard;  // "what said:the sender's name", as each handler ends
  bool nested = false;
  c0.rpcDelivered.Subscribe([&](RoomView&, const std::string& method, const std::vector<Value>& args, const MessageInfo& info) {
    if (method != "Say") return;
    const std::string said = std::get<std::string>(args[0]);
    const MessageInfo arrived = info;
    if (said == "first" && !nested) {
      nested = true;
      c0.OnPreUpdate();
    }
    EXPECT_EQ(info.sender.number, arrived.sender.number) << said;
    EXPECT_EQ(info.sentServerTime, arrived.sentServerTime) << said;
    EXPECT_EQ(info.view, arrived.view) << said;
    EXPECT_EQ(info.senderWasMaster, arrived.senderWasMaster) << said;
    heard.push_back(said + ":" + info.sender.nickname);
  });
  c0.SetDispatchPaused(true);
  ASSERT_TRUE(w.sceneView(1).Rpc("Say", Target::Others, std::string("first")));
  w.Step(0.1f);
  w.client(1).SetNickname("renamed");
  w.Step(0.1f);
  ASSERT_TRUE(w.sceneView(1).Rpc("Say", Target::Others, std::string("second")));
  w.Step(0.5f);
  EXPECT_TRUE(heard.empty());
  c0.SetDispatchPaused(false);
  ASSERT_TRUE(w.Until([&] { return heard.size() == 2; }));
  EXPECT_TRUE(nested);
  EXPECT_EQ(heard, (std::vector<std::string>{"second:renamed", "first:player2"}));
  EXPECT_EQ(c0.FindPlayer(2).nickname, "renamed");
  EXPECT_EQ(w.Errors(0), 0);
}

TEST(RoomRpc, MessageInfoCarriesTheTrueSenderAndTheAge) {
  const double latency = 0.1;
  RoomWorld w(2, latency);
  ASSERT_TRUE(w.JoinAll());
  w.Step(2.0f);  // a few clock samples
  ASSERT_TRUE(w.client(1).hasServerTime());
  ASSERT_TRUE(w.sceneView(1).Rpc("Say", Target::Others, std::string("hi")));
  Probe& p0 = w.sceneProbe(0);
  ASSERT_TRUE(w.Until([&] { return p0.Count("Say") == 1; }));
  const MessageInfo& info = p0.calls.back().info;
  EXPECT_EQ(info.sender.number, 2);
  EXPECT_EQ(info.sender.nickname, "player2");
  EXPECT_EQ(info.view, &w.sceneView(0));
  double age = w.client(0).MessageAge(info);
  // Two hops, plus at most one send interval of batching and a frame or two of stepping.
  EXPECT_GE(age, 2 * latency - 0.02);
  EXPECT_LE(age, 2 * latency + 0.05 + 3.0 / 60);
  // Both clocks agree with the server's.
  EXPECT_NEAR(w.client(0).serverTime(), w.loop->now(), 0.02);
  EXPECT_NEAR(w.client(0).roundTripTimeMs(), 2 * latency * 1000, 40);
}

TEST(RoomRpc, RoutineHandlersRunOnTheReceivingComponent) {
  RoomWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  ASSERT_TRUE(w.sceneView(0).Rpc("Wait", Target::Others, 0.5f));
  Probe& p1 = w.sceneProbe(1);
  ASSERT_TRUE(w.Until([&] { return p1.Count("Wait") == 1; }));
  EXPECT_FALSE(p1.waited);
  w.Step(0.3f);
  EXPECT_FALSE(p1.waited);
  w.Step(0.3f);
  EXPECT_TRUE(p1.waited);
}

TEST(RoomRpc, RawEventsReachTheirReceiverGroup) {
  RoomWorld w(3);
  ASSERT_TRUE(w.JoinAll());
  std::vector<std::vector<std::pair<int, int>>> got(3);  // (code, sender) per client
  std::vector<ScopedConnection> subs;
  for (int i = 0; i < 3; ++i)
    subs.emplace_back(w.client(i).eventReceived.Subscribe([&got, i](uint8_t code, const std::vector<Value>& c, const Player& p) {
      ASSERT_EQ(c.size(), 1u);
      got[i].push_back({code, p.number});
    }));
  ASSERT_TRUE(w.client(1).RaiseEvent(1, MakeValues(7), ReceiverGroup::Others, true));
  ASSERT_TRUE(w.client(1).RaiseEvent(2, MakeValues(7), ReceiverGroup::All, false));
  ASSERT_TRUE(w.client(2).RaiseEvent(3, MakeValues(7), ReceiverGroup::MasterClient, true));
  w.Step(0.5f);
  // The reliable and the unreliable channel keep no order between them.
  for (auto& g : got) std::sort(g.begin(), g.end());
  using V = std::vector<std::pair<int, int>>;
  EXPECT_EQ(got[0], (V{{1, 2}, {2, 2}, {3, 3}}));
  EXPECT_EQ(got[1], (V{{2, 2}}));
  EXPECT_EQ(got[2], (V{{1, 2}, {2, 2}}));
  int errors = w.Errors(0);
  EXPECT_FALSE(w.client(0).RaiseEvent(200, {}, ReceiverGroup::All, true));
  EXPECT_EQ(w.Errors(0), errors + 1);
}

TEST(RoomRpc, OneRoomSpendingTheKeptBudgetLeavesEveryOtherRoomItsShare) {
  ServerSettings s;
  s.maxRooms = 4;
  s.maxKeptBytesTotal = 8000;  // a share of 2,000 bytes for each of the 4 rooms
  RoomWorld w(4, 0.02, &s);
  ASSERT_TRUE(w.Join(0, "A"));
  ASSERT_TRUE(w.Join(1, "B"));
  RoomServer& server = w.loop->server();
  const std::string big(500, 'x');
  int warnings = w.ctx(0).logger().Count(LogType::Warning);
  // Big calls, then small ones to spend what is left to the last bytes.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(w.sceneView(0).Rpc("Say", Target::AllBufferedViaServer, big));
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(w.sceneView(0).Rpc("Say", Target::AllBufferedViaServer, std::string("s")));
  ASSERT_TRUE(w.Until([&] { return w.sceneProbe(0).Count("Say") == 60; }));
  int keptA = server.KeptCount("1.0", "A");
  EXPECT_GT(keptA, 0);
  EXPECT_LT(keptA, 60);
  EXPECT_LE(server.KeptBytesTotal(), s.maxKeptBytesTotal);
  // Over its share the flooding room's sender hears why, and its call still goes out.
  EXPECT_GT(w.ctx(0).logger().Count(LogType::Warning), warnings);

  // Another room still keeps what it creates: a later joiner sees 1 of 1 instantiation.
  Node* ball = w.client(1).Instantiate("Ball", Vector3(1, 0, 1), {});
  ASSERT_NE(ball, nullptr);
  int id = Find<RoomView>(ball)->viewId();
  EXPECT_TRUE(w.Until([&] { return server.KeptCount("1.0", "B") >= 1; }, 1));
  ASSERT_TRUE(w.Join(2, "B"));
  EXPECT_TRUE(w.Until([&] { return w.client(2).FindView(id) != nullptr; }, 1)) << "a later joiner of room B sees 0 of 1";
  EXPECT_LE(server.KeptBytesTotal(), s.maxKeptBytesTotal);

  // The first room goes, and with it what it kept.
  ASSERT_TRUE(w.client(0).LeaveRoom());
  ASSERT_TRUE(w.Until([&] { return !server.HasRoom("1.0", "A"); }));
  ASSERT_TRUE(w.Join(3, "A"));
  ASSERT_TRUE(w.sceneView(3).Rpc("Say", Target::AllBufferedViaServer, big));
  ASSERT_TRUE(w.Until([&] { return server.KeptCount("1.0", "A") == 1; }));
}

// The client's call slots over a seeded walk of nested acquires and releases of more names than
// it keeps: an acquired slot carries the name and was free; a free slot of the name is taken again
// (its storage kept); without one, a new slot while fewer than the kept number exist, else a
// free one renamed.
TEST(RoomRpc, ACallSlotIsAFreeOneOfItsNameKeptAcrossCallsOverASeededWalk) {
  Context ctx(testsupport::Quiet("call-slots"));
  RoomClient& c = ctx.Service<RoomClient>();
  std::vector<std::string> names;
  for (int i = 0; i < 80; ++i) names.push_back(i % 3 ? "RPC" + std::to_string(i) : "a longer call name " + std::to_string(i));
  std::vector<CallSlot*> seen;  // every slot the client handed out
  std::vector<CallSlot*> held;
  std::mt19937 rng(23);
  int reused = 0, renamed = 0;
  for (int step = 0; step < 20000; ++step) {
    SCOPED_TRACE(step);
    if (!held.empty() && (held.size() >= 5 || rng() % 2 == 0)) {
      // Released in any order, as nested sends and deliveries end.
      const size_t k = rng() % held.size();
      c.ReleaseCall(*held[k]);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
      continue;
    }
    // Mostly a few hot names, as a match sends.
    const std::string& name = names[rng() % 4 ? rng() % 6 : rng() % names.size()];
    std::vector<CallSlot*> freeOfName, freeAny;
    for (CallSlot* s : seen) {
      if (s->busy) continue;
      freeAny.push_back(s);
      if (s->method == name) freeOfName.push_back(s);
    }
    CallSlot& got = c.AcquireCall(name);
    const bool known = std::find(seen.begin(), seen.end(), &got) != seen.end();
    ASSERT_EQ(got.method, name);
    ASSERT_TRUE(got.busy);
    ASSERT_TRUE(std::find(held.begin(), held.end(), &got) == held.end());
    if (!freeOfName.empty()) {
      ASSERT_TRUE(std::find(freeOfName.begin(), freeOfName.end(), &got) != freeOfName.end());
      ++reused;
    } else if (seen.size() < 64) {
      ASSERT_FALSE(known);
    } else if (!freeAny.empty()) {
      ASSERT_TRUE(std::find(freeAny.begin(), freeAny.end(), &got) != freeAny.end());
      ++renamed;
    }
    if (!known) seen.push_back(&got);
    held.push_back(&got);
  }
  for (CallSlot* s : held) c.ReleaseCall(*s);
  EXPECT_GT(reused, 3000);
  EXPECT_GT(renamed, 300);
}

}  // namespace
}  // namespace engine::room::testing
