/*
 * A TCP client without a thread of its own, driven by calls to Update, and an agent that speaks
 * the request and reply protocol over it. Connect starts a non-blocking connect, Update finishes
 * it and then reads what has arrived, and complete frames go to the frame handler from within
 * Update. SkynetAgent installs OnFrame as that handler, matches replies to requests by session
 * number and answers the server's own requests. Sending blocks, with a time-out.
 */
#include "backend/net/socket_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "backend/net/package.h"
#include "backend/protocol/protocol.h"
#include "engine/core/format.h"
#include "engine/core/log.h"

namespace backend {

namespace {

double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

timeval ToTimeval(double seconds) {
  // 2.5 seconds become 2500 ms, then 2 s and 500000 us. Negative input gives 0, which the socket
  // time-out options read as no time-out.
  long ms = seconds > 0 ? static_cast<long>(seconds * 1000) : 0;
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return tv;
}

}  // namespace

// ---------------------------------------------------------------- SocketClient

SocketClient::SocketClient() : recvBuf_(kBufferSize), sendBuf_(kBufferSize) {}

SocketClient::~SocketClient() {
  if (fd_ >= 0) ::close(fd_);
}

double SocketClient::Now() const { return clock_ ? clock_() : SteadySeconds(); }

bool SocketClient::Connect(const std::string& host, int port, double timeoutSeconds) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Bytes left from an earlier connection would otherwise be read as the start of the new stream.
  recvLen_ = 0;
  lastError_.clear();
  peer_ = engine::Format("{0}:{1}", host, port);
  if (port <= 0 || port > 65535) {
    Fail("Invalid port");
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    // A host name: looked up at once (this client has no thread to wait on).
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0 || !found) {
      Fail(rc != 0 ? ::gai_strerror(rc) : "no address");
      return false;
    }
    // The first address found is used; the others are not tried.
    addr.sin_addr = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
  }
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    Fail(std::strerror(errno));
    return false;
  }
  state_ = State::Connecting;
  // The deadline starts after the name lookup, so time spent there does not count against it.
  deadline_ = Now() + timeoutSeconds;
  // EINPROGRESS is the normal result on a non-blocking socket. An immediate success takes the same
  // path: the state stays Connecting until the next Update.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    Fail(std::strerror(errno));
    return false;
  }
  return true;
}

void SocketClient::Fail(const std::string& error) {
  engine::log::WarningF("SocketClient {0}: {1}", peer_, error);
  lastError_ = error;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  recvLen_ = 0;
  state_ = State::Disconnected;
}

void SocketClient::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  recvLen_ = 0;
  // A client that was never connected stays Idle. lastError_ is left alone, so callers set the
  // reason before they call this.
  if (state_ != State::Idle) state_ = State::Disconnected;
}

void SocketClient::Update() {
  if (state_ == State::Connecting) FinishConnect();
  // Not an else branch: a connect that finishes in this call is read from in the same call.
  if (state_ == State::Connected) Receive();
}

void SocketClient::FinishConnect() {
  pollfd p{fd_, POLLOUT, 0};
  // A zero time-out makes this a mere look, so Update does not wait. With nothing to report, the
  // deadline decides whether to go on.
  if (::poll(&p, 1, 0) <= 0) {
    if (Now() > deadline_) Fail("Connect timeout");
    return;
  }
  int err = 0;
  socklen_t len = sizeof err;
  // The socket also becomes ready when the connect has failed; SO_ERROR tells the two apart.
  if (::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
  if (err != 0) {
    Fail(std::strerror(err));
    return;
  }
  // Connected: sends block up to the message time-out; receives are polled in Update.
  int flags = ::fcntl(fd_, F_GETFL);
  ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv = ToTimeval(MessageTimeout);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // Small frames go out at once instead of being held back to be merged with later ones.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  state_ = State::Connected;
}

void SocketClient::Receive() {
  for (;;) {
    // The socket is blocking by now, so MSG_DONTWAIT keeps the read from waiting. The room is at
    // least one byte, because what stays in the buffer is less than one frame that fits; a read of
    // 0 bytes would look like a close.
    ssize_t n = ::recv(fd_, recvBuf_.data() + recvLen_, recvBuf_.size() - recvLen_, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      engine::log::InfoF("Disconnect form {0}", peer_);
      lastError_ = n == 0 ? "closed by the peer" : std::strerror(errno);
      Disconnect();
      return;
    }
    recvLen_ += static_cast<size_t>(n);
    size_t at = 0;
    while (recvLen_ - at >= 2) {
      size_t len = (size_t(recvBuf_[at]) << 8) | recvBuf_[at + 1];
      if (2 + len > recvBuf_.size()) {
        // The frame can never fit: the stream cannot be followed any further.
        engine::log::ErrorF("RecvBuffFull size = {0}", 2 + len);
        lastError_ = "receive buffer full";
        Disconnect();
        return;
      }
      if (recvLen_ - at < 2 + len) break;
      // The handler gets a pointer into recvBuf_, valid during the call: the move below and the
      // next recv overwrite it.
      if (len > 0 && onFrame_) onFrame_(recvBuf_.data() + at + 2, len);
      at += 2 + len;
      // Disconnect has set recvLen_ to 0, so going on would make recvLen_ - at wrap around to a
      // huge size. A failed Send inside the handler leads here as well.
      if (state_ != State::Connected) return;  // the handler disconnected
    }
    if (at > 0) {
      std::memmove(recvBuf_.data(), recvBuf_.data() + at, recvLen_ - at);
      recvLen_ -= at;
    }
  }
}

bool SocketClient::Send(const uint8_t* body, size_t size) {
  const size_t total = size + 2;
  if (!engine::log::Assert(total <= sendBuf_.size(), engine::Format("Send size {0} > {1}", total, sendBuf_.size())))
    return false;
  if (state_ != State::Connected) {
    engine::log::WarningF("SocketClient {0}: send while not connected", peer_);
    return false;
  }
  sendBuf_[0] = static_cast<uint8_t>(size >> 8);
  sendBuf_[1] = static_cast<uint8_t>(size & 0xff);
  if (size > 0) std::memcpy(sendBuf_.data() + 2, body, size);
  size_t at = 0;
  while (at < total) {
    // send may take just part of the data, hence the loop; the time-out applies to each call, not
    // to the whole frame. MSG_NOSIGNAL turns a broken connection into an error instead of a
    // SIGPIPE that could end the process.
    ssize_t n = ::send(fd_, sendBuf_.data() + at, total - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::string error = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) ? "Send timeout" : std::strerror(errno);
      engine::log::WarningF("SocketClient {0}: {1}", peer_, error);
      lastError_ = error;
      // Part of the frame may already be out, and anything sent after it would be read as the rest
      // of its body, so the connection is given up.
      Disconnect();
      return false;
    }
    at += static_cast<size_t>(n);
  }
  return true;
}

// ---------------------------------------------------------------- SkynetAgent

SkynetAgent::SkynetAgent() {
  socket_.SetFrameHandler([this](const uint8_t* body, size_t size) { OnFrame(body, size); });
}

bool SkynetAgent::SendFrame(int tag, std::optional<int64_t> session, const sproto::TypeBase* record) {
  SprotoType::VexaPackage header;
  header.set_type(tag);
  if (session) header.set_session(*session);
  if (!PackBody(header, record, work_, body_)) return false;
  return socket_.Send(body_);
}

bool SkynetAgent::Request(int tag, const sproto::TypeBase* request, ReplyHandler handler) {
  if (!handler) return SendFrame(tag, std::nullopt, request);
  const int64_t session = ++session_;
  if (!SendFrame(tag, session, request)) return false;
  // Registered after the send, which does not read: replies come in through Update, so none can be
  // missed. A failed send leaves no entry, though its number is used up.
  replies_[session] = Pending{tag, std::move(handler)};
  return true;
}

void SkynetAgent::OnFrame(const uint8_t* body, size_t size) {
  SprotoType::VexaPackage header;
  size_t offset = 0;
  if (!ParseBody(body, size, unpacked_, header, offset)) {
    engine::log::ErrorF("SkynetAgent: drop a malformed frame of {0} bytes", size);
    return;
  }
  const Protocol& protocol = Protocol::Instance();
  if (header.HasType()) {
    int64_t type = header.type();
    int tag = type >= 0 && type <= 0x7fffffff ? static_cast<int>(type) : -1;
    auto it = requestHandlers_.find(tag);
    if (it == requestHandlers_.end() || !it->second) {
      engine::log::InfoF("No handler for package tag {0} session = {1}", type, header.session());
      return;
    }
    // A copy, so the running handler survives if it replaces or removes its own entry.
    RequestHandler handler = it->second;
    std::unique_ptr<sproto::TypeBase> request = protocol.NewRequest(tag);
    if (request && !DecodeMessage(unpacked_, offset, *request)) {
      engine::log::ErrorF("SkynetAgent: drop request tag {0}: bad body", tag);
      return;
    }
    std::unique_ptr<sproto::TypeBase> result = handler(request.get());
    if (header.HasSession()) SendFrame(tag, header.session(), result.get());
    return;
  }
  auto it = replies_.find(header.session());
  if (it == replies_.end()) return;
  // Taken out before decoding and before the call, so it runs at most once, a bad body drops it
  // too, and the handler may issue new requests that change replies_.
  Pending pending = std::move(it->second);
  replies_.erase(it);
  std::unique_ptr<sproto::TypeBase> reply = protocol.NewResponse(pending.tag);
  if (reply && !DecodeMessage(unpacked_, offset, *reply)) {
    engine::log::ErrorF("SkynetAgent: drop reply of session {0}: bad body", header.session());
    return;
  }
  pending.handler(reply.get());
}

}  // namespace backend
