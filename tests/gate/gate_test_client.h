#pragma once
// A small blocking client of the gate for tests and benchmarks: the project's own frames and
// records over a plain loopback socket, every wait bounded by a time-out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backend/net/package.h"
#include "backend/protocol/protocol.h"
#include "backend/protocol/sproto_type.h"

namespace gatetest {

class GateClient {
 public:
  using Ms = std::chrono::milliseconds;

  GateClient() = default;
  ~GateClient() { Close(); }
  GateClient(const GateClient&) = delete;
  GateClient& operator=(const GateClient&) = delete;

  // From `source` (another loopback address, say 127.0.0.2) when given; `receiveBuffer` > 0
  // makes a small socket receive buffer, for a peer that reads slowly or not at all.
  bool Connect(uint16_t port, const char* source = nullptr, int receiveBuffer = 0) {
    Close();
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (source) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &from.sin_addr);
      if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        Close();
        return false;
      }
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      Close();
      return false;
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    closedByPeer_ = false;
    return true;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    inbox_.clear();
    buf_.clear();
  }
  bool IsOpen() const { return fd_ >= 0 && !closedByPeer_; }

  bool SendRaw(const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }

  // A request of message P; with a session when one is given.
  template <class P>
  bool Send(const sproto::TypeBase* record, std::optional<int64_t> session = std::nullopt) {
    SprotoType::VexaPackage h;
    h.set_type(P::Tag);
    if (session) h.set_session(*session);
    std::vector<uint8_t> frame;
    return backend::BuildFrame(h, record, work_, frame) && SendRaw(frame);
  }

  // Sends with the next session and waits for its reply.
  template <class P>
  std::optional<typename P::response> Call(const sproto::TypeBase* request, Ms timeout = Ms(5000)) {
    auto session = Start<P>(request);
    if (!session) return std::nullopt;
    auto deadline = Clock::now() + timeout;
    while (!HasReply(*session)) {
      if (!Pump(deadline)) return std::nullopt;
    }
    return TakeReply<P>(*session);
  }

  // The two halves of Call, for many connections in flight at once.
  template <class P>
  std::optional<int64_t> Start(const sproto::TypeBase* request) {
    int64_t session = ++session_;
    if (!Send<P>(request, session)) return std::nullopt;
    return session;
  }
  bool HasReply(int64_t session) const { return inbox_.count(session) != 0; }
  template <class P>
  std::optional<typename P::response> TakeReply(int64_t session) {
    auto it = inbox_.find(session);
    if (it == inbox_.end()) return std::nullopt;
    Frame frame = std::move(it->second);
    inbox_.erase(it);
    typename P::response resp;
    if (!backend::DecodeMessage(frame.unpacked, frame.offset, resp)) return std::nullopt;
    return resp;
  }
  // For a caller that polls many connections: reads what is there without waiting.
  int fd() const { return fd_; }
  bool ReadReady() { return Pump(Clock::now()); }

  // Waits until `count` more server heartbeats have arrived.
  bool WaitHeartbeats(int count, Ms timeout) {
    int target = heartbeats_ + count;
    auto deadline = Clock::now() + timeout;
    while (heartbeats_ < target) {
      if (!Pump(deadline)) return false;
    }
    return true;
  }
  // Reads (dropping what comes) until the server closes or the time runs out.
  bool WaitClosed(Ms timeout) {
    auto deadline = Clock::now() + timeout;
    while (!closedByPeer_) {
      if (!Pump(deadline) && !closedByPeer_) return false;
    }
    return true;
  }
  // Reads what arrives within the time (heartbeats counted, replies kept).
  void Drain(Ms time) {
    auto deadline = Clock::now() + time;
    while (Pump(deadline)) {
    }
  }

  int heartbeats() const { return heartbeats_; }
  int64_t lastSession() const { return session_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Frame {
    std::vector<uint8_t> unpacked;
    size_t offset = 0;
  };

  // Reads once (until the deadline) and files complete frames; false on time-out or close.
  bool Pump(Clock::time_point deadline) {
    if (fd_ < 0 || closedByPeer_) return false;
    auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    uint8_t chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) {
      closedByPeer_ = true;
      return false;
    }
    buf_.insert(buf_.end(), chunk, chunk + n);
    size_t at = 0;
    while (buf_.size() - at >= 2) {
      size_t len = (size_t(buf_[at]) << 8) | buf_[at + 1];
      if (buf_.size() - at < 2 + len) break;
      Frame f;
      SprotoType::VexaPackage h;
      if (len > 0 && backend::ParseBody(buf_.data() + at + 2, len, f.unpacked, h, f.offset)) {
        if (h.HasType()) {
          if (h.type() == Protocol::HeartbeatS2C::Tag) ++heartbeats_;
        } else if (h.HasSession()) {
          inbox_[h.session()] = std::move(f);
        }
      }
      at += 2 + len;
    }
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }

  int fd_ = -1;
  bool closedByPeer_ = false;
  int64_t session_ = 0;
  int heartbeats_ = 0;
  std::vector<uint8_t> buf_;
  std::map<int64_t, Frame> inbox_;
  sproto::SprotoStream work_;
};

}  // namespace gatetest
