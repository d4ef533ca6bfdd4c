/*
 * Splits one TCP link between the main thread, which connects, sends and dispatches, and an I/O
 * thread, which runs the asio handlers. Connect stamps a fresh Link with a new generation,
 * ConnectDone records the result, and Dispatch reports it and starts the read chain of
 * StartReceive and Received. Received cuts bytes into frames and queues them under mu_; Dispatch
 * takes them off and DispatchFrame routes each as a request or a reply. Closing a link moves
 * generation_ on, so its late completions are ignored. SendFrame blocks until the I/O thread has
 * finished the write.
 */
#include "backend/net/net_core.h"

#include <asio.hpp>
#include <chrono>
#include <memory>

#include "backend/net/frame_cutter.h"
#include "backend/protocol/protocol.h"

namespace backend {

using asio::ip::tcp;

namespace {

// Serves the one handler a blocking send has in flight from the link's slot (anything larger,
// or a second one, from the heap).
template <class T>
struct SlotAllocator {
  using value_type = T;
  NetCore::HandlerSlot* slot;
  explicit SlotAllocator(NetCore::HandlerSlot* s) : slot(s) {}
  template <class U>
  SlotAllocator(const SlotAllocator<U>& o) : slot(o.slot) {}
  T* allocate(size_t n) {
    bool expected = false;
    // The size test comes first, so a request too large for the slot does not claim it. The atomic
    // exchange lets one holder in; a second finds used already true and goes to the heap.
    if (n * sizeof(T) <= sizeof(slot->bytes) && slot->used.compare_exchange_strong(expected, true))
      return reinterpret_cast<T*>(slot->bytes);
    return std::allocator<T>().allocate(n);
  }
  void deallocate(T* p, size_t n) {
    // The address alone tells where the memory came from, which also holds for a copy rebound to
    // another type, as it shares the slot.
    if (reinterpret_cast<unsigned char*>(p) == slot->bytes) {
      slot->used.store(false);
      return;
    }
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const SlotAllocator<U>& o) const {
    return slot == o.slot;
  }
};

}  // namespace

struct NetCore::Io {
  asio::io_context context;
  // Keeps run() from returning while no operation is pending, as before the first Connect.
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread;
};

// One connection attempt and, once connected, its receive buffer. Handlers keep their link
// alive, so a completion of a closed or abandoned link only ever touches its own buffers. After
// the connect has started, its socket is touched on the I/O thread only.
struct NetCore::Link {
  explicit Link(asio::io_context& io) : socket(io), resolver(io) {}
  tcp::socket socket;
  tcp::resolver resolver;
  // Compared with generation_ under mu_: equal means that this is the live link.
  uint64_t generation = 0;
  FrameCutter cutter{NetCore::RECV_BUFFER_SIZE};
  std::vector<std::vector<uint8_t>> frames;  // scratch of one receive
};

namespace {
double SteadySeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

NetCore::NetCore() : io_(std::make_unique<Io>()), sender_(*this) {
  io_->thread = std::thread([io = io_.get()] { io->context.run(); });
}

// The thread is joined before link_ is released, so no handler can be using the link or this
// object by then. stop() may overtake the close posted by CloseLink; the socket then closes when
// its Link is destroyed.
NetCore::~NetCore() {
  if (link_) CloseLink(link_);
  io_->work.reset();
  io_->context.stop();
  io_->thread.join();
  link_.reset();
}

double NetCore::Now() const { return clock_ ? clock_() : SteadySeconds(); }

bool NetCore::IsConnected() const {
  std::lock_guard<std::mutex> lock(mu_);
  return connected_;
}

size_t NetCore::QueuedFrames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return recvQueue_.size();
}

void NetCore::Init() {
  // A connect still pending is abandoned with its callback: reported later, it would act for
  // a session that no longer exists.
  if (link_) CloseLink(link_);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // CloseLink has moved the generation on, so ConnectDone will no longer clear this flag for the
    // old link.
    isConnectRequesting_ = false;
  }
  isConnecting_ = false;
  connectCallback_ = nullptr;
  // The next connection gets a fresh receive buffer with its own link.
  sessionDict_.clear();
}

void NetCore::Disconnect() {
  // A pending connect is left running, since connected_ is still false. A link that is up but not
  // yet reported does get closed, and Dispatch then reports the connect as failed.
  if (link_ && IsConnected()) CloseLink(link_);
}

// Disowns the link at once but leaves the socket to the I/O thread. The generation moves only if
// this link is still the live one, so closing an old link, or the same one twice, cannot disturb
// its successor.
void NetCore::CloseLink(const std::shared_ptr<Link>& link) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (link->generation == generation_) {
      ++generation_;
      connected_ = false;
    }
  }
  asio::post(io_->context, [link] {
    asio::error_code ec;
    link->resolver.cancel();
    link->socket.close(ec);
  });
}

void NetCore::Connect(const std::string& host, int port, ConnectCallback callback) {
  bool pending;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pending = isConnectRequesting_;
  }
  // The warning does not stop the new attempt: the old link is closed below and its callback
  // replaced.
  if (pending) engine::log::WarningF("Connect {0}:{1} again while last connect requeset not responsed", host, port);
  if (link_) CloseLink(link_);

  auto link = std::make_shared<Link>(io_->context);
  link_ = link;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Closing a live link has already moved the generation once, so with generation 4 live,
    // CloseLink makes it 5 and the new link gets 6. Completions stamped 4 match neither.
    link->generation = ++generation_;
    connected_ = false;
    connectError_.clear();
    isConnectRequesting_ = true;
  }
  connectCallback_ = std::move(callback);
  isConnecting_ = true;
  connectTimeout_ = Now() + CONNECT_TIMEOUT;

  if (port < 0 || port > 65535) {
    FailConnect(host, port, "Invalid port");
    return;
  }
  asio::error_code ec;
  asio::ip::address_v4 address = asio::ip::make_address_v4(host, ec);
  if (!ec) {
    // Opened here, before any handler can use the socket, so a failure to create it is reported
    // from within Connect.
    link->socket.open(tcp::v4(), ec);
    if (ec) {
      FailConnect(host, port, ec.message());
      return;
    }
    // The captured shared_ptr keeps the socket alive until the completion has run, even if link_
    // has been replaced by then.
    link->socket.async_connect(tcp::endpoint(address, uint16_t(port)), [this, link](const asio::error_code& e) {
      ConnectDone(link, e ? e.message() : std::string());
    });
    return;
  }
  // A host name: resolve it on the I/O side, then connect to its IPv4 addresses in turn.
  link->resolver.async_resolve(
      tcp::v4(), host, std::to_string(port),
      [this, link](const asio::error_code& e, tcp::resolver::results_type results) {
        if (e) {
          ConnectDone(link, e.message());
          return;
        }
        asio::async_connect(link->socket, results, [this, link](const asio::error_code& e2, const tcp::endpoint&) {
          ConnectDone(link, e2 ? e2.message() : std::string());
        });
      });
}

// Ends an attempt that could not start, on the caller's thread. The callback is moved out and the
// state reset before it runs, so it may call Connect again without its new callback being wiped.
void NetCore::FailConnect(const std::string& host, int port, const std::string& message) {
  engine::log::WarningF("Connect to {0}:{1} failed: {2}", host, port, message);
  {
    std::lock_guard<std::mutex> lock(mu_);
    isConnectRequesting_ = false;
    connected_ = false;
    ++generation_;
  }
  isConnecting_ = false;
  ConnectCallback cb = std::move(connectCallback_);
  connectCallback_ = nullptr;
  if (cb) cb(false, message);
}

// Runs on the I/O thread and just records the outcome, an empty error meaning success; the user's
// callback is left to Dispatch on the main thread.
void NetCore::ConnectDone(const std::shared_ptr<Link>& link, const std::string& error) {
  std::lock_guard<std::mutex> lock(mu_);
  if (link->generation != generation_) return;  // abandoned or closed meanwhile
  connectError_ = error;
  connected_ = error.empty();
  isConnectRequesting_ = false;
}

void NetCore::StartReceive(const std::shared_ptr<Link>& link) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (link->generation != generation_ || !connected_) return;
  }
  // The next read is started after Received has handled the last one, so the cutter has one user
  // at a time and needs no lock. The room must not be 0: such a read would complete with 0 bytes
  // and look like a closed connection.
  link->socket.async_read_some(asio::buffer(link->cutter.WritePtr(), link->cutter.WriteRoom()),
                               [this, link](const asio::error_code& e, size_t n) {
                                 // Our own side closed the socket, and whoever did so has already
                                 // updated the shared state.
                                 if (e == asio::error::operation_aborted) return;
                                 // End of stream is the server closing; any other error is logged.
                                 bool failed = e && e != asio::error::eof;
                                 // Any error is passed on as 0 bytes, which Received takes as the
                                 // end of the link. End of stream carries no text, so that case
                                 // closes without a log entry.
                                 Received(link, failed ? e.message() : std::string(), e ? 0 : n);
                               });
}

void NetCore::Received(const std::shared_ptr<Link>& link, const std::string& error, size_t n) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (link->generation != generation_) return;
  }
  if (n == 0) {
    // The server closed the connection, or the receive failed: either way the link is gone, and
    // receiving again would only fail again.
    if (!error.empty()) Later(engine::LogType::Warning, error);
    CloseFromIo(link);
    return;
  }
  link->frames.clear();
  std::string cutError;
  // When Commit fails, the frames cut before the bad one are already in link->frames; they are
  // still queued below before the link is closed.
  bool ok = link->cutter.Commit(n, link->frames, &cutError);
  bool flooded = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Checked again because mu_ was free during the cutting, and the main thread may have closed
    // the link meanwhile.
    if (link->generation == generation_) {
      for (auto& f : link->frames) {
        // The byte limit is 4194304: with 4194000 bytes queued, a frame of 300 still fits
        // (4194300), and a further one of 5 bytes closes the link. Frames from the refused one
        // onward are dropped.
        if (recvQueue_.size() >= MAX_QUEUED_FRAMES || recvQueueBytes_ + f.size() > MAX_QUEUED_BYTES) {
          flooded = true;
          break;
        }
        recvQueueBytes_ += f.size();
        recvQueue_.push_back(std::move(f));
      }
    }
  }
  link->frames.clear();
  if (flooded) {
    ok = false;
    cutError = engine::Format("More than {0} frames or {1} bytes wait for dispatch; the link is closed",
                              MAX_QUEUED_FRAMES, MAX_QUEUED_BYTES);
  }
  if (!ok) {
    Later(engine::LogType::Error, cutError);
    CloseFromIo(link);
    return;
  }
  StartReceive(link);
}

// Counterpart of CloseLink for code already on the I/O thread: it may close the socket directly,
// without a post.
void NetCore::CloseFromIo(const std::shared_ptr<Link>& link) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (link->generation == generation_) {
      ++generation_;
      connected_ = false;
    }
  }
  asio::error_code ec;
  link->socket.close(ec);
}

void NetCore::Later(engine::LogType type, std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  pendingLogs_.emplace_back(type, std::move(text));
}

void NetCore::FlushLogs() {
  std::vector<std::pair<engine::LogType, std::string>> logs;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The swap keeps the lock short: the logger runs without mu_, so slow output does not hold up
    // the I/O thread.
    logs.swap(pendingLogs_);
  }
  for (auto& [type, text] : logs) engine::CurrentLogger().Write(type, text);
}

bool NetCore::Send(const sproto::TypeBase* record, std::optional<int64_t> session, int tag) {
  return SendFrame(record, session, tag, true);
}

bool NetCore::SendFrame(const sproto::TypeBase* record, std::optional<int64_t> session, int tag,
                        bool expectReply) {
  if (!link_ || !IsConnected()) {
    engine::log::WarningF("NetCore Send rpc {0} session {1} tag {2} failed: not connected",
                          record ? record->TypeName() : "", session ? std::to_string(*session) : std::string(),
                          tag);
    return false;
  }
  SprotoType::VexaPackage header;
  header.set_type(tag);
  if (session) header.set_session(*session);
  if (!BuildFrame(header, record, sendStream_, sendFrame_)) return false;

  // Blocks until the I/O thread has written the whole frame.
  {
    std::lock_guard<std::mutex> lock(sendMu_);
    // Must be reset before the post. Done afterwards, it could erase a completion that had already
    // arrived and leave the wait below without an end.
    sendDone_ = false;
  }
  Link* link = link_.get();  // kept alive by link_ while this call waits
  asio::post(io_->context, asio::bind_allocator(SlotAllocator<char>(&sendSlot_), [link, this] {
               // The buffer is not copied, so sendFrame_ must stay unchanged until the write
               // completes; the wait below ensures that. Closing the socket aborts the write,
               // which also runs this completion and ends the wait.
               asio::async_write(link->socket, asio::buffer(sendFrame_), [this](const asio::error_code& e, size_t) {
                 std::lock_guard<std::mutex> lock(sendMu_);
                 sendError_ = e.value();
                 if (e) sendErrorText_ = e.message();
                 sendDone_ = true;
                 sendCv_.notify_one();
               });
             }));
  {
    std::unique_lock<std::mutex> lock(sendMu_);
    sendCv_.wait(lock, [this] { return sendDone_; });
    if (sendError_ != 0) {
      engine::log::Warning(sendErrorText_);
      return false;
    }
  }
  // Dispatch runs on this same thread, so no reply can be looked up before this entry exists.
  // Answers to server requests pass expectReply false: their session number is the server's and
  // must not mix with our own.
  if (session && expectReply) sessionDict_[*session] = tag;
  return true;
}

// Runs in a fixed order: logs left by the I/O thread, then the connect result, then the queued
// frames. A connect callback thus runs before the frames of its link are handed out.
void NetCore::Dispatch() {
  FlushLogs();

  // Connect bookkeeping.
  if (isConnecting_) {
    bool requesting, connected;
    std::string error;
    {
      std::lock_guard<std::mutex> lock(mu_);
      requesting = isConnectRequesting_;
      connected = connected_;
      error = connectError_;
    }
    if (requesting) {
      // A connect started at 10.0 has its deadline at 13.0; it still waits at exactly 13.0 and
      // fails at the first Dispatch after that.
      if (Now() > connectTimeout_) {
        CloseLink(link_);
        {
          std::lock_guard<std::mutex> lock(mu_);
          isConnectRequesting_ = false;
        }
        isConnecting_ = false;
        // Moved out first, as the callback may call Connect or Init, which write connectCallback_
        // themselves.
        ConnectCallback cb = std::move(connectCallback_);
        connectCallback_ = nullptr;
        if (cb) cb(false, "Timeout");
      }
    } else {
      isConnecting_ = false;
      ConnectCallback cb = std::move(connectCallback_);
      connectCallback_ = nullptr;
      if (connected) {
        std::shared_ptr<Link> link = link_;
        // Reading starts here and not in ConnectDone. If the callback below closes or replaces the
        // link, StartReceive sees the old generation and does nothing.
        asio::post(io_->context, [this, link] { StartReceive(link); });
      } else if (error.empty()) {
        error = "Connection closed";  // closed by Init or Disconnect before it was reported
      }
      if (cb) cb(connected, error);
    }
  }

  size_t count = QueuedFrames();
  if (count > QUEUE_WARNING_COUNT) engine::log::Warning("recvQueue.Count: " + std::to_string(count));

  // The lock is held just to take one frame, so handlers run without it and may send or reconnect.
  // Frames that arrive during the loop are handled in the same call.
  for (;;) {
    std::vector<uint8_t> body;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (recvQueue_.empty()) break;
      body = std::move(recvQueue_.front());
      recvQueue_.pop_front();
      recvQueueBytes_ -= body.size();
    }
    DispatchFrame(body);
  }
}

void NetCore::DispatchFrame(const std::vector<uint8_t>& body) {
  const Protocol& protocol = Protocol::Instance();
  SprotoType::VexaPackage header;
  size_t offset = 0;
  if (!ParseBody(body.data(), body.size(), unpacked_, header, offset)) {
    engine::log::ErrorF("Drop a malformed frame of {0} bytes", body.size());
    return;
  }
  if (header.HasType()) {
    // A request from the server.
    int64_t type = header.type();
    // Values outside the int range become -1 instead of being cut down: 4294967301 would otherwise
    // turn into tag 5 and reach the wrong handler.
    int tag = type >= 0 && type <= 0x7fffffff ? int(type) : -1;
    const NetReceiver::RpcReqHandler* found = tag >= 0 ? receiver_.GetHandler(tag) : nullptr;
    if (!found || !*found) {
      engine::log::InfoF("No handler for package tag {0} session = {1}", type, header.session());
      return;
    }
    NetReceiver::RpcReqHandler handler = *found;  // the handler may remove itself
    std::unique_ptr<sproto::TypeBase> request = protocol.NewRequest(tag);
    if (request && !DecodeMessage(unpacked_, offset, *request)) {
      engine::log::ErrorF("Drop request tag {0}: bad body", tag);
      return;
    }
    std::unique_ptr<sproto::TypeBase> result = handler(request.get());
    // A null result is still answered, with a frame that holds just the header, so the server's
    // session is not left open.
    if (header.HasSession()) SendFrame(result.get(), header.session(), tag, false);
    return;
  }
  // A reply.
  int64_t session = header.session();
  // Both the handler and the tag are taken out before any early return, so a reply with a bad body
  // leaves no entry behind.
  NetSender::RpcRspHandler handler = sender_.GetHandler(session);
  auto it = sessionDict_.find(session);
  int tag = -1;
  if (it != sessionDict_.end()) {
    tag = it->second;
    sessionDict_.erase(it);
  }
  if (!handler) return;
  // After NetCore::Init the tag is forgotten while the handler may still be registered; it is then
  // called with a null record.
  std::unique_ptr<sproto::TypeBase> reply = tag >= 0 ? protocol.NewResponse(tag) : nullptr;
  if (reply && !DecodeMessage(unpacked_, offset, *reply)) {
    engine::log::ErrorF("Drop reply of session {0}: bad body", session);
    return;
  }
  handler(reply.get());
}

}  // namespace backend
