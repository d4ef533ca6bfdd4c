// Everything a peer sends is checked: malformed frames, forged senders and view ids, streams of
// views the peer does not own, oversized messages; and a client survives a broken server.
#include <deque>

#include "engine/net/room_codec.h"
#include "tests/support/room_world.h"

namespace engine::room::testing {
namespace {

// A hand-driven connection to the loopback server, speaking the protocol byte by byte.
class RawPeer {
 public:
  explicit RawPeer(RoomWorld& w) : w_(w), t_(w.loop->Factory()()) { t_->Connect(); }
  void Send(const std::vector<uint8_t>& frame, Channel ch = Channel::Reliable) { t_->Send(ch, frame); }
  template <class F>
  void SendMessage(uint8_t kind, F&& body, Channel ch = Channel::Reliable) {
    ByteWriter m;
    size_t mark = m.BeginMessage(kind);
    body(m);
    m.EndMessage(mark);
    Send(m.bytes(), ch);
  }
  void Hello(uint8_t protocol = kProtocolVersion) {
    SendMessage(msg::Hello, [&](ByteWriter& w) {
      w.U8(protocol);
      w.Str("1.0");
      w.Str("raw");
      w.F64(0);
    });
  }
  void Join(const std::string& room) {
    SendMessage(msg::Join, [&](ByteWriter& w) {
      w.U8(static_cast<uint8_t>(JoinMode::JoinOrCreate));
      w.Str(room);
      w.U8(0);
      w.U8(room_flags::Open);
    });
  }
  // Steps the world and gathers what came back.
  void Step(float s) {
    w_.Step(s);
    std::vector<TransportEvent> evs;
    t_->Poll(evs);
    for (auto& e : evs) events.push_back(std::move(e));
  }
  bool Disconnected() const {
    for (auto& e : events)
      if (e.kind == TransportEvent::Kind::Disconnected) return true;
    return false;
  }
  std::vector<uint8_t> Kinds() const {
    std::vector<uint8_t> out;
    for (auto& e : events) {
      if (e.kind != TransportEvent::Kind::Received) continue;
      FrameReader fr(e.data.data(), e.data.size());
      uint8_t k;
      const uint8_t* b;
      size_t n;
      while (fr.Next(k, b, n)) out.push_back(k);
    }
    return out;
  }
  int Count(uint8_t kind) const {
    int n = 0;
    for (uint8_t k : Kinds()) n += k == kind;
    return n;
  }
  std::vector<TransportEvent> events;

 private:
  RoomWorld& w_;
  std::unique_ptr<ClientTransport> t_;
};

std::vector<uint8_t> Message(uint8_t kind, const std::vector<uint8_t>& body) {
  ByteWriter w;
  size_t m = w.BeginMessage(kind);
  w.Raw(body.data(), body.size());
  w.EndMessage(m);
  return w.take();
}

TEST(RoomMalformed, TheServerDropsBrokenFramesAndMessagesWithALog) {
  RoomWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  RawPeer raw(w);
  raw.Step(0.2f);
  int errors = w.server.logger().Count(LogType::Error);
  uint64_t malformed = w.loop->server().stats().malformed;

  raw.Send({0xff, 0xff, 0xff, 0xff, 0xff});               // framing broken
  raw.Send(Message(msg::Rpc, {0x00}));                      // before the greeting
  raw.Hello();
  raw.Join("R");
  raw.Step(0.3f);
  ASSERT_EQ(raw.Count(msg::JoinResult), 1);
  std::vector<std::vector<uint8_t>> bad = {
      Message(msg::Rpc, {}),                                              // empty body
      Message(msg::Rpc, {0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 4, 'P', 'i'}),    // truncated name
      Message(msg::Rpc, {9, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 'P', 0}),      // bad target
      Message(msg::Stream, {1, 2, 3}),                                    // truncated
      Message(77, {1}),                                                   // unknown kind
  };
  {
    // A call whose arguments hold an unknown value tag.
    ByteWriter b;
    b.U8(static_cast<uint8_t>(Target::Others));
    b.F64(0);
    b.VarI(1);
    b.Str("Ping");
    b.VarU(1);
    b.U8(99);
    bad.push_back(Message(msg::Rpc, b.bytes()));
  }
  {
    // An array that claims more elements than the frame holds.
    ByteWriter b;
    b.U8(static_cast<uint8_t>(Target::Others));
    b.F64(0);
    b.VarI(1);
    b.Str("Ping");
    b.VarU(1);
    b.U8(static_cast<uint8_t>(ValueType::Vector3Array));
    b.VarU(1u << 30);
    bad.push_back(Message(msg::Rpc, b.bytes()));
  }
  bad.push_back(Message(msg::Rpc, std::vector<uint8_t>(70 * 1024, 0)));  // over the message limit
  for (auto& f : bad) raw.Send(f);
  raw.Step(0.3f);

  EXPECT_GE(w.loop->server().stats().malformed, malformed + 2 + bad.size());
  EXPECT_GE(w.server.logger().Count(LogType::Error), errors + 2 + static_cast<int>(bad.size()));
  // Nothing reached the players, and the room goes on.
  EXPECT_EQ(w.sceneProbe(0).Count("Ping"), 0);
  EXPECT_EQ(w.sceneProbe(1).Count("Ping"), 0);
  EXPECT_EQ(w.client(0).stats().dropped, 0u);
  ASSERT_TRUE(w.sceneView(1).Rpc("Ping", Target::Others, 1));
  ASSERT_TRUE(w.Until([&] { return w.sceneProbe(0).Count("Ping") == 1; }));
  EXPECT_FALSE(raw.Disconnected());
}

TEST(RoomMalformed, AWrongProtocolIsRefused) {
  RoomWorld w(0);
  RawPeer raw(w);
  raw.Hello(kProtocolVersion + 1);
  raw.Step(0.3f);
  EXPECT_EQ(raw.Count(msg::Reject), 1);
  EXPECT_TRUE(raw.Disconnected());
}

// A peer can claim neither another sender, nor another player's view ids, nor another's stream.
TEST(RoomMalformed, PeersCanNotForgeSendersViewsOrStreams) {
  RoomWorld w(2);
  ASSERT_TRUE(w.JoinAll());
  Node* ball = w.client(0).Instantiate("Ball", {}, {});
  int ownedByOne = Find<RoomView>(ball)->viewId();
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(ownedByOne) != nullptr; }));
  RawPeer raw(w);
  raw.Hello();
  raw.Join("R");
  raw.Step(0.3f);
  ASSERT_TRUE(w.Until([&] { return w.client(0).playerCount() == 3; }));

  // A call: the receiver sees the raw peer's own number (3), whatever it is.
  raw.SendMessage(msg::Rpc, [](ByteWriter& b) {
    b.U8(static_cast<uint8_t>(Target::Others));
    b.F64(1e9);  // a send time in the future is clamped to the server's clock
    b.VarI(1);
    b.Str("Say");
    b.Values(MakeValues(std::string("forged")));
  });
  // Views in player 1's range, and a room object from a non-master.
  auto instantiate = [&](int id, uint8_t flags) {
    raw.SendMessage(msg::Instantiate, [&](ByteWriter& b) {
      b.F64(0);
      b.Str("Ball");
      b.V3({});
      b.Quat({});
      b.U8(0);
      b.U8(flags);
      b.VarU(1);
      b.VarI(id);
      b.Values({});
    });
  };
  instantiate(1500, 0);
  instantiate(3001, inst_flags::RoomObject);
  // A stream of player 1's view, a destroy of it, a transfer to itself.
  raw.SendMessage(msg::Stream, [&](ByteWriter& b) {
    b.F64(0);
    b.VarI(ownedByOne);
    b.VarU(1000);
    b.Values(MakeValues(999, Vector2(), int16_t{0}));
  }, Channel::Unreliable);
  raw.SendMessage(msg::Destroy, [&](ByteWriter& b) { b.VarI(ownedByOne); });
  raw.SendMessage(msg::Ownership, [&](ByteWriter& b) {
    b.VarI(ownedByOne);
    b.VarI(3);
  });
  raw.Step(0.5f);

  Probe& p = w.sceneProbe(0);
  ASSERT_EQ(p.Count("Say"), 1);
  EXPECT_EQ(p.calls.back().info.sender.number, 3);
  EXPECT_LE(p.calls.back().info.sentServerTime, w.loop->now());
  EXPECT_EQ(w.client(1).FindView(1500), nullptr);
  EXPECT_EQ(w.client(1).FindView(3001), nullptr);
  ASSERT_NE(w.client(1).FindView(ownedByOne), nullptr);
  EXPECT_EQ(w.client(1).FindView(ownedByOne)->owner().number, 1);
  for (auto& r : Find<Streamer>(&w.client(1).FindView(ownedByOne)->node())->reads) EXPECT_NE(r.counter, 999);
  EXPECT_EQ(raw.Count(msg::Notice), 4);  // each refusal is told to the peer
  EXPECT_GE(w.loop->server().stats().refused, 5u);
}

// A server that sends garbage: the client logs, drops and goes on.
class FakeServer : public ClientTransport {
 public:
  explicit FakeServer(std::deque<std::vector<uint8_t>>* frames) : frames_(frames) {}
  bool Connect() override {
    connected_ = true;
    return true;
  }
  void Disconnect() override { closed_ = true; }
  void Send(Channel, std::span<const uint8_t>) override {}
  void Poll(std::vector<TransportEvent>& out) override {
    if (connected_) {
      connected_ = false;
      out.push_back({TransportEvent::Kind::Connected});
    }
    while (!frames_->empty()) {
      TransportEvent e;
      e.data = std::move(frames_->front());
      frames_->pop_front();
      out.push_back(std::move(e));
    }
    if (closed_) {
      closed_ = false;
      TransportEvent e;
      e.kind = TransportEvent::Kind::Disconnected;
      out.push_back(std::move(e));
    }
  }

 private:
  std::deque<std::vector<uint8_t>>* frames_;
  bool connected_ = false;
  bool closed_ = false;
};

TEST(RoomMalformed, AClientSurvivesABrokenServer) {
  Context::Options o;
  o.consoleLog = false;
  Context ctx(o);
  AddTemplates(ctx);
  std::deque<std::vector<uint8_t>> frames;
  auto& c = ctx.Service<RoomClient>();
  c.SetTransportFactory([&] { return std::unique_ptr<ClientTransport>(new FakeServer(&frames)); });
  ASSERT_TRUE(c.Connect("1.0"));
  auto append = [](std::vector<uint8_t>& f, uint8_t kind, const std::function<void(ByteWriter&)>& body) {
    ByteWriter w;
    size_t m = w.BeginMessage(kind);
    body(w);
    w.EndMessage(m);
    f.insert(f.end(), w.bytes().begin(), w.bytes().end());
  };
  std::vector<uint8_t> f;
  append(f, msg::Welcome, [](ByteWriter& w) { w.U8(1); });  // truncated
  append(f, 200, [](ByteWriter&) {});                      // unknown kind
  append(f, msg::Welcome, [](ByteWriter& w) {
    w.U8(1);
    w.F64(0);
    w.F64(0);
  });
  frames.push_back(f);
  ctx.Step(1.0f / 60);
  ASSERT_EQ(c.state(), ClientState::ConnectedToMaster);
  ASSERT_TRUE(c.JoinRoom("R"));
  f.clear();
  append(f, msg::JoinResult, [](ByteWriter& w) {
    w.U8(0);
    w.U8(1);
    w.Str("R");
    w.VarI(1);
    w.VarI(1);
    w.U8(8);
    w.U8(room_flags::Open);
    w.VarU(1);
    w.VarI(1);
    w.Str("me");
  });
  frames.push_back(f);
  std::vector<uint8_t> g;
  append(g, msg::RpcRelay, [](ByteWriter& w) {
    w.VarI(2);
    w.F64(0);
    w.U8(0);
    w.VarI(1);
    w.Str("Ping");
    w.VarU(1);
    w.U8(42);  // no such value type
  });
  append(g, msg::InstantiateRelay, [](ByteWriter& w) {
    w.VarI(2);
    w.F64(0);
    w.Str("NoSuchTemplate");
    w.V3({});
    w.Quat({});
    w.U8(0);
    w.U8(0);
    w.VarU(1);
    w.VarI(2001);
    w.Values({});
  });
  append(g, msg::InstantiateRelay, [](ByteWriter& w) {
    w.VarI(2);
    w.F64(0);
    w.Str("Ball");
    w.V3({});
    w.Quat({});
    w.U8(0);
    w.U8(0);
    w.VarU(1000000);  // more views than any template has
  });
  g.push_back(0x09);  // a message cut off in its header
  ctx.Step(1.0f / 60);
  ASSERT_TRUE(c.inRoom());
  int errors = ctx.logger().Count(LogType::Error);
  frames.push_back(g);
  ctx.Step(1.0f / 60);
  ctx.Step(1.0f / 60);
  EXPECT_TRUE(c.inRoom());
  EXPECT_EQ(ctx.FindNode("Ball"), nullptr);
  EXPECT_GE(ctx.logger().Count(LogType::Error), errors + 4);
  EXPECT_GE(c.stats().dropped, 6u);
}

}  // namespace
}  // namespace engine::room::testing

namespace engine::room::testing {
namespace {

TEST(RoomLimits, TheServerHoldsItsLimits) {
  ServerSettings s;
  s.maxRooms = 1;
  s.maxPlayersPerRoom = 2;
  s.maxKeptPerRoom = 2;
  s.messageRate = 20;
  s.messageBurst = 20;
  RoomWorld w(3, 0.02, &s);
  ASSERT_TRUE(w.Join(0));
  ASSERT_TRUE(w.Join(1));
  // Room limit and player limit.
  ASSERT_TRUE(w.Connect(2));
  ASSERT_TRUE(w.client(2).JoinRoom("R"));
  ASSERT_TRUE(w.Until([&] { return !w.listener(2).log.empty() && w.listener(2).log.back() != "connected"; }));
  EXPECT_EQ(w.listener(2).log.back(), "joinFailed:Full");
  ASSERT_TRUE(w.client(2).CreateRoom("Other"));
  ASSERT_TRUE(w.Until([&] { return w.listener(2).log.back() != "joinFailed:Full"; }));
  EXPECT_EQ(w.listener(2).log.back(), "createFailed:TooManyRooms");

  // Kept calls beyond the limit reach the players present, not later ones; the sender is told.
  w.Step(1.5f);  // a full bucket
  int warnings = w.ctx(0).logger().Count(LogType::Warning);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.sceneView(0).Rpc("Ping", Target::AllBuffered, i));
  ASSERT_TRUE(w.Until([&] { return w.sceneProbe(1).Count("Ping") == 3; }));
  EXPECT_EQ(w.loop->server().KeptCount("1.0", "R"), 2);
  ASSERT_TRUE(w.Until([&] { return w.ctx(0).logger().Count(LogType::Warning) > warnings; }));

  // Over its message rate a connection loses the excess, with a warning on the server.
  w.Step(1.5f);
  uint64_t limited = w.loop->server().stats().rateLimited;
  int before = w.sceneProbe(1).Count("Ping");
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(w.sceneView(0).Rpc("Ping", Target::Others, i));
  w.Step(0.5f);
  int got = w.sceneProbe(1).Count("Ping") - before;
  EXPECT_GE(got, 15);
  EXPECT_LE(got, 40);
  EXPECT_GT(w.loop->server().stats().rateLimited, limited);
  EXPECT_GT(w.server.logger().Count(LogType::Warning), 0);
}

}  // namespace
}  // namespace engine::room::testing
