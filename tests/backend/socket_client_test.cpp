// The polled socket client and its request layer: states, buffer limits, framing, and the
// request layer against the local gate.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "backend/net/package.h"
#include "backend/net/socket_client.h"
#include "backend/protocol/protocol.h"
#include "server/gate/gate_server.h"
#include "tests/backend/raw_server.h"
#include "tests/gate/gate_test_env.h"

namespace {

using backend::SkynetAgent;
using backend::SocketClient;
using backendtest::Bytes;
using backendtest::LogCapture;
using backendtest::TestServer;
using State = SocketClient::State;

// Calls Update itself on each round, so the client moves on while the test waits. The condition is
// checked only after an Update, and 2000 rounds with a sleep of 1 ms each give it at least two
// seconds before the result is false. Works for SocketClient and SkynetAgent alike.
template <class C, class F>
bool UpdateUntil(C& client, F done) {
  for (int i = 0; i < 2000; ++i) {
    client.Update();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// The first two bytes hold the body's length, high byte first and not counting themselves: a body
// of 300 gives 01 2c and 302 bytes in all. A body over 65,535 bytes would not fit the prefix.
Bytes FrameOf(size_t bodySize, uint8_t fill) {
  Bytes f(2 + bodySize, fill);
  f[0] = static_cast<uint8_t>(bodySize >> 8);
  f[1] = static_cast<uint8_t>(bodySize & 0xff);
  return f;
}

class SocketClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copies each body, so the tests can compare it after the handler has returned.
    client.SetFrameHandler([this](const uint8_t* b, size_t n) { frames.emplace_back(b, b + n); });
  }
  // Usable again after a disconnect, since Accept drops the server's previous connection first. A
  // failed ASSERT here leaves only this helper, not the calling test.
  void ConnectAndAccept() {
    ASSERT_TRUE(client.Connect("127.0.0.1", server.port(), 3));
    ASSERT_TRUE(server.Accept());
    ASSERT_TRUE(UpdateUntil(client, [&] { return client.state() == State::Connected; }));
  }

  TestServer server;
  SocketClient client;
  std::vector<Bytes> frames;
};

TEST_F(SocketClientTest, StatesFromIdleToDisconnected) {
  // Pins the numeric values, so reordering the enum fails here.
  EXPECT_EQ(static_cast<int>(State::Idle), 0);
  EXPECT_EQ(static_cast<int>(State::Connecting), 1);
  EXPECT_EQ(static_cast<int>(State::Connected), 2);
  EXPECT_EQ(static_cast<int>(State::Disconnected), 3);
  EXPECT_EQ(client.state(), State::Idle);
  client.Disconnect();
  EXPECT_EQ(client.state(), State::Idle) << "nothing was connected";

  ASSERT_TRUE(client.Connect("127.0.0.1", server.port(), 3));
  EXPECT_EQ(client.state(), State::Connecting);
  ASSERT_TRUE(server.Accept());
  ASSERT_TRUE(UpdateUntil(client, [&] { return client.state() == State::Connected; }));

  // The server closes: a receive of nothing is a disconnect.
  LogCapture log;
  server.CloseConn();
  // The close shows only through Update. The log capture is already in place by then, so it
  // catches the line written on the way.
  ASSERT_TRUE(UpdateUntil(client, [&] { return client.state() == State::Disconnected; }));
  EXPECT_TRUE(log.Has(engine::LogType::Info, "Disconnect form 127.0.0.1:" + std::to_string(server.port())));
  EXPECT_FALSE(client.Send(Bytes{1, 2}));

  // Connected again, then closed by the client.
  ConnectAndAccept();
  // Closing from this side changes the state at once, with no Update in between.
  client.Disconnect();
  EXPECT_EQ(client.state(), State::Disconnected);
}

TEST_F(SocketClientTest, FailedAndTimedOutConnects) {
  int closedPort = 0;
  {
    // The system picks a free port, and the end of this scope closes its listener, so the connect
    // below finds nobody there.
    TestServer gone;
    closedPort = gone.port();
  }
  // Connect succeeds even for a closed port; the failure arrives later, through Update.
  ASSERT_TRUE(client.Connect("127.0.0.1", closedPort, 3));
  ASSERT_TRUE(UpdateUntil(client, [&] { return client.state() == State::Disconnected; }));
  EXPECT_FALSE(client.lastError().empty());
  // A port above 65,535 is refused by Connect itself, and the state stays as the previous failure
  // left it.
  EXPECT_FALSE(client.Connect("127.0.0.1", 70000, 3));
  EXPECT_EQ(client.state(), State::Disconnected);

  // A listener whose accept queue is full never answers; the deadline is on the given clock.
  TestServer full(0);
  int filler = backendtest::FillAcceptQueue(full.port());
  double now = 50;
  // The clock reads the local by reference, so adding to it passes time without waiting. Started
  // at 50 with a limit of 2, the connect is still pending at 51.9 and has timed out at 52.1.
  client.SetClock([&] { return now; });
  ASSERT_TRUE(client.Connect("127.0.0.1", full.port(), 2));
  now += 1.9;
  client.Update();
  EXPECT_EQ(client.state(), State::Connecting);
  now += 0.2;
  client.Update();
  EXPECT_EQ(client.state(), State::Disconnected);
  EXPECT_EQ(client.lastError(), "Connect timeout");
  ::close(filler);
}

TEST_F(SocketClientTest, FramesAndBufferLimits) {
  ConnectAndAccept();
  // Two frames in one write, one split over two writes, and a zero-length frame between them.
  Bytes both = FrameOf(3, 'a');
  Bytes empty = FrameOf(0, 0);
  Bytes second = FrameOf(5, 'b');
  both.insert(both.end(), empty.begin(), empty.end());
  both.insert(both.end(), second.begin(), second.end());
  Bytes split = FrameOf(300, 'c');
  // Sends the length prefix and 98 bytes of the body; the other 202 bytes follow in the second
  // write.
  both.insert(both.end(), split.begin(), split.begin() + 100);
  server.Write(both);
  // Two, not three: the zero-length frame never reaches the handler.
  ASSERT_TRUE(UpdateUntil(client, [&] { return frames.size() == 2; }));
  EXPECT_EQ(frames[0], Bytes(3, 'a'));
  EXPECT_EQ(frames[1], Bytes(5, 'b'));
  server.Write(Bytes(split.begin() + 100, split.end()));
  ASSERT_TRUE(UpdateUntil(client, [&] { return frames.size() == 3; }));
  EXPECT_EQ(frames[2], Bytes(300, 'c'));

  // The largest frame fits the 16,384-byte buffers both ways.
  const size_t largest = SocketClient::kBufferSize - 2;
  // 16,382 bytes of body and the 2-byte prefix fill the buffer exactly.
  Bytes big(largest);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31);
  ASSERT_TRUE(client.Send(big));
  Bytes got;
  ASSERT_TRUE(server.ReadFrame(got));
  EXPECT_EQ(got, big);
  server.Write(FrameOf(largest, 'd'));
  ASSERT_TRUE(UpdateUntil(client, [&] { return frames.size() == 4; }));
  EXPECT_EQ(frames[3].size(), largest);

  // One byte more fails the send assertion and sends nothing.
  {
    LogCapture log;
    big.push_back(0);
    EXPECT_FALSE(client.Send(big));
    EXPECT_TRUE(log.Has(engine::LogType::Assert, "Send size 16385 > 16384"));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(server.Quiet());
  }
  // ... and a frame that can never fit the receive buffer ends the connection.
  LogCapture log;
  // The prefix announces 16,383 bytes, 16,385 with itself, but only 4,000 are sent: the client has
  // to give up on the announced length, not on a buffer that has filled.
  Bytes tooBig = FrameOf(largest + 1, 'e');
  server.Write(Bytes(tooBig.begin(), tooBig.begin() + 4000));
  ASSERT_TRUE(UpdateUntil(client, [&] { return client.state() == State::Disconnected; }));
  EXPECT_TRUE(log.Has(engine::LogType::Error, "RecvBuffFull size = 16385"));
  EXPECT_EQ(frames.size(), 4u);
}

TEST(SkynetAgent, RequestsRepliesAndServerRequestsAgainstTheGate) {
  namespace fs = std::filesystem;
  fs::path dir = gatetest::FreshTestDir("skynet_agent_");
  gate::GateServer gate;
  // The 1001 given here is the version the login below sends.
  ASSERT_TRUE(gate.Start(gatetest::TestGateSettings(dir, 1001)));

  SkynetAgent agent;
  int heartbeats = 0;
  // Registered before connecting, so no heartbeat can come before its handler. The empty pointer
  // means there is no reply to send.
  agent.AddHandler(Protocol::HeartbeatS2C::Tag, [&](const sproto::TypeBase*) {
    ++heartbeats;
    return std::unique_ptr<sproto::TypeBase>();
  });
  ASSERT_TRUE(agent.Connect("127.0.0.1", gate.Port(), 3));
  ASSERT_TRUE(UpdateUntil(agent, [&] { return agent.socket().IsConnected(); }));

  std::string welcome;
  ASSERT_TRUE(agent.Request<Protocol::Handshake>(nullptr, [&](const sproto::TypeBase* r) {
    welcome = static_cast<const SprotoType::Handshake::response*>(r)->msg();
  }));
  SprotoType::Register::request reg;
  reg.set_username("sky");
  reg.set_password("digest-sky");
  // A value no reply is expected to carry, so the wait below can tell that the callback has run.
  int64_t registered = -100;
  ASSERT_TRUE(agent.Request<Protocol::Register>(&reg, [&](const sproto::TypeBase* r) {
    registered = static_cast<const SprotoType::Register::response*>(r)->reason();
  }));
  // No Update has run since the two requests, so both callbacks are still waiting.
  EXPECT_EQ(agent.PendingReplies(), 2u);
  // Waits for the second reply only; the welcome text checked next must have arrived by then.
  ASSERT_TRUE(UpdateUntil(agent, [&] { return registered != -100; }));
  EXPECT_EQ(welcome, "Welcome to gate");
  EXPECT_EQ(registered, 0);

  SprotoType::Login::request login;
  login.set_username("sky");
  login.set_password("digest-sky");
  login.set_version(1001);
  std::optional<SprotoType::Login::response> logged;
  ASSERT_TRUE(agent.Request<Protocol::Login>(&login, [&](const sproto::TypeBase* r) {
    // Copies the reply, so it can be examined after the callback has returned.
    logged = *static_cast<const SprotoType::Login::response*>(r);
  }));
  ASSERT_TRUE(UpdateUntil(agent, [&] { return logged.has_value(); }));
  EXPECT_TRUE(logged->ok());
  EXPECT_EQ(logged->user().username(), "sky");
  // The gate's heartbeats reach their handler; a request without handler waits for nothing.
  ASSERT_TRUE(UpdateUntil(agent, [&] { return heartbeats >= 2; }));
  EXPECT_TRUE(agent.Request<Protocol::HeartbeatC2S>(nullptr));
  EXPECT_EQ(agent.PendingReplies(), 0u);

  // Stopped before its directory is removed, and the agent must notice the lost connection through
  // Update.
  gate.Stop();
  ASSERT_TRUE(UpdateUntil(agent, [&] { return agent.socket().state() == State::Disconnected; }));
  fs::remove_all(dir);
}

}  // namespace
