#pragma once
// Loopback helpers for transport tests: a raw one-connection server and a log capture.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/log.h"

namespace backendtest {

using Bytes = std::vector<uint8_t>;

// A one-connection-at-a-time loopback server with blocking calls bounded by time-outs.
class TestServer {
 public:
  explicit TestServer(int backlog = 8) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listen_, backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~TestServer() {
    CloseConn();
    ::close(listen_);
  }
  int port() const { return port_; }

  bool Accept() {
    CloseConn();
    if (!Wait(listen_)) return false;
    conn_ = ::accept(listen_, nullptr, nullptr);
    return conn_ >= 0;
  }
  void Write(const Bytes& b) {
    size_t at = 0;
    while (at < b.size()) {
      ssize_t n = ::send(conn_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      at += size_t(n);
    }
  }
  // Reads one frame body; false on time-out or close.
  bool ReadFrame(Bytes& body) {
    uint8_t len[2];
    if (!ReadAll(len, 2)) return false;
    body.resize(size_t(len[0]) << 8 | len[1]);
    return ReadAll(body.data(), body.size());
  }
  // True when nothing arrives within a short while (for "nothing was sent back").
  bool Quiet() {
    pollfd p{conn_, POLLIN, 0};
    return ::poll(&p, 1, 100) == 0;
  }
  void CloseConn() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }
  void ResetConn() {
    linger l{1, 0};
    ::setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    CloseConn();
  }
  int listenFd() const { return listen_; }

 private:
  static bool Wait(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 5000) == 1;
  }
  bool ReadAll(uint8_t* p, size_t n) {
    while (n > 0) {
      if (!Wait(conn_)) return false;
      ssize_t r = ::recv(conn_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= size_t(r);
    }
    return true;
  }

  int listen_ = -1;
  int conn_ = -1;
  int port_ = 0;
};

// Collects log lines of the calling thread's logger while alive.
class LogCapture {
 public:
  LogCapture() {
    id_ = engine::CurrentLogger().AddHook([this](const std::string& m, const std::string&, engine::LogType t) {
      lines.push_back({t, m});
    });
  }
  ~LogCapture() { engine::CurrentLogger().RemoveHook(id_); }
  bool Has(engine::LogType t, const std::string& text) const {
    for (auto& l : lines) {
      if (l.first == t && l.second.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::vector<std::pair<engine::LogType, std::string>> lines;

 private:
  int id_;
};

// A socket connected to `port` so that a listener with backlog 0 has a full accept queue: further
// connects then stay pending (their SYNs are dropped).
inline int FillAcceptQueue(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

}  // namespace backendtest
