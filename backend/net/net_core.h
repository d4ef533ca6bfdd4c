#pragma once
// The client's one TCP link to the backend gate: asynchronous connect with a deadline, the
// receive buffer cut into frames on an I/O thread, the frame queue under one lock, the blocking
// send and the per-frame dispatch on the main thread. One per client (engine context).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "backend/net/net_receiver.h"
#include "backend/net/net_sender.h"
#include "backend/net/package.h"
#include "backend/sproto/stream.h"
#include "engine/core/log.h"

namespace backend {

class NetCore {
 public:
  // Connect deadline, in seconds of game time.
  static constexpr double CONNECT_TIMEOUT = 3;
  static constexpr size_t MAX_PACK_LEN = backend::MAX_PACK_LEN;
  // Takes the largest legal frame: the 2-byte length and a body of MAX_PACK_LEN.
  static constexpr size_t RECV_BUFFER_SIZE = 2 + MAX_PACK_LEN;
  // More queued frames than this show a main thread that falls behind.
  static constexpr size_t QUEUE_WARNING_COUNT = 20;
  // Frames waiting for Dispatch, by count and bytes: a peer that sends more than this between
  // two dispatches is flooding; the link is closed with an error (what is queued stays).
  static constexpr size_t MAX_QUEUED_FRAMES = 4096;
  static constexpr size_t MAX_QUEUED_BYTES = 4u << 20;

  using ConnectCallback = std::function<void(bool ok, const std::string& error)>;
  // Game time in seconds.
  using Clock = std::function<double()>;

  NetCore();
  ~NetCore();
  NetCore(const NetCore&) = delete;
  NetCore& operator=(const NetCore&) = delete;

  // The game clock that the connect deadline is measured on (default: a steady clock).
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  NetSender& Sender() { return sender_; }
  NetReceiver& Receiver() { return receiver_; }

  // Closes the socket, abandons a pending connect (its callback is never called) and forgets
  // every reply decoder. Queued frames stay queued.
  void Init();
  // Closes the socket when it is connected.
  void Disconnect();
  // Starts an asynchronous connect. The callback runs once, on the main thread (inside Dispatch,
  // or at once when the connect cannot start); a later Connect abandons it uncalled.
  void Connect(const std::string& host, int port, ConnectCallback callback);

  // Sends one frame: header {type = tag, session} and the record (none for a message without
  // body). With a session, its reply will be decoded with the reply type of the tag. Blocks until
  // the socket has taken the frame. Returns false, logging why, when nothing was sent.
  bool Send(const sproto::TypeBase* record, std::optional<int64_t> session, int tag);
  template <class P>
  bool Send(const sproto::TypeBase* record, std::optional<int64_t> session = std::nullopt) {
    return Send(record, session, P::Tag);
  }

  // Main thread, once per frame: reports the connect, then decodes and hands out every queued
  // frame to the NetReceiver (server requests) or NetSender (replies) handlers.
  void Dispatch();

  bool IsConnected() const;
  bool IsConnecting() const { return isConnecting_; }
  size_t QueuedFrames() const;

  // Memory for the one handler a blocking send has in flight.
  struct HandlerSlot {
    alignas(std::max_align_t) unsigned char bytes[256];
    std::atomic<bool> used{false};
  };

 private:
  struct Link;

  bool SendFrame(const sproto::TypeBase* record, std::optional<int64_t> session, int tag,
                 bool expectReply);
  void CloseLink(const std::shared_ptr<Link>& link);
  void FailConnect(const std::string& host, int port, const std::string& message);
  void ConnectDone(const std::shared_ptr<Link>& link, const std::string& error);
  void StartReceive(const std::shared_ptr<Link>& link);  // I/O thread
  void Received(const std::shared_ptr<Link>& link, const std::string& error, size_t n);
  void CloseFromIo(const std::shared_ptr<Link>& link);
  void Later(engine::LogType type, std::string text);  // I/O thread: logged in the next Dispatch
  void FlushLogs();
  void DispatchFrame(const std::vector<uint8_t>& body);
  double Now() const;

  struct Io;
  std::unique_ptr<Io> io_;  // the I/O context and its thread

  // Main thread only.
  std::shared_ptr<Link> link_;
  bool isConnecting_ = false;
  double connectTimeout_ = 0;
  ConnectCallback connectCallback_;
  std::unordered_map<int64_t, int> sessionDict_;  // session -> tag whose reply decodes it
  sproto::SprotoStream sendStream_;
  std::vector<uint8_t> sendFrame_;
  // The blocking send's hand-over to the I/O thread, without heap allocation per frame: the
  // posted handler lives in sendSlot_, completion is signalled through sendMu_/sendDone_.
  HandlerSlot sendSlot_;
  std::mutex sendMu_;
  std::condition_variable sendCv_;
  bool sendDone_ = false;
  int sendError_ = 0;  // the write's error value (0: written)
  std::string sendErrorText_;
  std::vector<uint8_t> unpacked_;
  Clock clock_;
  NetSender sender_;
  NetReceiver receiver_;

  // Shared with the I/O thread, under mu_.
  mutable std::mutex mu_;
  uint64_t generation_ = 0;  // the live link; completions of any other change nothing
  bool connected_ = false;
  bool isConnectRequesting_ = false;
  std::string connectError_;
  std::deque<std::vector<uint8_t>> recvQueue_;
  size_t recvQueueBytes_ = 0;
  std::vector<std::pair<engine::LogType, std::string>> pendingLogs_;
};

}  // namespace backend
