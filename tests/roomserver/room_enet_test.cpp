// The room service over ENet on loopback: the host in-process on its own thread, and the
// room_server executable in a process of its own, with clients that meet through it.
#include <arpa/inet.h>
#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>

#include "engine/net/enet_transport.h"
#include "server/room/room_host.h"
#include "tests/roomserver/real_clients.h"

// POSIX leaves declaring environ to the program; posix_spawn below hands it on, so the server
// inherits this process's environment.
extern char** environ;

namespace engine::room::testing {
namespace {

// What every meeting checks: calls both ways with their true sender, an instantiation with data,
// a stream, a kept call replayed to a later joiner.
void Meet(RealClients& rc, const std::string& host, uint16_t port) {
  rc.Add(host, port);
  rc.Add(host, port);
  // JoinAll seats the clients in order, so client 0 creates the room and becomes player 1. The
  // checks on the master and on the sender's number rest on that.
  ASSERT_TRUE(rc.JoinAll("Match"));
  EXPECT_TRUE(rc.client(0).isMasterClient());
  EXPECT_TRUE(rc.client(1).hasServerTime());

  ASSERT_TRUE(rc.view(0).Rpc("Say", Target::Others, std::string("from one")));
  ASSERT_TRUE(rc.view(1).Rpc("Ping", Target::AllViaServer, 2));
  // Others leaves out the caller, so Say is awaited at probe 1 alone; AllViaServer comes back to
  // its caller too, so Ping is awaited at both.
  ASSERT_TRUE(rc.Until([&] { return rc.probe(1).Count("Say") == 1 && rc.probe(0).Count("Ping") == 1 && rc.probe(1).Count("Ping") == 1; }));
  const MessageInfo& info = rc.probe(1).calls.front().info;
  EXPECT_EQ(info.sender.number, 1);
  double age = rc.client(1).MessageAge(info);
  // The lower bound is a little under zero because the call's time and the receiver's idea of now
  // may disagree slightly; 50 ms of that passes.
  EXPECT_GE(age, -0.05);
  EXPECT_LT(age, 1.0);

  Node* ball = rc.client(1).Instantiate("Ball", Vector3(3, 0, 4), {}, 0, MakeValues(7, std::string("seven")));
  ASSERT_NE(ball, nullptr);
  int id = Find<RoomView>(ball)->viewId();
  // This is the one buffered call in the meeting. The later joiner must therefore count exactly
  // one Ping: the earlier, unbuffered one must not be replayed to it.
  ASSERT_TRUE(rc.view(0).Rpc("Ping", Target::AllBufferedViaServer, 9));
  // The view is null until the instantiation arrives. Waiting for a read as well shows that stream
  // updates follow the object, not just its creation.
  ASSERT_TRUE(rc.Until([&] {
    RoomView* v = rc.client(0).FindView(id);
    return v && !Find<Streamer>(&v->node())->reads.empty();
  }));
  EXPECT_EQ(rc.client(0).FindView(id)->instantiationData(), MakeValues(7, std::string("seven")));
  EXPECT_EQ(rc.client(0).FindView(id)->node().position(), Vector3(3, 0, 4));

  RoomClient& late = rc.Add(host, port);
  // Connected by hand, because JoinAll would call Connect again on the two clients that are
  // already in the room.
  ASSERT_TRUE(late.Connect("1.0"));
  ASSERT_TRUE(rc.Until([&] { return late.state() == ClientState::ConnectedToMaster; }));
  ASSERT_TRUE(late.JoinRoom("Match"));
  ASSERT_TRUE(rc.Until([&] { return late.FindView(id) != nullptr && rc.probe(2).Count("Ping") == 1; }));
  EXPECT_EQ(late.localPlayer().number, 3);
}

TEST(RoomEnet, InProcessHostServesAMatch) {
  roomserver::RoomHost host;
  roomserver::RoomHostSettings s;
  // Port 0 lets the system pick a free port, so the test cannot collide with a server already
  // running; Port() tells which one after Start.
  s.port = 0;
  ASSERT_TRUE(host.Start(s));
  ASSERT_NE(host.Port(), 0);
  {
    RealClients rc;
    Meet(rc, "127.0.0.1", host.Port());
    EXPECT_GE(host.Stats().messagesRelayed, 5u);
    EXPECT_EQ(host.Stats().players, 3);
    // Stopping the host ends every connection.
    host.Stop();
    EXPECT_FALSE(host.IsRunning());
    // The wait is longer than the usual 5 s, and two causes pass below: a client may hear that the
    // server closed, or may only notice that the connection is gone.
    ASSERT_TRUE(rc.Until([&] { return rc.client(0).state() == ClientState::Disconnected; }, 15));
    DisconnectCause c = rc.client(0).lastDisconnectCause();
    EXPECT_TRUE(c == DisconnectCause::ServerClosed || c == DisconnectCause::ConnectionLost) << CauseName(c);
  }
  host.Stop();  // twice is fine
}

TEST(RoomEnet, MalformedPacketsAreDroppedAndTheHostServesOn) {
  roomserver::RoomHost host;
  roomserver::RoomHostSettings s;
  s.port = 0;
  ASSERT_TRUE(host.Start(s));
  ASSERT_TRUE(EnsureEnetInitialised());
  // Plain ENet is used here because the bytes must go out exactly as written, without a RoomClient
  // framing them. A null address makes a host that only connects outwards, with one peer and two
  // channels.
  ENetHost* raw = enet_host_create(nullptr, 1, 2, 0, 0);
  ASSERT_NE(raw, nullptr);
  ENetAddress addr;
  enet_address_set_host_ip(&addr, "127.0.0.1");
  addr.port = host.Port();
  ENetPeer* peer = enet_host_connect(raw, &addr, 2, 0);
  ASSERT_NE(peer, nullptr);
  ENetEvent ev;
  bool connected = false;
  for (auto start = Clock::now(); !connected && Clock::now() - start < std::chrono::seconds(5);)
    if (enet_host_service(raw, &ev, 10) > 0 && ev.type == ENET_EVENT_TYPE_CONNECT) connected = true;
  ASSERT_TRUE(connected);
  const uint8_t junk[][6] = {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {msg::Rpc, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
  for (auto& j : junk) enet_peer_send(peer, 0, enet_packet_create(j, sizeof j, ENET_PACKET_FLAG_RELIABLE));
  enet_host_flush(raw);
  // The host runs on its own thread, so its counter is polled. Servicing the raw side meanwhile
  // keeps ENet acknowledging and resending until the reliable packets are through.
  for (auto start = Clock::now(); host.Stats().malformed < 3 && Clock::now() - start < std::chrono::seconds(5);)
    enet_host_service(raw, &ev, 10);
  EXPECT_GE(host.Stats().malformed, 3u);
  // The immediate form sends the notice at once and raises no event later, so the host can be
  // destroyed on the next line without servicing it again.
  enet_peer_disconnect_now(peer, 0);
  enet_host_destroy(raw);

  RealClients rc;
  rc.Add("127.0.0.1", host.Port());
  ASSERT_TRUE(rc.JoinAll("After"));
}

// ENet connect datagrams as a forger sends them: each with a new connect id, never completed.
class ConnectForger {
 public:
  // The source port stays 0, so the system gives each forger a port of its own: forty forgers on
  // one address are forty different endpoints to the server.
  explicit ConnectForger(const char* source) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &a.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~ConnectForger() { ::close(fd_); }
  void Send(uint16_t port, uint32_t connectId) {
    // The first 4 bytes are ENet's datagram header: two for the peer id and flags, two for the
    // sent time, which stays zero. The connect command follows at offset 4.
    uint8_t datagram[4 + sizeof(ENetProtocolConnect)] = {};
    // The maximum peer id marks a sender that has not been given a peer yet. The flag announces
    // the sent time; without it the command would be expected 2 bytes earlier.
    uint16_t head = ENET_HOST_TO_NET_16(int(ENET_PROTOCOL_MAXIMUM_PEER_ID) | int(ENET_PROTOCOL_HEADER_FLAG_SENT_TIME));
    std::memcpy(datagram, &head, 2);
    ENetProtocolConnect c{};
    c.header.command = static_cast<enet_uint8>(int(ENET_PROTOCOL_COMMAND_CONNECT) | int(ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE));
    c.header.channelID = 0xFF;
    c.header.reliableSequenceNumber = ENET_HOST_TO_NET_16(1);
    c.mtu = ENET_HOST_TO_NET_32(1392);
    c.windowSize = ENET_HOST_TO_NET_32(32768);
    c.channelCount = ENET_HOST_TO_NET_32(2);
    c.packetThrottleInterval = ENET_HOST_TO_NET_32(5000);
    c.packetThrottleAcceleration = ENET_HOST_TO_NET_32(2);
    c.packetThrottleDeceleration = ENET_HOST_TO_NET_32(2);
    // The id only has to differ from one datagram to the next, so its byte order does not matter
    // and it is not swapped like the fields above.
    c.connectID = connectId;
    std::memcpy(datagram + 4, &c, sizeof c);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  int fd_ = -1;
};

TEST(RoomEnet, ForgedConnectFloodsLeaveSlotsForPlayers) {
  roomserver::RoomHost host;
  roomserver::RoomHostSettings s;
  s.port = 0;
  s.server.maxPeers = 64;  // 80 slots: fewer than the forgers would take
  ASSERT_TRUE(host.Start(s));
  // 8,300 connects from one socket, then from 40 sockets of one address; all from 127.0.0.2.
  ConnectForger one("127.0.0.2");
  // A new id each time makes every datagram a fresh connection attempt; with the same id from the
  // same port it would look like a resend of the first.
  for (uint32_t i = 0; i < 8300; ++i) one.Send(host.Port(), 0x1000 + i);
  std::vector<std::unique_ptr<ConnectForger>> many;
  for (uint32_t i = 0; i < 40; ++i) {
    many.push_back(std::make_unique<ConnectForger>("127.0.0.2"));
    // Steps of 8 with k below 5 keep the ids apart: socket 0 uses offsets 0 to 4, socket 1 uses 8
    // to 12. That makes 200 further connects.
    for (uint32_t k = 0; k < 5; ++k) many.back()->Send(host.Port(), 0x900000 + i * 8 + k);
  }
  RealClients rc;
  rc.Add("127.0.0.1", host.Port());
  rc.Add("127.0.0.1", host.Port());
  auto start = Clock::now();
  ASSERT_TRUE(rc.JoinAll("Flooded"));
  // Tighter than the 5 s that each wait inside JoinAll allows, so players who get in but only
  // slowly still fail the test.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 3.0);
  EXPECT_EQ(host.Stats().players, 2);
}

TEST(RoomEnet, AReceiverThatStopsReadingIsDroppedAndTheOthersServed) {
  roomserver::RoomHost host;
  roomserver::RoomHostSettings s;
  s.port = 0;
  s.maxQueuedBytesPerPeer = 1u << 20;
  // With the byte budget this high the sender is not held back by it, so what ends the frozen
  // client's stay is the queue limit set above.
  s.server.relayBytesRate = s.server.relayBytesBurst = 64e6;  // far more than a match sends
  ASSERT_TRUE(host.Start(s));
  RealClients rc;
  for (int i = 0; i < 3; ++i) rc.Add("127.0.0.1", host.Port());
  ASSERT_TRUE(rc.JoinAll("Slow"));
  rc.frozen = {false, false, true};
  // 120 chunks of 30,000 bytes are 3.6 MB, over three times the limit of 1,048,576. The live
  // client has at most 9 chunks outstanding, since a send goes ahead at 8 behind: 270,000 bytes.
  const std::string chunk(30000, 'c');
  int sent = 0;
  auto start = Clock::now();
  // Well over the limit for the frozen one. The sender waits for the live one to be at most 8
  // chunks behind, so the live one stays far below the limit however slow this machine is.
  ASSERT_TRUE(rc.Until([&] {
    if (sent < 120 && rc.probe(1).Count("Say") >= sent - 8 && rc.view(0).Rpc("Say", Target::Others, chunk)) ++sent;
    return sent == 120 && host.Stats().players == 2;
  }, 8));
  // Ending before the peer timeout shows that the frozen client was dropped for its queue and not
  // for its silence.
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), s.peerTimeout);
  ASSERT_TRUE(rc.Until([&] { return rc.probe(1).Count("Say") == 120; }));
  ASSERT_TRUE(rc.view(1).Rpc("Say", Target::Others, std::string("still here")));
  // Player 0 sent all the chunks to Others and so got none of them back; the one Say it counts is
  // the live client's reply.
  ASSERT_TRUE(rc.Until([&] { return rc.probe(0).Count("Say") == 1; }));
}

TEST(RoomEnet, ConnectingToNothingFails) {
  Context::Options o;
  o.consoleLog = false;
  Context ctx(o);
  auto& c = ctx.Service<RoomClient>();
  // A port nobody listens on (the host's, once it stopped).
  roomserver::RoomHost host;
  roomserver::RoomHostSettings s;
  s.port = 0;
  ASSERT_TRUE(host.Start(s));
  uint16_t port = host.Port();
  host.Stop();
  c.SetTransportFactory([port] { return std::unique_ptr<ClientTransport>(new EnetTransport("127.0.0.1", port, 0.5)); });
  ASSERT_TRUE(c.Connect("1.0"));
  DisconnectCause cause = DisconnectCause::None;
  // Declared after `cause`, so the subscription goes out of scope before the variable its callback
  // writes to.
  auto sub = ScopedConnection(c.connectFailed.Subscribe([&](DisconnectCause d) { cause = d; }));
  for (auto start = Clock::now(); cause == DisconnectCause::None && Clock::now() - start < std::chrono::seconds(5);) {
    ctx.Step(0.01f);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(cause, DisconnectCause::ConnectFailed);
  EXPECT_EQ(c.state(), ClientState::Disconnected);
}

// ---- the executable ----

class ServerProcess {
 public:
  bool Start(std::vector<std::string> args) {
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output and error become the write ends of the two pipes. The read ends
    // are closed in the child, as they belong to this process.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<std::string> all = {MC_ROOM_SERVER_EXE};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of `all`, which must stay unchanged until the spawn has
    // returned. The list ends with a null pointer, as posix_spawn requires.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, MC_ROOM_SERVER_EXE, &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent gives up its copies of the write ends; while it held them, the pipes would never
    // report end of file after the child exits.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
    // Drain reads until nothing is left, so without this flag it would block on an empty pipe
    // while the server is still running.
    fcntl(out_, F_SETFL, O_NONBLOCK);
    fcntl(err_, F_SETFL, O_NONBLOCK);
    return rc == 0;
  }
  // A failed ASSERT leaves the test early with the server still running; killing and reaping it
  // here leaves no process behind. After a successful Stop, pid_ is -1 and this is skipped.
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }
  // Reads what the process printed until `token` shows or the time is up.
  bool WaitFor(const std::string& token, double seconds) {
    auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
      Drain();
      if (stdout_.find(token) != std::string::npos) return true;
      // Sleeps until output comes, but for 20 ms at most, so the deadline is looked at and
      // standard error is drained regularly too. A full pipe would block the server's writes.
      pollfd p{out_, POLLIN, 0};
      poll(&p, 1, 20);
    }
    // One more look after the deadline, for output that came during the last poll.
    Drain();
    return stdout_.find(token) != std::string::npos;
  }
  uint16_t Port() {
    auto at = stdout_.find("listening on ");
    if (at == std::string::npos) return 0;
    auto colon = stdout_.find(':', at);
    return static_cast<uint16_t>(std::atoi(stdout_.c_str() + colon + 1));
  }
  // Signals the process and waits (bounded) for it to end; its exit code, or -1.
  int Stop(int signal) {
    // Signal 0 delivers nothing, so Stop(0) simply waits for a process that is expected to end by
    // itself.
    kill(pid_, signal);
    int status = 0;
    for (auto start = Clock::now(); Clock::now() - start < std::chrono::seconds(10);) {
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        // The process has been reaped and its id may be reused, so the destructor must not signal
        // it any more.
        pid_ = -1;
        Drain();
        // Death by a signal yields -1, so an exit code of 0 after SIGTERM or SIGINT means the
        // server caught the signal and ended in its own way.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  const std::string& out() const { return stdout_; }
  const std::string& err() {
    Drain();
    return stderr_;
  }

 private:
  // Each loop ends when read returns 0 at end of file or -1 on an empty pipe. The text is
  // appended, so searches cover everything printed since the start.
  void Drain() {
    char buf[4096];
    ssize_t n;
    while (out_ >= 0 && (n = read(out_, buf, sizeof buf)) > 0) stdout_.append(buf, static_cast<size_t>(n));
    while (err_ >= 0 && (n = read(err_, buf, sizeof buf)) > 0) stderr_.append(buf, static_cast<size_t>(n));
  }
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::string stdout_, stderr_;
};

TEST(RoomEnet, TwoClientsMeetThroughTheServerProcess) {
  ServerProcess server;
  ASSERT_TRUE(server.Start({"--port=0"}));
  ASSERT_TRUE(server.WaitFor("listening on 127.0.0.1:", 10)) << server.out();
  uint16_t port = server.Port();
  ASSERT_NE(port, 0);
  {
    RealClients rc;
    Meet(rc, "127.0.0.1", port);
    // All clients are told to disconnect before the wait, which steps every one of them, so their
    // goodbyes can go out together.
    for (size_t i = 0; i < rc.contexts.size(); ++i) rc.client(i).Disconnect();
    rc.Until([&] { return rc.client(0).state() == ClientState::Disconnected; }, 5);
  }
  EXPECT_EQ(server.Stop(SIGTERM), 0);
  // What it carried: the clients' greetings, joins and calls, counted in messages and bytes; the
  // late joiner made three players at once.
  std::smatch m;
  // The match holds iterators into the searched string, so that string is a local that lives as
  // long as `m` is read.
  std::string out = server.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex(R"(Room server stopped: (\d+) messages in, (\d+) relayed, (\d+) bytes in, (\d+) bytes out, at most 3 players)")))
      << out;
  EXPECT_GT(std::stoull(m[1]), 0u);
  EXPECT_GT(std::stoull(m[2]), 0u);
  // Every message takes more than one byte, so the byte count must exceed the message count.
  EXPECT_GT(std::stoull(m[3]), std::stoull(m[1]));
  EXPECT_GT(std::stoull(m[4]), 0u);
  // A log line per room event.
  const std::string& log = server.err();
  EXPECT_NE(log.find("room Match created"), std::string::npos) << log;
  EXPECT_NE(log.find("joined room Match"), std::string::npos);
  EXPECT_NE(log.find("room Match removed"), std::string::npos);
}

TEST(RoomEnet, TheExecutableRefusesBadOptionsAndStopsOnSigint) {
  {
    ServerProcess bad;
    ASSERT_TRUE(bad.Start({"--port=70000"}));
    // No signal is sent: the process has to reject the port, which does not fit in 16 bits, and
    // exit with 2 on its own.
    EXPECT_EQ(bad.Stop(0), 2);
  }
  ServerProcess server;
  // Here options and values are separate arguments, while the other starts use the form with an
  // equals sign, so both spellings are covered.
  ASSERT_TRUE(server.Start({"--port", "0", "--max-players", "4"}));
  ASSERT_TRUE(server.WaitFor("listening on", 10));
  EXPECT_EQ(server.Stop(SIGINT), 0);
}

}  // namespace
}  // namespace engine::room::testing
