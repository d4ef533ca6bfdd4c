// Observed streams: written by the owner at the serialize rate, batched at the send rate, read in
// order elsewhere; a value of the wrong type is a cast error.
#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/format.h"
#include "tests/support/room_world.h"

namespace engine::room::testing {
namespace {

TEST(RoomStream, OwnerWritesAtTheSerializeRateAndOthersRead) {
  RoomWorld w(2, 0.02);
  ASSERT_TRUE(w.JoinAll());
  Node* ball = w.client(0).Instantiate("Ball", {}, {});
  int id = Find<RoomView>(ball)->viewId();
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(id) != nullptr; }));
  Streamer* writer = Find<Streamer>(ball);
  Streamer* reader = Find<Streamer>(&w.client(1).FindView(id)->node());
  int startCounter = writer->counter;
  size_t startReads = reader->reads.size();
  uint64_t framesBefore = w.client(0).stats().framesSent;

  w.Step(3.0f);
  int written = writer->counter - startCounter;
  EXPECT_GE(written, 29);
  EXPECT_LE(written, 31);
  EXPECT_EQ(reader->counter, 0);  // the reader never writes
  size_t reads = reader->reads.size() - startReads;
  EXPECT_GE(reads, 28u);
  EXPECT_LE(reads, 31u);
  for (size_t i = 1; i < reader->reads.size(); ++i) {
    EXPECT_EQ(reader->reads[i].counter, reader->reads[i - 1].counter + 1);
    EXPECT_GT(reader->reads[i].info.sentServerTime, reader->reads[i - 1].info.sentServerTime);
    EXPECT_EQ(reader->reads[i].info.sender.number, 1);
  }
  EXPECT_EQ(reader->reads.back().pos, Vector2(static_cast<float>(reader->reads.back().counter), 2));
  // Batches leave at the send rate (20/s), pings once a second.
  uint64_t frames = w.client(0).stats().framesSent - framesBefore;
  EXPECT_LE(frames, 3u * 20 + 3 + 2);

  // Half the rate gives half the packets; a writer that writes nothing sends nothing.
  w.client(0).SetSerializationRate(5);
  startReads = reader->reads.size();
  w.Step(2.0f);
  reads = reader->reads.size() - startReads;
  EXPECT_GE(reads, 9u);
  EXPECT_LE(reads, 11u);
  writer->silent = true;
  w.Step(0.3f);
  startReads = reader->reads.size();
  w.Step(1.0f);
  EXPECT_EQ(reader->reads.size(), startReads);
}

TEST(RoomStream, TheNewOwnerWritesAfterATransfer) {
  RoomWorld w(2, 0.02);
  ASSERT_TRUE(w.JoinAll());
  Node* ball = w.client(0).Instantiate("Ball", {}, {});
  RoomView* v = Find<RoomView>(ball);
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(v->viewId()) != nullptr; }));
  Streamer* remote = Find<Streamer>(&w.client(1).FindView(v->viewId())->node());
  ASSERT_TRUE(v->TransferOwnership(2));
  ASSERT_TRUE(w.Until([&] { return remote->counter > 0; }));
  size_t readsBefore = Find<Streamer>(ball)->reads.size();
  w.Step(1.0f);
  EXPECT_GE(Find<Streamer>(ball)->reads.size(), readsBefore + 9);
  EXPECT_EQ(Find<Streamer>(ball)->reads.back().info.sender.number, 2);
}

// Writes a float where the reader expects an int.
class Mismatched : public Component, public RoomObserved {
 public:
  int reads = 0, failed = 0;
  void OnRoomSerializeView(RoomStream& s, const MessageInfo&) override {
    if (s.isWriting()) {
      s.SendNext(7);
      s.SendNext(1.5f);
      return;
    }
    int a = 0, b = 0;
    if (s.ReceiveNext(a) && s.ReceiveNext(b)) ++reads;
    else ++failed;
    if (a == 7) ++firstApplied;
  }
  int firstApplied = 0;
};

TEST(RoomStream, AValueOfAnotherTypeIsACastError) {
  RoomWorld w(2, 0.02);
  for (int i = 0; i < 2; ++i)
    w.ctx(i).templates().Add("Mismatched", [](Node& root) {
      root.AddComponent<RoomView>();
      root.AddComponent<Mismatched>();
    });
  ASSERT_TRUE(w.JoinAll());
  Node* n = w.client(0).Instantiate("Mismatched", {}, {});
  int id = Find<RoomView>(n)->viewId();
  ASSERT_TRUE(w.Until([&] { return w.client(1).FindView(id) != nullptr; }));
  Mismatched* m = Find<Mismatched>(&w.client(1).FindView(id)->node());
  int errors = w.Errors(1);
  ASSERT_TRUE(w.Until([&] { return m->failed >= 3; }));
  EXPECT_EQ(m->reads, 0);
  EXPECT_EQ(m->firstApplied, m->failed);  // values read before the bad one stay read
  EXPECT_GE(w.Errors(1), errors + 3);
}

// A stream end that writes nothing, and a component that is none.
class QuietEnd : public Component, public RoomObserved {
 public:
  void OnRoomSerializeView(RoomStream&, const MessageInfo&) override {}
};
class NoEnd : public Component {};

// The view's stream end, cast once per observed component, against a fresh cast of what it
// observes now, over a seeded walk of adds, destroys (immediate ones too, so a new component may
// take a destroyed one's place), explicit choices and unset ones.
TEST(RoomStream, TheStreamEndFollowsEveryChangeOfTheObservedComponent) {
  Context ctx(testsupport::Quiet("ends"));
  std::mt19937 rng(7);
  Node* n = ctx.CreateNode("Viewed");
  RoomView& v = n->AddComponent<RoomView>();
  std::vector<Ref<Component>> made;
  auto pick = [&]() -> Component* {
    if (made.empty()) return nullptr;
    return made[rng() % made.size()].get();
  };
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    switch (rng() % 6) {
      case 0:
      case 1: {
        Component* c;
        switch (rng() % 3) {
          case 0: c = &n->AddComponent<Streamer>(); break;
          case 1: c = &n->AddComponent<QuietEnd>(); break;
          default: c = &n->AddComponent<NoEnd>(); break;
        }
        made.push_back(Ref<Component>(c));
        break;
      }
      case 2:
        if (Component* c = pick()) {
          if (rng() % 2) ctx.DestroyImmediate(c);
          else ctx.Destroy(c);
        }
        break;
      case 3: v.SetObserved(rng() % 4 == 0 ? nullptr : pick()); break;
      case 4: ctx.Step(1.0f / 60); break;
      default: break;
    }
    // Asked first, as a stream asks it: not after a look-up of the observed component.
    RoomObserved* end = v.observedStream();
    EXPECT_EQ(end, CachedCast<RoomObserved>(v.observed()));
  }
}

// Counts its writes by view id (the counts outlive the objects) and runs a hook once, in the
// middle of the serialize walk.
class WalkStreamer : public Component, public RoomObserved {
 public:
  std::map<int, int>* writes = nullptr;
  int id = 0;
  std::function<void()> onWrite;
  void OnRoomSerializeView(RoomStream& s, const MessageInfo&) override {
    if (!s.isWriting() || !writes) return;
    int n = ++(*writes)[id];
    s.SendNext(n);
    if (auto f = std::move(onWrite)) {
      onWrite = nullptr;
      f();
    }
  }
};

// A walk writes the views as they stood when it began: one destroyed by an earlier writer in
// the same walk (the very next one included) is still written, one made during the walk only
// from the next walk on.
TEST(RoomStream, TheWalkWritesTheViewsAsTheyStoodWhenItBegan) {
  struct Case {
    const char* name;
    bool destroyNext, destroyLater, instantiate;
  };
  const Case cases[] = {
      {"destroy the next view", true, false, false},
      {"destroy a later view", false, true, false},
      {"instantiate", false, false, true},
      {"destroy both, then instantiate", true, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    RoomWorld w(2, 0.02);
    for (int i = 0; i < 2; ++i)
      w.ctx(i).templates().Add("WalkBall", [](Node& root) {
        root.AddComponent<RoomView>();
        root.AddComponent<WalkStreamer>();
      });
    ASSERT_TRUE(w.JoinAll());
    RoomClient& rc = w.client(0);
    std::map<int, int> writes;
    Node* a = rc.Instantiate("WalkBall", {}, {});
    Node* b = rc.Instantiate("WalkBall", {}, {});
    Node* c = rc.Instantiate("WalkBall", {}, {});
    int ids[] = {Find<RoomView>(a)->viewId(), Find<RoomView>(b)->viewId(), Find<RoomView>(c)->viewId()};
    ASSERT_LT(ids[0], ids[1]);
    ASSERT_LT(ids[1], ids[2]);
    for (Node* n : {a, b, c}) {
      Find<WalkStreamer>(n)->writes = &writes;
      Find<WalkStreamer>(n)->id = Find<RoomView>(n)->viewId();
    }
    w.Step(0.3f);
    ASSERT_GT(writes[ids[2]], 0);

    int bAt = -1, cAt = -1, dId = 0;
    Find<WalkStreamer>(a)->onWrite = [&] {
      bAt = writes[ids[1]];
      cAt = writes[ids[2]];
      if (k.destroyNext) {
        EXPECT_TRUE(rc.Destroy(b));
      }
      if (k.destroyLater) {
        EXPECT_TRUE(rc.Destroy(c));
      }
      if (k.instantiate) {
        Node* d = rc.Instantiate("WalkBall", {}, {});
        ASSERT_NE(d, nullptr);
        dId = Find<RoomView>(d)->viewId();
        Find<WalkStreamer>(d)->writes = &writes;
        Find<WalkStreamer>(d)->id = dId;
      }
    };
    ASSERT_TRUE(w.Until([&] { return bAt >= 0; }));
    EXPECT_EQ(writes[ids[1]], bAt + 1);
    EXPECT_EQ(writes[ids[2]], cAt + 1);
    if (k.instantiate) {
      ASSERT_GT(dId, ids[2]);
      EXPECT_EQ(writes[dId], 0);
    }

    // The next walks: what was destroyed is gone, what was made writes.
    int bAfter = writes[ids[1]], cAfter = writes[ids[2]];
    w.Step(0.3f);
    EXPECT_EQ(writes[ids[1]] > bAfter, !k.destroyNext);
    EXPECT_EQ(writes[ids[2]] > cAfter, !k.destroyLater);
    if (k.instantiate) {
      EXPECT_GT(writes[dId], 0);
    }
    EXPECT_EQ(w.Errors(0), 0);
  }
}

// Writes a counter while owned; on reading, checks the info against what its client knows of the
// sender as the stream arrives.
class ArrivalCheck : public Component, public RoomObserved {
 public:
  int* checked = nullptr;
  void OnRoomSerializeView(RoomStream& s, const MessageInfo& info) override {
    if (s.isWriting()) {
      s.SendNext(1);
      return;
    }
    RoomClient& c = context().Service<RoomClient>();
    const Player& p = info.sender;
    Player known = c.FindPlayer(p.number);
    if (!known) known.number = p.number;
    EXPECT_EQ(p.number, known.number);
    EXPECT_EQ(p.nickname, known.nickname) << "player " << p.number;
    EXPECT_EQ(p.isMaster, p.number == c.masterClient().number) << "player " << p.number;
    EXPECT_EQ(p.isLocal, p.number == c.localPlayer().number) << "player " << p.number;
    // A stream carries no call's rights, whatever that sender's last call carried.
    EXPECT_FALSE(info.senderWasMaster) << "player " << p.number;
    EXPECT_FALSE(info.senderControlledView) << "player " << p.number;
    EXPECT_TRUE(info.hasServerTime);
    EXPECT_EQ(info.view, node().GetComponent<RoomView>());
    if (checked) ++*checked;
  }
};

// A stream names its sender as the receiver knows that player when it arrives, and carries no
// rights of a call, through a seeded walk of nickname changes, master switches, calls from the
// master, leaving and joining again.
TEST(RoomStream, AStreamsSenderIsThePlayerAsTheReceiverKnowsItOnArrival) {
  RoomWorld w(3, 0.02);
  int checked = 0;
  for (int i = 0; i < 3; ++i)
    w.ctx(i).templates().Add("Checked", [&checked](Node& root) {
      root.AddComponent<RoomView>();
      root.AddComponent<ArrivalCheck>().checked = &checked;
    });
  ASSERT_TRUE(w.JoinAll());
  std::vector<Ref<RoomView>> mine(3);
  std::mt19937 rng(11);
  auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int renamed = 0, switched = 0, rejoined = 0;
  for (int step = 0; step < 160; ++step) {
    SCOPED_TRACE(step);
    for (int j = 0; j < 3; ++j)
      if (w.client(j).inRoom() && !mine[static_cast<size_t>(j)].get())
        if (Node* n = w.client(j).Instantiate("Checked", {}, {})) mine[static_cast<size_t>(j)] = Ref<RoomView>(n->GetComponent<RoomView>());
    const int i = any(3);
    RoomClient& c = w.client(i);
    switch (any(6)) {
      case 0:
        renamed += c.inRoom();
        c.SetNickname(Format("s{0}-{1}", i, step));
        break;
      case 1:
        if (c.inRoom()) switched += c.SetMasterClient(c.players()[static_cast<size_t>(any(c.playerCount()))].number);
        break;
      case 2:
        if (c.inRoom() && c.playerCount() > 1) c.LeaveRoom();
        break;
      default:
        if (c.inRoom()) {
          w.sceneView(i).Rpc("Say", Target::Others, std::string("hello"));
        } else if (c.state() == ClientState::ConnectedToMaster) {
          rejoined++;
          w.Join(i);
        }
        break;
    }
    w.Step(0.07f);
  }
  EXPECT_GT(checked, 200);
  EXPECT_GT(renamed, 5);
  EXPECT_GT(switched, 5);
  EXPECT_GT(rejoined, 3);
}

// Notes each write of its view in the log of its client, and lists itself there while it lives.
// A sentinel (instantiation data true) is never handed on, destroyed or hidden by the walk below.
class WriteLog : public Component, public RoomObserved {
 public:
  struct Log {
    std::vector<Ref<WriteLog>> live;
    std::vector<int> written;  // view ids, this frame
  };
  Log* log = nullptr;
  Ref<RoomView> view;  // held from the start: a node being destroyed finds no components
  void Awake() override {
    view = Ref<RoomView>(node().GetComponent<RoomView>());
    log->live.push_back(Ref<WriteLog>(this));
  }
  void OnRoomSerializeView(RoomStream& s, const MessageInfo&) override {
    if (!s.isWriting()) return;
    log->written.push_back(view->viewId());
    s.SendNext(1);
  }
};

// Just before the room client's late pass: the views the plain test says this client writes now
// (listed, in its control, that is the owner or the master for room-owned ones, active).
class WalkExpectation : public System {
 public:
  explicit WalkExpectation(Context& ctx) : ctx_(ctx) {}
  int Order() const override { return -901; }
  void OnLateUpdate() override {
    RoomClient& rc = ctx_.Service<RoomClient>();
    expected.clear();
    sentinel = 0;
    if (!log) return;
    for (auto& l : log->live) {
      WriteLog* x = l.get();
      RoomView* v = x ? x->view.get() : nullptr;
      if (!v) continue;
      const int owner = v->ownerNumber() ? v->ownerNumber() : rc.masterClient().number;
      if (rc.FindView(v->viewId()) != v || owner != rc.localPlayer().number || !v->node().activeInHierarchy()) continue;
      expected.push_back(v->viewId());
      if (!v->instantiationData().empty()) sentinel = v->viewId();
    }
    std::sort(expected.begin(), expected.end());
  }
  WriteLog::Log* log = nullptr;
  std::vector<int> expected;
  int sentinel = 0;  // the client's own sentinel among them

 private:
  Context& ctx_;
};

// The walk passes over views by the owner numbers its list keeps; each walk must write exactly the
// views the plain test picks as it begins. A seeded walk of instantiations (own and room objects),
// transfers (to players and to the room), master switches, destroys, hidden nodes, leaves (whose
// views held by the leaver go back to the room) and rejoins.
TEST(RoomStream, EveryWalkWritesTheViewsThisClientControlsOverASeededWalk) {
  constexpr int kClients = 3;
  RoomWorld w(kClients, 0.02);
  std::vector<WriteLog::Log> logs(kClients);
  std::vector<WalkExpectation*> expect;
  for (int i = 0; i < kClients; ++i) {
    WriteLog::Log* log = &logs[static_cast<size_t>(i)];
    w.ctx(i).templates().Add("Logged", [log](Node& root) {
      root.AddComponent<RoomView>();
      root.AddComponent<WriteLog>().log = log;
    });
    expect.push_back(&w.ctx(i).Service<WalkExpectation>());
    expect.back()->log = log;
  }
  ASSERT_TRUE(w.JoinAll());
  std::vector<Ref<RoomView>> sentinels(kClients);
  std::mt19937 rng(23);
  auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // A live view of client i other than a sentinel (its own or another's copy), or none.
  auto pick = [&](int i) -> RoomView* {
    auto& live = logs[static_cast<size_t>(i)].live;
    if (live.empty()) return nullptr;
    WriteLog* l = live[static_cast<size_t>(any(static_cast<int>(live.size())))].get();
    RoomView* v = l ? l->view.get() : nullptr;
    return v && !v->destroyRequested() && v->instantiationData().empty() ? v : nullptr;
  };
  auto anyPlayer = [&](RoomClient& c) {
    auto players = c.players();
    return players[static_cast<size_t>(any(static_cast<int>(players.size())))].number;
  };
  int walks = 0, writes = 0, transfers = 0, reverted = 0, rejoined = 0;
  for (int step = 0; step < 900; ++step) {
    SCOPED_TRACE(step);
    for (int i = 0; i < kClients; ++i)
      if (w.client(i).inRoom() && !sentinels[static_cast<size_t>(i)].get())
        if (Node* n = w.client(i).Instantiate("Logged", {}, {}, 0, {Value(true)}))
          sentinels[static_cast<size_t>(i)] = Ref<RoomView>(n->GetComponent<RoomView>());
    const int i = any(kClients);
    RoomClient& c = w.client(i);
    if (c.inRoom()) {
      switch (any(24)) {
        case 0:
        case 1: c.Instantiate("Logged", {}, {}); break;
        case 2:
          if (c.isMasterClient()) c.InstantiateRoomObject("Logged", {}, {});
          break;
        case 3:
        case 4:
        case 5:
        case 6:
          // Now and then to the room, else to anyone (itself included).
          if (RoomView* v = pick(i); v && c.CanControl(*v)) transfers += v->TransferOwnership(any(4) == 0 ? 0 : anyPlayer(c));
          break;
        case 7:
          if (RoomView* v = pick(i); v && c.CanControl(*v)) c.Destroy(*v);
          break;
        case 8:
        case 9:
          if (RoomView* v = pick(i)) v->node().SetActive(!v->node().activeSelf());
          break;
        case 10:
        case 11: c.SetMasterClient(anyPlayer(c)); break;
        case 12:
          if (c.playerCount() == kClients) {
            for (int j = 0; j < kClients; ++j)
              if (j != i)
                for (auto& l : logs[static_cast<size_t>(j)].live)
                  if (RoomView* v = l.get() ? l->view.get() : nullptr) {
                    reverted += v->ownerNumber() == c.localPlayer().number && v->creatorNumber() != v->ownerNumber();
                  }
            c.LeaveRoom();
          }
          break;
        default: break;
      }
    } else if (c.state() == ClientState::ConnectedToMaster) {
      rejoined += w.Join(i);
    }
    for (auto& l : logs) l.written.clear();
    w.harness.Step(1.0f / 60.0f);
    for (int k = 0; k < kClients; ++k) {
      WriteLog::Log& log = logs[static_cast<size_t>(k)];
      std::erase_if(log.live, [](const Ref<WriteLog>& l) { return !l.get(); });
      // A walk happened when the sentinel was written: it writes the expected views, in order.
      const WalkExpectation& e = *expect[static_cast<size_t>(k)];
      const bool walked = e.sentinel && std::count(log.written.begin(), log.written.end(), e.sentinel) > 0;
      if (!walked) {
        EXPECT_TRUE(log.written.empty()) << "client " << k;
        continue;
      }
      EXPECT_EQ(log.written, e.expected) << "client " << k;
      walks++;
      writes += static_cast<int>(log.written.size());
    }
  }
  EXPECT_GT(walks, 200);
  EXPECT_GT(writes, 3 * walks);
  EXPECT_GT(transfers, 20);
  EXPECT_GT(reverted, 2);
  EXPECT_GT(rejoined, 3);
}

// A packet's reads against the plain reading of the format: a read takes the next value when it
// has the asked type, and the first that does not (or runs past the end) fails it and every read
// after it, with one error each time it fails first. Seeded packets of every scalar type, read as
// they were written or with a wrong type, too few or too many times; one list kept for them all.
TEST(RoomStream, ReadsTakeThePacketsValuesInOrderUntilTheFirstCastErrorOverASeededWalk) {
  std::mt19937 rng(11);
  auto any = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  const ValueType kinds[] = {ValueType::Bool, ValueType::Byte, ValueType::Short, ValueType::Int, ValueType::Float,
                             ValueType::Double, ValueType::String, ValueType::Vector2, ValueType::Vector3};
  auto make = [&](ValueType t) -> Value {
    switch (t) {
      case ValueType::Bool: return Value(any(2) == 1);
      case ValueType::Byte: return Value(static_cast<uint8_t>(rng()));
      case ValueType::Short: return Value(static_cast<int16_t>(rng()));
      case ValueType::Int: return Value(static_cast<int32_t>(rng()));
      case ValueType::Float: return Value(static_cast<float>(any(1000)) / 8);
      case ValueType::Double: return Value(static_cast<double>(any(1000)) / 16);
      case ValueType::String: return Value(std::string(static_cast<size_t>(any(40)), 'k'));
      case ValueType::Vector2: return Value(Vector2(static_cast<float>(any(9)), -1));
      default: return Value(Vector3(1, static_cast<float>(any(9)), 2));
    }
  };
  // One read of type t through the typed entry point; gives whether it read and what.
  auto read = [](RoomStream& s, ValueType t, Value& got) -> bool {
    auto take = [&](auto v) {
      if (!s.ReceiveNext(v)) return false;
      got = Value(v);
      return true;
    };
    switch (t) {
      case ValueType::Bool: return take(false);
      case ValueType::Byte: return take(uint8_t{0});
      case ValueType::Short: return take(int16_t{0});
      case ValueType::Int: return take(int32_t{0});
      case ValueType::Float: return take(0.0f);
      case ValueType::Double: return take(0.0);
      case ValueType::String: return take(std::string());
      case ValueType::Vector2: return take(Vector2());
      default: return take(Vector3());
    }
  };
  Logger logger("stream-walk");
  logger.SetConsole(false);
  std::vector<Value> kept;
  int failures = 0, fullReads = 0;
  for (int step = 0; step < 3000; ++step) {
    SCOPED_TRACE(step);
    kept.resize(static_cast<size_t>(any(6)));
    for (auto& v : kept) v = make(kinds[any(9)]);
    RoomStream stream(false, kept, 7, &logger);
    size_t next = 0;
    bool failed = false;
    const int reads = any(8);
    for (int k = 0; k < reads; ++k) {
      // Mostly the type written, as a stream end reads.
      ValueType t = next < kept.size() && any(5) != 0 ? TypeOf(kept[next]) : kinds[any(9)];
      const bool want = !failed && next < kept.size() && TypeOf(kept[next]) == t;
      const int errorsBefore = logger.Count(LogType::Error);
      Value got;
      ASSERT_EQ(read(stream, t, got), want) << k;
      if (want) {
        EXPECT_EQ(got, kept[next]);
        ++next;
      } else {
        EXPECT_EQ(logger.Count(LogType::Error), errorsBefore + (failed ? 0 : 1));
        if (!failed) ++failures;
        failed = true;
      }
      EXPECT_EQ(stream.failed(), failed);
    }
    if (!failed && next == kept.size() && !kept.empty()) ++fullReads;
  }
  EXPECT_GT(failures, 300);
  EXPECT_GT(fullReads, 100);
}

}  // namespace
}  // namespace engine::room::testing
