// The agent against a scripted fake gate that takes the login or registration and then misbehaves:
// the awaited reply answers -1 ("not connected") by the deadline, once, and the next try connects
// afresh.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "backend/net/package.h"
#include "tests/backend/gate_client_fixture.h"

namespace {

using agenttest::Client;
using backend::Agent;
using Bytes = std::vector<uint8_t>;

// A loopback listener driven from the test's step loop: nothing blocks.
class FakeGate {
 public:
  FakeGate() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_, 8), 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~FakeGate() {
    CloseConn();
    ::close(listen_);
  }
  int port() const { return port_; }
  int accepted() const { return accepted_; }

  // Accepts a waiting connection and reads what came; true once a whole request frame is in.
  bool Poll() {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) {
      CloseConn();
      conn_ = ::accept(listen_, nullptr, nullptr);
      ++accepted_;
      in_.clear();
    }
    if (conn_ < 0) return false;
    pollfd q{conn_, POLLIN, 0};
    while (::poll(&q, 1, 0) == 1) {
      uint8_t buf[4096];
      ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
      if (n <= 0) break;
      in_.insert(in_.end(), buf, buf + n);
    }
    return in_.size() >= 2 && in_.size() >= 2 + (size_t(in_[0]) << 8 | in_[1]);
  }
  // The session of the request received.
  int64_t Session() {
    SprotoType::VexaPackage h;
    Bytes unpacked;
    size_t offset = 0;
    size_t len = size_t(in_[0]) << 8 | in_[1];
    EXPECT_TRUE(backend::ParseBody(in_.data() + 2, len, unpacked, h, offset));
    return h.session();
  }
  void Write(const Bytes& b) { ASSERT_EQ(::send(conn_, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
  void CloseConn() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }

 private:
  int listen_ = -1;
  int conn_ = -1;
  int port_ = 0;
  int accepted_ = 0;
  Bytes in_;
};

class AgentReplyDeadlineTest : public agenttest::GateClientTest {};

TEST_F(AgentReplyDeadlineTest, agent_AnUnansweredLoginOrRegistrationAnswersMinusOneByTheDeadline) {
  enum class Gate { Silent, ClosedMidFrame, Late };
  struct Case {
    const char* what;
    Gate gate;
    bool registration;
  } cases[] = {
      {"silent login", Gate::Silent, false},
      {"login closed mid-frame", Gate::ClosedMidFrame, false},
      {"login answered after 25 s", Gate::Late, false},
      {"silent registration", Gate::Silent, true},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    FakeGate fake;
    Client& c = NewClient("c" + std::to_string(n++));
    c.appConfig.gatePort = fake.port();
    c.appConfig.localGatePort = fake.port();
    std::vector<int> reasons;
    double sentAt = 0, answeredAt = 0;
    auto heard = [&](int reason) {
      reasons.push_back(reason);
      answeredAt = c.ctx->time().time;
    };
    auto start = [&] {
      c.In([&] {
        if (k.registration) {
          c.agent->Register("zed", "secret", false,
                            [&](const SprotoType::Register::response& r) { heard(int(r.reason())); });
        } else {
          c.agent->Login("zed", "secret", false,
                         [&](const SprotoType::Login::response& r) { heard(int(r.reason())); });
        }
      });
    };
    start();
    ASSERT_TRUE(StepUntil([&] { return fake.Poll(); }));
    sentAt = c.ctx->time().time;
    int64_t session = fake.Session();
    if (k.gate == Gate::ClosedMidFrame) {
      fake.Write({0x00, 0x20, 0x01, 0x02, 0x03});
      fake.CloseConn();
    }
    StepFor(9.5, 0.1f);
    EXPECT_TRUE(reasons.empty()) << "not before the deadline";
    StepFor(1.0, 0.1f);
    ASSERT_EQ(reasons, std::vector<int>{-1});
    EXPECT_NEAR(answeredAt - sentAt, Agent::kReplyTimeout, 0.25);
    EXPECT_FALSE(c.agent->IsLogined());
    EXPECT_EQ(c.CountLogs("reply not received within 10 s"), 1);

    if (k.gate == Gate::Late) {
      // The answer that comes after all is dropped: the caller heard -1 once.
      StepFor(14.5, 0.1f);
      SprotoType::VexaPackage h;
      h.set_session(session);
      SprotoType::Login::response ok;
      ok.set_ok(true);
      ok.set_reason(0);
      sproto::SprotoStream work;
      Bytes frame;
      ASSERT_TRUE(backend::BuildFrame(h, &ok, work, frame));
      fake.Write(frame);
      StepFor(1.0, 0.1f);
      EXPECT_EQ(reasons.size(), 1u);
      EXPECT_FALSE(c.agent->IsLogined());
    }
    // The unattended loop goes on: the next try makes a new connection.
    int before = fake.accepted();
    start();
    ASSERT_TRUE(StepUntil([&] {
      fake.Poll();
      return fake.accepted() > before;
    }));
    clients_.clear();  // its callbacks refer to this case
  }
}

}  // namespace
