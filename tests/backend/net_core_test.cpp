/*
 * Drives NetCore over real loopback TCP against servers living in the same process. A test
 * connects, lets the server accept, and then calls Dispatch in a loop, because connect results,
 * replies and server requests reach their callbacks inside Dispatch, on the test's own thread.
 * Receiving goes on between dispatches: frames pile up in a queue until the next Dispatch hands
 * them out. Requests travel through Sender, which numbers sessions and keeps reply handlers, while
 * Receiver maps request tags to handlers whose answers go back under the same session. The helpers
 * build and parse raw frames, so the server side can also send damaged, split or surplus data.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "backend/net/net_core.h"
#include "backend/protocol/protocol.h"
#include "backend/sproto/pack.h"
#include "engine/core/format.h"
#include "tests/backend/raw_server.h"
#include "tests/common/alloc_counter.h"

namespace {

using Bytes = std::vector<uint8_t>;
using backend::NetCore;
using backendtest::LogCapture;
using backendtest::TestServer;

// A negative argument leaves its field unset. Header(1000) is a request that wants no answer,
// Header(1000, 9) one that does, and Header(-1, 2) the reply to session 2, since replies are
// matched by session and carry no type.
SprotoType::VexaPackage Header(int64_t type, int64_t session = -1) {
  SprotoType::VexaPackage h;
  if (type >= 0) h.set_type(type);
  if (session >= 0) h.set_session(session);
  return h;
}

// Returns the whole frame: a 2-byte length followed by the packed header and record. A null record
// gives a frame with a header alone.
Bytes Frame(const SprotoType::VexaPackage& h, const sproto::TypeBase* r = nullptr) {
  sproto::SprotoStream work;
  Bytes f;
  EXPECT_TRUE(backend::BuildFrame(h, r, work, f));
  return f;
}

// offset is where the message record starts in unpacked, just behind the header; DecodeMessage
// needs both to read the record.
struct Parsed {
  SprotoType::VexaPackage header;
  Bytes unpacked;
  size_t offset = 0;
};

// Takes a body as ReadFrame delivers it, without the 2-byte length that Frame puts in front.
Parsed Parse(const Bytes& body) {
  Parsed p;
  EXPECT_TRUE(backend::ParseBody(body.data(), body.size(), p.unpacked, p.header, p.offset));
  return p;
}

template <class F>
bool PumpUntil(NetCore& net, F done) {
  // Gives up after 1000 rounds of 2 ms, so a missing event costs a little over two seconds instead
  // of hanging the run. The condition is tested after a Dispatch, so at least one happens even if
  // it already holds.
  for (int i = 0; i < 1000; ++i) {
    net.Dispatch();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Reads one frame at the server while the client dispatches (the client answers inside Dispatch).
bool ReadWhilePumping(TestServer& server, NetCore& net, Bytes& body) {
  // 0 means still reading, 1 a frame was read, 2 the read failed. The separate failure value ends
  // the pumping at once instead of letting it run to its limit.
  std::atomic<int> state{0};
  std::thread reader([&] { state = server.ReadFrame(body) ? 1 : 2; });
  PumpUntil(net, [&] { return state != 0; });
  // The reader thread fills body through a reference, so it has to be finished before this
  // function returns, even when the pumping gave up first.
  reader.join();
  return state == 1;
}

class NetCoreTest : public ::testing::Test {
 protected:
  // The core, the sender and the receiver are reset separately; other tests rely on this by
  // calling just one of these Init methods again.
  void SetUp() override {
    net.Init();
    net.Sender().Init();
    net.Receiver().Init();
  }
  void ConnectAndAccept() {
    bool ok = false;
    int calls = 0;
    net.Connect("127.0.0.1", server.port(), [&](bool r, const std::string&) {
      ok = r;
      ++calls;
    });
    // The connection is accepted without any Dispatch, but the callback that sets ok and calls
    // needs the pumping that follows.
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(PumpUntil(net, [&] { return calls > 0; }));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(net.IsConnected());
  }
  // Server requests of tag Set carry their order in `what`.
  void RecordSets() {
    // The null return means there is no answer record. With a value the entry is "what:size", such
    // as "split:300"; without one it is just the name.
    net.Receiver().AddHandler<Protocol::Set>([this](const sproto::TypeBase* r) {
      auto* set = static_cast<const SprotoType::Set::request*>(r);
      got.push_back(set->HasValue() ? engine::Format("{0}:{1}", set->what(), set->value().size()) : set->what());
      return nullptr;
    });
  }
  // Size 0 leaves the value unset, which RecordSets then records as a bare name.
  static Bytes SetFrame(const std::string& what, size_t valueSize = 0) {
    SprotoType::Set::request r;
    r.set_what(what);
    if (valueSize) {
      std::string v(valueSize, 'v');
      // Bytes run from 1 to 250 and are never zero (index 1 gives 7919 % 250 + 1 = 170). Packing
      // squeezes out zero bytes, so this keeps the frame about as long as the value.
      for (size_t i = 0; i < v.size(); ++i) v[i] = char(1 + (i * 7919) % 250);
      r.set_value(v);
    }
    return Frame(Header(Protocol::Set::Tag), &r);
  }

  // Declared before net and therefore destroyed after it, so the server outlives the client that
  // is linked to it.
  TestServer server;
  NetCore net;
  std::vector<std::string> got;
};

TEST_F(NetCoreTest, ConnectToClosedPortReportsOnceOnMainThread) {
  int port;
  {
    // The inner scope ends this server before the connect, which leaves a port number that was
    // just in use but has no listener.
    TestServer gone;
    port = gone.port();
  }
  LogCapture log;
  int calls = 0;
  // Starts as true so that the false expected below can only come from the callback.
  bool result = true;
  std::string error;
  std::thread::id where;
  net.Connect("127.0.0.1", port, [&](bool ok, const std::string& e) {
    ++calls;
    result = ok;
    error = e;
    where = std::this_thread::get_id();
  });
  EXPECT_TRUE(net.IsConnecting());
  ASSERT_TRUE(PumpUntil(net, [&] { return calls > 0; }));
  // Further dispatches would expose a second call of the same callback.
  for (int i = 0; i < 20; ++i) net.Dispatch();
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(result);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_FALSE(net.IsConnecting());
  EXPECT_FALSE(net.IsConnected());

  // A connect that cannot even start calls back at once.
  calls = 0;
  // 70000 does not fit a 16-bit port. No Dispatch follows before the count is checked, so the
  // callback must have run inside Connect itself.
  net.Connect("127.0.0.1", 70000, [&](bool ok, const std::string& e) {
    ++calls;
    result = ok;
  });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(result);
  EXPECT_TRUE(log.Has(engine::LogType::Warning, "Connect to 127.0.0.1:70000 failed: "));
}

TEST_F(NetCoreTest, ConnectTimesOutOnTheGameClock) {
  // A listener with a full accept queue drops further SYNs, so this connect stays pending.
  TestServer full(0);
  // This connection completes but is not accepted, so it occupies the queue and the connects made
  // through net below get no answer.
  int filler = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(full.port()));
  ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);

  double now = 100;
  // Time moves only when the test changes now, so the timeout is checked without waiting for it.
  net.SetClock([&] { return now; });
  EXPECT_EQ(NetCore::CONNECT_TIMEOUT, 3);
  std::vector<std::string> results;
  net.Connect("127.0.0.1", full.port(), [&](bool ok, const std::string& e) { results.push_back(e); });
  net.Dispatch();
  EXPECT_TRUE(results.empty());
  EXPECT_TRUE(net.IsConnecting());

  // A second connect abandons the first; only its own callback runs.
  LogCapture log;
  net.Connect("127.0.0.1", full.port(), [&](bool ok, const std::string& e) { results.push_back("second " + e); });
  EXPECT_TRUE(log.Has(engine::LogType::Warning, "again while last connect requeset not responsed"));
  // The second connect began at 100, so at 102.9 it has waited 2.9 of its 3 seconds and must still
  // be pending. The next step reaches 103.1 and the following Dispatch reports the timeout.
  now += 2.9;
  net.Dispatch();
  EXPECT_TRUE(results.empty());
  now += 0.2;
  net.Dispatch();
  // The prefix tells the callbacks apart: the abandoned first connect would have added a plain
  // "Timeout".
  EXPECT_EQ(results, std::vector<std::string>{"second Timeout"});
  EXPECT_FALSE(net.IsConnecting());
  for (int i = 0; i < 10; ++i) net.Dispatch();
  EXPECT_EQ(results.size(), 1u);
  ::close(filler);
}

TEST_F(NetCoreTest, InitAbandonsAPendingConnectAndItsCallback) {
  TestServer full(0);
  int filler = backendtest::FillAcceptQueue(full.port());
  // A frozen clock keeps the timeout from ever ending the connect, so its end below is due to Init
  // alone.
  net.SetClock([] { return 100.0; });
  int calls = 0;
  net.Connect("127.0.0.1", full.port(), [&](bool, const std::string&) { ++calls; });
  net.Dispatch();
  ASSERT_TRUE(net.IsConnecting());
  net.Init();
  EXPECT_FALSE(net.IsConnecting());

  // Room in the queue again: a connect still alive would complete on its next SYN (1 s).
  ASSERT_TRUE(full.Accept());
  // Real time is used because the retry comes from the system's TCP, which ignores the frozen game
  // clock. 1500 ms leaves room for the retry after one second.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < end) {
    net.Dispatch();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(net.IsConnected());
  EXPECT_FALSE(net.IsConnecting());
  ::close(filler);
}

TEST_F(NetCoreTest, CutsFramesAcrossReads) {
  RecordSets();
  ConnectAndAccept();
  // A length of zero with no body behind it.
  Bytes zero = {0, 0};
  Bytes two = SetFrame("a");
  Bytes b = SetFrame("b");
  two.insert(two.end(), b.begin(), b.end());
  server.Write(two);  // two frames in one write
  ASSERT_TRUE(PumpUntil(net, [&] { return got.size() == 2; }));

  Bytes split = SetFrame("split", 300);
  // The cut after 7 bytes falls inside the body: the 2 length bytes and 5 body bytes arrive, so
  // the receiver knows the length but must hold the rest open.
  server.Write(Bytes(split.begin(), split.begin() + 7));
  for (int i = 0; i < 20; ++i) {
    net.Dispatch();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got.size(), 2u);  // not before it is complete
  server.Write(Bytes(split.begin() + 7, split.end()));
  ASSERT_TRUE(PumpUntil(net, [&] { return got.size() == 3; }));

  Bytes after = zero;
  Bytes c = SetFrame("c");
  after.insert(after.end(), c.begin(), c.end());
  server.Write(after);  // a zero-length frame, then a normal one
  ASSERT_TRUE(PumpUntil(net, [&] { return got.size() == 4; }));
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "split:300", "c"}));

  // Well over one buffer of frames whose sizes never line up with its end: some frame
  // straddles the end and is completed after the compaction.
  got.clear();
  Bytes stream;
  std::vector<std::string> want;
  for (int i = 0; i < 150; ++i) {
    // Sizes run from 900 to 1299: frame 1 has 937, and frame 11 wraps round to 907 because 407 %
    // 400 is 7.
    size_t size = 900 + size_t(i * 37 % 400);
    Bytes f = SetFrame(engine::Format("f{0}", i), size);
    stream.insert(stream.end(), f.begin(), f.end());
    want.push_back(engine::Format("f{0}:{1}", i, size));
  }
  ASSERT_GT(stream.size(), 2 * NetCore::RECV_BUFFER_SIZE);
  // Writing from a second thread lets the main thread dispatch meanwhile, so neither the socket
  // buffers nor the frame queue have to hold the whole stream.
  std::thread writer([&] { server.Write(stream); });
  bool all = PumpUntil(net, [&] { return got.size() >= want.size(); });
  writer.join();
  // Checked after the join, because a failing ASSERT returns from the test and destroying a thread
  // that is not joined terminates the process.
  ASSERT_TRUE(all);
  EXPECT_EQ(got, want);

  // A main thread that fell behind is told how far.
  got.clear();
  Bytes many;
  for (int i = 0; i < 25; ++i) {
    Bytes f = SetFrame("q");
    many.insert(many.end(), f.begin(), f.end());
  }
  server.Write(many);
  // Waits without dispatching, so that all 25 frames are queued when the single Dispatch below
  // runs; that one call must hand out every one.
  for (int i = 0; i < 2000 && net.QueuedFrames() < 25; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  LogCapture log;
  net.Dispatch();
  EXPECT_TRUE(log.Has(engine::LogType::Warning, "recvQueue.Count: 25"));
  EXPECT_EQ(got.size(), 25u);
}

TEST_F(NetCoreTest, SessionsAndReplyHandlers) {
  ConnectAndAccept();
  std::vector<std::string> replies;
  SprotoType::Login::request login;
  login.set_username("u");
  auto onLogin = [&](const SprotoType::Login::response& r) {
    replies.push_back(std::to_string(r.reason()) + (r.HasUser() ? r.user().username() : ""));
  };
  // A send with a reply handler takes the next session number, here 1 and then 2. The heartbeat
  // has no handler and takes none, which is why two handlers are counted after three sends.
  ASSERT_TRUE(net.Sender().Send<Protocol::Login>(login, onLogin));
  ASSERT_TRUE(net.Sender().Send<Protocol::Login>(login, onLogin));
  ASSERT_TRUE(net.Sender().Send<Protocol::HeartbeatC2S>());
  EXPECT_EQ(net.Sender().HandlerCount(), 2u);

  Bytes body;
  ASSERT_TRUE(server.ReadFrame(body));
  EXPECT_EQ(Parse(body).header.session(), 1);
  EXPECT_EQ(Parse(body).header.type(), Protocol::Login::Tag);
  ASSERT_TRUE(server.ReadFrame(body));
  EXPECT_EQ(Parse(body).header.session(), 2);
  ASSERT_TRUE(server.ReadFrame(body));
  EXPECT_EQ(body, (Bytes{0x05, 0x01, 0x1c}));  // HeartbeatC2S, no session

  SprotoType::Login::response r2, r1;
  r2.set_reason(2);
  r2.mutable_user().set_username("two");
  r1.set_reason(1);
  LogCapture log;
  // Replies arrive out of order: 2, then 1, then 1 again, then 99 and 5, which were never given
  // out. A handler is used up by its first reply, so just the first two frames have any effect.
  Bytes out = Frame(Header(-1, 2), &r2);
  for (const Bytes& f : {Frame(Header(-1, 1), &r1), Frame(Header(-1, 1), &r1), Frame(Header(-1, 99), &r1),
                         Frame(Header(-1, 5))}) {
    out.insert(out.end(), f.begin(), f.end());
  }
  server.Write(out);
  ASSERT_TRUE(PumpUntil(net, [&] { return net.QueuedFrames() == 0 && replies.size() >= 2; }));
  // Catches frames that arrive after the queue was momentarily empty.
  for (int i = 0; i < 5; ++i) net.Dispatch();
  EXPECT_EQ(replies, (std::vector<std::string>{"2two", "1"}));  // the second reply to 1 finds no handler
  EXPECT_TRUE(log.lines.empty());                               // dropped without a log
  EXPECT_EQ(net.Sender().HandlerCount(), 0u);

  // Init starts counting again from 1.
  net.Sender().Init();
  ASSERT_TRUE(net.Sender().Send<Protocol::Login>(login, onLogin));
  ASSERT_TRUE(server.ReadFrame(body));
  // Without the Init this login would have been session 3.
  EXPECT_EQ(Parse(body).header.session(), 1);
}

TEST_F(NetCoreTest, ServerRequests) {
  int beats = 0;
  net.Receiver().AddHandler<Protocol::HeartbeatS2C>([&](const sproto::TypeBase* r) {
    EXPECT_EQ(r, nullptr);  // the heartbeat has no body
    ++beats;
    return nullptr;
  });
  ConnectAndAccept();
  server.Write(Frame(Header(1000)));
  ASSERT_TRUE(PumpUntil(net, [&] { return beats == 1; }));
  EXPECT_TRUE(server.Quiet());  // no session: nothing is sent back

  server.Write(Frame(Header(1000, 9)));
  ASSERT_TRUE(PumpUntil(net, [&] { return beats == 2; }));
  Bytes body;
  ASSERT_TRUE(server.ReadFrame(body));
  // Unpacked, this is a record of two fields, with integers stored as (n + 1) * 2: 0x07d2 is 2002
  // for tag 1000, and 0x14 is 20 for session 9. The first byte is the packing mask that marks the
  // nonzero bytes. The handler returned null, yet a request with a session is still answered.
  EXPECT_EQ(body, (Bytes{0x1d, 0x02, 0xd2, 0x07, 0x14}));  // same tag and session, no body

  // A handler's answer record goes back with the session.
  net.Receiver().AddHandler<Protocol::Get>([](const sproto::TypeBase* r) -> std::unique_ptr<sproto::TypeBase> {
    auto answer = std::make_unique<SprotoType::Get::response>();
    answer->set_result("v:" + static_cast<const SprotoType::Get::request*>(r)->what());
    return answer;
  });
  SprotoType::Get::request get;
  get.set_what("k");
  server.Write(Frame(Header(Protocol::Get::Tag, 4), &get));
  // The answer is made inside Dispatch, so a plain ReadFrame on this thread would wait for
  // something that cannot happen.
  ASSERT_TRUE(ReadWhilePumping(server, net, body));
  Parsed p = Parse(body);
  EXPECT_EQ(p.header.type(), Protocol::Get::Tag);
  EXPECT_EQ(p.header.session(), 4);
  SprotoType::Get::response answer;
  ASSERT_TRUE(backend::DecodeMessage(p.unpacked, p.offset, answer));
  EXPECT_EQ(answer.result(), "v:k");

  LogCapture log;
  net.Receiver().RemoveHandler<Protocol::HeartbeatS2C>();
  EXPECT_EQ(net.Receiver().GetHandler<Protocol::HeartbeatS2C>(), nullptr);
  server.Write(Frame(Header(1000)));
  ASSERT_TRUE(PumpUntil(net, [&] { return !log.lines.empty(); }));
  // The request had no session; the log shows the unset field as 0.
  EXPECT_TRUE(log.Has(engine::LogType::Info, "No handler for package tag 1000 session = 0"));
  EXPECT_EQ(beats, 2);

  // A body that does not unpack, and one whose request record is broken, are dropped with an
  // error; the link goes on.
  log.lines.clear();
  // The length says 2, and the body opens a run of raw bytes that is not there, so unpacking fails
  // before any header can be read.
  Bytes broken = {0, 2, 0xff, 0x00};
  sproto::SprotoStream work;
  SprotoType::VexaPackage h = Header(Protocol::Get::Tag, 6);
  // The header is encoded properly and packed together with a bad record. This frame therefore
  // unpacks and yields its tag, and fails only when the request is decoded.
  h.encode(work);
  work.Write("\x01\x00\x04\x00", 4);  // `what` stored inline
  Bytes packed;
  sproto::Pack(work.Data(), work.Length(), packed);
  // The length goes high byte first and counts the packed bytes, not itself.
  broken.insert(broken.end(), {uint8_t(packed.size() >> 8), uint8_t(packed.size())});
  broken.insert(broken.end(), packed.begin(), packed.end());
  server.Write(broken);
  ASSERT_TRUE(PumpUntil(net, [&] { return log.lines.size() >= 2; }));
  EXPECT_TRUE(log.Has(engine::LogType::Error, "Drop a malformed frame of 2 bytes"));
  EXPECT_TRUE(log.Has(engine::LogType::Error, "Drop request tag 2"));
  EXPECT_TRUE(net.IsConnected());
}

TEST_F(NetCoreTest, UnsendableRequestsLeaveNoHandler) {
  LogCapture log;
  EXPECT_FALSE(net.Send<Protocol::Logout>(nullptr));
  // With no request record and no reply handler, both the name and the session are blank in the
  // message, hence the double spaces.
  EXPECT_TRUE(log.Has(engine::LogType::Warning, "NetCore Send rpc  session  tag 9 failed: not connected"));

  SprotoType::Login::request login;
  bool called = false;
  // The failed send still uses up session 1, but its handler must be withdrawn, or it would wait
  // for a reply that cannot come.
  EXPECT_FALSE(net.Sender().Send<Protocol::Login>(login, [&](const SprotoType::Login::response&) { called = true; }));
  EXPECT_TRUE(log.Has(engine::LogType::Warning,
                      "NetCore Send rpc SprotoType.Login.request session 1 tag 5 failed: not connected"));
  EXPECT_EQ(net.Sender().HandlerCount(), 0u);

  ConnectAndAccept();
  SprotoType::Get::request big;
  std::string v(70000, 'x');
  // Values from 1 to 255 without a zero keep packing from shrinking the 70000 bytes below the
  // 65535 limit.
  for (size_t i = 0; i < v.size(); ++i) v[i] = char(1 + i % 255);
  big.set_what(v);
  EXPECT_FALSE(net.Sender().Send<Protocol::Get>(big, [&](const SprotoType::Get::response&) { called = true; }));
  EXPECT_TRUE(log.Has(engine::LogType::Info, "data.Length > 65535 => "));
  EXPECT_EQ(net.Sender().HandlerCount(), 0u);

  // The link still works, and the session number was not reused.
  SprotoType::Get::request small;
  small.set_what("k");
  ASSERT_TRUE(net.Sender().Send<Protocol::Get>(small, [&](const SprotoType::Get::response& r) {
    called = r.result() == "ok";
  }));
  Bytes body;
  ASSERT_TRUE(server.ReadFrame(body));
  // Session 1 went to the send without a connection and 2 to the oversized one.
  EXPECT_EQ(Parse(body).header.session(), 3);
  SprotoType::Get::response ok;
  ok.set_result("ok");
  server.Write(Frame(Header(-1, 3), &ok));
  ASSERT_TRUE(PumpUntil(net, [&] { return called; }));
}

TEST_F(NetCoreTest, LinkEnds) {
  RecordSets();
  ConnectAndAccept();
  // The server closing ends the link quietly.
  LogCapture log;
  server.CloseConn();
  ASSERT_TRUE(PumpUntil(net, [&] { return !net.IsConnected(); }));
  // This must be checked before the reset below, which shares the log capture and is expected to
  // add a warning.
  EXPECT_FALSE(log.Has(engine::LogType::Warning, ""));

  // A receive error is logged and closes the link instead of receiving again.
  ConnectAndAccept();
  // The same client and server link up a second time, so this also shows that a closed link does
  // not prevent a new one.
  server.ResetConn();
  ASSERT_TRUE(PumpUntil(net, [&] { return !net.IsConnected(); }));
  for (int i = 0; i < 5; ++i) net.Dispatch();
  EXPECT_TRUE(log.Has(engine::LogType::Warning, ""));

}

TEST_F(NetCoreTest, TakesTheLargestFrameAndBoundsTheReceiveQueue) {
  RecordSets();
  ConnectAndAccept();
  // The largest frame the 2-byte length allows, behind a small one and before another.
  Bytes largest;
  size_t valueSize = 0;
  // Packing adds bytes in a way that depends on the content, so the value size that gives a body
  // of exactly 65535 bytes is found by trying sizes upwards.
  for (size_t v = 65000; v < 65535 && largest.empty(); ++v) {
    Bytes f = SetFrame("big", v);
    if (f.size() == 2 + 65535) {
      largest = f;
      valueSize = v;
    }
  }
  ASSERT_FALSE(largest.empty());
  Bytes stream = SetFrame("a");
  stream.insert(stream.end(), largest.begin(), largest.end());
  Bytes c = SetFrame("c");
  stream.insert(stream.end(), c.begin(), c.end());
  std::thread writer([&] { server.Write(stream); });
  bool all = PumpUntil(net, [&] { return got.size() >= 3; });
  writer.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "big:" + std::to_string(valueSize), "c"}));
  EXPECT_TRUE(net.IsConnected());

  // A peer that sends more frames than may wait for one dispatch: the link closes with an
  // error, and what was queued within the limit is still handed out.
  got.clear();
  LogCapture log;
  Bytes flood;
  Bytes one = SetFrame("f");
  for (size_t i = 0; i < NetCore::MAX_QUEUED_FRAMES + 100; ++i) flood.insert(flood.end(), one.begin(), one.end());
  server.Write(flood);
  // No Dispatch happens here, so nothing drains the queue and the limit must be enforced on the
  // receiving side.
  for (int i = 0; i < 5000 && net.IsConnected(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(net.IsConnected());
  // The queue stops exactly at the limit; the 100 surplus frames are not kept.
  EXPECT_EQ(net.QueuedFrames(), NetCore::MAX_QUEUED_FRAMES);
  net.Dispatch();
  EXPECT_EQ(got.size(), NetCore::MAX_QUEUED_FRAMES);
  EXPECT_TRUE(log.Has(engine::LogType::Error, "wait for dispatch; the link is closed"));

  // The next link is served as before.
  got.clear();
  ConnectAndAccept();
  server.Write(SetFrame("after"));
  ASSERT_TRUE(PumpUntil(net, [&] { return got.size() == 1; }));
  EXPECT_EQ(got, std::vector<std::string>{"after"});
}

TEST_F(NetCoreTest, InitWhileReceivingIsSafe) {
  RecordSets();
  ConnectAndAccept();
  server.Write(SetFrame("old"));
  ASSERT_TRUE(PumpUntil(net, [&] { return got.size() == 1; }));
  // A receive is outstanding now; Init closes the link under it.
  net.Init();
  EXPECT_FALSE(net.IsConnected());
  server.Write(SetFrame("late"));  // may or may not reach the closed socket: must never arrive
  // Gives the late frame about 20 ms to turn up, so its absence means something.
  for (int i = 0; i < 20; ++i) {
    net.Dispatch();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, std::vector<std::string>{"old"});

  TestServer second;
  bool ok = false;
  net.Connect("127.0.0.1", second.port(), [&](bool r, const std::string&) { ok = r; });
  ASSERT_TRUE(second.Accept());
  ASSERT_TRUE(PumpUntil(net, [&] { return ok; }));
  second.Write(SetFrame("new"));
  ASSERT_TRUE(PumpUntil(net, [&] { return got.size() == 2; }));
  EXPECT_EQ(got.back(), "new");

  // A new Connect abandons the receiving link the same way.
  TestServer third;
  // Must be cleared, or the pumping below would end on the result of the previous connect.
  ok = false;
  net.Connect("127.0.0.1", third.port(), [&](bool r, const std::string&) { ok = r; });
  second.Write(SetFrame("stale"));
  ASSERT_TRUE(third.Accept());
  ASSERT_TRUE(PumpUntil(net, [&] { return ok; }));
  third.Write(SetFrame("third"));
  // Waits for at least three entries, so that a stale one that slipped in ends the wait and fails
  // the comparison instead of being missed.
  ASSERT_TRUE(PumpUntil(net, [&] { return got.size() >= 3; }));
  EXPECT_EQ(got, (std::vector<std::string>{"old", "new", "third"}));

  net.Disconnect();
  EXPECT_FALSE(net.IsConnected());
}

TEST(NetCoreClients, EachClientHasItsOwnLink) {
  TestServer server;
  NetCore a, b;
  int connected = 0;
  // Adding the bool counts successes only; a failed connect leaves the count short and the pumping
  // runs out.
  a.Connect("127.0.0.1", server.port(), [&](bool ok, const std::string&) { connected += ok; });
  ASSERT_TRUE(server.Accept());
  Bytes body;
  ASSERT_TRUE(PumpUntil(a, [&] { return connected == 1; }));
  ASSERT_TRUE(a.Sender().Send<Protocol::HeartbeatC2S>());
  // Takes the heartbeat off the stream, so that the next frame read from this server is the login.
  ASSERT_TRUE(server.ReadFrame(body));

  TestServer other;
  b.Connect("localhost", other.port(), [&](bool ok, const std::string&) { connected += ok; });
  ASSERT_TRUE(other.Accept());
  ASSERT_TRUE(PumpUntil(b, [&] { return connected == 2; }));
  SprotoType::Login::request login;
  ASSERT_TRUE(a.Sender().Send<Protocol::Login>(login, [](const sproto::TypeBase*) {}));
  ASSERT_TRUE(b.Sender().Send<Protocol::Login>(login, [](const sproto::TypeBase*) {}));
  ASSERT_TRUE(server.ReadFrame(body));
  EXPECT_EQ(Parse(body).header.session(), 1);
  ASSERT_TRUE(other.ReadFrame(body));
  // Both clients reach session 1, which shows that the numbering is kept per client rather than
  // shared.
  EXPECT_EQ(Parse(body).header.session(), 1);
}

TEST_F(NetCoreTest, SteadySendsAndDispatchesAllocateNothing) {
  ConnectAndAccept();
  // Warm-up: the send buffers and the hand-over to the I/O thread reach their sizes.
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(net.Send<Protocol::HeartbeatC2S>(nullptr));
    net.Dispatch();
  }
  size_t allocations = 0;
  {
    // Counting ends with this inner block, so the count is copied out first and the checks below
    // stay outside it.
    engine::testing_alloc::Counting counting;
    for (int i = 0; i < 50; ++i) {
      // A break instead of an ASSERT keeps gtest out of the counted stretch. A failed send still
      // shows up, because fewer than 55 frames can then be read below.
      if (!net.Send<Protocol::HeartbeatC2S>(nullptr)) break;
      net.Dispatch();
    }
    allocations = counting.count();
  }
  EXPECT_EQ(allocations, 0u) << "allocations in 50 heartbeats (MC_ALLOC_TRACE=1 shows where)";
  Bytes body;
  // 5 warm-up heartbeats and 50 counted ones. Reading them all proves that the sends really
  // reached the wire and were not just cheap because nothing happened.
  for (int i = 0; i < 55; ++i) {
    ASSERT_TRUE(server.ReadFrame(body)) << i;
    EXPECT_EQ(Parse(body).header.type(), Protocol::HeartbeatC2S::Tag);
  }
}

}  // namespace
