#pragma once
// A small polled TCP client beside NetCore: no I/O thread, everything happens in Update on the
// caller's thread. Frames are the backend's (2-byte big-endian length, then the body) and fit
// 16,384-byte buffers. SkynetAgent puts the request/reply layer on top.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "backend/sproto/stream.h"
#include "backend/sproto/type_base.h"

namespace backend {

class SocketClient {
 public:
  enum class State : int { Idle = 0, Connecting = 1, Connected = 2, Disconnected = 3 };
  static constexpr size_t kBufferSize = 16384;

  // Receives each complete frame body, pointing into the receive buffer for the call only.
  using FrameHandler = std::function<void(const uint8_t* body, size_t size)>;
  using Clock = std::function<double()>;  // seconds

  SocketClient();
  ~SocketClient();
  SocketClient(const SocketClient&) = delete;
  SocketClient& operator=(const SocketClient&) = delete;

  // The clock of the connect deadline (default: a steady clock).
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  void SetFrameHandler(FrameHandler handler) { onFrame_ = std::move(handler); }
  // Receive and send time-outs of the connected socket, in seconds (0: none).
  double MessageTimeout = 5;

  // Starts a non-blocking connect to an IPv4 address or host name; Update finishes it or gives
  // up after `timeoutSeconds`. False (state Disconnected, logged) when it cannot start.
  bool Connect(const std::string& host, int port, double timeoutSeconds);
  // Once per frame: completes a pending connect, then reads what arrived and hands out frames.
  void Update();
  // Sends one frame with this body, blocking up to MessageTimeout. False when not connected,
  // when the frame exceeds the send buffer (assertion "Send size {0} > {1}") or the send fails.
  bool Send(const uint8_t* body, size_t size);
  bool Send(const std::vector<uint8_t>& body) { return Send(body.data(), body.size()); }
  // Closes the socket; Disconnected unless nothing was ever connected.
  void Disconnect();

  State state() const { return state_; }
  bool IsConnected() const { return state_ == State::Connected; }
  const std::string& lastError() const { return lastError_; }
  size_t BufferedBytes() const { return recvLen_; }

 private:
  void FinishConnect();
  void Receive();
  void Fail(const std::string& error);
  double Now() const;

  int fd_ = -1;
  State state_ = State::Idle;
  std::string peer_;
  double deadline_ = 0;
  std::string lastError_;
  std::vector<uint8_t> recvBuf_;
  size_t recvLen_ = 0;
  std::vector<uint8_t> sendBuf_;
  FrameHandler onFrame_;
  Clock clock_;
};

// Requests with sessions and server requests over a SocketClient, in the backend's frames and
// messages (header record, zero-packing, the protocol table's reply types).
class SkynetAgent {
 public:
  using ReplyHandler = std::function<void(const sproto::TypeBase* reply)>;
  using RequestHandler = std::function<std::unique_ptr<sproto::TypeBase>(const sproto::TypeBase* request)>;

  SkynetAgent();

  SocketClient& socket() { return socket_; }
  bool Connect(const std::string& host, int port, double timeoutSeconds) {
    return socket_.Connect(host, port, timeoutSeconds);
  }
  // Once per frame: the socket's update, then every reply and server request it brought.
  void Update() { socket_.Update(); }

  // A request of tag `tag`; with a handler it gets the next session and its reply goes there.
  bool Request(int tag, const sproto::TypeBase* request, ReplyHandler handler);
  template <class P>
  bool Request(const sproto::TypeBase* request, ReplyHandler handler = nullptr) {
    return Request(P::Tag, request, std::move(handler));
  }
  // Handles server requests of this tag; a result is sent back when the request has a session.
  void AddHandler(int tag, RequestHandler handler) { requestHandlers_[tag] = std::move(handler); }

  size_t PendingReplies() const { return replies_.size(); }

 private:
  struct Pending {
    int tag = 0;
    ReplyHandler handler;
  };
  bool SendFrame(int tag, std::optional<int64_t> session, const sproto::TypeBase* record);
  void OnFrame(const uint8_t* body, size_t size);

  SocketClient socket_;
  int64_t session_ = 0;
  std::unordered_map<int64_t, Pending> replies_;
  std::unordered_map<int, RequestHandler> requestHandlers_;
  sproto::SprotoStream work_;
  std::vector<uint8_t> body_;
  std::vector<uint8_t> unpacked_;
};

}  // namespace backend
